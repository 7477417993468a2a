#include "devices/sites/DevMng.h"

#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

#include "devices/link/CmdMsg.h"
#include "devices/link/DevNet.h"
#include "devices/link/HostDownload.h"
#include "devices/DlgSiteBase.h"
#include "devices/link/KestroDev.h"
#include "devices/MesRecords.h"
#include "devices/sites/ModelTable.h"
#include "devices/sites/OEM.h"
#include "devices/sites/ScanGuard.h"
#include "devices/sites/SiteIdentity.h"
#include "devices/sites/SiteUtil.h"


CDevMng::CDevMng() : m_chipFiles(std::make_shared<ChipFileCache>()) {
    m_setting.ScanUSB = 1;
    m_setting.ScanNET = 0;
    ReleaseAllSites();
}

CDevMng::~CDevMng() {
    m_pMESVeltra = nullptr;   // not ours: its owner frees it
    // Nothing may be refused at exit.
    m_scanning.store(0);
    ReleaseAllSites();
    delete m_pOEM;
    m_pOEM = nullptr;
}

std::vector<SiteInfo*> SitePointers(const std::vector<SitePtr>& sites) {
    std::vector<SiteInfo*> out;
    out.reserve(sites.size());
    for (const SitePtr& s : sites) out.push_back(s.get());
    return out;
}

std::vector<SitePtr>* CDevMng::Queue(int queue) {
    if (queue == QUEUE_SCANNED) return &m_scanned;
    if (queue == QUEUE_CONNECTED) return &m_connected;
    return nullptr;
}

void CDevMng::DeleteSiteInfo(SiteInfo* site) {
    if (!site) return;
    // Nobody else holds the record now; its workers still may use its device.
    site->RmtJobWorker.StopAndWait();
    site->RmtCustomWorker.StopAndWait();
    if (site->pDev) {
        if (site->pDev->IsOpen()) site->pDev->Close();
        delete site->pDev;
        site->pDev = nullptr;
    }
    delete site->pDlg;
    site->pDlg = nullptr;
    delete site;
}

SitePtr CDevMng::NewSiteInfo() {
    SiteInfo* site = new (std::nothrow) SiteInfo();
    if (!site) return nullptr;
    return SitePtr(site, &CDevMng::DeleteSiteInfo);
}

void CDevMng::StopSiteWorkers(SiteInfo& site) {
    // A remote job or custom command of the site ends before its device is closed, however
    // long it takes: giving up would close the device under it.
    const uint32_t every = m_workerWaitReportMs.load();
    for (CWorkThread* worker : {&site.RmtJobWorker, &site.RmtCustomWorker})
        worker->StopAndWait(every, [&](uint32_t id, uint64_t waitedMs) {
            Log(LOG_WARNING, "Release of %s(%s) waits for its worker ID=0x%X to end, %llu ms so far",
                site.SN.GetString(), site.Alias.GetString(), id, (unsigned long long)waitedMs);
        });
}

void CDevMng::DestroyRecord(const SitePtr& site) {
    if (site) RetireRecord(*site, nullptr);
}

void CDevMng::ReleaseRecord(const SitePtr& site, const std::vector<UsbPresent>& present) {
    RetireRecord(*site, &present);
}

void CDevMng::RetireRecord(SiteInfo& site, const std::vector<UsbPresent>* present) {
    StopSiteWorkers(site);
    CKestroDev* dev = site.pDev;
    if (!dev) {
        site.State = SITE_STATE_RELEASED;
        return;
    }
    // A command another holder of the record runs ends first; one started later finds the
    // record released and the device closed.
    std::lock_guard<std::recursive_mutex> command(dev->CmdLock());
    if (present && dev->IsOpen() && site.State != SITE_STATE_IDLE) {
        if (site.State == SITE_STATE_USB_CONNECTED && !IsUSBSitePresent(site, *present)) {
            Log(LOG_WARNING, "The %s is unconnected with PC physically, Don't need to free it",
                site.Alias.GetString());
        } else {
            dev->DoCmd(CMD_RELEASE_SITE, nullptr, 0, nullptr);
        }
    }
    if (dev->IsOpen()) dev->Close();
    site.State = SITE_STATE_RELEASED;
}

int CDevMng::ReleaseAllSites() {
    ReleaseAllDev(QUEUE_CONNECTED);
    ReleaseAllDev(QUEUE_SCANNED);
    return 1;
}

