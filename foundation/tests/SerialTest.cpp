#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/Serial.h"
#include "tests/support/TestSupport.h"

using testsupport::LogCapture;

static std::string Bytes(const CSerial& s) {
    if (!s.GetBuffer()) return std::string();
    return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
}

static CSerial Filled(size_t n) {
    CSerial s;
    for (size_t i = 0; i < n; ++i) s << uint8_t(i * 7 + 1);
    return s;
}

TEST(Serial, LittleEndianValues) {
    CSerial s;
    s << uint32_t(0x12345678) << uint16_t(0xABCD) << uint8_t(7) << uint64_t(1);
    EXPECT_EQ(Bytes(s), std::string("\x78\x56\x34\x12\xCD\xAB\x07\x01\0\0\0\0\0\0\0", 15));
    uint32_t a;
    uint16_t b;
    uint8_t c;
    uint64_t d;
    s >> a >> b >> c >> d;
    EXPECT_EQ(a, 0x12345678u);
    EXPECT_EQ(b, 0xABCD);
    EXPECT_EQ(c, 7);
    EXPECT_EQ(d, 1u);
    EXPECT_EQ(s.GetLength(), 0u);
}

TEST(Serial, SignedValuesUseTheirWidth) {
    CSerial s;
    s << int8_t(-1) << int16_t(-2) << int32_t(-3) << int64_t(INT64_MIN);
    EXPECT_EQ(Bytes(s), std::string("\xFF\xFE\xFF\xFD\xFF\xFF\xFF\0\0\0\0\0\0\0\x80", 15));
    int8_t a;
    int16_t b;
    int32_t c;
    int64_t d;
    s >> a >> b >> c >> d;
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, -2);
    EXPECT_EQ(c, -3);
    EXPECT_EQ(d, INT64_MIN);
}

TEST(Serial, TextLayoutsByCharset) {
    const CString nonAscii("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80");  // "Grüße € 😀"
    struct Case {
        int charset;
        CString text;
        std::string bytes;
    } cases[] = {
        {SERIAL_CHARSET_ANSI, "AB", std::string("AB\0", 3)},
        {SERIAL_CHARSET_UTF8, "AB", std::string("AB\0", 3)},
        {SERIAL_CHARSET_UTF16LE, "AB", std::string("A\0B\0\0\0", 6)},
        {SERIAL_CHARSET_ANSI, "", std::string("\0", 1)},
        {SERIAL_CHARSET_UTF16LE, "", std::string("\0\0", 2)},
        {7, "AB", std::string("AB\0", 3)},  // an unknown charset behaves as 0
        // The system code page is UTF-8: charsets 0 and 1 write the same bytes.
        {SERIAL_CHARSET_ANSI, nonAscii, std::string(nonAscii.GetString()) + '\0'},
        {SERIAL_CHARSET_UTF8, nonAscii, std::string(nonAscii.GetString()) + '\0'},
        {SERIAL_CHARSET_UTF16LE, nonAscii,
         std::string("G\0r\0\xFC\0\xDF\0e\0 \0\xAC\x20 \0\x3D\xD8\x00\xDE\0\0", 22)},
    };
    for (auto& c : cases) {
        CSerial s(c.charset);
        s << c.text << uint8_t(0x5A);
        EXPECT_EQ(Bytes(s), c.bytes + "\x5A") << c.charset << " " << c.text.GetString();
        // Every text reads back as it was written (charset 1 included), and the reader
        // stops after the terminator.
        CString back("unchanged");
        uint8_t after = 0;
        s >> back >> after;
        EXPECT_EQ(back, c.text) << c.charset;
        EXPECT_EQ(after, 0x5A);
    }
}

TEST(Serial, ByteStringsIgnoreTheCharset) {
    for (int cs : {0, 1, 2}) {
        CSerial s(cs);
        s << std::string("a\xFFz");
        EXPECT_EQ(Bytes(s), std::string("a\xFFz\0", 4));
        std::string back;
        s >> back;
        EXPECT_EQ(back, "a\xFFz");
    }
}

TEST(Serial, RawBlocksAndInterleaving) {
    CSerial s;
    const uint8_t two[] = {1, 2};
    s.SerialInBuff(2, two);
    uint8_t v = 0;
    s >> v;
    EXPECT_EQ(v, 1);
    s << uint8_t(3);
    s >> v;
    EXPECT_EQ(v, 2);
    s >> v;
    EXPECT_EQ(v, 3);

    s.SerialInBuff(0, nullptr);
    std::vector<uint8_t> block(10000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i % 251);
    s.SerialInBuff(uint32_t(block.size()), block.data());
    std::vector<uint8_t> out(block.size());
    s.SerialOutBuff(uint32_t(out.size()), out.data());
    EXPECT_EQ(out, block);
    EXPECT_EQ(s.GetLength(), 0u);
}

