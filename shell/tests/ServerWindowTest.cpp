// The server mode with its main window ([OCX] WindowEn=1) as the program runs it: the
// start-up shows the main window titled as server mode and serves the remote-control
// interface from its event loop; a client loads a project, prepares a simulated site and
// runs a Program job on it, and the operation window the frame shows for remote jobs
// follows the job (its panel counts it); the operator's own Start there runs a job whose
// result the client is told. Screenshots mid-job and after.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "RmtServer/DemoSites.h"
#include "RmtServer/ServerMode.h"
#include "RmtServer/client/RmtClient.h"
#include "RmtServer/tests/RmtTestSupport.h"
#include "devices/sites/DevMng.h"
#include "foundation/LogMsg.h"
#include "foundation/ui/ButtonST.h"
#include "jobs/ui/OperationWnd.h"
#include "jobs/ui/SitePanel.h"
#include "jobs/reports/Reporter.h"
#include "devices/sites/SiteUtil.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/ProjInfo.h"
#include "shell/MainFrame.h"
#include "shell/QtBridge.h"
#include "shell/TessaroApp.h"
#include "shell/app/ServerDemo.h"
#include "shell/app/ServerFront.h"
#include "shell/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"
#include "console/BenchFlow.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

uint32_t SitePass(CDevMng& mng) {
    for (const SitePtr& s : mng.GetSites(QUEUE_CONNECTED))
        if (s->SN == "SRVWIN01") return s->PassCnt[GetCmdIndex(CMD_PROGRAM)];
    return 0;
}

std::string ShotPath(const char* name) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    return fsx::Join(dir, name);
}

// The main window and the operation window side by side, as the operator sees them.
bool SaveShot(CMainFrame& frame, const char* name, int* panels, QString* passText) {
    COperationWnd* wnd = nullptr;
    for (COperationWnd* w : frame.findChildren<COperationWnd*>())
        if (w->isVisible()) wnd = w;
    if (!wnd) return false;
    if (panels) *panels = int(wnd->Panels().size());
    if (passText) *passText = wnd->TotalText(QStringLiteral("Pass"));
    const QPixmap main = frame.grab();
    const QPixmap op = wnd->grab();
    QPixmap both(main.width() + op.width() + 10, std::max(main.height(), op.height()));
    both.fill(Qt::darkGray);
    QPainter p(&both);
    p.drawPixmap(0, 0, main);
    p.drawPixmap(main.width() + 10, 0, op);
    p.end();
    return both.save(QString::fromStdString(ShotPath(name)));
}

// The panel of the operation window the server's main window shows (its only site).
CSitePanel* ServerPanel(CTessaroApp& app) {
    CMainFrame* frame = app.MainFrame();
    if (!frame) return nullptr;
    for (COperationWnd* w : frame->findChildren<COperationWnd*>())
        if (w->isVisible() && !w->Panels().empty()) return w->Panels().front();
    return nullptr;
}

}  // namespace

