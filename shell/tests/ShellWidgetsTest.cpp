// The main window offscreen: its menus, the job commands, restart and shutdown through
// the real frame, the log view, the site grid, the password prompt, the About box and the
// bridges between workers and the GUI thread.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>

#include <QTimer>
#include <QPainter>
#include <QStyledItemDelegate>

#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "devices/sites/DevMng.h"
#include "perchip/sn/MultiChipSN.h"
#include "shell/Lifecycle.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "project/ProjInfo.h"
#include "shell/Branding.h"
#include "shell/InfoDialogs.h"
#include "foundation/LogMsg.h"
#include "shell/LogView.h"
#include "shell/MainFrame.h"
#include "shell/MesRoad.h"
#include "shell/QtBridge.h"
#include "shell/SiteView.h"
#include "shell/TessaroApp.h"
#include "foundation/ui/HyperLink.h"
#include "shell/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"
#ifdef VELTRA_DOUBLE
#include <QLineEdit>
#include <filesystem>

#include "foundation/GlbSetting.h"
#include "integration/mes/Veltra.h"
#include "shell/core/OEMBranding.h"
#include "shell/settings/MesPage.h"
#endif

namespace {
// Waits for the log view's refill from its file.
bool Refilled(CLogView& view) { return PumpUntil([&] { return !view.Refilling(); }, 30000); }
}  // namespace

namespace {

// Answers every question as scripted and keeps the texts.
class ScriptedPrompt : public IPrompt {
public:
    int Ask(unsigned style, const std::string& text) override {
        std::lock_guard<std::mutex> lk(m_lock);
        Texts.push_back(text);
        return Answer;
    }
    std::vector<std::string> Texts;
    int Answer = IDOK;
    std::mutex m_lock;
};

class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ResetDevMng();
        ResetProjInfo();
        SetPrompt(&prompt);
    }
    void TearDown() override {
        frame.reset();
        ParkViewSink();
        SetPrompt(nullptr);
        ResetDevMng();
        ResetProjInfo();
    }
    void Make() {
        hooks.RunOperationWindow = [this](uint32_t code) { jobs.push_back(code); };
        hooks.Launcher = [this](const QString& program) {
            launched.push_back(program);
            return true;
        };
        frame = std::make_unique<CMainFrame>(hooks);
        frame->show();
    }
    std::vector<QString> TopMenus() const {
        std::vector<QString> out;
        for (QAction* a : frame->menuBar()->actions()) out.push_back(a->text());
        return out;
    }
    ScriptedPrompt prompt;
    FrameHooks hooks;
    std::vector<uint32_t> jobs;
    std::vector<QString> launched;
    std::unique_ptr<CMainFrame> frame;
};

// Mend: the firmware update releases the sites it updated; the status bar's count says so
// when its window closes.
TEST_F(Frame, StatusBarCountsTheSitesAfterTheFirmwareUpdate) {
    Make();
    frame->StatusBar()->SetPaneText(QStringLiteral("3 Sites Connected"));
    QTimer::singleShot(200, [] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    });
    frame->FindAction(ID_FIRMWARE_UPDATE)->trigger();
    EXPECT_EQ(frame->StatusBar()->PaneText(), "Demo Mode");   // no site is connected now
}

