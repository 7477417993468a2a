// The operation window as the operator program opens it (the site view as its grid, the
// Qt dispatcher), over simulated programmers and a loaded project: the sites take the
// project, the operator's Start runs jobs, the panels and the totals show the results,
// refusals while a site works, adapter enables, the countdown window, the test loop; and
// the window written as PNGs to <build>/screenshots/ mid-job and after the job.
#include <gtest/gtest.h>
#include <json/json.h>

#include <QCheckBox>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QSpinBox>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <atomic>
#include <ctime>

#include "devices/sites/DevMng.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/ui/ButtonST.h"
#include "foundation/ui/UiText.h"
#include "jobs/DlgSite.h"
#include "jobs/OperationCtl.h"
#include "devices/ui/SiteDialogs.h"
#include "jobs/reports/Reporter.h"
#include "jobs/reports/ui/ProductionWindows.h"
#include "jobs/ui/AutoStartDlg.h"
#include "jobs/ui/OperationWnd.h"
#include "jobs/ui/SitePanel.h"
#include "jobs/ui/SoundPlayer.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "foundation/Serial.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/ui/SNCfgDialogs.h"
#include "project/ChipOption.h"
#include "project/LoadedProjectLink.h"
#include "project/ProjInfo.h"
#include "shell/JobCmdTable.h"
#include "shell/LogView.h"
#include "shell/MainFrame.h"
#include "shell/OperationHook.h"
#include "shell/QtBridge.h"
#include "shell/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"
#include "console/BenchFlow.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"
#include "tools/progsim/SimWire.h"
#include "tools/progsim/SiteTools.h"

namespace fs = std::filesystem;

namespace {

std::string ShotPath(const char* name) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    return fsx::Join(dir, name);
}

class RecordingPrompt : public IPrompt {
public:
    int Ask(unsigned style, const std::string& text) override {
        Texts.push_back(text);
        return SafeAnswer(style);
    }
    bool Told(const std::string& text) const { return std::find(Texts.begin(), Texts.end(), text) != Texts.end(); }
    std::vector<std::string> Texts;
};

QColor Rgb(uint32_t rgb) { return QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)); }

// A Program job that takes its time: progress in ten steps, then every socket's state as
// scripted (a code other than 0 fails the socket).
progsim::CommandHandler SlowJob(uint32_t stepMs, std::vector<uint32_t> codes = {}) {
    return [stepMs, codes](progsim::Session& s, const progsim::Command&) {
        progsim::Reply reply;
        s.LogText(0, "Program Start\n");
        for (uint32_t i = 1; i <= 10; ++i) {
            if (!s.Progress(i, 10) || !s.Work(stepMs)) return reply;
        }
        std::vector<uint32_t> words(s.Config().Sockets, 2u);
        for (size_t i = 0; i < words.size() && i < codes.size(); ++i)
            if (codes[i] != 0) words[i] = 4u;
        s.SocketStatus(words);
        s.LogText(0, "Program Done\n");
        return reply;
    };
}

// The same job that also reports each socket's result code (tag 0x20000402), which the
// production record counts.
progsim::CommandHandler SlowJobWithResults(uint32_t stepMs) {
    return [stepMs](progsim::Session& s, const progsim::Command&) {
        progsim::Reply reply;
        for (uint32_t i = 1; i <= 10; ++i) {
            if (!s.Progress(i, 10) || !s.Work(stepMs)) return reply;
        }
        s.SocketStatus(std::vector<uint32_t>(s.Config().Sockets, 2u));
        progsim::ByteWriter codes;
        for (uint32_t i = 0; i < s.Config().Sockets; ++i) codes.U32(0);
        s.SendTag(0x20000402, codes.Str());
        s.LogText(0, "Program Done\n");
        return reply;
    };
}

class OperationWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        const std::string home = testsupport::ProgramFolder();
        // Copied once per process: overwriting a library a test before loaded changes the
        // pages it still maps.
        for (const char* lib : {"libvelbin.so", "libfrostid.so"})
            fs::copy_file(testsupport::BuildDir() + "/bin/" + lib, fsx::Join(home, lib), fs::copy_options::skip_existing);
        kestro = fsx::Join(testsupport::BuildDir(), "Kestro");
        fsx::MakeDirs(fsx::Join(home, "mes"));
        ASSERT_TRUE(WriteProfileString(fsx::Join(home, "mes/StdMes.ini"), "Config", "KestroPath", kestro.c_str()));
        ResetDevMng();
        ResetProjInfo();
        SetPrompt(&prompt);
    }
    void TearDown() override {
        wnd.reset();
        gui.reset();
        record.reset();
        link.reset();  // it refers to the loaded project, which the reset below destroys
        SetPrompt(nullptr);
        ParkViewSink();
        TheSNProvider().Reset();
        ResetDevMng();
        ResetProjInfo();
        bench.Stop();
    }

    // Starts the simulated sites, connects them and loads a project made for them.
    void Bench(const std::vector<benchflow::SimSiteSpec>& specs, bool allowsSN = false) {
        std::string error;
        ASSERT_TRUE(bench.Start(specs, false, 64 * 1024, &error)) << error;
        CDevMng& mng = GetDevMng();
        bench.Attach(mng, 300);
        mng.m_setting.MatchDevTypeEn = 0;
        mng.m_setting.ScanNET = 1;
        mng.m_setting.AutoEn = 0;
        mng.m_setting.SoundEn = 0;
        mng.m_setting.NotifyEn = 0;
        mng.m_setting.SensorInterval = 50;
        std::vector<std::string> only;
        for (const auto& s : specs) only.push_back(s.SN);
        ASSERT_EQ(benchflow::ScanAndConnect(mng, nullptr, &only), int(specs.size()));
        // The programmers say nothing about their chips (by default they report them out,
        // which makes a single-socket panel blink while it waits).
        for (size_t i = 0; i < bench.Size(); ++i) bench.Site(i).SetStatusWord(0);
        link = std::make_unique<CLoadedProjectLink>(ProjInfo());
        benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(kestro);
        spec.ImageSize = 64 * 1024;
        spec.DevType = mng.GetConnectedDevType().str();
        if (allowsSN) spec.ExtraOpCfg |= CHIPOP_SNALLOWED;
        const std::string project = fsx::Join(testsupport::ProgramFolder(), "projects/opwin.kxp");
        ASSERT_EQ(benchflow::BuildProject(spec, project, &error), 0) << error;
        ASSERT_EQ(ProjInfo().LoadProject(CString(project)), 0);
    }

    // The sites with a project whose chips take serial numbers, and the step generator
    // bound to the process's provider, numbering from 100.
    void NumberedBench(const std::vector<benchflow::SimSiteSpec>& specs) {
        const std::string home = testsupport::ProgramFolder();
        fsx::MakeDirs(fsx::Join(home, "sngen"));
        fs::copy_file(testsupport::BuildDir() + "/bin/sngen/libsnstep.so", fsx::Join(home, "sngen/libsnstep.so"),
                      fs::copy_options::overwrite_existing);
        Bench(specs, true);
        CMultiChipSN& sn = TheSNProvider();
        sn.Reset();
        sn.SetRange(100, 1000);
        sn.SetProgramIndex(100);
        ASSERT_TRUE(sn.LoadSNGenerator("SNStep"));
    }

    // Opens the Program window and waits until the sites took the project.
    void OpenWindow(uint32_t command = CMD_PROGRAM) {
        gui = std::make_unique<CQtDispatcher>();
        OperationSetup setup;
        setup.Project = link->Download();
        setup.Report = record.get();   // the test's production record, as a front hands its own
        setup.SetOperationCmd = [](uint32_t c) { ProjInfo().m_nOperationCmd = c; };
        wnd = std::make_unique<COperationWnd>(command, *gui, setup, nullptr, MakeSiteViewGrid(nullptr));
        wnd->Open();
        wnd->show();
        ASSERT_TRUE(PumpUntil([&] { return wnd->InitFinished(); }, 60000));
        ASSERT_EQ(wnd->InitResult(), 0) << wnd->InitText().toStdString();
    }
    CSitePanel* Panel(const char* sn) {
        for (CSitePanel* p : wnd->Panels())
            if (p->Site()->SN == sn) return p;
        return nullptr;
    }
    progsim::SimSite& Sim(const char* sn) {
        for (size_t i = 0; i < bench.Size(); ++i)
            if (bench.Site(i).Config().SN == sn) return bench.Site(i);
        throw std::runtime_error("no such site");
    }
    bool Idle() { return wnd->Control().IsAllSitesIdle(); }
    // Presses Start on the panels and waits until every site is idle again.
    bool RunJobs(const std::vector<CSitePanel*>& panels, int timeoutMs = 30000) {
        for (CSitePanel* p : panels) p->StartButton()->click();
        PumpUntil([&] { return !Idle(); }, 2000);
        return PumpUntil([&] { return Idle(); }, timeoutMs) && PumpUntil([] { return false; }, 100) | true;
    }
    size_t Count(progsim::SimSite& sim, uint32_t code) {
        size_t n = 0;
        for (uint32_t c : sim.CommandCodes()) n += c == code;
        return n;
    }

    std::string kestro;
    benchflow::SimBench bench;
    std::unique_ptr<CLoadedProjectLink> link;
    RecordingPrompt prompt;
    std::unique_ptr<CQtDispatcher> gui;
    std::unique_ptr<COperationWnd> wnd;
    std::unique_ptr<CReporter> record;
};

