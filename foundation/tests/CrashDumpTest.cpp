#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/CrashDump.h"
#include "tests/support/TestSupport.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct ChildResult {
    bool ended = false;
    int status = 0;
    std::string stderrText;
};

// Runs the crashing child in the program folder (or in `home`); waits at most 60 s.
ChildResult RunCrashChild(const std::string& mode, const std::string& home = "") {
    const std::string exe = testsupport::BuildDir() + "/tests/foundation_crash_child";
    const std::string errPath = testsupport::ProgramFolder() + "/child-" + mode + ".err";
    ChildResult result;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        if (!home.empty()) setenv("TESSARO_HOME", home.c_str(), 1);
        execl(exe.c_str(), exe.c_str(), mode.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (pid < 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = waitpid(pid, &result.status, WNOHANG);
        if (r == pid) {
            result.ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!result.ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &result.status, 0);
    }
    result.stderrText = ReadFile(errPath);
    return result;
}

}  // namespace

// A child that faults leaves a dump naming the faulting function, with the backtraces of
// its other threads, replaces an older dump, tells the operator, and ends by the signal.
TEST(CrashDump, CrashingChildLeavesDump) {
    struct Case { const char* mode; int signal; const char* function; const char* thread; };
    const Case cases[] = {
        {"segv", SIGSEGV, "CrashChildSegfault", "foundation_cras"},
        {"thread-segv", SIGSEGV, "CrashChildSegfault", "crash-worker"},
        {"abort", SIGABRT, "CrashChildAbort", "foundation_cras"},
        {"throw", SIGABRT, "CrashChildThrow", "foundation_cras"},
        // the handler runs on its own stack when the thread's is used up
        {"overflow", SIGSEGV, "CrashChildRecurse", "foundation_cras"},
        // a worker thread has an alternate stack of its own
        {"worker-overflow", SIGSEGV, "CrashChildRecurse", "foundation_cras"},
    };
    const std::string dumpPath = testsupport::ProgramFolder() + "/" + kMiniDumpFileName;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        {
            std::ofstream old(dumpPath);
            old << "AN OLDER DUMP\n";
        }
        const ChildResult r = RunCrashChild(c.mode);
        ASSERT_TRUE(r.ended);
        ASSERT_TRUE(WIFSIGNALED(r.status)) << "status " << r.status << "\n" << r.stderrText;
        EXPECT_EQ(WTERMSIG(r.status), c.signal);
        EXPECT_NE(r.stderrText.find(kCrashMessage), std::string::npos) << r.stderrText;

        const std::string dump = ReadFile(dumpPath);
        EXPECT_EQ(dump.find("AN OLDER DUMP"), std::string::npos);
        EXPECT_EQ(dump.rfind(kCrashMessage, 0), 0u) << dump;
        EXPECT_NE(dump.find("Signal: " + std::to_string(c.signal) + " "), std::string::npos) << dump;
        // the faulting thread comes first and names the function that faulted
        const size_t faulting = dump.find("(faulting thread)");
        ASSERT_NE(faulting, std::string::npos) << dump;
        const size_t header = dump.rfind("--- Thread", faulting);
        EXPECT_NE(dump.substr(header, faulting - header).find(c.thread), std::string::npos) << dump;
        const size_t nextThread = dump.find("--- Thread", faulting);
        EXPECT_NE(dump.substr(faulting, nextThread - faulting).find(c.function), std::string::npos) << dump;
        // the other threads answered with their own backtraces
        const size_t idle = dump.find("\"idle-worker\" ---");
        ASSERT_NE(idle, std::string::npos) << dump;
        EXPECT_NE(dump.find("CrashChildIdleWorker", idle), std::string::npos) << dump;
        EXPECT_EQ(dump.find("(no answer)"), std::string::npos) << dump;
        EXPECT_NE(dump.find("--- end ---"), std::string::npos) << dump;
    }
}

