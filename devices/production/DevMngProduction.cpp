// The device manager's production control: the countdown shared by all sites, the
// adapter-notification flags, the automatic-handler glue and the adapter counter records.
#include <json/json.h>

#include <cstring>

#include "devices/production/AdapterCounters.h"
#include "devices/Automatic.h"
#include "devices/production/DefaultTags.h"
#include "devices/sites/DevMng.h"
#include "devices/DlgSiteBase.h"
#include "devices/production/JobBookkeeping.h"
#include "devices/link/KestroDev.h"
#include "devices/ProductionProject.h"
#include "devices/sites/SiteUtil.h"
#include "platform/Prompt.h"

// Countdown

int CDevMng::SetCountdown(uint32_t command, uint32_t current, uint32_t limit) {
    return m_countdown.SetCountdown(command, current, limit);
}
CountdownEntry CDevMng::GetCountdown(uint32_t command) { return m_countdown.GetCountdown(command); }
int CDevMng::TakeCountdown(uint32_t command, uint32_t n) { return m_countdown.TakeCountdown(command, n); }
int CDevMng::ReturnCountdown(uint32_t command, uint32_t n) { return m_countdown.ReturnCountdown(command, n); }
// The manager hands itself over as the log target only when asked to; with log 0 the countdown
// gets null.
bool CDevMng::IsCountdownCompleted(int log) { return m_countdown.IsCountdownCompleted(log ? this : nullptr); }

int CDevMng::ResetCountdown() {
    // The question comes up only while work remains. Any answer but yes returns 0 with the
    // countdown and the sites untouched.
    if (!IsCountdownCompleted(1) &&
        MessageBox(MB_YESNO | MB_ICONQUESTION, "%s", "Countdown work not completed, Are you sure to continue?") != IDYES)
        return 0;
    m_countdown.Clear();
    ResetSitesJobState();
    return 1;
}

int CDevMng::ResetSitesJobState() {
    // In automatic mode the socket enables are set from the handler's side by SetAdpEnByAutoAlias,
    // so AdpEn and AdpEnMask survive the reset. In manual mode they are cleared with the rest.
    const bool automatic = m_setting.AutoEn != 0;
    for (const SitePtr& site : GetSites(QUEUE_CONNECTED)) {
        if (!automatic) std::memset(site->AdpEn, 0, sizeof(site->AdpEn));
        std::memset(site->SNIndex, 0, sizeof(site->SNIndex));
        site->CurCmd = 0;
        std::memset(site->SktResult, 0, sizeof(site->SktResult));
        ClearSiteCounters(*site);
        std::memset(site->SktErrCode, 0, sizeof(site->SktErrCode));
        for (auto& t : site->CmdTime) t = ElapsedTime{};
        if (!automatic) site->AdpEnMask = 0;
        site->LoopEn = site->StopWhenFail = site->LoopInterval = 0;
        site->LoopCntLimit = site->LoopStartCnt = site->ConsecutiveFail = 0;
        site->AdpNum = GetSiteAdapterNum(*site);
    }
    return 1;
}

// Adapter notification

void CDevMng::SetAdpNotifyPass(uint32_t isPass, uint32_t bEixtApp) { m_adpNotify.SetAdpNotifyPass(isPass, bEixtApp); }

int CDevMng::WaitAdpNotifyPass(uint32_t timeoutMs, const std::atomic<bool>* cancel) {
    return m_adpNotify.WaitForPass(timeoutMs, cancel);
}

// Automatic handler

namespace {
// The block is returned untyped, so it must travel with the protocol name it was chosen by, as
// ConnectAutomatic passes both to CreateAutomatic. An unknown name gives null.
const void* ProtocolBlock(const GlbSetting& s) {
    if (s.AutoProtocal == "KProtocal") return &s.KProtocal;
    if (s.AutoProtocal == "FProtocal") return &s.FProtocal;
    if (s.AutoProtocal == "EProtocal") return &s.EProtocal;
    if (s.AutoProtocal == "SProtocal") return &s.SProtocal;
    return nullptr;
}
}  // namespace

