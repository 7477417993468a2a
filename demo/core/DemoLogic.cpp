/*
 * Turns the demo client's data from one form into another: settings and tag definitions from disk
 * into structs, arguments into request buffers, and reply or callback buffers into text lines.
 * Requests are built by appending to a CDemoSerial, and replies are read back from one field by
 * field. The buffer carries no field names here, so the order of the << and >> operators is the
 * format itself, and a field that is not displayed must still be read to reach the next. Format
 * does the printf-style work for the text builders. No state is shared between calls.
 */
#include "demo/core/DemoLogic.h"

#include <json/json.h>

#include <cstdarg>
#include <cstdlib>
#include <sstream>

#include "platform/Files.h"
#include "platform/Ini.h"

namespace democlient {

// Formats in two passes: the first vsnprintf only measures, the second writes. A va_list can't be
// reused once consumed, hence the copy for the measuring pass. An encoding error or an empty
// result returns an empty string.
std::string Format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    // The extra byte is for the terminating NUL, which lands on the string's own terminator;
    // without it the last character would be cut off.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, fmt, ap);
    va_end(ap);
    return out;
}

// ---- settings ----

namespace {
constexpr const char* kSection = "Config";
}

DemoClientCfg LoadDemoClientCfg(const std::string& path) {
    CIniFile ini;
    ini.Load(path);
    DemoClientCfg c;
    c.ServerPath = ini.GetString(kSection, "ServerPath");
    c.Svc1ProjPath = ini.GetString(kSection, "Svc1ProjPath");
    c.Svc1SitesToConnect = ini.GetString(kSection, "Svc1SitesToConnect");
    c.Svc2ProjPath = ini.GetString(kSection, "Svc2ProjPath");
    c.Svc2SitesToConnect = ini.GetString(kSection, "Svc2SitesToConnect");
    // The ports pass the struct's initial value as the third argument, so the defaults stay in
    // DemoClientCfg and not here.
    c.Svc1Port = ini.GetInt(kSection, "Svc1Port", c.Svc1Port);
    c.Svc2Port = ini.GetInt(kSection, "Svc2Port", c.Svc2Port);
    return c;
}

bool SaveDemoClientCfg(const std::string& path, const DemoClientCfg& cfg) {
    CIniFile ini;
    // The file is loaded before the five strings are set, so that saving starts from its present
    // content; the ports are not written here.
    ini.Load(path);
    const std::pair<const char*, const std::string*> keys[] = {
        {"ServerPath", &cfg.ServerPath},     {"Svc1ProjPath", &cfg.Svc1ProjPath}, {"Svc1SitesToConnect", &cfg.Svc1SitesToConnect},
        {"Svc2ProjPath", &cfg.Svc2ProjPath}, {"Svc2SitesToConnect", &cfg.Svc2SitesToConnect}};
    bool all = true;
    for (auto& [key, value] : keys)
        if (!ini.Set(kSection, key, *value)) {
            all = false;
            break;
        }
    // Save stands first so that it runs even when a Set failed: the keys before the failed one are
    // still saved, and the result is false.
    return ini.Save(path) && all;
}

// Returns 0 with no tags when the file can't be read or has no TagDefine array, and -1 only when
// the JSON doesn't parse. The old content of tags is dropped in every case.
int LoadCustomTags(const std::string& path, std::vector<CustomTagDef>& tags, std::string* error) {
    tags.clear();
    std::string text;
    if (!fsx::ReadFile(path, text)) return 0;
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errs;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &root, &errs)) {
        if (error) *error = errs;
        return -1;
    }
    // The isObject test must come first, because jsoncpp's lookup by name fails on a root that is,
    // say, an array.
    if (!root.isObject() || !root["TagDefine"].isArray()) return 0;
    for (const Json::Value& e : root["TagDefine"]) {
        if (!e.isObject()) continue;
        CustomTagDef d;
        // An array or object can't be converted and would make asString throw; such a field keeps
        // its initial value while the entry is still added.
        if (e["TagName"].isConvertibleTo(Json::stringValue)) d.TagName = e["TagName"].asString();
        // The ID is read as hexadecimal with or without 0x, and a JSON number goes through its
        // decimal text: "0x10", "10" and 10 all give 16.
        if (e["TagID"].isConvertibleTo(Json::stringValue))
            d.TagID = uint32_t(std::strtoul(e["TagID"].asString().c_str(), nullptr, 16));
        tags.push_back(d);
    }
    return 0;
}

