// IDataBuffer: the chip data buffer as every layer sees it. One address space with 64-bit
// addresses, divided into named regions that each have their own fill byte. The device
// layer reads the blocks a programmer asks for and writes back what a programmer sends;
// the project layer implements it over the buffer-storage plug-in (project/DataBuffer.h)
// and may wrap it (remapping).
//
// Threads: Read and Write may be called from several site workers at once. Init,
// GetRegions and BuildALV run while no job runs (loading, preparation, creation).
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/CString.h"

// One region of the buffer; addresses run from start to end inclusive.
struct BufferRegionInfo {
    CString name;
    uint64_t start = 0;
    uint64_t end = 0;
};

// A region with the byte that fills it where nothing was written.
struct BufferRegionInfoExt {
    CString name;
    uint64_t start = 0;
    uint64_t end = 0;
    uint8_t fill = 0;
};

// The block map ("ALVF"): a 32-byte header followed by 9-byte entries, little-endian
// (project/BlockMap.h reads and writes it).
constexpr uint32_t kAlvHeaderBytes = 32;
constexpr uint32_t kAlvEntryBytes = 9;
// Meaningful bytes of a built map: the header and the entries it counts.
inline uint64_t AlvMapBytes(const uint8_t* map) {
    uint32_t count;
    memcpy(&count, map + 12, 4);
    return uint64_t(kAlvHeaderBytes) + uint64_t(kAlvEntryBytes) * count;
}

// Why BuildALV gave no map.
enum : int {
    ALV_OK = 0,
    ALV_BAD_BLOCK_LENGTH = -1,  // 0 or not a multiple of 4
    ALV_TOO_LARGE = -3,         // buffer beyond 4 GiB: entries hold 32-bit addresses
    ALV_NO_MEMORY = -13,
    ALV_TOO_MANY_ENTRIES = -38, // the walk needed more entries than the map can hold
};

class IDataBuffer {
public:
    virtual ~IDataBuffer() = default;

    // Fills dest[0, length) with the read fill byte, then reads what the storage holds.
    // Bytes read; 0 when nothing could be read (no storage, past the end).
    virtual int64_t Read(uint64_t address, uint8_t* dest, uint64_t length) = 0;
    // Bytes written; 0 when nothing could be written. Marks the buffer modified.
    virtual int64_t Write(uint64_t address, const uint8_t* src, uint64_t length) = 0;
    // Creates the storage (from the project's description, the driver's, or `size`
    // bytes); 0 or an error code.
    virtual int Init(uint64_t size) = 0;
    // A newly built block map with blocks of `blockLength` bytes (AlvMapBytes gives its
    // meaningful length), or null; *result (when given) says why: ALV_* above.
    virtual std::unique_ptr<uint8_t[]> BuildALV(uint32_t blockLength, int* result = nullptr) = 0;
    // Buffer size in bytes; 0 while there is no storage.
    virtual uint64_t GetSize() = 0;
    // Appends one record per region, in ascending address order; returns 0.
    virtual int GetRegions(std::vector<BufferRegionInfoExt>& list) = 0;
    // The bytes Read would give for [address, address + length), in place, when the
    // storage holds them in one piece of memory; null otherwise (then Read). They stay
    // valid while no Init runs (never during a job), so a reply can be sent straight from
    // them; a concurrent Write shows through as it would race a Read.
    virtual const uint8_t* Lend(uint64_t address, uint64_t length) {
        (void)address;
        (void)length;
        return nullptr;
    }
    // Lend for a caller that keeps the slice out for a while (a reply being sent): a view
    // whose storage a load may free puts what keeps the bytes in place (its held lock) in
    // `hold`, and the bytes stay valid until the caller drops it. Plain storage needs no hold.
    virtual const uint8_t* LendHeld(uint64_t address, uint64_t length, std::shared_ptr<void>& hold) {
        (void)hold;
        return Lend(address, length);
    }
};
