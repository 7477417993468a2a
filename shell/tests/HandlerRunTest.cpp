// The operator program's automatic run with the K handler double, as the operator clicks it:
// the program starts (CTessaroApp, the run's services), the sites connect, the project
// loads through the Project button, Automatic > Connect opens the handler's line, Program
// opens the operation window; the double puts chips into its modules, the panels start the
// jobs by themselves, the results go back to the double and the window counts them.
// Screenshots of each window on the way: <build>/screenshots/handler-run-*.png.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "devices/sites/DevMng.h"
#include "jobs/ui/OperationWnd.h"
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
#include "shell/tests/QtTestApp.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "console/BenchFlow.h"
#include "tools/progsim/SimSite.h"

namespace fs = std::filesystem;

namespace {

using testsupport::ReadAll;

std::string ShotPath(const char* name) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    return fsx::Join(dir, name);
}

void Shot(QWidget& w, const char* name) {
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(w.grab().save(QString::fromStdString(ShotPath(name)))) << name;
}

class RecordingPrompt : public IPrompt {
public:
    int Ask(unsigned style, const std::string& text) override {
        std::lock_guard<std::mutex> g(m_lock);
        Texts.push_back(text);
        return SafeAnswer(style);
    }
    std::vector<std::string> Taken() {
        std::lock_guard<std::mutex> g(m_lock);
        return Texts;
    }
    std::vector<std::string> Texts;
    std::mutex m_lock;
};

// The main window's log view: whether a line holds text; all of it.
bool LogHas(CMainFrame& frame, const char* text) {
    for (int i = 0; i < frame.LogView()->count(); i++)
        if (frame.LogView()->LineText(i).contains(QString::fromUtf8(text))) return true;
    return false;
}
std::string LogText(CMainFrame& frame) {
    std::string all;
    for (int i = 0; i < frame.LogView()->count(); i++) all += frame.LogView()->LineText(i).toStdString() + "\n";
    return all;
}

