// Scanning for programmers and connecting them without an operator choosing: all idle
// sites, the sites of the automatic handler's site map, or a list of aliases.
#include "devices/sites/DevMng.h"
#include "devices/ProductionProject.h"

namespace {

// A loaded project connects only sites of its device type.
bool TypeAllowed(const SiteInfo& site) {
    IProductionProject* project = ProductionProject();
    if (!project || project->GetProjName().IsEmpty()) return true;
    return site.Type == project->GetProjDevType();
}

}  // namespace

static void CommonScan(CDevMng& mng) {
    if (mng.m_setting.ScanUSB) {
        mng.ScanUSB();
        mng.ReadUSBSitesInfo();
    }
    if (mng.m_setting.ScanNET) mng.ScanNet();
}

int CDevMng::AutoScanAndConnect() {
    Log(LOG_WARNING, "%s", "-----------Scan and connect sites automatically  Start ----------");
    CommonScan(*this);
    const std::vector<SitePtr> scanned = GetSites(QUEUE_SCANNED);
    int result = 0;
    int count = 0;
    // The sites connect side by side; their answers are taken in the walk's order.
    std::vector<CString> sns, aliases;
    for (auto it = scanned.rbegin(); it != scanned.rend(); ++it) {
        const SiteInfo& site = **it;
        if (site.State != SITE_STATE_IDLE) {
            Log(LOG_NORMAL, "SiteSN=%s(%s) is not idle, ignored", site.SN.GetString(), site.Alias.GetString());
            continue;
        }
        if (!TypeAllowed(site)) continue;
        sns.push_back(site.SN);
        aliases.push_back(site.Alias);
    }
    const std::vector<int> answers = ConnectSites(nullptr, sns);   // a failed connect frees the record
    for (size_t i = 0; i < sns.size(); ++i) {
        const CString &sn = sns[i], &alias = aliases[i];
        const int r = answers[i];
        // A programmer connected already is passed over as one that reports its hold
        // (not idle): it stays connected once.
        if (r == DEVMNG_ALREADY_CONNECTED) continue;
        if (r != 0) {
            // The walk goes on with the next site; the caller learns of the first failure
            // (the walk goes from the last scan reply to the first).
            if (result == 0) result = r;
            Log(LOG_NORMAL, "Connect SN=%s(%s) failed, ErrCode=%d", sn.GetString(), alias.GetString(), r);
        } else {
            ++count;
            Log(LOG_NORMAL, "Connect SN=%s(%s) successfully", sn.GetString(), alias.GetString());
        }
    }
    Log(LOG_NORMAL, "Total sites=%d is connected automatically", count);
    Log(LOG_WARNING, "%s", "-----------Scan and connect sites automatically  End   ----------");
    SortConnectedSites();
    ReleaseAllDev(QUEUE_SCANNED);
    return result;
}

namespace {

// Walks aliases in order and connects each from the scanned queue. mapForm: the site-map
// walk (an absent alias is passed over), else the list form (an absent alias ends it).
int ConnectAliases(CDevMng& mng, const std::vector<CString>& aliases, bool mapForm) {
    CommonScan(mng);
    int result = 0;
    std::vector<CString> connected;
    for (const CString& alias : aliases) {
        int error = 0;
        const SitePtr site = mng.FindSiteByAlias(QUEUE_SCANNED, alias, error);
        if (!site) {
            if (mapForm && error != -1) {
                mng.Log(LOG_WARNING, "Automatic scan can't find the site=%s, it is configured in the AutoMap",
                        alias.GetString());
                continue;
            }
            if (error == -1)
                mng.Log(LOG_ERROR, mapForm ? "Automatic scan find the site=%s has more than one site coordinated"
                                           : "Find the site=%s has more than one site coordinated",
                        alias.GetString());
            else
                mng.Log(LOG_ERROR, "Can't find the site=%s, please check the site is connected", alias.GetString());
            result = -38;
            break;
        }
        if (site->State != SITE_STATE_IDLE || !TypeAllowed(*site)) continue;
        const CString sn = site->SN;
        const int r = mng.ConnectSite(nullptr, sn);
        if (r == DEVMNG_ALREADY_CONNECTED) continue;   // as a site that is not idle
        if (r != 0) {
            result = r;
            break;
        }
        connected.push_back(alias);
    }
    if (!connected.empty()) {
        CString line = "SiteAlias=";
        for (size_t i = 0; i < connected.size(); ++i) line += connected[i] + (i + 1 < connected.size() ? "," : " ");
        line += "are connected automatically";
        mng.Log(LOG_NORMAL, "%s", line.GetString());
    } else {
        mng.Log(LOG_ERROR, "%s", "No sites are connected automatically, please check whether the device is connected");
        result = -38;
    }
    mng.ReleaseAllDev(QUEUE_SCANNED);
    return result;
}

}  // namespace

int CDevMng::AutoConnectByMap() {
    if (!m_setting.AutoEn) return 0;
    std::vector<CString> aliases;
    for (const auto& entry : m_setting.SiteMap) aliases.push_back(entry.first);
    return ConnectAliases(*this, aliases, true);
}

int CDevMng::AutoConnectSites(const std::vector<CString>& aliases) { return ConnectAliases(*this, aliases, false); }
