// Bounded random-mutation fuzzing of the Intel HEX and S-record readers: a fixed seed and
// a fixed count, so a failure repeats. Built into the sanitizer builds like every test.
// Every input must end in 0 or a refusal with a line inside the input, and no byte may
// reach the buffer outside the load window.
#include <gtest/gtest.h>

#include <random>

#include "plugins/quarnel/QuarnelParse.h"
#include "project/tests/ImportRecords.h"

using namespace importtest;

namespace {

constexpr uint64_t kWindowAt = 0x100, kWindowLength = 0x8000;

// Memory the size of the window and a little around it; every write is checked.
struct CheckedMemory : IDataBuffer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kWindowAt + kWindowLength + 0x100, 0xFF);
    bool outside = false;
    int64_t Read(uint64_t a, uint8_t* d, uint64_t n) override {
        if (a + n > bytes.size()) return 0;
        memcpy(d, bytes.data() + a, n);
        return int64_t(n);
    }
    int64_t Write(uint64_t a, const uint8_t* s, uint64_t n) override {
        if (a < kWindowAt || a + n > kWindowAt + kWindowLength || a + n < a) {
            outside = true;
            return 0;
        }
        memcpy(bytes.data() + a, s, n);
        return int64_t(n);
    }
    int Init(uint64_t) override { return 0; }
    std::unique_ptr<uint8_t[]> BuildALV(uint32_t, int*) override { return nullptr; }
    uint64_t GetSize() override { return bytes.size(); }
    int GetRegions(std::vector<BufferRegionInfoExt>&) override { return 0; }
};

std::string Mutate(std::string s, std::mt19937& rng) {
    static const char alphabet[] = "0123456789ABCDEFabcdef:S\r\n \x00\xff";
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        size_t at = rng() % s.size();
        switch (rng() % 5) {
            case 0: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
            case 1: s.erase(at, 1 + rng() % 3); break;
            case 2: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            case 3: s[at] = char(s[at] ^ (1 << (rng() % 8))); break;
            case 4: {  // repeat a slice (whole records, partial lines)
                size_t len = 1 + rng() % 40;
                s.insert(at, s.substr(rng() % s.size(), len));
                break;
            }
        }
    }
    return s;
}

void Fuzz(const std::string& seed, bool hex, int rounds) {
    std::mt19937 rng(1);
    int refused = 0;
    CheckedMemory mem;
    for (int i = 0; i < rounds; ++i) {
        std::string input = Mutate(seed, rng);
        uint64_t lines = 1 + std::count(input.begin(), input.end(), '\n');
        mem.outside = false;
        bool word = rng() % 4 == 0, swap = rng() % 4 == 0;
        quarnel::Writer out(&mem, nullptr, 0x10, kWindowAt, kWindowLength, word, swap);
        quarnel::MemoryLines in(input.data(), input.size());
        quarnel::Failure f;
        int rc = hex ? quarnel::ParseIntelHex(in, out, f) : quarnel::ParseMotorolaS(in, out, f);
        ASSERT_FALSE(mem.outside) << "round " << i;
        if (rc != 0) {
            ++refused;
            ASSERT_TRUE(rc == QUARNEL_E_FORMAT || rc == QUARNEL_E_WINDOW || rc == QUARNEL_E_WRITE) << rc;
            ASSERT_LE(f.line, lines) << "round " << i;
            ASSERT_FALSE(f.text.empty());
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, rounds);
}

}  // namespace

TEST(ImportFuzzTest, IntelHexMutations) {
    std::string seed = HexLine(4, 0, {0, 0}) + HexLine(2, 0, {0, 1});
    for (int i = 0; i < 6; ++i) seed += HexLine(0, uint16_t(0x20 * i), std::vector<uint8_t>(16, uint8_t(i)));
    seed += HexLine(5, 0, {0, 0, 0, 0}) + HexEof();
    Fuzz(seed, true, 20000);
}

TEST(ImportFuzzTest, MotorolaSMutations) {
    std::string seed = SLine(0, 0, {'h'});
    for (int i = 0; i < 3; ++i) seed += SLine(1, uint32_t(0x40 + 0x20 * i), std::vector<uint8_t>(16, uint8_t(i)));
    seed += SLine(2, 0x000200, {1, 2, 3}) + SLine(3, 0x00000300, {4, 5}) + SLine(5, 5, {}) + SLine(9, 0, {});
    Fuzz(seed, false, 20000);
}