TEST_F(Frame, MenusInTheirOrderAutomaticOnlyWithAutoEn) {
    Make();
    const std::vector<QString> without = {"Device", "Project", "Utilities", "Sites", "Settings", "Help"};
    EXPECT_EQ(TopMenus(), without);
    // Utilities with its separators before Reporter, Adapter Information and PC Device Manager.
    QMenu* util = frame->menuBar()->actions()[2]->menu();
    QStringList items;
    for (QAction* a : util->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(items.join('|').toStdString(),
              "Factory Mode Unprotect...|Serial Number...|Firmware Update...|-|Reporter...|-|Adapter Information..."
              "|Adapter Counter...|-|PC Device Manager...|Restart Software|SN Setting|SDCard Test");
    // The system device manager has no counterpart: disabled with a tooltip.
    EXPECT_FALSE(frame->FindAction(ID_PC_DEVICE_MANAGER)->isEnabled());
    EXPECT_FALSE(frame->FindAction(ID_PC_DEVICE_MANAGER)->toolTip().isEmpty());
    // Open Project first in the Project menu, then the chip's Option and Config windows.
    EXPECT_EQ(frame->menuBar()->actions()[1]->menu()->actions().first()->text(), "Open Project...");
    EXPECT_EQ(frame->FindAction(ID_PROJ_SAVE), nullptr);
    for (uint32_t id : {ID_PROJ_OPTION, ID_PROJ_CONFIG, ID_SERIAL_NUMBER, ID_SN_SETTING}) {
        ASSERT_NE(frame->FindAction(id), nullptr) << id;
        EXPECT_TRUE(frame->FindAction(id)->isEnabled()) << id;
    }

    EXPECT_EQ(frame->ShowAutomaticMenu(false), 0);   // hiding what is not there
    const std::vector<QString> with = {"Device", "Project", "Utilities", "Sites", "Settings", "Automatic", "Help"};
    EXPECT_EQ(frame->ShowAutomaticMenu(true), 1);    // hidden at creation: back at its place
    EXPECT_EQ(TopMenus(), with);
    frame.reset();

    GetDevMng().m_setting.AutoEn = 1;
    Make();
    EXPECT_EQ(TopMenus(), with);
    EXPECT_EQ(frame->ShowAutomaticMenu(true), 1);    // never hidden: nothing changes
    EXPECT_EQ(TopMenus(), with);
    EXPECT_EQ(frame->ShowAutomaticMenu(false), 1);
    EXPECT_EQ(TopMenus(), without);
    EXPECT_EQ(frame->ShowAutomaticMenu(false), 0);   // the second hide
    EXPECT_EQ(frame->ShowAutomaticMenu(true), 1);
    EXPECT_EQ(TopMenus(), with);   // back at its place
}

TEST_F(Frame, JobCommandsWithoutProject) {
    Make();
    // No project: a disabled Buffer button and a separator, mirrored in the Device menu.
    const QList<QAction*> tb = frame->JobToolBar()->actions();
    ASSERT_EQ(tb.size(), 2);
    EXPECT_EQ(tb[0]->text(), "Buffer");
    EXPECT_FALSE(tb[0]->isEnabled());
    EXPECT_TRUE(tb[1]->isSeparator());
    EXPECT_EQ(frame->DeviceMenu()->actions().size(), 2);
    EXPECT_EQ(frame->DeviceMenu()->actions()[0]->text(), "Buffer...");

    frame->OnJobCommand(12345);
    ASSERT_EQ(prompt.Texts.size(), 1u);
    EXPECT_EQ(prompt.Texts[0], "Click Cmd=0x3039,Unknow");
    EXPECT_EQ(frame->ExecCmd(*FindJobCmdByMenuId(ID_PROJ_OPEN)), -3);
    EXPECT_EQ(prompt.Texts.back(), "ExecCmd=13 not support yet");
    EXPECT_EQ(frame->ExecCmd(*FindJobCmdByMenuId(ID_JOB_SELECT)), 0);
    EXPECT_TRUE(jobs.empty());
    // A job switches a filtered log back to all lines first.
    const std::string log = fsx::Join(fsx::ProgramFolder(), "empty.html");
    std::ofstream(log) << "<html>\r\n";
    frame->LogView()->SetLogFilePath(QString::fromStdString(log));
    frame->LogView()->ApplyFilter("[Site:A", true);
    EXPECT_EQ(frame->LogView()->FilterMode(), 2);
    ASSERT_TRUE(PumpUntil([&] { return !frame->LogView()->Refilling(); }, 30000));
    EXPECT_EQ(frame->ExecCmd(*FindJobCmdByMenuId(ID_JOB_PROGRAM)), 0);
    EXPECT_EQ(jobs, (std::vector<uint32_t>{66}));
    EXPECT_EQ(frame->LogView()->FilterMode(), 1);
}

TEST_F(Frame, RestartRelaunchesAfterTheShutdown) {
    Make();
    prompt.Answer = IDCANCEL;
    frame->OnRestartSoftware();   // Cancel: nothing
    EXPECT_FALSE(frame->RestartFlag());
    prompt.Answer = IDOK;
    frame->OnRestartSoftware();
    EXPECT_TRUE(frame->RestartFlag());
    ASSERT_TRUE(PumpUntil([&] { return !frame->isVisible(); }, 3000));
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(launched[0], QCoreApplication::applicationFilePath());
    EXPECT_FALSE(frame->RestartFlag());
    EXPECT_FALSE(frame->ClockRunning());
}

TEST_F(Frame, NoToAnUnfinishedCountdownKeepsTheWindowAndItsLog) {
    Make();
    ProjInfo().OpenLogFile(fsx::Join(fsx::ProgramFolder(), "run.html").c_str(), frame->LogView());
    GetDevMng().SetCountdown(66, 3, 10);
    ASSERT_FALSE(GetDevMng().IsCountdownCompleted(0));
    prompt.Answer = IDNO;
    frame->close();
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(prompt.Texts.back(), kAskCountdownQuit);
    EXPECT_TRUE(frame->ClockRunning());
    GetDevMng().Log(LOG_NORMAL, "%s", "still attached");
    ASSERT_TRUE(PumpUntil([&] { return frame->LogView()->count() > 0 &&
                                       frame->LogView()->LineText(frame->LogView()->count() - 1).contains("still attached"); },
                          2000));
    // Exit from the menu with Yes: the window goes, nothing is relaunched.
    prompt.Answer = IDYES;
    frame->FindAction(ID_APP_EXIT)->trigger();
    EXPECT_FALSE(frame->isVisible());
    EXPECT_TRUE(launched.empty());
}

// Numbers of the configured range remain: closing asks first; No keeps the window, Yes
// closes and unbinds the generator.
TEST_F(Frame, AnUnfinishedSerialNumberRunIsAskedAboutOnClose) {
    const std::string dir = fsx::Join(fsx::ProgramFolder(), "sngen");
    fsx::MakeDirs(dir);
    std::filesystem::copy_file(fsx::Join(testsupport::BuildDir(), "bin/sngen/libsnstep.so"), fsx::Join(dir, "libsnstep.so"),
                               std::filesystem::copy_options::overwrite_existing);
    CMultiChipSN& sn = TheSNProvider();
    struct Reset {
        ~Reset() { TheSNProvider().Reset(); }
    } reset;
    sn.SetRange(1, 10);
    sn.SetProgramIndex(3);
    ASSERT_TRUE(sn.LoadSNGenerator("SNStep"));
    Make();
    prompt.Answer = IDNO;
    frame->close();
    EXPECT_TRUE(frame->isVisible());
    ASSERT_FALSE(prompt.Texts.empty());
    EXPECT_EQ(prompt.Texts.back(), kAskSNQuit);
    EXPECT_TRUE(sn.IsGeneratorBound());
    prompt.Answer = IDYES;
    frame->close();
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(sn.IsGeneratorBound());
}

TEST(LogView, KeepsFiveHundredLinesAndDropsLongOnes) {
    TestApp();
    CLogView view;
    for (int i = 1; i <= 501; i++) view.AppendLine(i % 3, QStringLiteral("line %1\r\n").arg(i));
    ASSERT_EQ(view.count(), 500);
    EXPECT_EQ(view.LineText(0), "line 2");
    EXPECT_EQ(view.LineText(499), "line 501");
    EXPECT_EQ(view.LineColour(499), QColor(Qt::black));       // line 501, level 0
    EXPECT_EQ(view.LineColour(498), QColor(255, 0, 0));       // level 2
    EXPECT_EQ(view.LineColour(497), QColor(205, 149, 12));    // level 1
    EXPECT_EQ(view.LineBackground(0), QColor(Qt::white));

    view.clear();
    const std::string ok(2045, 'a'), tooLong(2046, 'b');
    EXPECT_EQ(view.Log(0, tooLong.c_str()), 2046);
    EXPECT_EQ(view.Log(0, ok.c_str()), 1);
    // Posted from a worker too.
    std::thread([&] { view.Log(2, "from a worker"); }).join();
    ASSERT_TRUE(PumpUntil([&] { return view.count() == 2; }, 2000));
    EXPECT_EQ(view.LineText(0).size(), 2045);
    EXPECT_EQ(view.LineText(1), "from a worker");
    EXPECT_EQ(view.LineColour(1), QColor(255, 0, 0));
}

// The log filter reads the file off the GUI thread: ApplyFilter returns before the file
// has been read (here a pipe whose writer only writes once the call has returned, or after
// 5 s), and lines logged meanwhile are shown after the file's, once.
TEST(LogView, TheFilterReadsTheLogFileOffTheGuiThread) {
    TestApp();
    const std::string path = fsx::Join(fsx::ProgramFolder(), "pipe.html");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::atomic<bool> returned{false}, wroteFirst{false};
    std::thread writer([&] {
        std::ofstream out(path, std::ios::binary);   // waits for the reader
        for (int i = 0; i < 250 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        wroteFirst = !returned;
        out << "<p class='logtime'> [2026/12/17 04:00:00-N] &nbsp;</p><p class = 'lognormal'>[Site:A]&nbspread</p><br/>\r\n";
    });
    CLogView view;
    view.SetLogFilePath(QString::fromStdString(path));
    view.ApplyFilter("[Site:A", true);
    returned = true;
    EXPECT_TRUE(view.Refilling());
    view.AppendLine(0, "[2026/12/17 04:00:01-N][Site:A]logged meanwhile");
    ASSERT_TRUE(Refilled(view));
    writer.join();
    EXPECT_FALSE(wroteFirst) << "the call waited for the file";
    ASSERT_EQ(view.count(), 2);
    EXPECT_EQ(view.LineText(0).toStdString(), "[2026/12/17 04:00:00-N][Site:A] read");
    EXPECT_EQ(view.LineText(1).toStdString(), "[2026/12/17 04:00:01-N][Site:A]logged meanwhile");
}

// Lines the log wrote to the file and posted to the view before a refill, but that reach
// the view only after it began: the read has them, and they show once, though the view's
// line and the file's differ in form (stamp with milliseconds, line breaks, markup).
TEST(LogView, LinesPostedDuringARefillThatTheReadReachedShowOnce) {
    TestApp();
    const std::string path = fsx::Join(fsx::ProgramFolder(), "posted.html");
    CLogView view;
    ASSERT_EQ(ProjInfo().OpenLogFile(path.c_str(), &view), 0);
    ProjInfo().Log(LOG_WARNING, "[Site:A]before");
    PumpUntil([] { return false; }, 50);
    const char* const posted[] = {
        "[Site:A]plain",
        "[Site:A]two  blanks <a & b>",
        "[Site:A]a line\nbroken",
        "[Site:A]ends with a break\r\n",
        "[Site:A]plain",   // the same words again is a line of its own
    };
    for (const char* text : posted) ProjInfo().Log(LOG_NORMAL, "%s", text);
    view.ApplyFilter("[Site:A", true);   // the posted lines arrive while it reads
    ASSERT_TRUE(Refilled(view));
    ProjInfo().Clear();
    CloseMainLog();
    std::vector<std::string> shown;
    for (int i = 0; i < view.count(); ++i) shown.push_back(view.LineText(i).toStdString());
    ASSERT_EQ(shown.size(), 1u + std::size(posted)) << ::testing::PrintToString(shown);
    EXPECT_NE(shown[0].find("[Site:A]before"), std::string::npos);
    EXPECT_NE(shown[1].find("[Site:A]plain"), std::string::npos);
    EXPECT_NE(shown[5].find("[Site:A]plain"), std::string::npos);
}

TEST(LogView, FilterShowsOneSiteFromTheLogFile) {
    TestApp();
    const std::string path = fsx::Join(fsx::ProgramFolder(), "filter.html");
    {
        std::ofstream out(path, std::ios::binary);
        const auto rec = [&](const char* l, const char* cls, const char* text) {
            out << "<p class='logtime'> [2026/12/17 04:00:00-" << l << "] &nbsp;</p><p class = '" << cls << "'>" << text
                << "</p><br/>\r\n";
        };
        rec("N", "lognormal", "start");
        for (int i = 0; i < 30; i++) rec("W", "logwarning", "[Site:A]&nbspa");
        for (int i = 0; i < 600; i++) rec("N", "lognormal", "[Site:B]&nbspb");
    }
    CLogView view;
    view.SetLogFilePath(QString::fromStdString(path));
    view.ApplyFilter("[Site:A", true);
    EXPECT_EQ(view.FilterMode(), 2);
    ASSERT_TRUE(Refilled(view));
    ASSERT_EQ(view.count(), 31);
    EXPECT_EQ(view.LineColour(1), QColor(205, 149, 12));
    view.ApplyFilter("[Site:B", true);
    ASSERT_TRUE(Refilled(view));
    EXPECT_EQ(view.count(), 601);   // a refill keeps every line it shows
    view.AppendLine(0, "later");
    EXPECT_EQ(view.count(), 602);   // behind a site filter later lines are kept too
    view.ApplyFilter(QString(), false);
    EXPECT_EQ(view.FilterMode(), 1);
    ASSERT_TRUE(Refilled(view));
    EXPECT_EQ(view.count(), 500);
    view.SetLogFilePath(QString::fromStdString(path + ".gone"));
    view.ApplyFilter("[Site:A", true);
    ASSERT_TRUE(Refilled(view));
    EXPECT_EQ(view.count(), 0);
}

// A long run's log (100,000 records) filtered by site: one pass into the model, the proxy
// picks the site's records (those with a line break at the end included), and the view
// lays out and paints only the rows on screen.
TEST(LogView, FilterOfALongLogIsOnePassAndTheViewOnlyDrawsWhatIsOnScreen) {
    TestApp();
    const std::string path = fsx::Join(fsx::ProgramFolder(), "long.html");
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 100000; i++) {
            out << "<p class='logtime'> [2026/12/17 04:00:00-N] &nbsp;</p><p class = 'lognormal'>";
            if (i % 9 != 8) out << "[Site:G" << i % 9 << "]";
            out << "line&nbsp" << i << (i % 2 ? "\n" : "") << "</p><br/>\r\n";
        }
    }
    struct Counting : QStyledItemDelegate {
        using QStyledItemDelegate::QStyledItemDelegate;
        void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
            ++Painted;
            QStyledItemDelegate::paint(p, o, i);
        }
        QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
            ++Sized;
            return QStyledItemDelegate::sizeHint(o, i);
        }
        mutable int Painted = 0, Sized = 0;
    };
    CLogView view;
    auto* counting = new Counting(&view);
    view.setItemDelegate(counting);
    view.resize(700, 300);
    view.show();
    view.SetLogFilePath(QString::fromStdString(path));
    view.ApplyFilter("[Site:G3", true);
    ASSERT_TRUE(Refilled(view));
    EXPECT_EQ(view.Lines().rowCount(), 100000);
    // Records 3, 12, 21, ... (11,111 of them) and the 11,111 records of no site.
    ASSERT_EQ(view.count(), 11111 + 11111);
    EXPECT_EQ(view.LineText(0), "[2026/12/17 04:00:00-N][Site:G3]line 3");   // its line break dropped
    EXPECT_EQ(view.LineText(1), "[2026/12/17 04:00:00-N]line 8");
    PumpUntil([] { return false; }, 50);   // the delayed layout
    const QPixmap shot = view.grab();
    const std::string shots = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(shots);
    EXPECT_TRUE(shot.save(QString::fromStdString(fsx::Join(shots, "log-filter-100k.png"))));
    EXPECT_GT(counting->Painted, 0);
    EXPECT_LT(counting->Painted, 100);
    EXPECT_LT(counting->Sized, 100);
    // Lines logged later pass the same filter.
    view.AppendLine(0, "[2026/12/17 04:00:01-N][Site:G4]other site");
    view.AppendLine(0, "[2026/12/17 04:00:01-N][Site:G3]this site\r\n");
    EXPECT_EQ(view.LineText(view.count() - 1), "[2026/12/17 04:00:01-N][Site:G3]this site");
    EXPECT_EQ(view.count(), 11111 + 11111 + 1);   // the two oldest lines (not shown) made room
}