// The run's HTML log gets the crash line in front of its closing tail, and stays a
// complete document.
TEST(CrashDump, CrashLeavesALineInTheRunsLog) {
    const std::string log = testsupport::ProgramFolder() + "/run.html";
    const std::string tail = "<hr/>\r\n</div>\r\n</body>\r\n</html>";
    {
        std::ofstream out(log, std::ios::binary);
        out << "<html><body><div>\r\n<p class=lognormal>started</p>\r\n" << tail;
    }
    const ChildResult r = RunCrashChild("segv-log");
    ASSERT_TRUE(r.ended);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.stderrText;
    const std::string text = ReadFile(log);
    const size_t line = text.find(std::string("<p class=logerror>") + kCrashMessage);
    ASSERT_NE(line, std::string::npos) << text;
    EXPECT_NE(text.find("SIGSEGV", line), std::string::npos) << text;
    EXPECT_GT(line, text.find("started")) << text;
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
    EXPECT_EQ(text.find(tail), text.size() - tail.size()) << "one tail only: " << text;
}

// A thread that never answers gets a note after a bounded wait; the dump still ends.
TEST(CrashDump, DeafThreadIsNotWaitedForLong) {
    const auto start = std::chrono::steady_clock::now();
    const ChildResult r = RunCrashChild("segv-deaf");
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(r.ended);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.stderrText;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_LT(took, std::chrono::seconds(20));
    const std::string dump = ReadFile(testsupport::ProgramFolder() + "/" + kMiniDumpFileName);
    const size_t deaf = dump.find("\"deaf-worker\" ---\n");
    ASSERT_NE(deaf, std::string::npos) << dump;
    EXPECT_EQ(dump.compare(deaf + 18, 12, "(no answer)\n"), 0) << dump;
    EXPECT_NE(dump.find("CrashChildIdleWorker"), std::string::npos) << dump;
    EXPECT_NE(dump.find("--- end ---"), std::string::npos) << dump;
}

// Without a place for the dump the process still tells the operator and ends.
TEST(CrashDump, ChildWithoutDumpFolderStillEnds) {
    const ChildResult r = RunCrashChild("segv", testsupport::ProgramFolder() + "/no-such-folder");
    ASSERT_TRUE(r.ended);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.stderrText;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_NE(r.stderrText.find(kCrashMessage), std::string::npos) << r.stderrText;
}

// A dump that cannot be created is skipped.
TEST(CrashDump, UncreatableDumpIsSkipped) {
    const std::string path = testsupport::ProgramFolder() + "/no-such-folder/" + kMiniDumpFileName;
    EXPECT_EQ(WriteMiniDump(path.c_str(), SIGSEGV, nullptr, nullptr), 0);
    EXPECT_FALSE(std::ifstream(path).good());
    EXPECT_EQ(WriteMiniDump(nullptr, SIGSEGV, nullptr, nullptr), 0);
}

// A dump that never finishes (here its file is a pipe nobody reads, as a backtrace that
// blocks in the loader would) does not keep the crashed program alive: after its bound
// the operator is told and the process ends by its signal.
TEST(CrashDump, ADumpThatBlocksEndsAfterItsBound) {
    const std::string home = testsupport::ProgramFolder() + "/blocked-dump";
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((home + "/" + kMiniDumpFileName).c_str(), 0644), 0);
    const auto start = std::chrono::steady_clock::now();
    const ChildResult r = RunCrashChild("segv", home);
    ASSERT_TRUE(r.ended) << "the crashed child was still alive after 60 s";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.stderrText;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_NE(r.stderrText.find(kCrashMessage), std::string::npos) << r.stderrText;
}

// The handler allocates nothing from the fault to the end of the process, the sanitizer
// builds' bookkeeping included: a fault (or a kill) that lands inside malloc would
// otherwise hang the crashed program for ever on the allocator's lock, past the dump's
// bound, whose own end allocates the same way.
TEST(CrashDump, TheHandlerNeverAllocates) {
    const ChildResult r = RunCrashChild("segv-no-malloc");
    ASSERT_TRUE(r.ended);
    ASSERT_TRUE(WIFSIGNALED(r.status)) << r.stderrText;
    EXPECT_EQ(WTERMSIG(r.status), SIGSEGV);
    EXPECT_NE(r.stderrText.find(kCrashMessage), std::string::npos) << r.stderrText;
    EXPECT_EQ(r.stderrText.find("MALLOC IN THE CRASH HANDLER"), std::string::npos) << r.stderrText;
    const std::string dump = ReadFile(testsupport::ProgramFolder() + "/" + kMiniDumpFileName);
    EXPECT_NE(dump.find("CrashChildIdleWorker"), std::string::npos) << dump;
    EXPECT_NE(dump.find("--- end ---"), std::string::npos) << dump;
}