int CDevMng::ReleaseDev(int queue, const CString& sn) {
    return ReleaseWhere(queue, &sn) > 0 ? 1 : 0;
}

int CDevMng::ReleaseAllDev(int queue) {
    const int n = ReleaseWhere(queue, nullptr);
    if (n >= 0) DebugTrace("CDevMng::ReleaseAllDev Cnt=%d", n);
    return n >= 0 ? 1 : 0;
}

int CDevMng::ReleaseWhere(int queue, const CString* sn) {
    if (IsScanning()) {
        Log(LOG_ERROR, "Release of %s refused: a scan is running", sn ? sn->GetString() : "all sites");
        return -1;
    }
    std::vector<UsbPresent> present;
    ListPresentUSB(present);
    std::vector<SitePtr> taken;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        std::vector<SitePtr>* q = Queue(queue);
        if (!q) return -1;
        if (!sn) {
            taken.swap(*q);
        } else {
            // Newest first, every record with the SN.
            for (size_t i = q->size(); i-- > 0;) {
                if ((*q)[i]->SN == *sn) {
                    taken.push_back((*q)[i]);
                    q->erase(q->begin() + long(i));
                }
            }
        }
    }
    // The programmers are told after the lock is left: a release command may take the
    // whole receive time-out. A record still held elsewhere is freed by its last holder.
    for (const SitePtr& s : taken) ReleaseRecord(s, present);
    return int(taken.size());
}

SitePtr CDevMng::FindSiteBySN(int queue, const CString& sn) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    std::vector<SitePtr>* q = Queue(queue);
    if (!q) return nullptr;
    for (size_t i = q->size(); i-- > 0;)
        if ((*q)[i]->SN == sn) return (*q)[i];
    return nullptr;
}

SitePtr CDevMng::FindSiteByAlias(int queue, const CString& alias, int& error) {
    if (alias.IsEmpty()) return nullptr;
    std::lock_guard<std::mutex> lock(m_queueLock);
    std::vector<SitePtr>* q = Queue(queue);
    if (!q) {
        error = -2;
        return nullptr;
    }
    SitePtr found;
    int count = 0;
    for (const SitePtr& s : *q)
        if (s->Alias == alias) {
            found = s;
            ++count;
        }
    if (count == 1) {
        error = 0;
        return found;
    }
    error = count == 0 ? -3 : -1;
    return nullptr;
}

int CDevMng::GetSiteCount(int queue) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    std::vector<SitePtr>* q = Queue(queue);
    return q ? int(q->size()) : 0;
}

int CDevMng::GetSiteCountNotAnswering() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    std::vector<SitePtr>* q = Queue(QUEUE_CONNECTED);
    int n = 0;
    if (q)
        for (const SitePtr& s : *q) n += s->NotAnswering.load() ? 1 : 0;
    return n;
}

void CDevMng::SetSiteAnswering(SiteInfo& site, bool answering) {
    if (site.NotAnswering.exchange(!answering) == !answering) return;
    // Called under the lock: a listener removed is never called afterwards (listeners only
    // post their update).
    std::lock_guard<std::mutex> lock(m_answeringLock);
    for (const auto& [id, f] : m_answeringListeners) f();
}

int CDevMng::AddAnsweringListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> lock(m_answeringLock);
    const int id = ++m_answeringNextId;
    m_answeringListeners.emplace_back(id, std::move(listener));
    return id;
}

void CDevMng::RemoveAnsweringListener(int id) {
    std::lock_guard<std::mutex> lock(m_answeringLock);
    std::erase_if(m_answeringListeners, [id](const auto& l) { return l.first == id; });
}

std::vector<SitePtr> CDevMng::GetSites(int queue) {
    std::lock_guard<std::mutex> lock(m_queueLock);
    std::vector<SitePtr>* q = Queue(queue);
    return q ? *q : std::vector<SitePtr>();
}

int CDevMng::AppendSite(int queue, SiteInfo* raw) {
    if (!raw) return -2;
    SitePtr site(raw, &CDevMng::DeleteSiteInfo);
    std::lock_guard<std::mutex> lock(m_queueLock);
    std::vector<SitePtr>* q = Queue(queue);
    if (!q) return -2;
    if (site->Index == 0) site->Index = uint32_t(q->size() + 1);
    q->push_back(std::move(site));
    return 0;
}

