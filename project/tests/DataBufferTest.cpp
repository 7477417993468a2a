/*
 * Runs CProjDataMultiBuffer against a loadable storage library and checks how its layout is
 * chosen, how bytes move through it and what it reports on failure. A typical test installs the
 * library, sets a project text or driver description, calls Init, then looks at the result through
 * Read, Write and the region queries. Init builds the layout from such a description where one is
 * usable; with neither in play it uses the size passed in. The fixture's log shows which way was
 * taken, because the result code alone does not. Region ends are inclusive throughout, while sizes
 * and limits are one past the last address.
 */
#include "project/DataBuffer.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <thread>

#include "platform/Files.h"
#include "project/BlockMap.h"
#include "tests/support/TestSupport.h"
#include "tests/support/project/ProjectBuilder.h"

namespace fs = std::filesystem;
using testsupport::LogCapture;

namespace {

// Has to run before the first Init that should succeed, since Init is what loads the library. A
// variant name installs a library that differs in one respect, such as "noinfoext" or "otherabi".
void InstallLibrary(const char* variant = nullptr) { projtest::InstallStorageLibrary(variant); }

// Each call overwrites the same file, so a path returned earlier then leads to the new text. The
// check is EXPECT because ASSERT cannot be used in a function that returns a value.
std::string WriteDriverXml(const std::string& text) {
    std::string path = fsx::Join(testsupport::ProgramFolder(), "bin/chip.xml");
    fsx::MakeDirs(fsx::DirName(path));
    EXPECT_TRUE(fsx::WriteFileAtomic(path, text));
    return path;
}

// Two regions with a gap: Code [0, 0x1FFFF] fill FF, Data [0x30000, 0x30FFF] fill 00.
const char* kTwoRegions =
    "<BufferMap>"
    "<Region Name=\"Code\" Start=\"0x0\" End=\"0x1FFFF\" Fill=\"0xFF\"/>"
    "<Region Name=\"Data\" Start=\"30000\" Size=\"0x1000\" Fill=\"0\"/>"
    "</BufferMap>";

// The vector starts as 0x5C, which is no fill byte used in these tests, so a byte that Read leaves
// alone shows up in a comparison. The result has n bytes even when the count is smaller, which
// lets tests look at what lies beyond the count.
std::vector<uint8_t> ReadBack(CProjDataMultiBuffer& b, uint64_t address, uint64_t n, int64_t* count = nullptr) {
    std::vector<uint8_t> out(n, 0x5C);
    int64_t r = b.Read(address, out.data(), n);
    if (count) *count = r;
    return out;
}

// GoogleTest builds a new fixture for each test, so no layout or log line carries over. The log is
// declared first and therefore exists before the buffer and outlives it.
class DataBufferTest : public ::testing::Test {
protected:
    LogCapture log;
    CProjDataMultiBuffer buf;
};

}  // namespace

TEST_F(DataBufferTest, FixedSizeCreation) {
    InstallLibrary();
    // With no description path and no project text, only the size given to Init is left to define
    // the layout. The last argument becomes the fill of the single region.
    buf.SetXmlSetup(7, "", 0xA5);
    ASSERT_EQ(buf.Init(0x20000), 0);
    EXPECT_TRUE(log.Contains("Initializing Buffer With Size Fixed..."));
    EXPECT_EQ(buf.GetSize(), 0x20000u);
    std::vector<BufferRegionInfoExt> regions;
    buf.GetRegions(regions);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].name, "Buffer");
    EXPECT_EQ(regions[0].start, 0u);
    EXPECT_EQ(regions[0].end, 0x1FFFFu);
    EXPECT_EQ(regions[0].fill, 0xA5);
    int64_t n = 0;
    // The last 16 bytes, 0x1FFF0 to 0x1FFFF: the count is full only if the inclusive end is right.
    auto bytes = ReadBack(buf, 0x1FFF0, 0x10, &n);
    EXPECT_EQ(n, 0x10);
    EXPECT_EQ(bytes, std::vector<uint8_t>(0x10, 0xA5));
}

