/*
 * Gives the program its folders, path helpers and whole-file reading and writing. WriteFileAtomic
 * fills a temporary file beside the target and renames it over the target. CreateOwnedTempFile
 * puts the process id into that file's name and notes its folder in a list under tmp/<pid>.
 * RemoveStaleTempFiles later reads the lists of processes that no longer run and deletes what they
 * left behind. The name pattern and the list format are shared by these functions and must change
 * together.
 */
#include "platform/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fsx {

std::string ProgramFolder() {
    // A set and non-empty variable wins over the place of the executable. Trailing slashes go, but
    // a lone "/" stays.
    if (const char* home = std::getenv("TESSARO_HOME"); home && *home) {
        std::string h(home);
        while (h.size() > 1 && h.back() == '/') h.pop_back();
        return h;
    }
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return exe.parent_path().string();
}

std::string ProcessTempFolder() {
    std::string dir = Join(Join(ProgramFolder(), "tmp"), std::to_string(getpid()));
    MakeDirs(dir);
    return dir;
}

// Leading slashes of b are dropped, so b lands below a even when it looks absolute: "/a" and "/b"
// give "/a/b". An empty part adds no slash.
std::string Join(std::string_view a, std::string_view b) {
    if (a.empty()) return std::string(b);
    if (b.empty()) return std::string(a);
    std::string r(a);
    if (r.back() != '/') r += '/';
    while (!b.empty() && b.front() == '/') b.remove_prefix(1);
    r += b;
    return r;
}

static size_t LastSep(std::string_view p) {
    auto a = p.rfind('/');
    auto b = p.rfind('\\');
    // npos is the largest value, so it has to be ruled out before the two positions are compared.
    if (a == std::string_view::npos) return b;
    if (b == std::string_view::npos) return a;
    return a > b ? a : b;
}

std::string BaseName(std::string_view path) {
    auto s = LastSep(path);
    return std::string(s == std::string_view::npos ? path : path.substr(s + 1));
}

std::string DirName(std::string_view path) {
    auto s = LastSep(path);
    return s == std::string_view::npos ? std::string() : std::string(path.substr(0, s));
}

// Only the last dot counts: "a.tar.gz" splits into "a.tar" and ".gz". A leading dot starts no
// extension, so ".profile" is all stem.
std::string Stem(std::string_view path) {
    std::string b = BaseName(path);
    auto d = b.rfind('.');
    return (d == std::string::npos || d == 0) ? b : b.substr(0, d);
}

std::string Extension(std::string_view path) {
    std::string b = BaseName(path);
    auto d = b.rfind('.');
    return (d == std::string::npos || d == 0) ? std::string() : b.substr(d);
}

bool IsPlainBaseName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0') return false;
    return true;
}

// Replaces characters one for one, so "a/b" becomes "a_b" and the length stays. An empty text or
// ".." comes back unchanged.
std::string FileNamePart(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '/' || c == '\\' || c == '\0') c = '_';
    return out;
}

// stat follows symbolic links, so a link whose target is gone counts as missing.
bool Exists(const std::string& path) { struct stat st; return ::stat(path.c_str(), &st) == 0; }
bool IsDir(const std::string& path) { struct stat st; return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode); }
bool IsFile(const std::string& path) { struct stat st; return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode); }

int64_t FileSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int64_t(st.st_size);
}

