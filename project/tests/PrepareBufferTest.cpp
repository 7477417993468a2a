// Buffer preparation end to end: pending FileImport parameters through the reference
// parser library into a real chip buffer, with relocation, remapping, the NAND modes and
// the overlap warning.
#include <gtest/gtest.h>

#include "project/imports/PrepareBuffer.h"
#include "project/tests/ImportRecords.h"
#include "project/tests/ImportTestUtil.h"

using namespace importtest;
using testsupport::LogCapture;

namespace {

// Gives each test a new PrepareContext wired to the members below. The context holds pointers to
// them, so a test changes chip, set or pending directly and the next PrepareBuffer call sees it.
class PrepareBufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        projtest::InstallStorageLibrary(nullptr);
        InstallParser();
        kestro = fsx::Join(fsx::ProgramFolder(), "Kestro");
        fsx::MakeDirs(kestro + "/bin");
        chip.strAlgoFile = "Nor.ko";
        // The tests write nor.extdata and nor.xml, named after this driver in lower case, with
        // Algo "12" and "10-1F"; read as hex, both take in 0x12.
        chip.nDrvParam = 0x12;
        chip.strChipType = "NOR";
        // 64 KiB, the upper limit for loads: offsets run from 0 to 0xFFFF.
        chip.SetBuffSize(0x10000);
        ctx.buffer = &buf;
        ctx.config = &config;
        ctx.imports = &set;
        ctx.pending = &pending;
        ctx.kestroFolder = kestro;
        ctx.chip = &chip;
        ctx.log = &log;
    }
    // Queues one parameter in its stored form, index and value each in braces: Add(1, "Swap",
    // "Byte Swap") gives the name "Swap" with "{1}{Byte Swap}". Calls with the same index describe
    // the same file.
    void Add(int index, const char* name, const std::string& value) {
        pending.emplace_back(CString(name), CString::Formatted("{%d}{%s}", index, value.c_str()));
    }
    // The offset counts bytes, not words, so ConfigWord(1000) reads bytes 1000 to 1003. The copy
    // avoids an unaligned access.
    uint32_t ConfigWord(uint32_t offset) {
        uint32_t v;
        memcpy(&v, config.m_block + offset, 4);
        return v;
    }
    LogCapture capture;
    CLogMsg log;
    CProjDataMultiBuffer buf;
    CChipSpcBuff config;
    FileImportParaSet set;
    std::vector<std::pair<CString, CString>> pending;
    ChipInfo chip;
    std::string kestro;
    PrepareContext ctx;
};

// Bytes count up from start and wrap after 0xFF: Pattern(0x10000, 1) begins 1, 2 and holds 0 at
// offset 0xFF. A byte's value thus tells its offset in the file modulo 256.
std::string Pattern(size_t n, uint8_t start) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(uint8_t(start + i));
    return s;
}

}  // namespace