int CDevMng::ConnectSite(CDevListBase* list, const CString& sn) {
    SitePtr site;
    int result = TakeScanned(sn, site);
    if (result == 0) result = CheckConnectType(site);
    if (result == 0) result = LinkSite(site);
    if (result == 0) result = AdmitSite(list, site);
    return result;
}

// The threads that open the links of a connect side by side: started by the first connect
// of several sites, as many as it needs (at most kConnectWorkers), and kept for the next
// connects: starting and ending a thread (its stack, its allocator arena) costs the PC
// more than the connect it would run.
class CConnectPool {
public:
    ~CConnectPool() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    // Runs job(0 .. n-1) on the pool's threads and the caller's; returns when every job has
    // returned (each job's own waits are bounded). A thread that cannot be started leaves its
    // share to the others.
    void Run(size_t n, const std::function<void(size_t)>& job) {
        std::lock_guard<std::mutex> one(m_runLock);
        std::unique_lock<std::mutex> lock(m_lock);
        while (m_threads.size() + 1 < std::min(n, kConnectWorkers)) {
            try {
                m_threads.emplace_back([this] { Loop(); });
            } catch (const std::system_error&) {
                break;
            }
        }
        m_job = &job;
        m_n = n;
        m_next = 0;
        m_finished = 0;
        m_wake.notify_all();
        Work(lock);
        m_done.wait(lock, [this] { return m_finished == m_n; });
        m_job = nullptr;
        m_n = 0;
    }

private:
    // Takes jobs while there are any; m_lock held on entry and return.
    void Work(std::unique_lock<std::mutex>& lock) {
        while (m_next < m_n) {
            const size_t k = m_next++;
            const std::function<void(size_t)>& job = *m_job;
            lock.unlock();
            job(k);
            lock.lock();
            if (++m_finished == m_n) m_done.notify_all();
        }
    }
    void Loop() {
        std::unique_lock<std::mutex> lock(m_lock);
        while (true) {
            m_wake.wait(lock, [this] { return m_stop || m_next < m_n; });
            if (m_stop) return;
            Work(lock);
        }
    }

    std::mutex m_runLock;   // one connect of several sites at a time
    std::mutex m_lock;
    std::condition_variable m_wake, m_done;
    std::vector<std::thread> m_threads;
    const std::function<void(size_t)>* m_job = nullptr;
    size_t m_n = 0, m_next = 0, m_finished = 0;
    bool m_stop = false;
};

std::vector<int> CDevMng::ConnectSites(CDevListBase* list, const std::vector<CString>& sns) {
    std::vector<int> results(sns.size(), 0);
    std::vector<SitePtr> sites(sns.size());
    std::vector<size_t> taken, repeated;
    for (size_t i = 0; i < sns.size(); ++i) {
        if (std::find(sns.begin(), sns.begin() + long(i), sns[i]) != sns.begin() + long(i)) {
            repeated.push_back(i);
            continue;
        }
        results[i] = TakeScanned(sns[i], sites[i]);
        if (results[i] == 0) taken.push_back(i);
    }
    // Side by side, every site is checked against the same type: the connected sites', or
    // when none is connected yet, each of the others' (whichever connects first).
    bool uniform = true;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        const bool haveConnected = !m_connected.empty();
        const CString connectedType = haveConnected ? m_connected.front()->Type : CString();
        for (size_t i : taken) {
            if (haveConnected) {
                uniform = uniform && IsDevTypeCompatible(sites[i]->Type, connectedType, m_setting.MatchDevTypeEn,
                                                         m_setting.OEMCompatible);
                continue;
            }
            for (size_t j : taken)
                uniform = uniform && IsDevTypeCompatible(sites[i]->Type, sites[j]->Type, m_setting.MatchDevTypeEn,
                                                         m_setting.OEMCompatible);
        }
    }
    if (uniform) {
        const std::function<void(size_t)> link = [&](size_t k) { results[taken[k]] = LinkSite(sites[taken[k]]); };
        if (taken.size() == 1) {
            link(0);
        } else {
            std::unique_lock<std::mutex> lock(m_connectPoolLock);
            if (!m_connectPool) m_connectPool = std::make_unique<CConnectPool>();
            CConnectPool& pool = *m_connectPool;
            lock.unlock();
            pool.Run(taken.size(), link);
        }
        for (size_t i : taken)
            if (results[i] == 0) results[i] = AdmitSite(list, sites[i]);
    } else {
        for (size_t i : taken) {
            int& r = results[i];
            r = CheckConnectType(sites[i]);
            if (r == 0) r = LinkSite(sites[i]);
            if (r == 0) r = AdmitSite(list, sites[i]);
        }
    }
    for (size_t i : repeated) results[i] = ConnectSite(list, sns[i]);
    return results;
}