TEST(ServerWindow, RemoteJobDrivesTheOperationWindowOfTheServerModesMainWindow) {
    TestApp();
    const std::string home = testsupport::ProgramFolder();
    fs::copy_file(testsupport::BuildDir() + "/bin/libvelbin.so", fsx::Join(home, "libvelbin.so"),
                  fs::copy_options::overwrite_existing);
    const std::string kestro = fsx::Join(testsupport::BuildDir(), "Kestro");
    fsx::MakeDirs(fsx::Join(home, "mes"));
    ASSERT_TRUE(WriteProfileString(fsx::Join(home, "mes/StdMes.ini"), "Config", "KestroPath", kestro.c_str()));
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(home, "TessaroCfg.ini"),
                                     "[OCX]\nWindowEn=1\n[Sound]\nSoundEn=0\n[ADPNOTIFY]\nNotifyEn=0\n"
                                     "[Project]\nMatchDevTypeEn=0\n[Log]\nReportAutoSave=0\n"));

    // One simulated 8-socket programmer, connected; each job takes a while.
    benchflow::SimBench bench;
    std::string error;
    ASSERT_TRUE(bench.Start({{"127.0.31.2", "SRVWIN01", "SrvWin-1", "", 8, {{"jobms", "1500"}}}}, false, 64 * 1024,
                            &error))
        << error;
    CDevMng& mng = GetDevMng();
    bench.Attach(mng, 300);
    mng.m_setting.ScanNET = 1;
    mng.m_setting.MatchDevTypeEn = 0;
    std::vector<std::string> only = {"SRVWIN01"};
    ASSERT_EQ(benchflow::ScanAndConnect(mng, nullptr, &only), 1);
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(kestro);
    spec.ImageSize = 64 * 1024;
    spec.DevType = mng.GetConnectedDevType().str();
    const std::string project = fsx::Join(home, "projects/srvwin.kxp");
    ASSERT_EQ(benchflow::BuildProject(spec, project, &error), 0) << error;

    const int port = rmtclient::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    rmtclient::ReadySemaphore ready(port);
    ASSERT_TRUE(ready.Valid());

    CTessaroApp app;
    app.Server = [&app](const std::string& line, bool) { return RunWindowServer(line, app); };
    std::atomic<bool> midShot{false}, afterShot{false}, jobPassed{false};
    // The production report's totals of the site beside the panel's counters.
    struct Counts {
        int ReportPass = -1, ReportFail = -1;
        uint32_t Pass = 0, Fail = 0;
    } remoteReport, panelReport;
    auto ReportAfter = [&mng](Counts& c) {
        CReporter::Instance().GetSiteTotals("SRVWIN01", c.ReportPass, c.ReportFail);
        for (const SitePtr& s : mng.GetSites(QUEUE_CONNECTED))
            if (s->SN == "SRVWIN01") {
                c.Pass = s->PassCnt[GetCmdIndex(CMD_PROGRAM)];
                c.Fail = s->FailCnt[GetCmdIndex(CMD_PROGRAM)];
            }
    };
    std::atomic<int> midPanels{-1}, afterProgress{-1}, localResults{0};
    std::atomic<bool> localStartEnabled{false};
    std::string localResult;
    QString title, status, afterPass;
    std::thread client([&] {
        struct Quit {
            ~Quit() { PostServerQuit(); }
        } quit;
        if (!ready.Wait(20s)) return;
        rmtclient::RmtClient c(0);
        c.connect(port);
        rmttest::Recorder rec;
        c.onCallback(rec.Handler());
        if (c.monitor(true) != 0) return;
        rmttest::Received r;
        CSerial load(0);
        load << CString(project);
        if (c.doCmd("LoadProject", load) != 0 || !rec.WaitFor("SetLoadResult", r, 30s)) return;
        if (c.doCmd("InitSiteEnv", CSerial(0)) != 0 || !rec.WaitFor("SetInitResult", r, 60s)) return;
        CSerial job(0);
        job << CString("SRVWIN01") << CString("Program");
        if (c.doCmd("DoJob", job) != 0) return;
        std::this_thread::sleep_for(700ms);
        RunOnGuiThread(
            [&] {
                CMainFrame* frame = app.MainFrame();
                if (!frame) return;
                title = frame->windowTitle();
                int panels = -1;
                midShot = SaveShot(*frame, "server-window-midjob.png", &panels, nullptr);
                midPanels = panels;
            },
            10000);
        if (!rec.WaitFor("SetJobResultExt", r, 30s)) return;
        CSerial result(0);
        rmtclient::FromRmtData({0, int(r.Data.size()), r.Data}, result);
        CString sn, name;
        uint32_t sockets = 0, word = 0;
        result >> sn >> name >> sockets >> word;
        jobPassed = word == 0xAAAA;
        std::this_thread::sleep_for(300ms);   // the panel shows the result
        RunOnGuiThread(
            [&] {
                if (CMainFrame* frame = app.MainFrame())
                    afterShot = SaveShot(*frame, "server-window-after.png", nullptr, &afterPass);
                if (CSitePanel* panel = ServerPanel(app)) afterProgress = panel->ProgressValue();
            },
            10000);
        ReportAfter(remoteReport);

        // The operator presses Start on the server's window: the job runs, and the client,
        // which did not ask for it, is told its result as for its own jobs.
        rec.Clear();
        RunOnGuiThread(
            [&] {
                if (CSitePanel* panel = ServerPanel(app)) {
                    localStartEnabled = panel->StartButton()->isEnabled();
                    panel->StartButton()->click();
                }
            },
            10000);
        if (!rec.WaitFor("SetJobResultExt", r, 30s)) return;
        CSerial local(0);
        rmtclient::FromRmtData({0, int(r.Data.size()), r.Data}, local);
        uint32_t passTotal = 0, failTotal = 0;
        local >> sn >> name >> sockets >> word >> passTotal >> failTotal;
        localResult = std::string(sn.GetString()) + " " + name.GetString() + " " + std::to_string(sockets) + " " +
                      std::to_string(word) + " " + std::to_string(passTotal) + "/" + std::to_string(failTotal);
        localResults = int(rec.All("SetJobResult").size());
        // Its end: the Start button back and the panel's counter past the remote job's.
        CSitePanel* panel = nullptr;
        RunOnGuiThread([&] { panel = ServerPanel(app); }, 10000);
        if (!panel) return;
        const auto until = std::chrono::steady_clock::now() + 30s;
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(100ms);
            RunOnGuiThread([&] { ended = panel->StartButton()->isEnabled() && SitePass(mng) >= 16; }, 10000);
        }
        std::this_thread::sleep_for(300ms);
        ReportAfter(panelReport);
    });
    const bool started = app.InitInstance("/Server Port=" + std::to_string(port) + " Demo=0");
    client.join();
    EXPECT_TRUE(started);
    EXPECT_TRUE(app.ServerModeRan());
    EXPECT_EQ(app.ExitCode(), 0);
    EXPECT_TRUE(title.endsWith(QStringLiteral(" - Server Mode"))) << title.toStdString();
    EXPECT_TRUE(midShot) << "no operation window mid-job";
    EXPECT_EQ(midPanels.load(), 1);
    EXPECT_TRUE(jobPassed);
    EXPECT_TRUE(afterShot);
    EXPECT_EQ(afterPass.toStdString(), "8");
    EXPECT_EQ(afterProgress.load(), 100) << "the panel's bar ends full after the remote job";
    EXPECT_TRUE(localStartEnabled);
    EXPECT_EQ(localResult, "SRVWIN01 Program 8 " + std::to_string(0xAAAA) + " 16/0");
    EXPECT_EQ(localResults.load(), 1);
    EXPECT_EQ(remoteReport.Pass, 8u);
    EXPECT_EQ(remoteReport.ReportPass, 8) << "the report counts the remote job";
    EXPECT_EQ(panelReport.Pass, 16u);
    EXPECT_EQ(panelReport.ReportPass, 16) << "the report counts the job started on the panel";
    EXPECT_EQ(panelReport.ReportFail, int(panelReport.Fail));
    app.ExitInstance();
    ParkViewSink();
    ResetDevMng();
    ResetProjInfo();
    bench.Stop();
}

