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

#include "devices/IReporter.h"
#include "platform/CString.h"
#include "project/ReportProjectInfo.h"

struct AdapterCounter;
struct SiteInfo;
class CLogMsg;
class CHtmlLogWriter;
class CSysLog;
class IReportlog;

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
    // Per socket, the serial number (its index) of the last chip that passed with one; -1 none.
    int32_t LastSN[kReportSockets] = {-1, -1, -1, -1, -1, -1, -1, -1};
    bool HasSerialNumbers() const;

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
    std::string FileImportJson;   // the project's imported files: "FileImport" JSON text, "" none
    std::string FileImportHtml;   // ... and the HTML section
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
    void SetFileImports(const std::string& json, const std::string& html) override;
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
    int SetSocketSerialNumbers(const char* siteSN, const int32_t* indexes, int count) override;
    // Zeroes every site's counts, adapters and last serial numbers and empties FuncMode and
    // CommandSequence.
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

    // --- Report files (ReportJson.cpp, ReportHtml.cpp, ReportPrint.cpp) ---
    // The JSON report (styled). With [SysLog] CntInfoEn 1 the connected sites are asked for
    // their bottom board and adapter counters first, outside the lock. 0.
    int BuildReportJson(CString& out);
    // {"ProjectID","SNCID","FinishFlag","OverallStatistics"}. 0.
    int BuildTaskDoneJson(const char* projectId, const char* sncId, const char* finishFlag, CString& out);
    // The project-load document; "Config" holds the event log's kept lines (none without
    // one). 0.
    int BuildProjectInfoJson(const char* projectId, CSysLog* sysLog, CString& out);
    // The project information a remote client receives.
    void BuildProjectInfoForServer(CString& out);
    // The standalone HTML report on a writer opened from the report template; 0, -38
    // without a writer, -1 when an append fails.
    int WriteHtmlReportFile(CHtmlLogWriter* writer);
    // The same report as a collapsed block of the day's HTML log; 0, -38, -1.
    int AppendHtmlReportToLog(CHtmlLogWriter* writer);
    // The run-status text, detailed or brief. 0.
    int PrintSiteReport(IReportlog* out, bool detail);
    // The reporter window's text. 0.
    int PrintAllSiteReport(IReportlog* out);
    // Failures of all sites by message text (words with the same text summed), in
    // ascending text order.
    std::map<std::string, int> CollectFailureCounts() const;

    // The IReportProjectInfo side of the same documents (the loaded project's event log).
    std::string BuildProjectInfoJson(const char* projectId) override;
    std::string BuildTaskDoneJson(const char* projectId, const char* sncId, const char* finishFlag) override;
    std::string BuildProjectInfoForServer() override;

    // --- Saving (ReportSave.cpp) ---
    // Saves the report of the project that ends under <program folder>/log/Report and,
    // with format 1, hands the JSON report to the custom report library named by
    // ReportLib/ReportConfig.json. 1 nothing to do, 0 saved, -1 the HTML or the JSON
    // report failed, -2 no ReportConfig.json, -3 it cannot be read, -4 no memory for it,
    // -5 not JSON, -100 the library does not load, -101 it lacks the export, else the
    // library's own non-zero result. htmlPath receives the standalone file's path.
    int SaveReport(const char* projectTitle, int autoSave, int saveAlone, int format, CString& htmlPath) override;

    // A copy of the project texts and every site taken in one hold of the lock; with
    // stamp set, CurrentTime becomes now first.
    void Snapshot(ReportProjectTexts& info, std::vector<SiteReport>& sites, bool stamp);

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
