// The reference file-parser library through the system's binding, into a real chip data
// buffer: formats at given addresses, detection, word addressing and byte swap, refused
// records with their line, the load-window guard and the NAND partition table CSV.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "plugins/quarnel/QuarnelParse.h"
#include "project/imports/PluginOutput.h"
#include "project/imports/QuarnelBinding.h"
#include "project/tests/ImportRecords.h"
#include "project/tests/ImportTestUtil.h"

using namespace importtest;
using testsupport::LogCapture;

namespace {

class ParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        projtest::InstallStorageLibrary(nullptr);
        InstallParser();
        buf.SetXmlSetup(1, "", 0xFF);
        ASSERT_EQ(buf.Init(0x10000), 0);
        ASSERT_EQ(buf.ResetBuffer(~uint64_t(0)), 0);
        ASSERT_EQ(BindQuarnelDll(lib, log), 0);
    }
    int Load(const std::string& path, const char* parser, uint64_t fileAddr, uint64_t bufAddr, uint64_t length,
             bool word = false, bool swap = false) {
        ParserFileContext ctx{};
        ctx.target = &buf;
        ctx.logger = &out;
        if (parser) {
            snprintf(ctx.parserName, sizeof ctx.parserName, "%s", parser);
        } else {
            ctx.mode = QUARNEL_MODE_AUTOCHECK;
        }
        ctx.fileAddress = fileAddr;
        ctx.bufferAddress = bufAddr;
        ctx.loadLength = length;
        ctx.wordAddress = word;
        ctx.byteSwap = swap;
        return ParseFileGuarded(lib, ctx, path.c_str(), log, &low, &end);
    }
    LogCapture capture;
    CLogMsg log;
    CPorjIOutput out;
    CProjDataMultiBuffer buf;
    QuarnelBinding lib;
    uint64_t low = 0, end = 0;
};

std::vector<uint8_t> Bytes(std::initializer_list<int> v) { return std::vector<uint8_t>(v.begin(), v.end()); }

}  // namespace

TEST_F(ParserTest, BinaryFromFileAddressToBufferAddress) {
    std::string data;
    for (int i = 0; i < 0x40; ++i) data += char(i);
    auto path = DataFile("a.bin", data);
    ASSERT_EQ(Load(path, "Binary", 0x10, 0x200, 0x20), 0);
    auto got = ReadBack(buf, 0x1FF, 0x22);
    EXPECT_EQ(got[0], 0xFF);
    for (int i = 0; i < 0x20; ++i) EXPECT_EQ(got[1 + i], 0x10 + i) << i;
    EXPECT_EQ(got[0x21], 0xFF);  // the load length stops it
    EXPECT_EQ(low, 0x200u);
    EXPECT_EQ(end, 0x220u);
}

TEST_F(ParserTest, IntelHexWithLinearAndSegmentBases) {
    std::string text = HexLine(4, 0, Bytes({0x00, 0x00})) + HexLine(0, 0x0100, Bytes({1, 2, 3, 4})) +
                       HexLine(2, 0, Bytes({0x01, 0x00})) +  // segment 0x100 -> base 0x1000
                       HexLine(0, 0x0010, Bytes({0xAA, 0xBB})) + HexEof() + "garbage after the end\n";
    auto path = DataFile("a.hex", text);
    // File address 0x100 goes to buffer 0x4000.
    ASSERT_EQ(Load(path, "Intel Hex", 0x100, 0x4000, 0x2000), 0);
    EXPECT_EQ(ReadBack(buf, 0x4000, 4), Bytes({1, 2, 3, 4}));
    EXPECT_EQ(ReadBack(buf, 0x4000 + 0x1010 - 0x100, 2), Bytes({0xAA, 0xBB}));
    EXPECT_EQ(low, 0x4000u);
    EXPECT_EQ(end, 0x4000u + 0xF12);
}

TEST_F(ParserTest, MotorolaSRecordsOfEveryAddressWidth) {
    std::string text = SLine(0, 0, Bytes({'h', 'd', 'r'})) + SLine(1, 0x0010, Bytes({1, 2})) +
                       SLine(2, 0x000020, Bytes({3, 4})) + SLine(3, 0x00000030, Bytes({5, 6})) +
                       SLine(5, 3, {}) + SLine(9, 0, {});
    auto path = DataFile("a.s19", text);
    ASSERT_EQ(Load(path, "Motorola S", 0x10, 0x100, 0x100), 0);
    EXPECT_EQ(ReadBack(buf, 0x100, 2), Bytes({1, 2}));
    EXPECT_EQ(ReadBack(buf, 0x110, 2), Bytes({3, 4}));
    EXPECT_EQ(ReadBack(buf, 0x120, 2), Bytes({5, 6}));
}