TEST(Serial, CapacityGrowsInPages) {
    CSerial one;
    one << uint8_t(1);
    EXPECT_EQ(one.GetCapacity(), 4096u);
    std::vector<uint8_t> big(4097);
    CSerial s;
    s.SerialInBuff(uint32_t(big.size()), big.data());
    EXPECT_EQ(s.GetCapacity(), 8192u);
    // Past that the capacity at least doubles, in whole pages.
    uint32_t last = s.GetCapacity();
    for (int i = 0; i < 200000; ++i) {
        s << uint32_t(i);
        if (s.GetCapacity() != last) {
            EXPECT_GE(s.GetCapacity(), 2 * last);
            EXPECT_EQ(s.GetCapacity() % 4096, 0u);
            last = s.GetCapacity();
        }
    }
    EXPECT_EQ(s.GetLength(), 4097u + 800000u);
}

TEST(Serial, CompactionAfterManyReads) {
    CSerial s = Filled(6000);
    for (int i = 0; i < 5000; ++i) {
        uint8_t v;
        s >> v;
        ASSERT_EQ(v, uint8_t(i * 7 + 1));
    }
    EXPECT_LT(s.GetReadPosition(), 5000u);  // compacted on the way
    EXPECT_EQ(s.GetLength(), 1000u);
    std::vector<uint8_t> rest(1000);
    s.SerialOutBuff(1000, rest.data());
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(rest[i], uint8_t((5000 + i) * 7 + 1));
    s << uint16_t(0x0102);
    EXPECT_EQ(Bytes(s), std::string("\x02\x01", 2));
}

TEST(Serial, CompactionOfEverythingReleasesStorage) {
    CSerial s = Filled(5000);
    std::vector<uint8_t> all(5000);
    s.SerialOutBuff(5000, all.data());
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_EQ(s.GetBuffer(), nullptr);
    s << uint16_t(0x0102);
    EXPECT_EQ(Bytes(s), std::string("\x02\x01", 2));
}

// The consumed front is only reclaimed once it is at least as large as what is left, so
// reading a large stream item by item copies each byte a bounded number of times.
TEST(Serial, CompactionWaitsForTheLargerPart) {
    CSerial s = Filled(100000);
    std::vector<uint8_t> chunk(5000);
    s.SerialOutBuff(5000, chunk.data());
    EXPECT_EQ(s.GetReadPosition(), 5000u);
    std::vector<uint8_t> more(45000);
    s.SerialOutBuff(45000, more.data());
    EXPECT_EQ(s.GetReadPosition(), 0u);  // 50000 consumed >= 50000 left
    EXPECT_EQ(s.GetLength(), 50000u);
    EXPECT_EQ(s.GetCapacity(), 53248u);  // 50000 rounded up to pages
    uint8_t v;
    s >> v;
    EXPECT_EQ(v, uint8_t(50000 * 7 + 1));
}

// A stream used as a queue (read some, write some, with a large residue) keeps its
// contents in order through slides and growth.
TEST(Serial, QueueUseKeepsOrder) {
    CSerial s;
    uint32_t written = 0, read = 0;
    for (int round = 0; round < 2000; ++round) {
        for (int i = 0; i < 37; ++i) s << written++;
        for (int i = 0; i < 29; ++i) {
            uint32_t v;
            s >> v;
            ASSERT_EQ(v, read++);
        }
    }
    while (s.GetLength()) {
        uint32_t v;
        s >> v;
        ASSERT_EQ(v, read++);
    }
    EXPECT_EQ(read, written);
}

TEST(Serial, ShortReadThrowsAndKeepsBytes) {
    LogCapture log;
    CSerial s;
    s << uint8_t(1) << uint8_t(2) << uint8_t(3);
    uint32_t v = 0;
    EXPECT_THROW(s >> v, CNVException);
    EXPECT_EQ(s.GetLength(), 3u);
    EXPECT_TRUE(log.Contains("BytesResidue=3 OutBytes=4"));
    EXPECT_TRUE(log.Contains("-E]SerialOut Error: Buffer=0x"));
    EXPECT_TRUE(log.Contains("-E]Serial >> Error\r\n"));
    uint8_t b = 0;
    s >> b;  // still readable
    EXPECT_EQ(b, 1);

    log.Clear();
    char dest[8];
    EXPECT_THROW(s.SerialOutBuff(3, dest), CNVException);
    EXPECT_EQ(s.GetLength(), 2u);
    EXPECT_TRUE(log.Contains("Serial Out Buffer Error: Buffer=0x"));
    EXPECT_TRUE(log.Contains("BytesResidue=2 OutBytes=3"));
    EXPECT_TRUE(log.Contains("]SerialOutBuff Error\r\n"));

    // A count that came from outside never allocates or reads past the end.
    log.Clear();
    EXPECT_THROW(s.SerialOutBuff(0xFFFFFFF0u, dest), CNVException);
    EXPECT_EQ(s.GetLength(), 2u);
}

