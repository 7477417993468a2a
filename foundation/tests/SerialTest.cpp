#include <gtest/gtest.h>

#include "foundation/Serial.h"
#include "tests/support/TestSupport.h"

static std::string Bytes(const CSerial& s) {
    return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
}

TEST(Serial, LittleEndianValues) {
    CSerial s;
    s << uint32_t(0x12345678) << uint16_t(0xABCD) << uint8_t(7) << uint64_t(1);
    EXPECT_EQ(Bytes(s), std::string("\x78\x56\x34\x12\xCD\xAB\x07\x01\0\0\0\0\0\0\0", 15));
}

TEST(Serial, TextCharsets) {
    CSerial a;
    a << CString("AB");
    EXPECT_EQ(Bytes(a), std::string("AB\0", 3));
    CSerial w(SERIAL_CHARSET_UTF16LE);
    w << CString("AB");
    EXPECT_EQ(Bytes(w), std::string("A\0B\0\0\0", 6));
}

TEST(Serial, ShortReadThrowsAndKeepsBytes) {
    testsupport::LogCapture log;
    CSerial s;
    s << uint8_t(1) << uint8_t(2) << uint8_t(3);
    uint32_t v = 0;
    EXPECT_THROW(s >> v, CNVException);
    EXPECT_EQ(s.GetLength(), 3u);
    EXPECT_TRUE(log.Contains("BytesResidue=3 OutBytes=4"));
    EXPECT_TRUE(log.Contains("Serial >> Error"));
}
