// tessaro-demo-bench: the first end-to-end run, visibly. Starts simulated programmers
// (one 1-socket and two 8-socket sites, the progsim program beside this one), makes a
// project from the programmer-software folder, loads it, finds and connects the sites, and
// runs them as the operation window does: the Program window prepares every site (project
// download), then each site runs its jobs when its programmer's start button asks (progsim
// presses it twice per site); the Verify window follows, started by the operator's Start
// on every panel. It prints what the system logs, each site's progress, the per-socket
// results and the window's totals.
// --no-sim starts no simulated programmers and works on whatever answers the scan (the
// Program window then waits for the programmers' own start requests, --wait seconds).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
#include "jobs/Dispatcher.h"
#include "jobs/OperationCtl.h"
#include "perchip/security/SecuritySolutionMng.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/snserver/SNDataFile.h"
#include "platform/Files.h"
#include "project/ProjInfo.h"
#include "project/StdMesCfg.h"
#include "project/ChipInfo.h"
#include "run/RunServices.h"
#include "console/BenchFlow.h"
#include "tools/progsim/Launch.h"


namespace {

std::mutex g_out;

// SIGTERM or SIGINT asked the bench to stop (the signal), 0 while none did.
std::atomic<int> g_stopSignal{0};

// Takes SIGTERM and SIGINT on a thread of their own: the bench stops at its next step,
// releases the sites and writes the exact serial-number progress; a second stop signal
// ends it at once. Called first thing, before any thread exists, so that every thread
// keeps the signals blocked.
void WatchStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set] {
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (g_stopSignal.exchange(sig) != 0) _exit(128 + sig);
            static const char kLine[] = "\ntessaro-demo-bench: stopping (again to end at once)\n";
            (void)!write(STDERR_FILENO, kLine, sizeof(kLine) - 1);
        }
    }).detach();
}

bool Stopping() { return g_stopSignal.load() != 0; }

// The system's log lines, as the log view would show them.
class ConsoleView : public CBaseView {
public:
    int Log(int level, const char* text) override {
        std::lock_guard<std::mutex> lk(g_out);
        std::string line(text);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::printf("%s%s\n", level == LOG_ERROR ? "!! " : level == LOG_WARNING ? " ! " : "   ", line.c_str());
        std::fflush(stdout);
        return 0;
    }
    void SetProgress(uint32_t, uint32_t) override {}
};

void Step(const char* text) {
    std::lock_guard<std::mutex> lk(g_out);
    std::printf("\n== %s\n", text);
    std::fflush(stdout);
}