// Creates the handler, gives it its task and checks the site map against it. Returns 0 with
// automatic mode off, -200 when no handler could be created, -1 when the task was not taken, -202
// when the map names a site the handler does not have, and otherwise what QuerySiteEn returned.
int CDevMng::ConnectAutomatic(const char* task) {
    if (!m_setting.AutoEn) return 0;
    int result;
    {
        // The lock has to be recursive: DisconnectAutomatic takes it again below while it is held
        // here.
        std::lock_guard<std::recursive_mutex> lock(m_autoLock);
        if (m_pAutomatic && m_pAutomatic->IsOpen() == 1) {
            Log(LOG_NORMAL, "%s", "Automatic is connected, Disconnect it first");
            // This deletes the handler and clears m_pAutomatic, so the cleanup that follows finds
            // nothing to do. It also releases the mapped sites when AutoScanAndConnect is set.
            DisconnectAutomatic(1);
        }
        // A handler that is no longer open is replaced, not leaked.
        if (m_pAutomatic) {
            m_pAutomatic->Close();
            delete m_pAutomatic;
            m_pAutomatic = nullptr;
        }
        m_pAutomatic = CreateAutomatic(m_setting.AutoProtocal, ProtocolBlock(m_setting));
        if (!m_pAutomatic) return -200;
        if (m_pAutomatic->SetTask(task ? task : "") != 0) {
            Log(LOG_ERROR, "%s", "Set Task To Handler Failed");
            // The handler object stays in m_pAutomatic; the next connect or disconnect closes and
            // deletes it.
            return -1;
        }
        result = m_pAutomatic->QuerySiteEn();
        // A site the link cannot address would have its results reported to another
        // module, or to registers the handler keeps for itself: refused here, not at the
        // end of the first job.
        bool refused = false;
        // The loop does not stop at the first wrong name, so one attempt logs all of them.
        for (const auto& [alias, name] : m_setting.SiteMap) {
            if (m_pAutomatic->GetSiteIndex(name) >= 0) continue;
            Log(LOG_ERROR, "Automatic site name=%s of site %s is not a site of the %s handler, connect refused",
                name.GetString(), alias.GetString(), m_setting.AutoProtocal.GetString());
            refused = true;
        }
        if (refused) {
            m_pAutomatic->Close();
            delete m_pAutomatic;
            m_pAutomatic = nullptr;
            return -202;
        }
    }
    // Runs after the lock taken above is given up, because it may send commands to each site, and
    // AutoSiteStart and the other handler calls need that lock.
    SaveSocketsData();
    return result;
}

// A failing Close gives -201, but the handler is deleted and the sites are released all the same.
int CDevMng::DisconnectAutomatic(int log) {
    if (!m_setting.AutoEn) return 0;
    int result = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_autoLock);
        if (m_pAutomatic) {
            const int closed = m_pAutomatic->Close();
            delete m_pAutomatic;
            m_pAutomatic = nullptr;
            if (closed < 0) result = -201;
            else if (log) Log(LOG_WARNING, "%s", "Automatic device had been disconnected");
        }
    }
    ReleaseAutoSites(log);
    return result;
}

// Returns 1 when the settings ask for no release, 0 when every mapped site was released, and -38
// at the first alias that does not lead to a site. Sites earlier in the map are released by then,
// later ones stay connected.
int CDevMng::ReleaseAutoSites(int log) {
    if (!m_setting.AutoEn || !m_setting.AutoScanAndConnect) return 1;
    // The loop walks a copy, so a change to the settings during ReleaseDev cannot invalidate its
    // iterators.
    const SiteMapTable map = m_setting.SiteMap;
    for (const auto& entry : map) {
        int error = 0;
        SitePtr site = FindSiteByAlias(QUEUE_CONNECTED, entry.first, error);
        if (!site) {
            if (log) {
                if (error == -1)
                    Log(LOG_ERROR, "Automatically disconnect, find the site alias=%s has more than one site coordinated",
                        entry.first.GetString());
                else
                    Log(LOG_ERROR, "Automatically disconnect, can't find the site alias=%s, please check the site alias",
                        entry.first.GetString());
            }
            return -38;
        }
        // Copied so that the argument does not refer into the record being released.
        const CString sn = site->SN;
        ReleaseDev(QUEUE_CONNECTED, sn);
        if (log) Log(LOG_NORMAL, "Site=%s disconnect automatically under automatic mode", entry.first.GetString());
    }
    return 0;
}