TEST_F(DataBufferTest, CreationFromTheDriverDescription) {
    InstallLibrary();
    std::string xml = WriteDriverXml(
        "<DataWriteMap Algo=\"1\"><DataMap Name=\"x\" OrgAddr=\"0\" MapAddr=\"0\" Size=\"1\"/></DataWriteMap>"
        "<BufferMap Algo=\"1-3,10\"><Region Name=\"Small\" Start=\"0\" End=\"0xFF\"/></BufferMap>"
        "<BufferMap Algo=\"11-1F\">"
        "<Region Name=\"Main\" Start=\"0\" End=\"0xFFFF\"/>"
        "<Region Name=\"Info\" Start=\"0x100000\" Size=\"0x200\" Fill=\"0x00\"/>"
        "</BufferMap>");
    // The Algo lists are hexadecimal: 0x12 is outside "1-3,10" and inside "11-1F", so the second
    // BufferMap is the one used.
    buf.SetXmlSetup(0x12, xml.c_str(), 0xFF);
    // The size 0x999 must have no effect once a map matches.
    ASSERT_EQ(buf.Init(0x999), 0);
    EXPECT_TRUE(log.Contains("Initializing Buffer With XML Configured..."));
    EXPECT_FALSE(log.Contains("Size Fixed"));
    // The size is the highest end plus one, 0x1001FF + 1, and so counts the gap. The data size
    // adds up only the regions: 0x10000 + 0x200 = 0x10200.
    EXPECT_EQ(buf.GetSize(), 0x100200u);
    EXPECT_EQ(buf.GetDataSize(), 0x10000u + 0x200u);
    std::vector<BufferRegionInfoExt> regions;
    buf.GetRegions(regions);
    ASSERT_EQ(regions.size(), 2u);
    EXPECT_EQ(regions[0].name, "Main");
    EXPECT_EQ(regions[0].fill, 0xFF);  // the chip's fill byte where the description has none
    EXPECT_EQ(regions[1].name, "Info");
    EXPECT_EQ(regions[1].start, 0x100000u);
    EXPECT_EQ(regions[1].end, 0x1001FFu);
    EXPECT_EQ(regions[1].fill, 0x00);
}

TEST_F(DataBufferTest, DriverDescriptionFailures) {
    InstallLibrary();
    // The chip has no description file: fixed size, without a word from the library.
    buf.SetXmlSetup(1, fsx::Join(testsupport::ProgramFolder(), "bin/none.xml").c_str(), 0xFF);
    ASSERT_EQ(buf.Init(0x800), 0);
    EXPECT_EQ(buf.GetSize(), 0x800u);
    EXPECT_FALSE(log.Contains("Velbin"));
    EXPECT_FALSE(log.Contains("Initializing Buffer With"));

    // Without a buffer map the description is unusable: fixed size, quietly.
    std::string xml = WriteDriverXml("<DataWriteMap Algo=\"1\"/>");
    buf.SetXmlSetup(1, xml.c_str(), 0xFF);
    ASSERT_EQ(buf.Init(0x1000), 0);
    EXPECT_EQ(buf.GetSize(), 0x1000u);
    EXPECT_FALSE(log.Contains("Initializing Buffer With"));

    // A usable description without a map for this driver parameter: creation fails and
    // its result is returned.
    log.Clear();
    xml = WriteDriverXml("<BufferMap Algo=\"5\"><Region Name=\"A\" Start=\"0\" End=\"FF\"/></BufferMap>");
    // Parameter 6 has no match, as the only map is for 5. Unlike the two cases above, this must
    // not fall back to the 0x1000 given to Init.
    buf.SetXmlSetup(6, xml.c_str(), 0xFF);
    EXPECT_EQ(buf.Init(0x1000), -2);
    EXPECT_FALSE(log.Contains("Initializing Buffer With"));
    // The 0x1000 buffer made just before must not be reported any more after the failed Init.
    EXPECT_EQ(buf.GetSize(), 0u);
}

TEST_F(DataBufferTest, CreationFromTheProjectTextAndItsRoundTrip) {
    InstallLibrary();
    buf.SetConfigText(kTwoRegions);
    buf.SetXmlSetup(0, "", 0xEE);
    // The 0x10 passed here is overridden by the project text.
    ASSERT_EQ(buf.Init(0x10), 0);
    EXPECT_TRUE(log.Contains("Initializing Buffer With Project Configured..."));
    // One past the end of Data, 0x30FFF + 1. This also shows that Start="30000" is read as
    // hexadecimal without a 0x prefix.
    EXPECT_EQ(buf.GetSize(), 0x31000u);

    // The library's text of this storage makes the same buffer again.
    CSerial stream;
    // The layout text goes into the stream as one string, which is why a single extraction gets it
    // back.
    ASSERT_EQ(buf.GetBufferInfoGrowing(stream), 0);
    CString text;
    stream >> text;
    CProjDataMultiBuffer again;
    again.SetConfigText(text);
    // The second buffer gets neither a size nor a fill byte of its own, so names, bounds and fills
    // can only come from the text.
    ASSERT_EQ(again.Init(0), 0);
    std::vector<BufferRegionInfoExt> a, b;
    buf.GetRegions(a);
    again.GetRegions(b);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].start, b[i].start);
        EXPECT_EQ(a[i].end, b[i].end);
        EXPECT_EQ(a[i].fill, b[i].fill);
    }
}