const std::vector<benchflow::SimSiteSpec> kTwoSites = {
    {"127.0.15.2", "OPW0001", "Single-1", "", 1, {}},
    {"127.0.15.3", "OPW0002", "Gang-2", "KX200", 8, {}},
};

}  // namespace

// The Program window on a single-socket and an 8-socket site: both take the project, one
// job each (socket 6 of the 8-socket site fails): totals 8/1/9, the failing socket red.
TEST_F(OperationWindowTest, ProgramOnTwoSitesShowsTotalsAndTheFailingSocketRed) {
    Bench(kTwoSites);
    OpenWindow();
    EXPECT_EQ(wnd->windowTitle(), "Program Operation");
    EXPECT_FALSE(wnd->ProjectText(1).isEmpty());
    EXPECT_TRUE(wnd->ProjectText(2).endsWith("opwin.kxp"));
    ASSERT_EQ(wnd->Panels().size(), 2u);
    CSitePanel* single = Panel("OPW0001");
    CSitePanel* gang = Panel("OPW0002");
    ASSERT_TRUE(single && gang);
    EXPECT_EQ(single->SocketCount(), 1);
    EXPECT_EQ(gang->SocketCount(), 8);
    EXPECT_FALSE(gang->SocketButton(7)->isHidden());
    EXPECT_TRUE(single->SocketButton(1)->isHidden());
    EXPECT_EQ(wnd->CountdownText(), "Disabled");

    std::vector<uint32_t> codes(8, 0);
    codes[5] = 0x2074;
    Sim("OPW0002").QueueJobCodes(codes);
    ASSERT_TRUE(RunJobs({single, gang}));
    ASSERT_TRUE(PumpUntil([&] { return wnd->TotalText("Total") == "9"; }, 5000));
    EXPECT_EQ(wnd->TotalText("Pass"), "8");
    EXPECT_EQ(wnd->TotalText("Fail"), "1");
    EXPECT_EQ(gang->CounterText("Pass"), "7");
    EXPECT_EQ(gang->CounterText("Fail"), "1");
    EXPECT_EQ(gang->CounterText("Yield"), "87.50%");
    EXPECT_EQ(single->CounterText("Total"), "1");
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(gang->SocketButton(i)->Colour(CButtonST::BK_OUT), Rgb(i == 5 ? SKT_COLOUR_FAIL : SKT_COLOUR_PASS)) << i;
    // A single socket colours the whole panel.
    EXPECT_EQ(single->PanelColour(), Rgb(SKT_COLOUR_PASS));
    EXPECT_EQ(gang->ProgressValue(), 100);
    EXPECT_TRUE(gang->StartButton()->isEnabled());
    EXPECT_EQ(Count(Sim("OPW0001"), CMD_PROGRAM), 1u);
    EXPECT_EQ(Count(Sim("OPW0002"), CMD_PROGRAM), 1u);

    // Exit while idle closes the window and lets the panels go.
    wnd->OnExit();
    EXPECT_FALSE(wnd->isVisible());
    EXPECT_TRUE(wnd->Panels().empty());
    EXPECT_EQ(GetDevMng().GetSites(QUEUE_CONNECTED)[0]->pDlg, nullptr);
}

// While a site works, Exit and the settings are refused; the countdown window refuses a
// limit below what is done and keeps itself open.
TEST_F(OperationWindowTest, RefusalsWhileBusyAndTheCountdownWindow) {
    Bench(kTwoSites);
    OpenWindow();
    CSitePanel* gang = Panel("OPW0002");
    Sim("OPW0002").SetHandler(CMD_PROGRAM, SlowJob(150));
    gang->StartButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return !Idle(); }, 2000));
    EXPECT_FALSE(gang->StartButton()->isEnabled());
    wnd->OnExit();
    EXPECT_TRUE(prompt.Told("Sorry, Can't exit when the site is working"));
    EXPECT_TRUE(wnd->isVisible());
    wnd->close();   // the window's close goes the same way
    EXPECT_TRUE(wnd->isVisible());
    bool opened = false;
    wnd->RunModal = [&](QDialog&) { return opened = true, int(QDialog::Rejected); };
    wnd->OnSetCountdown();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(prompt.Told("Sorry, Can't do setting when the site is working"));
    // The serial-number configuration is not opened under a running job either.
    prompt.Texts.clear();
    wnd->OnSNConfig();
    EXPECT_FALSE(opened);
    EXPECT_TRUE(prompt.Told("Sorry, Can't do setting when the site is working"));
    // Mid-job the panel shows the job's progress.
    ASSERT_TRUE(PumpUntil([&] { return gang->ProgressValue() > 0 && gang->ProgressValue() < 100; }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return Idle(); }, 30000));
    EXPECT_EQ(wnd->TotalText("Total"), "8");

    // 20 chips done: a limit of 10 is refused and the window stays; 30 is taken.
    GetDevMng().SetCountdown(CMD_PROGRAM, 20, 0);
    prompt.Texts.clear();
    int refused = 0, taken = -1;
    QString current;
    wnd->RunModal = [&](QDialog& d) {
        auto& c = dynamic_cast<CDlgCountdown&>(d);
        current = c.CurrentText();
        c.StartBox()->setValue(20);
        c.LimitBox()->setValue(10);
        refused = c.OnOk();
        EXPECT_NE(c.result(), int(QDialog::Accepted));
        c.LimitBox()->setValue(30);
        taken = c.OnOk();
        return c.result();
    };
    wnd->OnSetCountdown();
    EXPECT_EQ(current, "Disabled");
    EXPECT_EQ(refused, -1);
    EXPECT_TRUE(prompt.Told("Sorry, The Start Value Must Less Than Limit One"));
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(wnd->CountdownText(), "20/30");
    EXPECT_EQ(GetDevMng().GetCountdown(CMD_PROGRAM).Limit, 30u);
}