namespace {
// The handler's name of a site alias in the site map; null when the map does not have it
// (logged when asked for).
const CString* HandlerName(CDevMng& mng, const CString& alias, bool log) {
    auto it = mng.m_setting.SiteMap.find(alias);
    // The pointer leads into the map itself and holds only as long as the entry stays there.
    if (it != mng.m_setting.SiteMap.end()) return &it->second;
    if (log) mng.Log(LOG_ERROR, "Can't find site which alias name=%s", alias.GetString());
    return nullptr;
}
}  // namespace

// Returns 0 without reaching the handler both when automatic mode is off and when the alias is not
// in the map.
int CDevMng::AutoSiteStart(const CString& alias) {
    const CString* name = m_setting.AutoEn ? HandlerName(*this, alias, true) : nullptr;
    if (!name) return 0;
    std::lock_guard<std::recursive_mutex> lock(m_autoLock);
    // m_pAutomatic is read under the lock, so DisconnectAutomatic cannot delete the handler during
    // the call. It is null while no handler is connected and is passed on as it is.
    return RemoveReadyByAlias(*name, m_pAutomatic);
}

int CDevMng::AutoIsICReady(const CString& alias, int& ready, int& icStatus) {
    const CString* name = m_setting.AutoEn ? HandlerName(*this, alias, true) : nullptr;
    if (!name) return 0;
    std::lock_guard<std::recursive_mutex> lock(m_autoLock);
    return GetICReadySiteByAlias(*name, ready, icStatus, m_pAutomatic);
}

int CDevMng::AutoSiteResult(const CString& alias, int result, int extra) {
    // Unlike in AutoSiteStart and AutoIsICReady, an alias missing from the map is not logged here.
    const CString* name = m_setting.AutoEn ? HandlerName(*this, alias, false) : nullptr;
    if (!name) return 0;
    std::lock_guard<std::recursive_mutex> lock(m_autoLock);
    return SetDoneSiteByAlias(m_pAutomatic, *name, result, extra);
}

// Builds one entry per connected site. Without connected sites it returns -1 and leaves out
// unchanged; if all of them were released meanwhile, the array is empty and the result is 0.
int CDevMng::GetSiteReadyJson(CString& out) {
    const std::vector<SitePtr> sites = GetSites(QUEUE_CONNECTED);
    if (sites.empty()) return -1;
    IProductionProject* project = ProductionProject();
    Json::Value root(Json::objectValue);
    root["ProjInfo"]["AdapterNum"] = (project && project->GetGang8() != 0) ? 8 : 1;
    Json::Value ready(Json::arrayValue);
    for (const SitePtr& site : sites) {
        // Released since the list was taken: no longer a connected site.
        if (IsSiteReleased(*site)) continue;
        uint32_t mask = 0;
        // A site whose environment is not ready is not asked at all and reports the mask 00.
        if (site->EnvReady) {
            // The result is ignored: after a failed command the mask is built from what the record
            // holds.
            if (site->pDev) site->pDev->CustomDoCmd(kTagCounter1, 0, nullptr);
            for (int i = 0; i < kMaxSockets; ++i)
                if (site->AdpCounter[i].Limit != 0xFFFFFFFFu) mask |= 1u << i;
        }
        Json::Value s(Json::objectValue);
        s["SiteSN"] = site->SN.str();
        s["SiteAlias"] = site->Alias.str();
        s["SiteEnvRdy"] = site->EnvReady.load();
        s["SKTRdy"] = CString::Formatted("%02X", mask).str();
        ready.append(s);
    }
    root["SiteReady"] = ready;
    Json::StyledWriter writer;
    out = writer.write(root);
    return 0;
}

int CDevMng::SiteReadyJsonCallback(void* context, CString& out) {
    if (!context) return -1;
    // The cast from void* checks nothing, so the context must be the CDevMng pointer itself.
    return static_cast<CDevMng*>(context)->GetSiteReadyJson(out);
}

