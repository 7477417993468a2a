#include "foundation/LogMsg.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/LogFiles.h"
#include "foundation/CrashDump.h"
#include "foundation/HtmlLogWriter.h"
#include "foundation/RemoteSink.h"
#include "foundation/Utils.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "platform/Time.h"

namespace {

constexpr int kLineBuffer = 2048;
constexpr int kNoStampBlanks = 23;

// An open site log; the file is closed when the last user lets go of it.
struct SiteLogFile {
    int fd = -1;
    ~SiteLogFile() {
        if (fd >= 0) ::close(fd);
    }
};

struct LogState {
    std::atomic<int> timeStamp{1};
    std::atomic<CBaseView*> view{nullptr};
    std::atomic<CBaseView*> parkedView{nullptr};
    std::atomic<int> closing{0};
    std::mutex lock;  // view sink and remote forwarding, in one order

    std::mutex writerLock;  // the main log writer pointer and its path
    std::shared_ptr<CHtmlLogWriter> writer;
    CString mainPath;
    std::vector<std::string> pieces;  // the files of the run's main log, oldest first
    std::mutex rotateLock;  // one rotation at a time

    std::mutex settingsLock;  // log root, limits, site-log folder
    CString logRoot;
    uint64_t sizeLimit = 0;
    int retentionDays = 0;
    CString siteLogFolder;