// ---- requests ----

std::vector<std::string> SplitAliases(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t bar = text.find('|'); bar != std::string::npos; bar = text.find('|', start)) {
        out.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return out;
}

// Writes the aliases one after another with no count in front, unlike DisconnectRequest.
CDemoSerial ScanRequest(const std::vector<std::string>& aliases) {
    CDemoSerial s;
    for (auto& a : aliases) s << a;
    return s;
}

CDemoSerial DisconnectRequest(const std::vector<std::string>& siteSNs) {
    CDemoSerial s;
    // The count travels in a single byte, so the list may hold at most 255 serial numbers.
    s << uint8_t(siteSNs.size());
    for (auto& sn : siteSNs) s << sn;
    return s;
}

std::string SNStrategyJson(const std::string& sncPath) {
    // jsoncpp keeps members sorted by name, so the order of these assignments doesn't affect the
    // output.
    Json::Value root;
    root["SNCPath"] = sncPath;
    root["ReInitIndex"] = 1;
    root["StartIndex"] = 1;
    root["TotalNum"] = 99999;
    root["ProgramIndex"] = 1;
    Json::StreamWriterBuilder w;
    w["indentation"] = "   ";
    return Json::writeString(w, root);
}

void AppendDemoSNBlock(CDemoSerial& s) {
    // The array's size must match the 4 written as the group's length below; change both together.
    const uint8_t data[4] = {0x66, 0x66, 0x66, 0x66};
    s << uint8_t(1) << uint8_t(0) << uint32_t(0);            // one socket: socket 1, index 0
    s << uint32_t(1) << uint64_t(0) << uint32_t(4);          // one group at 0, 4 bytes
    s.SerialInBuff(data, sizeof data);
}

CDemoSerial CustomRequest(const std::string& siteSN, uint32_t tag, const std::vector<uint8_t>& data) {
    CDemoSerial s;
    // The length precedes the raw bytes, since SerialInBuff is given no delimiter to mark their
    // end.
    s << siteSN << tag << uint32_t(data.size());
    s.SerialInBuff(data.data(), data.size());
    return s;
}

// ---- replies ----

std::vector<ScannedSite> ReadScanReply(CDemoSerial& reply, int n) {
    std::vector<ScannedSite> sites;
    for (int i = 0; i < n; ++i) {
        ScannedSite s;
        reply >> s.SiteSN >> s.DevType >> s.Alias;
        sites.push_back(s);
    }
    return sites;
}

// The last decimal digit is the minor version: 23 is shown as 2.3.
std::string VersionLine(uint32_t v) { return Format("当前协议版本%d.%d", int(v / 10), int(v % 10)); }

namespace {
// Pieces of at most n bytes, never cutting a UTF-8 character in two.
std::vector<std::string> Pieces(const std::string& text, size_t n) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t len = std::min(n, text.size() - at);
        // text[at + len] is the first byte of the next piece; while it is a continuation byte
        // (10xxxxxx), the cut moves back. With n = 128 and a three-byte character at 127 to 129,
        // the piece ends up 127 bytes long. Stopping at 1 guarantees progress even on malformed
        // text.
        if (at + len < text.size())
            while (len > 1 && (uint8_t(text[at + len]) & 0xC0) == 0x80) --len;
        out.push_back(text.substr(at, len));
        at += len;
    }
    return out;
}
}  // namespace

