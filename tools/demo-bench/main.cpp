// tessaro-demo-bench: the first end-to-end run, visibly. Starts simulated programmers
// (one 1-socket and two 8-socket sites, the progsim program beside this one), makes a
// project from the programmer-software folder, loads it, finds and connects the sites,
// downloads the project to each and runs Program and Verify on all of them at once,
// printing what the system logs, each site's progress and the per-socket results.
// --no-sim starts no simulated programmers and works on whatever answers the scan.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/sites/DevMng.h"
#include "devices/link/KestroDev.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/LogMsg.h"
#include "perchip/sn/MultiChipSN.h"
#include "platform/Files.h"
#include "project/ProjInfo.h"
#include "project/StdMesCfg.h"
#include "tools/demo-bench/BenchFlow.h"

// Drives one bench run in which each step needs the one before: the settings are loaded before the
// scan, the sites connect before the project is made because it takes its device type from them,
// and the project is loaded before it is downloaded. Console windows attached to the sites print
// messages and progress while the jobs run, sharing one output lock with the system log.
// BenchReport collects the outcome of connecting, downloading and each job, and supplies the
// table, the failure lines and the exit code.
extern char** environ;

namespace {

// Held for a whole message, so that lines from the log, the site windows and Step do not mix. It
// is not recursive: code that holds it must not call Step or a Log method.
std::mutex g_out;

// The system's log lines, as the log view would show them.
class ConsoleView : public CBaseView {
public:
    int Log(int level, const char* text) override {
        std::lock_guard<std::mutex> lk(g_out);
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        // Each prefix is three characters wide, which keeps the texts aligned across levels.
        std::printf("%s%s\n", level == LOG_ERROR ? "!! " : level == LOG_WARNING ? " ! " : "   ", line.c_str());
        std::fflush(stdout);
        return 0;
    }
    void SetProgress(uint32_t, uint32_t) override {}
};

// A site's panel: its log lines and its progress in quarters; like every site window it
// keeps the socket states in the site record for the job's counting.
class ConsoleSite : public benchflow::QuietSiteWindow {
public:
    explicit ConsoleSite(SiteInfo& site) : QuietSiteWindow(site), m_alias(site.Alias.str()) {}
    void LogText(int level, const char* text) override {
        std::lock_guard<std::mutex> lk(g_out);
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::printf("   [%s] %s\n", m_alias.c_str(), line.c_str());
        std::fflush(stdout);
    }
    void SetProgress(uint32_t done, uint32_t total) override {
        // Without a total there is no fraction to show, and the division below would be by zero.
        if (!total) return;
        // Widened to 64 bits because done * 4 overflows 32 bits from 0x40000000 on. With a total
        // of 1000, done 499 gives quarter 1 and done 500 gives quarter 2.
        uint32_t quarter = uint32_t(uint64_t(done) * 4 / total);
        // Prints only when the quarter changes; as m_quarter starts at 0, nothing appears before
        // 25%.
        if (quarter == m_quarter) return;
        m_quarter = quarter;
        std::lock_guard<std::mutex> lk(g_out);
        std::printf("   [%s] progress %u%%\n", m_alias.c_str(), quarter * 25);
        std::fflush(stdout);
        // Back to the start value, so that the next operation on this site reports its quarters
        // anew.
        if (quarter == 4) m_quarter = 0;
    }

private:
    std::string m_alias;
    uint32_t m_quarter = 0;
};

void Step(const char* text) {
    std::lock_guard<std::mutex> lk(g_out);
    std::printf("\n== %s\n", text);
    std::fflush(stdout);
}

// The progsim program serving the demo's sites; stopped when the object goes.
class SimProcess {
public:
    // True only if the expected number of site lines arrived in time. When it fails after the
    // spawn, the child is left to the destructor.
    bool Start(const std::string& exe, const std::vector<std::string>& args, size_t sites) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // The pointers refer into exe and args, which outlive the spawn call; the list must end
        // with a null pointer.
        std::vector<char*> argv{const_cast<char*>(exe.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int r = posix_spawn(&m_pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to drop its copy of the write end, or read would never report end of file
        // after the child has exited.
        close(fds[1]);
        if (r != 0) {
            close(fds[0]);
            // After a failed spawn the value of m_pid is not defined, and the destructor must not
            // signal it.
            m_pid = -1;
            return false;
        }
        // Wait (at most 5 s) until every site says it serves.
        std::string text;
        size_t seen = 0;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (seen < sites && std::chrono::steady_clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            // The short timeout brings the loop back to its deadline check even when the child
            // prints nothing.
            if (poll(&p, 1, 100) != 1) continue;
            char buf[512];
            ssize_t n = read(fds[0], buf, sizeof(buf));
            if (n <= 0) break;
            text.append(buf, size_t(n));
            size_t nl;
            // One read may hold several lines or end inside one. Complete lines are cut from the
            // front, and the remainder waits in text for the next read.
            while ((nl = text.find('\n')) != std::string::npos) {
                std::string line = text.substr(0, nl);
                text.erase(0, nl + 1);
                std::printf("   %s\n", line.c_str());
                if (line.rfind("progsim: site ", 0) == 0) seen++;
            }
        }
        close(fds[0]);
        return seen == sites;
    }
    ~SimProcess() {
        // Zero or a negative number must not reach kill, which would then signal a whole group of
        // processes.
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        // Gives the child 50 * 100 ms = 5 s to end by itself. waitpid also reaps it, so no zombie
        // remains; after SIGKILL a blocking wait is enough, since that signal cannot be ignored.
        for (int i = 0; i < 50; i++) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
};

const char* kHelp =
    "Usage: tessaro-demo-bench [--no-sim]\n"
    "Runs the bench flow: make and load a project, scan, connect, download, Program and\n"
    "Verify on every site, and print the per-socket results.\n"
    "  --no-sim   start no simulated programmers; use whatever answers the scan (the\n"
    "             broadcast address is the NetBroadcastAddr setting of TessaroCfg.ini)\n";

}  // namespace

int main(int argc, char** argv) {
    bool sim = true;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--no-sim")) sim = false;
        else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kHelp, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "tessaro-demo-bench: unknown option %s\n%s", argv[i], kHelp);
            return 2;
        }
    }
    // Set before progsim is spawned, because an ignored signal stays ignored in a spawned program.
    // Unless progsim changes this itself, printing after Start has closed the pipe gives it a
    // write error instead of ending it. The same holds for writes to closed connections in this
    // process.
    signal(SIGPIPE, SIG_IGN);
    const std::string home = fsx::ProgramFolder();
    ConsoleView view;
    CLogMsg logger;
    OpenRunMainLog(&logger, &view);
    const std::string mainLog = GetMainLogPath().str();

