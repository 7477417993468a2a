/*
 * Turns a buffer description into the bytes of a block map and reads such bytes back. BuildAlvMap
 * first bounds the number of entries, then walks the buffer block by block beside the ascending
 * region list, and adds an entry only where a block cannot join the run before it; the final count
 * goes into the header last. AlvBlockLength yields a length that BuildAlvMap accepts. ParseAlvMap
 * checks the framing, not whether the entries make sense.
 */
#include "project/BlockMap.h"

#include <cstring>
#include <new>

#include "devices/link/WireBytes.h"

uint32_t AlvBlockLength(uint32_t sectorSize) {
    return sectorSize != 0 && sectorSize % 4 == 0 ? sectorSize : kAlvDefaultBlockLength;
}

std::unique_ptr<uint8_t[]> BuildAlvMap(const AlvSource& src, uint32_t L, int* result) {
    auto fail = [&](int code) {
        if (result) *result = code;
        return std::unique_ptr<uint8_t[]>();
    };
    if (L == 0 || L % 4 != 0) return fail(ALV_BAD_BLOCK_LENGTH);
    const uint64_t S = src.size;
    // Entries hold 32-bit addresses: a larger buffer cannot be described.
    if (S > (uint64_t(1) << 32)) return fail(ALV_TOO_LARGE);

    // Capacity: the blocks each region touches, one spare where a region's end is not
    // on a block boundary, and a gap entry between and around regions.
    const size_t N = src.hasStorage ? src.regions.size() : 0;
    uint32_t K = 0;
    for (size_t i = 0; i < N; ++i) {
        const BufferRegionInfo& r = src.regions[i];
        // With 64 KiB blocks, a region 0 to 0xFFFF gives 0x1FFFE / 0x10000 - 0 + 1 = 2: its one
        // block and the spare.
        K += uint32_t((r.end + L - 1) / L - r.start / L + 1);
    }
    if (N > 0) K += uint32_t(2 * N - 2);
    if (K > kAlvMaxEntries) return fail(ALV_TOO_MANY_ENTRIES);

    std::unique_ptr<uint8_t[]> map(new (std::nothrow) uint8_t[kAlvHeaderBytes + uint64_t(kAlvEntryBytes) * K]());
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[L + 4]);
    if (!map || !block) return fail(ALV_NO_MEMORY);
    memcpy(map.get(), "ALVF", 4);
    PutLE32(map.get() + 4, uint32_t(S));
    PutLE32(map.get() + 8, L);
    PutLE32(map.get() + 16, kAlvHeaderBytes);
    PutLE32(map.get() + 20, uint32_t(S >> 32));

    uint32_t count = 0;
    auto lastKind = [&]() { return map[kAlvHeaderBytes + kAlvEntryBytes * (count - 1)]; };
    auto lastValue = [&]() { return GetLE32(map.get() + kAlvHeaderBytes + kAlvEntryBytes * (count - 1) + 5); };
    auto append = [&](uint8_t kind, uint64_t address, uint32_t value) {
        if (count == K) return false;
        uint8_t* e = map.get() + kAlvHeaderBytes + kAlvEntryBytes * count;
        e[0] = kind;
        PutLE32(e + 1, uint32_t(address));
        PutLE32(e + 5, value);
        ++count;
        return true;
    };
    // Compares just the word, not the kind. A data entry holds word 0, so an all-zero block after
    // a data run joins that run and is fetched with it instead of getting an entry.
    auto uniform = [&](uint64_t P, uint32_t value) {
        return (count > 0 && lastValue() == value) || append(1, P, value);
    };

    // The current region; past the last one the rest of the buffer counts as a region.
    size_t cur = 0;
    uint64_t curStart = 0, curEnd = S ? S - 1 : 0;
    if (N > 0) {
        curStart = src.regions[0].start;
        curEnd = src.regions[0].end;
    }
    const uint32_t fillWord = 0x01010101u * src.readFill;
    uint64_t P = 0;
    while (P < S) {
        const uint64_t B = P + L - 1 < S - 1 ? P + L - 1 : S - 1;
        const uint64_t n = B - P + 1;
        if (B < curStart) {
            if (!uniform(P, fillWord)) return fail(ALV_TOO_MANY_ENTRIES);
            P += L;
        } else if (P > curEnd) {
            // Moves on to the next region but leaves P alone, so the same block is tested again
            // against the new bounds.
            if (cur + 1 < N) {
                ++cur;
                curStart = src.regions[cur].start;
                curEnd = src.regions[cur].end;
            } else {
                // curStart needs the old curEnd, so it is set first. The tail then reaches S - 1,
                // which P cannot pass inside the loop, so this step happens once at most.
                curStart = curEnd + 1;
                curEnd = S - 1;
            }
        } else {
            uint8_t* b = block.get();
            memset(b, src.readFill, n);
            if (src.read) src.read(P, b, n);
            const uint64_t words = (n + 3) / 4;
            // Fills up the last word: with n = 6, bytes 6 and 7 copy bytes 2 and 3; with n = 3,
            // byte 3 copies byte 0.
            for (uint64_t i = n; i < words * 4; ++i) b[i] = n >= 4 ? b[i - 4] : b[i % n];
            // Comparing the block with itself one word further on proves that each word equals the
            // next, hence that all are equal.
            const bool same = words <= 1 || memcmp(b, b + 4, (words - 1) * 4) == 0;
            if (!same) {
                if (!(count > 0 && lastKind() == 0) && !append(0, P, 0)) return fail(ALV_TOO_MANY_ENTRIES);
            } else if (!uniform(P, GetLE32(b))) {
                return fail(ALV_TOO_MANY_ENTRIES);
            }
            P += L;
        }
    }
    PutLE32(map.get() + 12, count);
    if (result) *result = ALV_OK;
    return map;
}

bool ParseAlvMap(const uint8_t* data, uint64_t length, AlvHeader& header, std::vector<AlvEntry>& entries) {
    entries.clear();
    if (!data || length < kAlvHeaderBytes || memcmp(data, "ALVF", 4) != 0 || GetLE32(data + 16) != kAlvHeaderBytes)
        return false;
    header.size = GetLE32(data + 4) | uint64_t(GetLE32(data + 20)) << 32;
    header.blockLength = GetLE32(data + 8);
    header.count = GetLE32(data + 12);
    // Computed in 64 bits so that a huge count cannot wrap, and checked before reserve so that the
    // allocation is bounded by the bytes really supplied.
    if (length < kAlvHeaderBytes + uint64_t(kAlvEntryBytes) * header.count) return false;
    entries.reserve(header.count);
    for (uint32_t i = 0; i < header.count; ++i) {
        const uint8_t* e = data + kAlvHeaderBytes + kAlvEntryBytes * i;
        entries.push_back(AlvEntry{e[0], GetLE32(e + 1), GetLE32(e + 5)});
    }
    return true;
}
