// The serial-number configuration windows over a real provider and the reference "SNStep"
// generator with its hosted Qt form: index checks, save and reload of an .snc through the
// window, generator reselection, loading another chip's file, user mode, the query text,
// and screenshots in <build>/screenshots/.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <filesystem>

#include "devices/sites/DevMng.h"
#include "foundation/GlbSetting.h"
#include "foundation/Serial.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/ui/SNCfgDialogs.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "project/KeptSNConfig.h"
#include "project/ProjInfo.h"
#include "shell/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/project/ProjectBuilder.h"

namespace fs = std::filesystem;

namespace {

// Records every question and answers with `answer`.
struct RecordingPrompt : IPrompt {
    std::vector<std::string> asked;
    int answer = IDYES;
    // The button and icon flags are ignored; a test reads the texts afterwards through Saw, which
    // wants the whole text and not a part of it.
    int Ask(unsigned, const std::string& text) override {
        asked.push_back(text);
        return answer;
    }
    bool Saw(const std::string& text) const { return std::find(asked.begin(), asked.end(), text) != asked.end(); }
};

std::string ShotPath(const char* name) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    return fsx::Join(dir, name);
}

// Gives each test a program folder with the generator libraries, a recording prompt in place of
// message boxes and a new provider in sn. Typically a test opens the window with Open, fills it
// with Choose, SetRange and FormField, and then checks both the provider and the recorded texts.
class SNCfgWindow : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        const std::string home = testsupport::ProgramFolder();
        const std::string from = fsx::Join(testsupport::BuildDir(), "bin/sngen");
        // copy_file makes no folders, so forms must exist first; overwriting lets a copy left by
        // an earlier test be replaced instead of throwing.
        fsx::MakeDirs(fsx::Join(home, "sngen/forms"));
        for (const char* lib : {"libsnstep.so", "libsnfile.so", "forms/libsnstep_form.so"})
            fs::copy_file(fsx::Join(from, lib), fsx::Join(fsx::Join(home, "sngen"), lib), fs::copy_options::overwrite_existing);
        SetPrompt(&prompt);
        ResetProjInfo();
        sn = std::make_unique<CMultiChipSN>();
    }
    void TearDown() override {
        // The provider goes while the prompt is still installed, and the prompt is taken out
        // before the fixture that owns it is destroyed.
        sn.reset();
        SetPrompt(nullptr);
        ResetProjInfo();
    }
    // Fills in the hooks the caller left empty. They read openPath and savePath when called, so a
    // test can set these after the window is open. The lambdas point into the fixture, so the
    // dialog must not outlive it.
    std::unique_ptr<CDlgSNCfg> Open(SNCfgHooks hooks = {}) {
        if (!hooks.AskOpenFile) hooks.AskOpenFile = [this](const QString&, const QString&) { return openPath; };
        if (!hooks.AskSaveFile) hooks.AskSaveFile = [this](const QString&, const QString&) { return savePath; };
        // Answers the question of where to save: returning true accepts it, and an empty savePath
        // stands for the current project.
        if (!hooks.AskSaveTarget)
            hooks.AskSaveTarget = [this](QString* path) {
                *path = savePath;
                return true;
            };
        if (!hooks.OpenTextFile) hooks.OpenTextFile = [this](const QString& p) { opened = p; };
        auto dlg = std::make_unique<CDlgSNCfg>(*sn, nullptr, hooks);
        dlg->show();
        // The condition is never true, so the wait runs to its limit and the events of showing the
        // window are handled first.
        PumpUntil([] { return false; }, 30);
        return dlg;
    }
    static void Choose(CDlgSNCfg& dlg, const char* generator) {
        // Changing the index fires the combo's signal, which binds the generator. Setting the
        // index it already has fires nothing, so reselection is tested by calling
        // OnSelectGenerator directly. An unknown name gives index -1, no selection.
        dlg.GeneratorCombo()->setCurrentIndex(dlg.GeneratorCombo()->findText(QString::fromLatin1(generator)));
    }
    // Types into the fields and no more; the provider takes the values over in CheckIndexes or
    // when the window exits or saves.
    static void SetRange(CDlgSNCfg& dlg, uint32_t start, uint32_t total, uint32_t program) {
        dlg.StartEdit()->setText(QString::number(start));
        dlg.TotalEdit()->setText(QString::number(total));
        dlg.ProgramEdit()->setText(QString::number(program));
    }
    template <class W>
    static W* FormField(CDlgSNCfg& dlg, const char* name) {
        // Null when no form with such a field is hosted. A result kept across a generator change
        // may be stale, so look it up again.
        return dlg.View()->Host()->findChild<W*>(QString::fromLatin1(name));
    }
    std::string Data(uint32_t index) {
        CSerial out;
        // Zero and negative results both become an empty string. The length is passed along
        // because the record can contain zero bytes.
        if (sn->QuerySN(index, out) <= 0) return {};
        return std::string(reinterpret_cast<const char*>(out.GetBuffer()), out.GetLength());
    }

    RecordingPrompt prompt;
    std::unique_ptr<CMultiChipSN> sn;
    QString openPath, savePath, opened;
};