// A site panel as the console shows it: its status lines, its progress in quarters, and
// each finished job as a row of the bench's table.
class ConsoleSiteView : public ISiteView {
public:
    ConsoleSiteView(SiteRef site, uint32_t command, benchflow::BenchReport& report)
        : m_site(std::move(site)), m_alias(m_site->Alias.str()), m_command(command), m_report(report) {}
    void ShowStatus(const CString& text, int level) override {
        std::lock_guard<std::mutex> lk(g_out);
        std::string line = text.str();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::printf("   [%s] %s%s\n", m_alias.c_str(), level == LOG_ERROR ? "!! " : "", line.c_str());
        std::fflush(stdout);
    }
    void ShowProgress(int percent) override {
        const int quarter = percent / 25;
        if (quarter == m_quarter) return;
        m_quarter = quarter;
        std::lock_guard<std::mutex> lk(g_out);
        std::printf("   [%s] progress %d%%\n", m_alias.c_str(), quarter * 25);
        std::fflush(stdout);
        if (quarter == 4) m_quarter = 0;
    }
    void ShowSocketStates(const uint32_t* states, int count) override {
        m_states.assign(states, states + std::max(count, 0));
    }
    void ShowSerialNumbers(const int32_t* indexes, int count) override {
        m_numbers.assign(indexes, indexes + std::max(count, 0));
    }
    void ShowCounters(const SiteCounterView& c) override { m_pass = c.Pass, m_fail = c.Fail; }
    // Every ended job is a row: its sockets when the programmer ran it or when its failed
    // command left them a verdict (a broken link fails them, and the counters count them),
    // "not run" when it left none; a job whose command failed is a failed job.
    void ShowJobEnd(uint32_t, int result, bool ran) override {
        benchflow::CountedJob job;
        job.Result = result;
        job.Ran = ran;
        job.Pass = m_pass;
        job.Fail = m_fail;
        bool settled = ran;
        for (size_t i = 0; i < m_states.size() && i < size_t(kMaxSockets); i++)
            settled = settled || (!(m_states[i] & SKT_STATE_BUSY) && (m_states[i] & (SKT_STATE_PASS | SKT_STATE_FAIL)));
        for (size_t i = 0; settled && i < m_states.size() && i < size_t(kMaxSockets); i++) {
            const uint32_t state = m_states[i];
            const uint32_t bits = (state & SKT_STATE_BUSY)   ? 0u
                                  : (state & SKT_STATE_PASS) ? 2u
                                  : (state & SKT_STATE_FAIL) ? 3u
                                                             : 0u;
            job.Status |= bits << (2 * i);
            job.Codes.push_back(m_site->SktErrCode[i]);
            job.SNIndexes.push_back(i < m_numbers.size() && (m_states[i] & SKT_STATE_PASS) ? m_numbers[i] : -1);
        }
        m_numbers.clear();
        m_report.SiteJobDone(m_site->SN.str(), m_command, job);
        ++m_jobs;
    }
    int Jobs() const { return m_jobs; }

private:
    SiteRef m_site;
    std::string m_alias;
    uint32_t m_command;
    benchflow::BenchReport& m_report;
    std::vector<uint32_t> m_states;
    std::vector<int32_t> m_numbers;   // the job's serial numbers, until its counters come
    uint32_t m_pass = 0, m_fail = 0;
    int m_quarter = 0;
    int m_jobs = 0;
};

// The operation window on the console: its panels' views and its totals.
class ConsoleOperationView : public IOperationView {
public:
    ConsoleOperationView(uint32_t command, benchflow::BenchReport& report) : m_command(command), m_report(report) {}
    ISiteView* CreateSiteView(const SiteRef& site) override {
        m_views.push_back(std::make_unique<ConsoleSiteView>(site, m_command, m_report));
        return m_views.back().get();
    }
    void SiteViewsDeleted() override { m_views.clear(); }
    void ShowTotals(const OperationTotals& t) override {
        if (t.Total == m_totals.Total && t.Pass == m_totals.Pass) return;
        m_totals = t;
        std::lock_guard<std::mutex> lk(g_out);
        std::printf("   totals: %u chip(s), %u passed, %u failed\n", unsigned(t.Total), unsigned(t.Pass), unsigned(t.Fail));
        std::fflush(stdout);
    }
    void InitDone(int result) override {
        m_initResult = result;
        std::lock_guard<std::mutex> lk(g_out);
        std::printf("   sites prepared (%s)\n", result == 0 ? "every site ready" : "not every site is ready");
        std::fflush(stdout);
    }
    // Every panel has finished jobs jobs.
    bool AllRan(int jobs) const {
        for (const auto& v : m_views)
            if (v->Jobs() < jobs) return false;
        return true;
    }
    OperationTotals Totals() const { return m_totals; }

private:
    uint32_t m_command;
    benchflow::BenchReport& m_report;
    std::vector<std::unique_ptr<ConsoleSiteView>> m_views;
    OperationTotals m_totals;
    int m_initResult = -1;
};


