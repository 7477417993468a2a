/*
 * Keeps the pass and fail record of a production run in memory, together with the texts that
 * describe the loaded project. Sites are added under their serial number, finished jobs are
 * counted into them by UpdateSite, and readers get sums or copies. A job result is booked on the
 * adapter found in the socket and on the site, so both totals move together. Public operations
 * take m_lock once and leave shared work to helpers that expect it held, since the mutex is not
 * recursive. A site must be added before results for it are accepted.
 */
#include "jobs/reports/Reporter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "devices/SiteInfo.h"
#include "devices/link/DevNet.h"

namespace {

CString LocalTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions: month 2 prints as 03.
    return CString::Formatted("%d/%02d/%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                              t.tm_min, t.tm_sec);
}

CString HostNameText() {
    PCNetInfo pc;
    if (GetPCNetInfo(&pc) != 1) return CString();
    // A name that fills the whole array has no terminator, so the length is bounded by the array
    // size.
    return CString(pc.HostName, int(strnlen(pc.HostName, sizeof(pc.HostName))));
}

CString Text(const char* s) { return CString(s ? s : ""); }

}  // namespace

BottomBoardInfo BottomBoardOf(const SiteInfo& site) {
    BottomBoardInfo board;
    board.Present = site.BtmBoardFlag;
    // Copies all 16 bytes of the name, padding included, so the source field must be at least that
    // long.
    std::memcpy(board.Name, site.BtmBoardName, sizeof(board.Name));
    board.UID = site.BtmBoardUID;
    return board;
}

// Current holds an index rather than a pointer, so it still fits after the adapter list grows or
// the record is copied. The pointer returned here does not last that long: an append to the same
// list can invalidate it.
const AdapterStat* SiteReport::CurrentAdapter(int socket) const {
    if (socket < 0 || socket >= kReportSockets) return nullptr;
    const int at = Current[socket];
    return at >= 0 && size_t(at) < Adapters[socket].size() ? &Adapters[socket][size_t(at)] : nullptr;
}

// --- Life -----------------------------------------------------------------------------

CReporter& CReporter::Instance() {
    // Made once and never destroyed: a site thread that reports while the process exits
    // still finds a live object and lock.
    static CReporter* const one = [] {
        auto* reporter = new CReporter();
        // Works on the new object directly, because calling Instance() before this initializer has
        // finished would enter it again.
        reporter->Install();
        std::atexit(&CReporter::AtExit);
        return reporter;
    }();
    return *one;
}

// Empties the record under the lock, so a site thread that reports afterwards gets -3 for its site
// instead of counting.
void CReporter::AtExit() { Instance().Reset(); }

CReporter::CReporter() = default;

CReporter::~CReporter() {
    // Each registration is cleared only if it still points here, so destroying one report leaves
    // another that was installed later in place.
    if (ReporterInstance() == this) SetReporterInstance(nullptr);
    if (GetReportProjectInfo() == this) SetReportProjectInfo(nullptr);
}

void CReporter::Install() {
    SetReporterInstance(this);
    SetReportProjectInfo(this);
}

// --- Project information ----------------------------------------------------------------

void CReporter::Reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Uses the helper rather than ClearStatistic, which would lock m_lock a second time.
    ClearStatisticLocked();
    m_sites.clear();
    const CString package = m_info.Package;
    m_info = ReportProjectTexts{};
    m_info.Package = package;
}

void CReporter::SetProjectLoaded(const char* path) {
    // Asked before the lock is taken: the host name may take a moment.
    const CString host = HostNameText();
    const CString now = LocalTimeText();
    std::lock_guard<std::mutex> lock(m_lock);
    m_info.ProjectName = Text(path);
    m_info.TimeWhenLoad = now;
    m_info.ExecPC = host;
}

void CReporter::SetBuildInfo(const char* version, const char* time, const char* author, const char* buildOn,
                             const char* description) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_info.BuildVersion = Text(version);
    m_info.BuildTime = Text(time);
    m_info.Author = Text(author);
    m_info.BuildOn = Text(buildOn);
    m_info.Description = Text(description);
}

