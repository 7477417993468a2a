// The settings dialog over a real TessaroCfg.ini in the test's program folder: every key of
// every page through the file and back into the controls, a refusing page, Cancel, combo
// look-ups, the site map, the protocol and MES dialogs, the language change, and a
// screenshot of every tab.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <array>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/GlbSetting.h"
#include "foundation/ui/ListCtrlST.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "project/StdMesCfg.h"
#include "shell/settings/AutomaticPage.h"
#include "shell/settings/DlgGlbSetting.h"
#include "shell/settings/MesPage.h"
#include "shell/settings/SettingsPages.h"
#include "shell/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace {

// Records every question and answers from a queue (then the safe answer).
class FakePrompt : public IPrompt {
public:
    // The question is recorded before an answer is chosen, so one that gets the default answer is
    // still seen by Asked(). Answers leave the queue in the order the questions come, whatever
    // they ask, so a test must queue them in the order the code under test will ask.
    int Ask(unsigned style, const std::string& text) override {
        asked.push_back(text);
        if (!answers.empty()) {
            int a = answers.front();
            answers.pop_front();
            return a;
        }
        return SafeAnswer(style);
    }
    // A substring search over everything asked since the list was last cleared. Tests that loop
    // over cases clear asked first, otherwise a message from an earlier case would satisfy a later
    // check.
    bool Asked(const std::string& needle) const {
        for (const auto& q : asked)
            if (q.find(needle) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> asked;
    std::deque<int> answers;
};

// Binary mode keeps the line ends as they are, so two reads compare byte for byte. A file that
// cannot be opened gives an empty string, which is why tests that compare "before" and "after"
// save the record first.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads from the file itself, not from a record. The default "<missing>" keeps an absent key apart
// from one stored empty: the emptied site map must read "", a key not yet saved must read
// "<missing>". Long values must come back uncut, as the site map test goes past 259 characters.
std::string Key(const char* section, const char* key) {
    return GetProfileString(GlbSetting::CfgPath(), section, key, "<missing>", std::string::npos).str();
}

// Gives each test a freshly loaded record and a recording prompt. The prompt, the dialog runner
// and the table reader hooks are process-wide, so they are set or saved here and put back at the
// end; a test that adds another such hook must restore it too.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        SetPrompt(&prompt);
        // Load reports success with 0, while Save reports it with 1, as the tests below check.
        // Many tests then change the record's fields directly, without saving, to choose what a
        // dialog starts from.
        ASSERT_EQ(record.Load(), 0);
        saved = SettingsDialogRunner();
    }
    // The prompt is a member of this fixture, and the runner and the reader hooks may hold
    // references to a test's locals. Left installed, they would point at destroyed objects when
    // the next test runs.
    void TearDown() override {
        SetPrompt(nullptr);
        SettingsDialogRunner() = saved;
        SettingsExcelAutomation() = ExcelAutomation{};
    }
    // The name is the control's object name and T must be its class or a base of it. A miss is
    // recorded with EXPECT because ASSERT cannot be used in a function that returns a value, so
    // the caller then gets null.
    template <class T>
    T* Find(QWidget& root, const char* name) {
        T* w = root.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Runs the next page dialog with an edit and OK.
    void OnNextDialog(std::function<void(QDialog&)> edit) {
        // Replaces the modal run by a direct call: edit, accept, result, with no event loop, so
        // nothing waits for an operator. The edit is copied into the runner because it is called
        // after this function has returned. The runner stays installed until it is replaced or the
        // test ends, so a second page dialog would get the same edit.
        SettingsDialogRunner() = [edit](QDialog& d) {
            edit(d);
            d.accept();
            return d.result();
        };
    }
    FakePrompt prompt;
    GlbSetting record;
    DialogRunner saved;
};

// One control of a page, the value an operator gives it and where it lands in the file.
struct KeyCase {
    const char* control;   // object name; a radio button is "<key>=<value>"
    const char* value;     // check: "0"/"1"; edit and combo: the text; radio: ""
    const char* section;
    // Usually the same as the control's name, but not always: the control "EndType" is stored
    // under the key "ENDTYPE".
    const char* key;
    // Compared as exact text, so "55" must be written without padding or blanks.
    const char* inFile;
};

// Every key of the nine pages, each given a value other than its default.
const KeyCase kPageKeys[] = {
    {"ScanUSB", "0", "DevScan", "ScanUSB", "0"},
    {"ScanNET", "1", "DevScan", "ScanNET", "1"},
    {"AutoConnect", "1", "DevScan", "AutoConnect", "1"},
    {"NetBroadcastAddr", "192.168.7.255", "DevScan", "NetBroadcastAddr", "192.168.7.255"},
    {"LogPath", "/srv/bench/log2", "Log", "LogPath", "/srv/bench/log2"},
    {"LogSize", "55", "Log", "LogSize", "55"},
    {"LogDay", "0", "Log", "LogDay", "0"},
    {"BuffPath", "/srv/bench/buffer", "Buffer", "BuffPath", "/srv/bench/buffer"},
    {"ReportAutoSave", "0", "Log", "ReportAutoSave", "0"},
    {"ReportSaveAlone", "0", "Log", "ReportSaveAlone", "0"},
    {"SaveAdapterInfo", "1", "Log", "SaveAdapterInfo", "1"},
    {"CreateNewLogWhenLoadProj", "1", "Log", "CreateNewLogWhenLoadProj", "1"},
    {"ReportSaveFormat=1", "", "Log", "ReportSaveFormat", "1"},
    {"BreakPoint", "0", "SNCfg", "BreakPoint", "0"},
    {"SaveSNCfg", "File", "SNCfg", "SaveSNCfg", "File"},
    {"SNCfgInProjectHandle=0", "", "SNCfg", "SNCfgInProjectHandle", "0"},
    {"SNMode=1", "", "SNCfg", "SNMode", "1"},
    {"AutoEn", "0", "Automatic", "AutoEn", "0"},
    {"AutoProtocal", "SProtocal", "Automatic", "AutoProtocal", "SProtocal"},
    {"AutoScanAndConnect", "0", "Automatic", "AutoScanAndConnect", "0"},
    {"StopWhenErrorSequence", "3", "Automatic", "StopWhenErrorSequence", "3"},
    {"OverlapCheckEn", "1", "Automatic", "OverlapCheckEn", "1"},
    {"MESEn", "1", "MES", "MESEn", "1"},
    {"MESFirstBoot", "Erase", "MES", "MESFirstBoot", "Erase"},
    {"MESManu", "Veltra", "MES", "MESManu", "Veltra"},
    {"MESBkEn", "0", "MES", "MESBkEn", "0"},
    {"SoundEn", "0", "Sound", "SoundEn", "0"},
    {"LoopUntilClear", "1", "Sound", "LoopUntilClear", "1"},
    {"SoundErr", "./sound/buzz.wav", "Sound", "SoundErr", "./sound/buzz.wav"},
    {"SoundPass", "/usr/share/sounds/ok.wav", "Sound", "SoundPass", "/usr/share/sounds/ok.wav"},
    {"NotifyEn", "0", "ADPNOTIFY", "NotifyEn", "0"},
    {"AbsEn", "1", "ADPNOTIFY", "AbsEn", "1"},
    {"AbsValue", "12345", "ADPNOTIFY", "AbsValue", "12345"},
    {"PercentValue", "85", "ADPNOTIFY", "PercentValue", "85"},
    {"CurLang=Chinese", "", "Language", "CurLang", "Chinese"},
    {"UIDEn", "1", "UID", "UIDEn", "1"},
    {"UIDMODE=2", "", "UID", "UIDMODE", "2"},
    {"EndType", "1", "UID", "ENDTYPE", "1"},
    {"SwapUnit", "4", "UID", "SwapUnit", "4"},
};

// Works through the Qt setters, which also act on disabled controls. That matters because the
// table switches AutoEn, SoundEn and NotifyEn off before it sets controls that depend on them.
void SetControl(QWidget& root, const KeyCase& c) {
    QWidget* w = root.findChild<QWidget*>(QString::fromLatin1(c.control));
    ASSERT_NE(w, nullptr) << c.control;
    // A radio button is named by key and value, so checking it is the whole choice; its table
    // value is empty and is not read.
    if (auto* r = qobject_cast<QRadioButton*>(w)) r->setChecked(true);
    else if (auto* b = qobject_cast<QCheckBox*>(w)) b->setChecked(std::string(c.value) == "1");
    else if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(QString::fromUtf8(c.value));
    else if (auto* cb = qobject_cast<QComboBox*>(w)) cb->setCurrentIndex(cb->findText(QString::fromUtf8(c.value)));
    else FAIL() << c.control << " has no setter";
}

// The reverse of SetControl, in the same notation, so the result can be compared directly with the
// table's value. A checked radio button gives "" because that is its value in the table; the texts
// in angle brackets match no table value and name the reason for a failure.
std::string ControlValue(QWidget& root, const KeyCase& c) {
    QWidget* w = root.findChild<QWidget*>(QString::fromLatin1(c.control));
    if (!w) return "<no control>";
    if (auto* r = qobject_cast<QRadioButton*>(w)) return r->isChecked() ? "" : "<not checked>";
    if (auto* b = qobject_cast<QCheckBox*>(w)) return b->isChecked() ? "1" : "0";
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
    if (auto* cb = qobject_cast<QComboBox*>(w)) return cb->currentText().toStdString();
    return "<unknown control>";
}

TEST_F(Settings, EveryKeyOfEveryPageGoesThroughTheFileAndBackIntoThePage) {
    {
        CDlgGlbSetting dlg(record);
        // The whole table goes in before the sites are added, since it chooses SProtocal and a new
        // row takes its name from the chosen handler. With the default handler the two rows would
        // be called A and B instead of 1 and 2.
        for (const KeyCase& c : kPageKeys) SetControl(dlg, c);
        auto* autoPage = static_cast<CDlgAutomaticSetting*>(dlg.Tabs()->Page(CMyTabCtrl::kAutomatic));
        autoPage->OnAddSite();
        autoPage->OnAddSite();
        // Declines the restart, so the test only follows the values; the changed language must
        // still be in the file afterwards.
        prompt.answers = {IDCANCEL};   // the restart question of the language change
        dlg.OnSave();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    // Checks the file first and the controls later, so a failure tells whether writing or reading
    // back went wrong.
    for (const KeyCase& c : kPageKeys) EXPECT_EQ(Key(c.section, c.key), c.inFile) << c.control;
    // The S handler's sites are numbers.
    EXPECT_EQ(Key("AutoSiteMap", "SiteMap"), "<Site01,1><Site02,2>");
    // The record the program runs with holds the same values.
    EXPECT_EQ(record.LogSize, 55);
    EXPECT_EQ(record.SiteMap.size(), 2u);

    // A second record, filled from the file alone. Using the first one again would let values that
    // stayed in memory hide a key that was not written or not read.
    GlbSetting again;
    ASSERT_EQ(again.Load(), 0);
    CDlgGlbSetting dlg(again);
    for (const KeyCase& c : kPageKeys) EXPECT_EQ(ControlValue(dlg, c), c.value) << c.control;
    auto* autoPage = static_cast<CDlgAutomaticSetting*>(dlg.Tabs()->Page(CMyTabCtrl::kAutomatic));
    ASSERT_EQ(autoPage->SiteList()->rowCount(), 2);
    // Column 0 of the list is the alias and column 1 the handler's own site name; OnSiteMapEdited
    // uses the same column numbers.
    EXPECT_EQ(autoPage->SiteList()->item(1, 0)->text(), "Site02");
    EXPECT_EQ(autoPage->SiteList()->item(1, 1)->text(), "2");
}

// Runs the four protocol dialogs in turn under one settings dialog. Their values must gather in
// its working copy, each without disturbing the ones before, and reach the file together at the
// end.
TEST_F(Settings, ProtocolDialogsPutTheirKeysIntoTheFileWithTheDialogsSave) {
    CDlgGlbSetting dlg(record);
    auto* page = static_cast<CDlgAutomaticSetting*>(dlg.Tabs()->Page(CMyTabCtrl::kAutomatic));
    auto* proto = Find<QComboBox>(dlg, "AutoProtocal");
    // OnSetting opens the dialog of the protocol shown in this combo, so the choice has to be made
    // before each call.
    auto choose = [&](const char* p) { proto->setCurrentIndex(proto->findText(QString::fromLatin1(p))); };

    choose("KProtocal");
    OnNextDialog([this](QDialog& d) {
        // The list starts at COM1, so index 6 is COM7 and the file must hold 7.
        Find<QComboBox>(d, "CommUartPort")->setCurrentIndex(6);
        Find<QLineEdit>(d, "CommUartDevice")->setText("/dev/ttyUSB0");   // a USB-serial line
    });
    page->OnSetting();
    choose("EProtocal");
    // Index 198 is COM199, which checks that three-digit ports are kept. This protocol stores its
    // port under "ComPort", not "CommUartPort" like the other two.
    OnNextDialog([this](QDialog& d) { Find<QComboBox>(d, "CommUartPort")->setCurrentIndex(198); });
    page->OnSetting();
    choose("FProtocal");
    OnNextDialog([this](QDialog& d) {
        Find<QComboBox>(d, "CommUartPort")->setCurrentIndex(2);
        Find<QLineEdit>(d, "CommTimeout")->setText("250");
        Find<QLineEdit>(d, "CommRetryCnt")->setText("5");
        Find<QLineEdit>(d, "CommRetryTimeWait")->setText("40");
        Find<QCheckBox>(d, "ProtocalNegotiationEn")->setChecked(false);
    });
    page->OnSetting();
    choose("SProtocal");
    OnNextDialog([this](QDialog& d) {
        Find<QLineEdit>(d, "IPAddr")->setText("10.1.2.3");
        Find<QLineEdit>(d, "Port")->setText("4100");
        Find<QComboBox>(d, "MachType")->setEditText("HZ900");   // a type the list does not know
    });
    page->OnSetting();
    // Nothing reaches the file before the dialog saves.
    EXPECT_EQ(Key("KProtocal", "CommUartPort"), "<missing>");
    dlg.OnSave();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);

    // The ports are one more than the indices chosen above: 6 gives 7, 198 gives 199 and 2 gives
    // 3.
    const std::vector<std::array<const char*, 3>> expect = {
        {"KProtocal", "CommUartPort", "7"},      {"KProtocal", "CommUartDevice", "/dev/ttyUSB0"},
        {"EProtocal", "ComPort", "199"},
        {"FProtocal", "CommUartPort", "3"},      {"FProtocal", "CommTimeout", "250"},
        {"FProtocal", "CommRetryCnt", "5"},      {"FProtocal", "CommRetryTimeWait", "40"},
        {"FProtocal", "ProtocalNegotiationEn", "0"}, {"SProtocal", "IPAddr", "10.1.2.3"},
        {"SProtocal", "Port", "4100"},           {"SProtocal", "MachType", "HZ900"},
    };
    for (const auto& [section, key, value] : expect) EXPECT_EQ(Key(section, key), value) << section << " " << key;

    // Opened again, each dialog shows what was stored.
    GlbSetting again;
    // Reads the file into a new record, so the dialogs below cannot be showing values left in the
    // first one.
    ASSERT_EQ(again.Load(), 0);
    CDlgFProtocalAutoSetting f(again);
    EXPECT_EQ(Find<QComboBox>(f, "CommUartPort")->currentText(), "COM3");
    EXPECT_EQ(Find<QLineEdit>(f, "CommTimeout")->text(), "250");
    CDlgSProtocalSetting s;
    s.LoadFrom(again);
    EXPECT_EQ(Find<QComboBox>(s, "MachType")->currentText(), "HX700");   // not in the list: the first
}

// Opening such a dialog and pressing OK without an edit is not neutral: port 200 has no list
// entry, index 0 is shown instead, and OK stores that as port 1.
TEST_F(Settings, AComPortOutsideTheListShowsTheFirstAndOkStoresCom1) {
    record.KProtocal.CommUartPort = 200;
    record.AutoProtocal = "KProtocal";
    CDlgGlbSetting dlg(record);
    QString shown;
    // The edit only reads. It runs before accept(), so it sees what the dialog made of the stored
    // port.
    OnNextDialog([&](QDialog& d) { shown = Find<QComboBox>(d, "CommUartPort")->currentText(); });
    static_cast<CDlgAutomaticSetting*>(dlg.Tabs()->Page(CMyTabCtrl::kAutomatic))->OnSetting();
    EXPECT_EQ(shown, "COM1");
    dlg.OnSave();
    EXPECT_EQ(Key("KProtocal", "CommUartPort"), "1");
}

TEST_F(Settings, MesDialogsWriteTheirFiles) {
    record.MESEn = 1;
    CDlgGlbSetting dlg(record);
    auto* page = static_cast<CDlgMESSetting*>(dlg.Tabs()->Page(CMyTabCtrl::kMES));
    auto* manu = Find<QComboBox>(dlg, "MESManu");
    // Prepares the next run of either table-based dialog, since both use the same object names.
    // The inner lambda copies bar and tries because it runs after fill has returned; references to
    // the parameters would be dangling by then.
    auto fill = [this](const char* bar, const char* tries) {
        OnNextDialog([=, this](QDialog& d) {
            Find<QLineEdit>(d, "BarCode")->setText(bar);
            Find<QLineEdit>(d, "SoftCode")->setText("/t/soft.xlsx");
            Find<QLineEdit>(d, "ProjPath")->setText("/t/proj");
            Find<QLineEdit>(d, "TryWhenFailed")->setText(tries);
            Find<QLineEdit>(d, "Delay")->setText("9");
        });
    };
    manu->setCurrentIndex(manu->findText("Ambrel"));
    fill("/t/ambrel-bar.xlsx", "2");
    page->OnSetting();
    manu->setCurrentIndex(manu->findText("Excel MES"));
    fill("/t/excel-bar.xlsx", "3");
    page->OnSetting();
    manu->setCurrentIndex(manu->findText("Standard MES"));
    QString chosenType;
    OnNextDialog([this, &chosenType](QDialog& d) {
        Find<QLineEdit>(d, "KestroPath")->setText("/opt/kestro");
        Find<QCheckBox>(d, "DemoEn")->setChecked(true);
        Find<QCheckBox>(d, "AutomaticEn")->setChecked(true);
        Find<QCheckBox>(d, "ElectricInsertionCheck")->setChecked(true);
        auto* type = Find<QComboBox>(d, "DevType");
        // Inside a lambda ASSERT leaves only the lambda, and the test goes on. With fewer than two
        // types the failure is recorded here and chosenType stays empty.
        ASSERT_GT(type->count(), 1);
        // Takes the second type, so a dialog that merely stored its first entry would be noticed.
        type->setCurrentIndex(1);
        chosenType = type->currentText();
    });
    page->OnSetting();
    // The Standard MES dialog writes its own file on OK.
    StdMesCfg std;
    // Read before dlg.OnSave(), which proves that this file does not wait for the settings
    // dialog's own save.
    ASSERT_EQ(std.Load(), 0);
    EXPECT_EQ(std.strKestroPath, "/opt/kestro");
    EXPECT_EQ(std.nDemoEn, 1);
    EXPECT_EQ(std.nElectricInsertionCheck, 1);
    EXPECT_EQ(std.strDevType, chosenType.toStdString());

    dlg.OnSave();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // The maker chosen at this point is Standard MES, yet the Ambrel values must be written: what
    // was entered for one maker is kept when another is selected.
    EXPECT_EQ(Key("Ambrel", "AmbrelBarCode"), "/t/ambrel-bar.xlsx");
    EXPECT_EQ(Key("Ambrel", "AmbrelSoftCode"), "/t/soft.xlsx");
    EXPECT_EQ(Key("Ambrel", "AmbrelProjPath"), "/t/proj");
    EXPECT_EQ(Key("Ambrel", "AmbrelTryWhenFailed"), "2");
    EXPECT_EQ(Key("Ambrel", "AmbrelDelay"), "9");
    // The Excel MES values live in a file of their own under "Config". The defaults in the reads
    // below differ from the expected values, so a missing key fails the check.
    const std::string excel = GlbSetting::ExcelMesPath();
    EXPECT_EQ(GetProfileString(excel, "Config", "BarCodeTable", "").str(), "/t/excel-bar.xlsx");
    EXPECT_EQ(GetProfileString(excel, "Config", "ProjRootPath", "").str(), "/t/proj");
    EXPECT_EQ(GetProfileInt(excel, "Config", "TryWhenFailed", 0), 3);
    EXPECT_EQ(GetProfileInt(excel, "Config", "Delay", 0), 9);
}

// A page that refuses stops the save: message, that page shown, record and file untouched.
TEST_F(Settings, ARefusingPageStopsTheSaveWithNothingWritten) {
    // Saves first so that there is a real file to compare with; the refused saves below must leave
    // it byte for byte the same.
    ASSERT_EQ(record.Save(), 1);
    const std::string before = ReadFile(GlbSetting::CfgPath());
    struct Case {
        const char* control;
        QString text;
        int page;
    } cases[] = {
        {"LogPath", QString(), CMyTabCtrl::kLog},
        {"BuffPath", QString(300, QLatin1Char('b')), CMyTabCtrl::kLog},
        {"SoundErr", QStringLiteral("./a\nb.wav"), CMyTabCtrl::kSound},
        {"NetBroadcastAddr", QString(), -1},   // an empty address is allowed: no refusal
    };
    // The accepted case has to stay last. It writes the file and sets UIDEn in the record, after
    // which neither the comparison with "before" nor the check for UIDEn 0 would hold for a
    // following case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        prompt.asked.clear();
        CDlgGlbSetting dlg(record);
        Find<QCheckBox>(dlg, "UIDEn")->setChecked(true);   // a later page: never saved
        Find<QLineEdit>(dlg, c.control)->setText(c.text);
        // Leaves the last page showing, so that finding the refusing page current afterwards
        // proves the dialog switched to it.
        dlg.Tabs()->setCurrentIndex(CMyTabCtrl::kUIDLog);
        dlg.OnSave();
        if (c.page < 0) {
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
            continue;
        }
        EXPECT_NE(dlg.result(), QDialog::Accepted);
        EXPECT_TRUE(prompt.Asked("Save setting failed"));
        EXPECT_TRUE(prompt.Asked("cannot be saved"));
        EXPECT_EQ(dlg.Tabs()->currentIndex(), c.page);
        EXPECT_EQ(ReadFile(GlbSetting::CfgPath()), before);
        EXPECT_EQ(record.UIDEn, 0);
        // The pages are saved in order up to the one that refuses, so the UID page's check must
        // not even have reached the working copy, let alone the record.
        EXPECT_EQ(dlg.Working().UIDEn, 0);
    }
}