// The progsim program serving the demo's sites; stopped when the object goes.
class SimProcess {
public:
    // Waits (at most 5 s) until every site says it serves; progsim's lines are shown.
    bool Start(const std::string& exe, const std::vector<std::string>& args) {
        // progsim ends with this program however it ends: its sites' addresses are free for
        // the next run.
        m_pid = progsim::StartAndWait(
            exe, args, 5000, [](const std::string& line) { std::printf("   %s\n", line.c_str()); }, true);
        return m_pid > 0;
    }
    ~SimProcess() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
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

// Start presses of each simulated programmer: the Program jobs of each site.
constexpr int kStartPresses = 2;

// The bench's serial numbers (--sn): a range for a new progress file.
struct SNOptions {
    bool On = false;
    uint32_t Start = 1, Total = 1000000, Step = 1;
};

// Binds the reference step generator: from the bench's progress file when there is one (a
// second run goes on after the first run's last number), else a new configuration of the
// range, saved there. false with the reason.
bool BindBenchSN(const SNOptions& o, const std::string& file, std::string& why) {
    CMultiChipSN& sn = TheSNProvider();
    if (fsx::Exists(file)) {
        if (!sn.LoadSNCFile(file.c_str())) {
            why = "the progress file " + file + " cannot be read (see the log); remove it to start a new range";
            return false;
        }
        if (!sn.LoadSNGenerator() || !sn.SaveSNGerCtrlsValue() || sn.CallPreLoad() != 0) {
            why = "the generator " + sn.GetGeneratorName().str() + " of " + file + " cannot be bound";
            return false;
        }
    } else {
        if (uint64_t(o.Start) + o.Total > kSNIndexLimit) {
            why = "--sn-start plus --sn-total must stay below " + std::to_string(kSNIndexLimit);
            return false;
        }
        sn.Reset();
        sn.SetChipName(ProjInfo().m_ChipData.m_ChipInfo.strChipName);
        sn.SetRange(o.Start, o.Total);
        sn.SetProgramIndex(o.Start);
        const std::string block = benchflow::StepGeneratorBlock(o.Start, o.Step);
        sn.SetConfigBlock(block.data(), uint32_t(block.size()));
        if (!sn.LoadSNGenerator("SNStep") || sn.CallPreLoad() != 0) {
            why = "the reference step generator (sngen/libsnstep.so) cannot be bound";
            return false;
        }
        fsx::MakeDirs(fsx::DirName(file));
        if (!sn.SaveSNCFile(file.c_str()) || !sn.SaveBreakPoint()) {
            why = "the progress file " + file + " cannot be written";
            return false;
        }
    }
    std::printf("   SNStep, indexes %u..%u, next %u, progress in %s\n", unsigned(sn.GetStartIndex()),
                unsigned(sn.GetEndIndex() - 1), unsigned(sn.GetProgramIndex()), file.c_str());
    return true;
}

const char* kHelp =
    "Usage: tessaro-demo-bench [--no-sim] [--wait SECONDS] [--sim-fault SPEC] [--sn [--sn-start N] [--sn-total N] [--sn-step N]]\n"
    "       tessaro-demo-bench --make-project PATH [TYPE]\n"
    "Runs the bench flow: make and load a project, scan, connect, then the Program window\n"
    "(download to every site, jobs started by each programmer's start button) and the\n"
    "Verify window (jobs started by Start on every panel); prints the per-socket results.\n"
    "  --wait S   how long a window waits for its sites' jobs (default 60)\n"
    "  --sn       number the chips: the reference step generator (SNStep), its progress in\n"
    "             demo/bench_sn.snc of the program folder (a second run goes on from it)\n"
    "  --sn-start N, --sn-total N, --sn-step N  the range of a new progress file\n"
    "             (default 1, 1000000, 1)\n"
    "  --make-project PATH [TYPE]  only write the demo's project file (device type TYPE,\n"
    "             default KX200) for the operator program's demo, then exit\n"
    "  --no-sim   start no simulated programmers; use whatever answers the scan (the\n"
    "             broadcast address is the NetBroadcastAddr setting of TessaroCfg.ini)\n"
    "  --sim-fault SPEC  a simulated programmer misbehaves (progsim's --fault SPEC), e.g.\n"
    "             cmd=67,site=3,dropmid=1: the third site drops its link inside Verify\n"
    "SIGTERM or Ctrl-C stops the bench at its next step: the sites are released and the\n"
    "serial-number progress is kept exactly.\n";

// A stop signal's end: the windows are closed; the serial-number progress is written
// exactly and the sites are released.
int EndStopped(CDevMng& mng, bool snBound) {
    Step("Stopped: releasing the sites");
    if (snBound && !TheSNProvider().SaveExactBreakPoint())
        std::fprintf(stderr, "tessaro-demo-bench: the serial-number progress could not be written (see the log)\n");
    mng.ReleaseAllSites();
    CloseMainLog();
    std::fprintf(stderr, "tessaro-demo-bench: stopped by signal %d\n", g_stopSignal.load());
    return 128 + g_stopSignal.load();
}

}  // namespace

