// The Option and Config windows over the reference libraries: each library's form is
// built into our host, its callbacks reach the chip database, and its edits land in the
// context. Screenshots in <build>/screenshots/.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <cstdlib>
#include <filesystem>

#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/ChipDlgLibs.h"
#include "project/ChipInfo.h"
#include "project/ProjInfo.h"
#include "project/ui/ChipDlgWindows.h"
#include "shell/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string ShotPath(const char* name) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    return fsx::Join(dir, name);
}

class ChipWindows : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ResetProjInfo();
        home = testsupport::ProgramFolder();
        kestro = fsx::Join(home, "Kestro");
        fs::copy(fsx::Join(testsupport::BuildDir(), "Kestro"), kestro, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fsx::MakeDirs(fsx::Join(kestro, "bin"));
        fsx::WriteFileAtomic(fsx::Join(kestro, "bin/spinor.chk"), "x");
        fsx::WriteFileAtomic(fsx::Join(kestro, "bin/spinor.xml"), "<driver/>");
        fsx::MakeDirs(fsx::Join(home, "mes"));
        ASSERT_TRUE(WriteProfileString(fsx::Join(home, "mes/StdMes.ini"), "Config", "KestroPath", kestro.c_str()));
        ASSERT_TRUE(WriteProfileString(fsx::Join(kestro, "packetcfg.ini"), "Version", "BuildVer", "Kestro 7.12"));
        for (const char* lib : {"libtrelvo.so", "libkadrel.so"})
            fs::copy_file(fsx::Join(testsupport::BuildDir(), std::string("bin/") + lib), fsx::Join(home, lib),
                          fs::copy_options::overwrite_existing);
        // The loaded project's chip.
        ProjInfo().m_ChipData.m_ChipInfo.strChipName = "KM25Q80";
        ProjInfo().m_ChipData.m_ChipInfo.strAdapter = "SOP8-U01";
        startDir = fs::current_path();
    }
    void TearDown() override {
        fs::current_path(startDir);
        ResetProjInfo();
    }
    template <class W>
    static W* Find(CChipDlgHost& host, const char* name) {
        return host.Body()->findChild<W*>(QString::fromLatin1(name));
    }
    std::string home, kestro;
    fs::path startDir;
};

TEST_F(ChipWindows, OptionWindowHostsTheFormAndItsCallbackAnswers) {
    CDlgOption lib;
    ASSERT_TRUE(lib.IsLoaded());
    {
        CChipDlgHost host(QStringLiteral("Option"));
        ASSERT_EQ(BuildOptionWindow(lib, host), 0);
        ASSERT_TRUE(host.HasForm());
        host.show();
        PumpUntil([] { return false; }, 30);
        // The form asked for the project's chip at once.
        EXPECT_EQ(Find<QLineEdit>(host, "chip")->text(), "KM25Q80");
        EXPECT_EQ(Find<QLabel>(host, "result")->text(), "OK");
        EXPECT_EQ(Find<QLabel>(host, "driver")->text(), "spinor.ko");
        EXPECT_EQ(Find<QLabel>(host, "checksum")->text(), QString::fromStdString(fsx::Join(kestro, "bin/spinor.chk")));
        EXPECT_EQ(Find<QLabel>(host, "build")->text(), "Kestro 7.12");
        EXPECT_EQ(Find<QLabel>(host, "algo")->text(), QString::number(lib.Context().drvParam));
        EXPECT_STREQ(lib.Context().checksumLib, fsx::Join(kestro, "bin/spinor.chk").c_str());
        ASSERT_TRUE(host.grab().save(QString::fromStdString(ShotPath("option.png"))));
        // Another chip typed in: the callback's code is shown.
        Find<QLineEdit>(host, "chip")->setText("NOSUCHCHIP");
        Find<QPushButton>(host, "readChip")->click();
        EXPECT_EQ(Find<QLabel>(host, "result")->text(), "Error -303");
        EXPECT_STREQ(lib.Context().chipName, "NOSUCHCHIP");
    }
    // The host is gone before the library: nothing of the form is left to call.
}

