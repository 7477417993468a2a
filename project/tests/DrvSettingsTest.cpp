/*
 * Checks the timing and voltage settings of a chip driver along two paths: text set by property
 * name, and the binary stream that Serialize writes and Deserialize reads back. Both streams start
 * with a version word, 2 for timing and 1 for voltage, followed by three 32-bit words an entry:
 * the value and two further words. SetProperty fills the value, while m_bPresent becomes 1 only
 * after a complete read.
 */
#include <gtest/gtest.h>

#include "project/ChipDrvSettings.h"
#include "project/tests/ChipSettingsBytes.h"
#include "tests/support/TestSupport.h"

using namespace chipbytes;

TEST(DrvTime, PropertiesByNameInAnyCase) {
    CChipDrvTime t;
    EXPECT_EQ(t.SetProperty("accesstime", "250"), 0);
    // The number is read as a prefix: leading blanks are skipped and reading stops at the first
    // character that does not fit, so this gives -7. Text without digits stores 0 and still counts
    // as success.
    EXPECT_EQ(t.SetProperty("LOCKSECURETIME", " -7xyz"), 0);
    EXPECT_EQ(t.SetProperty("UnlockTimeout", "abc"), 0);
    EXPECT_EQ(t.m_entries[0].value, 250);
    EXPECT_EQ(t.m_entries[5].value, -7);
    EXPECT_EQ(t.m_entries[10].value, 0);
    EXPECT_EQ(t.m_bPresent, 0u);  // only the readers set it
}

TEST(DrvSettings, UnknownPropertyRefusedWithTheNameAsGiven) {
    testsupport::LogCapture log;
    CChipDrvTime t;
    CChipDrvVoltage v;
    EXPECT_EQ(t.SetProperty("AccessTimeX", "1"), -3);
    EXPECT_EQ(v.SetProperty("vpp3", "1"), -3);
    EXPECT_TRUE(log.Contains("Property Name=AccessTimeX Not Support, Please Check First"));
    EXPECT_TRUE(log.Contains("Property Name=vpp3 Not Support, Please Check First"));
    for (const auto& e : t.m_entries) EXPECT_EQ(e.value, 0);
}

TEST(DrvVoltage, TextsToTensOfMillivolts) {
    struct Case {
        const char* text;
        // Volts times 100. In double arithmetic 2.55 * 100 falls just below 255, so plain
        // truncation would store 254, while 0.004 must still drop to 0.
        int32_t stored;
    } const cases[] = {
        {"3.3", 330}, {"5", 500}, {"1.25", 125}, {"12.5", 1250}, {"0.004", 0},
        {"1.8", 180}, {"2.55", 255}, {"0.01", 1}, {"", 0}, {"abc", 0}, {"-1.2", -120},
    };
    for (const auto& c : cases) {
        CChipDrvVoltage v;
        ASSERT_EQ(v.SetProperty("VPP1", c.text), 0);
        EXPECT_EQ(v.m_entries[8].value, c.stored) << c.text;
    }
}

TEST(DrvSettings, GoldenStreams) {
    CChipDrvTime t;
    t.SetProperty("ACCESSTIME", "250");
    t.SetProperty("UNLOCKTIMEOUT", "9");
    t.m_entries[1].word1 = 7;  // words a project stream supplied travel unchanged
    CSerial s;
    s << uint8_t(0xEE);  // Serialize empties the stream first
    EXPECT_EQ(t.Serialize(s), 1);
    Le want;
    want.u32(2).u32(250).u32(0).u32(0).u32(0).u32(7).u32(0);
    for (int i = 2; i < 10; ++i) want.u32(0).u32(0).u32(0);
    want.u32(9).u32(0).u32(0);
    EXPECT_EQ(Bytes(s), want.b);

    CChipDrvVoltage v;
    v.SetProperty("VCCR", "3.3");
    v.SetProperty("vpp2", "12");
    // The stream still holds the timing data here, so the 124 bytes checked below also show that
    // it was emptied.
    EXPECT_EQ(v.Serialize(s), 1);
    Le wantV;
    wantV.u32(1).u32(330).u32(0).u32(0);
    for (int i = 1; i < 9; ++i) wantV.u32(0).u32(0).u32(0);
    wantV.u32(1200).u32(0).u32(0);
    EXPECT_EQ(Bytes(s), wantV.b);
    EXPECT_EQ(s.GetLength(), 4u + 10u * 12u);
}

TEST(DrvSettings, ReadBackSetsPresentAndKeepsFurtherWords) {
    CChipDrvTime t;
    for (int i = 0; i < 11; ++i) t.m_entries[size_t(i)] = {i + 1, 100 + i, -i};
    CSerial s;
    t.Serialize(s);
    CChipDrvTime back;
    EXPECT_EQ(back.Deserialize(s), 1);
    EXPECT_EQ(back.m_bPresent, 1u);
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(back.m_entries[size_t(i)].value, i + 1);
        EXPECT_EQ(back.m_entries[size_t(i)].word1, 100 + i);
        EXPECT_EQ(back.m_entries[size_t(i)].word2, -i);
    }
    back.Reset();
    EXPECT_EQ(back.m_bPresent, 0u);
    // The OR is 0 only when all three words are, so Reset has to clear the further words too.
    for (const auto& e : back.m_entries) EXPECT_EQ(e.value | e.word1 | e.word2, 0);
}

TEST(DrvSettings, OtherVersionRefusedShortStreamThrows) {
    CChipDrvTime t;
    CSerial s;
    Load(s, Le().u32(1).u32(5).b);  // a timing stream of version 1
    EXPECT_EQ(t.Deserialize(s), 0);
    EXPECT_EQ(t.m_bPresent, 0u);
    EXPECT_EQ(s.GetLength(), 4u);  // nothing read after the version word

    CChipDrvVoltage v;
    Load(s, Le().u32(2).b);  // the timing version is not the voltage version
    EXPECT_EQ(v.Deserialize(s), 0);

    testsupport::LogCapture log;
    v.SetProperty("VCCR", "5");
    // The version is accepted, but entry 0 has only two of its three words, so the read throws
    // within the first entry.
    Load(s, Le().u32(1).u32(1).u32(2).b);
    EXPECT_THROW(v.Deserialize(s), CNVException);
    EXPECT_EQ(v.m_bPresent, 0u);
    EXPECT_EQ(v.m_entries[0].value, 500);  // untouched by the failed read
}