void CReporter::SetChipTexts(const char* /*maker*/, const char* chipName, const char* package, const char* adapter) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_info.ChipName = Text(chipName);
    m_info.Package = Text(package);
    m_info.Adapter = Text(adapter);
}

void CReporter::SetChecksumTexts(const char* checksum, const char* checksumType) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_info.CheckSum = Text(checksum);
    m_info.CheckSumType = Text(checksumType);
}

void CReporter::SetFileImports(const std::string& json, const std::string& html) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_info.FileImportJson = json;
    m_info.FileImportHtml = html;
}

void CReporter::SetLogger(CLogMsg* log) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_log = log;
}

void CReporter::SetFuncMode(const char* text) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_info.FuncMode = Text(text);
}

void CReporter::SetCommandSequence(const char* text) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_info.CommandSequence = Text(text);
}

// --- Sites and results --------------------------------------------------------------------

int CReporter::AddSite(const SiteInfo* site) {
    if (!site) return -3;
    return AddSiteRecord(site->SN, site->Alias, site->AdpNum);
}

int CReporter::AddSiteRecord(const char* siteSN, const char* alias, int socketCount) {
    std::lock_guard<std::mutex> lock(m_lock);
    const std::string key = siteSN ? siteSN : "";
    // A known serial number keeps its record, counts included, even if the alias or socket count
    // passed now differs.
    if (m_sites.count(key)) return 0;
    try {
        SiteReport record;
        record.SiteSN = Text(siteSN);
        record.SiteAlias = Text(alias);
        record.SocketCount = socketCount;
        m_sites.emplace(key, std::move(record));
    } catch (const std::bad_alloc&) {
        return -13;
    }
    return 0;
}

void CReporter::UpdateSiteBottomBoard(const char* siteSN, const BottomBoardInfo& board) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_sites.find(siteSN ? siteSN : "");
    if (it == m_sites.end()) return;
    if (it->second.BottomBoard.UID != board.UID) it->second.BottomBoard = board;
}

// The pointer returned lasts only until the next append to this socket's list, as growth may move
// the entries.
AdapterStat* CReporter::FindAdapterStat(uint64_t adapterSN, int socket, SiteReport& site) {
    if (socket < 0 || socket >= kReportSockets) return nullptr;
    std::vector<AdapterStat>& list = site.Adapters[socket];
    for (AdapterStat& adapter : list)
        if (adapter.AdapterSN == adapterSN) return &adapter;
    // The unnamed adapter is turned away before the append, so this method never creates an entry
    // for it.
    if (adapterSN == kNoAdapterSN) return nullptr;
    AdapterStat fresh;
    fresh.AdapterSN = adapterSN;
    list.push_back(std::move(fresh));
    return &list.back();
}

// Examples: 0x4000 is a pass; 0x2001 is a failure kept under 0x2001; 0x6000 fails too, since it
// has the fail bit and is not exactly the pass word. A word such as 0 updates the wear counters
// but counts as neither.
void CReporter::CountSocket(SiteReport& site, int socket, uint32_t word, const AdapterCounter& counter) {
    AdapterStat* adapter = FindAdapterStat(counter.AdapterSN, socket, site);
    // Recorded before the early return, so a socket whose adapter is not named drops the index
    // from its previous job. For the third entry in the list the pointer difference gives 2.
    site.Current[socket] = adapter ? int(adapter - site.Adapters[socket].data()) : -1;
    if (!adapter) return;   // an adapter the programmer did not name counts nowhere
    adapter->Limit = counter.Limit;
    adapter->Current = counter.Current;
    adapter->FailCount = counter.FailCount;
    if (word == kReportPassWord) {
        adapter->Pass++;
        site.Pass++;
    } else if (word & kReportFailBit) {
        adapter->ErrCodes[word]++;   // made first: when it cannot be, nothing is counted
        adapter->Fail++;
        site.Fail++;
    }
}