    // One value for both progsim's chipsize and the project's image, so the two cannot drift
    // apart.
    const uint32_t imageSize = 512 * 1024;
    // Declared at this level so that the simulation lasts for the whole run; every later return
    // from main stops it through the destructor.
    std::unique_ptr<SimProcess> progsim;
    if (sim) {
        Step("Starting simulated programmers (progsim)");
        progsim = std::make_unique<SimProcess>();
        std::string chip = "chipsize=" + std::to_string(imageSize) + ",slice=8192,keepalive=1000";
        std::vector<std::string> args = {
            "--site", "ip=127.0.0.2,sockets=1,sn=DEMO0001,alias=Single-1," + chip,
            "--site", "ip=127.0.0.3,sockets=8,model=KX200,sn=DEMO0002,alias=Gang-2,codes=0:0:0:0:0:0x2074:0:0," + chip,
            "--site", "ip=127.0.0.4,sockets=8,model=KX100,btmboard=BtmBoard-QB01,sn=DEMO0003,alias=Bottom-3," + chip,
        };
        // progsim is built beside this program (the program folder may be elsewhere).
        std::string self(4096, '\0');
        // readlink returns the length and writes no terminating zero, so the string is cut to that
        // length, or to nothing on failure.
        ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
        self.resize(n > 0 ? size_t(n) : 0);
        if (!progsim->Start(fsx::Join(fsx::DirName(self), "progsim"), args, 3)) {
            std::fprintf(stderr, "tessaro-demo-bench: the simulated programmers did not start\n");
            return 1;
        }
    }

    // The settings record as the system reads it at start-up.
    CDevMng& mng = GetDevMng();
    // Loaded before the simulation's changes below, so that the load cannot undo them.
    mng.m_setting.Load();
    // Lives outside the block that fills it, which keeps the pointer passed to SetNetScanOverride
    // valid until main returns.
    NetScanOptions loopback;
    if (sim) {
        loopback = mng.GetNetScanOptions();
        loopback.BroadcastAddr = "127.255.255.255";
        loopback.BindAddr = "127.0.0.1";
        mng.SetNetScanOverride(&loopback);
        // The simulated bench mixes families on purpose: no device-type matching.
        mng.m_setting.MatchDevTypeEn = 0;
    }
    benchflow::ResultReporter reporter;
    benchflow::LoadedProjectLink link(ProjInfo());
    // A project that carries a serial-number configuration binds its generator.
    InstallSNProvider(ProjInfo());

