// CDevMng, the device manager: one object for the whole run that owns every site record in
// two queues (scanned, connected), connects, looks up and releases sites, finds sites on
// the network, writes their network settings, and holds the objects the rest of the system
// reaches through it (settings record, OEM branding, automatic handler, customer MES).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "devices/sites/AdapterNotify.h"
#include "devices/AutoGlue.h"
#include "devices/sites/Countdown.h"
#include "devices/sites/NetDiscovery.h"
#include "devices/SiteInfo.h"
#include "foundation/GlbSetting.h"
#include "foundation/LogMsg.h"

class CKestroDev;
class COEMBase;
class IAutomatic;
class CMESVeltra;
class CDlgSiteCtl;
class IDownloadProject;

// A site record as the queues hand it out: whoever holds it may use it (and its device and
// window objects) after the queue lock is left; a record released meanwhile reads as
// released (IsSiteReleased).
using SitePtr = std::shared_ptr<SiteInfo>;

// The raw records of a list, for code that uses them while the list keeps them.
std::vector<SiteInfo*> SitePointers(const std::vector<SitePtr>& sites);

// The site manager's list of sites (a window above this layer implements it).
class CDevListBase {
public:
    virtual ~CDevListBase() = default;
    virtual void AddSite(const SitePtr& site) = 0;
};

// A programmer present on the USB bus.
struct UsbPresent {
    CString Location;
    CString HardwareId;
};

// Queue numbers.
enum : int { QUEUE_SCANNED = 1, QUEUE_CONNECTED = 2 };

// Connect, release and scan refused because a scan runs.
constexpr int DEVMNG_SCAN_RUNNING = -39;
// The most programmers one scan takes in: a bench holds far fewer; a flood of made-up
// serial numbers past it is dropped with a log line.
constexpr size_t kMaxScannedSites = 64;
// Connect refused: a site with the same serial number is connected already.
constexpr int DEVMNG_ALREADY_CONNECTED = -40;
// The most links ConnectSites opens at once (a bench of sites connects in about the time
// of one).
constexpr size_t kConnectWorkers = 32;

class ChipFileCache;
class CConnectPool;

class CDevMng : public CLogMsg {
public:
    CDevMng();
    ~CDevMng() override;
    CDevMng(const CDevMng&) = delete;
    CDevMng& operator=(const CDevMng&) = delete;

    // Queues. Lookups take the queue lock for the search only; the record they hand out
    // stays valid while the caller holds it, also across a release.
    // A release takes the records out of the queue, waits for their remote workers to end
    // (without a time limit), tells and closes their programmers and marks them released.
    int ReleaseAllSites();
    int ReleaseDev(int queue, const CString& sn);
    int ReleaseAllDev(int queue);
    SitePtr FindSiteBySN(int queue, const CString& sn);
    // error: 0 found, -1 more than one record has the alias, -3 none, -2 bad queue number;
    // an empty alias gives null and leaves error alone.
    SitePtr FindSiteByAlias(int queue, const CString& alias, int& error);
    int GetSiteCount(int queue);
    // Connected sites whose programmer does not answer (SiteInfo::NotAnswering).
    int GetSiteCountNotAnswering();
    // Records whether the site's programmer answers; on a change every listener is called
    // (on the caller's thread: a window posts its update to its own thread).
    void SetSiteAnswering(SiteInfo& site, bool answering);
    int AddAnsweringListener(std::function<void()> listener);
    void RemoveAnsweringListener(int id);
    // A copy of a queue's records, oldest first.
    std::vector<SitePtr> GetSites(int queue);
    // Appends a record the caller made with new (it gives the index when that is 0); the
    // queue owns it from now on, with its device and window objects. 0, or -2 for a bad
    // queue number (the record is then freed).
    int AppendSite(int queue, SiteInfo* site);
    // How often a release that waits for a site's remote worker says so in the log.
    void SetWorkerWaitReportMs(uint32_t ms) { m_workerWaitReportMs = ms; }