TEST_F(ParserTest, BytesBelowTheFileAddressAreSkipped) {
    auto path = DataFile("b.hex", HexLine(0, 0x0000, Bytes({1, 2, 3, 4, 5, 6, 7, 8})) + HexEof());
    ASSERT_EQ(Load(path, "Hex", 0x6, 0x0, 0x100), 0);
    EXPECT_EQ(ReadBack(buf, 0, 3), Bytes({7, 8, 0xFF}));
}

TEST_F(ParserTest, AutoDetectionTable) {
    struct Case {
        const char* head;
        quarnel::Format want;
    } cases[] = {
        {":10000000000102030405060708090A0B0C0D0E0F78", quarnel::Format::IntelHex},
        {"\r\n  :020000040000FA", quarnel::Format::IntelHex},
        {"S00600004844521B", quarnel::Format::MotorolaS},
        {"s1130000", quarnel::Format::MotorolaS},
        {":", quarnel::Format::Binary},            // too short to be a record
        {":hello world", quarnel::Format::Binary},
        {"Some text", quarnel::Format::Binary},
        {"SX0000000000", quarnel::Format::Binary},
        {"\x7f" "ELF\x02\x01", quarnel::Format::Binary},
        {"", quarnel::Format::Binary},
    };
    for (const auto& c : cases)
        EXPECT_EQ(int(quarnel::Detect(reinterpret_cast<const uint8_t*>(c.head), strlen(c.head))), int(c.want))
            << c.head;
    // Through the library: the name and the load of an AutoCheck record.
    auto path = DataFile("auto.x", SLine(1, 0x0004, Bytes({9, 8})) + SLine(9, 0, {}));
    ParserInfo info{};
    ASSERT_EQ(lib.GetFileParserInfo(path.c_str(), 0, &info), 1);
    EXPECT_STREQ(info.name, QUARNEL_MOTOROLA_S);
    ASSERT_EQ(Load(path, nullptr, 0, 0x300, 0x100), 0);
    EXPECT_EQ(ReadBack(buf, 0x304, 2), Bytes({9, 8}));
}

TEST_F(ParserTest, WordAddressingAndByteSwap) {
    // Word address 0x10 is byte 0x20 of the file's space.
    auto hex = DataFile("w.hex", HexLine(0, 0x0010, Bytes({1, 2, 3, 4})) + HexEof());
    ASSERT_EQ(Load(hex, "Hex", 0, 0x1000, 0x100, /*word*/ true), 0);
    EXPECT_EQ(ReadBack(buf, 0x1020, 4), Bytes({1, 2, 3, 4}));
    // Byte swap exchanges the bytes of each 16-bit word.
    ASSERT_EQ(Load(hex, "Hex", 0, 0x2000, 0x100, false, /*swap*/ true), 0);
    EXPECT_EQ(ReadBack(buf, 0x2010, 4), Bytes({2, 1, 4, 3}));
    // A swapped run that starts and ends inside a word keeps the other byte of the word.
    auto odd = DataFile("o.hex", HexLine(0, 0x0001, Bytes({0xA1, 0xA2, 0xA3})) + HexEof());
    ASSERT_EQ(buf.Write(0x3000, Bytes({0x11, 0x22, 0x33, 0x44}).data(), 4), 4);
    ASSERT_EQ(Load(odd, "Hex", 0, 0x3000, 0x100, false, true), 0);
    EXPECT_EQ(ReadBack(buf, 0x3000, 4), Bytes({0xA1, 0x22, 0xA3, 0xA2}));
    // Both: word address 1, swapped.
    ASSERT_EQ(Load(hex, "Hex", 0, 0x4000, 0x100, true, true), 0);
    EXPECT_EQ(ReadBack(buf, 0x4020, 4), Bytes({2, 1, 4, 3}));
}

