// SNC files (serial-number configuration and progress) as the serial-number provider
// loads them: both parts' CRC-32s are repaired so the layout behind them is read. A file
// that loads is written back (its exact progress) and must load again, unchanged in what
// it says: a file the provider writes that it cannot read back is a fault too.
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/Checksum.h"
#include "foundation/RemoteSink.h"
#include "perchip/sn/MultiChipSN.h"

namespace {

// Offset just past a NUL-terminated text at `at`, or npos.
size_t PastText(const std::vector<uint8_t>& b, size_t at) {
    for (size_t i = at; i < b.size(); ++i)
        if (b[i] == 0) return i + 1;
    return std::string::npos;
}

void RepairCrcs(std::vector<uint8_t>& b) {
    if (b.size() < 12) return;
    size_t at = PastText(b, 12);
    if (at != std::string::npos) at = PastText(b, at);
    if (at == std::string::npos || b.size() - at < 4) return;
    const uint32_t length = fuzzsupport::Le32(&b[at]);
    at += 4;
    if (b.size() - at < length) return;
    at += length;
    fuzzsupport::Put32(&b[0], Crc32Buffer(at - 4, &b[4]));
    if (b.size() - at < 12) return;
    const uint32_t count = fuzzsupport::Le32(&b[at + 8]);
    const size_t entries = (b.size() - at - 12) / 4 >= count ? size_t(count) * 4 : 0;
    fuzzsupport::Put32(&b[at], Crc32Buffer(8 + entries, &b[at + 4]));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The provider's own program folder (no generators in it); no operator to ask.
    fuzzsupport::PreferMemoryScratch();
    setenv("TESSARO_HOME", fuzzsupport::ScratchFolder().c_str(), 1);
    ServerRunning = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    RepairCrcs(bytes);
    const std::string path = fuzzsupport::WriteScratch("fuzz.snc", bytes.data(), bytes.size());
    CMultiChipSN sn;
    if (!sn.LoadSNCFile(path.c_str())) return 0;
    const uint32_t start = sn.GetStartIndex(), total = sn.GetTotalNum(), program = sn.GetProgramIndex();
    const std::vector<uint32_t> queue = sn.GetReuseQueue();
    // The exact progress, written whole, then read back by a second provider.
    if (!sn.SaveExactBreakPoint()) std::abort();
    CMultiChipSN again;
    if (!again.LoadSNCFile(path.c_str())) std::abort();
    if (again.GetStartIndex() != start || again.GetTotalNum() != total || again.GetProgramIndex() != program ||
        again.GetReuseQueue() != queue)
        std::abort();
    return 0;
}