// The demo sites' window: a panel per demo site with a box per socket it has; the
// operator's "NG" makes that socket's next demo job fail, the delay is the job's length, a
// socket the client turned off is disabled, and the window does not close on its own.
TEST(ServerWindow, DemoSitesWindowSetsEachSocketsNextResultAndTheDelay) {
    TestApp();
    const std::string ini = fsx::Join(testsupport::ProgramFolder(), "DemoCfg.ini");
    ASSERT_TRUE(fsx::WriteFileAtomic(ini, "[Demo]\nDevType=KX80\nSiteNum=2\nSocketNumPerSite=3\nDelay=200\n"));
    DemoCfg cfg;
    ASSERT_EQ(cfg.Load(ini.c_str()), 0);
    CDlgServerDemo dlg(cfg);
    dlg.show();
    ASSERT_EQ(dlg.Panels().size(), 2u);
    CDlgDemoSite& first = *dlg.Panels()[0];
    EXPECT_EQ(first.title().toStdString(), "Site01");
    EXPECT_TRUE(first.Socket(2)->isVisible());
    EXPECT_FALSE(first.Socket(3)->isVisible()) << "a socket the site does not have";
    EXPECT_EQ(first.Socket(0)->currentText().toStdString(), "OK");

    first.Socket(1)->setCurrentIndex(1);   // NG
    dlg.DelayEdit()->setText(QStringLiteral("1500"));
    {
        std::lock_guard<std::mutex> g(cfg.Lock);
        EXPECT_EQ(cfg.Sites[0]->SktState[1], 3);
        EXPECT_EQ(cfg.Sites[0]->SktState[0], 2);
        EXPECT_EQ(cfg.Delay, 1500);
        cfg.Sites[1]->SktState[2] = 0;   // the client turned it off
    }
    dlg.RefreshSites();
    EXPECT_FALSE(dlg.Panels()[1]->Socket(2)->isEnabled());
    dlg.Panels()[1]->Socket(2)->setCurrentIndex(1);
    {
        std::lock_guard<std::mutex> g(cfg.Lock);
        EXPECT_EQ(cfg.Sites[1]->SktState[2], 0) << "a disabled socket stays off";
    }
    PumpUntil([] { return false; }, 50);
    ASSERT_TRUE(dlg.grab().save(QString::fromStdString(ShotPath("server-demo-sites.png"))));
    dlg.close();
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(dlg.isVisible()) << "the window goes with the server";
}