TEST_F(ParserTest, MalformedRecordsAreRefusedWithTheirLine) {
    std::string good = HexLine(0, 0, Bytes({1, 2, 3, 4}));
    std::string badSum = good;
    badSum[good.size() - 3] = badSum[good.size() - 3] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string line;
        const char* reason;
    } hexCases[] = {
        {"checksum", badSum, "checksum"},
        {"length", ":0500000001020304F2\r\n", "byte count"},
        {"odd digits", ":0400000001020304F\r\n", "whole record"},
        {"type", HexLine(6, 0, Bytes({1})), "record type"},
        {"address overflow", HexLine(0, 0xFFFE, Bytes({1, 2, 3, 4})), "64 KiB"},
        {"no colon", "0400000001020304F2\r\n", "':'"},
        {"not hex", ":04000000010203G4F2\r\n", "hex digit"},
        {"address record length", HexLine(4, 0, Bytes({1})), "address record"},
    };
    for (const auto& c : hexCases) {
        capture.Clear();
        auto path = DataFile("bad.hex", good + good + c.line + HexEof());
        EXPECT_EQ(Load(path, "Hex", 0, 0, 0x100), QUARNEL_E_FORMAT) << c.name;
        EXPECT_TRUE(capture.Contains("line 3: ")) << c.name;
        EXPECT_TRUE(capture.Contains(c.reason)) << c.name;
    }
    std::string sgood = SLine(1, 0, Bytes({1, 2}));
    std::string sBadSum = sgood;
    sBadSum[sgood.size() - 2] = sBadSum[sgood.size() - 2] == '0' ? '1' : '0';
    Case sCases[] = {
        {"checksum", sBadSum, "checksum"},
        {"length", "S1070000010203F2\n", "byte count"},
        {"type", "S4050000010203F2\n", "S4"},
        {"address overflow S1", SLine(1, 0xFFFF, Bytes({1, 2})), "2-byte address"},
        {"address overflow S2", SLine(2, 0xFFFFFF, Bytes({1, 2})), "3-byte address"},
        {"address overflow S3", SLine(3, 0xFFFFFFFF, Bytes({1, 2})), "4-byte address"},
        {"no S", "X1050000010203F2\n", "start with S"},
        {"too short", "S1020000\n", "too short"},
    };
    for (const auto& c : sCases) {
        capture.Clear();
        auto path = DataFile("bad.s19", sgood + sgood + c.line);
        EXPECT_EQ(Load(path, "Motorola S", 0, 0, 0x100), QUARNEL_E_FORMAT) << c.name;
        EXPECT_TRUE(capture.Contains("line 3: ")) << c.name;
        EXPECT_TRUE(capture.Contains(c.reason)) << c.name;
    }
}

namespace {
// Rewrites a scratch file (without the atomic replacement and flush of DataFile).
const std::string& Scratch(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_TRUE(f && fwrite(text.data(), 1, text.size(), f) == text.size());
    if (f) fclose(f);
    return path;
}

// Intel HEX of `size` bytes (byte a is uint8_t(a * 7 + (a >> 9))) in records of 1 to 40
// bytes: an extended linear address record at every 64 KiB, line ends "\n" and "\r\n" in
// turn, some records in lower case or with blanks behind them.
std::string VariedHex(uint32_t size) {
    std::mt19937 rng(7);
    std::string text;
    uint32_t segment = ~0u;
    for (uint32_t a = 0; a < size;) {
        if (a >> 16 != segment) {
            segment = a >> 16;
            text += HexLine(4, 0, Bytes({int(segment >> 8), int(segment & 0xFF)}));
        }
        const uint32_t len = std::min({1 + uint32_t(rng() % 40), 0x10000 - (a & 0xFFFF), size - a});
        std::vector<uint8_t> data(len);
        for (uint32_t i = 0; i < len; ++i) data[i] = uint8_t((a + i) * 7 + ((a + i) >> 9));
        std::string line = HexLine(0, uint16_t(a), data);
        line.pop_back();  // "\r\n" -> "\r"
        const uint32_t kind = rng() % 16;
        if (kind < 8) line.pop_back();
        if (kind == 9) std::transform(line.begin(), line.end(), line.begin(), [](char c) { return char(tolower(c)); });
        if (kind == 10) line.insert(line.size() - (line.back() == '\r'), " \t");
        text += line + "\n";
        a += len;
    }
    return text + HexEof();
}
}  // namespace

