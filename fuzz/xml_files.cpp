// The XML files the programs read beside a chip driver and with a chip: the driver's
// extension data (relocations by algorithm number, UID support), its data-write map (from
// its file and as a project keeps it in text), with writes spread through the map that
// was read, and an eMMC chip's partition and register description. The first byte picks
// the reader and the algorithm number; the rest is the file.
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/LogMsg.h"
#include "project/ExtData.h"
#include "project/emmc/MCard.h"
#include "project/imports/DataBufferRemap.h"

namespace {

// The chip buffer behind the map: 64 KiB of memory, kept from input to input (what it
// holds does not matter).
class MemoryBuffer : public IDataBuffer {
public:
    int64_t Read(uint64_t a, uint8_t* d, uint64_t n) override {
        if (a >= m_bytes.size() || n > m_bytes.size() - a) return 0;
        std::memcpy(d, m_bytes.data() + a, n);
        return int64_t(n);
    }
    int64_t Write(uint64_t a, const uint8_t* s, uint64_t n) override {
        if (a >= m_bytes.size() || n > m_bytes.size() - a) return 0;
        std::memcpy(m_bytes.data() + a, s, n);
        return int64_t(n);
    }
    int Init(uint64_t) override { return 0; }
    std::unique_ptr<uint8_t[]> BuildALV(uint32_t, int* r) override {
        if (r) *r = ALV_NO_MEMORY;
        return nullptr;
    }
    uint64_t GetSize() override { return m_bytes.size(); }
    int GetRegions(std::vector<BufferRegionInfoExt>&) override { return 0; }

private:
    std::vector<uint8_t> m_bytes = std::vector<uint8_t>(64u << 10);
};

MemoryBuffer& Inner() {
    static MemoryBuffer buffer;
    return buffer;
}

void WriteThrough(CDataBufferRemap& remap) {
    static const uint8_t bytes[64] = {1, 2, 3, 4};
    for (uint64_t a : {0ull, 0x100ull, 0xFFC0ull, 0x9000000ull, 0xFFFFFFFFFFFFFFC0ull}) remap.Write(a, bytes, sizeof bytes);
    (void)remap.GetRemappedSize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static CLogMsg log;
    static const std::string folder = fuzzsupport::ScratchFolder();
    static const bool made = [] { return std::system(("mkdir -p '" + folder + "/bin'").c_str()) == 0; }();
    if (!made) std::abort();
    const uint32_t algo = data[0] >> 2;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] & 3) {
    case 0: {
        const std::string path = fuzzsupport::WriteScratch("bin/drv.extdata", text.data(), text.size());
        ChipInfoExtSetting setting;
        setting.logger = &log;
        ParseBufferXml(setting, path.c_str(), algo);
        IsUIDSupportedByExtData(folder.c_str(), "drv.ko", algo, &log);
        break;
    }
    case 1: {
        CDataBufferRemap remap;
        remap.SetInner(&Inner());
        remap.mapFilePath = fuzzsupport::WriteScratch("bin/drv.xml", text.data(), text.size());
        ChipInfo chip;
        chip.strAlgoFile = "drv.ko";
        chip.nDrvParam = algo;
        if (remap.SpecialRelocation(chip) == 0) WriteThrough(remap);
        break;
    }
    case 2: {
        CDataBufferRemap remap;
        remap.SetInner(&Inner());
        if (remap.LoadDataWriteMapText(text.c_str()) == 0) WriteThrough(remap);
        break;
    }
    case 3: {
        const std::string path = fuzzsupport::WriteScratch("chip.nvxml", text.data(), text.size());
        CMCardContext ctx(log);
        ConfigExtCSDFromNvxml(ctx, path);
        (void)MCardConfigStream(ctx);
        break;
    }
    }
    return 0;
}
