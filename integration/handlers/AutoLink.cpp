#include "integration/handlers/AutoLink.h"

#include "devices/sites/DevMng.h"
#include "foundation/GlbSetting.h"
#include "integration/handlers/FProtocol.h"
#include "integration/handlers/KProtocol.h"
#include "integration/handlers/PlcProtocol.h"
#include "integration/handlers/SProtocol.h"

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
    return RemoveReady(index);
}

int CAutoLink::ReportAdpEn(const std::vector<AutoAdpEn>& list) {
    if (m_adpEnSink) return m_adpEnSink(list);
    return GetDevMng().SetAdpEnByAutoAlias(list);
}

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
    if (opened != 0) {
        link->Close();
        delete link;
        return nullptr;
    }
    link->SetProtocolName(name);
    return link;
}

void InstallHandlerFactory() {
    SetAutomaticFactory([](const char* name, const void* settings) { return CreateHandler(name, settings); });
}