TEST_F(SNCfgWindow, ListsGeneratorsAndHostsTheGeneratorsForm) {
    auto dlg = Open();
    QComboBox* combo = dlg->GeneratorCombo();
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "Disable");
    EXPECT_EQ(combo->itemText(1), "SNFile");
    EXPECT_EQ(combo->itemText(2), "SNStep");
    EXPECT_EQ(FormField<QLineEdit>(*dlg, "base"), nullptr);
    Choose(*dlg, "SNStep");
    EXPECT_TRUE(sn->IsGeneratorBound());
    QLineEdit* base = FormField<QLineEdit>(*dlg, "base");
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->text(), "1");
    // The scroll extent is the form's size.
    EXPECT_GE(dlg->View()->Host()->width(), sn->Context().windowWidth);
    EXPECT_GE(sn->Context().windowWidth, 360);
    // Back to Disable: released, the form is gone.
    Choose(*dlg, "Disable");
    EXPECT_FALSE(sn->IsGeneratorBound());
    EXPECT_EQ(FormField<QLineEdit>(*dlg, "base"), nullptr);
}

// Runs the limits of the index rules through CheckIndexes. Start plus total may reach 100000000
// and no more: 1 + 99999999 passes, 2 + 99999999 is refused. The program index may equal the
// start, so with start 100 the index 100 passes and 99 is refused.
TEST_F(SNCfgWindow, IndexChecks) {
    auto dlg = Open();
    Choose(*dlg, "SNStep");
    const std::string kSum = "Sorry, The Start Index add the Total Number should less 100000000";
    const std::string kProg = "Sorry, The Index to Program must larger than Start Index";
    const std::string kRange = "Please enter an integer between 1 and 99999999.";
    struct Case {
        uint32_t start, total, program;
        bool ok;
        std::string message;  // the refusal ("" none)
    } cases[] = {
        {1, 99999999, 1, true, ""},
        {2, 99999999, 2, false, kSum},
        {2, 99999998, 2, true, ""},
        {100, 50, 100, true, ""},
        {100, 50, 99, false, kProg},
        {100, 50, 149, true, ""},
        {0, 10, 5, true, kRange},   // told, and the check goes on with the values read
        {5, 0, 5, true, kRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " + " << c.total << ", program " << c.program);
        prompt.asked.clear();
        SetRange(*dlg, c.start, c.total, c.program);
        EXPECT_EQ(dlg->CheckIndexes(), c.ok);
        if (c.message.empty()) EXPECT_TRUE(prompt.asked.empty());
        else EXPECT_TRUE(prompt.Saw(c.message));
        if (c.ok) {
            EXPECT_EQ(sn->GetStartIndex(), c.start);
            EXPECT_EQ(sn->GetTotalNum(), c.total);
            EXPECT_EQ(sn->GetProgramIndex(), c.program);
            // The end index is one past the last number: 100 + 50 gives 150, while 149 is the last
            // to program.
            EXPECT_EQ(sn->GetEndIndex(), c.start + c.total);
        }
    }
    // Exit with a refused range keeps the dialog open and the provider unchanged.
    SetRange(*dlg, 1, 10, 1);
    ASSERT_TRUE(dlg->CheckIndexes());
    SetRange(*dlg, 2, 99999999, 2);
    dlg->OnExit();
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(sn->GetStartIndex(), 1u);
    EXPECT_EQ(sn->GetTotalNum(), 10u);
}

