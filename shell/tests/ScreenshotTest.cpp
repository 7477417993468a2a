// The main window as an operator sees it, with three simulated programmers connected and a
// project loaded through the project bar, and the About and password windows: each is
// written as a PNG to <build>/screenshots/ for a person to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenuBar>
#include <QTabWidget>
#include <QToolBar>
#include <filesystem>

#include "devices/sites/DevMng.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/GlbSetting.h"
#include "foundation/HtmlLogWriter.h"
#include "foundation/LogFiles.h"
#include "foundation/LogMsg.h"
#include "foundation/ui/UiText.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/ui/SNCfgDialogs.h"
#include "perchip/ui/SNServerDialogs.h"
#include "shell/settings/DlgGlbSetting.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "project/ProjInfo.h"
#include "project/ProjPassword.h"
#include "shell/InfoDialogs.h"
#include "shell/LogView.h"
#include "shell/MainFrame.h"
#include "project/LoadedProjectLink.h"
#include "shell/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"
#include "console/BenchFlow.h"

namespace fs = std::filesystem;

namespace {

std::string ShotPath(const char* name) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    return fsx::Join(dir, name);
}

class Screens : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        const std::string home = testsupport::ProgramFolder();
        for (const char* lib : {"libvelbin.so", "libfrostid.so"})
            fs::copy_file(testsupport::BuildDir() + "/bin/" + lib, fsx::Join(home, lib), fs::copy_options::overwrite_existing);
        kestro = fsx::Join(testsupport::BuildDir(), "Kestro");
        fsx::MakeDirs(fsx::Join(home, "mes"));
        ASSERT_TRUE(WriteProfileString(fsx::Join(home, "mes/StdMes.ini"), "Config", "KestroPath", kestro.c_str()));
        ResetDevMng();
        ResetProjInfo();
    }
    void TearDown() override {
        ParkViewSink();
        ResetDevMng();
        ResetProjInfo();
    }
    std::string kestro;
};

// The windows in Chinese (the build's translation installed as [Language] CurLang=Chinese
// does at start): <name>_zh.png for a person to judge: every glyph readable, nothing cut.
TEST_F(Screens, ChineseMainFrameSettingsAndSerialNumberWindows) {
    ASSERT_TRUE(InstallLanguage("Chinese", testsupport::BuildDir() + "/bin/data/tessaro_zh_CN.qm"));
    struct English {
        ~English() {
            RemoveLanguage();
            fsx::RemoveFile(GlbSetting::CfgPath());
        }
    } english;
    // The Automatic menu's label follows the settings file by hand.
    ASSERT_TRUE(WriteProfileString(GlbSetting::CfgPath(), "Language", "CurLang", "Chinese"));
    GetDevMng().m_setting.AutoEn = 1;
    FrameHooks hooks;
    CMainFrame frame(hooks);
    frame.resize(1280, 800);
    frame.show();
    QStringList menus;
    for (QAction* a : frame.menuBar()->actions()) menus << a->text();
    EXPECT_EQ(menus.join('|').toStdString(), "设备|工程|工具|站点|设置|自动化|帮助");
    PumpUntil([] { return false; }, 100);
    ASSERT_TRUE(frame.grab().save(QString::fromStdString(ShotPath("mainframe_zh.png"))));
    // The Utilities menu opened.
    QMenu* util = frame.menuBar()->actions().at(2)->menu();
    ASSERT_NE(util, nullptr);
    util->popup(frame.mapToGlobal(QPoint(0, 0)));
    PumpUntil([] { return false; }, 100);
    ASSERT_TRUE(util->grab().save(QString::fromStdString(ShotPath("mainframe-utilities_zh.png"))));
    util->hide();

    GlbSetting record;
    record.MESEn = 1;
    record.UIDEn = 1;
    CDlgGlbSetting settings(record);
    settings.show();
    for (int i = 0; i < settings.Tabs()->count(); i++) {
        settings.Tabs()->setCurrentIndex(i);
        PumpUntil([] { return false; }, 50);
        const std::string name = "settings-" + std::to_string(i) + "_zh.png";
        ASSERT_TRUE(settings.grab().save(QString::fromStdString(ShotPath(name.c_str()))));
    }
    settings.hide();

    CMultiChipSN sn;
    CDlgSNCfg cfg(sn);
    cfg.show();
    PumpUntil([] { return false; }, 100);
    ASSERT_TRUE(cfg.grab().save(QString::fromStdString(ShotPath("sncfg_zh.png"))));
    CDlgSNQuery query(sn);
    query.show();
    PumpUntil([] { return false; }, 100);
    ASSERT_TRUE(query.grab().save(QString::fromStdString(ShotPath("snquery_zh.png"))));
    CSNConectSetting connect;
    connect.show();
    PumpUntil([] { return false; }, 100);
    ASSERT_TRUE(connect.grab().save(QString::fromStdString(ShotPath("snconnect_zh.png"))));
}