// Adapter enables changed on a panel reach the programmer with the next job (command 14),
// and the disabled socket shows no result.
TEST_F(OperationWindowTest, AdapterEnablesToggledOnAPanelReachTheProgrammer) {
    Bench(kTwoSites);
    OpenWindow();
    CSitePanel* gang = Panel("OPW0002");
    EXPECT_FALSE(gang->AdapterBox(2)->isEnabled());   // locked until the menu unlocks them
    gang->OnMenuCommand(CSitePanel::ID_ADAPTER_EDIT);
    ASSERT_TRUE(gang->AdapterBox(2)->isEnabled());
    ASSERT_TRUE(gang->AdapterBox(2)->isChecked());
    gang->AdapterBox(2)->click();
    EXPECT_EQ(gang->Site()->AdpEn[2], 0);
    progsim::SimSite& sim = Sim("OPW0002");
    sim.ClearCommands();
    ASSERT_TRUE(RunJobs({gang}));
    std::vector<progsim::Record> options;
    for (const auto& r : sim.Commands())
        if (r.Code == 14) options.push_back(r);
    ASSERT_FALSE(options.empty());
    // The chip options carry the adapter mask: socket 3 off.
    const std::string& param = options.back().Param;
    CSerial stream;
    stream.SerialInBuff(uint32_t(param.size()), param.data());
    CChipOption sent;
    ASSERT_EQ(sent.Deserialize(stream), 1);
    EXPECT_EQ(sent.m_adapterMask, 0xFBu);
    EXPECT_EQ(gang->CounterText("Pass"), "7");
    EXPECT_EQ(gang->SocketButton(2)->Colour(CButtonST::BK_OUT), Rgb(SKT_COLOUR_IDLE));
    // The job start locked the boxes again.
    EXPECT_FALSE(gang->AdapterBox(2)->isEnabled());

    // "Init Site Environment" on a site that holds the project already only says so.
    prompt.Texts.clear();
    gang->OnMenuCommand(CSitePanel::ID_INIT_SITE);
    EXPECT_TRUE(prompt.Told("Project had been loaded"));

    // "Adapter Active None" on the single-socket site changes nothing and says why.
    CSitePanel* single = Panel("OPW0001");
    single->OnMenuCommand(CSitePanel::ID_ADAPTER_NONE);
    EXPECT_TRUE(prompt.Told("It's forbidden to disable the adapter when it's only has one"));
    EXPECT_EQ(single->Site()->AdpEn[0], 1);
}

// The test loop set in its window starts jobs by itself until its count, then turns off.
TEST_F(OperationWindowTest, TestLoopFromTheDialogRunsUntilItsCount) {
    Bench(kTwoSites);
    OpenWindow();
    CSitePanel* single = Panel("OPW0001");
    progsim::SimSite& sim = Sim("OPW0001");
    const size_t before = Count(sim, CMD_PROGRAM);
    bool valuesLockedAtOpening = false;
    single->RunModal = [&](QDialog& d) {
        auto& dlg = dynamic_cast<CDlgAutoStart&>(d);
        EXPECT_EQ(dlg.windowTitle(), "TestLoop Setting");
        valuesLockedAtOpening = !dlg.IntervalBox()->isEnabled() && !dlg.EnableBox()->isChecked();
        dlg.EnableBox()->setChecked(true);
        EXPECT_TRUE(dlg.LimitBox()->isEnabled());
        dlg.IntervalBox()->setValue(0);
        dlg.LimitBox()->setValue(3);
        dlg.StartBox()->setValue(0);
        dlg.OkButton()->click();
        return dlg.result();
    };
    single->OnMenuCommand(CSitePanel::ID_TEST_LOOP);
    EXPECT_TRUE(valuesLockedAtOpening);
    EXPECT_EQ(single->Site()->LoopEn, 1u);
    ASSERT_TRUE(PumpUntil([&] { return single->Site()->LoopEn == 0 && Idle(); }, 30000))
        << "loop " << single->Site()->LoopEn << " count " << single->Site()->LoopStartCnt << "/"
        << single->Site()->LoopCntLimit << " jobs " << Count(sim, CMD_PROGRAM) - before << " status cmds " << Count(sim, 16) << " poll "
        << single->Controller()->IsPollRunning() << " ready " << single->Site()->EnvReady << " start "
        << single->Controller()->StartEnabled() << " status " << single->StatusText().toStdString();
    PumpUntil([] { return false; }, 500);   // no job after the last
    EXPECT_EQ(Count(sim, CMD_PROGRAM) - before, 3u);
    EXPECT_EQ(single->Site()->LoopStartCnt, 3u);
    EXPECT_EQ(single->CounterText("Total"), "3");
    EXPECT_EQ(wnd->TotalText("Total"), "3");
}

QAction* MenuAction(QMenu* menu, int id) {
    for (QAction* a : menu->actions())
        if (a->data().toInt() == id) return a;
    return nullptr;
}

// The operation window and its docked run status as one picture.
QImage WithRunStatus(COperationWnd& wnd) {
    const QPixmap left = wnd.grab(), right = wnd.RunStatus()->grab();
    QImage out(left.width() + right.width(), std::max(left.height(), right.height()), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    p.drawPixmap(0, 0, left);
    p.drawPixmap(left.width(), 0, right);
    return out;
}

// The Setting menu's and the buttons' windows: Serial Number Config on the loaded
// project's provider, the Reporter without Clear Statistic (refused while a site works),
// the run status docked at the window's right edge (shown and hidden by Show Status,
// following the jobs), a panel's 16-socket adapter window; MES only with its window.
TEST_F(OperationWindowTest, EntriesOpenTheirWindowsAndTheRunStatusFollowsTheJobs) {
    record = std::make_unique<CReporter>();   // the production record the sites report to
    record->Install();
    Bench(kTwoSites);
    OpenWindow();
    std::vector<std::string> opened;
    bool clearEnabled = true;
    wnd->RunModal = [&](QDialog& d) {
        if (dynamic_cast<CDlgSNCfg*>(&d)) opened.push_back("sn");
        if (auto* r = dynamic_cast<CDlgReporter*>(&d)) {
            opened.push_back("reporter");
            clearEnabled = r->ClearEnabled();
        }
        return int(QDialog::Rejected);
    };
    for (int id : {32805, 32807, 32815, 32831}) {
        QAction* a = MenuAction(wnd->SettingMenu(), id);
        ASSERT_TRUE(a) << id;
        EXPECT_TRUE(a->isEnabled()) << id;
    }
    MenuAction(wnd->SettingMenu(), 32815)->trigger();
    MenuAction(wnd->SettingMenu(), 32831)->trigger();
    EXPECT_EQ(opened, (std::vector<std::string>{"sn", "reporter"}));
    EXPECT_FALSE(clearEnabled);
    EXPECT_FALSE(wnd->MesButton()->isEnabled());

    // A panel's menu opens the 16-socket window on its site record: it shows the site's
    // mask, and what it sets reaches that site's programmer.
    CSitePanel* gang = Panel("OPW0002");
    gang->Site()->Gang16Mask = 0x0003;
    bool shownMask = false;
    gang->RunModal = [&](QDialog& d) {
        auto& g = dynamic_cast<CDlgGang16&>(d);
        shownMask = g.Mask() == 0x0003;
        g.SelectAll(false);
        g.Box(0)->setChecked(true);
        g.Box(15)->setChecked(true);
        g.OnSet();
        return g.result();
    };
    QAction* gang16 = MenuAction(gang->SiteMenu(), CSitePanel::ID_GANG16);
    ASSERT_TRUE(gang16);
    EXPECT_TRUE(gang16->isEnabled());
    gang16->trigger();
    EXPECT_TRUE(shownMask);
    EXPECT_EQ(progsim::GetSiteTools(Sim("OPW0002")).Gang16Mask, 0x8001);
    EXPECT_EQ(gang->Site()->Gang16Mask, 0x8001u);

    // Show Status docks the run status beside the window, or where it covers no panel.
    CDlgRunStatus* status = wnd->RunStatus();
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->isVisible());
    wnd->StatusButton()->click();
    ASSERT_TRUE(status->isVisible());
    PumpUntil([] { return false; }, 50);
    const auto docked = [&] { return CDlgRunStatus::DockRect(wnd->RunStatusArea()); };
    EXPECT_EQ(status->geometry(), docked());
    EXPECT_TRUE(wnd->screen()->availableGeometry().contains(status->geometry()));
    EXPECT_TRUE(status->Text().contains("Total Pass: 0")) << status->Text().toStdString();

    // During a job it stays; the Reporter is refused; after the job it shows the counts.
    const QString before = status->Text();
    Sim("OPW0002").SetHandler(CMD_PROGRAM, SlowJobWithResults(150));
    GetDevMng().m_setting.ReportAutoSave = 1;   // jobs ask for the adapters the record counts on
    gang->StartButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return !Idle(); }, 2000));
    EXPECT_TRUE(status->isVisible());
    opened.clear();
    MenuAction(wnd->SettingMenu(), 32831)->trigger();
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(prompt.Told("Sorry, Can't show reporter when the site is working"));
    prompt.Texts.clear();
    MenuAction(wnd->SettingMenu(), 32815)->trigger();   // refused too: a job may be fetching numbers
    EXPECT_TRUE(opened.empty());
    EXPECT_TRUE(prompt.Told("Sorry, Can't do setting when the site is working"));
    ASSERT_TRUE(PumpUntil([&] { return Idle() && wnd->TotalText("Total") == "8"; }, 30000));
    ASSERT_TRUE(PumpUntil([&] { return status->Text() != before; }, 5000))
        << before.toStdString();
    EXPECT_TRUE(status->Text().contains("Total Pass: 8")) << status->Text().toStdString();
    EXPECT_TRUE(status->isVisible());
    ASSERT_TRUE(WithRunStatus(*wnd).save(QString::fromStdString(ShotPath("operation-runstatus.png"))));
    status->DetailButton()->click();
    EXPECT_TRUE(status->Text().contains("OPW0002")) << status->Text().toStdString();
    ASSERT_TRUE(WithRunStatus(*wnd).save(QString::fromStdString(ShotPath("operation-runstatus-detail.png"))));

    // Moving the window takes the run status along; Show Status again hides it.
    wnd->move(wnd->pos() + QPoint(40, 30));
    PumpUntil([] { return false; }, 50);
    EXPECT_EQ(status->geometry(), docked());
    wnd->StatusButton()->click();
    EXPECT_FALSE(status->isVisible());
}