bool MakeDirs(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // create_directories returns false for a folder that already exists, so the result comes from
    // looking at the path.
    return IsDir(path);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RemoveTree(const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    // A path that does not exist is no error for remove_all and gives true.
    return !ec;
}

// An unreadable or missing folder gives an empty list, and the order of the names is not defined.
std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(path, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// out stays as it was when the file cannot be opened; after a read error it holds the part read.
bool ReadFile(const std::string& path, std::string& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool WriteFileAtomic(const std::string& path, std::string_view data) {
    // A temporary file of its own for every call: two writers of the same target (threads
    // of this process included) never write into one temporary file.
    std::string tmp;
    // The temporary file lies in the target's own folder, because rename cannot move a file
    // between file systems.
    int fd = CreateOwnedTempFile(path, tmp);
    if (fd < 0) return false;
    auto fail = [&] {
        ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    };
    // mkostemp creates the file readable by its owner only; this sets the mode the final file is
    // to have.
    if (::fchmod(fd, 0644) != 0) return fail();
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        p += w;
        left -= size_t(w);
    }
    // The data goes to disk before the rename, so that after a power loss the target's name does
    // not lead to a file still lacking its content.
    if (::fsync(fd) != 0) return fail();
    // Does not use fail(), which would close the descriptor a second time; another thread could
    // have been given the same number by then.
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Replaces an existing target in one step: a reader opens either the old content or the new.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

// ---- temporary files of this process ------------------------------------------------------

namespace {

constexpr const char* kNotedFolders = "temp-folders.lst";

// The marker of a pid's temporary files: ".tmp<pid>_".
std::string TempMarker(long pid) { return ".tmp" + std::to_string(pid) + "_"; }

// Notes the folder (once per folder and temporary folder) in the process's temporary
// folder's list.
void NoteTempFolder(const std::string& folder) {
    // Never destroyed: a file may still be written by another object's destructor while
    // the program ends (the serial-number progress of a project that is let go then).
    static std::mutex& lock = *new std::mutex;
    static std::set<std::string>& noted = *new std::set<std::string>;
    const std::string list = Join(ProcessTempFolder(), kNotedFolders);
    std::lock_guard<std::mutex> hold(lock);
    // The key includes the list's path, because a changed program folder means another list that
    // needs its own entry.
    if (!noted.insert(list + '\n' + folder).second) return;
    const int fd = ::open(list.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string line = folder + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

// Signal 0 sends nothing and only tests whether the process exists. EPERM means it exists but
// belongs to another user.
bool ProcessRuns(long pid) { return ::kill(pid_t(pid), 0) == 0 || errno == EPERM; }

// A pid folder name: digits only.
bool PidName(const std::string& name, long& pid) {
    // Nine digits at most keep the value within a 32-bit long.
    if (name.empty() || name.size() > 9) return false;
    pid = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return false;
        pid = pid * 10 + (c - '0');
    }
    return pid > 0;
}

}  // namespace

// The caller owns the returned descriptor and must rename or delete tmpPath. On failure -1 is
// returned and no folder is noted.
int CreateOwnedTempFile(const std::string& target, std::string& tmpPath) {
    // For "a.txt" and process 42 the pattern is "a.txt.tmp42_XXXXXX"; mkostemp replaces the X
    // characters in place.
    tmpPath = target + TempMarker(long(getpid())) + "XXXXXX";
    const int fd = ::mkostemp(tmpPath.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    std::string folder = DirName(target);
    if (folder.empty()) folder = ".";
    std::error_code ec;
    // Stored as an absolute path, because the process that cleans up later may have another
    // working directory.
    const fs::path absolute = fs::absolute(folder, ec);
    NoteTempFolder(ec ? folder : absolute.lexically_normal().string());
    return fd;
}

// Returns the number of deleted files plus the number of deleted process folders.
int RemoveStaleTempFiles() {
    const std::string root = Join(ProgramFolder(), "tmp");
    int removed = 0;
    for (const std::string& name : ListDir(root)) {
        long pid = 0;
        // Skips foreign names, this process and any that still runs, whose temporary files may be
        // in use.
        if (!PidName(name, pid) || pid == long(getpid()) || ProcessRuns(pid)) continue;
        const std::string dir = Join(root, name);
        std::string list;
        if (ReadFile(Join(dir, kNotedFolders), list)) {
            const std::string marker = TempMarker(pid);
            size_t at = 0;
            while (at < list.size()) {
                size_t end = list.find('\n', at);
                // A last line without a line end is still used.
                if (end == std::string::npos) end = list.size();
                const std::string folder = list.substr(at, end - at);
                at = end + 1;
                if (folder.empty() || !IsDir(folder)) continue;
                for (const std::string& file : ListDir(folder)) {
                    // "<target>.tmp<pid>_" and the six characters mkostemp chose
                    const size_t m = file.rfind(marker);
                    // "a.txt.tmp42_Ab3dE9" passes: the marker starts at 5, and 5 + 7 + 6 is its
                    // length of 18. Names with nothing before the marker or another length behind
                    // it are kept.
                    if (m == std::string::npos || m == 0 || file.size() != m + marker.size() + 6) continue;
                    const std::string path = Join(folder, file);
                    if (IsFile(path) && RemoveFile(path)) ++removed;
                }
            }
        }
        // The folder goes last, as it holds the list: if the cleanup is cut short, the next run
        // can still find the files.
        if (RemoveTree(dir)) ++removed;
    }
    return removed;
}

}  // namespace fsx