    // 0, -3 not scanned, -37 type not compatible with the first connected site, -35 device
    // already open, -36 no device / not Idle / open failed, DEVMNG_SCAN_RUNNING,
    // DEVMNG_ALREADY_CONNECTED (one programmer is connected once: a second scan or a second
    // discovery answer finds it again; the connected record stays, the new one goes without
    // a word to the programmer), or the GetSiteInfo command's result. A failed connect
    // destroys the record.
    int ConnectSite(CDevListBase* list, const CString& sn);
    // Connects the scanned sites named side by side (at most kConnectWorkers links opened at
    // once, each bounded by its device's time-outs); each site's ConnectSite answer, in the
    // order of sns. The connected queue and the list take the sites in the order of sns,
    // whatever order their programmers answer in; a site that fails leaves the others alone.
    // A bench of sites whose types could refuse one another, and a repeated SN, connect one
    // after the other, as ConnectSite in a loop would.
    std::vector<int> ConnectSites(CDevListBase* list, const std::vector<CString>& sns);
    int SortConnectedSites();
    int ShowScannedSites(CDevListBase* list);
    int ShowConnectedSites(CDevListBase* list);
    CString GetConnectedDevType();
    int ResetAllSitesStatistics();
    // 0, or -1 when the factory makes no object.
    int CreateOEM(const char* name);

    // Discovery. USB (UsbDiscovery.cpp): a device is a programmer when one of its hardware
    // ids is the setting's [DevScan] UsbHardwareId and its enumerator is "USB".
    int ScanUSB();
    int ReadUSBSitesInfo();
    int ScanNet();
    void ListPresentUSB(std::vector<UsbPresent>& list);
    static bool IsUSBSitePresent(const SiteInfo& site, const std::vector<UsbPresent>& list);
    int SetSiteConfig(SiteInfo* site, const SiteNetInfo& block, uint8_t netChanged);
    int SetSiteConfigByUDP(uint8_t netChanged, const SiteNetInfo& block, SiteInfo* site);
    bool IsScanning() const { return m_scanning.load() != 0; }

    // Project download (SiteEnv.cpp): downloads the project to every connected site one
    // after another, then tells the automatic handler; the first failure (a site's, else the
    // handler's), 0 when every site is ready.
    // The chip files read are kept for the next download while unchanged (the files of the
    // last download only).
    int InitAllSites(const IDownloadProject* project);
    // The chip files kept from one download to the next.
    std::shared_ptr<ChipFileCache> ChipFiles() const { return m_chipFiles; }
    // Every connected site forgets the project it last received. 0.
    int ClearSitesProjectInfo();

    // Frees a record with its device object (closed first when open) and window object:
    // what the last holder of a record does.
    static void DeleteSiteInfo(SiteInfo* site);
    // A new record owned as the queues own theirs.
    static SitePtr NewSiteInfo();

    // Where network exchanges go: the broadcast address comes from the settings unless an
    // override was set (tests use a loopback broadcast and their own ports).
    NetScanOptions GetNetScanOptions() const;
    void SetNetScanOverride(const NetScanOptions* options);
    // Makes the network device object of a newly found site, whose record is filled
    // (tests point it at their simulated programmer's port and shorten its time-outs).
    using NetDeviceFactory = std::function<CKestroDev*(const SiteInfo& site)>;
    void SetNetDeviceFactory(NetDeviceFactory factory);
    // Makes the USB device object of a scanned USB site (tests shorten its time-outs).
    void SetUsbDeviceFactory(NetDeviceFactory factory);

    // Production control (DevMngProduction.cpp, AutoConnect.cpp): the countdown shared
    // by all sites, the adapter-notification flags, the automatic-handler glue, automatic
    // scan and connect, and the adapter counter records.
    int SetCountdown(uint32_t command, uint32_t current, uint32_t limit);
    CountdownEntry GetCountdown(uint32_t command);
    int TakeCountdown(uint32_t command, uint32_t n);
    int ReturnCountdown(uint32_t command, uint32_t n);
    bool IsCountdownCompleted(int log);
    int ResetCountdown();
    int ResetSitesJobState();
    void SetAdpNotifyPass(uint32_t isPass, uint32_t bEixtApp);
    // CAdpNotify::WAIT_PASS, WAIT_TIMEOUT or WAIT_CANCELLED.
    int WaitAdpNotifyPass(uint32_t timeoutMs, const std::atomic<bool>* cancel = nullptr);
    int ConnectAutomatic(const char* task);
    int DisconnectAutomatic(int log);
    int ReleaseAutoSites(int log);
    int AutoSiteStart(const CString& alias);
    int AutoIsICReady(const CString& alias, int& ready, int& icStatus);
    int AutoSiteResult(const CString& alias, int result, int extra);
    int GetSiteReadyJson(CString& out);
    static int SiteReadyJsonCallback(void* context, CString& out);
    // Applies the handler's adapter enables; 0, -38, an automatic-connect error, or the first
    // refused synchronisation (that site keeps its enables).
    int SetAdpEnByAutoAlias(const std::vector<AutoAdpEn>& list);
    int CheckAutoAliases(const std::vector<AutoAdpEn>& list);
    CString FindSiteAliasByAutoAlias(const CString& autoAlias);
    // Connects every idle scanned site; 0 when every attempt connected (or none was made),
    // else the first failed attempt's result (the sites that did connect stay connected).
    int AutoScanAndConnect();
    int AutoConnectByMap();
    int AutoConnectSites(const std::vector<CString>& aliases);
    int SaveAdapterInfo();
    int SaveSocketsData();