// A project whose own description is refused must not be loaded into another layout.
TEST_F(DataBufferTest, RefusedProjectTextFailsTheLoad) {
    InstallLibrary();
    // In order: malformed XML, a wrong root element, no regions, an end before its start, regions
    // overlapping at 0x80 to 0xFF, End and Size given together, a missing name, and a fill of
    // 0x100 that does not fit in a byte.
    const char* bad[] = {
        "not xml <",
        "<Other/>",
        "<BufferMap/>",
        "<BufferMap><Region Name=\"A\" Start=\"10\" End=\"0\"/></BufferMap>",
        "<BufferMap><Region Name=\"A\" Start=\"0\" End=\"FF\"/><Region Name=\"B\" Start=\"80\" End=\"1FF\"/></BufferMap>",
        "<BufferMap><Region Name=\"A\" Start=\"0\" End=\"FF\" Size=\"10\"/></BufferMap>",
        "<BufferMap><Region Start=\"0\" End=\"FF\"/></BufferMap>",
        "<BufferMap><Region Name=\"A\" Start=\"0\" End=\"FF\" Fill=\"100\"/></BufferMap>",
    };
    for (const char* text : bad) {
        // The buffer is reused for all the texts, so the log is emptied each time; otherwise the
        // messages of the previous text would satisfy the checks.
        log.Clear();
        buf.SetConfigText(text);
        EXPECT_LT(buf.Init(0x1000), 0) << text;
        EXPECT_TRUE(log.Contains("Initializing Buffer With Project Configured Failed")) << text;
        EXPECT_TRUE(log.Contains("Velbin:")) << text;  // the library's reason reaches the log
        // The 0x1000 given to Init must not become a fixed-size buffer here.
        EXPECT_FALSE(log.Contains("Size Fixed")) << text;
        EXPECT_EQ(buf.GetSize(), 0u);
        std::vector<BufferRegionInfoExt> regions;
        buf.GetRegions(regions);
        EXPECT_TRUE(regions.empty()) << text;
    }
}

TEST_F(DataBufferTest, ReadsAndWritesAcrossRegionEdgesAndPastTheEnd) {
    InstallLibrary();
    buf.SetConfigText(kTwoRegions);
    buf.SetXmlSetup(0, "", 0xEE);  // read fill: what gaps read as
    ASSERT_EQ(buf.Init(0), 0);
    std::vector<uint8_t> data(0x40);
    // The values 1 to 0x40 differ from each other and from the fills 0xFF, 0x00 and 0xEE, so a
    // shifted or missing byte is noticed.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i + 1);

    // Across the end of Code into the gap: the gap bytes are not kept.
    EXPECT_EQ(buf.Write(0x1FFE0, data.data(), 0x40), 0x40);
    int64_t n = 0;
    auto got = ReadBack(buf, 0x1FFE0, 0x40, &n);
    // Gap addresses lie inside the buffer and count as read: 0x20 bytes from Code and 0x20 from
    // the gap. Only addresses from GetSize() on reduce the count.
    EXPECT_EQ(n, 0x40);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 0x20, data.begin()));
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 0x20, got.end()), std::vector<uint8_t>(0x20, 0xEE));

    // From the gap into Data: unwritten Data bytes read as its fill 00.
    got = ReadBack(buf, 0x2FFF8, 0x10);
    EXPECT_EQ(got, (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Past the end: the count says how much was inside.
    EXPECT_EQ(buf.Write(0x30FF0, data.data(), 0x40), 0x10);
    got = ReadBack(buf, 0x30FF0, 0x40, &n);
    EXPECT_EQ(n, 0x10);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 0x10, data.begin()));
    // Bytes beyond the count are still set, to the read fill, so a caller never sees leftovers in
    // its output.
    EXPECT_EQ(got[0x10], 0xEE);
    // 0x31000 is the size and thus the first address outside: the result is 0, not a negative
    // error.
    EXPECT_EQ(buf.Write(0x31000, data.data(), 4), 0);
    got = ReadBack(buf, 0x31000, 4, &n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, std::vector<uint8_t>(4, 0xEE));

    // A byte written inside a storage page leaves the rest of the page at the fill byte;
    // a write across a page boundary lands whole.
    EXPECT_EQ(buf.Write(0x10005, data.data(), 1), 1);
    got = ReadBack(buf, 0x10000, 8);
    EXPECT_EQ(got, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0xFF, 0xFF}));
    // Covers 0xFFF0 to 0x1000F, 16 bytes on each side of the boundary at 0x10000, and replaces the
    // byte written at 0x10005.
    EXPECT_EQ(buf.Write(0xFFF0, data.data(), 0x20), 0x20);
    got = ReadBack(buf, 0xFFF0, 0x20);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
}

