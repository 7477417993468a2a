/*
 * Looks up chips by device type, name and adapter in SQLite databases and checks the record, the
 * return code and the log. Lookups go through Settings, which points at the generated folder
 * unless a test passes another; Scratch supplies an empty folder for missing, damaged or copied
 * databases. Failure tests hand in a Sentinel record and compare it afterwards, because a failed
 * lookup must not change the caller's record. The expected values repeat the generated data, so
 * the two have to change together.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "project/ChipDb.h"
#include "project/StdMesCfg.h"
#include "project/tests/SqlFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// The programmer-software folder that tools/gen-chipdb builds from testdata/chipdb.
std::string GeneratedKestro() { return fsx::Join(testsupport::BuildDir(), "Kestro"); }

// Only the folder and the device type are set: the type selects the database file, and the folder
// says where to look for it.
StdMesCfg Settings(const char* devType, const std::string& folder = GeneratedKestro()) {
    StdMesCfg cfg;
    cfg.strKestroPath = folder;
    cfg.strDevType = devType;
    return cfg;
}

// A record the lookup must leave alone when it fails.
ChipInfo Sentinel() {
    // The values differ from the defaults, so both a cleared record and a partly filled one
    // compare unequal to a fresh Sentinel.
    ChipInfo c;
    c.strChipName = "untouched";
    c.nOpCfgMask = 0x5A5A;
    c.nBuffSizeHigh = 7;
    return c;
}

std::string Scratch(const char* name) {
    std::string dir = fsx::Join(fsx::ProcessTempFolder(), name);
    // Removes what an earlier use of the same name may have left, since some tests depend on a
    // file being absent.
    fsx::RemoveTree(dir);
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a string.
    EXPECT_TRUE(fsx::MakeDirs(dir));
    return dir;
}

TEST(ChipDbTest, PlainChipFillsEveryField) {
    ChipInfo c;
    ASSERT_EQ(GetChipInfo(Settings("KX050"), "KM25Q80", "SOP8-U01", c), 0);
    EXPECT_EQ(c.nChipID, 1);
    EXPECT_EQ(c.strChipName, "KM25Q80");
    EXPECT_EQ(c.strManufacture, "Aldren");
    EXPECT_EQ(c.strAdapter, "SOP8-U01");
    EXPECT_EQ(c.nAdapterValue, 0x101);
    EXPECT_EQ(c.strPackage, "SOP8");
    EXPECT_EQ(c.strChipType, "Serial NOR");
    EXPECT_EQ(c.strAlgoFile, "spinor.ko");
    EXPECT_EQ(c.strFPGAFile, "fpga_std.bin");
    EXPECT_EQ(c.strAppFile, "app_std.bin");
    EXPECT_EQ(c.nBuffSize, 0x100000u);
    EXPECT_EQ(c.nBuffSizeHigh, 0u);
    EXPECT_EQ(c.strChipInfo, "8 Mbit serial NOR flash, 3.3 V");
    EXPECT_EQ(c.strBuffInfo, "Main 0x0-0xFFFFF");
    EXPECT_EQ(c.nDebug, 0);
    EXPECT_EQ(c.nOpCfgMask, 0x111EBu);
    EXPECT_EQ(c.nVersion, 3);
    EXPECT_EQ(c.strModifyInfo, "first release");
    EXPECT_EQ(c.nDevID, 0xEF4014);
    EXPECT_EQ(c.nDrvParam, 0x21);
    EXPECT_EQ(c.nSectorSize, 4096);
    EXPECT_EQ(c.nProgType, 0);
    // Optional ids of 0 give empty names.
    EXPECT_EQ(c.strAdapter2, "");
    EXPECT_EQ(c.strAdapter3, "");
    EXPECT_EQ(c.strFPGAFileG8, "");
    EXPECT_EQ(c.strSpcFile, "");
    EXPECT_EQ(c.strMstkoFile, "");
    EXPECT_EQ(c.strHelpFile, "");
    EXPECT_EQ(c.strReserved, "");
}

TEST(ChipDbTest, OptionalIdsWithRowsWithoutRowsAndNulls) {
    ChipInfo all;
    // Each optional id of this chip points to an existing row, the counterpart to the ids of 0 in
    // PlainChipFillsEveryField.
    ASSERT_EQ(GetChipInfo(Settings("KX050"), "KM25Q16", "SOP8-U01", all), 0);
    EXPECT_EQ(all.strAdapter2, "SOP8-U09");
    EXPECT_EQ(all.strAdapter3, "WSON8-U06");
    EXPECT_EQ(all.strFPGAFileG8, "fpga_gang8.bin");
    EXPECT_EQ(all.strSpcFile, "spinor_otp.spc");
    EXPECT_EQ(all.strMstkoFile, "spinor_ext.mko");
    EXPECT_EQ(all.strHelpFile, "spinor.pdf");
    EXPECT_EQ(all.nDebug, 1);

    // KM25Q32: its optional ids point to no row; texts and numbers are NULL.
    ChipInfo none = Sentinel();
    // Starting from the sentinel shows that NULL columns are written as empty texts and zeros
    // instead of being skipped: the high size word goes from 7 to 0.
    ASSERT_EQ(GetChipInfo(Settings("KX050"), "KM25Q32", "SOP8-U01", none), 0);
    EXPECT_EQ(none.strAdapter2, "");
    EXPECT_EQ(none.strFPGAFileG8, "");
    EXPECT_EQ(none.strSpcFile, "");
    EXPECT_EQ(none.strHelpFile, "");
    EXPECT_EQ(none.strChipInfo, "");
    EXPECT_EQ(none.strBuffInfo, "");
    EXPECT_EQ(none.strModifyInfo, "");
    EXPECT_EQ(none.nDebug, 0);
    EXPECT_EQ(none.nVersion, 0);
    EXPECT_EQ(none.nDevID, 0);
    EXPECT_EQ(none.nSectorSize, 0);
    EXPECT_EQ(none.nProgType, 0);
    EXPECT_EQ(none.nBuffSizeHigh, 0u);  // the whole record is replaced
}

TEST(ChipDbTest, MasksAndSizesKeepTheirBits) {
    struct Case {
        const char* devType;
        const char* chip;
        const char* adapter;
        uint32_t mask;
        uint32_t sizeLow;
        int progType;
    } cases[] = {
        {"KX050", "KW29L16", "TSOP48-U02", 0xC00000E3u, 0x200000u, 0},  // bit 31 survives
        {"KX050", "KE28C64", "PLCC32-U07", 0x40E3u, 0x2000u, 0},
        {"KX050", "KN30F128", "TSOP48-U02", 0xEBu, 0x1080000u, 0},
        // 0x1D5A00000 in the database: the record keeps the low word, the high word is 0
        {"KX200", "KMC8G", "BGA153-E01", 0x63u, 0xD5A00000u, 1},
        {"KX200C", "KMC8G", "BGA153-E01", 0x63u, 0xD5A00000u, 1},
    };
    // The chip name is added to each message because the rows share the same checks, and without
    // it a failure would not tell which row it belongs to.
    for (const auto& k : cases) {
        ChipInfo c;
        ASSERT_EQ(GetChipInfo(Settings(k.devType), k.chip, k.adapter, c), 0) << k.chip;
        EXPECT_EQ(c.nOpCfgMask, k.mask) << k.chip;
        EXPECT_EQ(c.nBuffSize, k.sizeLow) << k.chip;
        EXPECT_EQ(c.nBuffSizeHigh, 0u) << k.chip;
        EXPECT_EQ(c.nProgType, k.progType) << k.chip;
    }
}

TEST(ChipDbTest, DeviceTypeChoosesTheDatabase) {
    ChipInfo c;
    // The gang adapter and the eMMC chip are only in the eight-socket database.
    ASSERT_EQ(GetChipInfo(Settings("KX200"), "KM25Q80", "SOP8-G8", c), 0);
    EXPECT_EQ(c.strFPGAFileG8, "fpga_gang8.bin");
    EXPECT_EQ(c.nProgType, 1);
    // A chip found only in the other database gives the ordinary not-found code, not an error
    // about the device type.
    EXPECT_EQ(GetChipInfo(Settings("KX050"), "KMC8G", "BGA153-E01", c), -303);
    // An empty type is the single-socket programmer.
    EXPECT_EQ(GetChipInfo(Settings(""), "KM25Q80", "WSON8-U06", c), 0);
    // Id 2 here and id 1 for SOP8-U01 in PlainChipFillsEveryField: a chip has a separate row for
    // each adapter, so the name alone does not identify a record.
    EXPECT_EQ(c.nChipID, 2);
}

TEST(ChipDbTest, NamesWithQuotesAreMatchedLiterally) {
    ChipInfo c;
    // The chip name holds a single quote and the adapter name double quotes, which covers both
    // quote characters that SQL gives a meaning.
    ASSERT_EQ(GetChipInfo(Settings("KX050"), "KQ93C46'B", "SOP8 \"N\"-U10", c), 0);
    EXPECT_EQ(c.strChipName, "KQ93C46'B");
    EXPECT_EQ(c.strAdapter, "SOP8 \"N\"-U10");
    EXPECT_EQ(c.nAdapterValue, 0x110);

    // Texts that would change a statement built from them match nothing.
    const char* chips[] = {"KM25Q80' OR '1'='1", "KM25Q80\" OR \"1\"=\"1", "%", "KM25Q8_"};
    // The first two texts would make a pasted condition true. The last two would match KM25Q80 if
    // names were compared with LIKE, where % and _ are wildcards.
    for (const char* chip : chips) {
        ChipInfo d = Sentinel();
        EXPECT_EQ(GetChipInfo(Settings("KX050"), chip, "SOP8-U01", d), -303) << chip;
        EXPECT_EQ(d, Sentinel());
    }
}

TEST(ChipDbTest, NoneOrSeveralChipsFail) {
    testsupport::LogCapture log;
    ChipInfo c = Sentinel();
    // The chip exists, but not on this adapter.
    EXPECT_EQ(GetChipInfo(Settings("KX050"), "KM25Q80", "TSOP48-U02", c), -303);
    EXPECT_TRUE(log.Contains("Can't find the coordinated chip information"));
    EXPECT_TRUE(log.Contains("Please check the chip name and adapter first"));
    // Both failures return -303 and give the same advice, so only this line tells several matches
    // from none.
    EXPECT_FALSE(log.Contains("Find more than one record information"));
    EXPECT_EQ(c, Sentinel());

    // The advice logged by the first lookup would otherwise satisfy the check for it after the
    // second one.
    log.Clear();
    // The same chip and adapter under two makers.
    EXPECT_EQ(GetChipInfo(Settings("KX050"), "KT24C02", "SOP8-U01", c), -303);
    EXPECT_TRUE(log.Contains("Find more than one record information"));
    EXPECT_TRUE(log.Contains("Please check the chip name and adapter first"));
    EXPECT_EQ(c, Sentinel());
}

TEST(ChipDbTest, SeveralRowsComeOrderedByMaker) {
    // Asks the database class directly, because GetChipInfo refuses a result of two rows and would
    // hide their order.
    CIDataAccess db;
    ASSERT_EQ(db.Open(fsx::Join(GeneratedKestro(), "DBK05.dbs").c_str()), 0);
    ChipInfo keys;
    keys.strChipName = "KT24C02";
    keys.strAdapter = "SOP8-U01";
    // Starts with three entries, so a size of 2 afterwards shows that the old ones were dropped
    // and not added to.
    std::vector<ChipInfo> rows(3);  // emptied first
    ASSERT_EQ(db.QueryChipInfo(keys, rows), 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].strManufacture, "Aldren");
    EXPECT_EQ(rows[1].strManufacture, "Bexley Micro");

    // Only the fixed name tables can be asked.
    EXPECT_EQ(db.QueryNameById("adapter", 7), "SOP8 \"N\"-U10");
    // The chip table exists and has a row with id 1, yet it is not one of the name tables, so the
    // answer is empty.
    EXPECT_EQ(db.QueryNameById("chip", 1), "");
    EXPECT_EQ(db.QueryNameById("adapter; DROP TABLE chip", 1), "");
}

TEST(ChipDbTest, UnknownTypeMissingFileAndBrokenDatabases) {
    // SQLite does not read the file header until the first access, so a file of plain text opens
    // without error and fails only at the query. That is why this case expects -17, while a
    // missing file gives -16.
    const std::string notDb = Scratch("notdb");
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(notDb, "DBK05.dbs"), std::string(4096, 'x')));
    const std::string noChipTable = Scratch("nochiptable");
    // A valid database with an adapter table but no chip table, so the failure comes from the
    // statement and not from the file.
    MakeDb(fsx::Join(noChipTable, "DBK05.dbs"), "CREATE TABLE adapter (id INTEGER, name TEXT, value INTEGER);");
    const std::string empty = Scratch("empty");

    struct Case {
        const char* devType;
        std::string folder;
        int rc;
        const char* line;
    } cases[] = {
        {"XX999", GeneratedKestro(), -302, "GetDBName Failed, DevType=XX999"},
        {"kx050", GeneratedKestro(), -302, "GetDBName Failed, DevType=kx050"},  // types are case-sensitive
        {"KX050", empty, -16, "Open DataBase Error: unable to open database file"},
        {"KX050", notDb, -17, "Get ChipInfo Error: file is not a database"},
        {"KX050", noChipTable, -17, "Get ChipInfo Error: no such table: chip"},
    };
    for (const auto& k : cases) {
        // A new capture for each case keeps a line logged by one case from satisfying the next.
        testsupport::LogCapture log;
        ChipInfo c = Sentinel();
        EXPECT_EQ(GetChipInfo(Settings(k.devType, k.folder), "KM25Q80", "SOP8-U01", c), k.rc) << k.line;
        EXPECT_TRUE(log.Contains(k.line)) << k.line;
        EXPECT_EQ(c, Sentinel()) << k.line;
    }
    // The lookup never creates a database file.
    EXPECT_FALSE(fsx::Exists(fsx::Join(empty, "DBK05.dbs")));
}

TEST(ChipDbTest, DamagedNameTableFailsTheLookup) {
    // The special-file table is read only by its id; a damaged page there must not give a
    // chip record without its special file.
    const std::string dir = Scratch("damagedspc");
    const std::string path = fsx::Join(dir, "DBK05.dbs");
    std::string bytes;
    ASSERT_TRUE(fsx::ReadFile(fsx::Join(GeneratedKestro(), "DBK05.dbs"), bytes));
    // The place of the table in the file is asked from SQLite itself, so the test does not depend
    // on how the generator laid out the pages.
    int root = 0, pageSize = 0;
    {
        // The intact copy goes to disk first, because SQLite must be able to read the schema to
        // find the page that is damaged afterwards.
        ASSERT_TRUE(fsx::WriteFileAtomic(path, bytes));
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        // The rootpage column gives the number of the page at which the table's tree starts.
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'spcfile'", -1, &st, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        root = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &st, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        pageSize = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        // Closed before the file is written again, so no connection is left on the old content.
        sqlite3_close(db);
    }
    // Page 1 holds the file header and the schema; damaging it would break every lookup instead of
    // this one table.
    ASSERT_GT(root, 1);
    // The root page ends at root * pageSize, so this keeps the fill below within the bytes that
    // were read.
    ASSERT_LE(size_t(root) * size_t(pageSize), bytes.size());
    // Pages count from 1, so page n starts at (n - 1) * pageSize: with pages of 4096 bytes, page 5
    // would start at 16384.
    std::fill_n(bytes.begin() + long(root - 1) * pageSize, pageSize, '\xA5');
    ASSERT_TRUE(fsx::WriteFileAtomic(path, bytes));

    testsupport::LogCapture log;
    ChipInfo c = Sentinel();
    // KM25Q16 has a special file, so its lookup has to read the damaged page.
    EXPECT_EQ(GetChipInfo(Settings("KX050", dir), "KM25Q16", "SOP8-U01", c), -17);
    EXPECT_TRUE(log.Contains("Get ChipInfo Error: database disk image is malformed"));
    EXPECT_EQ(c, Sentinel());
    // A chip without a special file reads as before.
    EXPECT_EQ(GetChipInfo(Settings("KX050", dir), "KM25Q80", "SOP8-U01", c), 0);
}

TEST(ChipDbTest, FolderWithCharactersBeyondAscii) {
    // SQLite takes file names as UTF-8, so the path must reach it without being converted to
    // another character set.
    const std::string dir = Scratch("Prögrämmer ソフト");
    std::string bytes;
    ASSERT_TRUE(fsx::ReadFile(fsx::Join(GeneratedKestro(), "DBK05.dbs"), bytes));
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(dir, "DBK05.dbs"), bytes));
    ChipInfo c;
    EXPECT_EQ(GetChipInfo(Settings("KX050", dir), "KM25Q80", "SOP8-U01", c), 0);
    EXPECT_EQ(c.nChipID, 1);
}

TEST(ChipDbTest, SettingsFileLeadsToTheGeneratedFolder) {
    // The bench's settings: a programmer-software path relative to the program folder.
    const std::string prog = fsx::ProgramFolder();
    ASSERT_TRUE(fsx::MakeDirs(fsx::Join(prog, "mes")));
    // The path is written as ./Kestro, so the lookup succeeds only if loading the settings
    // resolves it against the program folder, where the database is copied below.
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(prog, "mes/StdMes.ini"), "[Config]\nKestroPath=./Kestro\nDevType=KX200\n"));
    std::string bytes;
    ASSERT_TRUE(fsx::ReadFile(fsx::Join(GeneratedKestro(), "chipdata_KX200.dbs"), bytes));
    ASSERT_TRUE(fsx::MakeDirs(fsx::Join(prog, "Kestro")));
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(prog, "Kestro/chipdata_KX200.dbs"), bytes));

    StdMesCfg cfg;
    cfg.Load();
    ChipInfo c;
    // EXPECT lets the test go on after a failure, so the two folders are still removed from the
    // program folder.
    EXPECT_EQ(GetChipInfo(cfg, "KMC8G", "BGA153-E01", c), 0);
    fsx::RemoveTree(fsx::Join(prog, "mes"));
    fsx::RemoveTree(fsx::Join(prog, "Kestro"));
}

TEST(ChipDbTest, GeneratedDatabasesOpenInTheSqliteTool) {
    const std::string k = GeneratedKestro();
    const char* files[] = {"DBK05.dbs", "chipdata_KX100.dbs", "chipdata_KX200.dbs", "extend/OptionExt.db"};
    for (const char* f : files) {
        // The quotes keep the path in one piece for the shell, -readonly keeps the tool from
        // changing the file, and 2>&1 puts its error text into the output shown on failure.
        std::string cmd = "sqlite3 -readonly '" + fsx::Join(k, f) + "' 'PRAGMA integrity_check;' 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        // pclose waits for the tool and returns its exit status, which is also not 0 when the
        // shell cannot find sqlite3.
        EXPECT_EQ(pclose(p), 0) << f << ": " << out;
        // The integrity check prints the single line ok for an intact database and a list of
        // problems otherwise, so the whole output is compared.
        EXPECT_EQ(out, "ok\n") << f;
    }
    // Every file a chip names is in bin/.
    const char* names[] = {"spinor.ko", "pnor.ko", "eeprom.ko", "mcu51.ko", "nand.ko", "emmc.ko",
                           "fpga_std.bin", "fpga_nand.bin", "fpga_emmc.bin", "fpga_gang8.bin",
                           "app_std.bin", "app_emmc.bin", "nand_bbt.spc", "spinor_otp.spc",
                           "spinor_ext.mko", "spinor.xml", "spinor.extdata"};
    // A size above 0 is required, so a file that exists but is empty fails as well.
    for (const char* n : names) EXPECT_GT(fsx::FileSize(fsx::Join(fsx::Join(k, "bin"), n)), 0) << n;
    EXPECT_TRUE(fsx::IsFile(fsx::Join(k, "packetcfg.ini")));
    EXPECT_TRUE(fsx::IsFile(fsx::Join(k, "sysconfig.ini")));
}

}  // namespace