TEST(SiteViewGrid, FillersFollowTheSiteCount) {
    TestApp();
    for (auto [sites, fillers] : std::vector<std::pair<int, int>>{{0, 4}, {4, 0}, {5, 3}, {8, 0}}) {
        std::vector<SitePtr> list;
        for (int i = 0; i < sites; i++) list.push_back(CDevMng::NewSiteInfo());
        int made = 0;
        CSiteView view([&](const SitePtr&, QWidget* parent) {
            made++;
            auto* w = new QWidget(parent);
            w->setFixedSize(200, 150);
            return w;
        });
        view.CreateSitePanels(list);
        EXPECT_EQ(view.PanelCount(), sites);
        EXPECT_EQ(view.FillerWidgets(), fillers) << sites;
        if (sites == 5) {
            EXPECT_EQ(view.PanelRect(4), QRect(0, 160, 200, 150));
            EXPECT_EQ(view.FillerRect(2), QRect(630, 160, 200, 150));
            // Made again: the panels are kept at their places.
            QWidget* first = view.Panel(0);
            view.CreateSitePanels(list);
            EXPECT_EQ(made, 5);
            EXPECT_EQ(view.Panel(0), first);
            EXPECT_EQ(view.FillerWidgets(), 3);
        }
        view.DeleteSite();
        EXPECT_EQ(view.PanelCount(), 0);
        EXPECT_EQ(view.FillerWidgets(), 0);
    }
}

