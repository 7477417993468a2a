/*
 * Saves MES records with SaveMESBackup(), reads them back with LoadMESBackup(), and checks the
 * bytes of the file in between. The tests share the one file at MESBackupPath(), so each first
 * saves, writes or removes what it needs there. Damaged files are made by editing a good one, and
 * the return code tells the cases apart: -29 for a file that can't be opened or created, -101 for
 * a wrong checksum, -30 for content that is too short.
 */
#include <gtest/gtest.h>

#include "foundation/Checksum.h"
#include "integration/mes/MesBackup.h"
#include "platform/Files.h"

namespace {

// Each field has a different value, so fields stored in the wrong order show up in the
// comparisons.
CMESBase ExcelRecord() {
    CMESBase r;
    r.MESType = "Excel MES";
    r.ExcelMachineCode = "M-001";
    r.ExcelBarcodeFeature = "ABCDE";
    r.ExcelSoftCode = "SW42";
    r.ExcelProjFile = "board.kxp";
    r.ExcelChecksum = "1A2BH";
    return r;
}

GlbSetting ExcelSettings() {
    GlbSetting s;
    s.MESEn = 1;
    s.MESManu = "Excel MES";
    s.ProjRootPath = "/proj";
    return s;
}

std::string ReadBackup() {
    std::string b;
    fsx::ReadFile(MESBackupPath(), b);
    return b;
}

}  // namespace

TEST(MesBackup, TableRecordRoundTripsAndResumesCommand) {
    for (const char* type : {"Excel MES", "Ambrel"}) {
        CMESBase saved = ExcelRecord();
        // Both groups of fields are filled for both types, so the IsEmpty() checks below prove
        // that the other group was not stored. The settings stay on "Excel MES" throughout: the
        // record's own type chooses the group.
        saved.MESType = type;
        saved.AmbrelMachineCode = "AM";
        saved.AmbrelSoftCode = "AS";
        saved.AmbrelChecksum = "FFH";
        GlbSetting settings = ExcelSettings();
        ASSERT_EQ(0, SaveMESBackup(saved, settings, "Program", 7, 100)) << type;
        // Saving also writes the command and the counts into the record passed in, not only into
        // the file.
        EXPECT_EQ("Program", saved.CommandName);
        EXPECT_EQ(7, saved.DoneCount);

        CMESBase loaded;
        GlbSetting after;
        ASSERT_EQ(0, LoadMESBackup(loaded, after)) << type;
        EXPECT_EQ(type, loaded.MESType);
        EXPECT_EQ("Program", loaded.CommandName);
        EXPECT_EQ(7, loaded.DoneCount);
        EXPECT_EQ(100, loaded.TotalCount);
        // Loading hands the saved command to the settings too, where the start-up can pick it up.
        EXPECT_EQ("Program", after.MESFirstBoot);
        if (CString(type) == "Ambrel") {
            EXPECT_EQ("AM", loaded.AmbrelMachineCode);
            EXPECT_EQ("FFH", loaded.AmbrelChecksum);
            EXPECT_TRUE(loaded.ExcelMachineCode.IsEmpty());  // only the type's group travels
        } else {
            EXPECT_EQ("M-001", loaded.ExcelMachineCode);
            EXPECT_EQ("ABCDE", loaded.ExcelBarcodeFeature);
            EXPECT_EQ("SW42", loaded.ExcelSoftCode);
            EXPECT_EQ("board.kxp", loaded.ExcelProjFile);
            EXPECT_EQ("1A2BH", loaded.ExcelChecksum);
            EXPECT_TRUE(loaded.AmbrelMachineCode.IsEmpty());
        }
    }
}

TEST(MesBackup, LayoutHoldsMesPathZeroReserveAndCrc) {
    CMESBase r = ExcelRecord();
    ASSERT_EQ(0, SaveMESBackup(r, ExcelSettings(), "P", 1, 2));
    const std::string b = ReadBackup();
    // The texts come first, each ended by a zero byte: type, five Excel fields, MES path, command.
    // Then come the two counts as 32-bit values, low byte first, and 16 zero bytes. The lengths 8
    // and 16 are given because a plain literal would end at its first zero.
    std::string expect = std::string("Excel MES") + '\0' + "M-001" + '\0' + "ABCDE" + '\0' + "SW42" + '\0' +
                         "board.kxp" + '\0' + "1A2BH" + '\0' + "/proj/SW42/board.kxp" + '\0' + "P" + '\0' +
                         std::string("\x01\0\0\0\x02\0\0\0", 8) + std::string(16, '\0');
    ASSERT_EQ(expect.size() + 4, b.size());
    EXPECT_EQ(expect, b.substr(0, expect.size()));
    const uint32_t crc = Crc32Buffer(expect.size(), expect.data());
    // The checksum covers everything before it and is stored low byte first.
    EXPECT_EQ(crc, uint32_t(uint8_t(b[b.size() - 4])) | uint32_t(uint8_t(b[b.size() - 3])) << 8 |
                       uint32_t(uint8_t(b[b.size() - 2])) << 16 | uint32_t(uint8_t(b[b.size() - 1])) << 24);
    // Written whole: no temporary file is left beside the backup.
    EXPECT_EQ(std::vector<std::string>{"MESBK.abk"}, fsx::ListDir(fsx::DirName(MESBackupPath())));
}