// Saves a configuration, reopens the window over the same provider and then loads the file into a
// new provider, comparing the record of index 20 before and after.
TEST_F(SNCfgWindow, SavesAndReloadsAnSncFile) {
    const std::string file = fsx::Join(testsupport::ProgramFolder(), "step.snc");
    {
        auto dlg = Open();
        Choose(*dlg, "SNStep");
        FormField<QLineEdit>(*dlg, "base")->setText("1000");
        FormField<QLineEdit>(*dlg, "step")->setText("3");
        FormField<QLineEdit>(*dlg, "prefix")->setText("TS");
        FormField<QSpinBox>(*dlg, "length")->setValue(10);
        SetRange(*dlg, 10, 500, 20);
        dlg->ChipEdit()->setText("W25Q128");
        savePath = QString::fromStdString(file);
        dlg->OnSave();
        EXPECT_TRUE(prompt.Saw("Save SN config successfully"));
        ASSERT_TRUE(fsx::IsFile(file));
        dlg->OnExit();
        EXPECT_FALSE(dlg->isVisible());
    }
    // The generator stays bound after the window closed, with the form's values.
    EXPECT_TRUE(sn->IsGeneratorBound());
    const std::string before = Data(20);
    ASSERT_FALSE(before.empty());
    // Index 20 is ten steps after start 10: 1000 + 10 * 3 = 1030. The length of 10 counts the
    // prefix, so TS is followed by eight digits. The text is searched for because the record also
    // holds group count, address and size.
    EXPECT_NE(before.find("TS00001030"), std::string::npos);

    {
        // Opened again over the same provider: the generator's window anew, same values.
        auto again = Open();
        EXPECT_EQ(again->GeneratorCombo()->currentText(), "SNStep");
        ASSERT_NE(FormField<QLineEdit>(*again, "base"), nullptr);
        EXPECT_EQ(FormField<QLineEdit>(*again, "base")->text(), "1000");
        EXPECT_EQ(again->ProgramEdit()->text(), "20");
    }

    // A new provider knows nothing of the earlier values, so what appears after OnLoad comes from
    // the file.
    sn = std::make_unique<CMultiChipSN>();
    auto dlg = Open();
    EXPECT_EQ(dlg->GeneratorCombo()->currentText(), "Disable");
    openPath = QString::fromStdString(file);
    dlg->OnLoad();
    EXPECT_EQ(dlg->GeneratorCombo()->currentText(), "SNStep");
    EXPECT_EQ(dlg->StartEdit()->text(), "10");
    EXPECT_EQ(dlg->TotalEdit()->text(), "500");
    EXPECT_EQ(dlg->ProgramEdit()->text(), "20");
    EXPECT_EQ(dlg->ChipEdit()->text(), "W25Q128");
    ASSERT_NE(FormField<QLineEdit>(*dlg, "base"), nullptr);
    EXPECT_EQ(FormField<QLineEdit>(*dlg, "base")->text(), "1000");
    EXPECT_EQ(FormField<QLineEdit>(*dlg, "prefix")->text(), "TS");
    EXPECT_EQ(Data(20), before);
    ASSERT_TRUE(dlg->View()->grab().save(QString::fromStdString(ShotPath("sncfg-view.png"))));
    ASSERT_TRUE(dlg->grab().save(QString::fromStdString(ShotPath("sncfg.png"))));
}

