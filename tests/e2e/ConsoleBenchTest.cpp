// The console bench as a newcomer runs it (scripts/demo's program), in a fresh program
// folder: three simulated programmers, the Program window preparing every site and its
// jobs started by each programmer's start button, then the Verify window started from
// the panels, with the windows' totals.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <cstdlib>
#include <cstdio>

#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Process.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
    int Status = -1;   // exit code, or -1 when it did not end in time
    std::string Out;
};

// Runs the program with its output collected; killed after timeoutMs.
ProgramRun RunProgram(const std::string& exe, const std::vector<std::string>& args, int timeoutMs) {
    ProgramRun run;
    int out = -1;
    const pid_t pid = proc::SpawnWithOutput(exe, args, true, &out);
    if (pid < 0) return run;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0) break;
        char buf[4096];
        const ssize_t n = read(out, buf, sizeof buf);
        if (n <= 0) break;
        run.Out.append(buf, size_t(n));
    }
    close(out);
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == 0) {
        // Still running past its time (or its output closed early): give it a moment.
        for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; i++) usleep(100 * 1000);
        if (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return run;
        }
    }
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

}  // namespace

TEST(ConsoleBench, ProgramStartedByTheProgrammersAndVerifyByThePanelsWithTotals) {
    // A program folder of its own, as a newcomer's: nothing in it but the settings below.
    const std::string outer = testsupport::ProgramFolder();
    const std::string home = fsx::Join(outer, "fresh-bench");
    fs::remove_all(home);
    fsx::MakeDirs(home);
    setenv("TESSARO_HOME", home.c_str(), 1);
    struct Restore {
        std::string home;
        ~Restore() { setenv("TESSARO_HOME", home.c_str(), 1); }
    } restore{outer};
    fsx::MakeDirs(fsx::Join(home, "mes"));
    const std::string kestro = fsx::Join(testsupport::BuildDir(), "Kestro");
    ASSERT_TRUE(WriteProfileString(fsx::Join(home, "mes/StdMes.ini"), "Config", "KestroPath", kestro.c_str()));
    fs::copy_file(testsupport::BuildDir() + "/bin/libvelbin.so", fsx::Join(home, "libvelbin.so"),
                  fs::copy_options::overwrite_existing);

    const ProgramRun run = RunProgram(testsupport::BuildDir() + "/bin/tessaro-demo-bench", {"--wait", "60"}, 150000);
    ASSERT_EQ(run.Status, 0) << run.Out;
    // The folder has no data folder of its own: the main log still opens, on the
    // templates that came with the program, and holds the run.
    EXPECT_FALSE(fsx::Exists(fsx::Join(home, "data")));
    EXPECT_EQ(run.Out.find("Open Log File Error"), std::string::npos) << run.Out;
    const size_t folderAt = run.Out.find("Log folder: ");
    ASSERT_NE(folderAt, std::string::npos) << run.Out;
    const std::string logFolder = run.Out.substr(folderAt + 12, run.Out.find('\n', folderAt) - folderAt - 12);
    std::string mainLog;
    for (const auto& e : fs::directory_iterator(logFolder))
        if (e.path().filename().string().rfind("log_", 0) == 0) mainLog = e.path().string();
    std::string text;
    ASSERT_TRUE(fsx::ReadFile(mainLog, text)) << logFolder;
    EXPECT_NE(text.find("</html>"), std::string::npos);
    EXPECT_NE(text.find("Gang-2"), std::string::npos);
    // Prepared by the window, two Program jobs per site from the start button, one Verify.
    EXPECT_NE(run.Out.find("sites prepared (every site ready)"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("[Gang-2] Start doing command automatically"), std::string::npos);
    // 1 + 8 + 8 sockets twice; socket 6 of Gang-2 fails each time.
    EXPECT_NE(run.Out.find("Program window totals: 34 chip(s), 32 passed, 2 failed"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Verify window totals: 17 chip(s), 16 passed, 1 failed"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("3 of 3 site(s) ready, 9 of 9 job(s) run, 3 failed socket result(s)"), std::string::npos)
        << run.Out;
    // Every slice of the chip image the programmers asked for went out from the loaded
    // project's buffer itself, never through a copy.
    unsigned long long served = 0, lent = 0;
    const size_t at = run.Out.find("buffer requests: ");
    ASSERT_NE(at, std::string::npos) << run.Out;
    ASSERT_EQ(std::sscanf(run.Out.c_str() + at, "buffer requests: %llu served, %llu sent in place", &served, &lent), 2);
    EXPECT_GT(served, 0u);
    EXPECT_EQ(lent, served);
}

// With --sn the bench numbers its chips with the step generator: every passed chip of the
// Program window shows its own number in the table, and a second run in the same folder
// goes on after the first run's numbers (never one of them again).
TEST(ConsoleBench, SerialNumbersOnEveryPassedChipAndTheSecondRunGoesOn) {
    const std::string home = testsupport::ProgramFolder();
    fsx::MakeDirs(fsx::Join(home, "mes"));
    fsx::MakeDirs(fsx::Join(home, "sngen"));
    const std::string kestro = fsx::Join(testsupport::BuildDir(), "Kestro");
    ASSERT_TRUE(WriteProfileString(fsx::Join(home, "mes/StdMes.ini"), "Config", "KestroPath", kestro.c_str()));
    fs::copy_file(testsupport::BuildDir() + "/bin/libvelbin.so", fsx::Join(home, "libvelbin.so"),
                  fs::copy_options::overwrite_existing);
    fs::copy_file(testsupport::BuildDir() + "/bin/sngen/libsnstep.so", fsx::Join(home, "sngen/libsnstep.so"),
                  fs::copy_options::overwrite_existing);
    const auto numbers = [](const std::string& out) {
        std::vector<uint32_t> found;
        for (size_t at = out.find(" P#"); at != std::string::npos; at = out.find(" P#", at + 3))
            found.push_back(uint32_t(std::strtoul(out.c_str() + at + 3, nullptr, 10)));
        return found;
    };
    std::vector<uint32_t> first, second;
    for (int run = 0; run < 2; ++run) {
        const ProgramRun r = RunProgram(testsupport::BuildDir() + "/bin/tessaro-demo-bench",
                                        {"--wait", "60", "--sn", "--sn-start", "500"}, 150000);
        ASSERT_EQ(r.Status, 0) << r.Out;
        EXPECT_NE(r.Out.find("Program window totals: 34 chip(s), 32 passed, 2 failed"), std::string::npos) << r.Out;
        EXPECT_NE(r.Out.find("progress in " + fsx::Join(home, "demo/bench_sn.snc")), std::string::npos) << r.Out;
        (run == 0 ? first : second) = numbers(r.Out);
    }
    ASSERT_EQ(first.size(), 32u);
    ASSERT_EQ(second.size(), 32u);
    std::set<uint32_t> all(first.begin(), first.end());
    EXPECT_EQ(all.size(), 32u) << "a number on two chips";
    EXPECT_GE(*all.begin(), 500u);
    const uint32_t lastOfFirst = *all.rbegin();
    size_t later = 0;
    for (uint32_t n : second) {
        EXPECT_TRUE(all.insert(n).second) << "number " << n << " again in the second run";
        later += n > lastOfFirst;
    }
    // Only a number a failed chip gave back may be lower than the first run's last.
    EXPECT_GE(later, 31u);
    // The first run ended cleanly and saved its exact progress: the second run goes on right
    // after it (at most the two failed chips' numbers in between), skipping no reserved block.
    uint32_t firstLater = UINT32_MAX;
    for (uint32_t n : second)
        if (n > lastOfFirst) firstLater = std::min(firstLater, n);
    EXPECT_LE(firstLater, lastOfFirst + 3);
}

// A programmer that drops its link inside Verify (after it reported its sockets): that job's
// sockets show failed in the table as its counters count them (never the passes it reported
// or an earlier job's codes), it is a failed job in the footer, and the bench fails naming
// the site and the step.
TEST(ConsoleBench, ALinkDroppedInsideVerifyFailsItsSocketsAndTheBench) {
    const std::string home = testsupport::ProgramFolder();
    fsx::MakeDirs(fsx::Join(home, "mes"));
    const std::string kestro = fsx::Join(testsupport::BuildDir(), "Kestro");
    ASSERT_TRUE(WriteProfileString(fsx::Join(home, "mes/StdMes.ini"), "Config", "KestroPath", kestro.c_str()));
    fs::copy_file(testsupport::BuildDir() + "/bin/libvelbin.so", fsx::Join(home, "libvelbin.so"),
                  fs::copy_options::overwrite_existing);

    const ProgramRun run = RunProgram(testsupport::BuildDir() + "/bin/tessaro-demo-bench",
                                      {"--wait", "60", "--sim-fault", "cmd=67,site=3,dropmid=1"}, 150000);
    ASSERT_NE(run.Status, -1) << run.Out;
    EXPECT_NE(run.Status, 0) << run.Out;
    EXPECT_NE(run.Out.find("site DEMO0003 (Bottom-3) failed at Verify: the link broke off"), std::string::npos)
        << run.Out;
    // The table's Verify row of that site.
    int rows = 0;
    std::string row;
    std::istringstream lines(run.Out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("   DEMO0003 ", 0) == 0 && line.find(" Verify ") != std::string::npos) {
            ++rows;
            row = line;
        }
    EXPECT_EQ(rows, 1) << run.Out;
    std::istringstream cells(row.substr(row.find(" Verify ") + 8));
    std::vector<std::string> words;
    for (std::string w; cells >> w;) words.push_back(w);
    EXPECT_EQ(words, (std::vector<std::string>{"F", "F", "F", "F", "F", "F", "F", "F", "0/8"})) << run.Out;
    EXPECT_NE(run.Out.find("8 of 9 job(s) run"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("1 failed job(s)"), std::string::npos) << run.Out;
    // The other sites' Verify ran as ever.
    EXPECT_EQ(run.Out.find("tessaro-demo-bench: site DEMO0001"), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find("tessaro-demo-bench: site DEMO0002"), std::string::npos) << run.Out;
    EXPECT_EQ(run.Out.find("ran 0 of 1 job(s)"), std::string::npos) << run.Out;   // said once, by its cause
}