// A slice is lent in place only where every byte of it is written data of one region;
// lent bytes are what a read gives, and a later write shows through them.
TEST_F(DataBufferTest, LendsOnlyWrittenSlicesOfOneRegion) {
    InstallLibrary();
    buf.SetConfigText(kTwoRegions);
    buf.SetXmlSetup(0, "", 0xEE);
    ASSERT_EQ(buf.Init(0), 0);
    // These addresses would read as the fill byte, but there are no stored bytes yet that a
    // pointer could refer to.
    EXPECT_EQ(buf.Lend(0, 16), nullptr) << "nothing written yet";
    std::vector<uint8_t> page(0x10000);
    for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 7 + 3);
    ASSERT_EQ(buf.Write(0, page.data(), page.size()), int64_t(page.size()));
    EXPECT_EQ(buf.Write(0x10005, page.data(), 1), 1);  // the second page: one byte, the rest fill
    ASSERT_EQ(buf.Write(0x30000, page.data(), 0x1000), 0x1000);

    // One byte at 0x10005 is enough to make the second page count as written, so 0xFF00 to 0x100FF
    // can be lent. The slice at 0x1FFF0 starts in that same page and is refused because it runs on
    // into the gap. The one at 0x30FF0 would need bytes up to 0x3100F, past the last address
    // 0x30FFF.
    struct Case {
        const char* name;
        uint64_t address, length;
        bool lent;
    } cases[] = {
        {"inside a written page", 0x100, 0x100, true},
        {"a whole page", 0, 0x10000, true},
        {"across two written pages", 0xFF00, 0x200, true},
        {"the whole of a small region", 0x30000, 0x1000, true},
        {"from a region into the gap", 0x1FFF0, 0x20, false},
        {"from the gap into a region", 0x2FFF8, 0x10, false},
        {"past the end", 0x30FF0, 0x20, false},
        {"nothing", 0x100, 0, false},
    };
    for (const Case& c : cases) {
        const uint8_t* lent = buf.Lend(c.address, c.length);
        EXPECT_EQ(lent != nullptr, c.lent) << c.name;
        if (lent) {
            EXPECT_EQ(std::vector<uint8_t>(lent, lent + c.length), ReadBack(buf, c.address, c.length)) << c.name;
        }
    }
    // The pointer is taken before the write and compared after it, which shows that it refers to
    // the storage itself and not to a copy.
    const uint8_t* lent = buf.Lend(0x100, 4);
    ASSERT_NE(lent, nullptr);
    const uint8_t news[4] = {9, 8, 7, 6};
    ASSERT_EQ(buf.Write(0x100, news, 4), 4);
    EXPECT_EQ(std::vector<uint8_t>(lent, lent + 4), std::vector<uint8_t>(news, news + 4));

    // A storage library without the export lends nothing; reads go on as before.
    CProjDataMultiBuffer plain;
    EXPECT_EQ(plain.Lend(0, 16), nullptr);
}

TEST_F(DataBufferTest, RegionEndingAtTheTopOfTheAddressSpace) {
    InstallLibrary();
    constexpr uint64_t kTop = ~uint64_t(0);
    buf.SetConfigText(
        "<BufferMap>"
        "<Region Name=\"Low\" Start=\"0\" End=\"0xFFF\" Fill=\"0x11\"/>"
        "<Region Name=\"Top\" Start=\"0xFFFFFFFFFFFFF000\" End=\"0xFFFFFFFFFFFFFFFF\" Fill=\"0x22\"/>"
        "</BufferMap>");
    buf.SetXmlSetup(0, "", 0xEE);
    ASSERT_EQ(buf.Init(0), 0);
    EXPECT_EQ(buf.GetSize(), kTop);  // saturated: one more than the top address has no number
    int64_t n = 0;
    EXPECT_EQ(ReadBack(buf, 0x10, 4, &n), std::vector<uint8_t>(4, 0x11));
    EXPECT_EQ(n, 4);
    // Here address plus length is exactly 2^64 and wraps to 0 in 64 bits, so a bounds check that
    // computes the end that way would refuse or misjudge this valid read.
    EXPECT_EQ(ReadBack(buf, kTop - 3, 4, &n), std::vector<uint8_t>(4, 0x22));
    EXPECT_EQ(n, 4);

    std::vector<uint8_t> data(32);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(0xA0 + i);
    EXPECT_EQ(buf.Write(kTop - 15, data.data(), 16), 16);
    auto got = ReadBack(buf, kTop - 15, 16, &n);
    EXPECT_EQ(n, 16);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
    // The 16 bytes ended at the top address, which therefore holds data[15] = 0xA0 + 15 = 0xAF.
    EXPECT_EQ(ReadBack(buf, kTop, 1, &n)[0], 0xAF);  // the last address itself
    EXPECT_EQ(n, 1);
    // A request past the top is cut at the last address, never wrapped to address 0.
    EXPECT_EQ(buf.Write(kTop - 7, data.data() + 16, 16), 8);
    // Only 8 addresses are left from kTop - 7, so data[16] to data[23] are stored and the top
    // address holds 0xA0 + 23 = 0xB7.
    EXPECT_EQ(ReadBack(buf, kTop - 7, 16, &n)[7], 0xB7);
    EXPECT_EQ(n, 8);
    // A wrapped write would have put 0xB8 here in place of Low's fill.
    EXPECT_EQ(ReadBack(buf, 0, 1)[0], 0x11);
}