// Where the run status docks: beside the window while the screen has room, else below the
// window or below the panels (clear of the buttons) or above it, never over a panel while
// some place is left, always on the screen that shows the window.
TEST(RunStatusDock, KeepsClearOfThePanelsAndOnTheScreen) {
    const QRect wide(0, 0, 1600, 900), laptop(0, 0, 1366, 768);
    struct Case {
        const char* name;
        QRect frame, screen;
        std::vector<QRect> panels, controls;
        QRect want;
    };
    const std::vector<QRect> buttons{{10, 660, 90, 25}, {1270, 660, 90, 25}};
    const Case cases[] = {
        {"room on the right", {0, 0, 700, 500}, wide, {{10, 100, 680, 300}}, {}, {700, 0, 420, 500}},
        {"room on the left only", {900, 0, 700, 500}, wide, {{910, 100, 680, 300}}, {}, {480, 0, 420, 500}},
        {"room below the window", {0, 0, 1366, 350}, laptop, {{10, 100, 1346, 200}}, {{10, 310, 90, 25}}, {0, 350, 420, 400}},
        {"room below the panels, between the buttons", {0, 100, 1366, 600}, laptop, {{10, 200, 1346, 400}}, buttons,
         {472, 604, 420, 164}},
        {"a window below the screen's bottom", {100, 600, 700, 500}, wide, {}, {}, {800, 400, 420, 500}},
        {"a second screen on the right", {1700, 50, 700, 500}, {1600, 0, 1280, 1024}, {}, {}, {2400, 50, 420, 500}},
        {"no place left: inside the screen's right edge", {0, 0, 1366, 768}, laptop, {{0, 0, 1366, 700}}, {},
         {946, 0, 420, 768}},
    };
    for (const Case& c : cases) {
        CDlgRunStatus::DockArea a;
        a.Frame = a.Client = c.frame;
        a.Screen = c.screen;
        a.Panels = c.panels;
        a.Controls = c.controls;
        a.Size = QSize(420, CDlgRunStatus::kNaturalHeight);
        a.MinHeight = 120;
        const QRect r = CDlgRunStatus::DockRect(a);
        EXPECT_EQ(r, c.want) << c.name << ": " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        EXPECT_TRUE(c.screen.contains(r)) << c.name;
    }
}

// The offscreen screen of this test process: 1366x768 when the process starts with this
// test (ctest runs each test alone), as a small laptop's screen is.
class OperationWindowOnALaptop : public OperationWindowTest {
protected:
    void SetUp() override {
        if (!QCoreApplication::instance()) {
            const std::string config = fsx::Join(testsupport::ProgramFolder(), "screen-1366x768.json");
            ASSERT_TRUE(fsx::WriteFileAtomic(config, R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366,)"
                                                    R"( "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1.0}]})"));
            setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
        }
        OperationWindowTest::SetUp();
    }
};

// Show Status on a 1366x768 screen beside a 4-site and an 8-site window (which leave no
// room on either side): the run status covers no panel and no button, stays on the screen
// and readable; the screen as the operator sees it goes to operation-runstatus-1366x768-<n>.png.
TEST_F(OperationWindowOnALaptop, RunStatusCoversNoPanelAt1366x768) {
    const QRect screen = TestApp().primaryScreen()->availableGeometry();
    if (screen.size() != QSize(1366, 768))
        GTEST_SKIP() << "the process started with another screen (" << screen.width() << "x" << screen.height() << ")";
    record = std::make_unique<CReporter>();
    record->Install();
    std::vector<benchflow::SimSiteSpec> specs;
    for (int i = 1; i <= 8; ++i) {
        const std::string n = std::to_string(i);
        specs.push_back({"127.0.15." + std::to_string(10 + i), "SCR000" + n, (i == 4 ? "Single-" : "Gang-") + n,
                         i == 4 ? "" : "KX200", i == 4 ? 1u : 8u, {}});
    }
    for (size_t sites : {size_t(4), size_t(8)}) {
        SCOPED_TRACE(std::to_string(sites) + " sites");
        if (sites == 8) {   // the same bench again, with eight sites
            wnd.reset();
            gui.reset();
            link.reset();
            ResetDevMng();
            ResetProjInfo();
            bench.Stop();
        }
        Bench(std::vector<benchflow::SimSiteSpec>(specs.begin(), specs.begin() + sites));
        OpenWindow();
        ASSERT_EQ(wnd->Panels().size(), sites);
        wnd->StatusButton()->click();
        CDlgRunStatus* status = wnd->RunStatus();
        ASSERT_TRUE(status->isVisible());
        PumpUntil([] { return false; }, 100);
        const QRect placed = status->frameGeometry();
        EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height();
        for (CSitePanel* p : wnd->Panels()) {
            const QRect panel(p->mapToGlobal(QPoint(0, 0)), p->size());
            EXPECT_FALSE(placed.intersects(panel)) << p->Site()->SN.str() << " at " << panel.x() << "," << panel.y();
        }
        for (QPushButton* b : {wnd->StatusButton(), wnd->ExitButton()})
            EXPECT_FALSE(placed.intersects(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()))) << b->text().toStdString();
        // Readable: six lines of the report and its button.
        EXPECT_GE(status->height(), status->MinReadableHeight());
        EXPECT_GE(status->TextBox()->viewport()->height(), 6 * status->TextBox()->fontMetrics().lineSpacing());
        EXPECT_TRUE(status->Text().contains("Total Pass: 0")) << status->Text().toStdString();
        // It follows the window: moved a little, it docks again clear of the panels.
        wnd->move(wnd->pos() + QPoint(0, -20));
        PumpUntil([] { return false; }, 50);
        EXPECT_EQ(status->geometry(), CDlgRunStatus::DockRect(wnd->RunStatusArea()));

        // The picture: the screen with the window and the run status where they stand.
        QImage shot(screen.size(), QImage::Format_RGB32);
        shot.fill(QColor(0x3A, 0x6E, 0xA5));
        QPainter p(&shot);
        p.drawPixmap(wnd->geometry().topLeft(), wnd->grab());
        p.drawPixmap(status->geometry().topLeft(), status->grab());
        p.end();
        const std::string name = "operation-runstatus-1366x768-" + std::to_string(sites) + ".png";
        ASSERT_TRUE(shot.save(QString::fromStdString(ShotPath(name.c_str()))));
    }
}

