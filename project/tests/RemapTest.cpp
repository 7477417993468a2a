// Buffer remapping in front of a real chip buffer: DataMap spreading, the window shift,
// the data-write map files and texts, and the remapped size.
#include <gtest/gtest.h>

#include "project/imports/DataBufferRemap.h"
#include "project/imports/PluginOutput.h"
#include "project/tests/ImportTestUtil.h"

using namespace importtest;
using testsupport::LogCapture;

namespace {

// Runs the remap over a 0x10000 byte buffer whose untouched bytes read back as 0xFF. The remap is
// declared last, so it is destroyed before the buffer and the output it was given.
class RemapTest : public ::testing::Test {
protected:
    void SetUp() override {
        projtest::InstallStorageLibrary(nullptr);
        buf.SetXmlSetup(1, "", 0xFF);
        ASSERT_EQ(buf.Init(0x10000), 0);
        ASSERT_EQ(buf.ResetBuffer(~uint64_t(0)), 0);
        remap.SetInner(&buf);
        remap.SetOutput(&out);
    }
    // Replaces any earlier map file, so one test can load several maps in turn. The name goes with
    // "DRV.KO" in Chip: lower case, with the extension xml.
    void WriteMap(const std::string& xml) {
        std::string path = fsx::Join(fsx::ProgramFolder(), "bin/drv.xml");
        fsx::MakeDirs(fsx::DirName(path));
        fsx::WriteFileAtomic(path, xml);
    }
    // Only the parameter differs between calls; it is the number looked for in the Algo lists.
    ChipInfo Chip(int32_t param) {
        ChipInfo c;
        c.strAlgoFile = "DRV.KO";
        c.nDrvParam = param;
        c.strChipName = "X1";
        c.strAdapter = "A1";
        return c;
    }
    LogCapture capture;
    CPorjIOutput out;
    CProjDataMultiBuffer buf;
    CDataBufferRemap remap;
};

// Both elements cover parameter 2, the first through its range 1-3, so a chip with 2 shows which
// one wins. MapAddr "8000" has no prefix and still means 0x8000.
const char* kMap =
    "<DataWriteMap Algo=\"1-3,10\"><DataMap Name=\"Flash\" OrgAddr=\"0x1000\" MapAddr=\"8000\" Size=\"0x100\"/></DataWriteMap>"
    "<DataWriteMap Algo=\"2\"><DataMap Name=\"Other\" OrgAddr=\"0\" MapAddr=\"0x9000\" Size=\"0x10\"/></DataWriteMap>";

}  // namespace

TEST_F(RemapTest, SpreadSplitsAWriteAroundAnEntry) {
    WriteMap(kMap);
    ASSERT_EQ(remap.SpecialRelocation(Chip(2)), 0);
    ASSERT_TRUE(remap.Active());
    ASSERT_EQ(remap.Entries().size(), 1u);  // the second matching element is not read
    EXPECT_TRUE(capture.Contains("DataMap[Flash]:[0x1000,0x1100) --> [0x8000,0x8100)"));
    std::vector<uint8_t> src(0x200);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a piece shifted
    // by less than that is noticed.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 1);
    // The write covers [0xF80,0x1180): 0x80 bytes lie below the entry, 0x100 inside it and 0x80
    // above. The result counts all three pieces as one write.
    EXPECT_EQ(remap.Write(0xF80, src.data(), src.size()), 0x200);
    auto below = ReadBack(buf, 0xF80, 0x80), mapped = ReadBack(buf, 0x8000, 0x100), above = ReadBack(buf, 0x1100, 0x80);
    EXPECT_EQ(below, std::vector<uint8_t>(src.begin(), src.begin() + 0x80));
    EXPECT_EQ(mapped, std::vector<uint8_t>(src.begin() + 0x80, src.begin() + 0x180));
    EXPECT_EQ(above, std::vector<uint8_t>(src.begin() + 0x180, src.end()));
    EXPECT_EQ(ReadBack(buf, 0x1000, 1)[0], 0xFF);  // nothing at the origin itself
    // Wholly outside every entry: unchanged.
    EXPECT_EQ(remap.Write(0x2000, src.data(), 4), 4);
    EXPECT_EQ(ReadBack(buf, 0x2000, 4), std::vector<uint8_t>(src.begin(), src.begin() + 4));
    // Reads pass straight through.
    std::vector<uint8_t> r(2);
    EXPECT_EQ(remap.Read(0x8000, r.data(), 2), 2);
    // Address 0x1000 is 0x80 bytes into the write at 0xF80, so src[0x80] is what the entry moved
    // to 0x8000.
    EXPECT_EQ(r[0], src[0x80]);
}