TEST_F(Screens, MainFrameWithProjectAndThreeSitesAboutAndPassword) {
    benchflow::SimBench bench;
    std::string error;
    ASSERT_TRUE(bench.Start({{"127.0.14.2", "DEMO0001", "Single-1", "", 1, {}},
                             {"127.0.14.3", "DEMO0002", "Gang-2", "KX200", 8, {}},
                             {"127.0.14.4", "DEMO0003", "Bottom-3", "KX100", 8, {{"btmboard", "BtmBoard-QB01"}}}},
                            false, 256 * 1024, &error))
        << error;
    CDevMng& mng = GetDevMng();
    bench.Attach(mng, 300);
    mng.m_setting.MatchDevTypeEn = 0;
    mng.m_setting.ScanNET = 1;
    CLoadedProjectLink link(ProjInfo());

    FrameHooks hooks;
    CMainFrame frame(hooks);
    frame.resize(1280, 800);
    frame.show();
    ProjInfo().OpenLogFile(fsx::Join(testsupport::ProgramFolder(), "shots.html").c_str(), frame.LogView());
    // As the program first shows itself: no project, no site.
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(frame.StatusBar()->PaneText(), "Demo Mode");
    ASSERT_TRUE(frame.grab().save(QString::fromStdString(ShotPath("mainframe-empty.png"))));
    frame.OnAutoScanConnect();   // what the start-up posts with [DevScan] AutoConnect=1
    ASSERT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 3);
    EXPECT_EQ(frame.StatusBar()->PaneText(), "3 Sites Connected");

    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(kestro);
    spec.ImageSize = 256 * 1024;
    spec.DevType = mng.GetConnectedDevType().str();
    spec.ImportFile = "demo.bin";
    const std::string project = fsx::Join(testsupport::ProgramFolder(), "projects/demo.kxp");
    ASSERT_EQ(benchflow::BuildProject(spec, project, &error), 0) << error;
    // The project bar loads it on its worker; the refresh and the toolbar come on this thread.
    frame.ProjectBar()->LoadProjectAsync(QString::fromStdString(project));
    ASSERT_TRUE(PumpUntil([&] { return !frame.ProjectBar()->FieldText(1003).isEmpty(); }, 20000));
    ASSERT_TRUE(frame.ProjectBar()->WaitIdle(5000));
    EXPECT_EQ(frame.ProjectBar()->LastLoadResult(), 0);
    EXPECT_TRUE(frame.ProjectBar()->FieldText(1011).endsWith("demo.kxp"));
    // The data file the project was made from, beside the project file.
    EXPECT_EQ(frame.ProjectBar()->FieldText(1010).toStdString(), fsx::Join(fsx::DirName(project), "demo.bin"));
    EXPECT_TRUE(frame.ProjectBar()->FieldText(1007).startsWith("0x"));
    EXPECT_TRUE(frame.ProjectBar()->FilesInfoVisible());
    // The toolbar now holds the project's jobs; Program among them, enabled.
    bool program = false;
    for (QAction* a : frame.JobToolBar()->actions())
        if (a->data().toInt() == int(ID_JOB_PROGRAM)) program = a->isEnabled();
    EXPECT_TRUE(program);
    PumpUntil([&] { return frame.LogView()->count() > 5; }, 3000);
    PumpUntil([] { return false; }, 200);
    ASSERT_TRUE(frame.grab().save(QString::fromStdString(ShotPath("mainframe.png"))));

    CDlgAbout about(frame.windowTitle(), &frame);
    about.show();
    PumpUntil([] { return false; }, 100);
    ASSERT_TRUE(about.grab().save(QString::fromStdString(ShotPath("about.png"))));
    CDlgPasswdCheck passwd("Verify Project Password", &frame);
    passwd.show();
    PumpUntil([] { return false; }, 100);
    ASSERT_TRUE(passwd.grab().save(QString::fromStdString(ShotPath("password.png"))));
    CDlgChipInfo chip(ProjInfo(), &frame);
    chip.show();
    EXPECT_FALSE(chip.Field("Name:").isEmpty());
    PumpUntil([] { return false; }, 100);
    ASSERT_TRUE(chip.grab().save(QString::fromStdString(ShotPath("chipinfo.png"))));

    // Factory mode protected with operation flags 0x22: Program and Verify only, until the
    // right password unprotects it.
    CFactoryMode& mode = ProjInfo().m_FactoryMode;
    mode.m_bConfigured = 1;
    mode.m_bActive = 1;
    mode.m_nOpFlags = 0x22;
    PasswordDigest("k7Q2p9", mode.m_Digest);
    frame.RebuildToolBar();
    const auto enabled = [&](uint32_t id) {
        for (QAction* a : frame.JobToolBar()->actions())
            if (a->data().toInt() == int(id)) return a->isEnabled();
        return false;
    };
    EXPECT_TRUE(enabled(ID_JOB_PROGRAM));
    EXPECT_TRUE(enabled(ID_JOB_VERIFY));
    EXPECT_FALSE(enabled(ID_JOB_ERASE));
    EXPECT_FALSE(enabled(ID_JOB_BLANK));
    std::vector<std::string> told;
    struct Recorder : IPrompt {
        std::vector<std::string>& Told;
        explicit Recorder(std::vector<std::string>& t) : Told(t) {}
        int Ask(unsigned, const std::string& text) override {
            Told.push_back(text);
            return IDOK;
        }
    } recorder(told);
    SetPrompt(&recorder);
    QString typed = "wrong1";
    frame.Hooks().AskPassword = [&](const QString& caption) {
        EXPECT_EQ(caption, "Verify Factory Mode Password");
        return typed;
    };
    frame.OnFactoryModeUnprotect();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "Sorry, Factory mode unprotected password error");
    EXPECT_FALSE(enabled(ID_JOB_ERASE));
    typed = "k7Q2p9";
    frame.OnFactoryModeUnprotect();
    EXPECT_EQ(frame.FindAction(ID_FACTORY_MODE)->text(), "Factory Mode Protect...");
    EXPECT_TRUE(enabled(ID_JOB_ERASE));
    EXPECT_TRUE(enabled(ID_JOB_BLANK));
    frame.OnFactoryModeUnprotect();
    EXPECT_EQ(frame.FindAction(ID_FACTORY_MODE)->text(), "Factory Mode Unprotect...");
    EXPECT_FALSE(enabled(ID_JOB_ERASE));
    SetPrompt(nullptr);

    // Closing releases every site.
    frame.close();
    EXPECT_FALSE(frame.isVisible());
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 0);
    EXPECT_FALSE(ProjInfo().IsLoaded());
}

}  // namespace