// With an MES information window the MES button opens it.
TEST_F(OperationWindowTest, MesButtonOpensTheMesWindowItIsGiven) {
    Bench(kTwoSites);
    GetDevMng().m_setting.MESEn = 1;
    gui = std::make_unique<CQtDispatcher>();
    OperationSetup setup;
    setup.Project = link->Download();
    wnd = std::make_unique<COperationWnd>(CMD_PROGRAM, *gui, setup, nullptr, MakeSiteViewGrid(nullptr));
    int runs = 0;
    wnd->RunMesInfo = [&] { ++runs; };
    wnd->Open();
    ASSERT_TRUE(PumpUntil([&] { return wnd->InitFinished(); }, 60000));
    EXPECT_FALSE(wnd->MesButton()->isHidden());
    ASSERT_TRUE(wnd->MesButton()->isEnabled());
    wnd->MesButton()->click();
    EXPECT_EQ(runs, 1);
}

// Three sites as the operator sees them: mid-job (progress on every panel) and after it.
TEST_F(OperationWindowTest, ScreenshotsMidJobAndAfter) {
    Bench({{"127.0.15.5", "DEMO0001", "Single-1", "", 1, {}},
           {"127.0.15.6", "DEMO0002", "Gang-2", "KX200", 8, {}},
           {"127.0.15.7", "DEMO0003", "Bottom-3", "KX100", 8, {{"btmboard", "BtmBoard-QB01"}}}});
    OpenWindow();
    ASSERT_EQ(wnd->Panels().size(), 3u);
    ASSERT_TRUE(wnd->grab().save(QString::fromStdString(ShotPath("operation-ready.png"))));
    std::vector<uint32_t> fail(8, 0);
    fail[5] = 0x2074;
    Sim("DEMO0001").SetHandler(CMD_PROGRAM, SlowJob(120));
    Sim("DEMO0002").SetHandler(CMD_PROGRAM, SlowJob(150, fail));
    Sim("DEMO0003").SetHandler(CMD_PROGRAM, SlowJob(180));
    for (CSitePanel* p : wnd->Panels()) p->StartButton()->click();
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (CSitePanel* p : wnd->Panels())
                if (p->ProgressValue() < 30 || p->ProgressValue() > 80) return false;
            return true;
        },
        10000));
    ASSERT_TRUE(wnd->grab().save(QString::fromStdString(ShotPath("operation-midjob.png"))));
    ASSERT_TRUE(PumpUntil([&] { return Idle() && wnd->TotalText("Total") == "17"; }, 30000));
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(wnd->TotalText("Fail"), "1");
    ASSERT_TRUE(wnd->grab().save(QString::fromStdString(ShotPath("operation-after.png"))));
}

// Programmers that vanish (their simulators stopped) while the Program window is open over
// the main window: the header says how many do not answer, the status bar counts only the
// sites that answer, and the log says the link failure once per site, not at every poll.
TEST_F(OperationWindowTest, VanishedProgrammersShowInTheHeaderAndStatusBarAndAreLoggedOnce) {
    Bench({{"127.0.15.8", "GONE0001", "Gone-1", "KX200", 8, {}},
           {"127.0.15.9", "GONE0002", "Gone-2", "KX200", 8, {}},
           {"127.0.15.10", "GONE0003", "Stays-3", "KX200", 8, {}}});
    FrameHooks hooks;
    CMainFrame frame(hooks);
    frame.resize(1280, 800);
    frame.show();
    ProjInfo().OpenLogFile(fsx::Join(testsupport::ProgramFolder(), "gone.html").c_str(), frame.LogView());
    frame.ShowConnectedCount();
    EXPECT_EQ(frame.StatusBar()->PaneText(), "3 Sites Connected");
    OpenWindow();
    EXPECT_EQ(wnd->InitText(), "Every site is ready");
    for (CSitePanel* p : wnd->Panels()) p->Controller()->KickAutoPoll();
    Sim("GONE0001").Stop();
    Sim("GONE0002").Stop();
    ASSERT_TRUE(PumpUntil([&] { return wnd->InitText() == "2 of 3 programmers do not answer: see the log"; }, 20000))
        << wnd->InitText().toStdString();
    ASSERT_TRUE(PumpUntil([&] { return frame.StatusBar()->PaneText() == "1 Site Connected, 2 Not Answering"; }, 5000))
        << frame.StatusBar()->PaneText().toStdString();
    PumpUntil([] { return false; }, 2000);   // 50 ms polls: about 80 a site without a back-off
    ASSERT_TRUE(wnd->grab().save(QString::fromStdString(ShotPath("operation-programmers-gone.png"))));
    ASSERT_TRUE(frame.grab().save(QString::fromStdString(ShotPath("mainframe-programmers-gone.png"))));
    // The status line of a programmer that is gone fits its panel: nothing cut.
    for (const char* sn : {"GONE0001", "GONE0002"}) {
        EXPECT_TRUE(Panel(sn)->StatusText().startsWith("The programmer does not answer (")) << Panel(sn)->StatusText().toStdString();
        EXPECT_EQ(Panel(sn)->StatusShown(), Panel(sn)->StatusText()) << sn;
    }
    int failures = 0;
    for (int i = 0; i < frame.LogView()->count(); ++i) {
        const QString line = frame.LogView()->LineText(i);
        failures += line.contains("DoCmd SendCmdMsg Failed") || line.contains("DoCmd ReceiveCmdMsg Failed");
    }
    EXPECT_EQ(failures, 2);   // once for each programmer that is gone
    wnd.reset();
    ProjInfo().Clear();
}

