// The production record of the running program: what is known of the loaded project, and
// for every site prepared for it the passes and failures per site, per socket and per
// socket adapter, the failures by status word, the adapters' last wear counters and the
// bottom board. It lives in memory only; the report files are built from it.
//
// One object for the process (`CReporter::Instance`), which registers itself as the
// device layer's reporter and as the project loader's report on construction. Every
// operation takes the reporter lock for its whole duration; the device layer calls it from
// every site's job thread at once. No device command is ever issued under that lock.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devices/Reporter.h"
#include "platform/CString.h"
#include "project/ReportProjectInfo.h"

struct AdapterCounter;
struct SiteInfo;
class CLogMsg;

// Sockets a site record keeps (one list of adapters each).
constexpr int kReportSockets = 8;
// The serial number of an adapter slot the programmer has not reported: never counted.
constexpr uint64_t kNoAdapterSN = ~0ull;
// Socket status words: exactly this one is a pass; any word with the fail bit is a failure.
constexpr uint32_t kReportPassWord = 0x4000;
constexpr uint32_t kReportFailBit = 0x2000;

// The bottom board last seen on a site (a copy of the site record's fields).
struct BottomBoardInfo {
    int32_t Present = -1;         // 1 detected, 0 none, -1 not known yet
    char Name[16] = {};           // NUL-padded board name
    uint64_t UID = kNoAdapterSN;  // all bits set: no board
};
// The site record's bottom-board fields as the report keeps them.
BottomBoardInfo BottomBoardOf(const SiteInfo& site);

// One adapter as seen in one socket.
struct AdapterStat {
    int32_t Pass = 0;
    int32_t Fail = 0;
    uint64_t AdapterSN = 0;
    std::map<uint32_t, int32_t> ErrCodes;   // failures by full status word
    // Wear counters as the programmer reported them with the last result (overwritten,
    // not accumulated); all bits set where the programmer had none.
    uint32_t Limit = 0;
    uint32_t Current = 0;
    uint32_t FailCount = 0;
};

// One site of the report.
struct SiteReport {
    CString SiteSN;
    CString SiteAlias;      // the alias when the record was made
    int32_t SocketCount = 0;
    int32_t Pass = 0;       // over all sockets and adapters
    int32_t Fail = 0;
    BottomBoardInfo BottomBoard;
    std::vector<AdapterStat> Adapters[kReportSockets];   // per socket, in the order first seen
    int Current[kReportSockets] = {-1, -1, -1, -1, -1, -1, -1, -1};   // index into Adapters, -1 none

    // The adapter seen in the socket in the last job, or null.
    const AdapterStat* CurrentAdapter(int socket) const;
};

// The descriptive texts of the loaded project.
struct ReportProjectTexts {
    CString BuildVersion;
    CString ProjectName;       // the path handed to the loader, unchanged
    CString BuildTime;
    CString BuildOn;
    CString Author;
    CString Description;
    CString ChipName;
    CString Package;
    CString Adapter;
    CString CheckSum;
    CString CheckSumType;
    CString TimeWhenLoad;      // "%d/%02d/%02d %02d:%02d:%02d", local time
    CString CurrentTime;       // time of the last report output, same form
    CString FuncMode;          // job command of the open operation window
    CString ExecPC;            // host name of this PC
    CString CommandSequence;   // the command's steps joined with " --> "
};

class CReporter : public IReporter, public IReportProjectInfo {
public:
    // The process's report, made on first use and registered with the device layer and the
    // project loader. It is never destroyed (site threads may still report while the
    // process exits); at exit its record is reset.
    static CReporter& Instance();

    // A free-standing report (tests); Install registers it, the destructor unregisters it.
    CReporter();
    ~CReporter() override;
    CReporter(const CReporter&) = delete;
    CReporter& operator=(const CReporter&) = delete;
    void Install();

    // --- Project information (project loader, operation window) ---
    // A project load starts: drops every site and empties every text but Package, which
    // keeps its value until the next chip record.
    void Reset() override;
    // ProjectName := path, TimeWhenLoad := now, ExecPC := host name.
    void SetProjectLoaded(const char* path) override;
    void SetBuildInfo(const char* version, const char* time, const char* author, const char* buildOn,
                      const char* description) override;
    void SetChipTexts(const char* maker, const char* chipName, const char* package, const char* adapter) override;
    void SetChecksumTexts(const char* checksum, const char* checksumType) override;
    void SetLogger(CLogMsg* log) override;
    void SetFuncMode(const char* text);
    void SetCommandSequence(const char* text);

    // --- Sites and results (device layer, job flow) ---
    // Adds the site (serial number, alias, socket count) unless it is there; -3 without one.
    int AddSite(const SiteInfo* site) override;
    // 0 (also when the site is there already: nothing changes), -13 when out of memory.
    int AddSiteRecord(const char* siteSN, const char* alias, int socketCount);
    // Replaces the site's bottom board when the UID differs; an unknown site is ignored.
    void UpdateSiteBottomBoard(const char* siteSN, const BottomBoardInfo& board);
    // Counts one finished job: a status word and an adapter counter entry per socket, in
    // socket order (at most eight are looked at). 0, -3 for a site not in the report.
    int UpdateSite(const char* siteSN, const uint32_t* codes, const AdapterCounter* counters,
                   int count) override;
    // Zeroes every site's counts and adapters and empties FuncMode and CommandSequence.
    // The sites stay, so jobs after a clear keep counting.
    int ClearStatistic();

    // --- Reads (copies taken under the lock) ---
    // 0, or -3 for an unknown site (both totals 0).
    int GetSiteTotals(const char* siteSN, int& pass, int& fail) const;
    // Sums of one socket's adapters (socket 0-based); -3 for an unknown site or socket.
    int GetSocketTotals(const char* siteSN, int socket, int& pass, int& fail) const;
    ReportProjectTexts GetProjectTexts() const;
    // Every site in ascending byte order of the serial numbers.
    std::vector<SiteReport> GetSiteReports() const;

    // Finds the socket's entry for the adapter or appends one; null for an unreported
    // adapter (all bits set) or a socket out of range. The caller holds whatever guards
    // the record.
    static AdapterStat* FindAdapterStat(uint64_t adapterSN, int socket, SiteReport& site);
    // Pass and fail of one socket of a record.
    static void SumSocket(const SiteReport& site, int socket, int& pass, int& fail);

private:
    void ClearStatisticLocked();
    // One socket of a finished job; may throw std::bad_alloc before it counts anything.
    static void CountSocket(SiteReport& site, int socket, uint32_t word, const AdapterCounter& counter);
    static void AtExit();

    mutable std::mutex m_lock;            // the reporter lock: guards everything below
    ReportProjectTexts m_info;
    std::map<std::string, SiteReport> m_sites;   // by serial number, byte order
    CLogMsg* m_log = nullptr;             // the project logger; not owned
};