TEST(PasswordPrompt, SixCharactersExactly) {
    TestApp();
    CDlgPasswdCheck dlg("Verify Project Password");
    EXPECT_EQ(dlg.windowTitle(), "Verify Project Password");
    std::vector<QString> told;
    dlg.Tell = [&](const QString& t) { told.push_back(t); };
    dlg.show();
    QTest::keyClicks(dlg.Edit(), "12345");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());   // refused, stays open
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], CDlgPasswdCheck::kLengthMessage);
    QTest::keyClicks(dlg.Edit(), "67");   // the 7th cannot be typed
    EXPECT_EQ(dlg.Edit()->text(), "123456");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Password(), "123456");

    // As the project's password source on the loader's worker: asked on the GUI thread.
    std::thread::id shownOn;
    dlg.Run = [&](CDlgPasswdCheck& d) {
        shownOn = std::this_thread::get_id();
        d.Edit()->setText("abcdef");
        d.accept();
        return int(QDialog::Accepted);
    };
    CString got;
    std::thread worker([&] { got = dlg.GetPasswd(); });
    ASSERT_TRUE(PumpUntil([&] { return !got.IsEmpty(); }, 3000));
    worker.join();
    EXPECT_EQ(got, "abcdef");
    EXPECT_EQ(shownOn, std::this_thread::get_id());
    dlg.Run = [](CDlgPasswdCheck& d) { return int(QDialog::Rejected); };
    EXPECT_EQ(dlg.GetPasswd(), "");
}