// The library reads a file a megabyte at a time: a record split at any of its characters
// by the end of what was read, good or bad, is read as a whole record.
TEST_F(ParserTest, IntelHexRecordsAcrossTheReadBuffer) {
    constexpr uint32_t kSize = 0x80000;  // about 1.3 MiB of text
    ASSERT_EQ(buf.Init(kSize), 0);
    ASSERT_EQ(buf.ResetBuffer(~uint64_t(0)), 0);
    const std::string text = VariedHex(kSize);
    ASSERT_GT(text.size(), size_t(1 << 20) + 100);
    std::vector<uint8_t> want(kSize);
    for (uint32_t a = 0; a < kSize; ++a) want[a] = uint8_t(a * 7 + (a >> 9));
    const std::string path = DataFile("split.hex", "");
    // Blank lines in front move the split through the records around the first megabyte.
    for (int pad = 0; pad < 64; ++pad) {
        SCOPED_TRACE(pad);
        const std::string padded = std::string(size_t(pad), '\n') + text;
        const size_t lineStart = padded.rfind('\n', (1 << 20) - 1) + 1;  // the line the split falls in
        const size_t lineNo = size_t(std::count(padded.begin(), padded.begin() + long(lineStart), '\n')) + 1;
        ASSERT_EQ(Load(Scratch(path, padded), "Hex", 0, 0, kSize), 0);
        ASSERT_EQ(ReadBack(buf, 0, kSize), want);
        EXPECT_EQ(low, 0u);
        EXPECT_EQ(end, kSize);
        if (pad % 4 != 0 || padded[lineStart] != ':') continue;
        // The same with that line's first data digit not a digit, or its checksum wrong.
        for (const char* fault : {"hex digit", "checksum"}) {
            std::string bad = padded;
            char& digit = bad[lineStart + 10];
            digit = fault[0] == 'h' ? 'G' : digit == '0' ? '1' : '0';
            capture.Clear();
            EXPECT_EQ(Load(Scratch(path, bad), "Hex", 0, 0, kSize), QUARNEL_E_FORMAT) << fault;
            EXPECT_TRUE(capture.Contains("line " + std::to_string(lineNo) + ": ")) << fault;
            EXPECT_TRUE(capture.Contains(fault)) << fault;
        }
    }
}