    std::mutex siteLock;  // the site-log table
    std::map<std::string, std::shared_ptr<SiteLogFile>> siteLogs;
};

LogState& State() {
    static LogState s;
    return s;
}

template <class T>
T ReadSetting(T LogState::*member) {
    auto& st = State();
    std::lock_guard<std::mutex> g(st.settingsLock);
    return st.*member;
}

char Letter(int type) {
    switch (type) {
    case 1: return 'W';
    case 2: return 'E';
    default: return 'N';
    }
}

// Builds "<prefix><message>" into line (kLineBuffer + 2 bytes). The prefix is the time
// stamp or 23 blanks. Returns the length of the prefix through prefixLen and the whole
// length, or -1 when the line is 2047 characters or more (it is then dropped).
int FormatLine(char* line, int type, const char* format, va_list ap, int& prefixLen) {
    int prefix;
    if (State().timeStamp.load()) {
        LocalTime t = GetLocalTime();
        prefix = snprintf(line, kLineBuffer, "[%d/%02d/%02d %02d:%02d:%02d.%03d-%c]", t.year, t.month,
                          t.day, t.hour, t.minute, t.second, t.millisecond, Letter(type));
    } else {
        prefix = kNoStampBlanks;
        memset(line, ' ', kNoStampBlanks);
        line[kNoStampBlanks] = 0;
    }
    int n = vsnprintf(line + prefix, size_t(kLineBuffer - prefix), format ? format : "", ap);
    if (n < 0 || prefix + n >= LOG_LINE_MAX) return -1;
    prefixLen = prefix;
    return prefix + n;
}

// Set while this thread rotates the main log.
thread_local bool t_rotating = false;
// Set after a rotation found no room for the next file, until one succeeds: the failure is
// said once, not at every line.
std::atomic<bool> g_rotationFailed{false};

// piece: the new file continues the run's log (a rotation); otherwise it starts one.
void SetMainWriter(std::shared_ptr<CHtmlLogWriter> w, const CString& path, bool piece = false) {
    auto& st = State();
    std::shared_ptr<CHtmlLogWriter> old;
    {
        std::lock_guard<std::mutex> g(st.writerLock);
        old = std::move(st.writer);
        st.writer = std::move(w);
        st.mainPath = st.writer ? path : CString();
        if (!st.writer) st.pieces.clear();
        else if (piece) st.pieces.push_back(path.str());
        else st.pieces.assign(1, path.str());
        // A crash from now on leaves its line in this file.
        SetCrashLogFile(st.mainPath.GetString());
    }
    // The old writer closes when its last user lets go (outside the lock).
}

// Said in a main log that had to start without its template.
void SayPlainTemplate(CLogMsg* owner) {
    if (owner)
        owner->Log(1, "Log template %s is missing or damaged; this log is written without it",
                   GetLogTemplatePath().GetString());
}

// A new writer on path with the log template, or nullptr.
std::shared_ptr<CHtmlLogWriter> OpenWriter(const char* path) {
    auto w = std::make_shared<CHtmlLogWriter>();
    if (!w->Open(path, 0)) return nullptr;
    return w;
}

// "<base>.<ext>", or "<base>_N.<ext>" with the first N that names no file yet: a rotated
// log never overwrites an older one.
std::string UniqueName(const std::string& base, const char* ext) {
    std::string name = base + ext;
    for (int n = 1; fsx::Exists(name) && n < 100000; ++n) name = base + "_" + std::to_string(n) + ext;
    return name;
}

// Before each file write: when the main log has grown past the size limit, continue in
// "log_HH-MM-SS.html" beside it (the next piece of the run's log).
void RotateIfNeeded(CLogMsg* owner) {
    auto& st = State();
    const uint64_t limit = ReadSetting(&LogState::sizeLimit);
    if (limit == 0) return;
    // A line the rotation itself logs stays in the file in use.
    if (t_rotating) return;
    auto w = GetMainLogWriter();
    if (!w || uint64_t(w->GetLength()) <= limit) return;
    std::lock_guard<std::mutex> g(st.rotateLock);
    // Another thread may have rotated while this one waited.
    if (GetMainLogWriter() != w) return;
    LocalTime t = GetLocalTime();
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02d-%02d-%02d", t.hour, t.minute, t.second);
    std::string base = fsx::Join(fsx::DirName(w->GetFilePath()), std::string("log_") + stamp);
    t_rotating = true;   // the new file is the next piece of the run's log
    ReopenMainLog(owner, UniqueName(base, ".html").c_str());
    t_rotating = false;
}

// The log root when the settings name none: "log" in the program folder.
std::string DefaultLogRoot() { return fsx::Join(fsx::ProgramFolder(), "log"); }

// The log root as a folder path: a root starting with '.' is relative to the program folder.
std::string RootFolder(const CString& root) {
    // Before the log settings are read there is no root: use the default one rather than
    // making day folders at the top of the file system.
    if (root.IsEmpty()) return DefaultLogRoot();
    if (root.GetAt(0) == '.') return fsx::ProgramFolder() + "/" + root.str();
    return root.str();
}

// Day folders are named "YYYY-MM-DD" (digits only in the number places).
bool IsDayFolderName(const char* name) {
    static const char pattern[] = "dddd-dd-dd";
    for (int i = 0; i < 10; ++i) {
        if (name[i] == 0) return false;
        if (pattern[i] == 'd' ? (name[i] < '0' || name[i] > '9') : name[i] != '-') return false;
    }
    return name[10] == 0;
}

// When the folder came to be: its birth time where the file system keeps one, or its
// modification time when that is earlier (a folder restored with its old times).
time_t FolderCreationTime(const std::string& path, const struct stat& st) {
    time_t t = st.st_mtime;
#ifdef STATX_BTIME
    struct statx sx;
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME) &&
        time_t(sx.stx_btime.tv_sec) < t)
        t = time_t(sx.stx_btime.tv_sec);
#endif
    return t;
}

}  // namespace

// ---- CLogMsg ----

void CLogMsg::Log(int type, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    LogV(type, format, ap);
    va_end(ap);
}

void CLogMsg::LogV(int type, const char* format, va_list ap) {
    auto& st = State();
    char line[kLineBuffer + 2];
    int prefix = 0;
    int len = FormatLine(line, type, format, ap, prefix);
    if (len < 0) return;
    if (m_bFileLog) {
        RotateIfNeeded(this);
        if (auto w = GetMainLogWriter()) w->WriteLog(type, line + prefix);
    }
    memcpy(line + len, "\r\n", 3);
    if (type & LOG_FILE_ONLY) return;
    std::lock_guard<std::mutex> g(st.lock);
    if (CBaseView* v = st.view.load()) v->Log(type, line);
    if (ServerRunning == 1 && !st.closing.load())
        if (IRemoteCallbacks* r = GetRemoteCallbacks()) r->Output("ALL", type, line);
}

