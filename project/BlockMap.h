// The block map ("ALVF") of a chip data buffer: for each run of blocks, whether it holds
// data or one repeated 32-bit word, so that a programmer fetches only the data blocks.
// Layout, little-endian without padding: a 32-byte header
//   0 "ALVF" | 4 size low 32 bits | 8 block length | 12 entry count | 16 header length 32
//   | 20 size high 32 bits | 24 zero (8)
// then 9-byte entries {kind (0 data, 1 uniform), u32 first address, u32 word (data: 0)}.
// An entry's run lasts up to the next entry's address, the last one up to the buffer end.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "devices/IDataBuffer.h"

constexpr uint32_t kAlvMaxEntries = 0x100000;
constexpr uint32_t kAlvDefaultBlockLength = 64 * 1024;

// The block length for a chip: its sector size when that is non-zero and a multiple of 4,
// else 64 KiB.
uint32_t AlvBlockLength(uint32_t sectorSize);

// What a map is built from.
struct AlvSource {
    uint64_t size = 0;
    bool hasStorage = false;
    std::vector<BufferRegionInfo> regions;  // ascending
    uint8_t readFill = 0;                   // value of blocks outside all regions
    // Reads n bytes at an address into dest (dest is prefilled by the reader).
    std::function<void(uint64_t address, uint8_t* dest, uint64_t n)> read;
};

// A newly built map (AlvMapBytes gives its meaningful length) or null; *result says why
// (ALV_* of devices/IDataBuffer.h). Only blocks that touch a region are read. In a short
// last block the bytes that complete its last word repeat the word before (the block's
// own bytes when it is shorter than a word), so the tail of a uniform run stays uniform.
std::unique_ptr<uint8_t[]> BuildAlvMap(const AlvSource& source, uint32_t blockLength, int* result);

struct AlvEntry {
    uint8_t kind = 0;  // 0 data, 1 uniform
    uint32_t address = 0;
    uint32_t value = 0;
    bool operator==(const AlvEntry&) const = default;
};
struct AlvHeader {
    uint64_t size = 0;
    uint32_t blockLength = 0;
    uint32_t count = 0;
};
// Reads a map; false when the bytes are not one (bad magic, header length, short).
bool ParseAlvMap(const uint8_t* data, uint64_t length, AlvHeader& header, std::vector<AlvEntry>& entries);
