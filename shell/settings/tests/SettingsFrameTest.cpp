// The main window's "Settings" entry: the dialog opens over the device manager's record,
// a save that switches the automatic handler off hides its menu, and a language change
// that the operator wants applied restarts the program once the dialog is closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QCheckBox>
#include <QTimer>

#include "devices/sites/DevMng.h"
#include "foundation/LogMsg.h"
#include "platform/Prompt.h"
#include "project/ProjInfo.h"
#include "shell/MainFrame.h"
#include "shell/settings/DlgGlbSetting.h"
#include "shell/tests/QtTestApp.h"

namespace {

class OkPrompt : public IPrompt {
public:
    int Ask(unsigned, const std::string& text) override {
        texts.push_back(text);
        return IDOK;
    }
    std::vector<std::string> texts;
};

TEST(SettingsEntry, OpensTheDialogAndAppliesWhatItSaved) {
    TestApp();
    ResetDevMng();
    ResetProjInfo();
    OkPrompt prompt;
    SetPrompt(&prompt);
    std::vector<QString> launched;
    {
        FrameHooks hooks;
        hooks.Launcher = [&](const QString& program) {
            launched.push_back(program);
            return true;
        };
        ASSERT_EQ(GetDevMng().m_setting.Load(), 0);   // as the start-up does
        GetDevMng().m_setting.AutoEn = 1;
        CMainFrame frame(hooks);
        frame.show();
        ASSERT_GE(frame.FindTopMenu("Automatic"), 0);
        QAction* entry = frame.FindAction(ID_SETTINGS);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->isEnabled());

        // The dialog is modal: a timer works it while it runs, looking for it for at most
        // five seconds; a refused save closes it so that the test always ends.
        bool seen = false;
        int tries = 0;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<CDlgGlbSetting*>(QApplication::activeModalWidget());
            if (!dlg) {
                if (++tries > 250) poll.stop();
                return;
            }
            poll.stop();
            seen = true;
            dlg->findChild<QCheckBox*>("AutoEn")->setChecked(false);
            dlg->findChild<QRadioButton*>("CurLang=Chinese")->setChecked(true);
            dlg->findChild<QPushButton*>("Ok")->click();
            if (dlg->isVisible()) {   // refused: closed so that the test ends
                ADD_FAILURE() << "the save was refused";
                dlg->reject();
            }
        });
        poll.start();
        entry->trigger();
        ASSERT_TRUE(seen);
        EXPECT_EQ(GetDevMng().m_setting.AutoEn, 0);
        EXPECT_LT(frame.FindTopMenu("Automatic"), 0);
        EXPECT_LT(frame.FindTopMenu(QString::fromUtf8(kAutomaticMenuChinese)), 0);
        // The restart comes after the dialog: the frame closes and starts the program anew.
        EXPECT_TRUE(PumpUntil([&] { return !launched.empty(); }, 5000));
    }
    SetPrompt(nullptr);
    ParkViewSink();
    ResetDevMng();
    ResetProjInfo();
}

}  // namespace