void CLogMsg::SetProgress(uint32_t done, uint32_t total) {
    if (done == 0 && total == 0) return;
    auto& st = State();
    if (CBaseView* v = st.view.load()) v->SetProgress(done, total);
    if (ServerRunning)
        if (IRemoteCallbacks* r = GetRemoteCallbacks()) r->SetProgress("ALL", done, total);
}

int CLogMsg::MessageBox(unsigned style, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = MessageBoxV(style, format, ap);
    va_end(ap);
    return r;
}

int CLogMsg::MessageBoxV(unsigned style, const char* format, va_list ap) {
    char text[kLineBuffer];
    int n = vsnprintf(text, sizeof text, format ? format : "", ap);
    if (n < 0 || n >= LOG_LINE_MAX) return -3;
    if (IPrompt* p = GetPrompt()) return p->Ask(style, text);
    int answer = SafeAnswer(style);
    Log(1, "Question without an operator, answered %d: %s", answer, text);
    return answer;
}

void CLogMsg::HexDump(int type, const void* data, uint32_t length, int perLine) {
    if (!data || length == 0) return;
    if (perLine <= 0 || perLine > 15) perLine = 16;
    const auto* p = static_cast<const uint8_t*>(data);
    std::string text;
    int inLine = 0;
    for (uint32_t i = 0; i < length; ++i) {
        char b[4];
        snprintf(b, sizeof b, "%02X ", p[i]);
        text += b;
        if (++inLine == perLine) {
            Log(type, "%s", text.c_str());
            text.clear();
            inLine = 0;
        }
    }
    if (!text.empty()) Log(type, "%s", text.c_str());
}

void CLogMsg::SetTimeStamp(int flag) { State().timeStamp.store(flag); }
int CLogMsg::GetTimeStamp() { return State().timeStamp.load(); }

void CLogMsg::LogWinError(const CString& operation, uint32_t code) {
    const char* text = code ? strerror(int(code)) : nullptr;
    if (text && *text) Log(2, "%s failure: (0x%08X) %s\n", operation.GetString(), code, text);
    else Log(2, "%s failure: (0x%08X)", operation.GetString(), code);
}

// ---- main log ----

int InitMainLog(CLogMsg* owner, const char* path, CBaseView* viewSink) {
    auto& st = State();
    if (!path || !*path) {
        SetMainWriter(nullptr, CString());
        st.view.store(viewSink);
        return 0;
    }
    SetMainWriter(nullptr, CString());
    auto w = OpenWriter(path);
    st.view.store(viewSink);
    if (!w) {
        if (owner) owner->Log(2, "Sorry,Open Log File Error, Log Path=%s", path);
        return -1;
    }
    if (owner) owner->m_strLogPath = path;
    const bool plain = w->PlainTemplate();
    SetMainWriter(std::move(w), CString(path));
    if (plain) SayPlainTemplate(owner);
    return 0;
}

void ReopenMainLog(CLogMsg* owner, const char* path) {
    const bool piece = t_rotating;
    // The new file is opened before the switch so that lines of other threads never find
    // the main log missing in between; only reopening the same file closes it first.
    if (!path || !*path || GetMainLogPath() == path) SetMainWriter(nullptr, CString());
    auto w = path && *path ? OpenWriter(path) : nullptr;
    if (!w && piece) {
        // No room for the next piece (a full disk): the run's log goes on in the file in
        // use, and the next line tries again.
        if (!g_rotationFailed.exchange(true) && owner)
            owner->Log(2, "Sorry,Open Log File Error, Log Path=%s", path ? path : "");
        return;
    }
    if (!w) SetMainWriter(nullptr, CString());
    if (!w) {
        if (owner) owner->Log(2, "Sorry,Open Log File Error, Log Path=%s", path ? path : "");
        return;
    }
    if (piece) g_rotationFailed = false;
    if (owner) owner->m_strLogPath = path;
    const bool plain = w->PlainTemplate();
    SetMainWriter(std::move(w), CString(path), piece);
    if (plain) SayPlainTemplate(owner);
}

