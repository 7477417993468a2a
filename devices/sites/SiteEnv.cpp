// Downloading the loaded project to a site, step by step, and the environment-ready flag.
#include "devices/sites/SiteEnv.h"

#include <cstdarg>
#include <cstdio>
#include <functional>

#include "devices/sites/DevMng.h"
#include "devices/DlgSiteBase.h"
#include "devices/link/HostDownload.h"
#include "devices/IDownloadProject.h"
#include "devices/link/KestroDev.h"
#include "devices/sites/ModelTable.h"
#include "devices/IReporter.h"
#include "devices/sites/SiteCommands.h"
#include "devices/sites/SiteIdentity.h"
#include "devices/SiteInfo.h"
#include "devices/ISNClient.h"
#include "foundation/GlbSetting.h"
#include "foundation/RemoteSink.h"

DownloadSettings DownloadSettings::FromSettingsFile() {
    GlbSetting g;
    g.Load();
    return FromSettings(g);
}

DownloadSettings DownloadSettings::FromSettings(const GlbSetting& g) {
    DownloadSettings s;
    s.AutoEn = g.AutoEn;
    s.OverlapCheckEn = g.OverlapCheckEn;
    s.UIDEn = g.UIDEn;
    s.UIDMode = g.UIDMODE;
    s.MatchDevTypeEn = g.MatchDevTypeEn;
    s.OEMCompatible = g.OEMCompatible;
    // The serial-number server mode follows the client the serial-number subsystem
    // registered: a download puts the programmer into it while the client is in use.
    ISNClient* client = GetSNClient();
    s.SNServerInUse = client && client->InUse();
    return s;
}

namespace {

// A line for the remote client, in remote-control mode only.
void RemoteOutput(const SiteInfo* site, int level, const char* text) {
    IRemoteCallbacks* remote = ServerRunning ? GetRemoteCallbacks() : nullptr;
    if (remote) remote->Output(site->SN.GetString(), level, text);
}

}  // namespace

// Sets the site's socket count; the window rebuilds its socket display when it changed.
static void SetSocketCount(SiteInfo& site, uint8_t count) {
    if (site.AdpNum == count) return;
    site.AdpNum = count;
    int flag = 0;
    if (site.pDlg) site.pDlg->UpdateAdapters(&flag, &site);
}

// The download steps shared by DownloadProject and InitSiteEnvironment: FPGA files by
// family, driver, application, chip data, block map, configuration block, chip options
// (through `chipOption`), driver parameters, serial-number and security configuration.
// Chip files are read through `files` when given.
// 0, or the failing step's result with its text in `failure` (empty for steps that have
// none).
static int DownloadEnvironment(CKestroDev& dev, SiteInfo& site, const IDownloadProject* project,
                               const std::function<int()>& chipOption, ChipFileCache* files, CString& failure) {
    int family = GetModelFamily(site.Type.GetString());
    if (family == MODEL_FAMILY_NONE) {
        dev.Log(LOG_ERROR, "%s is not support", site.Type.GetString());
        failure = CString::Formatted("%s is not support", site.Type.GetString());
        return -38;
    }
    int r;
    if ((r = dev.DownloadChipFile(DLFILE_FPGA, project, "FPGA", files)) != 0) {
        failure = "Config FPGA Failed";
        return r;
    }
    bool gang8 = family == MODEL_FAMILY_GANG8;
    if (family == MODEL_FAMILY_BTMBOARD) {
        if ((r = GetBottomBoardInfo(&dev)) != 0) {
            failure = "Get BottomBoard Info Failed";
            return r;
        }
        int board = MatchBtmBoardType(&dev);
        if (board == -1) {
            failure = "Match BottomBoard Type Failed";
            return -38;
        }
        gang8 = board == 2;
        SetSocketCount(site, gang8 ? 8 : 1);
    }
    if (gang8 && (r = dev.DownloadChipFile(DLFILE_FPGA_GANG8, project, "FPGA Gang8", files)) != 0) {
        failure = "Config BottomBoard FPGA Failed";
        return r;
    }
    struct Step {
        const char* failure;
        std::function<int()> op;
    };
    const Step steps[] = {
        {"Config Driver Failed", [&] { return dev.DownloadChipFile(DLFILE_DRIVER, project, "Driver", files); }},
        {"", [&] { return dev.DownloadChipFile(DLFILE_APP, project, "App", files); }},
        {"Match ChipData Failed", [&] { return dev.DownloadChipData(project); }},
        {"Load ALV Failed", [&] { return dev.DownloadALV(project); }},
        {"Load Chip Config Failed", [&] { return dev.DownloadConfigData(project); }},
        {"Load Driver Option Failed", chipOption},
        {"Load Driver Parameters Failed", [&] { return dev.DownloadDriverParams(project); }},
        {"Load SN Config Failed", [&] { return dev.DownloadSNConfig(project); }},
        {"", [&] { return dev.DownloadSecurityConfig(project); }},
    };
    for (const Step& s : steps) {
        if ((r = s.op()) != 0) {
            failure = s.failure;
            return r;
        }
    }
    return 0;
}