TEST(Serial, ReadsFromAStreamWithoutStorage) {
    LogCapture log;
    CSerial s;
    uint64_t v;
    EXPECT_THROW(s >> v, CNVException);
    EXPECT_TRUE(log.Contains("BytesResidue=0 OutBytes=8"));
    for (int cs : {0, 1, 2}) {
        log.Clear();
        CSerial t(cs);
        CString text;
        EXPECT_THROW(t >> text, CNVException) << cs;
        EXPECT_TRUE(log.Contains("]SerialOut CString  Error\r\n")) << cs;
    }
}

TEST(Serial, Charset0TextEdges) {
    LogCapture log;
    CSerial s;
    s << uint8_t(9);
    uint8_t b;
    s >> b;
    // Nothing unread, but the storage exists: an empty text and a logged delete failure.
    CString text("old");
    s >> text;
    EXPECT_EQ(text, "");
    EXPECT_TRUE(log.Contains("Delete Buffer Error: Buffer Residue=0, Delete Length=1"));

    // No terminator among the unread bytes: a malformed stream, nothing is consumed.
    log.Clear();
    s.SerialInBuff(3, "xyz");
    text = "old";
    EXPECT_THROW(s >> text, CNVException);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(s.GetLength(), 3u);
    EXPECT_TRUE(log.Contains("No Terminator"));
}

TEST(Serial, Charset1TextEdges) {
    LogCapture log;
    CSerial s(SERIAL_CHARSET_UTF8);
    s << uint8_t(1);
    uint8_t b;
    s >> b;
    CString text("old");
    EXPECT_NO_THROW(s >> text);
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(log.Contains("]Serial Out String Failed:  ByteCnt=0\r\n"));
    EXPECT_TRUE(log.Contains("]Serial Out String Failed,dwStart=1,dwLen=0\r\n"));

    // Bytes that are not UTF-8: logged, thrown, nothing consumed, the text unchanged.
    log.Clear();
    s.SerialInBuff(4, "a\xFF" "b\0");
    EXPECT_THROW(s >> text, CNVException);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(s.GetLength(), 4u);
    EXPECT_TRUE(log.Contains("Serial Out String Failed: Translate UTF8 To MBCS Failed"));
    EXPECT_TRUE(log.Contains("Serial Out String Failed,dwStart=1,dwLen=4"));

    // Without a terminator: thrown, nothing consumed.
    CSerial t(SERIAL_CHARSET_UTF8);
    t.SerialInBuff(3, "abc");
    EXPECT_THROW(t >> text, CNVException);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(t.GetLength(), 3u);
}

TEST(Serial, Charset2TextEdges) {
    LogCapture log;
    CSerial s(SERIAL_CHARSET_UTF16LE);
    s.SerialInBuff(4, "\0\0A\0");
    CString text("old");
    s >> text;
    EXPECT_EQ(text, "");
    EXPECT_EQ(s.GetLength(), 2u);  // the empty text took 2 bytes

    // Nothing unread: nothing happens, nothing is logged.
    CSerial none(SERIAL_CHARSET_UTF16LE);
    none << uint8_t(1);
    uint8_t b;
    none >> b;
    text = "old";
    none >> text;
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(log.Lines().empty());

    // A lone byte, or whole units without a terminating one (an odd last byte after them):
    // no terminator, thrown, nothing consumed.
    CSerial one(SERIAL_CHARSET_UTF16LE);
    one << uint8_t('A');
    EXPECT_THROW(one >> text, CNVException);
    EXPECT_EQ(one.GetLength(), 1u);
    CSerial odd(SERIAL_CHARSET_UTF16LE);
    odd.SerialInBuff(5, "A\0B\0C");
    EXPECT_THROW(odd >> text, CNVException);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(odd.GetLength(), 5u);

    // An unpaired surrogate cannot be converted: thrown, nothing consumed, the text unchanged.
    CSerial bad(SERIAL_CHARSET_UTF16LE);
    bad.SerialInBuff(4, "\x00\xD8\0\0");
    EXPECT_THROW(bad >> text, CNVException);
    EXPECT_EQ(text, "old");
    EXPECT_EQ(bad.GetLength(), 4u);
}

