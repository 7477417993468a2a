/*
 * Computes a table-driven CRC-16, a zlib-backed CRC-32 and a variant SHA-256 digest. The CRC-32
 * functions meet in ZCrc32, reached through a cursor or a streaming context, and running state
 * lives in the caller's objects. The digest pads the end of the input in a local buffer, then
 * passes the blocks in order to Compress, whose last call differs from the others.
 */
#include "foundation/Checksum.h"

#include <array>
#include <climits>
#include <cstring>

#include <zlib.h>

namespace {

// Entry i is the register after byte i has passed through eight shift steps from zero. For i = 1,
// seven shifts bring 0x0100 to 0x8000, and the eighth drops the top bit and leaves 0x1021.
constexpr std::array<uint16_t, 256> MakeCrc16Table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i << 8);
        for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? uint16_t((c << 1) ^ 0x1021) : uint16_t(c << 1);
        t[i] = c;
    }
    return t;
}
constexpr auto kCrc16Table = MakeCrc16Table();

// zlib takes lengths as unsigned int: feed larger blocks in slices.
uint32_t ZCrc32(uint32_t crc, const uint8_t* p, size_t n) {
    uLong c = crc;
    // With n zero the incoming CRC comes back unchanged and zlib is not called; given a null
    // buffer, zlib would return its initial value instead.
    while (n > 0) {
        uInt chunk = n > UINT_MAX / 2 ? UINT_MAX / 2 : uInt(n);
        c = crc32(c, p, chunk);
        p += chunk;
        n -= chunk;
    }
    return uint32_t(c);
}

constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must stay within 1 to 31, because a shift by 32 is undefined for a 32-bit value.
inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// One compression of a 64-byte block. With add set the working variables are added to the
// chaining value (the standard step); otherwise they replace it.
void Compress(uint32_t h[8], const uint8_t* block, bool add) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 |
               uint32_t(block[4 * i + 2]) << 8 | uint32_t(block[4 * i + 3]);
    // Each new word draws on the sixteen before it, so the schedule has to be filled in ascending
    // order.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t S1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = k + S1 + ch + kK[i] + w[i];
        uint32_t S0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = S0 + maj;
        // The shift runs from the last variable to the first so that each takes its neighbour's
        // old value; e needs d before d is overwritten.
        k = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    const uint32_t v[8] = {a, b, c, d, e, f, g, k};
    for (int i = 0; i < 8; ++i) h[i] = add ? h[i] + v[i] : v[i];
}

}  // namespace

int Crc16Update(const void* data, uint16_t& value, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint16_t v = value;
    // The top register byte XORed with the input byte picks the entry. From value 0, byte 0x01
    // picks entry 1 and gives 0x1021.
    for (size_t i = 0; i < length; ++i) v = uint16_t(v << 8) ^ kCrc16Table[((v >> 8) ^ p[i]) & 0xFF];
    value = v;
    return 0;
}

uint32_t Crc32(size_t length, ByteCursor& cursor) {
    uint32_t c = ZCrc32(0, cursor.data + cursor.pos, length);
    cursor.pos += length;
    return c;
}

uint32_t Crc32Buffer(size_t length, const void* data) {
    ByteCursor cur{static_cast<const uint8_t*>(data), length, 0};
    return Crc32(length, cur);
}

size_t Crc32Update(Crc32Context& ctx, const void* data, size_t length) {
    // An empty update leaves the context untouched, so data may then be null.
    if (length == 0) return 0;
    ctx.reg = ZCrc32(uint32_t(ctx.reg), static_cast<const uint8_t*>(data), length);
    ctx.count += length;
    return length;
}

// The register already holds the finished CRC after every update (the pre- and
// post-inversion happen per call), so finishing only normalises it.
Crc32Context& Crc32Final(Crc32Context& ctx) {
    ctx.reg &= 0xFFFFFFFFu;
    return ctx;
}

int Sha256Digest(size_t length, const void* data, uint8_t out[32]) {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                     0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* p = static_cast<const uint8_t*>(data);
    // Padding: 0x80, zeros, and the bit length as a 64-bit big-endian number.
    size_t full = length / 64;
    size_t rest = length % 64;
    uint8_t tail[128] = {};
    if (rest) memcpy(tail, p + full * 64, rest);
    tail[rest] = 0x80;
    // The 0x80 byte and the 8 length bytes must fit behind the remainder: 55 leftover bytes fill
    // one block exactly (55 + 9 = 64), while 56 need a second.
    size_t tailLen = rest + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t(length) * 8;
    for (int i = 0; i < 8; ++i) tail[tailLen - 1 - i] = uint8_t(bits >> (8 * i));

    for (size_t i = 0; i < full; ++i) Compress(h, p + 64 * i, true);
    if (tailLen == 128) Compress(h, tail, true);
    // The offset is 0 or 64, so this is the block that carries the bit length, and it is the only
    // one compressed without the addition.
    Compress(h, tail + tailLen - 64, false);

    uint8_t be[32];
    for (int i = 0; i < 8; ++i) {
        be[4 * i] = uint8_t(h[i] >> 24);
        be[4 * i + 1] = uint8_t(h[i] >> 16);
        be[4 * i + 2] = uint8_t(h[i] >> 8);
        be[4 * i + 3] = uint8_t(h[i]);
    }
    // The reversal puts the lowest byte of h[7] in out[0] and the highest byte of h[0] in out[31].
    for (int i = 0; i < 32; ++i) out[i] = be[31 - i];
    return 0;
}
