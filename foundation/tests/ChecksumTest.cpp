/*
 * Checks the checksum functions against fixed values and, for a large block, against zlib's crc32.
 * The CRC tests feed the same bytes whole and in pieces, since the running value has to survive
 * any split. The digest test compares hexadecimal text for inputs chosen around the block size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

#include "foundation/Checksum.h"
#include "foundation/Utils.h"

// The array also holds a NUL, so the tests pass the length 9 themselves.
static const char kDigits[] = "123456789";

TEST(Checksum, Crc16Xmodem) {
    uint16_t v = 0;
    // The checksum comes back through the second argument; the return value is a separate 0.
    EXPECT_EQ(Crc16Update(kDigits, v, 9), 0);
    EXPECT_EQ(v, 0x31C3);
    // The running value carries across calls.
    uint16_t split = 0;
    Crc16Update(kDigits, split, 4);
    Crc16Update(kDigits + 4, split, 5);
    EXPECT_EQ(split, 0x31C3);
    uint16_t none = 0;
    // A null pointer is accepted with length 0 and leaves the value alone.
    Crc16Update(nullptr, none, 0);
    EXPECT_EQ(none, 0);
}

TEST(Checksum, Crc32OneShotAndCursor) {
    EXPECT_EQ(Crc32Buffer(9, kDigits), 0xCBF43926u);
    EXPECT_EQ(Crc32Buffer(0, kDigits), 0u);
    // The cursor advances by the length; the next call continues from there.
    std::string two = std::string(kDigits) + "abc";
    ByteCursor cur{reinterpret_cast<const uint8_t*>(two.data()), two.size(), 0};
    EXPECT_EQ(Crc32(9, cur), 0xCBF43926u);
    EXPECT_EQ(cur.pos, 9u);
    EXPECT_EQ(Crc32(3, cur), 0x352441C2u);  // CRC-32 of "abc"
    EXPECT_EQ(cur.pos, 12u);
}

TEST(Checksum, Crc32StreamingMatchesOneShot) {
    Crc32Context a;
    EXPECT_EQ(Crc32Update(a, kDigits, 4), 4u);
    EXPECT_EQ(Crc32Update(a, kDigits + 4, 5), 5u);
    EXPECT_EQ(Crc32Update(a, kDigits, 0), 0u);  // changes nothing
    EXPECT_EQ(Crc32Result(Crc32Final(a)), 0xCBF43926u);
    // The count covers both pieces, 4 + 5, and still stands after Crc32Final.
    EXPECT_EQ(a.count, 9u);

    Crc32Context b;
    Crc32Update(b, kDigits, 9);
    EXPECT_EQ(Crc32Result(Crc32Final(b)), 0xCBF43926u);

    Crc32Context empty;
    EXPECT_EQ(Crc32Result(Crc32Final(empty)), 0u);

    // Any split of a larger block, against zlib.
    std::vector<uint8_t> data(100000);
    // i * 131 alone would repeat every 256 bytes; the added i >> 7 shifts the pattern, so
    // misplaced pieces are more likely to show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 131 + (i >> 7));
    uint32_t expect = uint32_t(crc32(0, data.data(), uInt(data.size())));
    // The steps leave uneven ends: 7 leaves a last piece of 5 bytes, 4096 one of 1696, and 65537
    // splits the block into 65537 and 34463.
    for (size_t step : {1u, 7u, 4096u, 65537u}) {
        Crc32Context c;
        for (size_t at = 0; at < data.size(); at += step)
            Crc32Update(c, data.data() + at, std::min(step, data.size() - at));
        EXPECT_EQ(Crc32Result(Crc32Final(c)), expect) << "step " << step;
    }
    EXPECT_EQ(Crc32Buffer(data.size(), data.data()), expect);
}

TEST(Checksum, PasswordDigestVectors) {
    // Inputs of one block, of two blocks (only the last omits the chaining addition),
    // and at the padding boundaries 55 (one block) and 56 (two blocks).
    std::string hundred;
    // Starts with a zero byte, so the digest has to go by the length and not stop at a NUL.
    for (int i = 0; i < 100; ++i) hundred += char(i);
    struct Case {
        std::string in;
        const char* hex;
    } cases[] = {
        {"abc", "94481f96b6258d94101212fb240ff55ee92c5eb86c4dd20465219ad358306e50"},
        {"", "3ceb711c70bf1185c02a96c965ef9fd6eac31ff456018d5e8f6d94dddbdda679"},
        {hundred, "abc8d6016167d5599eb8b49a97468e74a187022e8dd1aff8f07f0114120d47c0"},
        {std::string(55, 'x'), "59739d6b4fb0857e5c096ac281ae7a445a51b1bcea2693f03b416d81019fd86b"},
        {std::string(56, 'y'), "bdd47db620d80ead315bb66b6060ae009707992ab09156cf78bd608937f8d954"},
    };
    for (auto& c : cases) {
        uint8_t out[32];
        // Filled beforehand so that output bytes the digest fails to write show up as EE in the
        // comparison.
        memset(out, 0xEE, sizeof out);
        EXPECT_EQ(Sha256Digest(c.in.size(), c.in.data(), out), 0);
        CString hex;
        BufToHex(out, 32, hex);
        // The table is in lower case while BufToHex is expected to write upper case.
        EXPECT_EQ(hex, CString(c.hex).MakeUpper()) << "input length " << c.in.size();
    }
}