// The operator closes the window while a programmer is slow to answer the status query of
// a poll cycle: the window closes at once, before the link gives that answer up (nothing
// on the GUI thread waits for the programmer), and the panel left waiting is freed from
// the GUI thread's loop once the answer came.
TEST_F(OperationWindowTest, ClosingWhileAProgrammerIsSlowToAnswerWaitsForNothing) {
    Bench({{"127.0.15.11", "SLOW0001", "Slow-1", "KX200", 8, {}}});
    FrameHooks hooks;
    CMainFrame frame(hooks);
    const std::string logPath = fsx::Join(testsupport::ProgramFolder(), "slow.html");
    ProjInfo().OpenLogFile(logPath.c_str(), frame.LogView());
    OpenWindow();
    auto asked = std::make_shared<std::atomic<bool>>(false);
    auto release = std::make_shared<std::atomic<bool>>(false);
    Sim("SLOW0001").SetHandler(16, [asked, release](progsim::Session&, const progsim::Command&) {
        *asked = true;
        for (int i = 0; i < 600 && !*release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const uint32_t word = 0x10000;   // all chips out
        progsim::Reply r;
        r.Data.assign(reinterpret_cast<const char*>(&word), 4);
        return r;
    });
    SiteRef site = wnd->Panels().front()->Site();
    wnd->Panels().front()->Controller()->KickAutoPoll();
    ASSERT_TRUE(PumpUntil([&] { return asked->load(); }, 10000));
    wnd->close();   // the close box
    EXPECT_FALSE(wnd->isVisible());
    std::string log;
    ASSERT_TRUE(fsx::ReadFile(logPath, log));
    EXPECT_EQ(log.find("ReceiveCmdMsg"), std::string::npos) << "the window waited until the link gave the answer up";
    EXPECT_EQ(CDlgSiteCtl::FinishClosedPanels(false), 1u) << "the panel waiting on the programmer";
    wnd.reset();
    *release = true;
    COperationWnd::FinishClosedPanelsLater();
    ASSERT_TRUE(PumpUntil([] { return CDlgSiteCtl::FinishClosedPanels(false) == 0; }, 20000));
    EXPECT_EQ(site->pDlg, nullptr);
    Sim("SLOW0001").SetHandler(16, nullptr);
    ProjInfo().Clear();
}

// The window in Chinese after a job on three sites (one socket failed), for a person to
// judge: every glyph readable, nothing cut.
TEST_F(OperationWindowTest, ChineseScreenshotAfterAJob) {
    ASSERT_TRUE(InstallLanguage("Chinese", testsupport::BuildDir() + "/bin/data/tessaro_zh_CN.qm"));
    struct English {
        ~English() { RemoveLanguage(); }
    } english;
    Bench({{"127.0.15.5", "DEMO0001", "Single-1", "", 1, {}},
           {"127.0.15.6", "DEMO0002", "Gang-2", "KX200", 8, {}},
           {"127.0.15.7", "DEMO0003", "Bottom-3", "KX100", 8, {{"btmboard", "BtmBoard-QB01"}}}});
    FrameHooks hooks;
    CMainFrame frame(hooks);
    frame.resize(1280, 800);
    frame.show();
    ProjInfo().OpenLogFile(fsx::Join(testsupport::ProgramFolder(), "zh.html").c_str(), frame.LogView());
    frame.ShowConnectedCount();
    EXPECT_EQ(frame.StatusBar()->PaneText(), QString::fromUtf8("已连接 3 个站点"));
    OpenWindow();
    ASSERT_TRUE(wnd->grab().save(QString::fromStdString(ShotPath("operation-ready_zh.png"))));
    std::vector<uint32_t> fail(8, 0);
    fail[5] = 0x2074;
    Sim("DEMO0002").SetHandler(CMD_PROGRAM, SlowJob(50, fail));
    for (CSitePanel* p : wnd->Panels()) p->StartButton()->click();
    ASSERT_TRUE(PumpUntil([&] { return Idle() && wnd->TotalText("Total") == "17"; }, 30000));
    PumpUntil([] { return false; }, 200);
    ASSERT_TRUE(wnd->grab().save(QString::fromStdString(ShotPath("operation-after_zh.png"))));
    EXPECT_EQ(wnd->CountdownText(), QString::fromUtf8("禁用"));
    for (CSitePanel* p : wnd->Panels()) {
        EXPECT_EQ(p->StatusText(), QString::fromUtf8("烧录结束"));
        EXPECT_EQ(p->StatusShown(), p->StatusText());
    }
    // The site's lines a status line shows, in Chinese.
    const struct {
        const char* line;
        const char* shown;
    } lines[] = {
        {"Program failed, Failed SKT:6", "烧录失败, 失败座子:6"},
        {"Program failed, Failed SKT:1,2,3,4,5,6,7,8", "烧录失败, 失败座子:1,2,3,4,5,6,7,8"},
        {"Erase failed, RtnCode:13", "擦除失败, 返回码:13"},
        {"End Verify", "校验结束"},
        {"Download Project Pass", "下载工程成功"},
        {"Site not ready: the programmer does not answer (-38), polling on", "编程器无应答 (-38)"},
        {"Site not ready: the programmer sent a status word of 2 byte(s), not 4, polling on", "编程器的状态字有误 (2 字节)"},
        {"Some line the panel has no words for", "Some line the panel has no words for"},
    };
    for (const auto& c : lines) EXPECT_EQ(StatusLineText(QString::fromUtf8(c.line)), QString::fromUtf8(c.shown)) << c.line;

    // One programmer vanishes: the header, the status bar and its panel say so in Chinese.
    for (CSitePanel* p : wnd->Panels()) p->Controller()->KickAutoPoll();
    Sim("DEMO0003").Stop();
    const QString header = QString::fromUtf8("3 台编程器中有 1 台无应答: 请查看日志");
    ASSERT_TRUE(PumpUntil([&] { return wnd->InitText() == header; }, 20000)) << wnd->InitText().toStdString();
    const QString bar = QString::fromUtf8("已连接 2 个站点, 1 个无应答");
    ASSERT_TRUE(PumpUntil([&] { return frame.StatusBar()->PaneText() == bar; }, 5000))
        << frame.StatusBar()->PaneText().toStdString();
    CSitePanel* gone = Panel("DEMO0003");
    ASSERT_TRUE(PumpUntil([&] { return gone->StatusText().startsWith(QString::fromUtf8("编程器无应答 (")); }, 5000))
        << gone->StatusText().toStdString();
    EXPECT_EQ(gone->StatusShown(), gone->StatusText());
    ASSERT_TRUE(wnd->grab().save(QString::fromStdString(ShotPath("operation-programmers-gone_zh.png"))));
    ASSERT_TRUE(frame.grab().save(QString::fromStdString(ShotPath("mainframe-programmers-gone_zh.png"))));
    wnd.reset();
    ProjInfo().Clear();
}

// The programmer ends a job with an error while its sockets are busy ("Program Read Buffer
// Failed", status 13): the job failed. Its sockets are red, the panel's status line keeps
// the error, the fail counters and the totals count every enabled socket, and the
// production record agrees.
TEST_F(OperationWindowTest, JobFailingInTheProgrammerShowsRedSocketsTheErrorAndFailCounts) {
    Bench({{"127.0.15.8", "FAIL0001", "Single-1", "", 1, {}}, {"127.0.15.9", "FAIL0002", "Gang-2", "KX200", 8, {}}});
    record = std::make_unique<CReporter>();
    record->Install();
    GetDevMng().m_setting.ReportAutoSave = 1;   // jobs ask for the adapters the record counts on
    OpenWindow();
    CSitePanel* single = Panel("FAIL0001");
    CSitePanel* gang = Panel("FAIL0002");
    ASSERT_TRUE(single && gang);
    gang->AdapterBox(3)->setChecked(false);
    gang->Controller()->OnAdapterChecks(std::array<uint8_t, 8>{1, 1, 1, 0, 1, 1, 1, 1}.data(), 8);
    auto failing = [](progsim::Session& s, const progsim::Command&) {
        progsim::Reply reply;
        s.LogText(0, "Program Start\n");
        for (uint32_t i = 1; i <= 4; ++i)
            if (!s.Progress(i, 10) || !s.Work(40)) return reply;
        s.LogText(2, "Program Read Buffer Failed\n");
        reply.Status = 13;
        return reply;
    };
    Sim("FAIL0001").SetHandler(CMD_PROGRAM, failing);
    Sim("FAIL0002").SetHandler(CMD_PROGRAM, failing);
    ASSERT_TRUE(RunJobs({single, gang}));
    ASSERT_TRUE(PumpUntil([&] { return wnd->TotalText("Total") == "8"; }, 5000)) << wnd->TotalText("Total").toStdString();
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(wnd->TotalText("Pass"), "0");
    EXPECT_EQ(wnd->TotalText("Fail"), "8");
    EXPECT_EQ(gang->CounterText("Fail"), "7");
    EXPECT_EQ(gang->CounterText("Pass"), "0");
    EXPECT_EQ(single->CounterText("Fail"), "1");
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(gang->SocketButton(i)->Colour(CButtonST::BK_OUT), i == 3 ? Rgb(SocketColour(0, false)) : Rgb(SKT_COLOUR_FAIL))
            << i;
    EXPECT_EQ(single->PanelColour(), Rgb(SKT_COLOUR_FAIL));
    EXPECT_EQ(gang->StatusText(), "Program failed, RtnCode:13");
    EXPECT_EQ(gang->StatusShown(), "Program failed, RtnCode:13");   // room enough: not cut
    EXPECT_EQ(single->StatusText(), "Program failed, RtnCode:13");
    EXPECT_EQ(gang->ProgressValue(), 100);
    int pass = -1, fail = -1;
    ASSERT_EQ(record->GetSiteTotals("FAIL0002", pass, fail), 0);
    EXPECT_EQ(pass, 0);
    EXPECT_EQ(fail, 7);
    ASSERT_TRUE(wnd->grab().save(QString::fromStdString(ShotPath("operation-failed-in-device.png"))));
}

// Adapters worn past the warning: the operation window shows the notification window with
// its warning text and "Show Adapter Information"; "I Know" lets the preparation go on.
TEST_F(OperationWindowTest, AdapterWearNotificationIsTheNotificationWindow) {
    Bench({{"127.0.15.10", "WEAR0001", "Gang-1", "KX200", 8,
            {{"adpcurrent", "100,200,900,400,950,600,700,800"}, {"adplimit", "1000,1000,1000,1000,1000,1000,1000,1000"}}}});
    GlbSetting& s = GetDevMng().m_setting;
    s.OEMName = "Norvane";   // the maker's edition notifies
    s.NotifyEn = 1;
    s.AbsEn = 0;
    s.PercentValue = 90;
    gui = std::make_unique<CQtDispatcher>();
    OperationSetup setup;
    setup.Project = link->Download();
    wnd = std::make_unique<COperationWnd>(CMD_PROGRAM, *gui, setup, nullptr, MakeSiteViewGrid(nullptr));
    wnd->Open();
    wnd->show();
    CDlgNotifyInfo* notify = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (notify = wnd->findChild<CDlgNotifyInfo*>()) && notify->isVisible(); }, 60000));
    EXPECT_EQ(notify->Message(), "Some Adapters are reached the count of warning");
    EXPECT_NE(notify->Document().find("\"CurrentCnt\" : 950"), std::string::npos) << notify->Document();
    EXPECT_EQ(notify->Document().find("\"CurrentCnt\" : 200"), std::string::npos);
    EXPECT_FALSE(wnd->InitFinished());   // the preparation waits for the operator
    PumpUntil([] { return false; }, 200);
    ASSERT_TRUE(notify->grab().save(QString::fromStdString(ShotPath("operation-adapter-notification.png"))));
    QPushButton* know = nullptr;
    for (QPushButton* b : notify->findChildren<QPushButton*>())
        if (b->text() == "I Know") know = b;
    ASSERT_TRUE(know);
    know->click();
    ASSERT_TRUE(PumpUntil([&] { return wnd->InitFinished(); }, 30000));
    EXPECT_EQ(wnd->findChild<CDlgNotifyInfo*>(), nullptr);
}