class PartnerBranding : public IShellBranding {
public:
    QString Name() const override { return "Quorvel"; }
    QString VersionText() const override { return "Quorvel Prog"; }
    QString BuildVersion() const override { return "2.0"; }
    BrandContact Contact() const override { return {"QP-8", "1 Main St", "https://q.example", "help@q.example"}; }
    QPixmap Image(int, const QSize& s) const override { return QPixmap(s); }
    QPixmap Icon() const override { return QPixmap(16, 16); }
};

TEST(AboutBox, MakerAndPartnerEditions) {
    TestApp();
    {
        CDlgAbout maker("Tessaro-GUI 1.0");
        EXPECT_EQ(maker.ProductLine()->text(), "Tessaro-GUI 1.0  SVN:1268");
        EXPECT_FALSE(maker.Picture()->isHidden());
        EXPECT_TRUE(maker.MailLink()->URL().startsWith("mailto:"));
    }
    PartnerBranding partner;
    SetShellBranding(&partner);
    CDlgAbout about("ignored");
    SetShellBranding(nullptr);
    EXPECT_EQ(about.ProductLine()->text(), "QP-8  SVN:1268");
    EXPECT_EQ(about.AddressBlock()->text(), "1 Main St");
    EXPECT_EQ(about.WebLink()->text(), "Web Site: https://q.example");
    EXPECT_EQ(about.WebLink()->URL(), "https://q.example");
    EXPECT_EQ(about.MailLink()->text(), "Support: help@q.example");
    EXPECT_EQ(about.MailLink()->URL(), "mailto:help@q.example");
    EXPECT_TRUE(about.Picture()->isHidden());
    // The partner's fillers carry no logo.
    SetShellBranding(&partner);
    CSiteView partnerView(nullptr);
    SetShellBranding(nullptr);
    EXPECT_FALSE(partnerView.ShowLogo());
    EXPECT_TRUE(CSiteView(nullptr).ShowLogo());
}

TEST(MainTitle, CustomTitleOnlyWithCustomIni) {
    TestApp();
    ResetDevMng();
    const QString home = QString::fromStdString(fsx::ProgramFolder());
    EXPECT_EQ(CMainFrame::ComposeTitle(home), "Tessaro-GUI 1.0.1268");
    std::ofstream(fsx::Join(fsx::ProgramFolder(), "custom.ini")) << "[Config]\nTitle=Line 7\n";
    EXPECT_EQ(CMainFrame::ComposeTitle(home), "TessaroLine 7-GUI 1.0.1268");
    fsx::RemoveFile(fsx::Join(fsx::ProgramFolder(), "custom.ini"));
}

