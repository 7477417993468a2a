/*
 * Builds a handler link from a protocol name and its settings block, and answers alias-based
 * queries for whichever link is running. CreateHandler opens the link first and stores the
 * protocol name last; GetICReady later reads that name, together with the negotiated version, to
 * choose which virtual query to send. Aliases pass through the link's own GetSiteIndex before a
 * site number is used. The site-name helpers stand apart from any link and share one table of last
 * letters, so checking a name and proposing a default follow the same limits.
 */
#include "integration/handlers/AutoLink.h"

#include "devices/sites/DevMng.h"
#include "foundation/GlbSetting.h"
#include "integration/handlers/FProtocol.h"
#include "integration/handlers/KProtocol.h"
#include "integration/handlers/PlcProtocol.h"
#include "integration/handlers/SProtocol.h"

// The return value carries the answer, and a negative value from the alias lookup or from the
// link's query is passed up unchanged. The outputs are preset, so an early return leaves icStatus
// at 255.
int CAutoLink::GetICReady(const char* autoAlias, int& ready, int& icStatus) {
    ready = 0;
    icStatus = 255;
    const CString name = GetProtocol();
    const int index = GetSiteIndex(autoAlias);
    if (index < 0) {
        Log(LOG_ERROR, "Get site index error, AutoAlias=%s", autoAlias ? autoAlias : "");
        return -1;
    }
    if (name == "KProtocal") {
        int word = 0;
        const int r = FillReadSite(&word, 1);
        if (r < 0) {
            Log(LOG_ERROR, "GetICReadySite failed Ret=%d", r);
            return r;
        }
        // Site 1 is bit 0: for index 3 the word 0x4 is shifted right by 2 and gives 1. The range
        // test comes first because a shift by a negative count or by 32 or more is undefined, and
        // the unsigned cast keeps site 32 from dragging in the sign bit.
        return index >= 1 && index <= 32 && (uint32_t(word) >> (index - 1)) & 1u ? 1 : 0;
    }
    if (name == "FProtocal" && (versionMajor == 0 || (versionMajor == 1 && versionMinor == 0))) {
        char r = 0;
        const int ret = GetICReadySite(index, &r);
        if (ret != 0) {
            Log(LOG_ERROR, "GetICReadySite failed Ret=%d", ret);
            return ret;
        }
        return r == 1 ? 1 : 0;
    }
    char r = 0;
    char s = char(255);
    const int ret = GetICReadySiteWithICStatus(index, &r, &s);
    if (ret != 0) {
        Log(LOG_ERROR, "GetICReadySiteWithICStatus failed Ret=%d", ret);
        return ret;
    }
    // Any ready byte other than 1 counts as not ready, and the status read with it is dropped.
    if (r != 1) return 0;
    icStatus = uint8_t(s);
    ready = 1;
    return 1;
}

int CAutoLink::RemoveReady(const char* autoAlias) {
    const int index = GetSiteIndex(autoAlias);
    if (index < 0) {
        Log(LOG_ERROR, "Get site index error, AutoAlias=%s", autoAlias ? autoAlias : "");
        return -1;
    }
    // An int argument selects the per-site overload that the concrete link implements, so this
    // does not call itself.
    return RemoveReady(index);
}

int CAutoLink::ReportAdpEn(const std::vector<AutoAdpEn>& list) {
    if (m_adpEnSink) return m_adpEnSink(list);
    return GetDevMng().SetAdpEnByAutoAlias(list);
}

namespace {
// The last letter of a letter-named protocol, 0 for another protocol.
char LastSiteLetter(const CString& protocol) {
    // The limit follows the module count: six modules give 'A' + 5, which is 'F'.
    if (protocol == "KProtocal") return char('A' + CAutoKProtocal::kModules - 1);
    if (protocol == "EProtocal") return char('A' + CAutoPlcProtocal::kModules - 1);
    if (protocol == "FProtocal") return 'Z';
    return 0;
}
}  // namespace

CString AutoSiteNameError(const CString& protocol, const CString& name) {
    if (protocol == "SProtocal") {
        const std::string& s = name.str();
        // At most two characters, all digits, keeps atoi away from signs, blanks and overflow.
        // "07" passes as 7, while "0" and "" both end as n = 0 and are refused below.
        const bool number = !s.empty() && s.size() <= 2 && s.find_first_not_of("0123456789") == std::string::npos;
        const int n = number ? atoi(s.c_str()) : 0;
        if (n >= 1 && n <= CAutoSProtocal::kMaxSiteNum) return CString();
        return CString::Formatted("the %s handler has the sites 1 to %d", protocol.GetString(),
                                  CAutoSProtocal::kMaxSiteNum);
    }
    const char last = LastSiteLetter(protocol);
    if (!last) return CString();
    if (name.GetLength() == 1 && name[0] >= 'A' && name[0] <= last) return CString();
    return CString::Formatted("the %s handler has the sites A to %c", protocol.GetString(), last);
}

