/*
 * Checks the lookup of per-chip extra options in an SQLite file, through COptionExtApp and the
 * COptionExtDB class that works on one database file. Each test builds its own folder, puts a copy
 * of the generated database or a hand-made one in it, opens it and compares return codes, messages
 * and records. COptionExtApp takes the folder above "extend" and answers 1 for an open file, while
 * COptionExtDB takes the path of the file itself and answers 0. The later tests cover the upgrade
 * that adds column EraseOpt on opening, and what a caller sees when that upgrade cannot write.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Files.h"
#include "project/OptionExtDb.h"
#include "project/tests/SqlFixture.h"
#include "tests/support/TestSupport.h"

namespace {

// A file from before the erase option: no column EraseOpt.
const char* const kOldSchema =
    "CREATE TABLE ManuTable (ID INTEGER PRIMARY KEY, Name TEXT);"
    "CREATE TABLE AdapterTable (ID INTEGER PRIMARY KEY, Name TEXT);"
    "CREATE TABLE OptionExtTable (ID INTEGER PRIMARY KEY, ChipName TEXT, ManuID INTEGER,"
    " AdapterID INTEGER, HiLoVerify INTEGER);"
    "INSERT INTO ManuTable VALUES (1, 'Aldren');"
    "INSERT INTO AdapterTable VALUES (1, 'SOP8-U01');"
    "INSERT INTO OptionExtTable VALUES (1, 'KM25Q80', 1, 1, 3), (2, 'KM25Q16', 1, 1, 1);";

// A fresh folder "<name>/extend" and the path of its OptionExt.db.
std::string ExtendFolder(const std::string& name, std::string* dbPath) {
    std::string folder = fsx::Join(fsx::ProcessTempFolder(), name);
    // Leftovers of an earlier test with the same folder name would otherwise be opened in place of
    // the file under test.
    fsx::RemoveTree(folder);
    // EXPECT rather than ASSERT, because an ASSERT macro can only be used in a function that
    // returns void.
    EXPECT_TRUE(fsx::MakeDirs(fsx::Join(folder, "extend")));
    *dbPath = fsx::Join(folder, "extend/OptionExt.db");
    // The folder without "extend" goes back, since COptionExtApp::Open expects that one; the full
    // file path goes out through dbPath.
    return folder;
}

// Returns void so that ASSERT can be used; a failed ASSERT here leaves only this helper, and the
// calling test goes on.
void CopyGenerated(const std::string& to) {
    std::string bytes;
    // The database comes from the build folder, so it must have been generated before these tests
    // run.
    ASSERT_TRUE(fsx::ReadFile(fsx::Join(testsupport::BuildDir(), "Kestro/extend/OptionExt.db"), bytes));
    ASSERT_TRUE(fsx::WriteFileAtomic(to, bytes));
}

// Values of column EraseOpt, or "missing" when the column does not exist.
std::string EraseOpts(const std::string& path) {
    sqlite3* db = nullptr;
    // Read-only, so looking at the file cannot upgrade or create it.
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::string r;
    // The statement fails to compile when the column is absent, which is the test for "missing".
    // The order by ID keeps the text stable: two rows holding 2 give "2;2;".
    if (sqlite3_prepare_v2(db, "SELECT EraseOpt FROM OptionExtTable ORDER BY ID", -1, &st, nullptr) != SQLITE_OK)
        r = "missing";
    else
        while (sqlite3_step(st) == SQLITE_ROW) r += std::to_string(sqlite3_column_int(st, 0)) + ";";
    // The statement has to go before the connection: sqlite3_close refuses to close while one is
    // still alive. Finalizing the null left by a failed prepare does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return r;
}

// Takes away the right to ignore file permissions (root has it) from this thread for the
// scope, so that a file without write permission is really read-only.
class ScopedNoDacOverride {
public:
    // If the capabilities cannot be read or set, m_changed stays false and the thread keeps its
    // rights; that is why the test still probes the file with Writable.
    ScopedNoDacOverride() {
        if (syscall(SYS_capget, &m_hdr, m_saved) != 0) return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        // Only the effective set is reduced. The permitted set keeps the three rights, and without
        // them there the destructor could not take them back. Their numbers are below 32, so they
        // lie in the first of the two words.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
        m_changed = syscall(SYS_capset, &m_hdr, reduced) == 0;
    }
    ~ScopedNoDacOverride() {
        if (m_changed) syscall(SYS_capset, &m_hdr, m_saved);
    }

private:
    // Pid 0 means the calling thread.
    __user_cap_header_struct m_hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface passes 64-bit sets as two 32-bit halves, so the kernel fills two
    // elements; a single one would be overrun.
    __user_cap_data_struct m_saved[2]{};
    bool m_changed = false;
};

// Tries the real open instead of reading the mode bits, because a privileged process may write in
// spite of them. Without O_CREAT and O_TRUNC the probe leaves the file as it is.
bool Writable(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY);
    if (fd >= 0) close(fd);
    return fd >= 0;
}

TEST(OptionExtDbTest, LookupsInTheGeneratedFile) {
    std::string path;
    std::string folder = ExtendFolder("generated", &path);
    CopyGenerated(path);

    COptionExtApp app;
    ASSERT_EQ(app.Open(folder.c_str()), 1);

    struct Case {
        const char* chip;
        const char* adapter;
        int rc;
        int id, hilo, erase;
        const char* maker;
    } cases[] = {
        {"KF39VF040", "PLCC32-U07", 1, 1, 3, 0, "Corvane"},
        {"KS24C256", "SOP8-U01", 1, 2, 0, 1, "Corvane"},
        {"KM25Q80", "SOP8-U01", 0, 0, 0, 2, ""},                    // no entry: defaults
        {"KF39VF040", "NO-SUCH-ADAPTER", 0, 0, 0, 2, ""},           // adapter unknown: no entry
        {"KF39VF040' OR '1'='1", "PLCC32-U07", 0, 0, 0, 2, ""},     // names are bound, not pasted
    };
    for (const auto& k : cases) {
        OptionExtRecord r;
        // Stale values go in first, so that a lookup without a hit must be seen to overwrite them
        // with the defaults 0, 0, 2 and an empty maker.
        r.nID = 99;
        r.nEraseOpt = 7;
        r.strManuName = "stale";
        app.SetKeys(k.chip, k.adapter);
        EXPECT_EQ(app.Query(r), k.rc) << k.chip;
        EXPECT_EQ(r.nID, k.id) << k.chip;
        EXPECT_EQ(r.nHiLoVerify, k.hilo) << k.chip;
        EXPECT_EQ(r.nEraseOpt, k.erase) << k.chip;
        EXPECT_EQ(r.strManuName, k.maker) << k.chip;
        // The chip and adapter names in the record are compared for hits only.
        if (k.rc == 1) {
            EXPECT_EQ(r.strChipName, k.chip);
            EXPECT_EQ(r.strAdapterName, k.adapter);
        }
    }
}

TEST(OptionExtDbTest, DuplicateRowsAndAdapters) {
    std::string path;
    std::string folder = ExtendFolder("dups", &path);
    CopyGenerated(path);
    COptionExtApp app;
    ASSERT_EQ(app.Open(folder.c_str()), 1);
    OptionExtRecord r;

    // Two entries for one chip and adapter (under two makers).
    app.SetKeys("KT24C02", "SOP8-U01");
    // A chip and adapter pair must be unique across makers: two rows give -6 and the count in the
    // message, not the first row.
    EXPECT_EQ(app.Query(r), -6);
    EXPECT_EQ(app.GetErrMsg(), "ChipItem To Be Searched Has More Than One, Find Count=2");

    // An adapter listed twice in AdapterTable.
    app.SetKeys("KT24C02", "DUP-ADAPTER");
    // A doubled adapter is reported by Query as a failed adapter lookup, -7, although FindIdByName
    // below gives -6 for the same name.
    EXPECT_EQ(app.Query(r), -7);
    EXPECT_EQ(app.GetErrMsg(), "Find AdapterName=DUP-ADAPTER Failed");

    COptionExtDB db;
    // Here 0 is success and the argument is the file itself, unlike COptionExtApp::Open.
    ASSERT_EQ(db.Open(path.c_str()), 0);
    OptionExtName n;
    EXPECT_EQ(db.FindIdByName("AdapterTable", "DUP-ADAPTER", n), -6);
    EXPECT_EQ(db.GetLastError(), "出现了2个相同的项 DUP-ADAPTER");
    EXPECT_EQ(db.FindIdByName("sqlite_master", "x", n), -1);  // only the fixed tables

    // The whole list, ordered by maker, then chip.
    std::vector<OptionExtRecord> all;
    ASSERT_EQ(db.QueryList(nullptr, all), 0);
    // ASSERT, since the four index accesses below would run past a shorter list.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].strManuName + "/" + all[0].strChipName, "Aldren/KT24C02");
    EXPECT_EQ(all[1].strManuName + "/" + all[1].strChipName, "Bexley Micro/KT24C02");
    EXPECT_EQ(all[2].strManuName + "/" + all[2].strChipName, "Corvane/KF39VF040");
    EXPECT_EQ(all[3].strManuName + "/" + all[3].strChipName, "Corvane/KS24C256");
}

TEST(OptionExtDbTest, MissingFileIsNotCreatedAndAnswersNothing) {
    std::string path;
    std::string folder = ExtendFolder("missing", &path);
    COptionExtApp app;
    EXPECT_EQ(app.Open(folder.c_str()), 0);
    // SQLite creates a missing file when it is opened with its default flags, so the absence is
    // checked after the failed Open.
    EXPECT_FALSE(fsx::Exists(path));
    OptionExtRecord r;
    // A query without an open database must not touch the record, unlike a miss in an open one,
    // which resets it to the defaults.
    r.nID = 42;
    app.SetKeys("KF39VF040", "PLCC32-U07");
    EXPECT_EQ(app.Query(r), 0);
    EXPECT_EQ(r.nID, 42);  // left alone
    EXPECT_EQ(app.GetErrMsg(), "");

    COptionExtDB db;
    std::vector<OptionExtRecord> list;
    // An object that was never opened answers -2 to both kinds of query.
    EXPECT_EQ(db.QueryList(nullptr, list), -2);
    EXPECT_EQ(db.Find("KF39VF040", "PLCC32-U07", r), -2);
}

TEST(OptionExtDbTest, EmptyFolderMeansTheProgramFolder) {
    // This test works in the real program folder, not the temporary one, so it removes "extend"
    // again at its end.
    std::string dir = fsx::Join(fsx::ProgramFolder(), "extend");
    ASSERT_TRUE(fsx::MakeDirs(dir));
    CopyGenerated(fsx::Join(dir, "OptionExt.db"));
    COptionExtApp app;
    EXPECT_EQ(app.Open(""), 1);
    app.Close();
    EXPECT_EQ(app.IsOpen(), 0);
    fsx::RemoveTree(dir);
}

TEST(OptionExtDbTest, OldFileGainsTheEraseOption) {
    std::string path;
    std::string folder = ExtendFolder("old", &path);
    MakeDb(path, kOldSchema);
    // Proves the starting point; otherwise the check after Open could pass without an upgrade.
    ASSERT_EQ(EraseOpts(path), "missing");

    COptionExtApp app;
    ASSERT_EQ(app.Open(folder.c_str()), 1);
    // Both old rows get 2, the same value a chip without an entry gets.
    EXPECT_EQ(EraseOpts(path), "2;2;");
    OptionExtRecord r;
    app.SetKeys("KM25Q80", "SOP8-U01");
    ASSERT_EQ(app.Query(r), 1);
    // The 3 comes from the old row of KM25Q80, so the upgrade kept the existing columns.
    EXPECT_EQ(r.nHiLoVerify, 3);
    EXPECT_EQ(r.nEraseOpt, 2);

    // Opening the upgraded file again changes nothing.
    COptionExtApp again;
    // The first object still has the file open, so the second opens it beside a live connection.
    EXPECT_EQ(again.Open(folder.c_str()), 1);
    EXPECT_EQ(EraseOpts(path), "2;2;");
}

TEST(OptionExtDbTest, UpgradeThatCannotWriteFails) {
    std::string path;
    ExtendFolder("readonly", &path);
    MakeDb(path, kOldSchema);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    {
        // The inner scope ends with the rights of the thread restored, and db and app are
        // destroyed before that, in reverse order of declaration.
        ScopedNoDacOverride noOverride;
        if (Writable(path)) GTEST_SKIP() << "cannot make a file read-only for this process";
        COptionExtDB db;
        // Opening fails as a whole when the column cannot be added, rather than going on with the
        // old layout.
        EXPECT_EQ(db.Open(path.c_str()), 248);
        EXPECT_NE(db.GetLastError().Find("readonly"), -1) << db.GetLastError().GetString();

        COptionExtApp app;
        // Two steps up from ".../extend/OptionExt.db" give the folder that COptionExtApp::Open
        // expects.
        EXPECT_EQ(app.Open(fsx::DirName(fsx::DirName(path)).c_str()), 0);
        OptionExtRecord r;
        r.nID = 42;
        app.SetKeys("KM25Q80", "SOP8-U01");
        EXPECT_EQ(app.Query(r), 0);
        EXPECT_EQ(r.nID, 42);
    }
    chmod(path.c_str(), 0644);
    EXPECT_EQ(EraseOpts(path), "missing");
}

TEST(OptionExtDbTest, UpgradeOfALockedFileFails) {
    std::string path;
    ExtendFolder("locked", &path);
    MakeDb(path, kOldSchema);
    // Another writer holds the file: the upgrade cannot take its write lock.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // IMMEDIATE takes the write lock at once, though nothing is written; a plain BEGIN would wait
    // for the first write and lock nothing here.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    COptionExtDB db;
    // The code is 248 as for the read-only file; the message tells the two causes apart.
    EXPECT_EQ(db.Open(path.c_str()), 248);
    EXPECT_EQ(db.GetLastError(), "database is locked");
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

TEST(OptionExtDbTest, FileWithoutTheTableStillOpens) {
    // Only a missing column is upgraded; any other failure of the check leaves the file
    // open, and the lookup reports the broken file.
    std::string path;
    std::string folder = ExtendFolder("notable", &path);
    MakeDb(path, "CREATE TABLE Other (x INTEGER);");
    COptionExtApp app;
    ASSERT_EQ(app.Open(folder.c_str()), 1);
    OptionExtRecord r;
    app.SetKeys("KM25Q80", "SOP8-U01");
    // The file has neither an adapter nor an option table, and the error names the adapter.
    EXPECT_EQ(app.Query(r), -7);
    EXPECT_EQ(app.GetErrMsg(), "Find AdapterName=SOP8-U01 Failed");
}

}  // namespace