TEST_F(DataBufferTest, WithoutStorage) {
    // Init is never called, yet the read fill set here already applies: reads return it with a
    // count of 0.
    buf.SetXmlSetup(0, "", 0x3C);
    auto got = ReadBack(buf, 0, 16);
    EXPECT_EQ(got, std::vector<uint8_t>(16, 0x3C));
    int64_t n = 1;
    ReadBack(buf, 0, 16, &n);
    EXPECT_EQ(n, 0);
    // TakeModified returns the flag and resets it, hence the pairs of calls in this test.
    EXPECT_EQ(buf.TakeModified(), 0u);
    uint8_t b = 1;
    EXPECT_EQ(buf.Write(0, &b, 1), 0);
    EXPECT_EQ(buf.TakeModified(), 1u);  // set even though nothing was written
    EXPECT_EQ(buf.TakeModified(), 0u);
    uint64_t lo, hi;
    // The written range follows the bytes that were stored, unlike the modified flag, which the
    // attempt alone sets.
    EXPECT_FALSE(buf.GetWrittenRange(lo, hi));
}

TEST_F(DataBufferTest, ClearKeepsStorageAndReadFill) {
    InstallLibrary();
    buf.SetConfigText(kTwoRegions);
    buf.SetXmlSetup(0, "", 0x77);
    ASSERT_EQ(buf.Init(0), 0);
    uint8_t one = 0x42;
    // Leaves a stored byte and sets the modified flag, so that the checks after Clear can tell
    // what was kept from what was reset.
    buf.Write(0x100, &one, 1);
    CSerial alv;
    alv << uint32_t(1);
    buf.SetAlvData(alv);
    buf.Clear();
    // Clear resets the reported size, the configuration text, the modified flag and the stored
    // map. A size of 0 here does not mean that the storage is gone.
    EXPECT_EQ(buf.GetSize(), 0u);
    EXPECT_TRUE(buf.GetConfigText().IsEmpty());
    EXPECT_EQ(buf.TakeModified(), 0u);
    auto got = ReadBack(buf, 0x100, 1);
    EXPECT_EQ(got[0], 0x42);                  // the storage is still there
    EXPECT_EQ(ReadBack(buf, 0x20000, 1)[0], 0x77);  // gap: the last read fill byte
    CSerial out;
    buf.GetAlvData(out, 0x1000);
    EXPECT_EQ(out.GetLength(), 32u);  // the stored map is gone: a fresh map of size 0
}

TEST_F(DataBufferTest, ResetBufferFillsRegionsBelowTheLimit) {
    InstallLibrary();
    const uint64_t ends[] = {0x1FFFF, 0x30FFF};
    const uint64_t starts[] = {0, 0x30000};
    const uint8_t fills[] = {0xFF, 0x00};
    // The limit is exclusive. These values reset nothing, part of Code, all of Code but none of
    // Data, half of Data, and everything.
    for (uint64_t limit : {uint64_t(0), uint64_t(0x1234), uint64_t(0x30000), uint64_t(0x30800), ~uint64_t(0)}) {
        CProjDataMultiBuffer b;
        b.SetConfigText(kTwoRegions);
        ASSERT_EQ(b.Init(0), 0);
        // 0x11 is neither region's fill, so a reset byte can be told from an untouched one. The
        // length is exactly that of Code.
        std::vector<uint8_t> junk(0x20000, 0x11);
        b.Write(0, junk.data(), junk.size());
        b.Write(0x30000, junk.data(), 0x1000);
        ASSERT_EQ(b.ResetBuffer(limit), 0) << limit;
        for (int r = 0; r < 2; ++r) {
            auto got = ReadBack(b, starts[r], ends[r] - starts[r] + 1);
            for (uint64_t i = 0; i < got.size(); ++i) {
                // With the limit 0x30800, address 0x307FF gets Data's fill 0x00 and 0x30800 keeps
                // 0x11.
                uint8_t want = starts[r] + i < limit ? fills[r] : 0x11;
                if (got[i] != want) {
                    ADD_FAILURE() << "limit " << limit << " address " << starts[r] + i;
                    // Stops at the first wrong byte of a region so that one fault does not report
                    // thousands of addresses.
                    break;
                }
            }
        }
    }
}

