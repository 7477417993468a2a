// What the demo client does with texts and bytes, without windows: its settings file and
// custom-tag file, the requests it builds, the replies and callbacks it reads and the log
// lines and message texts it makes of them. The windows (demo/ui/) only show the results.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "demo/core/DemoSerial.h"
#include "platform/Time.h"

namespace democlient {

// ---- settings ----

// DemoCfg.ini, section "Config", beside the client (its program folder). The ports are
// ours: each service's port comes from Svc1Port / Svc2Port (60000 / 60005 by default), so
// that two clients, or tests, can run side by side.
struct DemoClientCfg {
    std::string ServerPath;
    std::string Svc1ProjPath;
    std::string Svc1SitesToConnect;
    std::string Svc2ProjPath;
    std::string Svc2SitesToConnect;
    int Svc1Port = 60000;
    int Svc2Port = 60005;
};
constexpr const char* kDemoCfgFile = "DemoCfg.ini";
DemoClientCfg LoadDemoClientCfg(const std::string& path);
// Writes the five texts key by key in their order; stops at the first key that fails.
// The ports are only read (the window's port boxes are not saved).
bool SaveDemoClientCfg(const std::string& path, const DemoClientCfg& cfg);

struct CustomTagDef {
    std::string TagName;
    uint32_t TagID = 0;
};
constexpr const char* kCustomTagFile = "NVSvcCostomTag.json";
// 0 with the definitions (a missing file, or a missing or non-array "TagDefine", gives
// none); -1 when the file does not parse, with the parser's messages in *error.
int LoadCustomTags(const std::string& path, std::vector<CustomTagDef>& tags, std::string* error);

// ---- requests ----

// The alias text cut at every '|': each alias is the text before its separator; text
// after the last '|' is ignored (no '|' at all: no alias, i.e. every site).
std::vector<std::string> SplitAliases(const std::string& text);
// SiteScanAndConnect: the aliases one after another (empty: all sites).
CDemoSerial ScanRequest(const std::vector<std::string>& aliases);
// SiteDisconnect: an 8-bit count and the serial numbers.
CDemoSerial DisconnectRequest(const std::vector<std::string>& siteSNs);
// SetSNStrategy's JSON (styled) for an SNC file.
std::string SNStrategyJson(const std::string& sncPath);
// The demonstration serial-number block of SetSN, GetSktCounter and GetErrCode.
void AppendDemoSNBlock(CDemoSerial& s);
// DoCustom: serial number, tag, length, data.
CDemoSerial CustomRequest(const std::string& siteSN, uint32_t tag, const std::vector<uint8_t>& data);

// ---- replies ----

struct ScannedSite {
    std::string SiteSN, DevType, Alias;
};
// n sites of a scan reply; throws when the reply is too short.
std::vector<ScannedSite> ReadScanReply(CDemoSerial& reply, int n);
// "当前协议版本%d.%d"
std::string VersionLine(uint32_t version);
// The log lines of a GetProjectInfo (ext false) or GetProjectInfoExt reply; throws when
// the reply is too short (the lines read so far are lost with it).
std::vector<std::string> ProjectInfoLines(CDemoSerial& reply, bool ext);
// The message texts of GetSktCounter and GetErrCode replies; throw when too short.
std::string SktCounterText(CDemoSerial& reply);
std::string ErrCodeText(CDemoSerial& reply);

// ---- callbacks ----

// "SetJobResultExt": the log line. Throws when the payload is too short.
std::string JobResultExtLine(CDemoSerial& payload);
// "StatusChange": the log lines of its JSON; none when the text does not parse.
std::vector<std::string> StatusChangeLines(const std::string& json);
// "SetInitResult": each site's result by serial number, in order. Throws when too short.
std::vector<std::pair<std::string, uint32_t>> ReadInitResults(CDemoSerial& payload);
// The message after SetInitResult: the failed serial numbers, each with a blank, then
// "初始化工作环境失败"; or "所有站点初始工作环境成功".
std::string InitResultMessage(const std::vector<std::pair<std::string, uint32_t>>& results);

// The UID list of tag 0x20000300 as the log shows it. Empty lines and *message set when
// the operator gets a message box instead ("获取UID错误", "获取UID出现异常").
struct UidListLog {
    std::vector<std::string> Lines;
    std::string Message;
};
UidListLog FormatUidList(const std::vector<uint8_t>& block, int socket);
// The margin test of tag 0x20000800: its log lines (none when the block is too short).
std::vector<std::string> FormatMarginTest(const std::vector<uint8_t>& block);

// The file a custom tag's answer is written to.
std::string CustomRespFile(const std::string& folder, const CustomTagDef& def, const LocalTime& t);

// "[%d/%02d/%02d %02d:%02d:%02d.%03d]:%s"
std::string LogLine(const std::string& text, const LocalTime& t);

// printf into a std::string.
std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace democlient