void CloseMainLog() {
    SetMainWriter(nullptr, CString());
    State().view.store(nullptr);
    State().parkedView.store(nullptr);
}

std::shared_ptr<CHtmlLogWriter> GetMainLogWriter() {
    auto& st = State();
    std::lock_guard<std::mutex> g(st.writerLock);
    return st.writer;
}

CString GetMainLogPath() {
    auto& st = State();
    std::lock_guard<std::mutex> g(st.writerLock);
    return st.mainPath;
}

std::vector<std::string> GetMainLogPieces() {
    auto& st = State();
    std::lock_guard<std::mutex> g(st.writerLock);
    return st.pieces;
}

void ParkViewSink() { State().parkedView.store(State().view.exchange(nullptr)); }
void RestoreViewSink() { State().view.store(State().parkedView.exchange(nullptr)); }
void SetLogClosing(int flag) { State().closing.store(flag); }

// ---- settings and folders ----

int LoadLogSetting() {
    const std::string ini = fsx::Join(fsx::ProgramFolder(), "TessaroCfg.ini");
    CString root = GetProfileString(ini, "Log", "LogPath", DefaultLogRoot());
    if (root.IsEmpty()) return -3;
    int size = GetProfileInt(ini, "Log", "LogSize", kDefaultLogSizeMB);
    int days = GetProfileInt(ini, "Log", "LogDay", 0);
    auto& st = State();
    std::lock_guard<std::mutex> g(st.settingsLock);
    st.logRoot = root;
    st.sizeLimit = uint64_t(size > 0 ? size : 0) * 1048576u;
    st.retentionDays = days > 0 ? days : 0;
    return 0;
}

CString GetLogRootPath() { return ReadSetting(&LogState::logRoot); }
uint64_t GetLogSizeLimit() { return ReadSetting(&LogState::sizeLimit); }
int GetLogRetentionDays() { return ReadSetting(&LogState::retentionDays); }
CString GetSiteLogFolder() { return ReadSetting(&LogState::siteLogFolder); }

CString GetLogFilePath(const CLogMsg* obj) { return obj ? obj->LogPath() : CString(); }