TEST_F(ChipWindows, ConfigWindowEditsTheWorkingBlock) {
    ProjInfo().m_SpcBuff.m_block[0] = 0x11;  // the project's block stays as it is
    CDlgSpc lib;
    ASSERT_TRUE(lib.IsLoaded());
    CChipDlgHost host(QStringLiteral("Config"));
    ASSERT_EQ(BuildConfigWindow(lib, host), 0);
    ASSERT_TRUE(host.HasForm());
    host.show();
    PumpUntil([] { return false; }, 30);
    DlgConfigContext& ctx = lib.Context();
    EXPECT_EQ(ctx.enabled, 1u);
    EXPECT_EQ(ctx.showWithoutDriver, 1u);
    EXPECT_EQ(ctx.owner, nullptr);
    EXPECT_EQ(ctx.cfgBlock[0], 0xFF);
    // The library's callback found the driver description.
    EXPECT_EQ(Find<QLabel>(host, "driverXml")->text(), QString::fromStdString(fsx::Join(kestro, "bin/spinor.xml")));
    EXPECT_EQ(ctx.sramChecksum, 1024u * 0xFF);
    QTableWidget* table = Find<QTableWidget>(host, "block");
    ASSERT_NE(table, nullptr);
    table->item(0, 2)->setText("3C");
    EXPECT_EQ(ctx.cfgBlock[2], 0x3C);
    EXPECT_EQ(ctx.sramChecksum, 1023u * 0xFF + 0x3C);
    Find<QPushButton>(host, "defaults")->click();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ctx.cfgBlock), 4), "KDRL");
    EXPECT_EQ(table->item(0, 0)->text(), "4B");
    EXPECT_EQ(ProjInfo().m_SpcBuff.m_block[0], 0x11);
    ASSERT_TRUE(host.grab().save(QString::fromStdString(ShotPath("config.png"))));
}

// The demo's project (written by the shipped bench program, as scripts/demo does): its chip
// is in the chip database, allows serial numbers, and the Option window shows it.
TEST_F(ChipWindows, DemoProjectsChipOpensTheOptionWindow) {
    fs::copy_file(fsx::Join(testsupport::BuildDir(), "bin/libvelbin.so"), fsx::Join(home, "libvelbin.so"),
                  fs::copy_options::overwrite_existing);
    // The programmer-software folder as the build makes it, without the fixture's stand-ins.
    fs::remove_all(kestro);
    fs::copy(fsx::Join(testsupport::BuildDir(), "Kestro"), kestro, fs::copy_options::recursive);
    ASSERT_TRUE(WriteProfileString(fsx::Join(kestro, "packetcfg.ini"), "Version", "BuildVer", "Kestro 7.12"));
    const std::string project = fsx::Join(home, "demo/demo.kxp");
    fsx::MakeDirs(fsx::Join(home, "demo"));
    const std::string command = "TESSARO_HOME='" + home + "' '" DEMO_BENCH_EXE "' --make-project '" + project + "' KX200";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ResetProjInfo();
    ASSERT_EQ(ProjInfo().LoadProject(CString(project)), 0);
    const ChipInfo& chip = ProjInfo().m_ChipData.m_ChipInfo;
    EXPECT_NE(chip.nOpCfgMask & CHIPOP_SNALLOWED, 0u);
    CDlgOption lib;
    ASSERT_TRUE(lib.IsLoaded());
    CChipDlgHost host(QStringLiteral("Option"));
    ASSERT_EQ(BuildOptionWindow(lib, host), 0);
    ASSERT_TRUE(host.HasForm());
    host.show();
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(Find<QLineEdit>(host, "chip")->text(), QString::fromStdString(chip.strChipName.str()));
    EXPECT_EQ(Find<QLabel>(host, "result")->text(), "OK");
    EXPECT_EQ(Find<QLabel>(host, "driver")->text(), "spinor.ko");
    // The Option window and the project (its bar and the Config window) tell the same chip.
    EXPECT_EQ(Find<QLabel>(host, "maker")->text(), QString::fromStdString(chip.strManufacture.str()));
    EXPECT_EQ(Find<QLabel>(host, "type")->text(), QString::fromStdString(chip.strChipType.str()));
    EXPECT_EQ(Find<QLabel>(host, "algo")->text(), QString::number(chip.nDrvParam));
    EXPECT_EQ(Find<QLabel>(host, "checksum")->text(), QString::fromStdString(fsx::Join(kestro, "bin/spinor.chk")));
    // The project names the data file it was made from.
    EXPECT_EQ(ProjInfo().GetImportFilePath().str(), fsx::Join(home, "demo/demo.bin"));
    ASSERT_TRUE(host.grab().save(QString::fromStdString(ShotPath("demo-option.png"))));
}

}  // namespace