// "Add" names the rows after the sites of the chosen handler only (K: modules A to F; E:
// A to H), and a site the handler does not have is refused at saving.
TEST_F(Settings, SiteMapNamesPastTheHandlersSitesAreRefused) {
    // rows is how many sites the handler has, last the name of its final row, beyond a name it
    // does not have, and why the reason expected in the message.
    struct Case {
        const char* protocol;
        size_t rows;
        const char* last;
        const char* beyond;
        const char* why;
    };
    const Case cases[] = {
        {"KProtocal", 6, "F", "G", "the KProtocal handler has the sites A to F"},
        {"EProtocal", 8, "H", "I", "the EProtocal handler has the sites A to H"},
        {"SProtocal", 32, "32", "A", "the SProtocal handler has the sites 1 to 32"},
    };
    for (const Case& c : cases) {
        prompt.asked.clear();
        // The site names are checked against the handler only while the automatic mode is on; the
        // test of adding and deleting rows switches it off to use free names.
        record.AutoEn = 1;
        record.AutoProtocal = c.protocol;
        CDlgGlbSetting dlg(record);
        auto* page = static_cast<CDlgAutomaticSetting*>(dlg.Tabs()->Page(CMyTabCtrl::kAutomatic));
        // Three attempts more than there are sites. For KProtocal that is nine, of which six make
        // the rows A to F and the rest are told and add nothing.
        for (size_t i = 0; i < c.rows + 3; i++) page->OnAddSite();
        ASSERT_EQ(page->Rows().size(), c.rows) << c.protocol;
        EXPECT_EQ(page->Rows().back().name, c.last) << c.protocol;
        EXPECT_TRUE(prompt.Asked(c.why)) << c.protocol;
        page->OnSiteMapEdited(0, 1, QString::fromLatin1(c.beyond));
        // Adding past the end has already given the same reason, so the list is emptied to make
        // sure the check below finds the message of the save.
        prompt.asked.clear();
        dlg.OnSave();
        EXPECT_NE(dlg.result(), QDialog::Accepted) << c.protocol;
        // For KProtocal the text is: "Automatic Site Name" of row 1 (G) cannot be saved: the
        // KProtocal handler has the sites A to F. Rows are counted from 1 for the operator, while
        // OnSiteMapEdited counts from 0.
        EXPECT_TRUE(prompt.Asked(std::string("\"Automatic Site Name\" of row 1 (") + c.beyond + ") cannot be saved: " + c.why))
            << c.protocol;
        // This test never saves the record itself, so the mere existence of the file would mean
        // that the refused save had written something.
        EXPECT_FALSE(std::filesystem::exists(GlbSetting::CfgPath())) << c.protocol;
    }
}