// Mend: a message box without an icon of its own that tells of a failure shows the error
// icon, not the information icon.
TEST(QtBridge, MessageIconFollowsTheStyleOrTheFailureItTells) {
    struct Case {
        unsigned style;
        const char* text;
        unsigned icon;
    };
    const Case cases[] = {
        {MB_OK, "Connect Automatic Device Failed", MB_ICONERROR},
        {MB_OK, "Filter Log Error: Open Log Error x", MB_ICONERROR},
        {MB_OK, "Sorry, Can't do setting when the site is working", MB_ICONERROR},
        {MB_OK, "命令执行失败", MB_ICONERROR},
        {MB_OK, "All selected site had been connected", MB_ICONINFORMATION},
        {MB_YESNO, "Are you sure?", MB_ICONQUESTION},
        {MB_OK | MB_ICONWARNING, "Save failed", MB_ICONWARNING},
        {MB_OK | MB_ICONINFORMATION, "Error count is 0", MB_ICONINFORMATION},
    };
    for (const Case& c : cases) EXPECT_EQ(PromptIcon(c.style, QString::fromUtf8(c.text)), c.icon) << c.text;
}

TEST(QtBridge, WorkersReachTheGuiThread) {
    TestApp();
    CQtDispatcher gui;
    std::atomic<bool> ran{false};
    std::thread::id ranOn;
    std::thread([&] { gui.Post([&] { ranOn = std::this_thread::get_id(); ran = true; }); }).join();
    ASSERT_TRUE(PumpUntil([&] { return ran.load(); }, 2000));
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    CQtPrompt prompt;
    std::thread::id askedOn;
    prompt.Show = [&](unsigned style, const QString& text) {
        askedOn = std::this_thread::get_id();
        return text == "Quit?" ? int(IDYES) : int(IDNO);
    };
    std::atomic<int> answer{0};
    std::thread worker([&] { answer = prompt.Ask(MB_YESNO, "Quit?"); });
    ASSERT_TRUE(PumpUntil([&] { return answer.load() != 0; }, 3000));
    worker.join();
    EXPECT_EQ(answer.load(), IDYES);
    EXPECT_EQ(askedOn, std::this_thread::get_id());
    // Nobody answers in time: the safe answer.
    prompt.AnswerWaitMs = 50;
    std::thread late([&] { answer = prompt.Ask(MB_YESNO, "Quit?"); });
    late.join();
    EXPECT_EQ(answer.load(), IDNO);
    PumpUntil([] { return false; }, 50);   // the abandoned question is dropped
}

}  // namespace