int CKestroDev::DownloadProject(const IDownloadProject* project, const DownloadSettings* settings) {
    SiteInfo* site = m_pSite;
    if (!site) return -1;
    DownloadSettings own;
    if (!settings) {
        own = DownloadSettings::FromSettingsFile();
        settings = &own;
    }
    const bool automatic = settings->AutoEn != 0;
    CString checksum;
    CString failure;
    CDlgSiteBase* dlg = site->pDlg;

    auto run = [&]() -> int {
        // Nothing to download, or nowhere to download it: the site does not become ready.
        if (!project || project->GetProjName().IsEmpty()) {
            failure = "No Project Loaded";
            return -38;
        }
        if (!IsOpen()) {
            failure = "Site Not Connected";
            return -1;
        }
        site->BtmBoardFlag = -1;
        CString projType = project->GetProjDevType();
        if (projType != site->Type &&
            !IsDevTypeCompatible(site->Type.GetString(), projType.GetString(), settings->MatchDevTypeEn,
                                 settings->OEMCompatible)) {
            CString text = CString::Formatted("Site type mismatch, The project is suit for %s", projType.GetString());
            if (dlg) dlg->Log(LOG_ERROR, "%s", text.GetString());
            RemoteOutput(site, LOG_ERROR, text.GetString());
            return -38;
        }
        checksum = ProjectChecksumText(*project);
        if (checksum.CompareNoCase(site->LastProjChecksum.GetString()) == 0) return 0;

        // The options carry this site's adapter mask; the project's own mask stays as it is.
        auto chipOption = [&]() -> int {
            if (automatic) {
                uint32_t mask = site->AdpEnMask;
                if (mask == 0) {
                    Log(LOG_WARNING,
                        "Automatic Enabled, But the Adapter is all disabled, Used the config in the project");
                    mask = project->GetAdapterMask();
                }
                return DownloadChipOption(project, mask);
            }
            int r = DownloadChipOption(project, project->GetAdapterMask());
            if (r == 0) site->AdpEnMask = project->GetAdapterMask();
            return r;
        };
        int r = DownloadEnvironment(*this, *site, project, chipOption, settings->ChipFiles.get(), failure);
        if (r != 0) return r;
        if (IsEMMCModel(site->Type.GetString()) || HasEMMCBtmBoard(*site)) {
            if ((r = DownloadEMMCOption(project)) != 0) {
                failure = "Load eMMC Option Failed";
                return r;
            }
        } else if (settings->OverlapCheckEn == 1) {
            uint8_t on[4] = {1, 0, 0, 0};
            CustomDoCmd(kTagOverlapCheck, sizeof(on), on);
        }
        // The UID mode's result does not decide the download.
        if (project->IsUIDSupported()) {
            DownloadUIDSettings uid;
            if (project->GetUIDSettings(uid) == 1) {
                Log(LOG_NORMAL, "The setting of uid  is from project file");
                if (uid.Enable == 1) SetUIDMode(uint32_t(uid.Mode));
            } else {
                Log(LOG_NORMAL, "The setting of uid  is from ini file ");
                if (settings->UIDEn != 0) SetUIDMode(uint32_t(settings->UIDMode));
            }
        }
        // With the serial-number server in use, a programmer that kept its own serial-number
        // mode would program numbers the server never gave out: not ready.
        if (settings->SNServerInUse && (SetMultiDirectMode(true) != 0 || SetServerSNMode() != 0)) {
            failure = "Set Server SN Mode Failed";
            return -38;
        }
        return 0;
    };
    int ret = run();

    if (ret == 0) {
        if (checksum.CompareNoCase(site->LastProjChecksum.GetString()) != 0) {
            site->LastProjChecksum = checksum;
            site->LastProjName = project->GetProjName();
            if (dlg) {
                dlg->Log(LOG_NORMAL, "Download Project Pass");
                dlg->PreScanSN(project->GetOperationCmd());
            }
            RemoteOutput(site, LOG_NORMAL, "Download Project Pass");
        }
        if (automatic && site->AdpEnMask == 0) {
            site->AdpEnMask = project->GetAdapterMask();
            Log(LOG_WARNING, "Automatic enabled, But all the adapters are disabled, Used the config in the project");
        }
        site->EnvReady = 1;
        if (IReporter* reporter = ReporterInstance()) reporter->AddSite(site);
    } else {
        site->EnvReady = 0;
        site->LastProjName.Empty();
        site->LastProjChecksum.Empty();
        CString text = CString::Formatted("Download Project Failed: %s", failure.GetString());
        if (dlg) dlg->Log(LOG_ERROR, "%s", text.GetString());
        RemoteOutput(site, LOG_ERROR, text.GetString());
        if (!automatic) site->AdpEnMask = 0;
    }
    if (dlg) {
        dlg->EnableControls(1);
        dlg->SendInsertionOption();
        dlg->EnableAutoPoll(1);
        dlg->KickAutoPoll();
    }
    return ret;
}

