// The site environment: downloading the loaded project to a site (CKestroDev::
// DownloadProject, InitSiteEnvironment; SiteEnv.cpp) and to every connected site.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "devices/Automatic.h"

class ChipFileCache;
class CLogMsg;
class GlbSetting;
class IDownloadProject;
struct SiteInfo;

// The settings a project download reads ([Automatic] AutoEn and OverlapCheckEn, [UID]
// UIDEn and UIDMODE, [Project] MatchDevTypeEn, [OEM] OEMCompatible), and whether the
// serial-number server client is in use (the registered ISNClient's InUse(), taken when the
// settings are made).
struct DownloadSettings {
    int AutoEn = 0;
    int OverlapCheckEn = 0;
    int UIDEn = 0;
    int UIDMode = 1;
    int MatchDevTypeEn = 0;
    int OEMCompatible = 0;
    bool SNServerInUse = false;
    // Chip files kept from one site's download for the next (InitSites makes one for its
    // sites when none is given); without it each download reads its files.
    std::shared_ptr<ChipFileCache> ChipFiles;

    static DownloadSettings FromSettings(const GlbSetting& settings);
    // The values of the settings file in the program folder (defaults when it is missing).
    static DownloadSettings FromSettingsFile();
};

// Downloads the project to every site with a device, one after another (sites that need
// it first show "Downloading Project..."; the chip files are read once for all of them), then tells the automatic handler (when given)
// that the sites are ready and logs "%s[%s] Initialized: Pass|Fail" per site on log.
// Returns the first failure (a site's download result, else the handler's answer), 0 when
// every site is ready; 0 at once without a project or sites.
int InitSites(const std::vector<SiteInfo*>& sites, const IDownloadProject* project, CLogMsg& log,
              const DownloadSettings* settings = nullptr, IAutomatic* handler = nullptr,
              SiteReadyCallback readyCallback = nullptr, void* readyContext = nullptr);
// Every site forgets the project it last received, so that the next download sends it
// again. Returns 0.
int ClearSitesProjectInfo(const std::vector<SiteInfo*>& sites);
