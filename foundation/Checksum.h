// Integrity functions shared by the whole system: CRC-16/XMODEM (eMMC image files),
// CRC-32 in one-shot and streaming form (project-file blocks, serial-number files,
// configurations, the MES backup file) and the digest routine of the project password.
// Pure computations, no logging.
#pragma once
#include <cstddef>
#include <cstdint>

// Feeds length bytes into a running CRC-16 (polynomial 0x1021, most significant bit first,
// no reflection, no final XOR). Starting from 0 gives the CRC-16/XMODEM of the data.
int Crc16Update(const void* data, uint16_t& value, size_t length);

// A read cursor over a byte block. Crc32 advances pos by the length it consumes; the
// caller guarantees that pos + length stays inside the block.
struct ByteCursor {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
};

// Standard CRC-32 (IEEE 802.3, the value zlib computes) of the next length bytes.
uint32_t Crc32(size_t length, ByteCursor& cursor);
uint32_t Crc32Buffer(size_t length, const void* data);

// Streaming CRC-32. Zero a context, feed it any split of the bytes, finish it: the result
// is in the low 32 bits of reg and equals Crc32Buffer over all the bytes.
struct Crc32Context {
    uint64_t reg = 0;
    uint64_t count = 0;
};
size_t Crc32Update(Crc32Context& ctx, const void* data, size_t length);
Crc32Context& Crc32Final(Crc32Context& ctx);
// The result of a finished context.
inline uint32_t Crc32Result(const Crc32Context& ctx) { return uint32_t(ctx.reg); }

// Password digest: SHA-256 block processing, except that the last block's working
// variables replace the chaining value instead of being added to it, and the 32 output
// bytes (big-endian words) are reversed end for end. Returns 0.
int Sha256Digest(size_t length, const void* data, uint8_t out[32]);