int CDevMng::TakeScanned(const CString& sn, SitePtr& site) {
    if (IsScanning()) {
        Log(LOG_ERROR, "Connect of %s refused: a scan is running", sn.GetString());
        return DEVMNG_SCAN_RUNNING;
    }
    SitePtr holder;   // a connected site with the same SN
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        auto it = std::find_if(m_scanned.begin(), m_scanned.end(), [&](const SitePtr& s) { return s->SN == sn; });
        if (it != m_scanned.end()) {
            site = *it;
            m_scanned.erase(it);
            holder = ConnectedWithSN(sn);
        }
    }
    if (!site) {
        Log(LOG_ERROR, "Can't find DevSN=%s at scanned queue", sn.GetString());
        return -3;
    }
    if (holder) return RefuseSecondConnect(site, *holder);
    return 0;
}

int CDevMng::CheckConnectType(const SitePtr& site) {
    CString connectedType;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        if (m_connected.empty()) return 0;
        connectedType = m_connected.front()->Type;
    }
    // From here on every failure closes the record's device and marks it released: a new
    // scan finds the programmer again.
    if (IsDevTypeCompatible(site->Type, connectedType, m_setting.MatchDevTypeEn, m_setting.OEMCompatible)) return 0;
    Log(LOG_ERROR, "The %s is not %s which type is the connected", site->SN.GetString(), connectedType.GetString());
    DestroyRecord(site);
    return -37;
}

int CDevMng::LinkSite(const SitePtr& site) {
    CKestroDev* dev = site->pDev;
    int result = 0;
    if (!dev || site->State != SITE_STATE_IDLE) result = -36;
    else if (dev->IsOpen()) result = -35;
    else if (!dev->Open(site.get())) result = -36;
    if (result != 0) {
        DestroyRecord(site);
        return result;
    }

    const CString sn = site->SN;
    const uint32_t zero = 0;
    CmdResult reply;
    result = dev->DoCmd(CMD_GET_SITE_INFO, &zero, sizeof(zero), &reply);
    if (result == 0 && reply.DataLen && reply.pData) {
        CSerial stream;
        stream.SerialInBuff(reply.DataLen, reply.pData);
        // A cut or garbled identity leaves the record half old, half new (type, sockets,
        // versions): such a programmer is not connected.
        result = ParseSiteInfoStream(stream, *site, true);
        if (result != 0) {
            Log(LOG_ERROR, "Connect %s failed: its site information is malformed (%d bytes)", sn.GetString(),
                int(reply.DataLen));
            dev->DoCmd(CMD_RELEASE_SITE, nullptr, 0, nullptr);   // it answered: give it back
        }
    }
    FreeCmdResult(&reply);
    if (result != 0) {
        DestroyRecord(site);
        return result;
    }

    site->State = (site->Link & SITE_LINK_USB) ? SITE_STATE_USB_CONNECTED : SITE_STATE_NET_CONNECTED;
    Log(LOG_NORMAL, "%s Connect, SN:%s, Firmware Version:%s, Firmware Date:%s", site->Alias.GetString(),
        site->SN.GetString(), site->FwVersion.GetString(), site->FwDate.GetString());
    CloseSiteLog(site->SN);

    PCNetInfo pc;
    const CString linkAddress = dev->LocalAddress();
    if (GetPCNetInfo(&pc, linkAddress.GetString()) == 1) {
        site->PCIP = GetFieldText(pc.Addresses, sizeof(pc.Addresses));
        site->PCName = GetFieldText(pc.HostName, sizeof(pc.HostName));
        dev->CustomDoCmd(kTagPCNetInfo, sizeof(pc), &pc);
    }
    return 0;
}

int CDevMng::AdmitSite(CDevListBase* list, const SitePtr& site) {
    SitePtr holder;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        // The identity just read may name a programmer connected meanwhile or under
        // another scanned SN.
        holder = ConnectedWithSN(site->SN);
        if (!holder) m_connected.push_back(site);
    }
    if (holder) return RefuseSecondConnect(site, *holder);
    if (list) list->AddSite(site);
    return 0;
}