CString DefaultAutoSiteName(const CString& protocol, int row) {
    if (row < 0) return CString();
    if (protocol == "SProtocal")
        return row < CAutoSProtocal::kMaxSiteNum ? CString::Formatted("%d", row + 1) : CString();
    const char last = LastSiteLetter(protocol);
    // With 'F' as the last letter, row 5 gives "F" and row 6 gives an empty name.
    if (last) return row <= last - 'A' ? CString(char('A' + row), 1) : CString();
    // A protocol typed into the file: the letters, as far as they go.
    return row < 26 ? CString(char('A' + row), 1) : CString();
}

// The settings pointer has no type of its own, so the name alone decides the cast; a block
// belonging to another protocol would be read as the wrong structure. The caller receives the
// opened link.
IAutomatic* CreateHandler(const char* nameText, const void* settings) {
    const CString name(nameText);
    if (name != "KProtocal" && name != "FProtocal" && name != "EProtocal" && name != "SProtocal") return nullptr;
    if (!settings) {
        GetDevMng().Log(LOG_ERROR, "%s automatic setting error", name.GetString());
        return nullptr;
    }
    CAutoLink* link = nullptr;
    int opened = -1;
    if (name == "KProtocal") {
        const auto& cfg = *static_cast<const KProtocalCfg*>(settings);
        UartParam p;
        p.port = cfg.CommUartPort;
        p.device = cfg.CommUartDevice.str();
        p.baud = 9600;
        p.parity = 1;
        p.stopBits = 0;
        p.byteSize = 8;
        p.flowMode = 0;
        p.timeoutMs = p.retryCount = p.retryIntervalMs = 0;
        auto* k = new CAutoKProtocal(cfg);
        link = k;
        opened = k->Open(1, &p);
    } else if (name == "FProtocal") {
        const auto& cfg = *static_cast<const FProtocalCfg*>(settings);
        UartParam p;
        p.port = cfg.CommUartPort;
        p.device = cfg.CommUartDevice.str();
        p.baud = cfg.Baudrate;
        p.parity = 1;
        p.stopBits = 0;
        p.byteSize = 8;
        p.flowMode = 0;
        p.timeoutMs = cfg.CommTimeout;
        p.retryCount = cfg.CommRetryCnt;
        p.retryIntervalMs = cfg.CommRetryTimeWait;
        auto* f = new CAutoFProtocal(cfg);
        link = f;
        opened = f->Open(1, &p);
    } else if (name == "EProtocal") {
        const auto& cfg = *static_cast<const EProtocalCfg*>(settings);
        PlcParam p;
        p.ComPort = cfg.ComPort;
        p.BaudRate = cfg.BaudRate;
        p.ActControl = cfg.ActControl;
        p.DumpPackEn = cfg.DumpPackEn;
        p.Timeout = cfg.Timeout;
        auto* e = new CAutoPlcProtocal(MakePlcControl(cfg));
        link = e;
        opened = e->Open(1, &p);
    } else if (name == "SProtocal") {
        const auto& cfg = *static_cast<const SProtocalCfg*>(settings);
        SProtocalParam p;
        p.IPAddr = cfg.IPAddr;
        p.Port = cfg.Port;
        p.DumpPackEn = cfg.DumpPackEn;
        p.MachType = cfg.MachType;
        auto* s = new CAutoSProtocal(cfg.NeedTransTaskDataMachType);
        link = s;
        opened = s->Open(2, &p);
    }
    // The name check at the top admits just the four names handled above, so link is set here. It
    // is assigned before Open runs, which lets a failed open be closed and freed.
    if (opened != 0) {
        link->Close();
        delete link;
        return nullptr;
    }
    // Until this point GetProtocol returns an empty string, so code running inside Open cannot
    // depend on the name.
    link->SetProtocolName(name);
    return link;
}

void InstallHandlerFactory() {
    SetAutomaticFactory([](const char* name, const void* settings) { return CreateHandler(name, settings); });
}
