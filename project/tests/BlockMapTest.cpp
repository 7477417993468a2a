/*
 * Tests how BuildAlvMap condenses a buffer into entries and how ParseAlvMap reads them back. An
 * entry holds a kind, a start address and a value: kind 1 is a run of blocks repeating one 32-bit
 * word, kind 0 a run of mixed data with value 0. Most tests lay out a MemBuffer, build a map from
 * its source and compare the parsed entries. Refusals show as a null map with a reason code.
 */
#include "project/BlockMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// An in-memory buffer: `data` over [0, size); bytes outside the regions read as the read
// fill byte (the reader leaves them as prefilled).
struct MemBuffer {
    std::vector<uint8_t> data;
    AlvSource source;

    MemBuffer(uint64_t size, std::vector<BufferRegionInfo> regions, uint8_t readFill) : data(size, 0) {
        source.size = size;
        source.hasStorage = true;
        source.regions = std::move(regions);
        source.readFill = readFill;
        // The lambda captures this, so a MemBuffer must stay where it was built: a copy's source
        // would still read the first object. Region ends are inclusive, and bytes outside the
        // regions leave dest untouched.
        source.read = [this](uint64_t address, uint8_t* dest, uint64_t n) {
            for (uint64_t i = 0; i < n; ++i)
                for (const auto& r : source.regions)
                    if (address + i >= r.start && address + i <= r.end && address + i < data.size())
                        dest[i] = data[address + i];
        };
    }
    void Fill(uint64_t from, uint64_t n, uint8_t v) { memset(data.data() + from, v, n); }
    void Word(uint64_t from, uint64_t n, uint32_t w) {
        for (uint64_t i = 0; i < n; i += 4) memcpy(data.data() + from + i, &w, 4);
    }
    // Gives 1, 8, 15, 22, 29 and so on, so neighbouring words differ and a block of it cannot pass
    // as uniform.
    void Noise(uint64_t from, uint64_t n) {
        for (uint64_t i = 0; i < n; ++i) data[from + i] = uint8_t(i * 7 + 1);
    }
};

std::vector<AlvEntry> Entries(const std::unique_ptr<uint8_t[]>& map, AlvHeader* header = nullptr) {
    AlvHeader h;
    std::vector<AlvEntry> e;
    EXPECT_TRUE(ParseAlvMap(map.get(), AlvMapBytes(map.get()), h, e));
    if (header) *header = h;
    return e;
}

constexpr uint32_t L = 0x40;

}  // namespace

TEST(BlockMap, BlockLengthComesFromTheSectorSizeWhenUsable) {
    // A sector size is used as it is when it is a nonzero multiple of 4; 0, 2, 6 and 0x1001 fall
    // back to 0x10000.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0x10000}, {2, 0x10000}, {6, 0x10000}, {4, 4}, {512, 512}, {0x20000, 0x20000}, {0x1001, 0x10000}};
    for (auto [sector, expected] : cases) EXPECT_EQ(AlvBlockLength(sector), expected) << sector;
}

TEST(BlockMap, RefusesBlockLengthsThatAreNotWholeWords) {
    MemBuffer b(0x100, {{"R", 0, 0xFF}}, 0xFF);
    for (uint32_t bad : {0u, 6u, 2u, 0x41u}) {
        int why = 0;
        EXPECT_EQ(BuildAlvMap(b.source, bad, &why), nullptr) << bad;
        EXPECT_EQ(why, ALV_BAD_BLOCK_LENGTH);
    }
    // The preset -99 shows that a successful build writes the reason code too.
    int why = -99;
    auto map = BuildAlvMap(b.source, 4, &why);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(why, ALV_OK);
}

