// The S handler's task dialog offscreen, and Automatic > Connect handing its task to the
// handler link (over a recording link made by the handler factory).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <mutex>

#include "devices/Automatic.h"
#include "devices/sites/DevMng.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "project/ProjInfo.h"
#include "shell/HandlerTaskDlg.h"
#include "shell/JobCmdTable.h"
#include "shell/MainFrame.h"
#include "shell/SiteView.h"
#include "shell/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace {

// These tests drive the handler's task dialog and the main window's connect action without a user.
// A runner hook takes the place of running the dialog modally, fills in its fields and presses a
// button. The task text then goes through the connect action to SetTask of a recording link, which
// leaves it in a global record for the checks. The fixture installs the prompt, link factory and
// settings before a main window exists, and takes them down after the window is gone. The last
// test needs no main window and works on a dialog directly.
class RecordingPrompt : public IPrompt {
public:
    // Every question gets OK whatever its style, so no prompt can hold up a test.
    int Ask(unsigned, const std::string& text) override {
        std::lock_guard<std::mutex> lk(m_lock);
        Texts.push_back(text);
        return IDOK;
    }
    // Matches part of a text, over everything asked since the fixture was built; nothing is
    // removed between steps.
    bool Asked(const std::string& needle) {
        std::lock_guard<std::mutex> lk(m_lock);
        for (const auto& t : Texts)
            if (t.find(needle) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> Texts;
    std::mutex m_lock;
};

// What the connect hands the link.
struct Recorded {
    int made = 0;
    // Tells "SetTask was not called" from "called with an empty task", which is what HX900 must
    // give.
    std::string task = "<none>";
};
Recorded g_recorded;

class RecordingLink : public IAutomatic {
public:
    CString GetProtocol() const override { return "SProtocal"; }
    int Close() override { return 0; }
    int IsOpen() override { return 1; }
    int QuerySiteEn() override { return 0; }
    int TellDevReady(const char*) override { return 0; }
    int SetTask(const char* task) override {
        // A null task is kept as "", since a std::string can't be assigned from a null pointer.
        g_recorded.task = task ? task : "";
        return 0;
    }
    int GetICReady(const char*, int& ready, int& ic) override { return ready = 0, ic = 255, 0; }
    int RemoveReady(const char*) override { return 0; }
    int GetSiteIndex(const char*) override { return 1; }
    int SetDoneSite(int, int, int) override { return 0; }
};

std::string ShotPath(const char* name) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    return fsx::Join(dir, name);
}

// Looks through all descendants for both type and object name. ASSERT can't be used in a function
// that returns a value, so a miss is only reported here and the null goes back to the caller.
template <class T>
T* Find(QWidget& root, const char* name) {
    T* w = root.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

void Shot(QWidget& w, const char* name) {
    w.show();
    w.adjustSize();
    // The condition never holds, so this just runs events for the whole time and lets the window
    // paint before the grab.
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(w.grab().save(QString::fromStdString(ShotPath(name))));
}

class TaskConnect : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ResetDevMng();
        ResetProjInfo();
        SetPrompt(&prompt);
        // The record is global and would otherwise carry counts over from the previous test.
        g_recorded = Recorded{};
        SetAutomaticFactory([](const char*, const void*) -> IAutomatic* {
            ++g_recorded.made;
            return new RecordingLink;
        });
        // Runner and Chooser are shared by all dialogs, so what a test puts there has to be undone
        // in TearDown.
        savedRunner = CDlgSProtocalTask::Runner();
        savedChooser = CDlgSProtocalTask::Chooser();
        GlbSetting& s = GetDevMng().m_setting;
        s.AutoEn = 1;
        s.AutoProtocal = "SProtocal";
        s.SProtocal.MachType = "HQ200";
        // Connect asks for a task only for the types listed here: HQ200 is in the list, HX900 is
        // not.
        s.SProtocal.NeedTransTaskDataMachType = {"HX700", "HQ200", "HX500"};
    }
    void TearDown() override {
        // The window goes first, while the device manager, prompt and hooks it may use are still
        // in place.
        frame.reset();
        GetDevMng().DisconnectAutomatic(0);
        // The tests' lambdas may hold references to locals of the test body, which are gone by
        // now.
        CDlgSProtocalTask::Runner() = savedRunner;
        CDlgSProtocalTask::Chooser() = savedChooser;
        SetAutomaticFactory(nullptr);
        ParkViewSink();
        SetPrompt(nullptr);
        ResetDevMng();
        ResetProjInfo();
    }
    void Connect() {
        // A second Connect in the same test reuses the window.
        if (!frame) {
            frame = std::make_unique<CMainFrame>();
            frame->show();
        }
        QAction* connect = frame->FindAction(ID_AUTO_CONNECT);
        ASSERT_NE(connect, nullptr);
        connect->trigger();
    }
    RecordingPrompt prompt;
    testsupport::LogCapture log;
    std::unique_ptr<CMainFrame> frame;
    std::function<int(CDlgSProtocalTask&)> savedRunner;
    CDlgSProtocalTask::FileChooser savedChooser;
};

}  // namespace