    GlbSetting m_setting;
    CDlgSiteCtl* m_pDlgSiteCtl = nullptr;   // the operation window now open, or null
    COEMBase* m_pOEM = nullptr;             // owned
    IAutomatic* m_pAutomatic = nullptr;     // not deleted here: shutdown disconnects it
    CMESVeltra* m_pMESVeltra = nullptr;     // not owned: the run's services own it and clear this first

private:
    std::vector<SitePtr>* Queue(int queue);
    // Waits for the site's workers to end, sends the release command when the site is
    // connected (and still on the bus), closes the device and marks the record released.
    // The device and window objects go with the last holder of the record. No queue lock
    // held.
    void ReleaseRecord(const SitePtr& site, const std::vector<UsbPresent>& present);
    // Closes the device of a record taken out of the scanned queue and marks the record
    // released (failure paths of connect).
    void DestroyRecord(const SitePtr& site);
    // Both of the above: present null sends no release command.
    void RetireRecord(SiteInfo& site, const std::vector<UsbPresent>* present);
    // Lets the site's remote job and custom command end, however long they take.
    void StopSiteWorkers(SiteInfo& site);
    // Takes the records with the SN (all records when sn is null) out of the queue and
    // releases them: their number, or -1 for a bad queue number or while a scan runs.
    int ReleaseWhere(int queue, const CString* sn);
    bool OnNetReply(const SiteNetInfo& info, int& result);
    size_t m_scanDropped = 0;   // new serial numbers past kMaxScannedSites in the running scan
    // The connected record with the SN, or null; under the queue lock.
    SitePtr ConnectedWithSN(const CString& sn) const;
    // Logs the refusal, closes the new record's device and marks it released.
    int RefuseSecondConnect(const SitePtr& site, const SiteInfo& holder);
    // The steps of a connect, each 0 or the connect's answer (a failed step destroys the
    // record): takes the record out of the scanned queue; checks its type against the
    // connected sites'; opens its link and reads its identity (no lock held: sites do this
    // side by side); enters it in the connected queue.
    int TakeScanned(const CString& sn, SitePtr& site);
    int CheckConnectType(const SitePtr& site);
    int LinkSite(const SitePtr& site);
    int AdmitSite(CDevListBase* list, const SitePtr& site);

    std::mutex m_queueLock;
    std::mutex m_answeringLock;
    std::vector<std::pair<int, std::function<void()>>> m_answeringListeners;
    int m_answeringNextId = 0;
    std::vector<SitePtr> m_scanned;
    std::vector<SitePtr> m_connected;
    std::atomic<uint32_t> m_workerWaitReportMs{CWorkThread::kStopReportMs};
    std::atomic<int> m_scanning{0};
    mutable std::mutex m_optLock;
    std::unique_ptr<NetScanOptions> m_netOverride;
    NetDeviceFactory m_netFactory;
    NetDeviceFactory m_usbFactory;
    CCountdownTable m_countdown;
    CAdpNotify m_adpNotify;
    std::recursive_mutex m_autoLock;   // the handler object while it is used or replaced
    std::shared_ptr<ChipFileCache> m_chipFiles;
    std::mutex m_connectPoolLock;
    std::unique_ptr<CConnectPool> m_connectPool;   // started by the first connect of several sites
};

// The device manager of the process.
CDevMng& GetDevMng();
// Tests: makes a fresh device manager, then releases everything the old one held (outside
// the manager lock; GetDevMng() already gives the fresh one while the old one releases).
void ResetDevMng();