int main(int argc, char** argv) {
    WatchStopSignals();
    // The log of the run outlives the services, which end before it.
    ConsoleView view;
    CLogMsg logger;
    // Every service of the run, the crash dump first, as the operator program starts them.
    CRunServices services;
    services.Start();
    bool sim = true;
    int waitSeconds = 60;
    SNOptions snOpt;
    std::vector<std::string> simFaults;   // progsim --fault specs
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--no-sim")) sim = false;
        else if (!std::strcmp(argv[i], "--sn")) snOpt.On = true;
        else if ((!std::strcmp(argv[i], "--sn-start") || !std::strcmp(argv[i], "--sn-total") ||
                  !std::strcmp(argv[i], "--sn-step")) && i + 1 < argc) {
            const std::string name = argv[i];
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 10);
            if (!end || *end || v == 0 || v >= kSNIndexLimit) {
                std::fprintf(stderr, "tessaro-demo-bench: %s needs a number from 1 to %u\n", name.c_str(),
                             unsigned(kSNIndexLimit - 1));
                return 2;
            }
            (name == "--sn-start" ? snOpt.Start : name == "--sn-total" ? snOpt.Total : snOpt.Step) = uint32_t(v);
        }
        else if (!std::strcmp(argv[i], "--wait") && i + 1 < argc) waitSeconds = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--sim-fault") && i + 1 < argc) simFaults.push_back(argv[++i]);
        else if (!std::strcmp(argv[i], "--make-project") && i + 1 < argc) {
            // The operator program's demo opens this project itself.
            StdMesCfg mes;
            mes.Load();
            benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(mes.strKestroPath.str());
            spec.ImageSize = 512 * 1024;
            spec.ExtraOpCfg = CHIPOP_SNALLOWED;   // the demo shows serial numbers
            spec.ImportFile = "demo.bin";          // and the data file the project was made from
            if (i + 2 < argc) spec.DevType = argv[i + 2];
            std::string error;
            if (benchflow::BuildProject(spec, argv[i + 1], &error) != 0) {
                std::fprintf(stderr, "tessaro-demo-bench: %s\n", error.c_str());
                return 1;
            }
            return 0;
        }
        else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kHelp, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "tessaro-demo-bench: unknown option %s\n%s", argv[i], kHelp);
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    const std::string home = fsx::ProgramFolder();
    OpenRunMainLog(&logger, &view);
    services.StartMes();
    const std::string mainLog = GetMainLogPath().str();

    const uint32_t imageSize = 512 * 1024;
    std::unique_ptr<SimProcess> progsim;
    if (sim) {
        Step("Starting simulated programmers (progsim)");
        progsim = std::make_unique<SimProcess>();
        std::string chip = "chipsize=" + std::to_string(imageSize) + ",slice=8192,keepalive=1000,startpresses=" +
                           std::to_string(kStartPresses);
        std::vector<std::string> args = {
            "--site", "ip=127.0.0.2,sockets=1,sn=DEMO0001,alias=Single-1," + chip,
            "--site", "ip=127.0.0.3,sockets=8,model=KX200,sn=DEMO0002,alias=Gang-2,codes=0:0:0:0:0:0x2074:0:0," + chip,
            "--site", "ip=127.0.0.4,sockets=8,model=KX100,btmboard=BtmBoard-QB01,sn=DEMO0003,alias=Bottom-3," + chip,
        };
        for (const std::string& f : simFaults) {
            args.push_back("--fault");
            args.push_back(f);
        }
        // progsim is built beside this program (the program folder may be elsewhere).
        std::string self(4096, '\0');
        ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
        self.resize(n > 0 ? size_t(n) : 0);
        if (!progsim->Start(fsx::Join(fsx::DirName(self), "progsim"), args)) {
            std::fprintf(stderr, "tessaro-demo-bench: the simulated programmers did not start\n");
            return 1;
        }
    }

    // The settings record the run's services read at the start.
    CDevMng& mng = GetDevMng();
    NetScanOptions loopback;
    if (sim) {
        loopback = mng.GetNetScanOptions();
        loopback.BroadcastAddr = "127.255.255.255";
        loopback.BindAddr = "127.0.0.1";
        mng.SetNetScanOverride(&loopback);
        // The simulated bench mixes families on purpose: no device-type matching.
        mng.m_setting.MatchDevTypeEn = 0;
        // No handler on the simulated bench: the programmers' start buttons start the jobs.
        mng.m_setting.AutoEn = 0;
    }
    // The console's per-socket table, passing every result on to the program's report.
    benchflow::ResultReporter reporter;

    Step("Scanning the network and connecting");
    benchflow::BenchReport report;
    // The simulated bench knows its sites: it connects those (not whatever else answers on
    // loopback), and one the scan misses failed to connect.
    std::vector<std::string> expected;
    if (sim) expected = {"DEMO0001", "DEMO0002", "DEMO0003"};
    std::map<std::string, int> connects;
    int connected = benchflow::ScanAndConnect(mng, &connects, sim ? &expected : nullptr);
    std::printf("   %d site(s) connected\n", connected);
    report.Connected(expected, connects, mng);
    if (Stopping()) return EndStopped(mng, false);
    if (connected == 0) {
        std::fprintf(stderr, "tessaro-demo-bench: no programmer answered the scan\n");
        return 1;
    }
    std::vector<SitePtr> sites = mng.GetSites(QUEUE_CONNECTED);
    for (const SitePtr& s : sites) {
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
    if (snOpt.On) spec.ExtraOpCfg |= CHIPOP_SNALLOWED;   // Program jobs number the chips
    spec.ImportFile = "demo.bin";   // the project shows its data file (bar, report, file imports)
    std::string projectPath = fsx::Join(home, "demo/demo.kxp");
    std::string error;
    if (benchflow::BuildProject(spec, projectPath, &error) != 0) {
        std::fprintf(stderr, "tessaro-demo-bench: %s\n", error.c_str());
        return 1;
    }
    std::printf("   %s (chip image %u KiB, programmer software %s)\n", projectPath.c_str(), imageSize / 1024,
                mes.strKestroPath.GetString());

    if (Stopping()) return EndStopped(mng, false);
    Step("Loading the project");
    if (ProjInfo().LoadProject(CString(projectPath)) != 0) return 1;
    if (Stopping()) return EndStopped(mng, false);
    if (snOpt.On) {
        Step("Serial numbers: the reference step generator");
        std::string why;
        if (!BindBenchSN(snOpt, fsx::Join(home, "demo/bench_sn.snc"), why)) {
            std::fprintf(stderr, "tessaro-demo-bench: serial numbers: %s\n", why.c_str());
            return 1;
        }
    }

    // The operation windows: the GUI thread is this one, pumping the window's queue.
    CManualDispatcher gui;
    OperationSetup setup;
    setup.Project = services.Download();
    setup.Report = &services.Report();
    setup.SetOperationCmd = [](uint32_t command) { ProjInfo().m_nOperationCmd = command; };
    const auto endOfWait = [](int seconds) { return uint32_t(seconds) * 1000u; };

    Step("Program window: preparing every site (project download)");
    {
        ConsoleOperationView view(CMD_PROGRAM, report);
        CDlgSiteCtl window(CMD_PROGRAM, gui, setup, &view);
        window.Open();
        gui.PumpUntil([&] { return (!window.IsInitialising() && gui.Pending() == 0) || Stopping(); }, endOfWait(120));
        report.Downloaded(mng);
        Step(sim ? "Program: each site starts when its programmer's start button asks (pressed twice)"
                 : "Program: each site starts when its programmer asks");
        const int jobs = sim ? kStartPresses : 1;
        gui.PumpUntil([&] { return (view.AllRan(jobs) && window.IsAllSitesIdle() && gui.Pending() == 0) || Stopping(); },
                      endOfWait(waitSeconds));
        const OperationTotals t = view.Totals();
        std::printf("   Program window totals: %u chip(s), %u passed, %u failed\n", unsigned(t.Total), unsigned(t.Pass),
                    unsigned(t.Fail));
        if (window.OnExit() != 0) {
            gui.PumpUntil([&] { return window.IsAllSitesIdle() && gui.Pending() == 0; }, endOfWait(60));
            window.OnExit();
        }
    }
    gui.Pump();   // what the closed window's panels posted is dropped
    if (Stopping()) return EndStopped(mng, snOpt.On);

    Step("Verify window: the operator presses Start on every panel");
    {
        ConsoleOperationView view(CMD_VERIFY, report);
        CDlgSiteCtl window(CMD_VERIFY, gui, setup, &view);
        window.Open();
        gui.PumpUntil([&] { return (!window.IsInitialising() && gui.Pending() == 0) || Stopping(); }, endOfWait(120));
        for (const auto& panel : window.Panels())
            if (panel->Site()->EnvReady && !Stopping()) panel->OnStart();
        gui.PumpUntil([&] { return (view.AllRan(1) && window.IsAllSitesIdle() && gui.Pending() == 0) || Stopping(); },
                      endOfWait(waitSeconds));
        const OperationTotals t = view.Totals();
        std::printf("   Verify window totals: %u chip(s), %u passed, %u failed\n", unsigned(t.Total), unsigned(t.Pass),
                    unsigned(t.Fail));
        if (window.OnExit() != 0) {
            gui.PumpUntil([&] { return window.IsAllSitesIdle() && gui.Pending() == 0; }, endOfWait(60));
            window.OnExit();
        }
    }
    gui.Pump();
    if (Stopping()) return EndStopped(mng, snOpt.On);
    // A ready site without its rows ran fewer jobs than it was asked to.
    // Without the simulator each site's programmer asks for one Program job within the wait.
    report.Expect(CMD_PROGRAM, sim ? kStartPresses : 1);
    report.Expect(CMD_VERIFY, 1);

    Step("Per-socket results (P pass, F fail with its code, - not used) and the site's counters");
    std::printf("   %-10s %-10s %-8s %-64s %s\n", "Site", "Alias", "Job", "Sockets 1..8", "Pass/Fail");
    // Site by site, its jobs in the order they ran.
    std::vector<benchflow::BenchReport::Row> rows = report.Rows();
    std::vector<std::string> order;
    for (const auto& row : rows)
        if (std::find(order.begin(), order.end(), row.SN) == order.end()) order.push_back(row.SN);
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        return std::find(order.begin(), order.end(), a.SN) < std::find(order.begin(), order.end(), b.SN);
    });
    for (const benchflow::BenchReport::Row& row : rows) {
        std::string cells;
        for (const std::string& c : row.Cells) {
            char cell[16];
            snprintf(cell, sizeof(cell), "%-8s", c.c_str());
            cells += cell;
        }
        std::printf("   %-10s %-10s %-8s %-64s %s\n", row.SN.c_str(), row.Alias.c_str(), row.Job.c_str(),
                    cells.c_str(), row.Counters.c_str());
    }
    const benchflow::BenchReport::Totals totals = report.Count();

    // The production report, saved as the operator program saves it when it closes
    // (log/Report, as [Log] chooses), before the sites go.
    Step("Saving the production report");
    ProjInfo().SaveReportOnClose(false);

    Step("Releasing the sites");
    sites.clear();   // the release frees them with their windows
    mng.ReleaseAllSites();
    const BufferReadCounts reads = BufferReads();
    std::printf("   buffer requests: %llu served, %llu sent in place from the chip buffer\n",
                (unsigned long long)reads.Served, (unsigned long long)reads.Lent);
    std::printf("\nLog folder: %s\n", GetSiteLogFolder().GetString());
    if (!mainLog.empty()) std::printf("Main log:   %s\n", mainLog.c_str());
    std::printf("%d of %d site(s) ready, %d of %d job(s) run, %d failed socket result(s)\n", totals.Ready,
                totals.Sites, totals.JobsRun, totals.Jobs, totals.FailedSockets);
    std::printf("%d failed job(s)\n", totals.FailedJobs);
    for (const benchflow::BenchReport::Failure& f : report.Failures())
        std::fprintf(stderr, "tessaro-demo-bench: site %s%s%s%s failed at %s: %s\n", f.SN.c_str(),
                     f.Alias.empty() ? "" : " (", f.Alias.c_str(), f.Alias.empty() ? "" : ")", f.Step.c_str(),
                     f.Detail.c_str());
    CloseMainLog();
    return report.ExitCode();
}