TEST_F(RemapTest, WindowShiftOfTheBuiltInChip) {
    // Takes the real buffer's place, because the addresses tried here lie far beyond 0x10000.
    // Write keeps the address it receives and reports the full length as written.
    struct Recorder : IDataBuffer {
        std::vector<uint64_t> addresses;
        int64_t Read(uint64_t, uint8_t*, uint64_t) override { return 0; }
        int64_t Write(uint64_t a, const uint8_t*, uint64_t n) override {
            addresses.push_back(a);
            return int64_t(n);
        }
        int Init(uint64_t) override { return 0; }
        std::unique_ptr<uint8_t[]> BuildALV(uint32_t, int*) override { return nullptr; }
        uint64_t GetSize() override { return 0x100; }
        int GetRegions(std::vector<BufferRegionInfoExt>&) override { return 0; }
    } rec;
    remap.SetInner(&rec);
    ChipInfo c = Chip(1);
    c.strChipName = "SPC572L64F2B*6";
    c.strAdapter = "PQFP80(10x10)-S01";
    ASSERT_EQ(remap.SpecialRelocation(c), 0);  // no map file: the table decides
    ASSERT_TRUE(remap.Active());
    EXPECT_TRUE(capture.Contains("----->Special Relocation Will be Executed When Loading Files"));
    uint8_t b = 0;
    // The first address is the last one below the window and passes unchanged. From 0x9000000 on,
    // 0x8000000 is subtracted: 0x9000000 becomes 0x1000000, and 0x100000000 becomes 0xF8000000.
    for (uint64_t a : {0x8FFFFFFull, 0x9000000ull, 0x100000000ull}) remap.Write(a, &b, 1);
    EXPECT_EQ(rec.addresses, (std::vector<uint64_t>{0x8FFFFFF, 0x1000000, 0xF8000000}));
    // A later configuration never switches it off.
    ASSERT_EQ(remap.SpecialRelocation(Chip(1)), 0);
    EXPECT_TRUE(remap.Active());
}

TEST_F(RemapTest, MapsThatDoNotApplyOrAreBroken) {
    WriteMap(kMap);
    // 0x20 is 32, outside 1-3, 10 and 2. Finding no match is no error: the result is 0 and the
    // write below stays at 0x1000, although the file has an entry there.
    ASSERT_EQ(remap.SpecialRelocation(Chip(0x20)), 0);  // in no Algo list, not in the table
    EXPECT_FALSE(remap.Active());
    uint8_t b = 0x5A;
    EXPECT_EQ(remap.Write(0x1000, &b, 1), 1);
    EXPECT_EQ(ReadBack(buf, 0x1000, 1)[0], 0x5A);

    // The range starts at the chip's own parameter, yet its unreadable end makes the whole load
    // fail.
    WriteMap("<DataWriteMap Algo=\"1-G\"><DataMap Name=\"F\" OrgAddr=\"0\" MapAddr=\"0\" Size=\"1\"/></DataWriteMap>");
    EXPECT_EQ(remap.LoadDataWriteMapFile(Chip(1)), -1);
    EXPECT_TRUE(capture.Contains("Parse XML failed: Algo invalid"));
    // Here the Algo list matches, so reading gets as far as the entry, whose OrgAddr is no number.
    WriteMap("<DataWriteMap Algo=\"1\"><DataMap Name=\"F\" OrgAddr=\"zz\" MapAddr=\"0\" Size=\"1\"/></DataWriteMap>");
    EXPECT_EQ(remap.LoadDataWriteMapFile(Chip(1)), -1);
    EXPECT_TRUE(remap.Entries().empty());

    // A fresh object, so that being active at the end can come only from the text it loaded
    // itself.
    CDataBufferRemap text;
    text.SetInner(&buf);
    EXPECT_EQ(text.LoadDataWriteMapText("not xml <"), -1);
    // Well-formed XML without a DataMap fails too, unlike a file in which no element matches the
    // chip.
    EXPECT_EQ(text.LoadDataWriteMapText("<DataWriteMap/>"), -1);
    EXPECT_EQ(text.LoadDataWriteMapText("<DataWriteMap Algo=\"77\"><DataMap Name=\"A\" OrgAddr=\"0\" MapAddr=\"0x100\" "
                                        "Size=\"0x2000\"/></DataWriteMap>"),
              0);  // the Algo check is skipped for texts
    EXPECT_TRUE(text.Active());
}

TEST_F(RemapTest, RemappedSize) {
    CDataBufferRemap r;
    r.SetInner(&buf);  // 0x10000 bytes
    ASSERT_EQ(r.LoadDataWriteMapText("<DataWriteMap><DataMap Name=\"A\" OrgAddr=\"0x1F000\" MapAddr=\"0\" "
                                     "Size=\"0x1000\"/></DataWriteMap>"),
              0);
    // The entry's origin range ends at 0x1F000 + 0x1000 = 0x20000, past the inner buffer, and the
    // size is one more than that. The map address 0 plays no part.
    EXPECT_EQ(r.GetSize(), 0x20001u);
    CDataBufferRemap small;
    small.SetInner(&buf);
    ASSERT_EQ(small.LoadDataWriteMapText("<DataWriteMap><DataMap Name=\"A\" OrgAddr=\"0x1000\" MapAddr=\"0\" "
                                         "Size=\"0x1000\"/></DataWriteMap>"),
              0);
    // This entry ends at 0x2000, inside the inner buffer, so the inner size stands.
    EXPECT_EQ(small.GetSize(), 0x10000u);
}
