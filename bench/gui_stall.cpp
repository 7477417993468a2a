// The GUI thread's longest wall-clock stall on the roads an operator takes, each scene in a
// process of its own (the program's application object, its main window, simulated sites):
//   sites      8 sites x 8 sockets running Program jobs through the operation window, the
//              main window's log fed with every line ([jobs] jobs a site, 30);
//   logfilter  Sites > Log Filter choosing a site over a log of 100,000 records;
//   demo       the demo client's Scan And Connect on its two services (two `tessaro
//              /Server` processes over `progsim`);
//   khandler   the automatic run with the K handler double: three 8-socket sites, the
//              double's modules A to C, a lot of nine chip loads.
// A thread of its own posts a ping to the GUI thread every 20 ms; a ping's lateness is the
// time from its post to the GUI thread taking it, and a scene's figure is the longest.
// Headline: the worst of the four in milliseconds (goal: each under 100 on a quiet machine).
// Run it in a private network namespace, as the tests (fixed discovery ports):
//   unshare -n bash -c 'ip link set lo up; build/bench/bench_gui_stall'
// `bench_gui_stall --scene NAME` runs one scene.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/sites/DevMng.h"
#include "jobs/ui/OperationWnd.h"
#include "foundation/ui/ButtonST.h"
#include "jobs/ui/SitePanel.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "project/ProjInfo.h"
#include "shell/JobCmdTable.h"
#include "shell/LogView.h"
#include "shell/MainFrame.h"
#include "shell/OperationHook.h"
#include "shell/ProjBars.h"
#include "shell/TessaroApp.h"
#include "console/BenchFlow.h"
#include "tools/progsim/SimSite.h"
#include "bench/GuiStall.h"
#include "bench/LongLog.h"

namespace fs = std::filesystem;

namespace {

using namespace guistall;

class QuietPrompt : public IPrompt {
public:
    int Ask(unsigned style, const std::string& text) override {
        std::fprintf(stderr, "asked: %s\n", text.c_str());
        return SafeAnswer(style);
    }
};

std::vector<benchflow::SimSiteSpec> Sites(int n, const char* net, const char* prefix) {
    std::vector<benchflow::SimSiteSpec> specs;
    for (int i = 0; i < n; ++i)
        specs.push_back({std::string(net) + std::to_string(i + 2), std::string(prefix) + std::to_string(i + 1),
                         "Gang-" + std::to_string(i + 1), "KX200", 8, {}});
    return specs;
}

// The program as it starts, its sites connected and a project loaded through the Project
// button.
struct Program {
    benchflow::SimBench bench;
    CTessaroApp app;
    CMainFrame* frame = nullptr;

    void Start(const std::string& home, const std::vector<benchflow::SimSiteSpec>& specs) {
        std::string error;
        if (!bench.Start(specs, false, 64 * 1024, &error)) Fail("the simulated sites: " + error);
        for (size_t i = 0; i < bench.Size(); ++i) bench.Site(i).SetStatusWord(0);
        app.Hooks.RunSiteManager = [] {};
        if (!app.InitInstance("")) Fail("the program's start");
        frame = app.MainFrame();
        CDevMng& mng = GetDevMng();
        bench.Attach(mng, 300);
        mng.m_setting.SensorInterval = 50;
        std::vector<std::string> only;
        for (const auto& s : specs) only.push_back(s.SN);
        if (benchflow::ScanAndConnect(mng, nullptr, &only) != int(specs.size())) Fail("the scan and connect");
        frame->ShowConnectedCount();
        benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(fsx::Join(BuildDir(), "Kestro"));
        spec.ImageSize = 64 * 1024;
        spec.DevType = mng.GetConnectedDevType().str();
        const std::string project = fsx::Join(home, "projects/stall.kxp");
        if (benchflow::BuildProject(spec, project, &error) != 0) Fail("the project: " + error);
        frame->ProjectBar()->ChooseFile = [project] { return QString::fromStdString(project); };
        frame->ProjectBar()->OnProject();
        if (!Pump([&] { return !frame->ProjectBar()->IsLoading() && ProjInfo().IsLoaded(); }, 60000) ||
            frame->ProjectBar()->LastLoadResult() != 0)
            Fail("the project load");
    }
    void End() {
        frame->close();
        app.ExitInstance();
    }