TEST_F(SNCfgWindow, InvalidFormValueKeepsTheDialogOpen) {
    auto dlg = Open();
    Choose(*dlg, "SNStep");
    SetRange(*dlg, 1, 10, 1);
    // 99999 decimal digits do not fit into 2 characters.
    FormField<QLineEdit>(*dlg, "base")->setText("99999");
    FormField<QSpinBox>(*dlg, "length")->setValue(2);
    dlg->OnExit();
    EXPECT_TRUE(dlg->isVisible());
    FormField<QSpinBox>(*dlg, "length")->setValue(8);
    dlg->OnExit();
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(SNCfgWindow, SameGeneratorAgainKeepsItsSettings) {
    auto dlg = Open();
    Choose(*dlg, "SNStep");
    FormField<QLineEdit>(*dlg, "base")->setText("777");
    SetRange(*dlg, 1, 10, 1);
    ASSERT_TRUE(dlg->CheckIndexes());
    // Hands the form's 777 to the generator before reselection, after which the field is looked up
    // anew.
    ASSERT_TRUE(sn->SaveSNGerCtrlsValue());
    dlg->OnSelectGenerator();  // the combo's step with the same name
    ASSERT_NE(FormField<QLineEdit>(*dlg, "base"), nullptr);
    EXPECT_EQ(FormField<QLineEdit>(*dlg, "base")->text(), "777");
    EXPECT_EQ(sn->GetTotalNum(), 10u);
}

// Numbers a job took while the window was open stay handed out: Exit writes back only what
// the operator changed, and the bound generator stays bound (the window only hosts it).
TEST_F(SNCfgWindow, ExitWritesOnlyWhatTheOperatorChanged) {
    sn->SetRange(1, 100);
    sn->SetProgramIndex(1);
    ASSERT_TRUE(sn->LoadSNGenerator("SNStep"));
    auto dlg = Open();
    EXPECT_EQ(dlg->ProgramEdit()->text(), "1");
    CSerial out;
    uint32_t index = 0;
    // The job takes 1, 2 and 3, so the provider stands at 4 while the window still shows 1.
    // Writing that 1 back on Exit would hand the same numbers out twice.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sn->FetchSN(index, "JOB", i, out), 0);   // a job meanwhile
    dlg->OnExit();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(sn->IsGeneratorBound());
    EXPECT_EQ(sn->GetProgramIndex(), 4u);
    // This fetch takes 4, which is why the reopened window shows 5.
    ASSERT_EQ(sn->FetchSN(index, "JOB", 0, out), 0);
    EXPECT_EQ(index, 4u);

    // What the operator typed is written.
    auto again = Open();
    EXPECT_EQ(again->ProgramEdit()->text(), "5");
    again->ProgramEdit()->setText("50");
    again->OnExit();
    EXPECT_EQ(sn->GetProgramIndex(), 50u);
    EXPECT_EQ(sn->GetTotalNum(), 100u);
}

// The production record Exit opens says whether the server's records carry the chips' UIDs
// as [SNNET] SNEnableUid says, whatever the project's own UID setting.
TEST_F(SNCfgWindow, TheRecordsUIDFlagComesFromTheServerSetting) {
    ProjInfo().m_strProjName = "proj";
    ProjInfo().m_ChipData.m_ChipInfo.strChipName = "W25Q64";
    ProjInfo().m_ChipData.m_ChipInfo.nOpCfgMask = CHIPOP_SNALLOWED;
    GetDevMng().m_setting.SNEnableUid = 1;
    sn->SetRange(1, 100);
    sn->SetProgramIndex(1);
    ASSERT_TRUE(sn->LoadSNGenerator("SNStep"));
    auto dlg = Open();
    dlg->OnExit();
    // Put back before the checks on the file, which may end the test early; TearDown does not
    // reset the device manager's settings.
    GetDevMng().m_setting.SNEnableUid = 0;
    std::string bin;
    ASSERT_TRUE(fsx::ReadFile(fsx::Join(testsupport::ProgramFolder(), "tools/sndatafile/tmp.bin"), bin));
    const size_t at = bin.find("\"UIDEn\"");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(bin.find("\"1\"", at), std::string::npos);
    // The value must come before the comma that follows the key, so another field's "1" does not
    // count.
    EXPECT_LT(bin.find("\"1\"", at), bin.find(",", at));
}

TEST_F(SNCfgWindow, AnotherChipsFileAnsweredNoLeavesDisable) {
    const std::string file = fsx::Join(testsupport::ProgramFolder(), "other.snc");
    {
        auto dlg = Open();
        Choose(*dlg, "SNStep");
        SetRange(*dlg, 1, 100, 1);
        dlg->ChipEdit()->setText("OTHERCHIP");
        savePath = QString::fromStdString(file);
        dlg->OnSave();
        ASSERT_TRUE(prompt.Saw("Save SN config successfully"));
    }
    // A loaded project for another chip that takes serial numbers.
    ProjInfo().m_strProjName = "proj";
    // A name other than OTHERCHIP is what makes OnLoad ask.
    ProjInfo().m_ChipData.m_ChipInfo.strChipName = "W25Q64";
    ProjInfo().m_ChipData.m_ChipInfo.nOpCfgMask = CHIPOP_SNALLOWED;
    sn = std::make_unique<CMultiChipSN>();
    for (int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer);
        // Clears what the Yes pass loaded, so the No pass starts unbound with a total of 1.
        sn->Reset();
        prompt.asked.clear();
        prompt.answer = answer;
        auto dlg = Open();
        openPath = QString::fromStdString(file);
        dlg->OnLoad();
        EXPECT_TRUE(prompt.Saw("The SNC belong to OTHERCHIP is not match with the project opened , Do you want to continue?"));
        if (answer == IDYES) {
            EXPECT_EQ(dlg->GeneratorCombo()->currentText(), "SNStep");
            EXPECT_TRUE(sn->IsGeneratorBound());
            EXPECT_EQ(sn->GetTotalNum(), 100u);
        } else {
            EXPECT_EQ(dlg->GeneratorCombo()->currentText(), "Disable");
            EXPECT_FALSE(sn->IsGeneratorBound());
            EXPECT_EQ(sn->GetTotalNum(), 1u);
            EXPECT_EQ(dlg->ChipEdit()->text(), "");
        }
    }
}