// Eight sites program while the main log passes its size limit ([Log] LogSize=1): the log
// goes on in a second file of the run, and a site's filter shows every record of that site
// the run wrote, in both files.
TEST_F(Screens, EightSitesRotateTheLogAndTheFilterShowsTheWholeRun) {
    benchflow::SimBench bench;
    std::vector<benchflow::SimSiteSpec> sites;
    for (int i = 0; i < 8; ++i)
        sites.push_back({"127.0.14." + std::to_string(20 + i), "ROT000" + std::to_string(i + 1), "Rot-" + std::to_string(i + 1),
                         "KX200", 8, {}});
    std::string error;
    ASSERT_TRUE(bench.Start(sites, false, 64 * 1024, &error)) << error;
    CDevMng& mng = GetDevMng();
    bench.Attach(mng, 300);
    const std::string home = testsupport::ProgramFolder();
    ASSERT_TRUE(WriteProfileString(fsx::Join(home, "TessaroCfg.ini"), "Log", "LogSize", "1"));
    ASSERT_EQ(LoadLogSetting(), 0);
    ASSERT_EQ(GetLogSizeLimit(), 1048576u);
    CLogView view;
    fsx::MakeDirs(fsx::Join(home, "rotlog"));
    const std::string first = fsx::Join(home, "rotlog/log_run.html");
    ASSERT_EQ(ProjInfo().OpenLogFile(first.c_str(), &view), 0);
    benchflow::LoadedProjectLink link(ProjInfo());
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(kestro);
    spec.ImageSize = 64 * 1024;
    const std::string project = fsx::Join(home, "projects/rot.kxp");
    ASSERT_EQ(benchflow::BuildProject(spec, project, &error), 0) << error;
    std::vector<std::string> own;
    for (const auto& s : sites) own.push_back(s.SN);
    ASSERT_EQ(benchflow::ScanAndConnect(mng, nullptr, &own), 8);
    benchflow::AttachQuietWindows(mng);
    ASSERT_EQ(ProjInfo().LoadProject(CString(project)), 0);
    ASSERT_EQ(mng.InitAllSites(link.Download()), 0);

    // The run so far fills the first file to just under the limit; the jobs take it past.
    auto writer = GetMainLogWriter();
    ASSERT_TRUE(writer);
    const std::string filler = "<p class='logtime'> [2026/12/17 04:00:00-N] &nbsp;</p><p class = 'lognormal'>" +
                               std::string(900, 'f') + "</p><br/>\r\n";
    while (writer->GetLength() + 2 * filler.size() < 1048576 - 4096) writer->AppendHtml(filler);
    writer.reset();
    int rounds = 0;
    for (; rounds < 40 && (GetMainLogPieces().size() < 2 || rounds < 3); ++rounds) {
        auto results = benchflow::RunJobOnAllSites(mng, CMD_PROGRAM);
        ASSERT_EQ(results.size(), 8u);
    }
    const std::vector<std::string> pieces = GetMainLogPieces();
    ASSERT_GE(pieces.size(), 2u) << rounds << " rounds";
    EXPECT_EQ(pieces.front(), first);
    EXPECT_EQ(pieces.back().substr(pieces.back().size() - 5), ".html");

    // Every record of one site in the files of the run, counted in the files themselves.
    const std::string tag = "[Site:Rot-3]";
    size_t inFiles = 0, inFirst = 0;
    for (const std::string& piece : pieces) {
        std::string text;
        ASSERT_TRUE(fsx::ReadFile(piece, text));
        for (size_t at = text.find(tag); at != std::string::npos; at = text.find(tag, at + 1)) {
            ++inFiles;
            if (piece == first) ++inFirst;
        }
    }
    ASSERT_GT(inFirst, 0u);
    ASSERT_GT(inFiles, inFirst);
    // The lines the jobs posted to the view are in before the filter reads the files.
    PumpUntil([] { return false; }, 300);
    view.ApplyFilter(QStringLiteral("[Site:Rot-3"), true);
    // The file is read off the GUI thread: the lines are there once the refill is taken.
    ASSERT_TRUE(PumpUntil([&] { return !view.Refilling(); }, 30000));
    size_t shown = 0;
    for (int i = 0; i < view.count(); ++i) shown += view.LineText(i).count(QString::fromStdString(tag));
    EXPECT_EQ(shown, inFiles);
    ProjInfo().Clear();
    CloseMainLog();
}