    Step("Scanning the network and connecting");
    benchflow::BenchReport report;
    std::map<std::string, int> connects;
    int connected = benchflow::ScanAndConnect(mng, &connects);
    std::printf("   %d site(s) connected\n", connected);
    // The simulated bench knows its sites: one the scan misses failed to connect.
    std::vector<std::string> expected;
    // With --no-sim the list stays empty, as nothing tells which sites should have answered.
    if (sim) expected = {"DEMO0001", "DEMO0002", "DEMO0003"};
    report.Connected(expected, connects, mng);
    // Only a scan that connects nothing ends the run; if some sites are missing, the others carry
    // on.
    if (connected == 0) {
        std::fprintf(stderr, "tessaro-demo-bench: no programmer answered the scan\n");
        return 1;
    }
    std::vector<SitePtr> sites = mng.GetSites(QUEUE_CONNECTED);
    for (const SitePtr& s : sites) {
        // Attached before the download and the jobs, so that their messages and progress already
        // have a window to go to.
        s->pDlg = new ConsoleSite(*s);
        std::printf("   %-10s %-10s type %-6s %u socket(s) at %s, firmware %s\n", s->SN.GetString(),
                    s->Alias.GetString(), s->Type.IsEmpty() ? "(1)" : s->Type.GetString(), unsigned(s->AdpNum),
                    s->IP.GetString(), s->FwVersion.GetString());
    }

    Step("Making the project from the programmer-software folder");
    StdMesCfg mes;
    mes.Load();
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(mes.strKestroPath.str());
    spec.ImageSize = imageSize;
    spec.DevType = mng.GetConnectedDevType().str();   // the project is made for the bench
    std::string projectPath = fsx::Join(home, "demo/demo.kxp");
    std::string error;
    if (benchflow::BuildProject(spec, projectPath, &error) != 0) {
        std::fprintf(stderr, "tessaro-demo-bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("   %s (chip image %u KiB, programmer software %s)\n", projectPath.c_str(), imageSize / 1024,
                mes.strKestroPath.GetString());

    Step("Loading the project");
    if (ProjInfo().LoadProject(CString(projectPath)) != 0) return 1;

    Step("Downloading the project to every site");
    mng.InitAllSites(link.Download());
    report.Downloaded(mng);

    // Program comes first because Verify needs chips that have been written. The casts give both
    // list elements the same type, which a braced list in a range-based for requires.
    for (uint32_t job : {uint32_t(CMD_PROGRAM), uint32_t(CMD_VERIFY)}) {
        Step((std::string("Running ") + GetCmdNameByIndex(GetCmdIndex(job)).GetString() + " on every site").c_str());
        auto results = benchflow::RunCountedJobOnAllSites(mng, job);
        for (auto& [sn, r] : results)
            if (r.Result != 0) std::printf("   %s: command result %d\n", sn.c_str(), r.Result);
        report.JobDone(job, results);
    }

    Step("Per-socket results (P pass, F fail with its code, - not used) and the site's counters");
    std::printf("   %-10s %-10s %-8s %-64s %s\n", "Site", "Alias", "Job", "Sockets 1..8", "Pass/Fail");
    // Site by site, its jobs in the order they ran.
    std::vector<benchflow::BenchReport::Row> rows = report.Rows();
    // Holds each serial number once, at its first appearance in the rows, so the table follows
    // that order and not the alphabet.
    std::vector<std::string> order;
    for (const auto& row : rows)
        if (std::find(order.begin(), order.end(), row.SN) == order.end()) order.push_back(row.SN);
    // Must be stable to keep the jobs of one site in sequence: A Program, B Program, A Verify, B
    // Verify becomes A Program, A Verify, B Program, B Verify.
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        return std::find(order.begin(), order.end(), a.SN) < std::find(order.begin(), order.end(), b.SN);
    });
    for (const benchflow::BenchReport::Row& row : rows) {
        std::string cells;
        for (const std::string& c : row.Cells) {
            char cell[16];
            // Padding to 8 characters makes eight sockets fill the 64-character column under the
            // heading. A longer text widens its cell and is cut at 15 characters.
            snprintf(cell, sizeof(cell), "%-8s", c.c_str());
            cells += cell;
        }
        std::printf("   %-10s %-10s %-8s %-64s %s\n", row.SN.c_str(), row.Alias.c_str(), row.Job.c_str(),
                    cells.c_str(), row.Counters.c_str());
    }
    const benchflow::BenchReport::Totals totals = report.Count();

    Step("Releasing the sites");
    const size_t siteCount = sites.size();
    sites.clear();   // the release frees them with their windows
    mng.ReleaseAllSites();
    std::printf("\nLog folder: %s\n", GetSiteLogFolder().GetString());
    if (!mainLog.empty()) std::printf("Main log:   %s\n", mainLog.c_str());
    std::printf("%d of %d site(s) ready, %d of %d job(s) run, %d failed socket result(s)\n", totals.Ready,
                totals.Sites, totals.JobsRun, totals.Jobs, totals.FailedSockets);
    for (const benchflow::BenchReport::Failure& f : report.Failures())
        std::fprintf(stderr, "tessaro-demo-bench: site %s%s%s%s failed at %s: %s\n", f.SN.c_str(),
                     f.Alias.empty() ? "" : " (", f.Alias.c_str(), f.Alias.empty() ? "" : ")", f.Step.c_str(),
                     f.Detail.c_str());
    // Comes after the release, so that messages logged during it still have an open log, and while
    // logger and view, whose addresses the log was given, still exist.
    CloseMainLog();
    return report.ExitCode();
}
