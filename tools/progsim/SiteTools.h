// The simulated programmer's maintenance tags: SD-card test (0x20000105), boot environment
// read and write (0x20000008, 0x20000009), the 16-socket adapter's active mask
// (0x10000001), and the firmware a completed firmware download installs: after the
// programmer restarts it reports the image's version and date.
//
// Extra keys read: sdfail=1 (the SD test fails), sdstepms (time per test step, default 20),
// env.NAME=VALUE (a variable the environment starts with; "bootdelay" and "ipaddr" are
// always there), envfail=1 (writes refused), gang16fail=1 (the mask is refused),
// fwfailslice=N (the Nth firmware data slice of a download is refused).
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "tools/progsim/SimSite.h"

namespace progsim {

constexpr uint32_t kTagSDTest = 0x20000105, kTagEnvRead = 0x20000008, kTagEnvWrite = 0x20000009,
                   kTagGang16 = 0x10000001;

struct SiteToolsState {
    std::map<std::string, std::string> Env;   // the boot environment
    uint32_t SDTests = 0;                      // SD tests run
    uint32_t SDLoops = 0, SDSizeMB = 0;        // of the last one
    int64_t Gang16Mask = -1;                   // -1 before any was set
};
SiteToolsState GetSiteTools(SimSite& site);

// A firmware download ended with these bytes: a "ZRKT" image's version ("V<major>.<minor
// two digits>") and date ("YYYY-MM-DD") become the site's; other images leave them.
void InstallFirmwareImage(SimSite& site, const std::string& image);

}  // namespace progsim