// The default machine type HQ200 takes a task: Connect shows the dialog and the link gets
// the dialog's text.
TEST_F(TaskConnect, ConnectHandsTheDialogsTaskToTheLink) {
    CDlgSProtocalTask::Runner() = [](CDlgSProtocalTask& d) {
        auto* command = Find<QComboBox>(d, "CommandSelect");
        command->setCurrentIndex(0);
        // Qt emits activated only for a user's choice, not for setCurrentIndex, so it is sent by
        // hand.
        emit command->activated(0);
        EXPECT_TRUE(Find<QLineEdit>(d, "AdapterData")->isEnabled());
        EXPECT_FALSE(Find<QLineEdit>(d, "TskPath")->isEnabled());
        Find<QLineEdit>(d, "PassLot")->setText("100");
        Find<QLineEdit>(d, "AdapterData")->setText("A1");
        Find<QLineEdit>(d, "TrayData")->setText("T1");
        Find<QLineEdit>(d, "TapeData")->setText("R1");
        Find<QCheckBox>(d, "TapeIn")->setChecked(true);
        Find<QLineEdit>(d, "XPos")->setText("10");
        Find<QLineEdit>(d, "YPos")->setText("20");
        Shot(d, "handler-task-command2.png");
        Find<QPushButton>(d, "OK")->click();
        return d.result();
    };
    Connect();
    EXPECT_EQ(g_recorded.made, 1);
    // Command number 2, pass lot 100, adapter, tray and tape data, 1 for the checked TapeIn, then
    // X and Y.
    EXPECT_EQ(g_recorded.task, "2,100,A1,T1,R1,1,10,20");
    EXPECT_TRUE(log.Contains("CmdString: 2,100,A1,T1,R1,1,10,20"));
    EXPECT_TRUE(log.Contains("****************Handler Task Setting**************"));
    EXPECT_TRUE(log.Contains("Adapter Data:A1"));
    // OK kept the command for the next opening.
    CDlgSProtocalTask again(nullptr);
    EXPECT_EQ(Find<QComboBox>(again, "CommandSelect")->currentText(), "Command2");
}

TEST_F(TaskConnect, CancelConnectsNothingAndOtherMachineTypesTakeNoTask) {
    CDlgSProtocalTask::Runner() = [](CDlgSProtocalTask& d) {
        d.reject();
        return int(QDialog::Rejected);
    };
    Connect();
    EXPECT_TRUE(prompt.Asked("Task Setting had been canceled"));
    EXPECT_EQ(g_recorded.made, 0);

    int shown = 0;
    CDlgSProtocalTask::Runner() = [&shown](CDlgSProtocalTask&) { return ++shown, int(QDialog::Accepted); };
    GetDevMng().m_setting.SProtocal.MachType = "HX900";
    Connect();
    EXPECT_EQ(shown, 0);
    // The cancelled connect made no link, so this one comes from the second connect alone.
    EXPECT_EQ(g_recorded.made, 1);
    EXPECT_EQ(g_recorded.task, "");
    EXPECT_TRUE(log.Contains("HX900 Don't Need To Transfer Task To AutoApp"));
    EXPECT_TRUE(log.Contains("CmdString: "));
}

// Command3: the position pairs follow their Set boxes; the values go through a task file
// and back.
TEST_F(TaskConnect, Command3PositionsAndTaskFiles) {
    // Has no extension: saving must add ".htask" itself.
    const std::string file = fsx::Join(fsx::ProgramFolder(), "job");
    std::vector<QString> filters;
    CDlgSProtocalTask::Chooser() = [&](bool, const QString& filter) {
        filters.push_back(filter);
        return QString::fromStdString(file);
    };
    // Without a settings file the dialog can't pick up a command kept by an earlier test.
    fsx::RemoveFile(GlbSetting::CfgPath());
    CDlgSProtocalTask d(&GetDevMng());
    auto* command = Find<QComboBox>(d, "CommandSelect");
    EXPECT_EQ(command->currentText(), "Command3");   // the default command
    EXPECT_FALSE(Find<QLineEdit>(d, "SupplyX")->isEnabled());
    // click() also emits clicked, as a user's press does; setChecked would emit only toggled.
    Find<QCheckBox>(d, "SupplySet")->click();
    EXPECT_TRUE(Find<QLineEdit>(d, "SupplyX")->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>(d, "OKX")->isEnabled());
    Find<QLineEdit>(d, "PassLotCmd3")->setText("50");
    Find<QLineEdit>(d, "TskPath")->setText("D:\\jobs\\a.tsk");
    Find<QLineEdit>(d, "SupplyX")->setText("1");
    Find<QLineEdit>(d, "SupplyY")->setText("2");
    Find<QLineEdit>(d, "ReelStartPos")->setText("3");
    Shot(d, "handler-task-command3.png");
    Find<QPushButton>(d, "Save")->click();
    EXPECT_TRUE(prompt.Asked("Save File Pass"));
    EXPECT_TRUE(fsx::Exists(file + ".htask"));

    // Overwrites the saved 50, so finding 50 again after Load proves it came from the file.
    Find<QLineEdit>(d, "PassLotCmd3")->setText("7");
    CDlgSProtocalTask::Chooser() = [&](bool, const QString&) { return QString::fromStdString(file + ".htask"); };
    Find<QPushButton>(d, "Load")->click();
    EXPECT_TRUE(prompt.Asked("Load Task Setting Pass"));
    EXPECT_EQ(Find<QLineEdit>(d, "PassLotCmd3")->text(), "50");
    Find<QPushButton>(d, "OK")->click();
    // Command 3, pass lot 50 and the path; 1,1,2 is the Supply box set with its X and Y; the zeros
    // are positions left unset; 3 is ReelStartPos, and untouched fields stay empty.
    EXPECT_EQ(d.GetTaskString(), "3,50,D:\\jobs\\a.tsk,1,1,2,0,0,0,0,0,0,3,,,,,,,");
    // Guards the index below; the entry comes from Save, as the chooser used for Load records no
    // filter.
    ASSERT_FALSE(filters.empty());
    EXPECT_EQ(filters[0], "HandlerTask(*.htask)|*.htask||");
}
