/*
 * Tests reading zip archives, from a file and from memory, through functions that take an archive
 * handle and return result codes. The fixture helpers build small archives from a list of entries,
 * and the tests compare records, contents, times and attributes with that list. An open entry is
 * state kept in the archive: UnzipEntry continues where it stopped until it returns kZipSuccess or
 * another call closes the entry. Opening and closing also set a last result that is kept apart
 * from the handle, so tests overwrite it first where they check that a call sets it. The later
 * tests damage archives and expect result codes in return.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/ZipArchive.h"
#include "tests/support/TestSupport.h"
#include "tests/support/zip/ZipFixture.h"

using testsupport::ZipFixtureEntry;

namespace {

// Each test passes its own name, so their scratch files in the program folder do not collide.
std::string Scratch(const char* name) { return testsupport::ProgramFolder() + "/" + name; }

// Three entries: a deflated text, a stored one and one in a folder.
std::vector<ZipFixtureEntry> ThreeEntries() {
    std::string big;
    // 2000 numbered lines make 18890 bytes: 12000 for the fixed text and line ends, 6890 for the
    // digits. Text this repetitive shrinks well below a quarter when deflated, which a later check
    // needs.
    for (int i = 0; i < 2000; ++i) big += "line " + std::to_string(i) + "\n";
    return {
        {"readme.txt", "hello zip", true},
        {"Stored.BIN", std::string("\x00\x01\x02\xFF", 4), false},
        {"dir/Big.txt", big, true},
    };
}

std::string Message(uint32_t code) {
    char buf[256];
    FormatZipResult(code, buf);
    return buf;
}

}  // namespace

// The same archive read from a file and from memory gives the same records and contents.
TEST(ZipArchive, ReadsEntriesFromFileAndMemory) {
    const auto entries = ThreeEntries();
    const std::string path = Scratch("three.zip");
    ASSERT_TRUE(testsupport::WriteZipFixture(path, entries));
    const std::string bytes = testsupport::ZipFixtureBytes(Scratch("three-mem"), entries);
    ASSERT_FALSE(bytes.empty());

    for (int fromMemory = 0; fromMemory < 2; ++fromMemory) {
        SCOPED_TRACE(fromMemory ? "memory" : "file");
        // Puts a failure code in place first, so the success seen after opening must have been set
        // by the open itself.
        SetLastZipResult(kZipCorrupt);
        ZipArchive* a = fromMemory ? OpenZipArchiveFromMemory(bytes.data(), bytes.size())
                                   : OpenZipArchive(path.c_str());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(GetLastZipResult(), kZipSuccess);

        ZipEntry summary;
        // Index -1 asks about the archive as a whole: index then holds the number of entries, and
        // the name and size stay empty.
        ASSERT_EQ(GetZipEntry(a, &summary, -1), kZipSuccess);
        EXPECT_EQ(summary.index, 3);
        EXPECT_STREQ(summary.name, "");
        EXPECT_EQ(summary.size, 0);

        // read out of order: behind the current entry the walk starts again
        for (int i : {2, 0, 1, 2}) {
            ZipEntry e;
            ASSERT_EQ(GetZipEntry(a, &e, i), kZipSuccess) << i;
            EXPECT_EQ(e.index, i);
            EXPECT_EQ(e.name, entries[i].name);
            EXPECT_EQ(e.size, int32_t(entries[i].data.size()));
            if (i == 2) { EXPECT_LT(e.compressedSize, e.size / 4); }
            if (i == 1) { EXPECT_EQ(e.compressedSize, e.size); }

            // The buffer has exactly the size of the entry. Filling it still returns kZipMore,
            // because the end is only reported by a further call that finds nothing left.
            std::vector<char> buf(entries[i].data.size());
            EXPECT_EQ(UnzipEntry(a, buf.data(), i, uint32_t(buf.size()), kUnzipToMemory), kZipMore);
            EXPECT_EQ(std::string(buf.data(), buf.size()), entries[i].data);
            EXPECT_EQ(UnzipEntry(a, buf.data(), i, uint32_t(buf.size()), kUnzipToMemory), kZipSuccess);
        }

        // a name that differs only in case is found, with its record
        int index = -7;
        ZipEntry e;
        EXPECT_EQ(FindZipEntry("DIR/big.TXT", a, &index, &e), kZipSuccess);
        EXPECT_EQ(index, 2);
        EXPECT_STREQ(e.name, "dir/Big.txt");
        EXPECT_EQ(FindZipEntry("stored.bin", a, &index, nullptr), kZipSuccess);
        EXPECT_EQ(index, 1);

        // a missing entry: index -1 and a zeroed record with index -1
        std::memset(&e, 0x5A, sizeof e);
        EXPECT_EQ(FindZipEntry("nothere.txt", a, &index, &e), kZipNotFound);
        EXPECT_EQ(index, -1);
        EXPECT_EQ(e.index, -1);
        EXPECT_STREQ(e.name, "");
        EXPECT_EQ(e.size, 0);
        EXPECT_EQ(e.modificationTime, 0u);
        // The name lacks only its last letter, so a search that accepts a matching beginning would
        // wrongly find readme.txt.
        EXPECT_EQ(FindZipEntry("readme.tx", a, &index, nullptr), kZipNotFound);

        SetLastZipResult(kZipCorrupt);
        EXPECT_EQ(CloseZipArchive(a), kZipSuccess);
        EXPECT_EQ(GetLastZipResult(), kZipSuccess);
    }
}

// Unpacking continues where the last call stopped and ends with 0 once nothing more comes.
TEST(ZipArchive, UnpacksInPieces) {
    const auto entries = ThreeEntries();
    // The big text becomes entry 1 in this archive, although it is number 2 in the list.
    const std::string bytes = testsupport::ZipFixtureBytes(Scratch("pieces"), {
        {"ten.txt", "0123456789", true}, entries[2]});
    ZipArchive* a = OpenZipArchiveFromMemory(bytes.data(), bytes.size());
    ASSERT_NE(a, nullptr);

    char ten[10];
    EXPECT_EQ(UnzipEntry(a, ten, 0, 10, kUnzipToMemory), kZipMore);
    EXPECT_EQ(std::string(ten, 10), "0123456789");
    // This call both reports the end and closes the entry.
    EXPECT_EQ(UnzipEntry(a, ten, 0, 10, kUnzipToMemory), kZipSuccess);
    // closed: the next call starts the entry again
    EXPECT_EQ(UnzipEntry(a, ten, 0, 4, kUnzipToMemory), kZipMore);
    EXPECT_EQ(std::string(ten, 4), "0123");
    // Continues at byte 4 and leaves "89" unread, so the entry is still open when the record is
    // asked for next.
    EXPECT_EQ(UnzipEntry(a, ten, 0, 4, kUnzipToMemory), kZipMore);
    EXPECT_EQ(std::string(ten, 4), "4567");
    // another call (a record) closes the open entry
    ZipEntry e;
    ASSERT_EQ(GetZipEntry(a, &e, 0), kZipSuccess);
    EXPECT_EQ(UnzipEntry(a, ten, 0, 4, kUnzipToMemory), kZipMore);
    EXPECT_EQ(std::string(ten, 4), "0123");

    // the big entry in 1000-byte pieces: the size is a multiple of nothing in particular
    const std::string& big = entries[2].data;
    std::string got;
    std::vector<char> buf(1000);
    uint32_t r = kZipMore;
    // 18890 bytes take 18 full pieces, one of 890 and a last call that returns kZipSuccess, 20
    // calls in all. The guard only stops a loop that would never end.
    for (int guard = 0; guard < 1000 && r == kZipMore; ++guard) {
        const size_t before = got.size();
        r = UnzipEntry(a, buf.data(), 1, 1000, kUnzipToMemory);
        // UnzipEntry does not say how many bytes it wrote, so the length of a piece follows from
        // the known size: after 18000 bytes, min(1000, 890) gives 890.
        if (r == kZipMore) got.append(buf.data(), std::min<size_t>(1000, big.size() - before));
    }
    EXPECT_EQ(r, kZipSuccess);
    EXPECT_EQ(got, big);
    EXPECT_EQ(CloseZipArchive(a), kZipSuccess);
}

// Times: the DOS time for all three, replaced by each time an extended time stamp names.
TEST(ZipArchive, EntryTimesAndAttributes) {
    // 2025-04-12 12:00:00 as DOS date and time, taken as it stands
    const int64_t dos = 1744459200;
    const uint32_t mod = 1600000000, acc = 1600000100, cre = 1600000200;
    // An extra block starts with a two-byte id and a two-byte length, low byte first. Here the
    // length is 3, so the reader has to skip 7 bytes in all to reach the time stamp block.
    std::string otherBlock("\x99\x99\x03\x00xyz", 7);  // an unknown block before "UT"
    // The upper half of 0x5A8C6000 is the date: 45 years after 1980, month 4, day 12. The lower
    // half is the time, with 12 in the hour bits. In the time stamp blocks, flag 1 stands for
    // modification, 2 for access and 4 for creation.
    std::vector<ZipFixtureEntry> entries = {
        {"plain", "a"},
        {"mtime-only", "a", true, 0x5A8C6000, 0, testsupport::ExtendedTimeBlock(1, {mod})},
        {"all-three", "a", true, 0x5A8C6000, 0, otherBlock + testsupport::ExtendedTimeBlock(7, {mod, acc, cre})},
        {"access-only", "a", true, 0x5A8C6000, 0, testsupport::ExtendedTimeBlock(2, {acc})},
        {"flags-beyond-data", "a", true, 0x5A8C6000, 0, testsupport::ExtendedTimeBlock(7, {mod})},
        {"bad-dos-date", "a", true, 0x5A800000},  // month 0
    };
    struct Want { int64_t mod, acc, cre; };
    // One row per entry above, in the same order. A flag whose time is not in the block changes
    // nothing, so the entry with flags 7 and a single time keeps the DOS time for the other two.
    // The value -11644473600 is the start of 1601 in Unix seconds, where Windows file times begin,
    // and so what a file time of zero converts to.
    const Want want[] = {
        {dos, dos, dos}, {mod, dos, dos}, {mod, acc, cre}, {dos, acc, dos}, {mod, dos, dos},
        {-11644473600LL, -11644473600LL, -11644473600LL},
    };
    const std::string path = Scratch("times.zip");
    ASSERT_TRUE(testsupport::WriteZipFixture(path, entries));
    ZipArchive* a = OpenZipArchive(path.c_str());
    ASSERT_NE(a, nullptr);
    for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        ZipEntry e;
        ASSERT_EQ(GetZipEntry(a, &e, int(i)), kZipSuccess);
        EXPECT_EQ(ZipFileTimeToUnix(e.modificationTime), want[i].mod);
        EXPECT_EQ(ZipFileTimeToUnix(e.accessTime), want[i].acc);
        EXPECT_EQ(ZipFileTimeToUnix(e.creationTime), want[i].cre);
    }
    CloseZipArchive(a);

    // attributes from the external attributes
    struct AttrCase { uint32_t external; uint32_t attributes; };
    // The upper 16 bits hold the Unix mode and the low byte the DOS attributes. The read-only bit
    // comes from either side: a missing owner write bit (0x00800000) or DOS bit 0. For 0x00800027
    // the owner may write, so bit 0 alone makes it read-only, and 0x80 + 0x20 + 0x04 + 0x02 + 0x01
    // gives 0xA7.
    const AttrCase attrCases[] = {
        {0x81A40000, 0x80},              // -rw-r--r--: normal
        {0x81240000, 0x81},              // -r--r--r--: no owner write -> read-only
        {0x41ED0010, 0x90},              // drwxr-xr-x with the folder bit
        {0x40000000, 0x91},              // Unix folder bit alone: folder, read-only
        {0x00800020, 0xA0},              // owner write + archive
        {0x00800027, 0xA7},              // archive, system, hidden, read-only (bit 0)
    };
    std::vector<ZipFixtureEntry> attrEntries;
    for (const auto& c : attrCases) {
        ZipFixtureEntry e{"f" + std::to_string(attrEntries.size()), "x"};
        e.externalAttributes = c.external;
        attrEntries.push_back(e);
    }
    const std::string bytes = testsupport::ZipFixtureBytes(Scratch("attrs"), attrEntries);
    a = OpenZipArchiveFromMemory(bytes.data(), bytes.size());
    ASSERT_NE(a, nullptr);
    for (size_t i = 0; i < std::size(attrCases); ++i) {
        ZipEntry e;
        ASSERT_EQ(GetZipEntry(a, &e, int(i)), kZipSuccess);
        EXPECT_EQ(e.attributes, attrCases[i].attributes) << std::hex << attrCases[i].external;
    }
    CloseZipArchive(a);
}

TEST(ZipArchive, FailuresAreResultCodes) {
    // a missing file, then something that is no archive
    EXPECT_EQ(OpenZipArchive((testsupport::ProgramFolder() + "/missing.zip").c_str()), nullptr);
    EXPECT_EQ(GetLastZipResult(), kZipCantOpen);
    // kZipRecent stands for the last result, which reading it in the line before has not cleared.
    EXPECT_EQ(Message(kZipRecent), "Couldn't create/open file");
    // Longer than the 22 bytes of an end record, so it is the missing signature that makes this
    // corrupt and not merely its length.
    const std::string junk(300, 'j');
    EXPECT_EQ(OpenZipArchiveFromMemory(junk.data(), junk.size()), nullptr);
    EXPECT_EQ(GetLastZipResult(), kZipCorrupt);
    // An empty buffer counts as a corrupt archive, while a null pointer counts as a faulty
    // argument.
    EXPECT_EQ(OpenZipArchiveFromMemory(junk.data(), 0), nullptr);
    EXPECT_EQ(GetLastZipResult(), kZipCorrupt);
    EXPECT_EQ(OpenZipArchiveFromMemory(nullptr, 10), nullptr);
    EXPECT_EQ(GetLastZipResult(), kZipBadArgs);

    const std::string bytes = testsupport::ZipFixtureBytes(Scratch("args"), ThreeEntries());
    ZipArchive* a = OpenZipArchiveFromMemory(bytes.data(), bytes.size());
    ASSERT_NE(a, nullptr);
    ZipEntry e;
    char buf[16];
    int index = 0;
    // With three entries, -1 to 2 are valid here, so these two calls lie just outside the range.
    // UnzipEntry has no use for the summary index and refuses -1 as well.
    EXPECT_EQ(GetZipEntry(a, &e, -2), kZipBadArgs);
    EXPECT_EQ(GetZipEntry(a, &e, 3), kZipBadArgs);
    EXPECT_EQ(GetZipEntry(a, nullptr, 0), kZipBadArgs);
    EXPECT_EQ(GetZipEntry(nullptr, &e, 0), kZipBadArgs);
    EXPECT_EQ(UnzipEntry(a, buf, 3, sizeof buf, kUnzipToMemory), kZipBadArgs);
    EXPECT_EQ(UnzipEntry(a, buf, -1, sizeof buf, kUnzipToMemory), kZipBadArgs);
    EXPECT_EQ(UnzipEntry(a, buf, 0, sizeof buf, 2), kZipBadArgs);  // only into memory
    EXPECT_EQ(UnzipEntry(a, nullptr, 0, sizeof buf, kUnzipToMemory), kZipBadArgs);
    EXPECT_EQ(FindZipEntry(nullptr, a, &index, &e), kZipBadArgs);

    // A handle of another kind, made by hand on the stack. Closing it has to report the mix-up
    // without trying to free it.
    ZipArchive other{2, nullptr};
    EXPECT_EQ(GetZipEntry(&other, &e, 0), kZipBadArgs);
    EXPECT_EQ(CloseZipArchive(&other), kZipMixedMode);
    EXPECT_EQ(GetLastZipResult(), kZipMixedMode);
    EXPECT_EQ(CloseZipArchive(nullptr), kZipBadArgs);
    EXPECT_EQ(GetLastZipResult(), kZipBadArgs);
    EXPECT_EQ(CloseZipArchive(a), kZipSuccess);
}

// A damaged entry fails its unpacking; a cut archive does not open.
TEST(ZipArchive, DamagedArchivesFailCleanly) {
    std::string text;
    // The growing numbers vary the text, so even the deflated data reaches well past the byte that
    // is damaged below.
    for (int i = 0; i < 500; ++i) text += "abcdefghij" + std::to_string(i * 7919);
    for (bool deflate : {true, false}) {
        SCOPED_TRACE(deflate ? "deflated" : "stored");
        std::string bytes = testsupport::ZipFixtureBytes(Scratch("damaged"), {{"a.txt", text, deflate}});
        ASSERT_FALSE(bytes.empty());
        // the data starts after the 30-byte local header and the name
        bytes[30 + 5 + 40] ^= 0x55;
        ZipArchive* a = OpenZipArchiveFromMemory(bytes.data(), bytes.size());
        ASSERT_NE(a, nullptr);
        std::vector<char> buf(text.size() + 100);
        uint32_t r = kZipMore;
        for (int guard = 0; guard < 10 && r == kZipMore; ++guard)
            r = UnzipEntry(a, buf.data(), 0, uint32_t(buf.size()), kUnzipToMemory);
        // Stored data has no compressed stream that could break, so only its checksum can reveal
        // the change; both kinds must end in the same code.
        EXPECT_EQ(r, kZipFlateError);
        EXPECT_EQ(CloseZipArchive(a), kZipSuccess);

        // cut before the end of the central directory
        EXPECT_EQ(OpenZipArchiveFromMemory(bytes.data(), bytes.size() - 30), nullptr);
        EXPECT_EQ(GetLastZipResult(), kZipCorrupt);
    }
}

TEST(ZipArchive, ResultMessages) {
    struct Case { uint32_t code; const char* text; };
    // The texts are compared letter by letter, including their unusual spellings. The last two
    // codes have no text of their own and must give the general one.
    const Case cases[] = {
        {0, "Success"},
        {0x100, "Culdn't duplicate handle"},
        {0x500, "File not found in the zipfile"},
        {0x600, "Still more data to unzip"},
        {0x700, "Zipfile is corrupt or not a zipfile"},
        {0x800, "Error reading file"},
        {0x10000, "Caller: faulty arguments"},
        {0x30000, "Caller: not enough space allocated for memory zipfile"},
        {0x80000, "Caller: mixing creation and opening of zip"},
        {0x1000000, "Zip-bug: internal initialisation not completed"},
        {0x5000000, "Zip-bug: an internal error during flation"},
        {0x12345, "unknown zip result code"},
        {0x900, "unknown zip result code"},
    };
    for (const auto& c : cases) {
        char buf[256];
        // Filled with x so that a missing terminator makes the comparison fail.
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(FormatZipResult(c.code, buf), std::strlen(c.text)) << c.code;
        EXPECT_STREQ(buf, c.text);
        // Without a buffer the call still returns the length, not counting the terminator, so a
        // caller can ask for it first.
        EXPECT_EQ(FormatZipResult(c.code, nullptr), std::strlen(c.text));
    }
    SetLastZipResult(0x500);
    EXPECT_EQ(Message(kZipRecent), "File not found in the zipfile");
}

// Damaged archives in many shapes: every call returns one of its codes, nothing reads or
// writes out of bounds (the sanitizer build runs this too), every walk ends.
TEST(ZipArchive, FuzzDamagedArchives) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "fuzz " + std::to_string(i) + "\n";
    std::vector<ZipFixtureEntry> entries = {
        {"a.txt", text, true},
        {"B/stored.bin", text.substr(0, 200), false},
        {"c.txt", "tiny", true, 0x5A8C6000, 0, testsupport::ExtendedTimeBlock(7, {1, 2, 3})},
    };
    const std::string base = testsupport::ZipFixtureBytes(Scratch("fuzz"), entries);
    ASSERT_FALSE(base.empty());
    const std::set<uint32_t> known = {kZipSuccess, kZipNotFound, kZipMore, kZipCorrupt,
                                      kZipReadError, kZipBadArgs, kZipFlateError};
    // A fixed seed makes each run damage the archives in the same way, so a failing round can be
    // repeated.
    std::mt19937 rng(1);
    int opened = 0, unpacked = 0;
    const int rounds = 20000;
    for (int round = 0; round < rounds; ++round) {
        std::string bytes = base;
        // The kind is drawn once per round, so its one to six edits are all of the same sort.
        const int kind = int(rng() % 4);
        const int edits = 1 + int(rng() % 6);
        for (int k = 0; k < edits; ++k) {
            const size_t at = rng() % bytes.size();
            switch (kind) {
            case 0: bytes[at] = char(rng()); break;                          // random byte
            case 1: bytes[at] ^= char(1u << (rng() % 8)); break;              // one bit
            case 2: bytes[at] = char(rng() % 2 ? 0xFF : 0x00); break;         // extremes
            default:
                // Keeping at + 1 bytes leaves at least one, so the remainders by the size in later
                // edits never divide by zero.
                if (k == 0) bytes.resize(at + 1);                            // cut
                else bytes[rng() % bytes.size()] = char(rng());
            }
        }
        ZipArchive* a = OpenZipArchiveFromMemory(bytes.data(), bytes.size());
        if (!a) {
            EXPECT_TRUE(known.count(GetLastZipResult()));
            continue;
        }
        ++opened;
        ZipEntry summary;
        // Whatever the damage, an archive that did open must be able to give its summary.
        ASSERT_EQ(GetZipEntry(a, &summary, -1), kZipSuccess);
        int index = 0;
        ZipEntry e;
        EXPECT_TRUE(known.count(FindZipEntry("C.TXT", a, &index, &e)));
        // A damaged directory may claim far more entries than there are; the cap keeps a round
        // short.
        const int count = std::min(summary.index, 50);
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(known.count(GetZipEntry(a, &e, i)));
            // Checked whether or not the call succeeded: the name must end within its array even
            // when the length in the archive is damaged.
            EXPECT_EQ(e.name[sizeof e.name - 1], 0);
            // Smaller than the 2590 bytes of a.txt, so an intact copy takes four pieces and a
            // fifth call for the end, and the damage also meets the path that continues an entry.
            char buf[700];
            uint32_t r = kZipMore;
            int pieces = 0;
            for (; pieces < 200 && r == kZipMore; ++pieces) {
                r = UnzipEntry(a, buf, i, sizeof buf, kUnzipToMemory);
                EXPECT_TRUE(known.count(r)) << std::hex << r;
            }
            // Counts only entries that were read to their end, not those given up after 200
            // pieces.
            if (r == kZipSuccess) ++unpacked;
        }
        EXPECT_EQ(CloseZipArchive(a), kZipSuccess);
    }
    // the damage is not so heavy that nothing opens or unpacks
    EXPECT_GT(opened, rounds / 10);
    EXPECT_GT(unpacked, rounds / 10);
}
