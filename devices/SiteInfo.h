// The record of one programmer ("site") from the moment a scan finds it until it is
// released: identity, link, job state, counters and adapter data. A plain structure. The
// device manager's queues and whoever still uses a record share it (std::shared_ptr); the
// device object and the window object go with the last of them.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "foundation/Serial.h"
#include "foundation/WorkThread.h"
#include "platform/CString.h"

class CKestroDev;
class CDlgSiteBase;

// Clock, display and notification settings of a programmer (20 bytes on the wire; older
// firmware sends only the first 11).
#pragma pack(push, 1)
struct SiteSetting {
    uint16_t Year = 0;
    uint8_t Month = 0;
    uint8_t Day = 0;
    uint8_t Hour = 0;
    uint8_t Minute = 0;
    uint8_t Second = 0;
    uint16_t Backlight = 0;
    uint8_t Buzzer = 0;
    uint8_t ShowTime = 0;
    uint8_t NotifyMode = 0;   // disabled, percent, absolute
    uint32_t NotifyPercent = 0;
    uint32_t NotifyAbsolute = 0;
};
#pragma pack(pop)
static_assert(sizeof(SiteSetting) == 20, "SiteSetting is 20 bytes");
// Bytes of the settings block that firmware before the notification settings sends.
constexpr uint32_t kSiteSettingOldSize = 11;

// One socket adapter's counters; every byte is 0xFF until the programmer reported them.
// A limit of 0xFFFFFFFF means the entry has no adapter data.
struct AdapterCounter {
    uint32_t Current;
    uint32_t Limit;
    uint32_t FailCount;
    uint32_t Flag;
    uint64_t AdapterSN;
};

// Running total of job durations.
struct ElapsedTime {
    uint32_t Hours = 0;
    uint8_t Minutes = 0;
    uint8_t Seconds = 0;
    uint32_t Milliseconds = 0;
};

constexpr int kMaxSockets = 8;
constexpr int kCmdCounterNum = 7;

// A socket's state in a job (SiteInfo::SktResult): busy while the programmer works on its
// chip, then passed or failed. 0: no result (not run, or not enabled).
enum : uint32_t {
    SKT_STATE_BUSY = 1,
    SKT_STATE_PASS = 2,
    SKT_STATE_FAIL = 4,
    SKT_STATE_DONE = SKT_STATE_PASS | SKT_STATE_FAIL,
};

// Site states and link bits. A released record is out of every queue and its device is
// closed: a user that still holds it does nothing more with the programmer.
enum : uint32_t {
    SITE_STATE_IDLE = 0,
    SITE_STATE_OFFLINE = 1,
    SITE_STATE_USB_CONNECTED = 2,
    SITE_STATE_NET_CONNECTED = 3,
    SITE_STATE_RELEASED = 0xFFFFFFFFu,
};
enum : uint32_t { SITE_LINK_USB = 1, SITE_LINK_NET = 2 };

struct SiteInfo {
    SiteInfo();
    ~SiteInfo();
    SiteInfo(const SiteInfo&) = delete;
    SiteInfo& operator=(const SiteInfo&) = delete;

    // Forgets identity, link, job state, counters and adapter data. The device and window
    // pointers become null without deleting anything (release deletes them first); both
    // workers are stopped; the two UID streams keep their bytes (every UID fetch empties
    // them before use).
    void Reset();

    CString SN;
    CString Alias;
    CString Type;
    CString EnterMode;
    std::atomic<uint32_t> State{0};  // SITE_STATE_*; release writes it from its own thread
    uint32_t Link = 0;   // SITE_LINK_* bits
    uint32_t Index = 0;  // 1-based position in the scanned queue when the record was made
    // Versions
    CString FwVersion, FwDate, SvnVersion, BootVersion, FlashSize, HwVersion;
    // Network identity; the last two describe the PC
    CString MAC, IP, NetMask, Gateway, DNS, PCIP, PCName;
    uint32_t DHCP = 0;
    CString UsbLocation;
    CString UsbHwId;
    SiteSetting Setting;
    // Both owned: a record of the device manager frees them with itself when its last
    // holder lets go (CDevMng::DeleteSiteInfo).
    CKestroDev* pDev = nullptr;
    CDlgSiteBase* pDlg = nullptr;   // attached window; null when no window shows the site