int PurgeOldLogDirs() {
    auto& st = State();
    CString root;
    int days;
    {
        std::lock_guard<std::mutex> g(st.settingsLock);
        root = st.logRoot;
        days = st.retentionDays;
    }
    if (days <= 0) return 0;
    const std::string folder = RootFolder(root);
    DIR* d = opendir(folder.c_str());
    if (!d) return -38;
    const time_t now = time(nullptr);
    std::vector<std::string> doomed;
    while (dirent* e = readdir(d)) {
        // Only day folders: a log root shared with other folders keeps them.
        if (e->d_name[0] == '.' || !IsDayFolderName(e->d_name)) continue;
        std::string path = folder + "/" + e->d_name;
        struct stat sb;
        if (lstat(path.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) continue;
        long age = long((now - FolderCreationTime(path, sb)) / 86400);
        if (age > days) doomed.push_back(path);
    }
    closedir(d);
    for (auto& p : doomed) DeleteDirTree(CString(p));
    return 0;
}

int CreateLogDayDir(const char* dayName, CString& outPath) {
    auto& st = State();
    CString root = GetLogRootPath();
    std::string path = RootFolder(root) + "/" + (dayName ? dayName : "");
    outPath = CString(path);
    {
        std::lock_guard<std::mutex> g(st.settingsLock);
        st.siteLogFolder = outPath;
    }
    if (::mkdir(path.c_str(), 0755) == 0 || (errno == EEXIST && fsx::IsDir(path))) return 0;
    return -40;
}

int OpenRunMainLog(CLogMsg* owner, CBaseView* viewSink) {
    LoadLogSetting();
    PurgeOldLogDirs();
    LocalTime t = GetLocalTime();
    char day[32], file[64];
    snprintf(day, sizeof day, "%04d-%02d-%02d", t.year, t.month, t.day);
    snprintf(file, sizeof file, "log_%02d-%02d-%02d", t.hour, t.minute, t.second);
    fsx::MakeDirs(RootFolder(GetLogRootPath()));
    CString dayPath;
    if (CreateLogDayDir(day, dayPath) != 0) {
        State().view.store(viewSink);
        if (owner) owner->Log(2, "Sorry, Can't Find Log Path %s", dayPath.GetString());
        return -1;
    }
    // A second start within the same second gets a name of its own, never the older log.
    return InitMainLog(owner, UniqueName(fsx::Join(dayPath.str(), file), ".html").c_str(), viewSink);
}

int OpenProjectLog(CLogMsg* owner, const char* projectTitle) {
    CString folder = GetSiteLogFolder();
    if (folder.IsEmpty()) return -1;
    LocalTime t = GetLocalTime();
    char stamp[32];
    snprintf(stamp, sizeof stamp, "%02d-%02d-%02d", t.hour, t.minute, t.second);
    std::string name = "log_" + fsx::FileNamePart(projectTitle ? projectTitle : "") + "_" + stamp;
    ReopenMainLog(owner, UniqueName(fsx::Join(folder.str(), name), ".html").c_str());
    return GetMainLogWriter() ? 0 : -1;
}

// ---- site logs ----

void OpenSiteLog(const char* key, const char* name) {
    if (!key || !*key || !name || !*name) return;
    auto& st = State();
    std::lock_guard<std::mutex> g(st.siteLock);
    if (st.siteLogs.count(key)) return;
    auto f = std::make_shared<SiteLogFile>();
    // Without a day folder there is no place for the file: it stays closed.
    CString folder = GetSiteLogFolder();
    if (!folder.IsEmpty()) {
        LocalTime t = GetLocalTime();
        char stamp[32];
        snprintf(stamp, sizeof stamp, "%02d-%02d-%02d", t.hour, t.minute, t.second);
        // Both parts come from outside (chip name, programmer serial number): no separators.
        std::string file = fsx::FileNamePart(name) + "-SiteLog-" + stamp + "-" + fsx::FileNamePart(key) + ".txt";
        f->fd = ::open(fsx::Join(folder.str(), file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC,
                       0644);
    }
    st.siteLogs.emplace(key, std::move(f));
}

void SiteLog(int type, const char* key, const char* format, ...) {
    if (!key || !*key) return;
    std::shared_ptr<SiteLogFile> f;
    {
        auto& st = State();
        std::lock_guard<std::mutex> g(st.siteLock);
        auto it = st.siteLogs.find(key);
        if (it == st.siteLogs.end() || it->second->fd < 0) return;
        f = it->second;
    }
    char line[kLineBuffer + 2];
    int prefix = 0;
    va_list ap;
    va_start(ap, format);
    int len = FormatLine(line, type, format, ap, prefix);
    va_end(ap);
    if (len < 0) return;
    memcpy(line + len, "\r\n", 3);
    // One write per line (O_APPEND): lines of several threads never mix.
    ssize_t w;
    do w = ::write(f->fd, line, size_t(len + 2));
    while (w < 0 && errno == EINTR);
}

void CloseSiteLog(const char* key) {
    if (!key || !*key) return;
    std::shared_ptr<SiteLogFile> f;  // closed here, outside the lock, unless a writer still holds it
    auto& st = State();
    std::lock_guard<std::mutex> g(st.siteLock);
    auto it = st.siteLogs.find(key);
    if (it == st.siteLogs.end()) return;
    f = std::move(it->second);
    st.siteLogs.erase(it);
}

void DebugTrace(const char* format, ...) {
    if (!std::getenv("TESSARO_DEBUG_TRACE")) return;
    LocalTime t = GetLocalTime();
    char line[kLineBuffer + 2];
    int prefix = snprintf(line, kLineBuffer, "[Tessaro-MSG:%d:%d:%d.%d]", t.hour, t.minute, t.second, t.millisecond);
    va_list ap;
    va_start(ap, format);
    int n = 0;   // no format: the prefix alone
    if (format) n = vsnprintf(line + prefix, size_t(kLineBuffer - prefix), format, ap);
    va_end(ap);
    if (n < 0 || prefix + n > 2046) return;
    fprintf(stderr, "%s\n", line);
}

CLogMsg& GlobalLog() {
    static CLogMsg log;
    return log;
}