// The GUI thread stays free while eight 8-socket sites run jobs one after another (thirty
// jobs each, a minute at most) with the main log's site filter open (its view fed with
// every line the run logs).
// A 20 ms timer on the GUI thread measures, between two of its ticks, the wall-clock gap
// and the GUI thread's own CPU time. The bound is on the CPU time (under 250 ms; a normal
// build spends well under 100 ms, a sanitizer build about that): work that stalls the window
// (a view rebuilt line by line, a long filter) spends seconds there whatever the machine's
// load, while on a loaded 2-core machine the wall-clock gap also holds the
// time the thread waited to be scheduled. The wall-clock gap has a bound of its own (1 s)
// that a GUI thread blocked in a wait (a command answered on it) breaks by far.
TEST_F(OperationWindowTest, GuiThreadStaysFreeWhileEightSitesWorkWithTheLogFilterOpen) {
    std::vector<benchflow::SimSiteSpec> specs;
    for (int i = 0; i < 8; ++i)
        specs.push_back({"127.0.16." + std::to_string(i + 2), "LOAD000" + std::to_string(i + 1),
                         "Gang-" + std::to_string(i + 1), "KX200", 8, {}});
    Bench(specs);
    CLogView view;
    view.resize(900, 400);
    view.show();
    const std::string logPath = fsx::Join(testsupport::ProgramFolder(), "responsive.html");
    ASSERT_EQ(ProjInfo().OpenLogFile(logPath.c_str(), &view), 0);
    OpenWindow();
    ASSERT_EQ(wnd->Panels().size(), 8u);
    for (size_t i = 0; i < bench.Size(); ++i) bench.Site(i).SetHandler(CMD_PROGRAM, SlowJob(40));
    view.ApplyFilter(QStringLiteral("[Site:Gang-3"), true);
    ASSERT_EQ(view.FilterMode(), 2);

    const auto cpuNow = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    QElapsedTimer wall;
    qint64 lastWall = 0, lastCpu = cpuNow(), longestGap = 0, longestCpu = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 w = wall.elapsed(), c = cpuNow();
        longestGap = std::max(longestGap, w - lastWall);
        longestCpu = std::max(longestCpu, c - lastCpu);
        lastWall = w;
        lastCpu = c;
    });
    // Every idle panel starts its next job.
    int started = 0;
    QTimer presser;
    presser.setInterval(100);
    QObject::connect(&presser, &QTimer::timeout, [&] {
        for (CSitePanel* p : wnd->Panels())
            if (p->StartButton()->isEnabled()) {
                p->StartButton()->click();
                ++started;
            }
    });
    // Thirty jobs a site (some 2,000 lines logged), or a minute on a slow machine.
    QEventLoop loop;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QTimer enough;
    enough.setInterval(100);
    QObject::connect(&enough, &QTimer::timeout, [&] {
        if (started >= 8 * 30) loop.quit();
    });
    enough.start();
    wall.start();
    ticker.start();
    presser.start();
    loop.exec();
    presser.stop();
    ticker.stop();
    ASSERT_TRUE(PumpUntil([&] { return Idle(); }, 30000));
    PumpUntil([] { return false; }, 300);

    std::printf("GUI thread over %lld s: longest gap %lld ms wall clock, %lld ms CPU; %d jobs, %d lines shown\n",
                (long long)(wall.elapsed() / 1000), (long long)longestGap, (long long)longestCpu, started, view.count());
    EXPECT_GT(started, 8 * 10);   // every site kept working
    EXPECT_LT(longestCpu, 250);
    EXPECT_LT(longestGap, 1000);
    // The filter kept its site: only Gang-3's lines and the lines of no site are shown.
    int otherSite = 0, thisSite = 0;
    for (int i = 0; i < view.count(); ++i) {
        const QString line = view.LineText(i);
        const qsizetype stamp = line.indexOf(QLatin1Char(']'));
        const QString text = line.mid(stamp + 1);
        if (text.startsWith(QStringLiteral("[Site:Gang-3]"))) ++thisSite;
        else if (text.startsWith(QStringLiteral("[Site:"))) ++otherSite;
    }
    EXPECT_EQ(otherSite, 0);
    EXPECT_GT(thisSite, 10);
}

// The operation window numbers the chips of a Program job: with the step generator bound,
// every panel it makes downloads one command 35 per job with a number per socket, the
// numbers go up from one job to the next and no number reaches two chips.
TEST_F(OperationWindowTest, ProgramWithABoundGeneratorDownloadsIncreasingNumbers) {
    ASSERT_NO_FATAL_FAILURE(NumberedBench(kTwoSites));
    CMultiChipSN& sn = TheSNProvider();
    OpenWindow();
    CSitePanel* single = Panel("OPW0001");
    CSitePanel* gang = Panel("OPW0002");
    ASSERT_TRUE(single && gang);
    for (int job = 0; job < 2; ++job) ASSERT_TRUE(RunJobs({single, gang})) << job;
    ASSERT_TRUE(PumpUntil([&] { return wnd->TotalText("Total") == "18"; }, 5000));
    std::set<uint32_t> all;
    for (const char* site : {"OPW0001", "OPW0002"}) {
        const progsim::DownloadState st = progsim::GetDownloadState(Sim(site));
        ASSERT_EQ(st.MultiSN.size(), 2u) << site;
        uint32_t last = 0;
        for (const auto& download : st.MultiSN) {
            ASSERT_EQ(download.size(), std::string(site) == "OPW0001" ? 1u : 8u);
            for (const progsim::MultiSNEntry& e : download) {
                EXPECT_GT(e.Index, last) << site;
                last = e.Index;
                EXPECT_TRUE(all.insert(e.Index).second) << "number " << e.Index << " on two chips";
            }
        }
        EXPECT_EQ(st.ProgrammedSN.size(), std::string(site) == "OPW0001" ? 2u : 16u);
    }
    EXPECT_EQ(all.size(), 18u);
    EXPECT_EQ(*all.begin(), 100u);
    EXPECT_EQ(*all.rbegin(), 117u);
    EXPECT_EQ(sn.GetProgramIndex(), 118u);
}