    // Program on the toolbar: the operation window, run until `done` says so; every
    // `tickMs` `tick` runs on the open window. The longest stall from the click to the
    // window's close.
    double RunOperation(const std::function<void(COperationWnd&)>& tick, const std::function<bool(COperationWnd&)>& done,
                        int limitMs) {
        QAction* program = nullptr;
        for (QAction* a : frame->JobToolBar()->actions())
            if (a->text() == QStringLiteral("Program")) program = a;
        if (!program || !program->isEnabled()) Fail("the Program button");
        QElapsedTimer clock;
        bool ended = false;
        QTimer driver;
        driver.setInterval(100);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            COperationWnd* wnd = CurrentOperationWindow();
            if (!wnd || !wnd->isVisible() || ended || !wnd->InitFinished()) return;
            tick(*wnd);
            if (done(*wnd) || clock.elapsed() > limitMs) {
                if (clock.elapsed() > limitMs) std::fprintf(stderr, "the scene ran out of time\n");
                ended = true;
                wnd->OnExit();
                if (wnd->isVisible()) wnd->done(QDialog::Rejected);
            }
        });
        StallMeter meter;
        clock.start();
        meter.Start();
        driver.start();
        program->trigger();   // returns once the window closed
        driver.stop();
        return meter.Stop();
    }
};

// 8 sites x 8 sockets: every idle panel starts its next job until each site ran `jobs`.
double SceneSites(int jobs) {
    const std::string home = ProgramFolder();
    WriteFile(fsx::Join(home, "TessaroCfg.ini"),
              "[DevScan]\nAutoConnect=2\nScanNET=1\nScanUSB=0\n[Project]\nMatchDevTypeEn=0\n"
              "[Automatic]\nAutoEn=0\n[Sound]\nSoundEn=0\n[ADPNOTIFY]\nNotifyEn=0\n");
    Program p;
    p.Start(home, Sites(8, "127.0.16.", "LOAD000"));
    int started = 0;
    const double worst = p.RunOperation(
        [&](COperationWnd& wnd) {
            for (CSitePanel* panel : wnd.Panels())
                if (started < 8 * jobs && panel->StartButton()->isEnabled()) {
                    panel->StartButton()->click();
                    ++started;
                }
        },
        [&](COperationWnd& wnd) { return started >= 8 * jobs && wnd.Control().IsAllSitesIdle(); }, 120000);
    std::printf("sites: %d jobs on 8 sites x 8 sockets\n", started);
    p.End();
    return worst;
}

// Sites > Log Filter over a long run's log: a site chosen, then All again.
double SceneLogFilter(int records) {
    const std::string home = ProgramFolder();
    WriteFile(fsx::Join(home, "TessaroCfg.ini"), "[DevScan]\nAutoConnect=0\nScanNET=0\nScanUSB=0\n[Sound]\nSoundEn=0\n");
    CTessaroApp app;
    app.Hooks.RunSiteManager = [] {};
    if (!app.InitInstance("")) Fail("the program's start");
    CMainFrame* frame = app.MainFrame();
    const std::string path = fsx::Join(home, "long-run.html");
    benchlog::WriteLongLog(path, records);
    CLogView* view = frame->LogView();
    view->SetLogFilePath(QString::fromStdString(path));
    Pump([] { return false; }, 200);
    StallMeter meter;
    meter.Start();
    view->ApplyFilter(QStringLiteral("[Site:Gang-3"), true);
    const bool filled = Pump([&] { return !view->Refilling(); }, 60000) && view->count() > records / 9;
    const int shown = view->count();
    view->ApplyFilter(QString(), false);
    Pump([&] { return !view->Refilling(); }, 60000);
    Pump([] { return false; }, 100);
    const double worst = meter.Stop();
    std::printf("logfilter: %d records, %d lines shown for one site%s\n", records, shown, filled ? "" : " (not filled)");
    frame->close();
    app.ExitInstance();
    return worst;
}

