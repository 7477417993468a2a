/*
 * Checks the settings object against real files below the program folder. Each test starts without
 * a mes folder, writes the ini text it needs, if any, and compares the fields of an object after
 * Load or Save. The insertion mode is no field of that object: a static call fetches it, so it is
 * checked separately.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/StdMesCfg.h"
#include "tests/support/TestSupport.h"

namespace {

class StdMesCfgTest : public ::testing::Test {
protected:
    // Clearing beforehand as well keeps leftovers of an interrupted run from hiding the defaults.
    void SetUp() override { fsx::RemoveTree(fsx::Join(fsx::ProgramFolder(), "mes")); }
    void TearDown() override { fsx::RemoveTree(fsx::Join(fsx::ProgramFolder(), "mes")); }

    // SetUp removed the folder, so it is made again first. A failed ASSERT leaves only this
    // helper; the calling test goes on.
    static void WriteIni(const std::string& text) {
        ASSERT_TRUE(fsx::MakeDirs(fsx::Join(fsx::ProgramFolder(), "mes")));
        ASSERT_TRUE(fsx::WriteFileAtomic(StdMesCfg::FilePath(), text));
    }
};

TEST_F(StdMesCfgTest, MissingFileGivesDefaults) {
    StdMesCfg cfg;
    EXPECT_EQ(cfg.Load(), 0);
    EXPECT_EQ(cfg.strKestroPath, fsx::ProgramFolder() + "/../Kestro");
    EXPECT_EQ(cfg.strDevType, "KX050");
    EXPECT_EQ(cfg.nDemoEn, 0);
    EXPECT_EQ(cfg.nAutomaticEn, 1);
    EXPECT_EQ(cfg.nElectricInsertionCheck, 0);
    EXPECT_EQ(cfg.strFileParserDefault, "AutoCheck");
    EXPECT_EQ(StdMesCfg::GetInsertionMode(), 2);
}

TEST_F(StdMesCfgTest, EmptyTextValuesGiveDefaults) {
    // The texts are present but empty, which counts as missing. The numbers are all set away from
    // their defaults (1, 0, 1 and 0 against 0, 1, 0 and 2), so they must come from the file.
    WriteIni("[Config]\nKestroPath=\nDevType=\nFileParserDefault=\nDemoEn=1\nAutomaticEn=0\n"
             "ElectricInsertionCheck=1\nInsertionMode=0\n");
    StdMesCfg cfg;
    cfg.Load();
    EXPECT_EQ(cfg.strKestroPath, fsx::ProgramFolder() + "/../Kestro");
    EXPECT_EQ(cfg.strDevType, "KX050");
    EXPECT_EQ(cfg.strFileParserDefault, "AutoCheck");
    EXPECT_EQ(cfg.nDemoEn, 1);
    EXPECT_EQ(cfg.nAutomaticEn, 0);
    EXPECT_EQ(cfg.nElectricInsertionCheck, 1);
    EXPECT_EQ(StdMesCfg::GetInsertionMode(), 0);
}

TEST_F(StdMesCfgTest, ProgrammerSoftwarePath) {
    const std::string prog = fsx::ProgramFolder();
    struct Case {
        const char* value;
        // The value is appended as it stands, without resolving the dots.
        std::string expected;
    } cases[] = {
        {"./Kestro", prog + "/./Kestro"},       // relative: below the program folder
        {"../soft/Kestro", prog + "/../soft/Kestro"},
        {"/opt/Kestro", "/opt/Kestro"},         // absolute: unchanged
        {"C:/Kestro", "C:/Kestro"},             // a drive letter is not relative either
        {"Kestro", "Kestro"},                   // only a leading dot makes a path relative
    };
    for (const auto& c : cases) {
        WriteIni(std::string("[config]\nkestropath=") + c.value + "\n");  // names match in any case
        StdMesCfg cfg;
        cfg.Load();
        EXPECT_EQ(cfg.strKestroPath, c.expected) << c.value;
    }
}

TEST_F(StdMesCfgTest, SaveKeepsTheFiveWrittenKeys) {
    // Save does not write these two keys. They start away from their defaults, 2 and "AutoCheck",
    // so a Save that dropped them would show.
    WriteIni("; bench settings\n[Config]\nInsertionMode=1\nFileParserDefault=Intel\n");
    StdMesCfg cfg;
    cfg.Load();
    cfg.strKestroPath = "/srv/Kestro";
    cfg.strDevType = "KX200";
    cfg.nDemoEn = 1;
    cfg.nAutomaticEn = 0;
    cfg.nElectricInsertionCheck = 1;
    cfg.strFileParserDefault = "Binary";  // not written
    ASSERT_EQ(cfg.Save(), 0);

    StdMesCfg again;
    again.Load();
    EXPECT_EQ(again.strKestroPath, "/srv/Kestro");
    EXPECT_EQ(again.strDevType, "KX200");
    EXPECT_EQ(again.nDemoEn, 1);
    EXPECT_EQ(again.nAutomaticEn, 0);
    EXPECT_EQ(again.nElectricInsertionCheck, 1);
    EXPECT_EQ(again.strFileParserDefault, "Intel");
    EXPECT_EQ(StdMesCfg::GetInsertionMode(), 1);

    std::string text;
    ASSERT_TRUE(fsx::ReadFile(StdMesCfg::FilePath(), text));
    // The comment line survives, so Save edits the existing file and does not build a new one from
    // its keys.
    EXPECT_NE(text.find("; bench settings"), std::string::npos);
}

TEST_F(StdMesCfgTest, SaveThatCannotWriteFails) {
    // The settings file's place is taken by a folder.
    ASSERT_TRUE(fsx::MakeDirs(StdMesCfg::FilePath()));
    StdMesCfg cfg;
    cfg.Load();
    EXPECT_EQ(cfg.Save(), -38);
}

TEST_F(StdMesCfgTest, BuildVersionFromPacketCfg) {
    StdMesCfg cfg;
    // Load is not needed here: the path field alone decides where the version is looked up. This
    // folder comes from the build.
    cfg.strKestroPath = fsx::Join(testsupport::BuildDir(), "Kestro");
    EXPECT_EQ(cfg.GetBuildVer(), "KestroVersion7.12");

    // A folder that does not exist gives the placeholder version, not an error.
    cfg.strKestroPath = fsx::Join(fsx::ProgramFolder(), "no-such-folder");
    EXPECT_EQ(cfg.GetBuildVer(), "KestroVersionX.X");
}

}  // namespace