int CReporter::UpdateSite(const char* siteSN, const uint32_t* codes, const AdapterCounter* counters, int count) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_sites.find(siteSN ? siteSN : "");
    if (it == m_sites.end()) return -3;
    // A known site with no arrays is left unchanged and still returns 0; an unknown one has been
    // refused before this.
    if (!codes || !counters) return 0;
    SiteReport& site = it->second;
    // A negative count becomes 0 and one above eight becomes 8, which keeps i inside the record's
    // fixed arrays.
    const int n = std::clamp(count, 0, kReportSockets);
    for (int i = 0; i < n; i++) {
        try {
            CountSocket(site, i, codes[i], counters[i]);
        } catch (const std::bad_alloc&) {
            // This socket's result is not counted; the sockets before it were.
            return -13;
        }
    }
    return 0;
}

int CReporter::SetSocketSerialNumbers(const char* siteSN, const int32_t* indexes, int count) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_sites.find(siteSN ? siteSN : "");
    if (it == m_sites.end() || !indexes) return -3;
    // Index 0 is a real serial number, so only negative entries are skipped, and a skipped socket
    // keeps the number it had. With {5, -1}, socket 0 becomes 5 and socket 1 stays as it was.
    for (int i = 0; i < count && i < kReportSockets; i++)
        if (indexes[i] >= 0) it->second.LastSN[i] = indexes[i];
    return 0;
}

bool SiteReport::HasSerialNumbers() const {
    for (int i = 0; i < kReportSockets; i++)
        if (LastSN[i] >= 0) return true;
    return false;
}

// Expects m_lock to be held. Current goes back to -1 together with the cleared lists, as an old
// index could otherwise select an unrelated adapter once a list fills again. Serial number, alias,
// socket count and bottom board are kept.
void CReporter::ClearStatisticLocked() {
    for (auto& [key, site] : m_sites) {
        site.Pass = 0;
        site.Fail = 0;
        for (int i = 0; i < kReportSockets; i++) {
            site.Adapters[i].clear();
            site.Current[i] = -1;
            site.LastSN[i] = -1;
        }
    }
    m_info.FuncMode.Empty();
    m_info.CommandSequence.Empty();
}

int CReporter::ClearStatistic() {
    std::lock_guard<std::mutex> lock(m_lock);
    ClearStatisticLocked();
    return 0;
}

// --- Reads ------------------------------------------------------------------------------

void CReporter::SumSocket(const SiteReport& site, int socket, int& pass, int& fail) {
    // The outputs are set first, so a socket out of range yields 0 and 0 instead of leaving the
    // caller's values.
    pass = 0;
    fail = 0;
    if (socket < 0 || socket >= kReportSockets) return;
    for (const AdapterStat& adapter : site.Adapters[socket]) {
        if (adapter.AdapterSN == kNoAdapterSN) continue;
        pass += adapter.Pass;
        fail += adapter.Fail;
    }
}

int CReporter::GetSiteTotals(const char* siteSN, int& pass, int& fail) const {
    std::lock_guard<std::mutex> lock(m_lock);
    pass = 0;
    fail = 0;
    auto it = m_sites.find(siteSN ? siteSN : "");
    if (it == m_sites.end()) return -3;
    pass = it->second.Pass;
    fail = it->second.Fail;
    return 0;
}

int CReporter::GetSocketTotals(const char* siteSN, int socket, int& pass, int& fail) const {
    std::lock_guard<std::mutex> lock(m_lock);
    pass = 0;
    fail = 0;
    auto it = m_sites.find(siteSN ? siteSN : "");
    if (it == m_sites.end() || socket < 0 || socket >= kReportSockets) return -3;
    SumSocket(it->second, socket, pass, fail);
    return 0;
}

ReportProjectTexts CReporter::GetProjectTexts() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_info;
}

std::vector<SiteReport> CReporter::GetSiteReports() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<SiteReport> out;
    out.reserve(m_sites.size());
    // Each record is copied whole, adapter lists and error maps included, so the caller can format
    // it without the lock while jobs go on counting.
    for (const auto& [key, site] : m_sites) out.push_back(site);
    return out;
}