TEST_F(DataBufferTest, MissingLibraryIsReportedAndRetried) {
    // No library has been installed for this test, so loading fails before any layout is
    // considered.
    EXPECT_EQ(buf.Init(0x100), -1);
    EXPECT_TRUE(log.Contains("初始化Velbin Dll失败"));
    EXPECT_EQ(buf.GetSize(), 0u);
    EXPECT_EQ(buf.GetDataSize(), 0u);
    // The list starts with one entry to show that GetRegions without storage returns 0 and leaves
    // the list as it was.
    std::vector<BufferRegionInfoExt> regions(1);
    EXPECT_EQ(buf.GetRegions(regions), 0);
    EXPECT_EQ(regions.size(), 1u);
    CSerial s;
    EXPECT_EQ(buf.GetBufferInfoGrowing(s), -1);
    EXPECT_EQ(s.GetLength(), 0u);

    InstallLibrary();
    // The same object succeeds once the library is there, so a failed load must not be remembered
    // as final.
    EXPECT_EQ(buf.Init(0x100), 0);
    EXPECT_EQ(buf.GetSize(), 0x100u);
}

// A refused library stays refused: each case runs in its own process, since a library
// once loaded may stay mapped after dlclose.
static void ExpectRefused(CProjDataMultiBuffer& b, LogCapture& log, const char* reason) {
    EXPECT_EQ(b.Init(0x100), -1);
    EXPECT_TRUE(log.Contains("初始化Velbin Dll失败"));
    EXPECT_TRUE(log.Contains(reason));
    // After a refusal the binding must hold neither a module handle nor a loaded mark, or later
    // calls could go into a library that was turned down.
    EXPECT_EQ(b.Binding().loaded, 0u);
    EXPECT_EQ(b.Binding().module, nullptr);
}

TEST_F(DataBufferTest, LibraryWithoutARequiredExportIsRefused) {
    InstallLibrary("noinfoext");
    // The reason logged has to name the export that could not be found.
    ExpectRefused(buf, log, "GetBufferInfoExt");
}

TEST_F(DataBufferTest, LibraryOfAnotherInterfaceVersionIsRefused) {
    InstallLibrary("otherabi");
    ExpectRefused(buf, log, "interface version 999");
}

TEST_F(DataBufferTest, ConfigurationTextAreaGrowsBy512) {
    InstallLibrary("hooks");
    // Enough regions for a text between 1,024 and 1,536 bytes.
    std::string text = "<BufferMap>";
    // The regions start 0x1000000 apart and are 0x10000 long, so they cannot overlap. Numbered
    // names keep them distinct.
    for (int i = 0; i < 14; ++i)
        text += CString::Formatted("<Region Name=\"Region%02d\" Start=\"%X\" End=\"%X\"/>", i, i * 0x1000000,
                                   i * 0x1000000 + 0xFFFF)
                    .str();
    text += "</BufferMap>";
    buf.SetConfigText(text.c_str());
    ASSERT_EQ(buf.Init(0), 0);
    CSerial s;
    ASSERT_EQ(buf.GetBufferInfoGrowing(s), 0);
    CString out;
    s >> out;
    // These two bounds guard the test itself: a text of at most 1024 bytes might fit into the
    // second area, and one of 1536 or more would need a fourth.
    ASSERT_GT(out.GetLength(), 1024);
    ASSERT_LT(out.GetLength(), 1536);

    // RTLD_NOLOAD gives a handle only if the library is already in the process, so the sizes come
    // from the instance the buffer used. The handle adds a reference, which the dlclose at the end
    // gives back.
    void* lib = dlopen(fsx::Join(testsupport::ProgramFolder(), "libvelbin.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    auto sizes = reinterpret_cast<int (*)(int*, int)>(dlsym(lib, "VelbinTestSerialSizes"));
    ASSERT_NE(sizes, nullptr);
    int got[8];
    int n = sizes(got, 8);
    // The text fits only at the third attempt, so the library saw areas of 512, 1024 and 1536
    // bytes.
    EXPECT_EQ(std::vector<int>(got, got + n), (std::vector<int>{512, 1024, 1536}));
    dlclose(lib);
}

TEST_F(DataBufferTest, GetRegionsAppends) {
    InstallLibrary();
    buf.SetConfigText(kTwoRegions);
    ASSERT_EQ(buf.Init(0), 0);
    // The existing entry must stay in front and the two regions follow it in layout order.
    std::vector<BufferRegionInfoExt> list(1);
    list[0].name = "earlier";
    EXPECT_EQ(buf.GetRegions(list), 0);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].name, "earlier");
    EXPECT_EQ(list[1].name, "Code");
    EXPECT_EQ(list[2].name, "Data");
    std::vector<BufferRegionInfo> plain;
    EXPECT_EQ(buf.GetBufferInfoList(plain), 0);
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[1].start, 0x30000u);
}

