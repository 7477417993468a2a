// The Veltra settings window, opened as the operator opens it (MES page, "Veltra" chosen,
// Setting), over mes/veltra.ini in the test's program folder: every field from the file
// into the window and back, Cancel, refused input, the program's own MES object, a save
// that fails, and a screenshot.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <deque>
#include <functional>

#include "devices/sites/DevMng.h"
#include "foundation/GlbSetting.h"
#include "integration/mes/Veltra.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "shell/settings/MesPage.h"
#include "shell/settings/VeltraSetting.h"
#include "shell/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace {

class FakePrompt : public IPrompt {
public:
    int Ask(unsigned style, const std::string& text) override {
        asked.push_back(text);
        return SafeAnswer(style);
    }
    bool Asked(const std::string& needle) const {
        for (const auto& q : asked)
            if (q.find(needle) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> asked;
};

const char* const kIni =
    "[Main]\nLoopReport=3\nShowProduct=0\n"
    "[ProgType]\nTypeNum=3\nTypeName1=Flash\nTypeName2=Eeprom\nTypeName3=Emmc\nCurType=Eeprom\n"
    "[FTP]\nServer=10.0.0.5\nLoginName=mes\nPassword=old#pw\nPort=2121\nSubDir=projects\n";

std::string Slurp(const std::string& path) {
    std::string s;
    fsx::ReadFile(path, s);
    return s;
}

std::string Ini(const char* section, const char* key) {
    return GetProfileString(CMESVeltraImpl::IniPath(), section, key, "<missing>", std::string::npos).str();
}

class VeltraSetting : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        SetPrompt(&prompt);
        saved = SettingsDialogRunner();
        fsx::MakeDirs(fsx::Join(fsx::ProgramFolder(), "mes"));
        fsx::RemoveFile(CMESVeltraImpl::PasswordPath());
        ASSERT_TRUE(fsx::WriteFileAtomic(CMESVeltraImpl::IniPath(), kIni));
    }
    void TearDown() override {
        SetPrompt(nullptr);
        SettingsDialogRunner() = saved;
        GetDevMng().m_pMESVeltra = nullptr;   // the tests' objects are their own
    }
    template <class T>
    static T* Find(QWidget& root, const char* name) {
        T* w = root.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static QLineEdit* Edit(QWidget& d, const char* name) { return Find<QLineEdit>(d, name); }
    // The MES page with "Veltra" chosen, its Setting button pressed: the window gets the
    // edit, then OK (or Cancel). The window's result; -1 when no window opened.
    int Open(const std::function<void(QDialog&)>& edit, bool ok = true) {
        GlbSetting record;
        record.MESEn = 1;
        record.MESManu = "Veltra";
        CDlgMESSetting page;
        page.LoadSetting(record);
        int result = -1;
        SettingsDialogRunner() = [&](QDialog& d) {
            edit(d);
            if (ok) d.accept();
            else d.reject();
            return result = d.result();
        };
        page.OnSetting();
        return result;
    }
    FakePrompt prompt;
    DialogRunner saved;
};

// The control, what the operator types, the key and what the file then holds.
struct FieldCase {
    const char* control;
    const char* shown;   // the value of kIni as the window shows it
    const char* typed;
    const char* section;
    const char* key;
    const char* inFile;
};
const FieldCase kFields[] = {
    {"LoopReport", "3", "5", "Main", "LoopReport", "5"},
    {"Server", "10.0.0.5", "  ftp.plant.example ", "FTP", "Server", "ftp.plant.example"},
    {"LoginName", "mes", "line7", "FTP", "LoginName", "line7"},
    {"Port", "2121", "21", "FTP", "Port", "21"},
    {"SubDir", "projects", "proj/line 7", "FTP", "SubDir", "proj/line 7"},
};
const char* const kNewPassword = "n3w pw;#=[x]";

TEST_F(VeltraSetting, EveryFieldGoesFromTheFileIntoTheWindowAndBack) {
    const int result = Open([](QDialog& d) {
        for (const FieldCase& c : kFields) {
            EXPECT_EQ(Edit(d, c.control)->text().toStdString(), c.shown) << c.control;
            Edit(d, c.control)->setText(QString::fromUtf8(c.typed));
        }
        auto* show = Find<QCheckBox>(d, "ShowProduct");
        EXPECT_FALSE(show->isChecked());
        show->setChecked(true);
        auto* type = Find<QComboBox>(d, "CurType");
        ASSERT_EQ(type->count(), 3);
        EXPECT_EQ(type->currentText(), "Eeprom");
        type->setCurrentIndex(type->findText("Emmc"));
        QLineEdit* pw = Edit(d, "Password");
        EXPECT_EQ(pw->text(), "old#pw");
        EXPECT_EQ(pw->echoMode(), QLineEdit::Password);   // never shown in the clear
        pw->setText(QString::fromUtf8(kNewPassword));
    });
    ASSERT_EQ(result, QDialog::Accepted);
    for (const FieldCase& c : kFields) EXPECT_EQ(Ini(c.section, c.key), c.inFile) << c.key;
    EXPECT_EQ(Ini("Main", "ShowProduct"), "1");
    EXPECT_EQ(Ini("ProgType", "CurType"), "Emmc");
    // The type list is the customer's: the window leaves it as it was.
    EXPECT_EQ(Ini("ProgType", "TypeNum"), "3");
    EXPECT_EQ(Ini("ProgType", "TypeName3"), "Emmc");
    // The password is kept where the MES keeps it: its own 0600 file, not the ini.
    EXPECT_EQ(Slurp(CMESVeltraImpl::PasswordPath()), kNewPassword);
    struct stat st{};
    ASSERT_EQ(stat(CMESVeltraImpl::PasswordPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Slurp(CMESVeltraImpl::IniPath()).find("n3w pw"), std::string::npos);
    EXPECT_EQ(Slurp(CMESVeltraImpl::IniPath()).find("old#pw"), std::string::npos);
    EXPECT_EQ(CMESVeltraImpl::ReadSettingsFile().Ftp.Password, kNewPassword);
    EXPECT_TRUE(prompt.asked.empty());

    // Opened again, the window shows what was saved.
    Open([](QDialog& d) {
        for (const FieldCase& c : kFields) EXPECT_EQ(Edit(d, c.control)->text().toStdString(), c.inFile) << c.control;
        EXPECT_TRUE(Find<QCheckBox>(d, "ShowProduct")->isChecked());
        EXPECT_EQ(Find<QComboBox>(d, "CurType")->currentText(), "Emmc");
        EXPECT_EQ(Edit(d, "Password")->text(), QString::fromUtf8(kNewPassword));
    });
}

TEST_F(VeltraSetting, CancelWritesNothing) {
    const int result = Open(
        [](QDialog& d) {
            for (const FieldCase& c : kFields) Edit(d, c.control)->setText(QString::fromUtf8(c.typed));
            Find<QCheckBox>(d, "ShowProduct")->setChecked(true);
            Edit(d, "Password")->setText("other");
        },
        false);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(Slurp(CMESVeltraImpl::IniPath()), kIni);
    EXPECT_FALSE(fsx::IsFile(CMESVeltraImpl::PasswordPath()));
    EXPECT_TRUE(prompt.asked.empty());
}

// A value the file cannot hold or the MES cannot start with: told, window stays open,
// nothing written.
TEST_F(VeltraSetting, BadInputIsRefusedWithAMessage) {
    const std::string tooLong(300, 'p');
    const struct {
        const char* control;
        std::string typed;
        const char* message;
    } cases[] = {
        {"LoopReport", "", "Please enter an integer."},
        {"LoopReport", "99999999999", "Please enter an integer."},
        {"Port", "", "Please enter an integer."},
        {"Port", "65536", "Please enter a port number from 0 to 65535."},
        {"Server", "", "\"服务器地址\" cannot be saved: it must not be empty"},
        {"Server", "   ", "\"服务器地址\" cannot be saved: it must not be empty"},
        {"LoginName", "", "\"登录名\" cannot be saved: it must not be empty"},
        {"Password", "", "\"密码\" cannot be saved: it must not be empty"},
        {"Password", "two\nlines", "\"密码\" cannot be saved: it must be one line"},
        {"SubDir", "", "\"工程文件存放路径\" cannot be saved: it must not be empty"},
        {"SubDir", "a\rb", "\"工程文件存放路径\" cannot be saved: it must be one line"},
        {"SubDir", tooLong, "\"工程文件存放路径\" cannot be saved: it is longer than 259 characters"},
    };
    for (const auto& c : cases) {
        prompt.asked.clear();
        const int result = Open([&](QDialog& d) { Edit(d, c.control)->setText(QString::fromStdString(c.typed)); });
        EXPECT_EQ(result, QDialog::Rejected) << c.control << " " << c.typed;
        ASSERT_EQ(prompt.asked.size(), 1u) << c.control << " " << c.typed;
        EXPECT_EQ(prompt.asked[0], c.message);
        EXPECT_EQ(Slurp(CMESVeltraImpl::IniPath()), kIni) << c.control;
        EXPECT_FALSE(fsx::IsFile(CMESVeltraImpl::PasswordPath()));
    }
    // A file whose type list has no current type: the operator has to choose one.
    std::string noCur = kIni;
    noCur.erase(noCur.find("CurType=Eeprom\n"), 15);
    ASSERT_TRUE(fsx::WriteFileAtomic(CMESVeltraImpl::IniPath(), noCur));
    prompt.asked.clear();
    EXPECT_EQ(Open([](QDialog& d) { EXPECT_EQ(Find<QComboBox>(d, "CurType")->currentIndex(), -1); }), QDialog::Rejected);
    EXPECT_TRUE(prompt.Asked("Please choose the default programming type."));
    EXPECT_EQ(Open([](QDialog& d) { Find<QComboBox>(d, "CurType")->setCurrentIndex(0); }), QDialog::Accepted);
    EXPECT_EQ(Ini("ProgType", "CurType"), "Flash");
}

// No settings file yet (a new bench): the window opens empty and OK writes the file; a
// current type the list does not hold is kept.
TEST_F(VeltraSetting, AFreshProgramFolderStartsEmptyAndOkWritesTheFile) {
    fsx::RemoveFile(CMESVeltraImpl::IniPath());
    EXPECT_EQ(Open([](QDialog& d) {
                  EXPECT_EQ(Edit(d, "Server")->text(), "");
                  EXPECT_EQ(Edit(d, "Port")->text(), "0");
                  EXPECT_FALSE(Find<QComboBox>(d, "CurType")->isEnabled());
                  Edit(d, "Server")->setText("10.1.1.1");
                  Edit(d, "LoginName")->setText("u");
                  Edit(d, "Password")->setText("p");
                  Edit(d, "SubDir")->setText("s");
              }),
              QDialog::Accepted);
    EXPECT_EQ(Ini("FTP", "Server"), "10.1.1.1");
    EXPECT_EQ(Ini("FTP", "Port"), "0");
    EXPECT_EQ(Slurp(CMESVeltraImpl::PasswordPath()), "p");

    ASSERT_TRUE(fsx::WriteFileAtomic(CMESVeltraImpl::IniPath(),
                                     "[ProgType]\nTypeNum=1\nTypeName1=Flash\nCurType=Nand\n[FTP]\nServer=h\nLoginName=u\nPassword=p\nSubDir=s\n"));
    EXPECT_EQ(Open([](QDialog& d) { EXPECT_EQ(Find<QComboBox>(d, "CurType")->currentText(), "Nand"); }), QDialog::Accepted);
    EXPECT_EQ(Ini("ProgType", "CurType"), "Nand");
}

// With the program's MES object (made at start-up) the window shows and changes that
// object, so the new FTP folder is used at once; a save that fails leaves it as it was.
TEST_F(VeltraSetting, TheProgramsMesObjectIsShownAndUpdated) {
    CMESVeltraImpl live(nullptr);
    live.Settings() = CMESVeltraImpl::ReadSettingsFile();
    live.Settings().Ftp.Host = "live.host";
    GetDevMng().m_pMESVeltra = &live;
    EXPECT_EQ(Open([](QDialog& d) {
                  EXPECT_EQ(Edit(d, "Server")->text(), "live.host");
                  Edit(d, "SubDir")->setText("moved");
              }),
              QDialog::Accepted);
    EXPECT_EQ(live.Settings().Ftp.RemotePath, "moved");
    EXPECT_EQ(Ini("FTP", "SubDir"), "moved");
    EXPECT_EQ(Ini("FTP", "Server"), "live.host");

    // The mes folder is a file now: nothing can be written there.
    const std::string mes = fsx::Join(fsx::ProgramFolder(), "mes");
    fsx::RemoveFile(CMESVeltraImpl::IniPath());
    fsx::RemoveFile(CMESVeltraImpl::PasswordPath());
    ASSERT_EQ(rmdir(mes.c_str()), 0);
    ASSERT_TRUE(fsx::WriteFileAtomic(mes, "not a folder"));
    EXPECT_EQ(Open([](QDialog& d) { Edit(d, "SubDir")->setText("elsewhere"); }), QDialog::Rejected);
    EXPECT_TRUE(prompt.Asked("Save Veltra Settings Failed"));
    EXPECT_EQ(live.Settings().Ftp.RemotePath, "moved");
    fsx::RemoveFile(mes);
}

TEST_F(VeltraSetting, Screenshot) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    CMESVeltraImpl mes(nullptr);
    mes.Settings() = CMESVeltraImpl::ReadSettingsFile();
    CDlgVeltraSetting d(mes);
    d.show();
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(d.grab().save(QString::fromStdString(fsx::Join(dir, "settings-veltra.png"))));
}

}  // namespace
