// How the job flow holds a site record: shared with the device manager, so a release
// while a panel or its job still uses the record frees nothing under them (the manager
// closes the device and marks the record released; the last holder frees it).
#pragma once
#include <memory>

struct SiteInfo;

using SiteRef = std::shared_ptr<SiteInfo>;
