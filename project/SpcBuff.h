// The driver configuration block: 1,024 bytes of settings for the chip driver on the
// programmer (project tag CONFIG, host command 10), and a view that lets buffer code read
// and write it by address like a chip data buffer.
#pragma once
#include <cstdint>
#include <mutex>

#include "devices/IDataBuffer.h"
#include "foundation/LogMsg.h"

class CSerial;

class CChipSpcBuff : public CLogMsg {
public:
    static constexpr uint32_t kSize = 1024;

    uint8_t m_block[kSize] = {};
    uint32_t m_bPresent = 0;  // 1 when the project carries the block

    // Zeroes the block and clears the present flag.
    void Reset();
    // Whole-block copies under the block's lock: the programmers of several sites hand the
    // PC their configuration block while other sites' downloads read it.
    void Store(const uint8_t* block);
    void CopyTo(uint8_t* out) const;
    std::mutex& Lock() const { return m_lock; }
    // Empties the stream and writes the 1,024 bytes as a raw block; returns 1.
    int Serialize(CSerial& stream) const;
    // Reads the 1,024 bytes back and sets the present flag; returns 1. A short stream
    // throws CNVException and leaves the block as it was.
    int Deserialize(CSerial& stream);

private:
    mutable std::mutex m_lock;
};

// Buffer view of a configuration block it does not own. Reads and writes past the end are
// cut at 1,024 bytes; they never fail. It has no regions and no block map.
class IChipSpcBuff : public IDataBuffer {
public:
    explicit IChipSpcBuff(CChipSpcBuff* block) : m_pBlock(block) {}

    int64_t Read(uint64_t address, uint8_t* dest, uint64_t length) override;
    int64_t Write(uint64_t address, const uint8_t* src, uint64_t length) override;
    int Init(uint64_t) override { return 0; }
    std::unique_ptr<uint8_t[]> BuildALV(uint32_t, int* result = nullptr) override {
        if (result) *result = ALV_OK;
        return nullptr;
    }
    uint64_t GetSize() override { return CChipSpcBuff::kSize; }
    int GetRegions(std::vector<BufferRegionInfoExt>&) override { return 0; }

private:
    CChipSpcBuff* m_pBlock;
};
