/*
 * Pins the exact byte and text forms of three chip-settings records: a raw 1024-byte block,
 * serial-number settings and extra checksum pairs. The two binary records are written to a
 * CSerial, compared with expected bytes and read back, so writer and reader are checked against
 * fixed data and not just against each other. Short, unknown or malformed input has to be refused
 * in a defined way, by a zero result or a CNVException. The checksum pairs go through JSON text
 * instead.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "project/ChecksumExtend.h"
#include "project/ChipSN.h"
#include "project/SpcBuff.h"
#include "project/tests/ChipSettingsBytes.h"
#include "tests/support/TestSupport.h"

using namespace chipbytes;

// Serialize replaces what the stream held: the word written first must not show up in the bytes. A
// stream one byte short throws and leaves the target's flag and block at zero.
TEST(SpcBuff, StreamIsTheRawBlock) {
    CChipSpcBuff block;
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats; index 37
    // gives 259, stored as 3.
    for (uint32_t i = 0; i < CChipSpcBuff::kSize; ++i) block.m_block[i] = uint8_t(i * 7);
    CSerial s;
    s << uint32_t(1);
    EXPECT_EQ(block.Serialize(s), 1);
    EXPECT_EQ(Bytes(s), std::string(reinterpret_cast<const char*>(block.m_block), 1024));

    CChipSpcBuff back;
    EXPECT_EQ(back.Deserialize(s), 1);
    EXPECT_EQ(back.m_bPresent, 1u);
    EXPECT_EQ(memcmp(back.m_block, block.m_block, 1024), 0);

    testsupport::LogCapture log;
    Load(s, std::string(1023, 'x'));
    CChipSpcBuff other;
    EXPECT_THROW(other.Deserialize(s), CNVException);
    EXPECT_EQ(other.m_bPresent, 0u);
    EXPECT_EQ(other.m_block[0], 0);
}

TEST(SpcBuff, BufferViewCutsAtTheEnd) {
    CChipSpcBuff block;
    IChipSpcBuff view(&block);
    IDataBuffer& buf = view;
    uint8_t data[100];
    memset(data, 0xA5, sizeof data);
    EXPECT_EQ(buf.GetSize(), 1024u);
    // Only 1024 - 1000 = 24 of the 100 bytes fit; the copied count is returned, not an error.
    EXPECT_EQ(buf.Write(1000, data, 100), 24);
    EXPECT_EQ(block.m_block[1023], 0xA5);
    EXPECT_EQ(block.m_block[999], 0);
    EXPECT_EQ(buf.Write(1024, data, 1), 0);
    // An offset of ~0 plus 100 wraps round to 99, so a bounds check made on that sum would let the
    // write through.
    EXPECT_EQ(buf.Write(~0ull, data, 100), 0);

    uint8_t out[100] = {};
    EXPECT_EQ(buf.Read(1000, out, 100), 24);
    EXPECT_EQ(out[23], 0xA5);
    EXPECT_EQ(out[24], 0);  // beyond the copied count nothing is touched
    EXPECT_EQ(buf.Read(1024, out, 100), 0);
    EXPECT_EQ(buf.Read(0, out, 0), 0);

    std::vector<BufferRegionInfoExt> regions;
    EXPECT_EQ(buf.GetRegions(regions), 0);
    EXPECT_TRUE(regions.empty());
    EXPECT_EQ(buf.BuildALV(4096), nullptr);
    EXPECT_EQ(buf.Init(5), 0);

    IChipSpcBuff none(nullptr);
    EXPECT_EQ(none.Read(0, out, 10), 0);
    EXPECT_EQ(none.Write(0, data, 10), 0);
}

namespace {

CChipSN StepConfig() {
    CChipSN sn;
    sn.m_kind = SNCFG_STEP;
    sn.m_stepValue = 0x0102030405060708ull;
    sn.m_stepWords[0] = 1;
    sn.m_stepWords[1] = 2;
    sn.m_stepWords[2] = 3;
    sn.m_stepWords[3] = 0xFFFFFFFF;
    sn.m_stepText = "SN-";
    sn.m_stepLast = 16;
    return sn;
}

}  // namespace

TEST(ChipSN, GoldenStreamsOfEveryKind) {
    CChipSN none;
    CChipSN step = StepConfig();
    CChipSN file;
    file.m_kind = SNCFG_FILE;
    file.m_fileName = "serials.txt";
    file.m_fileIndex = "12";
    CChipSN snc;
    snc.m_kind = SNCFG_SNC;
    snc.m_sncPath = "/p/a.snc";
    // The stream is the kind as a 32-bit word followed by just the fields of that kind. The step
    // case comes to 4 + 8 + 16 + 4 + 4 = 36 bytes, its text counted with the closing zero.
    struct Case {
        const CChipSN* sn;
        std::string bytes;
    } const cases[] = {
        {&none, Le().u32(0).b},
        {&step, Le().u32(1).u64(0x0102030405060708ull).u32(1).u32(2).u32(3).u32(0xFFFFFFFF).str("SN-").u32(16).b},
        {&file, Le().u32(2).str("serials.txt").str("12").b},
        {&snc, Le().u32(3).str("/p/a.snc").b},
    };
    for (const auto& c : cases) {
        CSerial s;
        s << uint8_t(9);
        ASSERT_EQ(c.sn->Serialize(s), 1) << c.sn->m_kind;
        EXPECT_EQ(Bytes(s), c.bytes) << c.sn->m_kind;
        CChipSN back;
        // Starts from a kind outside the table, so the 0 of the first case must really come from
        // the stream.
        back.m_kind = 7;
        EXPECT_EQ(back.Deserialize(s), 1) << c.sn->m_kind;
        EXPECT_EQ(s.GetLength(), 0u);
        CSerial again;
        back.Serialize(again);
        EXPECT_EQ(Bytes(again), c.bytes) << c.sn->m_kind;
    }
    CChipSN bad;
    // An unknown kind is refused before the stream is cleared: the stray byte is still there.
    bad.m_kind = 4;
    CSerial s;
    s << uint8_t(9);
    EXPECT_EQ(bad.Serialize(s), 0);
    EXPECT_EQ(s.GetLength(), 1u);
}

TEST(ChipSN, ReaderRefusalsKeepTheRecord) {
    CChipSN sn = StepConfig();
    CSerial s;
    Load(s, Le().u32(0).b.substr(0, 3));  // 3 bytes: not even a kind
    EXPECT_EQ(sn.Deserialize(s), 0);
    EXPECT_EQ(s.GetLength(), 3u);
    Load(s, Le().u32(5).u32(1).b);  // unknown kind: only the kind word is read
    EXPECT_EQ(sn.Deserialize(s), 0);
    EXPECT_EQ(s.GetLength(), 4u);
    EXPECT_EQ(sn.m_kind, SNCFG_STEP);
    EXPECT_EQ(sn.m_stepText, "SN-");

    testsupport::LogCapture log;
    // These 16 bytes stop after the first of the four words. The old step value must survive
    // although a complete new one, 5, was in the stream, so fields may be taken over only once the
    // whole record has been read.
    Load(s, Le().u32(1).u64(5).u32(1).b);  // ends inside the step settings
    EXPECT_THROW(sn.Deserialize(s), CNVException);
    EXPECT_EQ(sn.m_stepValue, 0x0102030405060708ull);

    Load(s, Le().u32(3).b);  // SNC mode written without its path
    // A missing path counts as an empty one, unlike the cut step settings above, which throw.
    EXPECT_EQ(sn.Deserialize(s), 1);
    EXPECT_EQ(sn.m_kind, SNCFG_SNC);
    EXPECT_TRUE(sn.m_sncPath.IsEmpty());
    EXPECT_EQ(sn.m_stepText, "");  // the settings of the old kind are gone
}

TEST(ChipSN, OnlyGeneratorKindsGoToTheProgrammer) {
    const std::pair<uint32_t, bool> cases[] = {{SNCFG_NONE, false}, {SNCFG_STEP, true}, {SNCFG_FILE, true}, {SNCFG_SNC, false}};
    for (auto [kind, sent] : cases) {
        CChipSN sn;
        sn.m_kind = kind;
        EXPECT_EQ(sn.IsForProgrammer(), sent) << kind;
    }
}

TEST(ChecksumExtend, ParseShowJson) {
    struct Case {
        const char* text;
        int result;
        size_t pairs;
    } const cases[] = {
        {R"({"ChecksumToShow":[{"Name":"CRC","Value":"1234"},{"Name":"Sum","Value":99}]})", 1, 2},
        {R"({"ChecksumToShow":null})", 1, 0},
        {R"({"ChecksumToShow":[]})", 1, 0},
        {R"({"ChecksumToShow":{"Name":"CRC"}})", 0, 0},
        {R"({"ChecksumToShow":["CRC"]})", 0, 0},
        {R"({"Other":[]})", 0, 0},
        {R"([1,2])", 0, 0},
        {"{broken", 0, 0},
        {"", 0, 0},
    };
    for (const auto& c : cases) {
        ChecksumExtend ext;
        // This pair must be gone after each parse, failed ones included; a failure leaves an empty
        // list.
        ext.pairs.emplace_back("old", "pair");
        EXPECT_EQ(ext.ParseShowJson(c.text), c.result) << c.text;
        EXPECT_EQ(ext.pairs.size(), c.pairs) << c.text;
        if (c.result) {
            EXPECT_EQ(ext.json, c.text);
        }
    }
    ChecksumExtend ext;
    ext.ParseShowJson(cases[0].text);
    EXPECT_EQ(ext.pairs[1].first, "Sum");
    EXPECT_EQ(ext.pairs[1].second, "99");
}

TEST(ChecksumExtend, FormatAndJsonOnlyWhenEnabled) {
    ChecksumExtend ext;
    ext.ParseShowJson(R"({"ChecksumToShow":[{"Name":"CRC","Value":"1234"},{"Name":"Sum","Value":"99"}]})");
    CString text("0x1234");
    CString json("untouched");
    EXPECT_EQ(ext.Format(text), 0);
    EXPECT_EQ(ext.ToJson(json), 0);
    EXPECT_EQ(text, "0x1234");
    EXPECT_EQ(json, "untouched");

    ext.enabled = 1;
    EXPECT_EQ(ext.Format(text), 1);
    EXPECT_EQ(text, "0x1234   ([CRC:1234][Sum:99])");
    EXPECT_EQ(ext.ToJson(json), 1);
    ChecksumExtend back;  // the JSON form reads back through the show format's element shape
    std::string show = json.str();
    // The array elements are alike in both forms, so changing the 14-character key is enough to
    // parse it.
    show.replace(show.find("ChecksumExtend"), 14, "ChecksumToShow");
    EXPECT_EQ(back.ParseShowJson(show.c_str()), 1);
    EXPECT_EQ(back.pairs, ext.pairs);

    ext.pairs.clear();
    EXPECT_EQ(ext.ToJson(json), 1);
    EXPECT_EQ(json, "{\r\n \"ChecksumExtend\":[]\r\n}");
    text.Empty();
    ext.Format(text);
    EXPECT_EQ(text, "   ()");
}