// The automatic run with the K handler double on three sites, Automatic > Connect to the
// lot's end.
double SceneKHandler(int lot) {
    const std::string home = ProgramFolder();
    const std::string ptyFile = fsx::Join(home, "khandler.pty"), out = fsx::Join(home, "khandler.out");
    const std::string exe = BuildDir() + "/bin/khandler-sim";
    const std::string lotText = std::to_string(lot);
    const pid_t handler = fork();
    if (handler == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        execl(exe.c_str(), exe.c_str(), "--modules", "A:8,B:8,C:8", "--lot", lotText.c_str(), "--pty-file",
              ptyFile.c_str(), nullptr);
        _exit(127);
    }
    std::string pty;
    Pump([&] {
        std::ifstream in(ptyFile);
        std::getline(in, pty);
        return !pty.empty();
    }, 5000);
    if (pty.empty()) Fail("khandler-sim");
    WriteFile(fsx::Join(home, "TessaroCfg.ini"),
              "[DevScan]\nAutoConnect=2\nScanNET=1\nScanUSB=0\n[Project]\nMatchDevTypeEn=0\n"
              "[Automatic]\nAutoEn=1\nAutoScanAndConnect=0\nAutoProtocal=KProtocal\n"
              "[KProtocal]\nComm=UART\nCommUartDevice=" + pty + "\n"
              "[AutoSiteMap]\nSiteMap=<Gang-1,A><Gang-2,B><Gang-3,C>\n[Sound]\nSoundEn=0\n[ADPNOTIFY]\nNotifyEn=0\n");
    Program p;
    p.Start(home, Sites(3, "127.0.18.", "AUTO000"));
    QAction* connect = p.frame->FindAction(ID_AUTO_CONNECT);
    if (!connect || !connect->isEnabled()) Fail("Automatic > Connect");
    StallMeter meter;
    meter.Start();
    connect->trigger();
    Pump([] { return false; }, 500);
    int status = -1;
    const double run = p.RunOperation([](COperationWnd&) {},
                                      [&](COperationWnd& wnd) {
                                          if (status < 0 && waitpid(handler, &status, WNOHANG) != handler) status = -1;
                                          return status >= 0 && wnd.Control().IsAllSitesIdle();
                                      },
                                      180000);
    const double worst = std::max(meter.Stop(), run);
    if (status < 0) {
        kill(handler, SIGKILL);
        waitpid(handler, nullptr, 0);
    }
    std::ifstream in(out);
    std::string line, summary;
    while (std::getline(in, line))
        if (line.find("lot done") != std::string::npos) summary = line;
    std::printf("khandler: %s\n", summary.empty() ? "the lot did not end" : summary.c_str());
    p.End();
    return worst;
}

const char* const kScenes[] = {"sites", "logfilter", "demo", "khandler"};

int RunScene(const std::string& name, int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QuietPrompt prompt;
    SetPrompt(&prompt);
    double worst = -1;
    if (name == "sites") worst = SceneSites(30);
    else if (name == "logfilter") worst = SceneLogFilter(100000);
    else if (name == "khandler") worst = SceneKHandler(9);
    else Fail("no scene " + name);
    std::printf("scene %s: %.0f ms (the GUI thread's most CPU between two pings: %.0f ms)\n", name.c_str(), worst,
                StallMeter::LongestWork());
    std::fflush(stdout);
    // The scene's threads and windows are not torn down one by one: the process ends here.
    std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--scene") return RunScene(argv[2], argc, argv);
    double worst = 0;
    bool failed = false;
    for (const char* scene : kScenes) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        const std::string command =
            std::string(scene) == "demo" ? "'" + self + "_demo' 2>&1" : "'" + self + "' --scene " + scene + " 2>&1";
        FILE* child = popen(command.c_str(), "r");
        if (!child) Fail("starting a scene");
        char line[4096];
        double figure = -1;
        std::string text;
        while (std::fgets(line, sizeof line, child)) {
            text += line;
            double v = 0;
            if (std::sscanf(line, ("scene " + std::string(scene) + ": %lf ms").c_str(), &v) == 1) figure = v;
        }
        const int rc = pclose(child);
        if (figure < 0 || rc != 0) {
            std::printf("%s: FAILED\n%s", scene, text.c_str());
            failed = true;
            continue;
        }
        // The scene's own lines: what it ran, and its figure.
        const std::string own = std::string(scene) + ":", head = "scene " + own;
        for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
            if (text.compare(at, own.size(), own) == 0 || text.compare(at, head.size(), head) == 0)
                std::printf("%s\n", text.substr(at, nl - at).c_str());
        std::fflush(stdout);
        worst = std::max(worst, figure);
    }
    std::printf("bench gui_stall: %.0f\n", worst);
    return failed ? 1 : 0;
}