TEST(BlockMap, EmptyBufferGivesHeaderOnly) {
    AlvSource none;  // no storage, size 0
    auto map = BuildAlvMap(none, L, nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(AlvMapBytes(map.get()), 32u);
    // Byte 8 holds the block length, byte 12 the entry count and byte 16 the header size of 32;
    // unlisted bytes are zero.
    const uint8_t header[32] = {'A', 'L', 'V', 'F', 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0};
    EXPECT_EQ(memcmp(map.get(), header, 32), 0);
}

TEST(BlockMap, HeaderCarriesSizeAndBlockLength) {
    // The size is no multiple of 0x100, which shows that the header keeps it unrounded.
    MemBuffer b(0x1234, {{"R", 0, 0x1233}}, 0);
    AlvHeader h;
    Entries(BuildAlvMap(b.source, 0x100, nullptr), &h);
    EXPECT_EQ(h.size, 0x1234u);
    EXPECT_EQ(h.blockLength, 0x100u);
}

TEST(BlockMap, BufferBeyondFourGiBIsRefused) {
    AlvSource big;
    // No read function is set, and calling an empty std::function throws, so the refusal must come
    // before any read.
    big.size = (uint64_t(1) << 32) + 4;
    big.hasStorage = true;
    big.regions = {{"R", 0, big.size - 1}};
    int why = 0;
    EXPECT_EQ(BuildAlvMap(big, 0x10000, &why), nullptr);
    EXPECT_EQ(why, ALV_TOO_LARGE);
}

// Each case: buffer layout and content, and the entries the map must hold.
struct WalkCase {
    const char* name;
    uint64_t size;
    std::vector<BufferRegionInfo> regions;
    uint8_t readFill;
    std::function<void(MemBuffer&)> content;
    std::vector<AlvEntry> expected;
};

TEST(BlockMap, WalkGivesOneEntryPerChange) {
    // Expected entries appear only where kind or value changes. A uniform zero block after data
    // adds none, because a data entry also carries value 0; a gap filled with 0xFF does start a
    // new entry.
    const WalkCase cases[] = {
        {"one uniform region", 4 * L, {{"R", 0, 4 * L - 1}}, 0xFF,
         [](MemBuffer& b) { b.Word(0, 4 * L, 0x11223344); },
         {{1, 0, 0x11223344}}},
        {"alternating data and uniform", 6 * L, {{"R", 0, 6 * L - 1}}, 0xFF,
         [](MemBuffer& b) {
             b.Noise(0, 2 * L);           // blocks 0, 1: one data run
             b.Word(2 * L, 2 * L, 0x5A5A5A5A);  // blocks 2, 3
             b.Noise(4 * L, L);           // block 4
             b.Word(5 * L, L, 0x01020304);  // block 5
         },
         {{0, 0, 0}, {1, 2 * L, 0x5A5A5A5A}, {0, 4 * L, 0}, {1, 5 * L, 0x01020304}}},
        {"zero after data continues the data run", 3 * L, {{"R", 0, 3 * L - 1}}, 0xFF,
         [](MemBuffer& b) { b.Noise(0, L); },
         {{0, 0, 0}}},
        {"gap between regions reads as fill", 5 * L, {{"A", 0, L - 1}, {"B", 3 * L, 5 * L - 1}}, 0xFF,
         [](MemBuffer& b) { b.Noise(0, L); b.Noise(3 * L, 2 * L); },
         {{0, 0, 0}, {1, L, 0xFFFFFFFF}, {0, 3 * L, 0}}},
        {"gap joins a run of the same value", 5 * L, {{"A", 0, L - 1}, {"B", 3 * L, 5 * L - 1}}, 0xFF,
         [](MemBuffer& b) { b.Fill(0, L, 0xFF); b.Noise(3 * L, 2 * L); },
         {{1, 0, 0xFFFFFFFF}, {0, 3 * L, 0}}},
        {"gap of fill 00 after data continues the data run", 3 * L, {{"A", 0, L - 1}, {"B", 2 * L, 3 * L - 1}}, 0x00,
         [](MemBuffer& b) { b.Noise(0, L); b.Word(2 * L, L, 0x77777777); },
         {{0, 0, 0}, {1, 2 * L, 0x77777777}}},
        {"region starting late", 3 * L, {{"A", 2 * L, 3 * L - 1}}, 0xFF,
         [](MemBuffer& b) { b.Word(2 * L, L, 0xA5A5A5A5); },
         {{1, 0, 0xFFFFFFFF}, {1, 2 * L, 0xA5A5A5A5}}},
        {"short last block stays uniform", 10, {{"R", 0, 9}}, 0xFF,
         [](MemBuffer& b) { b.Fill(0, 10, 0xAA); },
         {{1, 0, 0xAAAAAAAA}}},
        {"short last block with data", 14, {{"R", 0, 13}}, 0xFF,
         [](MemBuffer& b) { b.Fill(0, 14, 0xAA); b.data[13] = 0; },
         {{1, 0, 0xAAAAAAAA}, {0, 8, 0}}},
        {"last block shorter than a word is its own word", 10, {{"R", 0, 9}}, 0xFF,
         [](MemBuffer& b) { b.Fill(0, 10, 0xAA); b.data[9] = 0; },
         {{1, 0, 0xAAAAAAAA}, {1, 8, 0x00AA00AA}}},
    };
    for (const auto& c : cases) {
        MemBuffer b(c.size, c.regions, c.readFill);
        c.content(b);
        // The buffers of 10 and 14 bytes use 8-byte blocks, leaving a short last block. With 10
        // bytes that block is AA 00, which repeated to a full word reads 0x00AA00AA.
        const uint32_t len = c.size < L ? 8 : L;
        int why = -99;
        auto map = BuildAlvMap(b.source, len, &why);
        ASSERT_NE(map, nullptr) << c.name;
        EXPECT_EQ(why, ALV_OK) << c.name;
        EXPECT_EQ(Entries(map), c.expected) << c.name;
    }
}

// Capacity: a region whose inclusive end lies on a block start adds no spare entry, so a
// walk that needs one more entry (the tail beyond the region) finds no room.
TEST(BlockMap, WalkBeyondCapacityGivesNoMap) {
    auto build = [](uint64_t regionEnd, int* why) {
        MemBuffer b(6 * L, {{"R", 0, regionEnd}}, 0xFF);
        b.Noise(0, L);
        b.Word(L, L, 0x5A5A5A5A);
        b.Noise(2 * L, L);
        b.Word(3 * L, L, 0x5A5A5A5A);
        // Either region end leaves block 4 mixed: zero bytes up to the end, 0xFF after it. Block 5
        // lies outside the region and reads as 0xFF, so the six blocks alternate between data and
        // uniform and need six entries.
        b.Fill(4 * L, 4, 0x00);  // block 4 holds data and fill
        return BuildAlvMap(b.source, L, why);
    };
    int why = 0;
    EXPECT_EQ(build(4 * L, &why), nullptr);  // capacity 5, walk needs 6
    EXPECT_EQ(why, ALV_TOO_MANY_ENTRIES);
    auto map = build(4 * L + 3, &why);       // capacity 6
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(Entries(map).size(), 6u);
    EXPECT_EQ(Entries(map).back(), (AlvEntry{1, 5 * L, 0xFFFFFFFF}));
}

TEST(BlockMap, CapacityAboveLimitGivesNoMap) {
    // 4-byte blocks over 4 MiB: more than 0x100000 possible entries.
    AlvSource s;
    // Divided into 4-byte blocks this makes 0x100001, one more than 0x100000.
    s.size = 4 * 1024 * 1024 + 4;
    s.hasStorage = true;
    s.regions = {{"R", 0, s.size - 1}};
    int why = 0;
    EXPECT_EQ(BuildAlvMap(s, 4, &why), nullptr);
    EXPECT_EQ(why, ALV_TOO_MANY_ENTRIES);
}

TEST(BlockMap, ParseRefusesWhatIsNotAMap) {
    AlvHeader h;
    std::vector<AlvEntry> e;
    // 41 bytes are the 32-byte header plus one 9-byte entry: one byte of kind, four of address and
    // four of value. The count at byte 12 is 1, so cutting a single byte must fail.
    uint8_t bytes[41] = {'A', 'L', 'V', 'F', 0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 32};
    EXPECT_TRUE(ParseAlvMap(bytes, sizeof bytes, h, e));
    EXPECT_FALSE(ParseAlvMap(bytes, 40, h, e));  // the counted entry is cut short
    bytes[0] = 'X';
    EXPECT_FALSE(ParseAlvMap(bytes, sizeof bytes, h, e));
}