// Each socket's serial number where the sockets are shown: under the socket on its panel
// (the chip that passed with it in the last job; a socket that failed shows none), and the
// last number each socket passed a chip with in the run status and the saved report.
TEST_F(OperationWindowTest, EachSocketsSerialNumberOnThePanelTheRunStatusAndTheSavedReport) {
    const std::string home = testsupport::ProgramFolder();
    record = std::make_unique<CReporter>();
    record->Install();
    ASSERT_NO_FATAL_FAILURE(NumberedBench(kTwoSites));
    GetDevMng().m_setting.ReportAutoSave = 1;
    OpenWindow();
    CSitePanel* single = Panel("OPW0001");
    CSitePanel* gang = Panel("OPW0002");
    ASSERT_TRUE(single && gang);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(gang->SerialNumberText(i), "") << "no number before a job";

    // Two jobs; in the second, socket 6 of the 8-socket site fails.
    ASSERT_TRUE(RunJobs({single, gang}));
    std::vector<uint32_t> codes(8, 0);
    codes[5] = 0x2074;
    Sim("OPW0002").QueueJobCodes(codes);
    ASSERT_TRUE(RunJobs({single, gang}));
    ASSERT_TRUE(PumpUntil([&] { return wnd->TotalText("Total") == "18"; }, 5000));

    // The numbers each socket's chip took, job by job, as the programmer received them.
    const auto numbers = [&](const char* site) {
        std::vector<std::vector<uint32_t>> jobs;
        for (const auto& download : progsim::GetDownloadState(Sim(site)).MultiSN) {
            std::vector<uint32_t> job(8, 0);
            for (const progsim::MultiSNEntry& e : download) job[e.Socket < 8 ? e.Socket : 0] = e.Index;
            jobs.push_back(job);
        }
        return jobs;
    };
    const auto gangJobs = numbers("OPW0002"), singleJobs = numbers("OPW0001");
    ASSERT_EQ(gangJobs.size(), 2u);
    ASSERT_EQ(singleJobs.size(), 2u);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gang->SerialNumberText(i), i == 5 ? QString() : QString::number(gangJobs[1][size_t(i)]));
        if (i != 5) {
            EXPECT_TRUE(gang->SocketButton(i)->toolTip().contains(QString::number(gangJobs[1][size_t(i)])));
        }
    }
    EXPECT_EQ(single->SerialNumberText(0), QString::number(singleJobs[1][0]));
    // The socket that failed keeps its last passed chip's number in the record.
    const auto lastOf = [&](int socket) { return socket == 5 ? gangJobs[0][5] : gangJobs[1][size_t(socket)]; };

    // The run status, in detail.
    wnd->StatusButton()->click();
    CDlgRunStatus* status = wnd->RunStatus();
    ASSERT_TRUE(status && status->isVisible());
    status->DetailButton()->click();
    const QString text = status->Text();
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(text.contains(QRegularExpression(QString("SKT\\[%1\\][^\\r\\n]*LastSN=%2\\r?\\n").arg(i + 1).arg(lastOf(i)))))
            << i << "\n" << text.toStdString();
    // The picture shows the 8-socket site's socket lines of the run status.
    status->TextBox()->moveCursor(QTextCursor::End);
    status->TextBox()->find("SiteSN       : OPW0002", QTextDocument::FindBackward);
    status->TextBox()->centerCursor();
    ASSERT_TRUE(WithRunStatus(*wnd).save(QString::fromStdString(ShotPath("operation-serialnumbers.png"))));

    // The saved report: the HTML's socket table and the JSON's socket statistics.
    CString htmlPath;
    record->SaveReport("opwin", 1, 1, 1, htmlPath);
    std::string html, jsonText;
    ASSERT_TRUE(fsx::ReadFile(htmlPath.str(), html)) << htmlPath.str();
    EXPECT_NE(html.find("<th>Last SN</th>"), std::string::npos);
    const size_t gangSection = html.find("SiteSN:OPW0002");
    ASSERT_NE(gangSection, std::string::npos);
    for (int i = 0; i < 8; ++i) {
        const std::string row = "SKT[" + std::to_string(i + 1) + "]";
        const size_t at = html.find(row, gangSection);
        ASSERT_NE(at, std::string::npos) << row;
        const size_t end = html.find("</tr>", at);
        EXPECT_NE(html.substr(at, end - at).find(">" + std::to_string(lastOf(i)) + "</td>"), std::string::npos)
            << html.substr(at, end - at);
    }
    for (const auto& entry : fs::directory_iterator(fsx::Join(home, "log/Report"))) {
        if (entry.path().extension() == ".json") {
            ASSERT_TRUE(fsx::ReadFile(entry.path().string(), jsonText));
        }
    }
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(jsonText, root)) << jsonText;
    std::map<std::string, std::vector<int>> last;
    for (const Json::Value& site : root["OverallStatistics"]["SiteStatistics"])
        for (const Json::Value& skt : site["SKTStatistics"]) last[site["SiteSN"].asString()].push_back(skt["LastSN"].asInt());
    std::vector<int> expected;
    for (int i = 0; i < 8; ++i) expected.push_back(int(lastOf(i)));
    EXPECT_EQ(last["OPW0002"], expected);
    EXPECT_EQ(last["OPW0001"], std::vector<int>{int(singleJobs[1][0])});
}

// The panels' sound player never hangs the caller and never claims to play what it cannot:
// a missing file and a machine without an audio output are refused at once; a sound that
// plays ends by itself (once) or with Stop (looping).
TEST(SoundPlayer, RefusesWhatItCannotPlayAndEndsWhatItPlays) {
    TestApp();
    CQtSoundPlayer player;
    player.StallMs = 1000;
    EXPECT_EQ(player.Play(CString(fsx::Join(testsupport::ProgramFolder(), "no-such.wav")), 0), SOUND_NO_FILE);
    EXPECT_EQ(player.Play(CString(""), 8), SOUND_NO_FILE);
    EXPECT_FALSE(player.IsPlaying());

    const std::string tone = fsx::Join(testsupport::SourceDir(), "sound/error.wav");
    ASSERT_TRUE(fsx::IsFile(tone));
    for (int loop : {0, 8}) {
        QElapsedTimer t;
        t.start();
        const int r = player.Play(CString(tone), loop);
        EXPECT_LT(t.elapsed(), 1000) << loop;
        if (!player.HasAudioOutput()) {
            EXPECT_EQ(r, SOUND_NO_DEVICE);
            PumpUntil([] { return false; }, 100);
            EXPECT_FALSE(player.IsPlaying());
            EXPECT_EQ(player.Started(), 0);
            continue;
        }
        ASSERT_EQ(r, 0) << loop;
        if (loop == 8) {
            PumpUntil([] { return false; }, 300);
            player.Stop();
        }
        // The 0.6 s tone ends, or a sound that does not advance is stopped.
        EXPECT_TRUE(PumpUntil([&] { return !player.IsPlaying(); }, 5000)) << loop;
    }
    player.Stop();
    PumpUntil([&] { return !player.IsPlaying(); }, 1000);
    EXPECT_FALSE(player.IsPlaying());
}

// Program on the main window opens the operation window modally over the program's site
// view; each simulated programmer's start button runs one job as soon as its site is
// ready; Exit ends the modal window.
TEST_F(OperationWindowTest, MainWindowJobRunsTheOperationWindow) {
    Bench({{"127.0.15.8", "OPW0011", "Single-1", "", 1, {{"startpresses", "1"}}},
           {"127.0.15.9", "OPW0012", "Gang-2", "KX200", 8, {{"startpresses", "1"}}}});
    FrameHooks hooks;
    hooks.RunOperationWindow = [&](uint32_t code) { RunOperationWindow(code, nullptr, link->Download()); };
    CMainFrame frame(hooks);
    frame.RebuildToolBar();
    QString title, totals;
    int panels = 0;
    QElapsedTimer waited;
    waited.start();
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto* w = qobject_cast<COperationWnd*>(QApplication::activeModalWidget());
        if (!w) return;
        title = w->windowTitle();
        panels = int(w->Panels().size());
        totals = w->TotalText("Pass") + "/" + w->TotalText("Fail") + "/" + w->TotalText("Total");
        const bool done = w->TotalText("Total") == "9" && w->Control().IsAllSitesIdle();
        if (done || waited.elapsed() > 30000) w->OnExit();
    });
    watch.start();
    frame.OnJobCommand(ID_JOB_PROGRAM);
    watch.stop();
    EXPECT_EQ(title, "Program Operation");
    EXPECT_EQ(panels, 2);
    EXPECT_EQ(totals, "9/0/9");
    EXPECT_LT(waited.elapsed(), 30000);
    for (const SitePtr& s : GetDevMng().GetSites(QUEUE_CONNECTED)) EXPECT_EQ(s->pDlg, nullptr);
}