TEST_F(DataBufferTest, StorageFolderIsPrivateToTheProcess) {
    InstallLibrary();
    const std::string pid = std::to_string(getpid());
    const std::string home = testsupport::ProgramFolder();
    ASSERT_EQ(buf.Init(0x1000), 0);  // no settings file: <program folder>/buffer
    EXPECT_TRUE(fsx::IsDir(fsx::Join(home, "buffer/" + pid)));

    std::string configured = fsx::Join(home, "elsewhere");
    // Written after the first Init, so the second one on the same object must look for the folder
    // anew.
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(home, "TessaroCfg.ini"), "[Buffer]\r\nBuffPath=" + configured + "\r\n"));
    ASSERT_EQ(buf.Init(0x1000), 0);
    EXPECT_TRUE(fsx::IsDir(fsx::Join(configured, pid)));

    std::string chosen = fsx::Join(home, "chosen");
    // The settings file is still in place, so this shows that a folder set on the object wins over
    // BuffPath.
    buf.SetBufferFolder(chosen.c_str());
    ASSERT_EQ(buf.Init(0x1000), 0);
    EXPECT_TRUE(fsx::IsDir(fsx::Join(chosen, pid)));
    // No file is left visible in it.
    EXPECT_TRUE(fsx::ListDir(fsx::Join(chosen, pid)).empty());
}

TEST_F(DataBufferTest, WrittenRange) {
    InstallLibrary();
    ASSERT_EQ(buf.Init(0x1000), 0);
    uint8_t d[16] = {};
    buf.Write(0x100, d, 16);
    buf.Write(0x40, d, 4);
    buf.Write(0xFF8, d, 16);  // only 8 bytes are inside
    uint64_t lo, hi;
    ASSERT_TRUE(buf.GetWrittenRange(lo, hi));
    // The range is the span around all writes, whatever their order: the second write sets the low
    // end. The untouched bytes between 0x44 and 0xFF are included. The high end is cut from 0x1007
    // to the last address, 0xFFF.
    EXPECT_EQ(lo, 0x40u);
    EXPECT_EQ(hi, 0xFFFu);
    buf.ResetWrittenRange();
    EXPECT_FALSE(buf.GetWrittenRange(lo, hi));
}