int CKestroDev::InitSiteEnvironment(const IDownloadProject* project) {
    SiteInfo* site = m_pSite;
    if (!site || !project) return -1;
    site->BtmBoardFlag = -1;
    CString failure;
    int ret = DownloadEnvironment(*this, *site, project,
                                  [&] { return DownloadChipOption(project, project->GetAdapterMask()); }, nullptr,
                                  failure);
    if (ret == 0) {
        site->AdpEnMask = 0xFF;
        site->EnvReady = 1;
        if (IReporter* reporter = ReporterInstance()) reporter->AddSite(site);
        Log(LOG_NORMAL, "Initialize Site Environment Successfully");
    } else {
        site->EnvReady = 0;
        site->LastProjName.Empty();
        site->LastProjChecksum.Empty();
        site->AdpEnMask = 0;
        Log(LOG_ERROR, "%s", failure.GetString());
    }
    return ret;
}

int CKestroDev::SetUIDMode(uint32_t mode) {
    uint8_t word[4] = {uint8_t(mode), uint8_t(mode >> 8), uint8_t(mode >> 16), uint8_t(mode >> 24)};
    return CustomDoCmd(kTagUIDMode, sizeof(word), word);
}

int CKestroDev::SetServerSNMode() {
    uint8_t word[4] = {1, 0, 0, 0};
    return CustomDoCmd(kTagServerSNMode, sizeof(word), word);
}

int InitSites(const std::vector<SiteInfo*>& sites, const IDownloadProject* project, CLogMsg& log,
              const DownloadSettings* settings, IAutomatic* handler, SiteReadyCallback readyCallback,
              void* readyContext) {
    if (!project || project->GetProjName().IsEmpty() || sites.empty()) return 0;
    DownloadSettings own = settings ? *settings : DownloadSettings::FromSettingsFile();
    // The sites get the same chip files: each is read once for all of them.
    if (!own.ChipFiles) own.ChipFiles = std::make_shared<ChipFileCache>();
    settings = &own;
    for (SiteInfo* site : sites)
        if (site && site->pDev) site->pDev->NeedDownloadProject(project);
    // The first failure is the answer: a site that failed is not hidden by a later site
    // that passed, nor by the handler's answer.
    int ret = 0;
    for (SiteInfo* site : sites) {
        if (!site || !site->pDev) continue;
        const int r = site->pDev->DownloadProject(project, settings);
        if (ret == 0) ret = r;
    }
    if (handler) {
        handler->ReadyCallback = readyCallback;
        handler->ReadyContext = readyContext;
        const int told = handler->TellDevReady("");
        if (ret == 0) ret = told;
    }
    for (SiteInfo* site : sites)
        if (site && site->pDev)
            log.Log(LOG_NORMAL, "%s[%s] Initialized: %s", site->SN.GetString(), site->Alias.GetString(),
                    site->EnvReady ? "Pass" : "Fail");
    return ret;
}

int ClearSitesProjectInfo(const std::vector<SiteInfo*>& sites) {
    for (SiteInfo* site : sites) {
        if (!site) continue;
        site->LastProjName.Empty();
        site->LastProjChecksum.Empty();
    }
    return 0;
}

int CDevMng::InitAllSites(const IDownloadProject* project) {
    DownloadSettings settings = DownloadSettings::FromSettings(m_setting);
    settings.ChipFiles = m_chipFiles;
    const std::vector<SitePtr> held = GetSites(QUEUE_CONNECTED);
    const std::vector<SiteInfo*> sites = SitePointers(held);
    int ret = InitSites(sites, project, *this, &settings, nullptr, nullptr, nullptr);
    // The files of an earlier project are not kept on.
    if (!sites.empty()) m_chipFiles->DropUnused();
    if (!project || project->GetProjName().IsEmpty() || sites.empty()) return ret;
    // The handler is told under its own lock, so a disconnect cannot delete it meanwhile.
    std::lock_guard<std::recursive_mutex> g(m_autoLock);
    if (m_pAutomatic) {
        m_pAutomatic->ReadyCallback = &CDevMng::SiteReadyJsonCallback;
        m_pAutomatic->ReadyContext = this;
        const int told = m_pAutomatic->TellDevReady("");
        if (ret == 0) ret = told;
    }
    return ret;
}

int CDevMng::ClearSitesProjectInfo() {
    const std::vector<SitePtr> held = GetSites(QUEUE_CONNECTED);
    return ::ClearSitesProjectInfo(SitePointers(held));
}