TEST_F(Settings, ASiteMapCellTheMapCannotHoldIsRefused) {
    CDlgGlbSetting dlg(record);
    auto* page = static_cast<CDlgAutomaticSetting*>(dlg.Tabs()->Page(CMyTabCtrl::kAutomatic));
    page->OnAddSite();
    // The map is stored as <alias,name> pairs, in which a comma separates the two parts, so a name
    // containing one could not be told apart when read back.
    page->OnSiteMapEdited(0, 1, QStringLiteral("A,B"));
    dlg.OnSave();
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(prompt.Asked("site map cannot hold"));
    EXPECT_FALSE(std::filesystem::exists(GlbSetting::CfgPath()));
}

TEST_F(Settings, CancelLeavesRecordAndFileAsTheyWere) {
    record.AutoProtocal = "KProtocal";
    ASSERT_EQ(record.Save(), 1);
    const std::string before = ReadFile(GlbSetting::CfgPath());
    {
        CDlgGlbSetting dlg(record);
        for (const KeyCase& c : kPageKeys) SetControl(dlg, c);
        // Moves back from SProtocal, set by the table, to the first protocol. It is KProtocal, as
        // the check of the working copy below shows, so OnSetting opens the dialog with its port.
        Find<QComboBox>(dlg, "AutoProtocal")->setCurrentIndex(0);
        OnNextDialog([this](QDialog& d) { Find<QComboBox>(d, "CommUartPort")->setCurrentIndex(8); });
        static_cast<CDlgAutomaticSetting*>(dlg.Tabs()->Page(CMyTabCtrl::kAutomatic))->OnSetting();
        // Index 8 is COM9. The value has to be in the working copy first, otherwise the later
        // check that the record still holds 1 would prove nothing about Cancel.
        EXPECT_EQ(dlg.Working().KProtocal.CommUartPort, 9);
        Find<QPushButton>(dlg, "Cancel")->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    EXPECT_EQ(ReadFile(GlbSetting::CfgPath()), before);
    EXPECT_EQ(record.KProtocal.CommUartPort, 1);
    EXPECT_EQ(record.ScanUSB, 1);
    EXPECT_EQ(record.CurLang, "");
    // Cancel discards all these edits without a question, and the language change does not ask for
    // a restart either.
    EXPECT_TRUE(prompt.asked.empty());
}

// The look-up ignores case and takes a beginning: "fprot" finds FProtocal, "excel" finds Excel
// MES. Saving then stores the full item text, so a shortened entry in the file is completed by the
// first save.
TEST_F(Settings, CombosSelectTheFirstItemBeginningWithTheStoredText) {
    struct Case {
        const char* proto;
        const char* manu;
        const char* protoShown;
        int manuIndex;
        const char* protoSaved;
        const char* manuSaved;
    } cases[] = {
        {"fprot", "amb", "FProtocal", 1, "FProtocal", "Ambrel"},
        {"EPROTOCAL", "excel", "EProtocal", 3, "EProtocal", "Excel MES"},
        // No item begins with it: the protocol is kept as an extra item, the MES choice is
        // left empty and the record keeps its text (an empty one would stop the next load).
        {"XProtocal", "Plant42", "XProtocal", -1, "XProtocal", "Plant42"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proto);
        record.AutoProtocal = c.proto;
        record.MESManu = c.manu;
        record.MESEn = 1;
        CDlgGlbSetting dlg(record);
        EXPECT_EQ(Find<QComboBox>(dlg, "AutoProtocal")->currentText(), c.protoShown);
        EXPECT_EQ(Find<QComboBox>(dlg, "MESManu")->currentIndex(), c.manuIndex);
        dlg.OnSave();
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(Key("Automatic", "AutoProtocal"), c.protoSaved);
        EXPECT_EQ(Key("MES", "MESManu"), c.manuSaved);
    }
    // The Setting buttons with nothing to set.
    record.AutoProtocal = "XProtocal";
    // The record still holds the unknown maker of the last case, so both Setting buttons have no
    // dialog to open and must only tell so. No dialog edit is installed here.
    CDlgGlbSetting dlg(record);
    static_cast<CDlgAutomaticSetting*>(dlg.Tabs()->Page(CMyTabCtrl::kAutomatic))->OnSetting();
    static_cast<CDlgMESSetting*>(dlg.Tabs()->Page(CMyTabCtrl::kMES))->OnSetting();
    EXPECT_TRUE(prompt.Asked("There is no setting to do"));
    EXPECT_TRUE(prompt.Asked("No other settings needed"));
}

TEST_F(Settings, SiteMapRowsAreAddedEditedAndDeleted) {
    CDlgGlbSetting dlg(record);
    auto* page = static_cast<CDlgAutomaticSetting*>(dlg.Tabs()->Page(CMyTabCtrl::kAutomatic));
    // Names of no handler's sites below: the automatic mode is off.
    Find<QCheckBox>(dlg, "AutoEn")->setChecked(false);
    page->OnDeleteSite();   // before any click: nothing
    for (int i = 0; i < 27; i++) page->OnAddSite();
    // The F handler (the default) has the sites A to Z: no 27th row.
    ASSERT_EQ(page->Rows().size(), 26u);
    EXPECT_TRUE(prompt.Asked("the FProtocal handler has the sites A to Z"));
    EXPECT_EQ(page->Rows()[0].alias, "Site01");
    EXPECT_EQ(page->Rows()[0].name, "A");
    EXPECT_EQ(page->Rows()[25].alias, "Site26");
    EXPECT_EQ(page->Rows()[25].name, "Z");
    // Deleting acts on the last clicked row. The rows below move up but keep their aliases, so row
    // 0 becomes Site02 and is not renumbered.
    page->SetClickedRow(0);
    page->OnDeleteSite();
    EXPECT_EQ(page->Rows().size(), 25u);
    EXPECT_EQ(page->SiteList()->rowCount(), 25);
    EXPECT_EQ(page->Rows()[0].alias, "Site02");
    // After one deletion the rows are 0 to 24, so 25 is just past the end. A stale click like this
    // must delete nothing.
    page->SetClickedRow(25);   // no longer a row
    page->OnDeleteSite();
    EXPECT_EQ(page->Rows().size(), 25u);
    // Two rows share an alias: the later name wins.
    page->OnSiteMapEdited(1, 0, QStringLiteral("Site02"));
    // Row 1 was Site03 and now shares the alias Site02 with row 0. Column 2 does not exist in the
    // map, so the third edit must have no effect.
    page->OnSiteMapEdited(1, 1, QStringLiteral("Late"));
    page->OnSiteMapEdited(1, 2, QStringLiteral("ignored"));
    // Row i carries the alias Site(i+2), because Site01 is gone. Row 23 is therefore Site25 with
    // the name Station-23, which is looked up again after loading.
    for (int i = 2; i < int(page->Rows().size()); i++) page->OnSiteMapEdited(i, 1, QStringLiteral("Station-%1").arg(i));
    dlg.OnSave();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // The 25 rows give 24 entries, as the two called Site02 fall together into one.
    ASSERT_EQ(record.SiteMap.size(), 24u);
    EXPECT_EQ(record.SiteMap[CString("Site02")], "Late");

    // Far past 259 characters, the whole map is written and read back.
    const std::string stored = Key("AutoSiteMap", "SiteMap");
    // The entries add up to 442 characters: 13 for <Site02,Late>, 8 times 18 for Station-2 to
    // Station-9 and 15 times 19 for Station-10 to Station-24.
    EXPECT_GT(stored.size(), 259u);
    GlbSetting again;
    ASSERT_EQ(again.Load(), 0);
    EXPECT_EQ(again.SiteMap, record.SiteMap);
    EXPECT_EQ(again.SiteMap[CString("Site25")], "Station-23");

    // Every row deleted: the file's map is emptied too.
    CDlgGlbSetting dlg2(again);
    auto* page2 = static_cast<CDlgAutomaticSetting*>(dlg2.Tabs()->Page(CMyTabCtrl::kAutomatic));
    ASSERT_EQ(page2->SiteList()->rowCount(), 24);
    // Row 0 is clicked anew before each deletion, and the loop ends because each round takes one
    // row away.
    while (!page2->Rows().empty()) {
        page2->SetClickedRow(0);
        page2->OnDeleteSite();
    }
    dlg2.OnSave();
    ASSERT_EQ(dlg2.result(), QDialog::Accepted);
    // The key must stay with an empty value. If the save merely skipped an empty map, the old
    // sites would still be in the file and return at the next start.
    EXPECT_EQ(Key("AutoSiteMap", "SiteMap"), "");
    GlbSetting third;
    ASSERT_EQ(third.Load(), 0);
    EXPECT_TRUE(third.SiteMap.empty());
}

TEST_F(Settings, AutomaticEnableOffDisablesTheProtocolButNotTheSiteMap) {
    // Set in the record before the dialog is built, so this checks the state the page opens with,
    // not its reaction to a click.
    record.AutoEn = 0;
    CDlgGlbSetting dlg(record);
    EXPECT_FALSE(Find<QComboBox>(dlg, "AutoProtocal")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(dlg, "ProtocolSetting")->isEnabled());
    EXPECT_FALSE(Find<QLineEdit>(dlg, "StopWhenErrorSequence")->isEnabled());
    EXPECT_FALSE(Find<QCheckBox>(dlg, "OverlapCheckEn")->isEnabled());
    EXPECT_TRUE(Find<CListCtrlST>(dlg, "SiteMap")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(dlg, "AddSite")->isEnabled());
}

TEST_F(Settings, ALanguageChangeIsWrittenAtOnceAndAsksForTheRestart) {
    struct Case {
        const char* stored;
        const char* choose;   // radio to check, or null: unchanged
        int answer;
        bool asked;
        bool restart;
        const char* inFile;   // CurLang in the file after the save
    } cases[] = {
        {"English", "CurLang=Chinese", IDOK, true, true, "Chinese"},
        {"Chinese", "CurLang=English", IDCANCEL, true, false, "English"},   // Cancel keeps it for the next start
        {"English", nullptr, IDOK, false, false, "English"},
        {"Klingon", nullptr, IDOK, false, false, "Klingon"},   // shown as English, saved as it was
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        record.CurLang = c.stored;
        prompt.asked.clear();
        // Where no question is expected the answer simply stays in the queue, and this assignment
        // replaces it in the next round.
        prompt.answers = {c.answer};
        int restarts = 0;
        CDlgGlbSetting dlg(record);
        // The restart is only counted here. The dialog asks for it through this hook, so saving
        // can be tested without closing the program.
        dlg.RequestRestart = [&] { restarts++; };
        if (std::string(c.stored) == "Klingon") {
            EXPECT_TRUE(Find<QRadioButton>(dlg, "CurLang=English")->isChecked());
        }
        if (c.choose) Find<QRadioButton>(dlg, c.choose)->setChecked(true);
        dlg.OnSave();
        EXPECT_EQ(prompt.Asked("Language had been changed"), c.asked);
        // The restart follows the answer, but the file does not: with Chinese stored, English
        // chosen and Cancel answered, the count is 0 and the file still says English.
        EXPECT_EQ(restarts, c.restart ? 1 : 0);
        EXPECT_EQ(Key("Language", "CurLang"), c.inFile);
    }
}

TEST_F(Settings, ALanguageChangeIsAskedOnlyByTheSaveThatGoesThrough) {
    CDlgGlbSetting dlg(record);
    // Both languages are there: the page no longer says only English is.
    EXPECT_EQ(dlg.findChild<QLabel*>("LanguageNote"), nullptr);
    Find<QRadioButton>(dlg, "CurLang=Chinese")->setChecked(true);
    // Shows the two kinds of bad input side by side: an empty number is told and stored as 0,
    // while the overlong sound path below stops the whole save.
    Find<QLineEdit>(dlg, "SwapUnit")->setText("");   // not a number: told, the save goes on
    Find<QLineEdit>(dlg, "SoundErr")->setText(QString(300, QLatin1Char('x')));
    dlg.OnSave();   // the Sound page, before the Language page, refuses
    ASSERT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(prompt.Asked("Language had been changed"));
    // Not even the key exists, so the language is written only once all pages have accepted,
    // together with the question about it.
    EXPECT_EQ(Key("Language", "CurLang"), "<missing>");
    Find<QLineEdit>(dlg, "SoundErr")->setText("./sound/error.wav");
    prompt.answers = {IDCANCEL};
    dlg.OnSave();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // The first save was checked not to ask this, and the list has not been cleared since, so the
    // question must come from the second save.
    EXPECT_TRUE(prompt.Asked("Language had been changed"));
    EXPECT_TRUE(prompt.Asked("Please enter an integer."));
    EXPECT_EQ(Key("Language", "CurLang"), "Chinese");
    EXPECT_EQ(Key("UID", "SwapUnit"), "0");
}

TEST_F(Settings, PageEnablesFollowTheirChecks) {
    CDlgGlbSetting dlg(record);
    auto* notifyEn = Find<QCheckBox>(dlg, "NotifyEn");
    auto* abs = Find<QCheckBox>(dlg, "AbsEn");
    auto* absValue = Find<QLineEdit>(dlg, "AbsValue");
    auto* percent = Find<QLineEdit>(dlg, "PercentValue");
    EXPECT_FALSE(absValue->isEnabled());   // defaults: notify on, percent threshold
    EXPECT_TRUE(percent->isEnabled());
    // click() is used because it emits clicked(), which setChecked() does not, and so acts as an
    // operator would. It does nothing on a disabled control, so AbsEn has to be clicked before the
    // notification is switched off.
    abs->click();
    EXPECT_TRUE(absValue->isEnabled());
    EXPECT_FALSE(percent->isEnabled());
    notifyEn->click();
    EXPECT_FALSE(abs->isEnabled());
    EXPECT_FALSE(absValue->isEnabled());
    // AbsValue was enabled a moment ago and PercentValue was not; switching the notification off
    // must disable both, whichever threshold is chosen.
    EXPECT_FALSE(percent->isEnabled());

    auto* sound = Find<QCheckBox>(dlg, "SoundEn");
    sound->click();
    EXPECT_FALSE(Find<QCheckBox>(dlg, "LoopUntilClear")->isEnabled());

    auto* uid = Find<QCheckBox>(dlg, "UIDEn");
    EXPECT_FALSE(Find<QCheckBox>(dlg, "EndType")->isEnabled());
    // UIDEn comes first, since EndType starts disabled and would ignore a click. Once EndType is
    // checked, the swap unit no longer applies and is disabled again.
    uid->click();
    EXPECT_TRUE(Find<QRadioButton>(dlg, "UIDMODE=2")->isEnabled());
    EXPECT_TRUE(Find<QLineEdit>(dlg, "SwapUnit")->isEnabled());
    Find<QCheckBox>(dlg, "EndType")->click();
    EXPECT_FALSE(Find<QLineEdit>(dlg, "SwapUnit")->isEnabled());

    auto* mes = Find<QCheckBox>(dlg, "MESEn");
    EXPECT_FALSE(Find<QComboBox>(dlg, "MESManu")->isEnabled());
    mes->click();
    EXPECT_TRUE(Find<QPushButton>(dlg, "MesSetting")->isEnabled());
}

TEST_F(Settings, APercentOver100IsToldAndStoredAsTyped) {
    CDlgGlbSetting dlg(record);
    Find<QLineEdit>(dlg, "PercentValue")->setText("150");
    dlg.OnSave();
    ASSERT_EQ(dlg.result(), QDialog::Accepted);
    // Unlike an overlong path this is only a warning: the save is accepted and the file holds 150,
    // not a value cut to 100.
    EXPECT_TRUE(prompt.Asked("between 0 and 100"));
    EXPECT_EQ(Key("ADPNOTIFY", "PercentValue"), "150");
}

TEST_F(Settings, TheTableReaderStartsAndStopsWithTheMesChoice) {
    int starts = 0, quits = 0;
    SettingsExcelAutomation().start = [&] { starts++; };
    SettingsExcelAutomation().quit = [&] { quits++; };
    // The counts are running totals after each step. Standard MES and Veltra need no table reader,
    // Ambrel starts it (1, 0), disabling stops it (1, 1), disabling again changes nothing, and
    // Excel MES starts it a second time (2, 1).
    struct Step {
        int enable;
        const char* manu;
        int starts, quits;
    } steps[] = {
        {1, "Standard MES", 0, 0}, {1, "Veltra", 0, 0}, {1, "Ambrel", 1, 0},
        {0, "Ambrel", 1, 1},       {0, "Ambrel", 1, 1},   // disabled twice: one quit
        {1, "Excel MES", 2, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.manu);
        // A new dialog for each step over the same record, so whether the reader is running must
        // be remembered outside the dialog; otherwise the second disabling would quit again.
        CDlgGlbSetting dlg(record);
        Find<QCheckBox>(dlg, "MESEn")->setChecked(s.enable != 0);
        auto* manu = Find<QComboBox>(dlg, "MESManu");
        manu->setCurrentIndex(manu->findText(s.manu));
        dlg.OnSave();
        EXPECT_EQ(starts, s.starts);
        EXPECT_EQ(quits, s.quits);
    }
}

TEST_F(Settings, ClearingTheMesBackupAsksAndDeletesTheFile) {
    const std::string backup = fsx::Join(fsx::ProgramFolder(), "stamp/MESBK.abk");
    // Opening a file for writing does not create its folder, so the folder is made first. The
    // unnamed stream in the next line closes the file at the end of its statement, before the
    // dialog tries to delete it.
    fsx::MakeDirs(fsx::DirName(backup));
    std::ofstream(backup) << "x";
    CDlgExcelMesSetting d;
    prompt.answers = {IDNO};
    d.OnClearBackup();
    EXPECT_TRUE(std::filesystem::exists(backup));
    // Serves both of the following calls: for each, IDYES to the question and IDOK to the report.
    // The report goes through the prompt as well, so it uses up an answer.
    prompt.answers = {IDYES, IDOK, IDYES, IDOK};
    d.OnClearBackup();
    EXPECT_FALSE(std::filesystem::exists(backup));
    prompt.asked.clear();
    d.OnClearBackup();   // no file: still reported as cleared
    EXPECT_TRUE(prompt.Asked("清除成功!"));
}

// Every tab and the page dialogs, for a person to look at.
TEST_F(Settings, Screenshots) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    // Switches MES and UID on so that the controls of these pages appear enabled in the pictures.
    record.MESEn = 1;
    record.UIDEn = 1;
    record.SiteMap = {{"Site01", "A"}, {"Site02", "B"}, {"Site03", "C"}};
    CDlgGlbSetting dlg(record);
    dlg.show();
    // The order must follow the page indices of CMyTabCtrl, as the name is picked by index; a page
    // inserted in between would otherwise give the later pictures wrong names.
    const char* names[CMyTabCtrl::kPageCount] = {"sites", "log", "serial-number", "automatic", "mes",
                                                 "sound", "notify", "language", "uid-log"};
    for (int i = 0; i < CMyTabCtrl::kPageCount; i++) {
        dlg.Tabs()->setCurrentIndex(i);
        // The condition never becomes true, so this just runs the event loop for its 50 ms and
        // lets the newly chosen page lay itself out and paint before it is grabbed.
        PumpUntil([] { return false; }, 50);
        const std::string path = fsx::Join(dir, std::string("settings-") + names[i] + ".png");
        // Only the writing of the picture is checked; how the page looks is left to the person
        // viewing it.
        EXPECT_TRUE(dlg.grab().save(QString::fromStdString(path))) << path;
    }
    // Uses show() rather than a modal run, so control returns at once and the dialog can be
    // grabbed. It is hidden afterwards so that it does not stay over the next one.
    auto shoot = [&](QDialog& d, const char* name) {
        d.show();
        PumpUntil([] { return false; }, 50);
        EXPECT_TRUE(d.grab().save(QString::fromStdString(fsx::Join(dir, name))));
        d.hide();
    };
    CDlgFProtocalAutoSetting f(record);
    shoot(f, "settings-fprotocal.png");
    CDlgComPortSetting k(QStringLiteral("KProtocal Setting"), 1);
    k.AddDevicePath(QStringLiteral("/dev/serial/by-id/usb-handler-if00"));
    shoot(k, "settings-kprotocal.png");
    CDlgSProtocalSetting s;
    s.LoadFrom(record);
    shoot(s, "settings-sprotocal.png");
    CDlgAmbrelSetting a;
    a.LoadFrom(record);
    shoot(a, "settings-ambrel.png");
    CDlgExcelMesSetting e;
    e.LoadFrom(record);
    shoot(e, "settings-excelmes.png");
    CDlgStdMesSetting m;
    // Takes no record, unlike the LoadFrom of the dialogs above, because the Standard MES values
    // are kept in a file of their own.
    m.LoadSettings();
    shoot(m, "settings-stdmes.png");
}

}  // namespace