// Readers from memory and from a file take the same records the same way, the end record
// included: a data record behind it is never loaded.
TEST_F(ParserTest, IntelHexFromMemoryAndFileAgree) {
    struct Case {
        const char* name;
        std::string text;
        int rc;
        uint8_t at14;  // the byte at 0x14 afterwards
    };
    const std::string good = HexLine(0, 0x10, Bytes({1, 2, 3, 4}));
    const Case cases[] = {
        {"data behind the end record", good + HexEof() + HexLine(0, 0x14, Bytes({0xEE})), 0, 0xFF},
        {"no line end at the last record", good + HexLine(0, 0x14, Bytes({5})).substr(0, 13), 0, 5},
        {"blank behind a record", good.substr(0, good.size() - 2) + " \n" + HexLine(0, 0x14, Bytes({6})), 0, 6},
        {"CR CR LF", good.substr(0, good.size() - 1) + "\r\n" + HexEof(), 0, 0xFF},
        {"extended address", HexLine(4, 0, Bytes({0, 1})) + good + HexLine(4, 0, Bytes({0, 0})) + good,
         QUARNEL_E_WINDOW, 0xFF},
        {"record longer than its line", good.substr(0, 12) + "\n" + good, QUARNEL_E_FORMAT, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(buf.ResetBuffer(~uint64_t(0)), 0);
        EXPECT_EQ(Load(DataFile("agree.hex", c.text), "Hex", 0, 0, 0x100), c.rc);
        const auto fromFile = ReadBack(buf, 0, 0x100);
        EXPECT_EQ(fromFile[0x14], c.at14);
        ASSERT_EQ(buf.ResetBuffer(~uint64_t(0)), 0);
        quarnel::Writer memOut(&buf, nullptr, 0, 0, 0x100, false, false);
        quarnel::MemoryLines in(c.text.data(), c.text.size());
        quarnel::Failure f;
        EXPECT_EQ(quarnel::ParseIntelHex(in, memOut, f), c.rc);
        EXPECT_EQ(ReadBack(buf, 0, 0x100), fromFile);
    }
}

TEST_F(ParserTest, DataPastTheLoadWindowFailsTheImport) {
    auto path = DataFile("w.hex", HexLine(0, 0x0000, Bytes({1, 2})) + HexLine(0, 0x0100, Bytes({3, 4})) + HexEof());
    EXPECT_EQ(Load(path, "Hex", 0, 0x100, 0x101), QUARNEL_E_WINDOW);
    EXPECT_TRUE(capture.Contains("line 2: "));
    EXPECT_EQ(ReadBack(buf, 0x200, 2), Bytes({0xFF, 0xFF}));
}

namespace {
// A parser that writes one byte inside and one outside its window and reports success.
int StrayParser(ParserFileContext* ctx, const char*) {
    uint8_t b = 0x42;
    ctx->target->Write(ctx->bufferAddress, &b, 1);
    ctx->target->Write(ctx->bufferAddress + ctx->loadLength, &b, 1);
    return 0;
}
}  // namespace

TEST_F(ParserTest, GuardRefusesAParserWritingOutsideItsWindow) {
    QuarnelBinding fake;
    fake.ParserFile = StrayParser;
    ParserFileContext ctx{};
    ctx.target = &buf;
    ctx.bufferAddress = 0x100;
    ctx.loadLength = 0x10;
    EXPECT_EQ(ParseFileGuarded(fake, ctx, "/x", log, &low, &end), kImportOutsideWindow);
    EXPECT_TRUE(capture.Contains("outside [0x100,0x110) at 0x110"));
    EXPECT_EQ(ReadBack(buf, 0x100, 0x11)[0x10], 0xFF);  // the stray byte never arrived
    EXPECT_EQ(ctx.target, &buf);
    EXPECT_EQ(low, 0x100u);
    EXPECT_EQ(end, 0x101u);
}

TEST_F(ParserTest, ParserListAndMissingLibrary) {
    std::vector<std::string> names;
    EXPECT_EQ(GetParserList(lib, names), 3);
    EXPECT_EQ(names, (std::vector<std::string>{QUARNEL_BINARY, QUARNEL_INTEL_HEX, QUARNEL_MOTOROLA_S}));
    UnbindQuarnelDll(lib);
    std::filesystem::remove(fsx::Join(fsx::ProgramFolder(), "libquarnel.so"));
    EXPECT_EQ(BindQuarnelDll(lib, log), -41);
    EXPECT_TRUE(capture.Contains("Open DLL Failed : "));
    ParserFileContext ctx{};
    ctx.target = &buf;
    EXPECT_EQ(ParseFileGuarded(lib, ctx, "/x", log), -1);
}

TEST_F(ParserTest, NandPartitionTableCsv) {
    auto path = DataFile("pt.csv", "0;16;1;0xA5\n5,6,7\n");
    EXPECT_EQ(ReadPartitionCsv(&buf, &log, path.c_str()), 0);
    EXPECT_EQ(ReadBack(buf, 0, 32), Bytes({0, 0, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 0xA5, 0, 0, 0,  //
                                          5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0, 0, 0}));
    EXPECT_TRUE(capture.Contains("Can't find default value, use 0xFF instead"));
    auto header = DataFile("h.csv", "Start,Length,Count,Fill\n1,2,3,0x4\n");
    EXPECT_EQ(ReadPartitionCsv(&buf, &log, header.c_str()), -1);
    EXPECT_TRUE(capture.Contains("Get Partitions Information From CSV Failed, Line1 Parser Error"));
    EXPECT_EQ(ReadPartitionCsv(&buf, &log, "/nonexistent/x.csv"), -1);
    EXPECT_TRUE(capture.Contains("Open CSV File Failed"));
}

// Numbers are read strictly (no wrap-round, nothing glued to them) and a table has a
// bounded number of lines; each fault names its line.
TEST_F(ParserTest, NandPartitionTableCsvIsReadStrictly) {
    struct Case {
        std::string text;
        int badLine;
    };
    std::string many;
    for (int i = 0; i < 4097; ++i) many += "1,2,3,0x4\n";
    const Case cases[] = {
        {"1,2,3junk\n", 1},
        {"1,2,3,0x4\n99999999999,1,2,0x1\n", 2},
        {"1,2,3,0x1FFFFFFFF\n", 1},
        {"1,2,3,0xZ\n", 1},
        {"1, 2,3,0x4,comment\n1,2\n", 2},
        {std::string(2000, '1') + ",2,3,0x4\n", 1},
        {many, 4097},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        capture.Clear();
        auto path = DataFile("strict.csv", c.text);
        EXPECT_EQ(ReadPartitionCsv(&buf, &log, path.c_str()), -1);
        EXPECT_TRUE(capture.Contains("Get Partitions Information From CSV Failed, Line" + std::to_string(c.badLine) +
                                     " Parser Error"));
    }
    auto path = DataFile("ok.csv", "-1,+2,3,0xffffffff,x\r\n4;5;6\r\n");
    EXPECT_EQ(ReadPartitionCsv(&buf, &log, path.c_str()), 0);
    EXPECT_EQ(ReadBack(buf, 0, 32), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  //
                                          4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 0xFF, 0, 0, 0}));
}