std::vector<std::string> ProjectInfoLines(CDemoSerial& reply, bool ext) {
    // The order of these formats is the order of the strings in the reply, and each takes exactly
    // one string.
    static const char* const kSix[] = {"CheckSum=0x%s", "DevName=%s", "AdpName=%s", "ICManu=%s", "Type=%s", "Package=%s"};
    std::vector<std::string> lines;
    for (const char* fmt : kSix) {
        std::string v;
        reply >> v;
        lines.push_back(Format(fmt, v.c_str()));
    }
    if (!ext) return lines;
    std::string quantity, funcMode, basic;
    uint32_t sockets = 0, insertion = 0, active = 0;
    // These fields are read only when ext is set, and directly after the six strings above.
    reply >> quantity >> funcMode >> sockets >> insertion >> active >> basic;
    lines.push_back("Quantity=" + quantity);
    lines.push_back("FuncMode=" + funcMode);
    lines.push_back(Format("SocketNum=%d", int(sockets)));
    lines.push_back(Format("InsertionMode=0x%08X", insertion));
    lines.push_back(Format("AdpActive=0x%08X", active));
    for (auto& piece : Pieces("BasicInfo: " + basic, 128)) lines.push_back(piece);
    return lines;
}

std::string SktCounterText(CDemoSerial& reply) {
    uint32_t n = 0;
    reply >> n;
    std::string text = Format("Socket Number: %d\r\n", int(n));
    for (uint32_t i = 1; i <= n; ++i) {
        uint32_t pass = 0, limit = 0;
        // Both values are read even for an absent socket, marked by a pass count of 0xFFFFFFFF;
        // skipping limit would shift every later socket.
        reply >> pass >> limit;
        text += pass == 0xFFFFFFFFu ? Format("SKT[%d] Not Exist\r\n", int(i))
                                    : Format("SKT[%d] PassCnt=%d, LimitCnt=%d\r\n", int(i), int(pass), int(limit));
    }
    return text;
}

std::string ErrCodeText(CDemoSerial& reply) {
    uint32_t n = 0;
    reply >> n;
    std::string text = Format("Socket Number: %d\r\n", int(n));
    for (uint32_t i = 1; i <= n; ++i) {
        uint32_t code = 0;
        reply >> code;
        text += Format("SKT[%d] ErrCode 0x%04X\r\n", int(i), code);
    }
    return text;
}

// ---- callbacks ----

std::string JobResultExtLine(CDemoSerial& p) {
    std::string site, job;
    uint32_t count = 0, bits = 0, pass = 0, fail = 0;
    // job is not shown, but has to be read to get to the counters behind it.
    p >> site >> job >> count >> bits >> pass >> fail;
    return Format("Site:%s, AdpCnt:%d, AdpStatus:0x%04X, PASSCntTotal:%d, FailCntTotal:%d", site.c_str(), int(count), bits,
                  int(pass), int(fail));
}

std::vector<std::string> StatusChangeLines(const std::string& json) {
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string errs;
    std::istringstream in(json);
    if (!Json::parseFromStream(builder, in, &root, &errs) || !root.isObject()) return {};
    std::vector<std::string> lines;
    lines.push_back(root["SiteSN"].asString() + " StatusChange");
    const Json::Value& skts = root["SKTStatus"];
    if (skts.isArray())
        for (const Json::Value& e : skts) {
            if (!e.isObject()) continue;
            // A missing or wrongly typed field shows as socket 0 or an empty status, so one bad
            // entry doesn't lose the others.
            lines.push_back(Format("SKT%d : %s", e["SKT"].isIntegral() ? e["SKT"].asInt() : 0,
                                   e["Status"].isString() ? e["Status"].asCString() : ""));
        }
    return lines;
}

std::vector<std::pair<std::string, uint32_t>> ReadInitResults(CDemoSerial& p) {
    uint8_t n = 0;
    p >> n;
    std::vector<std::pair<std::string, uint32_t>> out;
    for (int i = 0; i < n; ++i) {
        std::string sn;
        uint32_t r = 0;
        p >> sn >> r;
        out.emplace_back(sn, r);
    }
    return out;
}