// A loop that reads texts while bytes are unread ends on every input: each text either
// takes its bytes or throws. One byte without its terminator used to spin for ever.
TEST(Serial, TextLoopOverAnUnterminatedTailEnds) {
    struct Case {
        int charset;
        std::string bytes;
    };
    const Case cases[] = {
        {SERIAL_CHARSET_ANSI, "A"},           {SERIAL_CHARSET_UTF8, "A"},
        {SERIAL_CHARSET_UTF16LE, "A"},        {SERIAL_CHARSET_ANSI, std::string("ab\0c", 4)},
        {SERIAL_CHARSET_UTF8, "\xDD"},       {SERIAL_CHARSET_UTF16LE, std::string("A\0\0\0B", 5)},
    };
    for (const Case& c : cases) {
        CSerial s(c.charset);
        s.SerialInBuff(uint32_t(c.bytes.size()), c.bytes.data());
        int reads = 0;
        bool thrown = false;
        try {
            while (s.GetLength() > 0 && reads < 100) {
                CString text;
                s >> text;
                ++reads;
            }
        } catch (const CNVException&) {
            thrown = true;
        }
        EXPECT_TRUE(thrown) << c.charset << " " << c.bytes.size();
        EXPECT_LT(reads, 100) << c.charset << " " << c.bytes.size();
    }
    // The same for the byte strings of any charset.
    CSerial s;
    s.SerialInBuff(1, "A");
    std::string bytes;
    EXPECT_THROW(s >> bytes, CNVException);
    EXPECT_EQ(s.GetLength(), 1u);
}

TEST(Serial, UnconvertibleTextIsRefused) {
    LogCapture log;
    CSerial s(SERIAL_CHARSET_UTF16LE);
    s << uint8_t(1);
    EXPECT_THROW(s << CString("bad \xFF text"), CNVException);
    EXPECT_EQ(s.GetLength(), 1u);
    EXPECT_TRUE(log.Contains("Serial String In Buffer, String=bad \xFF text,CharSet=2"));
    EXPECT_TRUE(log.Contains("]SerialIn String  Error: Memory Alloc\r\n"));
}

TEST(Serial, BufferOperations) {
    LogCapture log;
    CSerial s = Filled(10);
    EXPECT_EQ(s.DeleteBuffer(11), -1);
    EXPECT_TRUE(log.Contains("Delete Buffer Error: Buffer Residue=10, Delete Length=11"));
    EXPECT_EQ(s.GetLength(), 10u);
    EXPECT_EQ(s.DeleteBuffer(4), 0);
    EXPECT_EQ(s.GetLength(), 6u);
    EXPECT_EQ(s.GetBuffer()[0], uint8_t(4 * 7 + 1));

    EXPECT_EQ(s.IncreaseBuffer(100), 0);
    EXPECT_EQ(s.GetLength(), 6u);  // room only, no bytes
    EXPECT_GE(s.GetCapacity() - s.GetReadPosition() - s.GetLength(), 100u);

    // A size that no 32-bit capacity can hold is refused without allocating.
    log.Clear();
    EXPECT_EQ(s.IncreaseBuffer(0xFFFFFFFFu), -1);
    EXPECT_TRUE(log.Contains("IncreaseBuffer Error: dwSize=0"));
    EXPECT_EQ(s.GetLength(), 6u);
    log.Clear();
    EXPECT_THROW(s.SerialInBuff(0xFFFFF000u, "x"), CNVException);
    EXPECT_TRUE(log.Contains("IncreaseBuffer Error: dwSize=0"));
    EXPECT_TRUE(log.Contains("]IncreaseBuffer Error\r\n"));
    EXPECT_EQ(s.GetLength(), 6u);

    EXPECT_EQ(s.ClearBuffer(), 0);
    EXPECT_EQ(s.GetBuffer(), nullptr);
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(s.GetCapacity(), 0u);
    EXPECT_EQ(s.GetReadPosition(), 0u);
}

TEST(Serial, MoveTakesTheBytes) {
    CSerial a(SERIAL_CHARSET_UTF16LE);
    a << uint16_t(0x4142);
    CSerial b(std::move(a));
    EXPECT_EQ(Bytes(b), "\x42\x41");
    EXPECT_EQ(b.GetCharset(), SERIAL_CHARSET_UTF16LE);
    EXPECT_EQ(a.GetLength(), 0u);
    EXPECT_EQ(a.GetBuffer(), nullptr);
    CSerial c;
    c << uint8_t(1);
    c = std::move(b);
    EXPECT_EQ(Bytes(c), "\x42\x41");
}