TEST_F(DataBufferTest, BlockMapOfTheBuffer) {
    InstallLibrary();
    buf.SetXmlSetup(0, "", 0xFF);
    ASSERT_EQ(buf.Init(0x40000), 0);
    std::vector<uint8_t> data(0x100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    // The bytes go to 0x10080 to 0x1017F, all within the second 0x10000 block.
    buf.Write(0x10080, data.data(), data.size());
    CSerial s;
    EXPECT_EQ(buf.GetAlvData(s, 0x10000), 0);
    AlvHeader h;
    std::vector<AlvEntry> e;
    ASSERT_TRUE(ParseAlvMap(s.GetBuffer(), s.GetLength(), h, e));
    EXPECT_EQ(h.size, 0x40000u);
    // Four blocks give three entries, because the untouched neighbours at 0x20000 and 0x30000
    // share one.
    EXPECT_EQ(e, (std::vector<AlvEntry>{{1, 0, 0xFFFFFFFF}, {0, 0x10000, 0}, {1, 0x20000, 0xFFFFFFFF}}));

    // A stored map goes out unchanged, whatever the block length.
    CSerial stored;
    // These five bytes are no complete map, which shows that stored data is passed on without
    // being parsed.
    stored.SerialInBuff(5, "ALVF!");
    buf.SetAlvData(stored);
    // The caller's stream keeps its content when the map is stored.
    EXPECT_EQ(stored.GetLength(), 5u);
    for (uint32_t len : {4u, 6u, 0x10000u}) {
        CSerial out;
        EXPECT_EQ(buf.GetAlvData(out, len), 0);
        ASSERT_EQ(out.GetLength(), 5u);
        EXPECT_EQ(memcmp(out.GetBuffer(), "ALVF!", 5), 0);
    }

    // No stored map and an unusable block length: nothing appended, still 0.
    buf.Clear();
    CSerial none;
    EXPECT_EQ(buf.GetAlvData(none, 6), 0);
    EXPECT_EQ(none.GetLength(), 0u);
}

TEST_F(DataBufferTest, NoBlockMapBeyondFourGiB) {
    InstallLibrary();
    ASSERT_EQ(buf.Init((uint64_t(5) << 30)), 0);  // sparse: costs nothing
    EXPECT_EQ(buf.GetSize(), uint64_t(5) << 30);
    CSerial s;
    // This is a distinct result, not the silent 0 of an unusable block length, and nothing is
    // appended.
    EXPECT_EQ(buf.GetAlvData(s, 0x10000), ALV_TOO_LARGE);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_TRUE(log.Contains("No block map"));
    // Addresses above 4 GiB work end to end.
    const uint64_t high = (uint64_t(4) << 30) + 0x123;
    uint8_t v[3] = {1, 2, 3};
    EXPECT_EQ(buf.Write(high, v, 3), 3);
    EXPECT_EQ(ReadBack(buf, high, 3), (std::vector<uint8_t>{1, 2, 3}));
}

// Site workers read and write their own ranges at once; ranges share storage pages at
// their edges, so the first write into a page races with its neighbour's.
TEST_F(DataBufferTest, EightThreadsOnDisjointRanges) {
    InstallLibrary();
    buf.SetXmlSetup(0, "", 0xFF);
    // The span is 0x30064 bytes, so thread 1 starts 100 bytes into the page at 0x30000, where
    // thread 0 writes its last bytes.
    const uint64_t span = 0x30000 + 100;  // not page aligned
    ASSERT_EQ(buf.Init(span * 8), 0);
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<uint8_t> chunk(3000), back(3000);
            for (uint64_t at = 0; at < span; at += chunk.size()) {
                // The last piece is shorter: 196708 = 65 * 3000 + 1708. Without the cut, a thread
                // would write into its neighbour's range.
                uint64_t n = std::min<uint64_t>(chunk.size(), span - at);
                // The factor 31 sets the threads apart, and a period of 251 does not line up with
                // page sizes, so data from a wrong thread or page does not match.
                for (uint64_t i = 0; i < n; ++i) chunk[i] = uint8_t(t * 31 + (at + i) % 251);
                // Workers only count failures in the atomic; the check is made once, after the
                // join.
                if (buf.Write(span * t + at, chunk.data(), n) != int64_t(n)) ++bad;
                if (buf.Read(span * t + at, back.data(), n) != int64_t(n) ||
                    memcmp(chunk.data(), back.data(), n) != 0)
                    ++bad;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    // Each thread checked a piece right after writing it. This second pass finds bytes that a
    // neighbour's later first write into a shared page has destroyed.
    std::vector<uint8_t> all(span * 8);
    ASSERT_EQ(buf.Read(0, all.data(), all.size()), int64_t(all.size()));
    for (int t = 0; t < 8; ++t)
        for (uint64_t i = 0; i < span; ++i)
            if (all[span * t + i] != uint8_t(t * 31 + i % 251)) {
                ADD_FAILURE() << "thread " << t << " offset " << i;
                break;
            }
    // The many writes leave a flag of 1, not a count.
    EXPECT_EQ(buf.TakeModified(), 1u);
}

TEST_F(DataBufferTest, LibraryLoggerPassesLinesAndProgress) {
    CDataBufLog adapter(&buf);
    // The calls go through the ILogBase interface, with printf-style arguments that the adapter
    // has to format.
    ILogBase& lib = adapter;
    lib.Log(1, "region %s refused", "Code");
    lib.Log(2, "%s", std::string(2047, 'x').c_str());  // too long for one line: dropped
    lib.SetProgress(3, 10);
    auto lines = log.Lines();
    // A single line shows that the long text was dropped whole, not shortened, and that progress
    // does not add a line of its own.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("-W]region Code refused"), std::string::npos) << lines[0];
    EXPECT_EQ(log.Progress(), (std::vector<std::pair<uint32_t, uint32_t>>{{3, 10}}));
}