namespace {

void WriteCfg(const std::string& text) {
    std::ofstream(fsx::Join(fsx::ProgramFolder(), "TessaroCfg.ini")) << text;
}

TEST(TessaroApp, StartUpBranches) {
    TestApp();
    ResetDevMng();
    ResetProjInfo();
    // Server mode without the service linked in: the start ends with the reason.
    WriteCfg("[OCX]\nWindowEn=0\n");
    {
        CTessaroApp app;
        EXPECT_FALSE(app.InitInstance("/Server Port=10001"));
        EXPECT_EQ(app.ExitCode(), 2);
        EXPECT_EQ(app.MainFrame(), nullptr);
    }
    // With a service: it runs, with the main window only under [OCX] WindowEn.
    WriteCfg("[OCX]\nWindowEn=1\n");
    {
        CTessaroApp app;
        std::string got;
        bool window = false;
        app.Server = [&](const std::string& cmd, bool w) {
            got = cmd;
            window = w;
            return 7;
        };
        EXPECT_TRUE(app.InitInstance("/Server Port=10001"));
        EXPECT_TRUE(app.ServerModeRan());
        EXPECT_EQ(app.ExitCode(), 7);
        EXPECT_EQ(got, "/Server Port=10001");
        EXPECT_TRUE(window);
        ASSERT_NE(app.MainFrame(), nullptr);
        EXPECT_EQ(app.MainFrame()->StatusBar()->PaneText(), "Server Mode");
        EXPECT_FALSE(app.MainFrame()->isMaximized());
        app.ExitInstance();
    }
    // Interactive: the site manager opens at once unless [DevScan] AutoConnect is 1.
    WriteCfg("[Automatic]\nAutoEn=0\n[DevScan]\nAutoConnect=2\n");
    {
        CTessaroApp app;
        int managers = 0;
        app.Hooks.RunSiteManager = [&] { managers++; };
        ASSERT_TRUE(app.InitInstance(""));
        EXPECT_EQ(app.Plan().Sites, SiteStart::SiteManager);
        EXPECT_EQ(managers, 1);
        // The maker's edition: its banner (no programmer software beside the program folder
        // here, so no build number in it) and the program's own build version.
        EXPECT_EQ(app.MainFrame()->windowTitle(), "Tessaro-Norvane Build Version -GUI 1.0.1268");
        // The log view is the log's sink: the start-up's version line is in it.
        ASSERT_TRUE(PumpUntil([&] { return app.MainFrame()->LogView()->count() > 0; }, 2000));
        EXPECT_TRUE(app.MainFrame()->LogView()->LineText(0).contains("Software Version : Tessaro-Norvane Build Version"));
        app.MainFrame()->close();
        app.ExitInstance();
    }
    fsx::RemoveFile(fsx::Join(fsx::ProgramFolder(), "TessaroCfg.ini"));
    ResetDevMng();
    ResetProjInfo();
}

#ifdef VELTRA_DOUBLE
bool LogHas(CMainFrame& frame, const char* text) {
    for (int i = 0; i < frame.LogView()->count(); i++)
        if (frame.LogView()->LineText(i).contains(QString::fromUtf8(text))) return true;
    return false;
}

void CopyInto(const std::string& from, const std::string& to) {
    ASSERT_TRUE(fsx::MakeDirs(fsx::DirName(to)));
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// The start-up makes what the settings choose: the edition's branding under the shell's
// title, icon, pictures and About box, and the Veltra MES, whose settings window the MES
// page's Setting button then opens over that object.
TEST(TessaroApp, StartUpInstallsTheEditionsBrandingAndTheVeltraMes) {
    TestApp();
    ResetDevMng();
    ResetProjInfo();
    ScriptedPrompt prompt;
    SetPrompt(&prompt);
    const std::string home = fsx::ProgramFolder();
    for (const char* archive : {"Norv.ares", "Quor.ares"})
        CopyInto(fsx::Join(testsupport::BuildDir(), std::string("bin/data/") + archive), fsx::Join(home, std::string("data/") + archive));
    CopyInto(VELTRA_DOUBLE, CMESVeltraImpl::LibraryPath());
    fsx::MakeDirs(fsx::Join(home, "mes"));
    ASSERT_TRUE(fsx::WriteFileAtomic(CMESVeltraImpl::IniPath(),
                                     "[ProgType]\nTypeNum=1\nTypeName1=Flash\nCurType=Flash\n[FTP]\nServer=127.0.0.1\n"
                                     "LoginName=mes\nPassword=pw\nSubDir=projects\n"));
    const std::string veltraCfg = "[MES]\nMESEn=1\nMESManu=Veltra\n[DevScan]\nAutoConnect=2\n";
    WriteCfg("[OEM]\nOEMName=Quorvel\nBuildVersion=3.01.7\n" + veltraCfg);
    {
        CTessaroApp app;
        app.Hooks.RunSiteManager = [] {};
        ASSERT_TRUE(app.InitInstance(""));
        // The start asks the Veltra operator to log in (here: cancelled).
        ASSERT_NE(ShellMes(), nullptr);
        QStringList mesWindows;
        ShellMes()->RunModal = [&](QDialog& d) {
            mesWindows << d.metaObject()->className();
            return int(QDialog::Rejected);
        };
        ASSERT_TRUE(PumpUntil([&] { return !mesWindows.isEmpty(); }, 2000));
        EXPECT_EQ(mesWindows, QStringList{"CDlgVeltraLogin"});
        COEMBranding* oem = AsBranding(GetDevMng().m_pOEM);
        ASSERT_NE(oem, nullptr);
        EXPECT_EQ(oem->GetName(), "Quorvel");
        EXPECT_EQ(ShellBranding().Name(), "Quorvel");
        EXPECT_EQ(app.MainFrame()->windowTitle(), "Tessaro-Quorvel Build Version 3.02.1.7-GUI 3.01.7");
        // Pictures and icon from the partner's archive, none of them missing.
        EXPECT_NE(ShellBranding().Image(137, QSize(54, 32)).toImage(),
                  DefaultShellBranding().Image(137, QSize(54, 32)).toImage());
        EXPECT_NE(ShellBranding().Icon().toImage(), DefaultShellBranding().Icon().toImage());
        EXPECT_FALSE(app.MainFrame()->windowIcon().isNull());
        const std::string shots = fsx::Join(testsupport::BuildDir(), "screenshots");
        fsx::MakeDirs(shots);
        PumpUntil([] { return false; }, 50);
        EXPECT_TRUE(app.MainFrame()->grab().save(QString::fromStdString(fsx::Join(shots, "startup-partner.png"))));
        for (const std::string& t : prompt.Texts) EXPECT_EQ(t.find("找不到"), std::string::npos) << t;
        CDlgAbout about("ignored");
        EXPECT_EQ(about.WebLink()->URL(), "https://www.quorvel.example");
        EXPECT_TRUE(about.AddressBlock()->text().startsWith("Quorvel Electronics Co., Ltd.\n"));

        auto* mes = dynamic_cast<CMESVeltraImpl*>(GetDevMng().m_pMESVeltra);
        ASSERT_NE(mes, nullptr);
        EXPECT_TRUE(mes->IsReady());
        EXPECT_EQ(ProjInfo().m_pMESVeltra, mes);
        // Settings, MES page, "Veltra", Setting: the window shows this object and changes it.
        GlbSetting record;
        record.MESEn = 1;
        record.MESManu = "Veltra";
        CDlgMESSetting page;
        page.LoadSetting(record);
        const DialogRunner saved = SettingsDialogRunner();
        QString shownHost;
        SettingsDialogRunner() = [&](QDialog& d) {
            shownHost = d.findChild<QLineEdit*>("Server")->text();
            d.findChild<QLineEdit*>("SubDir")->setText("line7");
            d.accept();
            return d.result();
        };
        page.OnSetting();
        SettingsDialogRunner() = saved;
        EXPECT_EQ(shownHost, "127.0.0.1");
        EXPECT_EQ(mes->Settings().Ftp.RemotePath, "line7");
        app.MainFrame()->close();
        app.ExitInstance();
        // The run's objects end with it.
        EXPECT_EQ(GetDevMng().m_pMESVeltra, nullptr);
        EXPECT_EQ(ProjInfo().m_pMESVeltra, nullptr);
        EXPECT_EQ(&ShellBranding(), &DefaultShellBranding());
    }
    // The next start uses the project folder the window saved; the maker's edition.
    WriteCfg(veltraCfg);
    {
        CTessaroApp app;
        app.Hooks.RunSiteManager = [] {};
        ASSERT_TRUE(app.InitInstance(""));
        ASSERT_NE(ShellMes(), nullptr);
        ShellMes()->RunModal = [](QDialog&) { return int(QDialog::Rejected); };
        EXPECT_EQ(ShellBranding().Name(), "Norvane");
        auto* mes = dynamic_cast<CMESVeltraImpl*>(GetDevMng().m_pMESVeltra);
        ASSERT_NE(mes, nullptr);
        EXPECT_EQ(mes->Settings().Ftp.RemotePath, "line7");
        app.MainFrame()->close();
        app.ExitInstance();
    }
    // A Veltra MES that cannot start (no settings file) is not made; the start goes on
    // and the log says why. With the MES off there is none either.
    fsx::RemoveFile(CMESVeltraImpl::IniPath());
    for (const std::string& cfg : {veltraCfg, std::string("[MES]\nMESEn=0\nMESManu=Veltra\n[DevScan]\nAutoConnect=2\n")}) {
        CTessaroApp app;
        app.Hooks.RunSiteManager = [] {};
        ResetDevMng();
        WriteCfg(cfg);
        ASSERT_TRUE(app.InitInstance(""));
        EXPECT_EQ(GetDevMng().m_pMESVeltra, nullptr) << cfg;
        EXPECT_EQ(PumpUntil([&] { return LogHas(*app.MainFrame(), "MES Veltra: Get TypeNum failed"); }, 300),
                  cfg == veltraCfg) << cfg;
        app.MainFrame()->close();
        app.ExitInstance();
    }
    SetPrompt(nullptr);
    fsx::RemoveFile(fsx::Join(home, "TessaroCfg.ini"));
    ResetDevMng();
    ResetProjInfo();
}
#endif

}  // namespace

namespace {

// Answers No and, while the first question is open, presses the Project button again.
class PressAgainPrompt : public IPrompt {
public:
    int Ask(unsigned, const std::string& text) override {
        Texts.push_back(text);
        if (Texts.size() == 1 && Bar) Bar->OnProject();
        return IDNO;
    }
    std::vector<std::string> Texts;
    CProjInfoBar* Bar = nullptr;
};

TEST(ProjectBar, UnfinishedCountdownNoEndsTheLoadAndASecondPressIsRefused) {
    TestApp();
    ResetDevMng();
    ResetProjInfo();
    PressAgainPrompt prompt;
    SetPrompt(&prompt);
    CProjInfoBar bar;
    prompt.Bar = &bar;
    int chosen = 0;
    bar.ChooseFile = [&] {
        chosen++;
        return QString();
    };
    GetDevMng().SetCountdown(66, 3, 10);
    bar.LoadProjectAsync(QString::fromStdString(fsx::Join(fsx::ProgramFolder(), "none.kxp")));
    ASSERT_TRUE(PumpUntil([&] { return prompt.Texts.size() >= 2; }, 5000));
    ASSERT_TRUE(bar.WaitIdle(5000));
    EXPECT_EQ(prompt.Texts[0], "Countdown work not completed, Are you sure to continue?");
    EXPECT_EQ(prompt.Texts[1], "Project is loading, Please try again later");
    EXPECT_EQ(chosen, 0);   // no file dialog during a load
    EXPECT_FALSE(ProjInfo().IsLoaded());
    EXPECT_EQ(bar.FieldText(1011), "");
    // Idle again: the press opens the file dialog; cancelling it loads nothing.
    bar.OnProject();
    EXPECT_EQ(chosen, 1);
    SetPrompt(nullptr);
    ResetDevMng();
}

TEST(StatusBar, ProgressClockAndPane) {
    TestApp();
    CProgStatusBar bar;
    bar.SetProgress(1, 3);
    EXPECT_EQ(bar.Progress()->value(), 33);
    bar.SetProgress(5, 0);   // no total: unchanged
    EXPECT_EQ(bar.Progress()->value(), 33);
    bar.SetProgress(uint64_t(1) << 40, uint64_t(1) << 41);   // 64-bit arithmetic
    EXPECT_EQ(bar.Progress()->value(), 50);
    bar.UpdateClock();
    EXPECT_TRUE(QTime::fromString(bar.ClockText(), "HH:mm:ss").isValid());
    bar.SetPaneText("1 Site Connected");
    EXPECT_EQ(bar.PaneText(), "1 Site Connected");
}

TEST(AutomaticMenu, OtherLanguagesLookForTheChineseLabel) {
    TestApp();
    ResetDevMng();
    WriteCfg("[Language]\nCurLang=Chinese\n");
    GetDevMng().m_setting.AutoEn = 1;
    {
        CMainFrame frame;
        EXPECT_GE(frame.FindTopMenu(QString::fromUtf8(kAutomaticMenuChinese)), 0);
        EXPECT_LT(frame.FindTopMenu("Automatic"), 0);
        EXPECT_EQ(frame.ShowAutomaticMenu(false), 1);
        EXPECT_LT(frame.FindTopMenu(QString::fromUtf8(kAutomaticMenuChinese)), 0);
    }
    fsx::RemoveFile(fsx::Join(fsx::ProgramFolder(), "TessaroCfg.ini"));
    ResetDevMng();
}

}  // namespace