// Searches the map backwards: it is keyed by site alias and the handler's name is the value. If
// two aliases share a name, the first in map order wins; no match gives an empty string.
CString CDevMng::FindSiteAliasByAutoAlias(const CString& autoAlias) {
    for (const auto& entry : m_setting.SiteMap)
        if (entry.second == autoAlias) return entry.first;
    return CString();
}

// Returns 1 when every entry has sockets enabled and a connected site, 0 when an entry has an
// empty mask or no connected site, and -1 as soon as a name is missing from the map, which
// connecting could not cure.
int CDevMng::CheckAutoAliases(const std::vector<AutoAdpEn>& list) {
    bool all = true;
    for (const AutoAdpEn& e : list) {
        if (e.Mask == 0) {
            Log(LOG_WARNING, "All adapters in the Auto alias=%s are not enabled!", e.AutoAlias.GetString());
            all = false;
            continue;
        }
        const CString alias = FindSiteAliasByAutoAlias(e.AutoAlias);
        if (alias.IsEmpty()) {
            Log(LOG_ERROR, "Sorry, Can't find auto alias=%s in the map table, Please check the table in setting",
                e.AutoAlias.GetString());
            return -1;
        }
        int error = 0;
        if (!FindSiteByAlias(QUEUE_CONNECTED, alias, error)) all = false;
    }
    return all ? 1 : 0;
}

int CDevMng::SetAdpEnByAutoAlias(const std::vector<AutoAdpEn>& list) {
    const int check = CheckAutoAliases(list);
    if (check == -1) return -38;
    // Missing sites are connected first when the settings allow it. Otherwise the loop below meets
    // the missing site and ends with -38.
    if (check == 0 && m_setting.AutoScanAndConnect) {
        const int r = AutoConnectByMap();
        if (r != 0) return r;
    }
    int result = 0;
    for (const AutoAdpEn& e : list) {
        // An empty mask is passed over, so that site keeps its former enables.
        if (e.Mask == 0) continue;
        const CString alias = FindSiteAliasByAutoAlias(e.AutoAlias);
        if (alias.IsEmpty()) {
            Log(LOG_ERROR, "Sorry, Can't find auto alias=%s in the map table", e.AutoAlias.GetString());
            return -38;
        }
        int error = 0;
        const SitePtr site = FindSiteByAlias(QUEUE_CONNECTED, alias, error);
        if (site && IsSiteReleased(*site)) error = -3;   // released since it was found
        if (!site || error != 0) {
            Log(LOG_ERROR, "Automatic: Find %s in the connected site queue failed, ErrCode:%d", alias.GetString(), error);
            return -38;
        }
        Log(LOG_NORMAL, "Set %s adapter enable=0x%02X automatically", alias.GetString(), e.Mask);
        // The programmer is told first; the record and the dialog follow only once it has accepted
        // the mask, so they do not show enables it refused. A site without a device counts as
        // accepted.
        const int synced = site->pDev ? SyncAdpEn(*site->pDev, e.Mask) : 0;
        if (synced != 0) {
            // The programmer kept its options: the site keeps its enables, and the handler
            // hears of the refusal even when a later site took its mask.
            if (result == 0) result = synced;
            continue;
        }
        SetAdpEnables(*site, e.Mask);
        site->AdpEnMask = e.Mask;
        if (site->pDlg) site->pDlg->PostAdapterMask(e.Mask);
    }
    return result;
}

// Adapter counter records

// The records stay held while they are refreshed and written.

int CDevMng::SaveAdapterInfo() {
    const std::vector<SitePtr> sites = GetSites(QUEUE_CONNECTED);
    // SitePointers yields bare pointers, so the sites vector must live until the call returns. The
    // leading :: picks the free function over this method of the same name.
    return ::SaveAdapterInfo(SitePointers(sites), *this);
}

int CDevMng::SaveSocketsData() {
    const std::vector<SitePtr> sites = GetSites(QUEUE_CONNECTED);
    return ::SaveSocketsData(SitePointers(sites), m_setting.AutoProtocal, *this);
}