TEST_F(SNCfgWindow, UserModeShowsOnlyLoadAndConfirm) {
    // Written before Open, as the window takes its mode and captions from the settings file;
    // English is set because the captions are compared below.
    ASSERT_TRUE(WriteProfileInt(GlbSetting::CfgPath(), "SNCfg", "SNMode", 1));
    ASSERT_TRUE(WriteProfileString(GlbSetting::CfgPath(), "Language", "CurLang", "english"));
    auto dlg = Open();
    EXPECT_TRUE(dlg->UserMode());
    QStringList visible;
    for (QPushButton* b : dlg->findChildren<QPushButton*>())
        if (b->isVisible()) visible << b->text();
    visible.sort();
    EXPECT_EQ(visible, (QStringList{"Confirm", "Load"}));
    EXPECT_FALSE(dlg->StartEdit()->isEnabled());
    EXPECT_FALSE(dlg->GeneratorCombo()->isEnabled());
    ASSERT_TRUE(dlg->grab().save(QString::fromStdString(ShotPath("sncfg-usermode.png"))));
    // Confirm commits like Exit.
    dlg->findChild<QPushButton*>("btnExit")->click();
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(SNCfgWindow, RefusalsWithoutAGenerator) {
    auto dlg = Open();
    dlg->OnSave();
    EXPECT_TRUE(prompt.Saw("Sorry, Please select a sn generator first"));
    dlg->OnQuery();
    // The two refusals differ by the leading Sorry, and Saw tells them apart because it compares
    // whole texts.
    EXPECT_TRUE(prompt.Saw("Please select a sn generator first"));
    dlg->OnExit();  // without a generator Exit just closes
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(SNCfgWindow, GetSERExportsTheRange) {
    auto dlg = Open();
    Choose(*dlg, "SNStep");
    SetRange(*dlg, 1, 3, 1);
    savePath = QString::fromStdString(fsx::Join(testsupport::ProgramFolder(), "range"));
    dlg->OnGetSER();
    EXPECT_TRUE(prompt.Saw("Save SER file successfully"));
    // The chosen path has no extension; the window adds .ser, and the hook records the file it
    // would open.
    EXPECT_EQ(opened, savePath + ".ser");
    std::string text;
    ASSERT_TRUE(fsx::ReadFile(opened.toStdString(), text));
    EXPECT_NE(text.find("END"), std::string::npos);
}

// Checks FormatSNQuery on a record built by hand: a 4-byte group count, then for each group an
// 8-byte address, a 4-byte size and the data. With 16 bytes to a line, 17 is the smallest size
// that needs a second one, and a group of 256 already shows a sum instead of bytes.
TEST(SNQueryText, GroupsBelowAndFrom256Bytes) {
    // Two groups: 17 bytes (two lines of bytes) and exactly 256 bytes (only the sum).
    std::string data;
    const auto put = [&data](uint64_t v, int n) {
        // Low byte first: put(0x1000, 8) appends 00 10 and six zero bytes.
        for (int i = 0; i < n; ++i) data += char(v >> (8 * i) & 0xFF);
    };
    put(2, 4);
    put(0x1000, 8);
    put(17, 4);
    for (int i = 0; i < 17; ++i) data += char(i);
    // An address above 32 bits shows that the upper half is printed too.
    put(0x123456789ull, 8);
    put(256, 4);
    data += std::string(256, '\x01');
    const QString text = FormatSNQuery(reinterpret_cast<const uint8_t*>(data.data()), uint32_t(data.size()));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_GE(lines.size(), 7);
    EXPECT_EQ(lines[0], "===================SN Total Group:2==================");
    EXPECT_EQ(lines[1], "<---Group1: StartAddress=0x1000,Size=0x11---->");
    EXPECT_EQ(lines[2], "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ");
    EXPECT_EQ(lines[3], "10 ");
    EXPECT_EQ(lines[4], "<---Group2: StartAddress=0x123456789,Size=0x100---->");
    // 256 bytes of value 1 add up to 256, which is 0x100.
    EXPECT_EQ(lines[5], "DataSize>256Bytes, Only Show ByteSum=0x00000100");
    EXPECT_EQ(lines[6], "=====================================================");
    // A group claiming more bytes than present stops the text there.
    const QString cut = FormatSNQuery(reinterpret_cast<const uint8_t*>(data.data()), 20);
    EXPECT_FALSE(cut.contains(QStringLiteral("Group1")));
}

TEST_F(SNCfgWindow, QueryWindowShowsOneIndex) {
    auto dlg = Open();
    Choose(*dlg, "SNStep");
    SetRange(*dlg, 1, 10, 1);
    // The query window reads the provider, not the edit fields, so the range has to be committed
    // first.
    ASSERT_TRUE(dlg->CheckIndexes());
    CDlgSNQuery query(*sn);
    query.show();
    query.IndexEdit()->setText("0");
    query.OnQuery();
    EXPECT_TRUE(prompt.Saw("Sorry, SN Index must >=1"));
    query.IndexEdit()->setText("5");
    query.OnQuery();
    EXPECT_TRUE(query.ResultText().contains(QStringLiteral("<---Group1: StartAddress=0x0,Size=0x8---->")));
    // The default base 1 at index 1 gives 5 at index 5, written as eight ASCII digits: seven times
    // 30, then 35.
    EXPECT_TRUE(query.ResultText().contains(QStringLiteral("30 30 30 30 30 30 30 35 ")));
    ASSERT_TRUE(query.grab().save(QString::fromStdString(ShotPath("snquery.png"))));
}

TEST_F(SNCfgWindow, ModeSaveAsksForAFile) {
    ASSERT_TRUE(WriteProfileString(GlbSetting::CfgPath(), "SNCfg", "SaveSNCfg", "Project"));
    QString answer;
    CDlgSNModeSave dlg(nullptr, [&answer](const QString&, const QString&) { return answer; });
    dlg.show();
    EXPECT_TRUE(dlg.ProjectRadio()->isChecked());
    EXPECT_FALSE(dlg.ExternButton()->isEnabled());
    dlg.FileRadio()->setChecked(true);
    EXPECT_TRUE(dlg.ExternButton()->isEnabled());
    dlg.accept();  // no file yet
    EXPECT_TRUE(prompt.Saw("Please select a file to save the configure"));
    EXPECT_TRUE(dlg.isVisible());
    answer = QStringLiteral("/tmp/x/cfg");
    dlg.OnExternFile();
    EXPECT_EQ(dlg.Path(), "/tmp/x/cfg.snc");
    dlg.accept();
    EXPECT_FALSE(dlg.Cancelled());
    EXPECT_TRUE(dlg.ExternFile());
}

}  // namespace

// "Save in current project" keeps the configuration and its progress with the loaded
// project: after a restart (a new provider) and loading the project again, the jobs go on
// from the number after the last one handed out. Without a project the window says the
// configuration lasts only until the program ends.
TEST_F(SNCfgWindow, SavedInTheProjectGoesOnAfterARestart) {
    projtest::InstallStorageLibrary();
    ChipInfo chip = projtest::SampleChip();
    // The size agrees with the region 0x0 to 0xFF and with the 0x100 bytes of buffer data below.
    chip.SetBuffSize(0x100);
    chip.nOpCfgMask |= CHIPOP_SNALLOWED;
    CSerial region, options;
    region << CString("<BufferMap><Region Name=\"A\" Start=\"0x0\" End=\"0xFF\" Fill=\"0xFF\"/></BufferMap>");
    CChipOption opt;
    opt.InitFromChip(chip);
    opt.Serialize(options);
    const auto bytes = [](const CSerial& s) { return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength()); };
    const std::string project = fsx::Join(testsupport::ProgramFolder(), "kept.kxp");
    ASSERT_EQ(projtest::ProjectBuilder()
                  .DevType("KX050")
                  .Tag(TAG_BUFFCFG, bytes(region))
                  .Chip(chip)
                  .Buff(std::string(0x100, '\x5A'))
                  .Tag(TAG_OPTION, bytes(options))
                  .Tag(TAG_CONFIG, std::string(1024, '\0'))
                  .Write(project),
              0);
    // A file kept by an earlier run could be taken up by LoadProject and change the first index.
    fsx::RemoveFile(KeptSNCPath("kept"));
    struct Detach {
        // Runs even when an ASSERT leaves the test early, so the project does not point at a
        // provider that TearDown frees.
        ~Detach() { ProjInfo().m_Services.pSN = nullptr; }
    } detach;
    // Set before loading, because LoadProject puts a kept configuration into this provider.
    ProjInfo().m_Services.pSN = sn.get();
    ASSERT_EQ(ProjInfo().LoadProject(CString(project)), 0);
    {
        auto dlg = Open();
        Choose(*dlg, "SNStep");
        FormField<QLineEdit>(*dlg, "base")->setText("500");
        SetRange(*dlg, 1, 100, 1);
        savePath.clear();  // "Save in current project"
        dlg->OnSave();
        EXPECT_TRUE(prompt.Saw("Save SN config successfully"));
        dlg->OnExit();
    }
    CSerial out;
    uint32_t index = 0;
    for (uint32_t i = 1; i <= 3; ++i) {
        // Taken through the project, not straight from sn, since the progress is to be kept with
        // the project.
        ASSERT_EQ(ProjInfo().FetchSN(index, "DMQU15050300001", 0, out), 0);
        EXPECT_EQ(index, i);
    }
    ProjInfo().Clear();   // the program's end
    // The new provider has no generator or progress of its own, so the checks after LoadProject
    // pass only if both came back from what was kept.
    sn = std::make_unique<CMultiChipSN>();   // the next run
    ProjInfo().m_Services.pSN = sn.get();
    ASSERT_EQ(ProjInfo().LoadProject(CString(project)), 0);
    EXPECT_EQ(sn->GetGeneratorName(), "SNStep");
    ASSERT_EQ(ProjInfo().FetchSN(index, "DMQU15050300001", 0, out), 0);
    EXPECT_EQ(index, 4u);
    // Start 1 and base 500 give 500 + 3 = 503 at index 4, so the form's value survived too.
    EXPECT_NE(Data(4).find("0503"), std::string::npos) << Data(4);
    ProjInfo().Clear();
    fsx::RemoveFile(KeptSNCPath("kept"));

    // No project loaded: saved for this run only, and said so.
    prompt.asked.clear();
    auto dlg = Open();
    Choose(*dlg, "SNStep");
    SetRange(*dlg, 1, 100, 1);
    dlg->OnSave();
    ASSERT_EQ(prompt.asked.size(), 1u);
    // A part of the text is enough here, and savePath is still empty, so this save also aims at
    // the project.
    EXPECT_NE(prompt.asked[0].find("lasts only until the program ends"), std::string::npos) << prompt.asked[0];
}