TEST_F(PrepareBufferTest, NoImportInitialisesAndResetsTheBuffer) {
    ASSERT_EQ(PrepareBuffer(ctx, 0), 0);
    EXPECT_EQ(buf.GetSize(), 0x10000u);
    EXPECT_EQ(ReadBack(buf, 0x8000, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(set.clearMode, 1);
    EXPECT_TRUE(capture.Contains("Initializing User Buffer...BufVirgin:0xFF"));
    CProjDataMultiBuffer zero;
    ctx.buffer = &zero;
    // The chip flag for a zero blank state turns the fill from 0xFF to 0x00 and the clear mode
    // from 1 to 2.
    ASSERT_EQ(PrepareBuffer(ctx, kChipBlankZero), 0);
    EXPECT_EQ(set.clearMode, 2);
    EXPECT_EQ(ReadBack(zero, 0x8000, 1)[0], 0x00);
}

TEST_F(PrepareBufferTest, FilesLoadWithDefaultsLengthsAndLoadedRanges) {
    // The file is as large as the whole buffer, so placed at 0x1000 only 0x10000 - 0x1000 = 0xF000
    // bytes of it fit.
    auto bin = DataFile("a.bin", Pattern(0x10000, 1));
    auto hex = DataFile("b.hex", HexLine(0, 0x0010, {0xDE, 0xAD}) + HexEof());
    Add(0, "FilePath", bin);
    Add(0, "FileFormat", "Binary");
    Add(0, "BufferAddress", "0x1000");  // load length 0: up to the end of the buffer
    Add(1, "FilePath", hex);
    Add(1, "Swap", "Byte Swap");
    ASSERT_EQ(PrepareBuffer(ctx, kChipWordAddress), 0);
    // The parameters are used up: they have moved into set.records, one record for each file
    // index.
    EXPECT_TRUE(pending.empty());
    ASSERT_EQ(set.records.size(), 2u);
    EXPECT_EQ(set.records[0].loadedStart, 0x1000u);
    EXPECT_EQ(set.records[0].loadedEnd, 0x10000u);  // 0xF000 bytes, not the whole file
    EXPECT_EQ(ReadBack(buf, 0x1000, 2), (std::vector<uint8_t>{1, 2}));
    // Record 1: AutoCheck, chip-default word addressing (0x10 words = 0x20 bytes), swapped.
    EXPECT_EQ(set.records[1].wordAddress, 1u);
    EXPECT_EQ(set.records[1].swap, 1u);
    EXPECT_EQ(ReadBack(buf, 0x20, 2), (std::vector<uint8_t>{0xAD, 0xDE}));
    EXPECT_TRUE(capture.Contains("WordAddress   :Default-TRUE"));
    EXPECT_TRUE(capture.Contains("Swap          :Byte Swap"));
    // Record 1 loads at 0x20, below the 0x1000 where record 0 starts, so no overlap may be
    // reported.
    EXPECT_FALSE(capture.Contains("overlapped"));
}

TEST_F(PrepareBufferTest, FailuresEndThePreparation) {
    auto bin = DataFile("a.bin", Pattern(0x10, 0));
    Add(0, "FilePath", bin);
    Add(0, "Swap", "Word Swap");
    // The swap name is refused during parsing, before any file is loaded.
    EXPECT_EQ(PrepareBuffer(ctx, 0), -3);
    EXPECT_TRUE(capture.Contains("Not Support When File Parsing"));

    // The cases share one set, so records of the case before are dropped first.
    set.records.clear();
    // An unknown parameter name is an error, not something to skip, and the log quotes the value
    // in its stored form.
    Add(0, "Colour", "red");
    EXPECT_EQ(PrepareBuffer(ctx, 0), -3);
    EXPECT_TRUE(capture.Contains("Set Fail, Valued: {0}{red}"));

    set.records.clear();
    // The last byte is wrong by one: 04+01+02+03+04 is 0x0E, whose two's complement is 0xF2, not
    // F3.
    auto bad = DataFile("bad.hex", ":0400000001020304F3\n");
    Add(0, "FilePath", bad);
    Add(0, "FileFormat", "Hex");
    // The parser's own code comes back unchanged, in contrast to the -3 for bad parameters.
    EXPECT_EQ(PrepareBuffer(ctx, 0), QUARNEL_E_FORMAT);
    EXPECT_TRUE(capture.Contains("Parser File Failed, Ret=-5"));

    set.records.clear();
    // A record with a format but no path is refused; the index in the message is the one given,
    // although it is the sole record.
    Add(4, "FileFormat", "Hex");
    EXPECT_EQ(PrepareBuffer(ctx, 0), -3);
    EXPECT_TRUE(capture.Contains("FilePath Can't Be Empty, Index=4"));
}

TEST_F(PrepareBufferTest, OverlappingFilesWarnButPass) {
    auto a = DataFile("a.bin", Pattern(0x200, 0));
    auto b = DataFile("b.bin", Pattern(0x200, 0x80));
    Add(0, "FilePath", a);
    Add(0, "FileFormat", "Binary");
    Add(1, "FilePath", b);
    Add(1, "FileFormat", "Binary");
    // Without a prefix the address is still hex: 0x100, so the second file covers [0x100, 0x300)
    // and shares 0x100 bytes with the first.
    Add(1, "BufferAddress", "100");
    ASSERT_EQ(PrepareBuffer(ctx, 0), 0);
    // The warning line counts files from 0, the line with the ranges from 1.
    EXPECT_TRUE(capture.Contains("The range of File0 is overlapped with File1"));
    EXPECT_TRUE(capture.Contains("File[1]Range=[0x0,0x200), File[2]Range=[0x100,0x300)"));
}

TEST_F(PrepareBufferTest, RelocationFromTheExtensionData) {
    // One rule moves 0x100 bytes from file address 0x100 to buffer address 0x4000; the numbers are
    // hex without a prefix.
    fsx::WriteFileAtomic(kestro + "/bin/nor.extdata",
                         "<ChipInfoExt Algo=\"12\"><Relocation FileType=\"Intel Hex\" FileAddr=\"100\" BufferAddr=\"4000\" "
                         "Length=\"100\"/></ChipInfoExt>");
    auto hex = DataFile("r.hex", HexLine(0, 0x0100, {7, 7}) + HexEof());
    // Record 0 leaves its addresses at 0, so the relocation rule fills them in.
    Add(0, "FilePath", hex);  // AutoCheck, identified as the desired parser
    Add(1, "FilePath", hex);
    Add(1, "FileFormat", "Intel Hex");
    Add(1, "FileAddress", "0x10");  // not all 0: keeps its own addresses
    Add(1, "LoadLength", "0x1000");
    ASSERT_EQ(PrepareBuffer(ctx, 0), 0);
    EXPECT_TRUE(capture.Contains("FindParserName:Intel Hex, DesiredParserName:Intel Hex"));
    EXPECT_EQ(set.records[0].parser, "Intel Hex");
    EXPECT_EQ(set.records[0].bufferAddress, 0x4000u);
    EXPECT_EQ(ReadBack(buf, 0x4000, 2), (std::vector<uint8_t>{7, 7}));
    EXPECT_EQ(set.records[1].fileAddress, 0x10u);
    EXPECT_EQ(set.records[1].bufferAddress, 0u);
    // The record's own file address is subtracted: 0x100 - 0x10 = 0xF0.
    EXPECT_EQ(ReadBack(buf, 0xF0, 2), (std::vector<uint8_t>{7, 7}));
}

TEST_F(PrepareBufferTest, LoadsGoThroughTheDataWriteMap) {
    // The map diverts 0x10 bytes at 0x100 to 0x8000, and the second region lies at 0x20000, beyond
    // the chip's 64 KiB.
    fsx::WriteFileAtomic(kestro + "/bin/nor.xml",
                         "<BufferMap><Region Name=\"Code\" Start=\"0\" End=\"0xFFFF\" Fill=\"0xFF\"/>"
                         "<Region Name=\"FileALVInfo\" Start=\"0x20000\" Size=\"0x100\" Fill=\"0\"/></BufferMap>"
                         "<DataWriteMap Algo=\"10-1F\"><DataMap Name=\"Cfg\" OrgAddr=\"0x100\" MapAddr=\"0x8000\" "
                         "Size=\"0x10\"/></DataWriteMap>");
    auto bin = DataFile("m.bin", Pattern(0x120, 0));
    Add(0, "FilePath", bin);
    Add(0, "FileFormat", "Binary");
    ASSERT_EQ(PrepareBuffer(ctx, 0), 0);
    // File bytes 0x100 and 0x101 hold 0x00 and 0x01 because the pattern wraps. Their original
    // place keeps the fill, and from 0x110 on the file lands unmapped again.
    EXPECT_EQ(ReadBack(buf, 0x8000, 2), (std::vector<uint8_t>{0x00, 0x01}));
    EXPECT_EQ(ReadBack(buf, 0x100, 1)[0], 0xFF);
    EXPECT_EQ(ReadBack(buf, 0x110, 1)[0], 0x10);
    // Twelve bytes take in the "ALV " mark at 0 and the record count at 8.
    auto header = ReadBack(buf, 0x20000, 12);
    EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "ALV ");
    EXPECT_EQ(header[8], 1);  // one record written after the load
}

TEST_F(PrepareBufferTest, NandModes) {
    chip.strChipType = "nand";
    // Data file only, with the valid-length setting on.
    fsx::WriteFileAtomic(kestro + "/sysconfig.ini", "[Option]\nNandDataFileOnlyRecordValidLength=1\n");
    // 0xD00 pattern bytes and 0x300 bytes of 0xFF make 0x1000. The valid length stops before the
    // trailing 0xFF; the last pattern byte is 0x00, so the end is exact.
    std::string data = Pattern(0xD00, 1) + std::string(0x300, '\xFF');
    Add(0, "FilePath", DataFile("d.bin", data));
    ASSERT_EQ(PrepareBuffer(ctx, 0), 0);
    EXPECT_TRUE(capture.Contains("--->Using Data File Only Mode"));
    EXPECT_TRUE(capture.Contains("File Valid Length:0xD00, Real Length:0x1000"));
    EXPECT_EQ(ConfigWord(0), 5u);
    EXPECT_EQ(ConfigWord(1000), 0xD00u);
    EXPECT_EQ(ReadBack(buf, 0xCFF, 2), (std::vector<uint8_t>{0x00, 0xFF}));  // the whole file is loaded

    // An image file.
    set.records.clear();
    // The extension is in upper case and still selects the image mode, even with the format given
    // as Binary.
    Add(0, "FilePath", DataFile("img.NAND", Pattern(0x180, 3)));
    Add(0, "FileFormat", "Binary");
    ASSERT_EQ(PrepareBuffer(ctx, 0), 0);
    EXPECT_EQ(ConfigWord(0), 3u);
    EXPECT_EQ(ConfigWord(1000), 0x180u);

    // Partition-table mode: a CSV table as record 0, then the target file.
    set.records.clear();
    set.partitionTableMode = 1;
    // The two rows use different separators on purpose: both semicolon and comma must be accepted.
    Add(0, "FilePath", DataFile("pt.csv", "0;16;1;0xA5\n2,3,4,0x0\n"));
    Add(1, "FilePath", DataFile("t.bin", Pattern(0x40, 0)));
    Add(1, "FileFormat", "Binary");
    Add(1, "BufferAddress", "0x1000");
    ASSERT_EQ(PrepareBuffer(ctx, 0), 0);
    EXPECT_TRUE(capture.Contains("Parsing Nand Partition Table: CSV Format"));
    EXPECT_TRUE(capture.Contains("--->Using Partition Table Mode"));
    EXPECT_EQ(ReadBack(buf, 0, 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    // A row of four values takes 16 bytes, so the second row starts at 16 with its 2 in
    // little-endian order.
    EXPECT_EQ(ReadBack(buf, 16, 4), (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_EQ(ConfigWord(0), 4u);
    // The length is that of the target file, 0x40, not of the table in record 0.
    EXPECT_EQ(ConfigWord(1000), 0x40u);
}
