/*
 * Checks how a chip's capability mask and its optional database entry become an ordered list of
 * operations, and how the resulting options are changed by properties, streamed, read back and
 * reported. Chip() makes a small chip record and UseOptionExt() puts a throwaway SQLite database
 * behind the process-wide OptionExtApp(), which BuildOperations consults. That database stays open
 * from one test to the next until it is replaced or closed, so a test that leaves a faulty one
 * must close it. Describe() turns the built list into text, so order, names and steps are compared
 * together.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/ChipInfo.h"
#include "project/ChipOption.h"
#include "project/ChipDb.h"
#include "project/OptionExtDb.h"
#include "project/StdMesCfg.h"
#include "project/ReportProjectInfo.h"
#include "project/tests/ChipSettingsBytes.h"
#include "tests/support/TestSupport.h"

using namespace chipbytes;

namespace {

// Negative, so it cannot be mistaken for a number of rows; 0 rows means an open database without
// this chip.
constexpr int kNoDatabase = -9;

// Opens a fresh option-extension database as the process's, with the given entries for
// chip W25Q16 on adapter SOP8-U01 (rows of erase option and high/low verify option), and
// names that pair. kNoDatabase closes it instead.
void UseOptionExt(int rows, int32_t erase = 2, int32_t hiLo = 0) {
    if (rows == kNoDatabase) {
        OptionExtApp().Close();
        return;
    }
    // A new folder for each call, so CREATE TABLE never meets tables from an earlier case.
    static int serial = 0;
    std::string folder = fsx::Join(fsx::ProcessTempFolder(), "optext" + std::to_string(++serial));
    ASSERT_TRUE(fsx::MakeDirs(fsx::Join(folder, "extend")));
    // The OTHER row is always there, with options unlike the defaults. A lookup that ignored the
    // chip name would pick it up and change the lists expected for "no entry".
    std::string sql =
        "CREATE TABLE ManuTable (ID INTEGER PRIMARY KEY, Name TEXT);"
        "CREATE TABLE AdapterTable (ID INTEGER PRIMARY KEY, Name TEXT);"
        "CREATE TABLE OptionExtTable (ID INTEGER PRIMARY KEY, ChipName TEXT, ManuID INTEGER,"
        " AdapterID INTEGER, HiLoVerify INTEGER DEFAULT 0, EraseOpt INTEGER DEFAULT 2);"
        "INSERT INTO ManuTable VALUES (1, 'Aldren');"
        "INSERT INTO AdapterTable VALUES (1, 'SOP8-U01');"
        "INSERT INTO OptionExtTable (ChipName, ManuID, AdapterID, HiLoVerify, EraseOpt)"
        " VALUES ('OTHER', 1, 1, 3, 0);";
    // The rows are identical apart from the automatic ID, so rows = 2 gives an ambiguous lookup
    // rather than two different answers.
    for (int i = 0; i < rows; ++i)
        sql += "INSERT INTO OptionExtTable (ChipName, ManuID, AdapterID, HiLoVerify, EraseOpt) VALUES ('W25Q16', 1, 1, " +
               std::to_string(hiLo) + ", " + std::to_string(erase) + ");";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(fsx::Join(folder, "extend/OptionExt.db").c_str(), &db), SQLITE_OK);
    // EXPECT rather than ASSERT, so that the handle is still closed when the SQL fails.
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Takes the software folder, not the file; the database has to lie in extend/OptionExt.db
    // below it, as created above.
    ASSERT_EQ(OptionExtApp().Open(folder.c_str()), 1);
    // The lookup goes by this pair, which has to match the inserted rows exactly. Without it the
    // chip's entry would not be the one selected.
    OptionExtApp().SetKeys("W25Q16", "SOP8-U01");
}

// The mask decides the operations, the buffer size the end address, and the programming type the
// adapter mask. Other fields keep their defaults.
ChipInfo Chip(uint32_t mask, uint32_t buffSize = 0x10000, int32_t progType = 0) {
    ChipInfo c;
    c.strChipName = "W25Q16";
    c.nOpCfgMask = mask;
    c.nBuffSize = buffSize;
    c.nProgType = progType;
    return c;
}

// "Name: Step, Step" per item, for readable comparisons.
std::vector<std::string> Describe(const CChipOption& opt) {
    std::vector<std::string> out;
    for (const auto& item : opt.m_ops) {
        std::string line = item.name.str() + ":";
        // The first step follows a space and later ones a comma, so an item without steps ends at
        // the colon, as in "Erase if blank fail:".
        for (size_t i = 0; i < item.sequence.size(); ++i) line += std::string(i ? ", " : " ") + OperationName(item.sequence[i]);
        out.push_back(line);
    }
    return out;
}

// Gives five items, not four: "Erase if blank fail" is listed too, although no mask bit of its own
// stands for it.
constexpr uint32_t kNor = CHIPOP_PROGRAM | CHIPOP_ERASE | CHIPOP_BLANKCHECK | CHIPOP_VERIFY;

}  // namespace

// The erase option decides what stands between Blank Check and Program: 0 nothing, 1 Erase, and 2
// or 7 the conditional erase, which also applies without an entry. The high/low option extends
// Program and Verify, 3 with both steps and 2 with Low Verify alone. It takes effect only if the
// chip has the high/low flag; the separate Hi_Verify and Lo_Verify items depend on that flag
// alone.
TEST(ChipOption, OperationListsFromMaskAndOverrides) {
    struct Case {
        const char* what;
        uint32_t mask;
        int rows;  // entries of the chip in the database, or kNoDatabase
        // Without rows these two are not stored anywhere, so the values in such cases have no
        // effect. The case with 0 rows and hiLo 3 therefore expects no added steps.
        int32_t erase, hiLo;
        std::vector<std::string> ops;
    } const cases[] = {
        {"program only", CHIPOP_PROGRAM, kNoDatabase, 0, 0, {"Program: Program"}},
        {"nor, no entry", kNor, 0, 0, 0,
         {"Erase: Erase, Blank Check", "Erase if blank fail:", "Blank: Blank Check",
          "Program: Blank Check, Erase if blank check failed, Program, Verify", "Verify: Verify"}},
        {"nor, no database", kNor, kNoDatabase, 0, 0,
         {"Erase: Erase, Blank Check", "Erase if blank fail:", "Blank: Blank Check",
          "Program: Blank Check, Erase if blank check failed, Program, Verify", "Verify: Verify"}},
        {"nor, erase option 0", kNor, 1, 0, 0,
         {"Erase: Erase, Blank Check", "Erase if blank fail:", "Blank: Blank Check",
          "Program: Blank Check, Program, Verify", "Verify: Verify"}},
        {"nor, erase option 1", kNor, 1, 1, 0,
         {"Erase: Erase, Blank Check", "Erase if blank fail:", "Blank: Blank Check",
          "Program: Blank Check, Erase, Program, Verify", "Verify: Verify"}},
        {"everything, high and low verify", 0xFFFFFFFF, 1, 7, 3,
         {"Erase: Erase, Blank Check", "Erase if blank fail:", "Blank: Blank Check",
          "Program: Blank Check, Erase if blank check failed, Program, Checksum Compare, Verify, High Verify, Low Verify, Secure",
          "Verify: Verify, High Verify, Low Verify", "Read: Read", "Secure: Verify, Secure", "Illegal: Illegal",
          "Protect: Protect", "Unprotect: Unprotect", "Hi_Verify: High Verify", "Lo_Verify: Low Verify",
          "CheckSum: Checksum Compare"}},
        {"low verify only", CHIPOP_VERIFY | CHIPOP_HILOVERIFY, 1, 2, 2,
         {"Verify: Verify, Low Verify", "Hi_Verify: High Verify", "Lo_Verify: Low Verify"}},
        {"high/low without entry", CHIPOP_VERIFY | CHIPOP_HILOVERIFY, 0, 2, 3,
         {"Verify: Verify", "Hi_Verify: High Verify", "Lo_Verify: Low Verify"}},
        {"high/low option of a chip without it", CHIPOP_VERIFY, 1, 2, 3, {"Verify: Verify"}},
        {"secure without verify", CHIPOP_SECURE | CHIPOP_READ, 0, 0, 0, {"Read: Read", "Secure: Secure"}},
    };
    for (const auto& c : cases) {
        // Has to come before BuildOperations, which reads the overrides while it makes the list.
        UseOptionExt(c.rows, c.erase, c.hiLo);
        CChipOption opt;
        EXPECT_EQ(opt.BuildOperations(Chip(c.mask)), 0) << c.what;
        EXPECT_EQ(Describe(opt), c.ops) << c.what;
    }
}

// A full mask yields the thirteen items, so each one's flag and kind can be checked at once.
// Neither depends on the database, so whatever the previous test left open does not matter here.
TEST(ChipOption, ItemKindsAndFlagsOfTheBuiltList) {
    CChipOption opt;
    opt.BuildOperations(Chip(0xFFFFFFFF));
    // Keyed by operation id, with the chip flag and the kind as value. Protect and Unprotect share
    // one flag, as do the two high/low verifies, so a flag does not identify an item; the
    // conditional erase has flag 0.
    const std::map<uint32_t, std::pair<uint32_t, uint32_t>> want = {
        {OPID_ERASE, {CHIPOP_ERASE, OPKIND_MAIN}},          {OPID_ERASE_IF_BLANK_FAIL, {0, OPKIND_STEP}},
        {OPID_BLANK, {CHIPOP_BLANKCHECK, OPKIND_MAIN}},     {OPID_PROGRAM, {CHIPOP_PROGRAM, OPKIND_MAIN}},
        {OPID_VERIFY, {CHIPOP_VERIFY, OPKIND_MAIN}},        {OPID_READ, {CHIPOP_READ, OPKIND_MAIN}},
        {OPID_SECURE, {CHIPOP_SECURE, OPKIND_MAIN}},        {OPID_ILLEGAL, {CHIPOP_ILLEGALCHECK, OPKIND_MAIN}},
        {OPID_PROTECT, {CHIPOP_PROTECT, OPKIND_PROTECT}},   {OPID_UNPROTECT, {CHIPOP_PROTECT, OPKIND_PROTECT}},
        {OPID_HI_VERIFY, {CHIPOP_HILOVERIFY, OPKIND_STEP}}, {OPID_LO_VERIFY, {CHIPOP_HILOVERIFY, OPKIND_STEP}},
        {OPID_CHECKSUM, {CHIPOP_CHECKSUMCOMPARE, OPKIND_STEP}},
    };
    ASSERT_EQ(opt.m_ops.size(), want.size());
    for (const auto& item : opt.m_ops) {
        auto it = want.find(item.opId);
        ASSERT_NE(it, want.end()) << item.opId;
        EXPECT_EQ(item.chipFlag, it->second.first) << item.name.str();
        EXPECT_EQ(item.kind, it->second.second) << item.name.str();
        EXPECT_EQ(item.reserved, 0u);
    }
}

TEST(ChipOption, DatabaseFailureOrNoOperationFailsTheDefaults) {
    testsupport::LogCapture log;
    {
        UseOptionExt(2);  // two entries for one chip and adapter
        CChipOption opt;
        // A placeholder item, so that an emptied or rebuilt list could be told from one that was
        // left alone. The lookup must fail before the list is touched.
        opt.m_ops.push_back(OpItem{});
        EXPECT_EQ(opt.BuildOperations(Chip(kNor)), -1);
        EXPECT_EQ(opt.m_ops.size(), 1u);  // left as it was
        EXPECT_TRUE(log.Contains("获取扩展数据库信息出错,ErrMsg=ChipItem To Be Searched Has More Than One"));
        CChipOption fresh;
        // LoadDefaults passes the failure on with the same code, and an object that had no
        // operations still has none.
        EXPECT_EQ(fresh.LoadDefaults(nullptr, Chip(kNor)), -1);
        EXPECT_TRUE(fresh.m_ops.empty());
        // Without this the ambiguous database would stay open, and the next LoadDefaults would end
        // with -1 instead of reaching its own -38.
        UseOptionExt(kNoDatabase);
    }
    CChipOption none;
    // Both bits are valid, but neither gives an operation, so the list comes out empty and that
    // alone is the error. The null settings pointer is accepted.
    EXPECT_EQ(none.LoadDefaults(nullptr, Chip(CHIPOP_IDCHECK | CHIPOP_BLANK00)), -38);
    EXPECT_TRUE(log.Contains("No Operation Supported By Chip W25Q16"));
}

// Bit 0 of the flags is the insertion check and bit 1 the pin check; with both supported the
// result is 3. CHIPOP_CHECKSOFF clears both defaults, yet the pin check remains changeable, as the
// sixth case shows. The ID check is switched on wherever it may be changed, hence one column for
// two fields.
TEST(ChipOption, DefaultsFromTheChip) {
    struct Case {
        uint32_t mask;
        uint32_t flags, idCheck, pinChangeable;
    } const cases[] = {
        {CHIPOP_PROGRAM, 0, 0, 0},
        {CHIPOP_PROGRAM | CHIPOP_INSERTIONCHECK, 1, 0, 0},
        {CHIPOP_PROGRAM | CHIPOP_INSERTIONCHECK | CHIPOP_CHECKSOFF, 0, 0, 0},
        {CHIPOP_PROGRAM | CHIPOP_PINCHECK, 2, 0, 1},
        {CHIPOP_PROGRAM | CHIPOP_PINCHECK | CHIPOP_INSERTIONCHECK, 3, 0, 1},
        {CHIPOP_PROGRAM | CHIPOP_PINCHECK | CHIPOP_INSERTIONCHECK | CHIPOP_CHECKSOFF, 0, 0, 1},
        {CHIPOP_PROGRAM | CHIPOP_IDCHECK, 0, 1, 0},
    };
    for (const auto& c : cases) {
        CChipOption opt;
        opt.m_optionFlags = 8;  // bit 3 is cleared by the defaults
        EXPECT_EQ(opt.InitFromChip(Chip(c.mask)), 0);
        EXPECT_EQ(opt.m_optionFlags, c.flags) << std::hex << c.mask;
        EXPECT_EQ(opt.m_idCheck, c.idCheck) << std::hex << c.mask;
        EXPECT_EQ(opt.m_idCheckChangeable, c.idCheck) << std::hex << c.mask;
        EXPECT_EQ(opt.m_pinCheckChangeable, c.pinChangeable) << std::hex << c.mask;
    }
    CChipOption opt;
    opt.InitFromChip(Chip(CHIPOP_PROGRAM, 0x200000, 0));
    // The end address is inclusive: 0x200000 bytes from address 0 end at 0x1FFFFF.
    EXPECT_EQ(opt.m_endAddr, 0x1FFFFFu);
    EXPECT_EQ(opt.m_adapterMask, 1u);
    EXPECT_EQ(opt.m_requestedChecksumType, 1u);
    EXPECT_EQ(opt.m_optionWord, 3u);
    ChipInfo big = Chip(CHIPOP_PROGRAM, 0, 2);
    // The low word is 0, so subtracting one wraps to 0xFFFFFFFF, which is also the last address of
    // a 4 GiB range.
    big.nBuffSizeHigh = 1;  // 4 GiB: the range ends at the low word minus one, in 32 bits
    opt.InitFromChip(big);
    EXPECT_EQ(opt.m_endAddr, 0xFFFFFFFFu);
    // Programming type 2 opens all eight adapter bits, where type 0 above gave just the first.
    EXPECT_EQ(opt.m_adapterMask, 0xFFu);
}

// The case without a file has to come first, because the later ones write StdMes.ini and leave it
// there. An unsupported value such as 7 gets the same flags as a missing file, 1 | 4, but a
// different log line.
TEST(ChipOption, InsertionModeFromTheMesSettings) {
    std::string ini = fsx::Join(fsx::Join(testsupport::ProgramFolder(), "mes"), "StdMes.ini");
    struct Case {
        const char* value;  // nullptr: no file
        uint32_t flags;
        const char* line;
    } const cases[] = {
        {nullptr, 1 | 4, "Insertion Mode:Auto-Sensing"},
        {"0", 0, "Insertion Mode:Disable"},
        {"1", 1, "Insertion Mode:Insertion Check"},
        {"7", 1 | 4, "Insertion Mode:No Support"},
    };
    for (const auto& c : cases) {
        if (c.value) {
            fsx::MakeDirs(fsx::DirName(ini));
            ASSERT_TRUE(WriteProfileString(ini, "Config", "InsertionMode", c.value));
        }
        testsupport::LogCapture log;
        CChipOption opt;
        EXPECT_EQ(opt.LoadDefaults(nullptr, Chip(CHIPOP_PROGRAM | CHIPOP_PINCHECK)), 0);
        // The chip supports the pin check, so bit 1 is on in each case beside the insertion bits:
        // auto-sensing gives 5 | 2 = 7. The chip has no insertion-check bit in its mask, so these
        // bits come from the settings.
        EXPECT_EQ(opt.m_optionFlags, c.flags | 2) << c.line;
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }
}

// Property names and the word "true" match in either case. A check can be set only if the chip
// offers it, and a refusal returns -3 with a log line saying which one.
TEST(ChipOption, Properties) {
    testsupport::LogCapture log;
    CChipOption opt;
    opt.InitFromChip(Chip(kNor | CHIPOP_SECURE));
    EXPECT_EQ(opt.SetProperty("CheckID", "true"), -3);
    EXPECT_TRUE(log.Contains("Sorry, Check ID Is Forbidden To Be Set"));
    EXPECT_EQ(opt.SetProperty("pincheck", "TRUE"), -3);
    EXPECT_TRUE(log.Contains("Sorry, Pin Check Is Forbidden To Be Set"));
    EXPECT_EQ(opt.SetProperty("Colour", "red"), -3);
    EXPECT_TRUE(log.Contains("Property Name=Colour Not Support Yet, Please Check First"));

    // The same object is set up again from a chip with both checks, so the two names refused above
    // are now accepted.
    opt.InitFromChip(Chip(kNor | CHIPOP_IDCHECK | CHIPOP_PINCHECK));
    EXPECT_EQ(opt.SetProperty("CHECKID", "False"), 0);
    EXPECT_EQ(opt.m_idCheck, 0u);
    EXPECT_EQ(opt.SetProperty("checkid", "tRUE"), 0);
    EXPECT_EQ(opt.m_idCheck, 1u);
    // Not an error: a text other than "true", here "no", switches the check off.
    EXPECT_EQ(opt.SetProperty("PinCheck", "no"), 0);
    EXPECT_EQ(opt.m_optionFlags & 2, 0u);

    // Mode 2 sets bits 0 and 2, mode 1 just bit 0, and mode 0 neither. An unknown number is
    // treated like 2, while a text that is no number is treated like 0.
    const std::pair<const char*, uint32_t> modes[] = {{"2", 5}, {"1", 1}, {"0", 0}, {"9", 5}, {"x", 0}};
    for (auto [value, bits] : modes) {
        // Starts with both insertion bits and the unrelated bit 3 set, so each mode must clear
        // what it does not use and keep the rest: "1" turns 8 | 5 = 13 into 8 | 1 = 9.
        opt.m_optionFlags = 8 | 5;
        EXPECT_EQ(opt.SetProperty("InsertionMode", value), 0);
        EXPECT_EQ(opt.m_optionFlags, 8 | bits) << value;
    }
    EXPECT_EQ(opt.SetProperty("ChecksumType", "4"), 0);
    // The choice is kept as the requested type, a field separate from m_checksumType, which
    // FormatChecksum reports.
    EXPECT_EQ(opt.m_requestedChecksumType, 4u);
}

TEST(ChipOption, SubSequences) {
    testsupport::LogCapture log;
    CChipOption opt;
    opt.BuildOperations(Chip(kNor));
    // An operation's name used as a property replaces its steps. Keys are separated by | and
    // matched without regard to case, and the order given is the order stored.
    EXPECT_EQ(opt.SetProperty("Program", "erase|Program|VERIFY"), 0);
    EXPECT_EQ(opt.FindOp(OPID_PROGRAM)->sequence, (std::vector<uint32_t>{OPID_ERASE, OPID_PROGRAM, OPID_VERIFY}));
    // A step item may be used as a step of a main operation, although it cannot have steps itself,
    // as the last check shows.
    EXPECT_EQ(opt.SetSubSequence("ERASE", "Erase If Blank Fail|blank"), 0);
    EXPECT_EQ(opt.FindOp(OPID_ERASE)->sequence, (std::vector<uint32_t>{OPID_ERASE_IF_BLANK_FAIL, OPID_BLANK}));

    // Unknown key: refused, old steps kept.
    EXPECT_EQ(opt.SetProperty("PROGRAM", "ERASE|BURN"), -3);
    EXPECT_TRUE(log.Contains("Sub Operation=BURN Not Support, Please Check"));
    EXPECT_EQ(opt.SetProperty("PROGRAM", ""), -3);
    // The empty piece between the two bars counts as an unknown key; it is not skipped.
    EXPECT_EQ(opt.SetProperty("PROGRAM", "ERASE||VERIFY"), -3);
    EXPECT_EQ(opt.FindOp(OPID_PROGRAM)->sequence.size(), 3u);

    // An operation the chip lacks is refused, not reported as done.
    EXPECT_EQ(opt.SetProperty("Secure", "SECURE"), -3);
    EXPECT_TRUE(log.Contains("Property Name=Secure Can't Be Change The SubSequence"));
    // Only main operations take steps: "Erase if blank fail" is a step item.
    EXPECT_EQ(opt.SetSubSequence("Erase if blank fail", "ERASE"), -3);
}

// Fixes the stream byte by byte, since a reader finds each field purely by its position. The
// fields get differing values where possible, so two that were swapped would not go unnoticed.
TEST(ChipOption, GoldenOptionStream) {
    CChipOption opt;
    // Two items, Blank and then Program. Program has just the steps Blank Check and Program, as
    // this chip can neither erase nor verify.
    opt.BuildOperations(Chip(CHIPOP_PROGRAM | CHIPOP_BLANKCHECK));
    opt.m_idCheck = 1;
    opt.m_optionFlags = 0xD;
    opt.m_startAddr = 0x100;
    opt.m_endAddr = 0x1FFFFF;
    opt.m_checksumType = 4;
    opt.m_bufferChecksum = 0x1122334455667788ull;
    opt.m_optionWord = 3;
    opt.m_secondChecksum = 0xA0B0C0D0E0F00102ull;
    opt.m_adapterMask = 0x0F;
    // Set on the first item alone, to show that this word is written per item and not as a
    // constant 0.
    opt.m_ops[0].reserved = 0x55;
    const std::string want = Le()
                                 .u32(1).u32(0xD).u64(0x100).u64(0x1FFFFF).u32(4).u64(0x1122334455667788ull)
                                 .u32(3).u64(0xA0B0C0D0E0F00102ull).u32(0x0F).u32(2)
                                 .u32(OPID_BLANK).u32(CHIPOP_BLANKCHECK).u32(0x55).str("Blank").u32(1).u32(OPID_BLANK)
                                 .u32(OPID_PROGRAM).u32(CHIPOP_PROGRAM).u32(0).str("Program").u32(2).u32(OPID_BLANK).u32(OPID_PROGRAM)
                                 .b;
    CSerial s;
    // Content already in the stream must be gone after Serialize; otherwise these four bytes would
    // stand before the expected ones.
    s << uint32_t(0xDEAD);
    EXPECT_EQ(opt.Serialize(s), 1);
    EXPECT_EQ(Bytes(s), want);

    // A site's own mask goes into its stream; the shared options keep theirs.
    std::string forSite = want;
    // The sum is the offset of the adapter mask, 48 bytes: ID check 4, flags 4, start 8, end 8,
    // checksum type 4, checksum 8, option word 4, second checksum 8. Inserting a field before the
    // mask moves this offset.
    forSite.replace(4 + 4 + 8 + 8 + 4 + 8 + 4 + 8, 4, Le().u32(0x81).b);
    EXPECT_EQ(opt.Serialize(s, 0x81), 1);
    EXPECT_EQ(Bytes(s), forSite);
    EXPECT_EQ(opt.m_adapterMask, 0x0Fu);
}

// The stream holds no kind, so reading derives it from the chip flag. An item with flag 0 or an
// unknown flag gets OPKIND_NONE. The conditional erase therefore comes back as OPKIND_NONE,
// although a freshly built list has it as OPKIND_STEP.
TEST(ChipOption, ReadBackTakesKindsFromFlags) {
    CSerial s;
    Load(s, Le()
                .u32(0).u32(8).u64(0).u64(0xFFFF).u32(3).u64(0xBEEF).u32(7).u64(9).u32(0xFF).u32(5)
                .u32(OPID_PROGRAM).u32(CHIPOP_PROGRAM).u32(1).str("Program").u32(1).u32(OPID_PROGRAM)
                .u32(OPID_PROTECT).u32(CHIPOP_PROTECT).u32(0).str("Protect").u32(0)
                .u32(OPID_CHECKSUM).u32(CHIPOP_CHECKSUMCOMPARE).u32(0).str("CheckSum").u32(0)
                .u32(OPID_ERASE_IF_BLANK_FAIL).u32(0).u32(0).str("Erase if blank fail").u32(0)
                .u32(0x9999).u32(0x20000).u32(0).str("Odd").u32(1).u32(0x9999)
                .b);
    CChipOption opt;
    // Differs from the 3 in the stream, to show that reading sets the requested type as well as
    // the actual one.
    opt.m_requestedChecksumType = 1;
    EXPECT_EQ(opt.Deserialize(s), 1);
    // Nothing may be left over: leftover bytes would mean that the reader and the layout disagree
    // on a length.
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(opt.m_optionFlags, 8u);  // bit 3 kept when read
    EXPECT_EQ(opt.m_checksumType, 3u);
    EXPECT_EQ(opt.m_requestedChecksumType, 3u);
    EXPECT_EQ(opt.m_bufferChecksum, 0xBEEFu);
    EXPECT_EQ(opt.m_adapterMask, 0xFFu);
    ASSERT_EQ(opt.m_ops.size(), 5u);
    const uint32_t kinds[] = {OPKIND_MAIN, OPKIND_PROTECT, OPKIND_STEP, OPKIND_NONE, OPKIND_NONE};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(opt.m_ops[i].kind, kinds[i]) << i;
    EXPECT_EQ(opt.m_ops[0].reserved, 1u);
    // The item exists, but its kind is not OPKIND_MAIN, so it is refused for its kind before the
    // valid key READ could be stored.
    EXPECT_EQ(opt.SetSubSequence("Odd", "READ"), -3);

    // Written again, the stream is the same.
    CSerial again;
    // The comparison goes through a second object because reading uses a stream up. Equal bytes
    // show that what was read, unknown items included, is written back unchanged.
    opt.Serialize(again);
    CSerial once;
    CChipOption copy;
    Load(once, Bytes(again));
    copy.Deserialize(once);
    CSerial twice;
    copy.Serialize(twice);
    EXPECT_EQ(Bytes(twice), Bytes(again));
}

TEST(ChipOption, ShortOrDamagedStreamChangesNothing) {
    testsupport::LogCapture log;
    CChipOption opt;
    opt.BuildOperations(Chip(kNor));
    CSerial full;
    opt.Serialize(full, 3);
    std::string bytes = Bytes(full);
    CSerial s;
    // Cuts into the last step id of the last item, so everything before it reads well. An object
    // filled while reading would already have lost its old content when the exception comes.
    Load(s, bytes.substr(0, bytes.size() - 2));
    CChipOption target;
    target.BuildOperations(Chip(CHIPOP_READ));
    EXPECT_THROW(target.Deserialize(s), CNVException);
    // The target still has its own single operation, so the new values are taken over only after
    // the whole stream has been read.
    EXPECT_EQ(Describe(target), std::vector<std::string>{"Read: Read"});

    // A step count far beyond the stream throws instead of reserving memory.
    Load(s, Le().u32(0).u32(0).u64(0).u64(0).u32(0).u64(0).u32(3).u64(0).u32(1).u32(1)
                .u32(OPID_READ).u32(CHIPOP_READ).u32(0).str("Read").u32(0xFFFFFFF0).u32(OPID_READ).b);
    EXPECT_THROW(target.Deserialize(s), CNVException);
}

// Success and an empty list are separate answers: 1 with no names means the command is known but
// this chip lacks the operation, while 0 means the command has no operation or a step could not be
// named.
TEST(ChipOption, CommandSequences) {
    CChipOption opt;
    opt.BuildOperations(Chip(kNor));
    // The old entry shows that the output list is emptied first, not appended to.
    std::vector<CString> names{"stale"};
    EXPECT_EQ(opt.GetCmdSequence(66, names), 1);
    EXPECT_EQ(names, (std::vector<CString>{"Blank Check", "Erase if blank check failed", "Program", "Verify"}));
    EXPECT_EQ(opt.GetCmdSequence(54, names), 0);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(opt.GetCmdSequence(70, names), 0);
    EXPECT_EQ(opt.GetCmdSequence(61, names), 1);  // no Read on this chip
    EXPECT_TRUE(names.empty());
    // Index 3 is Program, after Erase, Erase if blank fail and Blank. The middle step has no name,
    // so the call stops there with 0 and leaves the names found before it in the list.
    opt.m_ops[3].sequence = {OPID_BLANK, 0x1234, OPID_PROGRAM};
    EXPECT_EQ(opt.GetCmdSequence(66, names), 0);
    EXPECT_EQ(names, std::vector<CString>{"Blank Check"});

    // The codes 62, 54 and 60 have no operation and give 0, so 0 is not usable as an operation id.
    const std::pair<int, uint32_t> codes[] = {{53, OPID_BLANK},   {61, OPID_READ},   {63, OPID_SECURE},
                                              {64, OPID_PROTECT}, {65, OPID_ERASE},  {66, OPID_PROGRAM},
                                              {67, OPID_VERIFY},  {68, OPID_ILLEGAL}, {69, OPID_UNPROTECT},
                                              {62, 0},            {54, 0},           {60, 0}};
    for (auto [cmd, id] : codes) EXPECT_EQ(CmdToOperationId(cmd), id) << cmd;
}

TEST(ChipOption, ChecksumLineAndReportTexts) {
    // Stands in for the report and keeps copies of both texts, so the log line and the report can
    // be compared with the same expected values.
    struct Report : IReportProjectInfo {
        std::string value, type;
        void SetChecksumTexts(const char* v, const char* t) override {
            value = v;
            type = t;
        }
    } report;
    SetReportProjectInfo(&report);
    // The width follows the value, not the checksum type: up to 0xFFFFFFFF it is padded to 8
    // digits, and from 0x100000000 on to 16. Type 0 and an unknown type still produce a line, each
    // with its own wording.
    struct Case {
        uint64_t sum;
        uint32_t type;
        const char* value;
        const char* typeName;
    } const cases[] = {
        {0x1234, 4, "0x00001234", "CRC32"},
        {0xFFFFFFFFull, 0, "0xFFFFFFFF", "No Selected"},
        {0x100000000ull, 5, "0x0000000100000000", "CRC64"},
        {0xABCDEF0123456789ull, 9, "0xABCDEF0123456789", "Unknown"},
    };
    CLogMsg logger;
    for (const auto& c : cases) {
        testsupport::LogCapture log;
        CChipOption opt;
        opt.m_bufferChecksum = c.sum;
        opt.m_checksumType = c.type;
        EXPECT_EQ(opt.FormatChecksum(logger), 1);
        EXPECT_TRUE(log.Contains(std::string("Buffer checksum : ") + c.value + " - " + c.typeName)) << c.value;
        EXPECT_EQ(report.value, c.value);
        EXPECT_EQ(report.type, c.typeName);
    }
    // The report is a local object registered by pointer, so it must be withdrawn before this
    // function returns.
    SetReportProjectInfo(nullptr);
}

// Runs the same path with generated databases instead of handmade rows: the chip record comes from
// GetChipInfo and the override from the database opened on the same folder.
TEST(ChipOption, DefaultsOfGeneratedChipsWithTheirOverrides) {
    StdMesCfg mes;
    mes.strKestroPath = fsx::Join(testsupport::BuildDir(), "Kestro");
    mes.strDevType = "KX050";
    ASSERT_EQ(OptionExtApp().Open(mes.strKestroPath), 1);
    struct Case {
        const char* chip;
        const char* adapter;
        const char* program;
    } const cases[] = {
        // erase option 0, high and low verify
        {"KF39VF040", "PLCC32-U07", "Program: Blank Check, Program, Verify, High Verify, Low Verify"},
        // erase option 1
        {"KS24C256", "SOP8-U01", "Program: Blank Check, Erase, Program, Verify"},
        // no entry
        {"KM25Q80", "SOP8-U01", "Program: Blank Check, Erase if blank check failed, Program, Checksum Compare, Verify, Secure"},
    };
    for (const auto& c : cases) {
        ChipInfo chip;
        ASSERT_EQ(GetChipInfo(mes, c.chip, c.adapter, chip), 0) << c.chip;
        // The override is looked up by this pair, so it has to be set for each chip before
        // LoadDefaults. Otherwise the entry of the previous chip would shape this one's steps.
        OptionExtApp().SetKeys(c.chip, c.adapter);
        CChipOption opt;
        ASSERT_EQ(opt.LoadDefaults(&mes, chip), 0) << c.chip;
        std::vector<std::string> ops = Describe(opt);
        // Looks for the Program line anywhere in the list, so the chips may differ in their other
        // operations and in its position.
        EXPECT_NE(std::find(ops.begin(), ops.end(), c.program), ops.end()) << c.chip;
        EXPECT_EQ(opt.m_endAddr, chip.nBuffSize - 1u) << c.chip;
    }
    // Closes the process-wide database, so that later code does not find the generated overrides
    // still in force.
    OptionExtApp().Close();
}
