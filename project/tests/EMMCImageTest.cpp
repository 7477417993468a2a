// eMMC image files: header and section checks, the partition list and device chunk list,
// the key scrambling routine, and the option stream built from an image.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "foundation/Checksum.h"
#include "foundation/Serial.h"
#include "project/emmc/EMMCProject.h"
#include "project/emmc/ImgFile.h"
#include "project/tests/EMMCFixture.h"

// The largest single allocation of this test program since the counter was last reset: the
// image reader must not take memory for what a file only claims.
// The replacements stay out of line: inlined into a new-expression's clean-up, the compiler
// would pair the malloc inside with a free it takes for the wrong deallocator.
static std::atomic<size_t> g_largestNew{0};
[[gnu::noinline]] void* operator new(size_t n) {
    size_t seen = g_largestNew.load();
    while (n > seen && !g_largestNew.compare_exchange_weak(seen, n)) {
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using emmctest::Path;

int ReadImage(const std::string& path, ImgPartitionList* parts = nullptr) {
    uint8_t card[kImgCardRecordSize];
    ImgDeviceConfig config;
    ImgPartitionList own;
    CSerial extra;
    CImgFile f(path);
    return f.Read(card, config, parts ? *parts : own, extra);
}

void Patch(const std::string& path, long offset, std::string bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

void FixHeaderCrc(const std::string& path) {
    std::string data;
    ASSERT_TRUE(fsx::ReadFile(path, data));
    uint16_t crc = 0;
    Crc16Update(data.data(), crc, 30);
    Patch(path, 30, std::string{char(crc), char(crc >> 8)});
}

TEST(EMMCImage, ReadsSampleImage) {
    const std::string path = Path("a.emimg");
    ASSERT_TRUE(emmctest::SampleImage().Write(path));
    uint8_t card[kImgCardRecordSize];
    ImgDeviceConfig config;
    ImgPartitionList parts;
    CSerial extra;
    CImgFile f(path);
    ASSERT_EQ(f.Read(card, config, parts, extra), 0);
    EXPECT_EQ(config.flags, 0x1F7u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(config.rpmbKey[i], i + 1);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].name, "User");
    EXPECT_EQ(parts[1].start, 0x400000u);
    EXPECT_EQ(card[kCardRecordExtCSDOffset + 5], 5);
    EXPECT_EQ(extra.GetLength(), 56u);
}

// Header errors, each on a copy of a good image.
TEST(EMMCImage, HeaderErrors) {
    struct Case {
        const char* what;
        long offset;
        std::string bytes;
        bool fixCrc;
        int expect;
    } cases[] = {
        {"magic's fourth byte", 3, std::string(1, 'X'), true, IMG_ERR_MAGIC},
        {"header crc", 20, std::string(1, '\x55'), false, IMG_ERR_CRC},
        {"version 1", 18, std::string(1, '\x01'), true, IMG_ERR_VERSION},
        {"ten sections", 4, std::string("\x0a\0\0\0", 4), true, IMG_ERR_SHORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path("h.emimg");
        ASSERT_TRUE(emmctest::SampleImage().Write(path));
        Patch(path, c.offset, c.bytes);
        if (c.fixCrc) FixHeaderCrc(path);
        if (c.expect != 0) {
            EXPECT_EQ(ReadImage(path), c.expect);
        }
    }
    // A 31-byte file is a short read.
    std::string data;
    ASSERT_TRUE(fsx::ReadFile(Path("h.emimg"), data));
    ASSERT_TRUE(fsx::WriteFileAtomic(Path("short.emimg"), data.substr(0, 31)));
    EXPECT_EQ(ReadImage(Path("short.emimg")), IMG_ERR_SHORT);
    EXPECT_EQ(ReadImage(Path("missing.emimg")), IMG_ERR_SHORT);
}

// The card record is taken only at exactly 291 bytes; its checksum is looked at first.
TEST(EMMCImage, CardRecordSizeAndChecksum) {
    for (size_t size : {size_t(290), size_t(292)}) {
        CImgWriter w;
        w.Add(6, std::string(size, '\x01'));
        ASSERT_TRUE(w.Write(Path("c.emimg")));
        EXPECT_EQ(ReadImage(Path("c.emimg")), IMG_ERR_SHORT) << size;
    }
    CImgWriter w;
    w.Add(6, std::string(290, '\x01'));
    ASSERT_TRUE(w.Write(Path("c.emimg")));
    Patch(Path("c.emimg"), 32 + 14, "\xEE");  // the section's CRC
    EXPECT_EQ(ReadImage(Path("c.emimg")), IMG_ERR_CRC);
}

// Type 0 entries are skipped unread; type 8 and unknown sections are checked, then ignored;
// a scrambled data section is found whichever way it is read, again and again.
TEST(EMMCImage, CheckedAndSkippedSections) {
    CImgWriter w = emmctest::SampleImage();
    w.Add(8, std::string(3000, '\x77'));
    w.Add(42, "anything");
    w.sections.insert(w.sections.begin(), ImgSection{0, "", 0});
    ASSERT_TRUE(w.Write(Path("s.emimg")));
    // The empty entry's offset points past the end: it must not be read.
    Patch(Path("s.emimg"), 32 + 2, std::string("\xff\xff\xff\x7f", 4));
    EXPECT_EQ(ReadImage(Path("s.emimg")), 0);
    EXPECT_EQ(ReadImage(Path("s.emimg")), 0);

    std::string data;
    ASSERT_TRUE(fsx::ReadFile(Path("s.emimg"), data));
    data[data.size() - 12] ^= 0x5A;  // inside the type 8 section
    ASSERT_TRUE(fsx::WriteFileAtomic(Path("s.emimg"), data));
    EXPECT_EQ(ReadImage(Path("s.emimg")), IMG_ERR_CRC);
    EXPECT_EQ(ReadImage(Path("s.emimg")), IMG_ERR_CRC);
}

// Declared section lengths are checked against the file before anything is allocated or
// read for them: a 64-byte image that claims a 128 MiB section is a short file at once (it
// used to take gigabytes and over a minute).
TEST(EMMCImage, DeclaredLengthsPastTheFileAreShort) {
    for (uint16_t type : {4, 5, 6, 7, 8, 9}) {
        SCOPED_TRACE(type);
        CImgWriter w;
        w.Add(type, std::string(16, '\x01'));
        ASSERT_TRUE(w.Write(Path("big.emimg")));
        std::string data;
        ASSERT_TRUE(fsx::ReadFile(Path("big.emimg"), data));
        ASSERT_EQ(data.size(), 64u);
        Patch(Path("big.emimg"), 32 + 10, std::string("\x00\x00\x00\x08", 4));  // 128 MiB
        g_largestNew = 0;
        EXPECT_EQ(ReadImage(Path("big.emimg")), IMG_ERR_SHORT);
        EXPECT_LT(g_largestNew.load(), size_t(1) << 16);
        // An offset past the end with a small length too.
        ASSERT_TRUE(w.Write(Path("far.emimg")));
        Patch(Path("far.emimg"), 32 + 2, std::string("\x00\x00\x00\x80", 4));
        EXPECT_EQ(ReadImage(Path("far.emimg")), IMG_ERR_SHORT);
    }
}

// A partition list announcing more chunks than it holds is refused, not reserved for.
TEST(EMMCImage, PartitionListCountsAreChecked) {
    CSerial s;
    s << uint32_t(1) << std::string("User") << uint32_t(0) << uint32_t(0) << uint64_t(0) << uint64_t(0)
      << uint64_t(0) << uint32_t(0) << uint32_t(0xFFFFFFF0) << uint32_t(0);
    ImgPartitionList parts;
    EXPECT_THROW(CImgFile::ReadPartitionList(s, parts), CNVException);

    CImgWriter w;
    w.Add(5, std::string("\x05\0\0\0", 4));  // five partitions, none there
    ASSERT_TRUE(w.Write(Path("p.emimg")));
    EXPECT_EQ(ReadImage(Path("p.emimg")), IMG_ERR_SHORT);
}

TEST(EMMCImage, ChunkListAddsPartitionStartAndCode) {
    ImgPartitionList parts = emmctest::SamplePartitions();
    CSerial s;
    CImgFile::WriteSection(parts, s);
    ASSERT_EQ(s.GetLength(), 4u + 2 * kChunkEntrySize);
    uint32_t count, sector0, sector1;
    uint8_t entry[24];
    s >> count >> sector0;
    s.SerialOutBuff(24, entry);
    EXPECT_EQ(entry[23], 1);  // Boot1's code in the last field byte
    s >> sector1;
    s.SerialOutBuff(24, entry);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(sector0, 0u);
    EXPECT_EQ(sector1, 0x2003u);
    EXPECT_EQ(entry[23], 0);
    EXPECT_EQ(parts[0].chunks[0].field[15], 1);  // the record keeps the change
}

TEST(EMMCImage, ScramblingTwiceGivesTheKeyBack) {
    const uint8_t mask[8] = {1, 2, 3, 4, 0xF0, 0x0F, 0xFF, 0};
    uint8_t key[32], once[32], twice[32];
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(i * 7);
    UnscrambleKey(mask, key, once);
    UnscrambleKey(mask, once, twice);
    EXPECT_EQ(std::memcmp(key, twice, 32), 0);
    EXPECT_EQ(once[6], uint8_t(key[6] ^ 0x00));
    EXPECT_EQ(once[7], uint8_t(key[7] ^ 0xFF));
}

// The option stream built from an image reads back through the options class; two builds
// differ in salt and scrambled key but carry the same key.
TEST(EMMCImage, BuildsOptionStreamFromImage) {
    ASSERT_TRUE(emmctest::SampleImage().Write(Path("b.emimg")));
    EMMCImageContext ctx;
    CSerial one, two;
    ASSERT_EQ(BuildEMMCImage(ctx, one, Path("b.emimg")), 0);
    EXPECT_EQ(ctx.checksumTotal, 0x10u + 0x20u);
    ASSERT_EQ(BuildEMMCImage(ctx, two, Path("b.emimg")), 0);
    ASSERT_EQ(one.GetLength(), two.GetLength());
    EXPECT_NE(std::memcmp(one.GetBuffer() + 256, two.GetBuffer() + 256, 16), 0);

    CeMMCOption a, b;
    ASSERT_EQ(a.Deserialize(one), 1);
    ASSERT_EQ(b.Deserialize(two), 1);
    EXPECT_EQ(one.GetLength(), 0u);
    EXPECT_EQ(std::memcmp(a.m_rpmbKey, b.m_rpmbKey, 32), 0);
    EXPECT_EQ(a.m_rpmbKey[31], 32);
    EXPECT_EQ(a.m_operation, 1u);
    EXPECT_EQ(a.m_flags, 0x1F7u);
    EXPECT_EQ(a.m_chunkValue, 7u);
    EXPECT_EQ(a.m_chunkCount, 2u);
    EXPECT_EQ(a.m_chunkSum, uint16_t(0x1234 + 0x0001));
    EXPECT_EQ(a.m_extCSD[100], 100);
    EXPECT_EQ(a.m_image, Path("b.emimg"));
    EXPECT_EQ(a.m_checksumsPresent, 1u);
    EXPECT_EQ(a.m_partSums[1].value, 0x20u);
    EXPECT_EQ(a.m_header[12], 1);
    EXPECT_EQ(a.m_header[20], 1);
}

TEST(EMMCImage, BuildNeedsTheChecksumRecords) {
    CImgWriter w = emmctest::SampleImage();
    w.sections.back().data.resize(55);
    ASSERT_TRUE(w.Write(Path("n.emimg")));
    EMMCImageContext ctx;
    CSerial out;
    EXPECT_EQ(BuildEMMCImage(ctx, out, Path("n.emimg")), IMG_ERR_SHORT);
    EXPECT_EQ(BuildEMMCImage(ctx, out, Path("none.emimg")), -1);
}

}  // namespace
