// Demo mode: virtual sites made from data/DemoCfg.ini that answer the site and job commands
// of a remote client without programmers. The headless program has no demo window: each
// socket's next result is its SktState (2 "OK", 3 "NG", 0 disabled), changed by
// SetAdapterEn and by whoever holds the configuration (tests).
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/WorkThread.h"
#include "platform/CString.h"

constexpr int kDemoMaxSites = 16;
constexpr int kDemoMaxSockets = 8;

struct DemoSite {
    CString DevSN;   // "%s150319000%02d" of DevType and the site number
    CString Alias;   // "Site%02d"
    int SktState[kDemoMaxSockets];   // -1 no socket, 0 disabled, 2 passes, 3 fails
    int SktErr[kDemoMaxSockets];     // 0x4000 after a pass, 0x20A1 after a failure
    CWorkThread Worker;              // the site's demo jobs, one at a time
    DemoSite();
};

struct DemoCfg {
    CString DevType;
    CString DevName;
    int SiteNum = 1;
    int SocketNumPerSite = 1;
    int Delay = 200;
    std::vector<std::unique_ptr<DemoSite>> Sites;
    std::mutex Lock;   // the values and the list

    // Values back to their defaults; the sites' workers are stopped and the sites freed.
    void Reset();
    // Reads the [Demo] section of the file (missing file: defaults) and appends SiteNum
    // sites. 0, or -1 when SiteNum is above 16 or SocketNumPerSite above 8 (the sites are
    // made all the same, with at most 8 sockets). A negative Delay counts as 0.
    int Load(const char* path);
    // The first SiteNum sites.
    std::vector<DemoSite*> Active();
};
