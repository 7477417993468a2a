// The common part of the handler links: the slots every link fills, the by-alias ready
// query and ready removal the device layer reaches through IAutomatic, the report of the
// handler's site enables to the device manager, and the factory by protocol name.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "devices/AutoGlue.h"
#include "devices/Automatic.h"
#include "foundation/LogMsg.h"
#include "platform/CString.h"

class CAutoLink : public IAutomatic, public CLogMsg {
public:
    CAutoLink() = default;
    ~CAutoLink() override = default;

    // The protocol name that created the link: empty until the factory opened it.
    CString GetProtocol() const override { return m_protocolName; }
    void SetProtocolName(const char* name) { m_protocolName = name ? name : ""; }

    virtual int Open(int mode, const void* param) = 0;
    virtual int QuerySiteState(int site) { return 0; }
    virtual int GetICReadySiteWithICStatus(int site, char* ready, char* icStatus) { return 0; }
    virtual int GetICReadySite(int site, char* ready) { return 0; }
    virtual int FillReadSite(int* bitmap, int words) = 0;
    virtual int RemoveReady(int site) = 0;
    virtual CString GetSiteAlias(int index) = 0;
    virtual int PostMsgToAutomatic(int site, const void* data, int len) { return 0; }
    virtual CString GetName() { return "Unknown"; }
    virtual int GetProtocalVersion() = 0;

    // Chips ready at the handler site of an automatic alias: 1 ready, 0 not, negative
    // failed. K asks its ready bitmap, F below version 1.1 the plain query, every other
    // case the query with IC status (icStatus is set only for an answer of ready).
    int GetICReady(const char* autoAlias, int& ready, int& icStatus) override;
    // The ready removal of the site of an automatic alias (-1 for an unknown alias).
    int RemoveReady(const char* autoAlias) override;

    using AdpEnSink = std::function<int(const std::vector<AutoAdpEn>&)>;
    // Where the handler's site enables go; the device manager's SetAdpEnByAutoAlias
    // unless set (tests catch them here).
    void SetAdpEnSink(AdpEnSink sink) { m_adpEnSink = std::move(sink); }

    uint8_t versionMinor = 0;
    uint8_t versionMajor = 0;

protected:
    int ReportAdpEn(const std::vector<AutoAdpEn>& list);

private:
    CString m_protocolName;
    AdpEnSink m_adpEnSink;
};

// The handler site names a protocol can address: K the modules "A" to "F", E the modules
// "A" to "H" (module 8's registers are the PLC's own), F "A" to "Z", S the automatic site
// numbers "1" to "32". Empty when `name` is one of them (or the protocol is none of the
// four); otherwise the reason, for the operator.
CString AutoSiteNameError(const CString& protocol, const CString& name);
// The handler site name for site-map row `row` (0 first): the letter "A" + row, or for S
// the number row + 1; empty when the protocol has no such site.
CString DefaultAutoSiteName(const CString& protocol, int row);

// The handler factory by protocol name ("KProtocal", "FProtocal", "EProtocal",
// "SProtocal"; case-sensitive) with the protocol's block of the settings record
// (KProtocalCfg, FProtocalCfg, EProtocalCfg, SProtocalCfg). Null for another name
// (nothing logged), for null settings ("<name> automatic setting error") and when the
// link does not open (it is closed and freed).
IAutomatic* CreateHandler(const char* name, const void* settings);
// Installs CreateHandler as the device layer's factory.
void InstallHandlerFactory();