QAction* ToolbarAction(QToolBar* bar, const QString& text) {
    for (QAction* a : bar->actions())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

TEST(AutomaticRun, ConnectPlacesChipsRunsTheJobsAndReportsToTheKHandler) {
    TestApp();
    ResetDevMng();
    ResetProjInfo();
    RecordingPrompt prompt;
    SetPrompt(&prompt);
    const std::string home = fsx::ProgramFolder();
    for (const char* lib : {"libvelbin.so", "libfrostid.so"})
        fs::copy_file(testsupport::BuildDir() + "/bin/" + lib, fsx::Join(home, lib), fs::copy_options::overwrite_existing);
    // The edition's pictures (toolbar, banner), as the build's program folder has them.
    for (const char* archive : {"Norv.ares", "Quor.ares"})
        fs::copy_file(testsupport::BuildDir() + "/bin/data/" + archive, fsx::Join(home, std::string("data/") + archive),
                      fs::copy_options::overwrite_existing);
    const std::string kestro = fsx::Join(testsupport::BuildDir(), "Kestro");
    fsx::MakeDirs(fsx::Join(home, "mes"));
    std::ofstream(fsx::Join(home, "mes/StdMes.ini")) << "[Config]\nKestroPath=" << kestro << "\n";

    // The handler: module A holds Single-1's chip, module B Gang-2's eight; a lot of four
    // chip loads (two per module), each module's chips swapped in the double's usual time
    // (longer than the PC's repetitions of a done frame, as a handler's mechanics are).
    const std::string ptyFile = fsx::Join(home, "khandler.pty"), out = fsx::Join(home, "khandler.out");
    testsupport::ChildProcess handler("khandler-sim", {"--modules", "A:1,B:8", "--lot", "4", "--pty-file", ptyFile}, out);
    ASSERT_TRUE(handler.Started());
    ASSERT_TRUE(PumpUntil([&] { return !ReadAll(ptyFile).empty(); }, 5000)) << ReadAll(out);
    std::string pty = ReadAll(ptyFile);
    pty.erase(pty.find_last_not_of("\n") + 1);

    // The programmers; Gang-2's socket 6 fails every job.
    benchflow::SimBench bench;
    std::string error;
    ASSERT_TRUE(bench.Start({{"127.0.18.2", "AUTO0001", "Single-1", "", 1, {}},
                             {"127.0.18.3", "AUTO0002", "Gang-2", "KX200", 8, {}}},
                            false, 64 * 1024, &error))
        << error;
    for (size_t i = 0; i < bench.Size(); ++i) bench.Site(i).SetStatusWord(0);
    std::vector<uint32_t> codes(8, 0);
    codes[5] = 0x2074;
    for (int i = 0; i < 4; ++i) bench.Site(1).QueueJobCodes(codes);

    // The settings an operator makes on the Automatic page: the K handler on the double's
    // line, each site's module.
    std::ofstream(fsx::Join(home, "TessaroCfg.ini"))
        << "[DevScan]\nAutoConnect=2\nScanNET=1\nScanUSB=0\n[Project]\nMatchDevTypeEn=0\n"
        << "[Automatic]\nAutoEn=1\nAutoScanAndConnect=0\nAutoProtocal=KProtocal\n"
        << "[KProtocal]\nComm=UART\nCommUartDevice=" << pty << "\n"
        << "[AutoSiteMap]\nSiteMap=<Single-1,A><Gang-2,B>\n"
        << "[Sound]\nSoundEn=0\n";

    {
        CTessaroApp app;
        app.Hooks.RunSiteManager = [] {};
        ASSERT_TRUE(app.InitInstance(""));
        CMainFrame* frame = app.MainFrame();
        ASSERT_NE(frame, nullptr);
        // The site manager's scan and connect, on the bench's sites.
        CDevMng& mng = GetDevMng();
        bench.Attach(mng, 300);
        mng.m_setting.SensorInterval = 50;
        const std::vector<std::string> only{"AUTO0001", "AUTO0002"};
        ASSERT_EQ(benchflow::ScanAndConnect(mng, nullptr, &only), 2);
        frame->ShowConnectedCount();

        // Project > the Project button, the file chosen.
        benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(kestro);
        spec.ImageSize = 64 * 1024;
        spec.DevType = mng.GetConnectedDevType().str();
        const std::string project = fsx::Join(home, "projects/auto.kxp");
        ASSERT_EQ(benchflow::BuildProject(spec, project, &error), 0) << error;
        frame->ProjectBar()->ChooseFile = [&] { return QString::fromStdString(project); };
        frame->ProjectBar()->OnProject();
        ASSERT_TRUE(PumpUntil([&] { return !frame->ProjectBar()->IsLoading() && ProjInfo().IsLoaded(); }, 30000));
        ASSERT_EQ(frame->ProjectBar()->LastLoadResult(), 0);

        // Automatic > Connect.
        QAction* connect = frame->FindAction(ID_AUTO_CONNECT);
        ASSERT_NE(connect, nullptr);
        bool menuShown = false;   // the menu bar has Automatic with automatic mode on
        for (QAction* a : frame->menuBar()->actions()) menuShown |= a->text() == "Automatic" && a->isVisible();
        EXPECT_TRUE(menuShown);
        ASSERT_TRUE(connect->isEnabled());
        connect->trigger();
        ASSERT_TRUE(PumpUntil([&] { return LogHas(*frame, "CmdString: "); }, 2000)) << LogText(*frame);
        for (const std::string& t : prompt.Taken()) ADD_FAILURE() << "asked: " << t;
        Shot(*frame, "handler-run-connected.png");

        // Program: the operation window runs the lot by itself.
        PumpUntil([] { return false; }, 100);
        QAction* program = ToolbarAction(frame->JobToolBar(), QStringLiteral("Program"));
        ASSERT_NE(program, nullptr);
        ASSERT_TRUE(program->isEnabled());
        bool shotMid = false, ended = false, timedOut = false;
        QElapsedTimer clock;
        clock.start();
        QString pass, fail, total;
        QTimer driver;
        driver.setInterval(50);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            COperationWnd* wnd = CurrentOperationWindow();
            if (!wnd || !wnd->isVisible() || ended) return;
            if (!shotMid && wnd->InitFinished() && wnd->TotalText("Total") != "0") {
                shotMid = true;
                Shot(*wnd, "handler-run-operation-midlot.png");
            }
            const bool lotDone = handler.Wait(0) == 0 && wnd->Control().IsAllSitesIdle() && wnd->TotalText("Total") == "18";
            if (lotDone || clock.elapsed() > 90000) {
                timedOut = !lotDone;
                ended = true;
                pass = wnd->TotalText("Pass");
                fail = wnd->TotalText("Fail");
                total = wnd->TotalText("Total");
                wnd->StatusButton()->click();   // the run status beside it
                PumpUntil([] { return false; }, 50);
                Shot(*wnd, "handler-run-operation-done.png");
                Shot(*wnd->RunStatus(), "handler-run-status.png");
                wnd->OnExit();
                if (wnd->isVisible()) wnd->done(QDialog::Rejected);
            }
        });
        driver.start();
        program->trigger();   // returns once the window closed
        driver.stop();
        EXPECT_FALSE(timedOut) << ReadAll(out) << LogText(*frame);
        EXPECT_TRUE(shotMid);
        EXPECT_EQ(pass, "16");
        EXPECT_EQ(fail, "2");
        EXPECT_EQ(total, "18");
        Shot(*frame, "handler-run-after.png");
        // The double ended its lot and closed its line: Connect again says it failed (at
        // once), Disconnect lets the link go quietly.
        EXPECT_TRUE(LogHas(*frame, "was closed")) << LogText(*frame);
        QElapsedTimer again;
        again.start();
        connect->trigger();
        EXPECT_LT(again.elapsed(), 10000);
        const std::vector<std::string> asked = prompt.Taken();
        EXPECT_NE(std::find(asked.begin(), asked.end(), "Connect Automatic Device Failed"), asked.end())
            << testing::PrintToString(asked);
        frame->FindAction(ID_AUTO_DISCONNECT)->trigger();
        EXPECT_EQ(prompt.Taken().size(), asked.size()) << testing::PrintToString(prompt.Taken());
        frame->close();
        app.ExitInstance();
    }
    // The double got every result, with the failing socket's bin.
    const std::string text = ReadAll(out);
    std::vector<std::string> lines;
    const std::regex result("khandler-sim: result module ([AB]) load ([12]): ([PF]+) pass ([0-9]) fail ([0-9])");
    for (std::sregex_iterator it(text.begin(), text.end(), result), e; it != e; ++it) lines.push_back(it->str());
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "khandler-sim: result module A load 1: P pass 1 fail 0",
                         "khandler-sim: result module A load 2: P pass 1 fail 0",
                         "khandler-sim: result module B load 1: PPPPPFPP pass 7 fail 1",
                         "khandler-sim: result module B load 2: PPPPPFPP pass 7 fail 1",
                     }))
        << text;
    EXPECT_NE(text.find("khandler-sim: lot done: 4 results, 16 sockets passed, 2 failed"), std::string::npos) << text;
    SetPrompt(nullptr);
    ParkViewSink();
    ResetDevMng();
    ResetProjInfo();
}