SitePtr CDevMng::ConnectedWithSN(const CString& sn) const {
    for (const SitePtr& s : m_connected)
        if (s->SN == sn) return s;
    return nullptr;
}

int CDevMng::RefuseSecondConnect(const SitePtr& site, const SiteInfo& holder) {
    Log(LOG_ERROR, "Connect of DevSN=%s refused: it is connected already as %s", site->SN.GetString(),
        holder.Alias.GetString());
    // No release command: the programmer is held by the connected record. The new record
    // only closes its own link.
    DestroyRecord(site);
    return DEVMNG_ALREADY_CONNECTED;
}

int CDevMng::SortConnectedSites() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    std::stable_sort(m_connected.begin(), m_connected.end(),
                     [](const SitePtr& a, const SitePtr& b) { return a->SN < b->SN; });
    return 0;
}

int CDevMng::ShowScannedSites(CDevListBase* list) {
    if (!list) return 0;
    int n = 0;
    for (const SitePtr& s : GetSites(QUEUE_SCANNED))
        if (!s->SN.IsEmpty()) {
            list->AddSite(s);
            ++n;
        }
    MessageBox(0, "Scan completed, %d Sites be scanned!", n);
    return 0;
}

int CDevMng::ShowConnectedSites(CDevListBase* list) {
    if (!list) return 0;
    for (const SitePtr& s : GetSites(QUEUE_CONNECTED))
        if (!s->SN.IsEmpty()) list->AddSite(s);
    return 0;
}

CString CDevMng::GetConnectedDevType() {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_connected.empty() ? CString() : m_connected.front()->Type;
}

int CDevMng::ResetAllSitesStatistics() {
    Log(LOG_NORMAL, "%s", "Reset All Sites Statistics...");
    std::lock_guard<std::mutex> lock(m_queueLock);
    for (const SitePtr& s : m_connected) {
        ClearSiteCounters(*s);
        std::memset(s->SktErrCode, 0, sizeof(uint32_t) * kCmdCounterNum);
    }
    return 1;
}

int CDevMng::CreateOEM(const char* name) {
    COEMBase* oem = COEMBase::CreateOEM(name);
    if (!oem) return -1;
    oem->SetBuildVersion(m_setting.BuildVersion);
    delete m_pOEM;
    m_pOEM = oem;
    return 0;
}

// ---- discovery ------------------------------------------------------------------

bool CDevMng::IsUSBSitePresent(const SiteInfo& site, const std::vector<UsbPresent>& list) {
    for (const UsbPresent& p : list)
        if (p.Location == site.UsbLocation) return true;
    return false;
}

NetScanOptions CDevMng::GetNetScanOptions() const {
    std::lock_guard<std::mutex> lock(m_optLock);
    if (m_netOverride) return *m_netOverride;
    NetScanOptions o;
    o.BroadcastAddr = m_setting.NetBroadcastAddr.IsEmpty() ? "255.255.255.255" : m_setting.NetBroadcastAddr.str();
    return o;
}

void CDevMng::SetNetScanOverride(const NetScanOptions* options) {
    std::lock_guard<std::mutex> lock(m_optLock);
    m_netOverride.reset(options ? new NetScanOptions(*options) : nullptr);
}

void CDevMng::SetNetDeviceFactory(NetDeviceFactory factory) {
    std::lock_guard<std::mutex> lock(m_optLock);
    m_netFactory = std::move(factory);
}

bool CDevMng::OnNetReply(const SiteNetInfo& info, int& result) {
    const CString sn = NET_FIELD_TEXT(info, SN);
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        for (const SitePtr& s : m_scanned)
            if (s->SN == sn) {
                // A programmer also found over USB joins both links; a repeated answer (two
                // adapters on the PC) changes nothing.
                if (s->Link & SITE_LINK_USB) s->Link = SITE_LINK_USB | SITE_LINK_NET;
                return true;
            }
        // A scan takes what a bench can hold; every further serial number is counted, not kept.
        if (m_scanned.size() >= kMaxScannedSites) {
            ++m_scanDropped;
            return true;
        }
    }
    SitePtr site = NewSiteInfo();
    if (!site) {
        result = -21;
        return false;
    }
    site->Reset();
    SiteFromNetInfo(*site, info);
    site->Link = SITE_LINK_NET;
    CKestroDev* dev = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_optLock);
        if (m_netFactory) dev = m_netFactory(*site);
        else dev = new (std::nothrow) CDevNet();
    }
    if (!dev) result = -21;
    site->pDev = dev;
    std::lock_guard<std::mutex> lock(m_queueLock);
    site->Index = uint32_t(m_scanned.size() + 1);
    m_scanned.push_back(site);
    return true;
}