TEST(MesBackup, OtherMesTypeStoresTypeAndCrcOnly) {
    CMESBase r;
    r.MESType = "Standard MES";
    ASSERT_EQ(0, SaveMESBackup(r, ExcelSettings(), "Program", 3, 9));
    // 12 letters, the ending zero and the 4 checksum bytes: 17 bytes, with no counts and no
    // command.
    EXPECT_EQ(std::string("Standard MES").size() + 1 + 4, ReadBackup().size());

    // Filled beforehand, so that a field wrongly cleared or overwritten by the load would be seen.
    CMESBase loaded = ExcelRecord();
    GlbSetting after;
    ASSERT_EQ(0, LoadMESBackup(loaded, after));
    EXPECT_EQ("Standard MES", loaded.MESType);
    EXPECT_EQ("M-001", loaded.ExcelMachineCode);  // nothing else changes
    EXPECT_EQ(0, loaded.DoneCount);
    EXPECT_TRUE(after.MESFirstBoot.IsEmpty());
}

TEST(MesBackup, LoadErrorsLeaveTheRecordAlone) {
    fsx::RemoveTree(fsx::DirName(MESBackupPath()));
    CMESBase fresh;
    GlbSetting settings;
    EXPECT_EQ(-29, LoadMESBackup(fresh, settings));  // no file

    CMESBase r = ExcelRecord();
    // The folder was removed above, so this save has to make it again.
    ASSERT_EQ(0, SaveMESBackup(r, ExcelSettings(), "P", 1, 2));
    const std::string good = ReadBackup();

    std::string flipped = good;
    // Turns the 'e' at index 3 of "Excel MES" into 'E'. The length still fits, so only the
    // checksum can tell.
    flipped[3] ^= 0x20;
    ASSERT_TRUE(fsx::WriteFileAtomic(MESBackupPath(), flipped));
    CMESBase target;
    EXPECT_EQ(-101, LoadMESBackup(target, settings));
    EXPECT_TRUE(target.MESType.IsEmpty());
    EXPECT_TRUE(target.ExcelMachineCode.IsEmpty());

    // Cut after the MES path (and other places), with a valid CRC over what is left.
    const size_t afterPath = good.find("/proj/SW42/board.kxp") + std::string("/proj/SW42/board.kxp").size() + 1;
    // The good file has 94 bytes, 90 of them before the checksum. The cuts fall at 64 (before the
    // command), 66 (before the counts), 82 (within the zero bytes), 89 (one byte short) and 4
    // (inside the type text).
    for (size_t cut : {afterPath, afterPath + 2, good.size() - 4 - 8, good.size() - 4 - 1, size_t(4)}) {
        std::string body = good.substr(0, cut);
        const uint32_t crc = Crc32Buffer(body.size(), body.data());
        // A fresh checksum gets each cut file past that test, so the result is -30 for the length
        // and not -101.
        for (int i = 0; i < 4; ++i) body.push_back(char(crc >> (8 * i)));
        ASSERT_TRUE(fsx::WriteFileAtomic(MESBackupPath(), body));
        CMESBase t;
        EXPECT_EQ(-30, LoadMESBackup(t, settings)) << "cut at " << cut;
        EXPECT_TRUE(t.ExcelMachineCode.IsEmpty());
    }
    // Two bytes can't even hold the checksum.
    ASSERT_TRUE(fsx::WriteFileAtomic(MESBackupPath(), "ab"));
    EXPECT_EQ(-30, LoadMESBackup(fresh, settings));
}

TEST(MesBackup, SaveFailsWhenTheFileCannotBeCreated) {
    // A file where the stamp folder should be makes the save impossible.
    fsx::RemoveTree(fsx::DirName(MESBackupPath()));
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(fsx::ProgramFolder(), "stamp"), "x"));
    CMESBase r = ExcelRecord();
    EXPECT_EQ(-29, SaveMESBackup(r, ExcelSettings(), "P", 1, 2));
}

TEST(MesBackup, MesPathFollowsTheConfiguredMes) {
    CMESBase r = ExcelRecord();
    r.AmbrelSoftCode = "A1";
    r.AmbrelProjFile = "a.kxp";
    GlbSetting s = ExcelSettings();
    EXPECT_EQ("/proj/SW42/board.kxp", GetMESPath(r, s));
    // MESManu chooses both the root folder and the record fields: the same record gives another
    // path once it changes. With MESEn at 0 there is no path, whatever MESManu says.
    s.MESManu = "Ambrel";
    s.AmbrelProjPath = "/amb";
    EXPECT_EQ("/amb/A1/a.kxp", GetMESPath(r, s));
    s.MESEn = 0;
    EXPECT_TRUE(GetMESPath(r, s).IsEmpty());
}