std::string InitResultMessage(const std::vector<std::pair<std::string, uint32_t>>& results) {
    // Zero means success. Failed serial numbers are collected in front of the failure text; with
    // none collected, which includes an empty list, the success text is returned.
    std::string failed;
    for (auto& [sn, r] : results)
        if (r != 0) failed += sn + " ";
    return failed.empty() ? "所有站点初始工作环境成功" : failed + "初始化工作环境失败";
}

// Fills either Lines or Message, never both: Message is set for a UID size of zero or a read
// error.
UidListLog FormatUidList(const std::vector<uint8_t>& block, int socket) {
    UidListLog out;
    try {
        CDemoSerial s(block.data(), block.size());
        uint16_t size = 0, total = 0;
        s >> size;
        // This check must stay ahead of the divisions by size below.
        if (size == 0) {
            out.Message = "获取UID错误";
            return out;
        }
        s >> total;
        // Whole UIDs only, limited by both the announced total and the buffer: size 4 and total 10
        // give at most 2.
        const size_t count = std::min<size_t>(total / size, s.GetLength() / size);
        std::string text = Format("有%d个座子的UID被获取\r\n", int(count));
        for (size_t i = 0; i < count; ++i) {
            std::vector<uint8_t> uid(size);
            s.SerialOutBuff(uid.data(), size);
            std::string hex;
            for (uint8_t b : uid) hex += Format("%02X", b);
            text += Format("SKT%d UID:%s (h)\r\n", socket, hex.c_str());
        }
        out.Lines = {"==============各个座子UID信息开始==============", text,
                     "==============各个座子UID信息结束=============="};
    } catch (const CDemoSerialError&) {
        out.Lines.clear();
        out.Message = "获取UID出现异常";
    }
    return out;
}

std::vector<std::string> FormatMarginTest(const std::vector<uint8_t>& block) {
    try {
        CDemoSerial s(block.data(), block.size());
        uint32_t err = 0;
        s >> err;
        // A device error gives this single line, while a block that fails to read gives an empty
        // list.
        if (err != 0) return {Format("获取Margin值失败，错误码为0x%08X", err)};
        uint16_t ee0 = 0, ee1 = 0, lv0[16], lv1[16];
        s >> ee0 >> ee1;
        // All 16 EE0 levels come before the EE1 levels, so both arrays must be filled before the
        // paired lines can be printed.
        for (auto& v : lv0) s >> v;
        for (auto& v : lv1) s >> v;
        std::vector<std::string> lines = {"=============Margin Test 信息开始==============",
                                          Format("ErrCode:0x%08X, DeviceEE0:0x%04X,DeviceEE1:0x%04X", 0u, ee0, ee1)};
        for (int i = 0; i < 16; ++i)
            lines.push_back(Format("EE0MarginLevelMv[%02d]:%-5d, EE1MarginLevelMv[%02d]:%-5d", i, lv0[i], i, lv1[i]));
        lines.push_back("==============Margin Test 信息结束=====================");
        return lines;
    } catch (const CDemoSerialError&) {
        return {};
    }
}

std::string CustomRespFile(const std::string& folder, const CustomTagDef& def, const LocalTime& t) {
    // The time parts are not zero-padded, unlike in LogLine: 9:05:03.007 becomes [9_5_3.7]. The
    // folder is not created here.
    return fsx::Join(fsx::Join(folder, "NVSvcCustomTagTest"),
                     Format("%s_0x%08X_RespData_[%d_%d_%d.%d].bin", fsx::FileNamePart(def.TagName).c_str(), def.TagID,
                            t.hour, t.minute, t.second, t.millisecond));
}

std::string LogLine(const std::string& text, const LocalTime& t) {
    return Format("[%d/%02d/%02d %02d:%02d:%02d.%03d]:%s", t.year, t.month, t.day, t.hour, t.minute, t.second,
                  t.millisecond, text.c_str());
}

}  // namespace democlient
