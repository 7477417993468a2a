#include "tests/support/TestSupport.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

extern char** environ;

namespace testsupport {

static std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string ProgramFolder() { return Env("TESSARO_HOME"); }
std::string SourceDir() { return Env("TESSARO_SOURCE_DIR"); }
std::string BuildDir() { return Env("TESSARO_BUILD_DIR"); }

pid_t StartProgsim(const std::string& exe, const std::vector<std::string>& args, int waitMs) {
    size_t sites = 0;
    for (const std::string& a : args) sites += a == "--site";
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (r != 0) {
        close(fds[0]);
        return -1;
    }
    // Its site lines reach the pipe in one flush, after the discovery is up.
    std::string text;
    size_t seen = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (seen < sites && std::chrono::steady_clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        char buf[512];
        const ssize_t n = read(fds[0], buf, sizeof(buf));
        if (n <= 0) break;
        text.append(buf, size_t(n));
        for (size_t nl; (nl = text.find('\n')) != std::string::npos; text.erase(0, nl + 1))
            seen += text.compare(0, 14, "progsim: site ") == 0;
    }
    close(fds[0]);
    if (seen < sites) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

LogCapture::LogCapture() { InitMainLog(&GlobalLog(), "", this); }
LogCapture::~LogCapture() { InitMainLog(&GlobalLog(), "", nullptr); }

int LogCapture::Log(int level, const char* text) {
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.emplace_back(text);
    return 1;
}

void LogCapture::SetProgress(uint32_t done, uint32_t total) {
    std::lock_guard<std::mutex> g(m_lock);
    m_progress.emplace_back(done, total);
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lines;
}

bool LogCapture::Contains(const std::string& needle) const {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& l : m_lines)
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

std::vector<std::pair<uint32_t, uint32_t>> LogCapture::Progress() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_progress;
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> g(m_lock);
    m_lines.clear();
    m_progress.clear();
}

}  // namespace testsupport
