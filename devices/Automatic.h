// The link to an automatic handler (the machine that feeds chips to the sites), as the
// device layer sees it. The handler protocols live above this layer; they install a
// factory, and the device layer reaches the open handler only through IAutomatic.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/CString.h"

// Asked by the handler for the site-ready JSON after TellDevReady.
using SiteReadyCallback = int (*)(void* context, CString& json);

class IAutomatic {
public:
    virtual ~IAutomatic() = default;
    // "KProtocal", "FProtocal", "EProtocal" or "SProtocal".
    virtual CString GetProtocol() const = 0;
    // Negative on failure.
    virtual int Close() = 0;
    // 1 when connected.
    virtual int IsOpen() = 0;
    // Asks which sites are enabled; the answer arrives later through the device manager.
    virtual int QuerySiteEn() = 0;
    // Site initialisation is done; the handler fetches the site-ready JSON through the
    // callback fields below.
    virtual int TellDevReady(const char* text) = 0;
    // 0 on success (only the S protocol does anything with it).
    virtual int SetTask(const char* task) = 0;

    // Chips ready at the handler's site (K, F, E, S); icStatus where the protocol has one.
    virtual int GetICReady(const char* handlerSite, int& ready, int& icStatus) = 0;
    // Clears the site's ready flag (K and S protocols).
    virtual int RemoveReady(const char* handlerSite) = 0;
    // The handler's index of a site name, negative when unknown.
    virtual int GetSiteIndex(const char* handlerSite) = 0;
    virtual int SetDoneSite(int index, int result, int extra) = 0;

    SiteReadyCallback ReadyCallback = nullptr;
    void* ReadyContext = nullptr;
};

using AutomaticFactory = std::function<IAutomatic*(const char* protocol, const void* settings)>;
// Makes and opens the handler of a protocol name; null for an unknown name, when creation
// fails, or when no factory is installed.
IAutomatic* CreateAutomatic(const char* protocol, const void* settings);
void SetAutomaticFactory(AutomaticFactory factory);

// Whether chips are ready at a handler site: ready := 0 and icStatus := 255 first; -1
// without a handler; an unsupported protocol logs "The automatic protocal:%s is not
// support yet" and gives 0.
int GetICReadySiteByAlias(const char* handlerSite, int& ready, int& icStatus, IAutomatic* handler);
// -1 without a handler; clears the ready flag for the K and S protocols.
int RemoveReadyByAlias(const char* handlerSite, IAutomatic* handler);
// -1 without a handler; an unsupported protocol logs "The automatic device
// manufacture=%s is not support yet" and gives 0; a site name the handler does not know
// logs "Get site index error, AutoAlias=%s"; otherwise the handler's SetDoneSite result.
int SetDoneSiteByAlias(IAutomatic* handler, const char* handlerSite, int result, int extra);