int CDevMng::ScanNet() {
    ScanGuard guard(m_scanning);
    if (!guard.Owner()) {
        Log(LOG_ERROR, "%s", "Scan refused: another scan is running");
        return DEVMNG_SCAN_RUNNING;
    }
    const NetScanOptions options = GetNetScanOptions();
    Log(LOG_NORMAL, "Use Broadcast Address %s For Net Scanning", options.BroadcastAddr.c_str());
    int result = 0;
    int foreign = 0;
    m_scanDropped = 0;
    const int r = UdpSearch(options, [&](const SiteNetInfo& info) { return OnNetReply(info, result); }, &foreign);
    if (foreign > 0)
        Log(LOG_WARNING, "Scan dropped %d repl%s sent from another address than the one it names", foreign,
            foreign == 1 ? "y" : "ies");
    if (m_scanDropped > 0)
        Log(LOG_WARNING, "Scan dropped %d programmer(s) past the %d sites a scan takes", int(m_scanDropped),
            int(kMaxScannedSites));
    if (r == -33) {
        MessageBox(0, "%s", "Search programmer error: Send UDP package error!");
        return -33;
    }
    return result;
}

int CDevMng::SetSiteConfig(SiteInfo* site, const SiteNetInfo& block, uint8_t netChanged) {
    if (!site || !site->pDev) return -3;
    CKestroDev* dev = site->pDev;
    SiteNetConfig cfg;
    cfg.Value = 1;
    cfg.NetChanged = netChanged;
    cfg.Info = block;
    // The programmer's answer to the settings tag is the outcome: a refused or lost block
    // must not read as settings taken.
    auto sendSettings = [&]() {
        const int r = dev->CustomDoCmd(kTagNetSettings, sizeof(cfg), &cfg);
        if (r != 0) Log(LOG_ERROR, "[Site:%s] Set Site Config Failed, ret = %d", site->SN.GetString(), r);
        return r;
    };
    if (dev->IsOpen()) return sendSettings();
    if (!(site->Link & SITE_LINK_USB)) return SetSiteConfigByUDP(netChanged, block, site);
    if (!dev->Open(site)) return -36;
    const uint32_t zero = 0;
    int result = dev->DoCmd(CMD_GET_SITE_INFO, &zero, sizeof(zero), nullptr);
    if (result == 0) {
        const int set = sendSettings();
        result = dev->DoCmd(CMD_RELEASE_SITE, nullptr, 0, nullptr);
        if (set != 0) result = set;
    }
    dev->Close();
    return result;
}

int CDevMng::SetSiteConfigByUDP(uint8_t netChanged, const SiteNetInfo& block, SiteInfo* site) {
    SiteNetInfo reply;
    // The programmer answers from the address it was found at.
    const int r = UdpSetConfig(GetNetScanOptions(), netChanged, block, site ? site->IP.str() : std::string(), reply);
    if (r == -33) {
        MessageBox(0, "%s", "Setting programmer: send UDP package error!");
        return -38;
    }
    if (r != 0) return -38;
    SiteInfo scratch;
    return CheckSetConfigReply(netChanged, block, reply, site ? *site : scratch);
}

// ---- the process's device manager ----------------------------------------------------

namespace {
std::mutex g_devMngLock;
std::unique_ptr<CDevMng>& DevMngSlot() {
    static std::unique_ptr<CDevMng> slot;
    return slot;
}
}  // namespace

CDevMng& GetDevMng() {
    std::lock_guard<std::mutex> lock(g_devMngLock);
    auto& slot = DevMngSlot();
    if (!slot) slot = std::make_unique<CDevMng>();
    return *slot;
}

void ResetDevMng() {
    std::unique_ptr<CDevMng> old;
    {
        std::lock_guard<std::mutex> lock(g_devMngLock);
        auto& slot = DevMngSlot();
        old = std::move(slot);
        slot = std::make_unique<CDevMng>();
    }
    // The old manager releases its sites outside the lock: a tag that arrives during a
    // release command may ask for the manager.
    old.reset();
}
