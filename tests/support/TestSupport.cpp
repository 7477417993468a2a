/*
 * Gives tests their folders, a way to start simulated programmers, and a recorder for log output.
 * The folders come from environment variables that the test entry point sets before the tests run.
 * LogCapture attaches itself to the global log for its lifetime; log calls append under one mutex,
 * and the readers take the same mutex and return copies, so a test can inspect results while other
 * threads still log.
 */
#include "tests/support/TestSupport.h"

#include <cstdlib>

#include "tools/progsim/Launch.h"

namespace testsupport {

// An unset variable becomes an empty string, since building a std::string from null is undefined.
static std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string ProgramFolder() { return Env("TESSARO_HOME"); }
std::string SourceDir() { return Env("TESSARO_SOURCE_DIR"); }
std::string BuildDir() { return Env("TESSARO_BUILD_DIR"); }

pid_t StartProgsim(const std::string& exe, const std::vector<std::string>& args, int waitMs) {
    return progsim::StartAndWait(exe, args, waitMs);
}

LogCapture::LogCapture() { InitMainLog(&GlobalLog(), "", this); }
// Detaches the view, so the log no longer points at this object once it is gone.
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
