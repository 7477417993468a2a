// CDataBufferRemap: an IDataBuffer in front of the chip data buffer while data files are
// loaded. When active, writes are either spread over the DataMap entries of the chip's
// data-write map (address ranges moved elsewhere in the buffer) or, for one built-in chip
// and adapter pair, shifted down by 0x8000000 above 0x9000000. Everything else passes
// straight through.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "devices/IDataBuffer.h"
#include "plugins/IOutput.h"
#include "project/ChipInfo.h"

namespace tinyxml2 {
class XMLDocument;
}

struct DataMapEntry {
    std::string name;
    uint64_t orgAddr = 0;
    uint64_t mapAddr = 0;
    uint64_t size = 0;
};

class CDataBufferRemap : public IDataBuffer {
public:
    enum class Strategy { Spread, WindowShift };

    int64_t Read(uint64_t a, uint8_t* d, uint64_t n) override { return m_inner->Read(a, d, n); }
    int64_t Write(uint64_t a, const uint8_t* s, uint64_t n) override;
    int Init(uint64_t size) override { return m_inner->Init(size); }
    std::unique_ptr<uint8_t[]> BuildALV(uint32_t b, int* r = nullptr) override { return m_inner->BuildALV(b, r); }
    uint64_t GetSize() override { return m_active ? GetRemappedSize() : m_inner->GetSize(); }
    int GetRegions(std::vector<BufferRegionInfoExt>& list) override { return m_inner->GetRegions(list); }
    const uint8_t* Lend(uint64_t a, uint64_t n) override { return m_inner->Lend(a, n); }
    const uint8_t* LendHeld(uint64_t a, uint64_t n, std::shared_ptr<void>& hold) override {
        return m_inner->LendHeld(a, n, hold);
    }

    // Configures the remap for a chip before files are loaded; 0 or the map's error.
    int SpecialRelocation(const ChipInfo& chip);
    // <program folder>/bin/<driver file, lower case, .ko -> .xml> unless a map file path is set.
    int LoadDataWriteMapFile(const ChipInfo& chip);
    // A map held as text (project tag): activates it; -1 when not XML or without entries.
    int LoadDataWriteMapText(const char* text);
    int ParseDataWriteMap(tinyxml2::XMLDocument& doc, uint32_t driverParam, std::vector<DataMapEntry>& list, bool skipAlgo);
    uint64_t GetRemappedSize();
    // Empties the list and clears the inner buffer, output and active flag.
    void Reset();

    std::string mapFilePath;
    IDataBuffer* inner() const { return m_inner; }
    void SetInner(IDataBuffer* inner) { m_inner = inner; }
    void SetOutput(IOutput* out) { m_out = out; }
    bool Active() const { return m_active; }
    Strategy GetStrategy() const { return m_strategy; }
    const std::vector<DataMapEntry>& Entries() const { return m_list; }

private:
    int64_t Spread(uint64_t a, const uint8_t* s, uint64_t n);
    int64_t Shift(uint64_t a, const uint8_t* s, uint64_t n);
    void Print(int level, const std::string& text);

    ChipInfo m_chip;
    IDataBuffer* m_inner = nullptr;
    IOutput* m_out = nullptr;
    bool m_active = false;
    std::string m_chipName, m_adapterName;
    Strategy m_strategy = Strategy::Spread;
    std::vector<DataMapEntry> m_list;
};
