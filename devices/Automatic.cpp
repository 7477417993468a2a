/*
 * Creates a handler through one installed factory, and routes ready, clear and done calls to an
 * open handler by its protocol name. A mutex guards the factory, so installing and creating may
 * run on different threads. Calls on an open handler take no lock here.
 */
#include "devices/Automatic.h"

#include <mutex>

#include "foundation/LogMsg.h"

namespace {
std::mutex g_lock;
AutomaticFactory g_factory;

bool IsKnown(const CString& p) {
    return p == "KProtocal" || p == "FProtocal" || p == "EProtocal" || p == "SProtocal";
}
}  // namespace

void SetAutomaticFactory(AutomaticFactory factory) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_factory = std::move(factory);
}

IAutomatic* CreateAutomatic(const char* protocol, const void* settings) {
    if (!IsKnown(CString(protocol))) return nullptr;
    std::lock_guard<std::mutex> lock(g_lock);
    // The factory runs with g_lock held, and std::mutex is not recursive: a factory that installs
    // another factory or creates a known protocol from inside would deadlock.
    return g_factory ? g_factory(protocol, settings) : nullptr;
}

int GetICReadySiteByAlias(const char* handlerSite, int& ready, int& icStatus, IAutomatic* handler) {
    ready = 0;
    icStatus = 255;
    if (!handler) return -1;
    const CString p = handler->GetProtocol();
    if (!IsKnown(p)) {
        GlobalLog().Log(LOG_ERROR, "The automatic protocal:%s is not support yet", p.GetString());
        return 0;
    }
    return handler->GetICReady(handlerSite, ready, icStatus);
}

int RemoveReadyByAlias(const char* handlerSite, IAutomatic* handler) {
    if (!handler) return -1;
    const CString p = handler->GetProtocol();
    // For the F and E protocols the handler is not called and the result is 0.
    if (p == "KProtocal" || p == "SProtocal") return handler->RemoveReady(handlerSite);
    return 0;
}

int SetDoneSiteByAlias(IAutomatic* handler, const char* handlerSite, int result, int extra) {
    if (!handler) return -1;
    const CString p = handler->GetProtocol();
    if (!IsKnown(p)) {
        GlobalLog().Log(LOG_ERROR, "The automatic device manufacture=%s is not support yet", p.GetString());
        return 0;
    }
    const int index = handler->GetSiteIndex(handlerSite);
    if (index < 0) {
        GlobalLog().Log(LOG_ERROR, "Get site index error, AutoAlias=%s", handlerSite ? handlerSite : "");
        // The handler's own negative code goes back to the caller unchanged.
        return index;
    }
    return handler->SetDoneSite(index, result, extra);
}