    // Job state block
    // The socket enables (AdpEn, AdpEnMask) are written only under AdpLock: by the job
    // worker while its job runs (a socket left without a serial number is switched off),
    // by the window's thread only while the site is idle, and by the download and handler
    // workers; a reader on another thread takes a copy under it (CopyAdpEn).
    mutable std::mutex AdpLock;
    uint8_t AdpEn[kMaxSockets] = {1, 1, 1, 1, 1, 1, 1, 1};
    int32_t SNIndex[kMaxSockets] = {};
    uint8_t AdpNum = 0;          // sockets of the site: 1 or 8, 0 for an unknown type
    uint32_t CurCmd = 0;
    uint32_t SktResult[kMaxSockets] = {};   // SKT_STATE_* bits; 0: the socket has no result
    // The counters: a job worker counts while the window's totals read and a reset
    // writes them on the GUI thread.
    std::atomic<uint32_t> PassCnt[kCmdCounterNum] = {};
    std::atomic<uint32_t> FailCnt[kCmdCounterNum] = {};
    uint32_t SktErrCode[kMaxSockets] = {};
    ElapsedTime CmdTime[kCmdCounterNum];
    uint32_t AdpEnMask = 0;
    // The test loop: the auto-start window (GUI thread) and the job worker write these
    // while the site's poll worker reads them and counts the starts. The window writes
    // LoopEn last, so a poll that sees the loop on sees its interval and counts too.
    std::atomic<uint32_t> LoopEn{0};
    std::atomic<uint32_t> StopWhenFail{0};
    std::atomic<uint32_t> LoopInterval{0};
    std::atomic<uint32_t> LoopCntLimit{0};
    std::atomic<uint32_t> LoopStartCnt{0};
    std::atomic<uint32_t> ConsecutiveFail{0};   // the job worker's; reset by a project load

    CString LastProjChecksum;
    CString LastProjName;
    // Written by the worker that downloads the project to the site, read by the poll,
    // the job and remote workers and the windows. Set last: a reader that sees 1 sees the
    // checksum, name and adapter mask the download wrote before it.
    std::atomic<uint32_t> EnvReady{0};
    // The panel's poll found the programmer silent (no answer to its status command); set
    // through CDevMng::SetSiteAnswering, which tells the windows.
    std::atomic<bool> NotAnswering{false};
    CWorkThread RmtJobWorker;      // runs the remote client's jobs of this site
    CWorkThread RmtCustomWorker;   // runs the remote client's custom commands of this site
    uint32_t Gang16Mask = 0;
    int32_t BtmBoardFlag = -1;   // -1 not asked, 0 none, 1 present
    char BtmBoardName[16] = {};
    uint64_t BtmBoardUID = 0;
    CSerial SingleUID;
    CSerial AllUID;
    uint32_t AllUIDReceived = 0;
    AdapterCounter AdpCounter[kMaxSockets];
    uint32_t CounterQuery = 0;
    uint32_t AdapterCount = 0;
    CString SDCardStatus;
    uint32_t SDSize = 0;
};

inline bool IsSiteReleased(const SiteInfo& site) { return site.State == SITE_STATE_RELEASED; }

// Every command's pass and fail counter back to 0.
inline void ClearSiteCounters(SiteInfo& site) {
    for (auto& n : site.PassCnt) n = 0;
    for (auto& n : site.FailCnt) n = 0;
}

// The socket enables under the site's AdpLock.
inline void SetAdpEnable(SiteInfo& site, uint32_t socket, uint8_t enable) {
    std::lock_guard<std::mutex> g(site.AdpLock);
    if (socket < kMaxSockets) site.AdpEn[socket] = enable;
}
// Sockets below count from the mask's bits.
inline void SetAdpEnables(SiteInfo& site, uint32_t mask, uint32_t count = kMaxSockets) {
    std::lock_guard<std::mutex> g(site.AdpLock);
    for (uint32_t i = 0; i < count && i < kMaxSockets; ++i) site.AdpEn[i] = uint8_t((mask >> i) & 1u);
}
inline void CopyAdpEn(const SiteInfo& site, uint8_t* out) {
    std::lock_guard<std::mutex> g(site.AdpLock);
    std::memcpy(out, site.AdpEn, kMaxSockets);
}
