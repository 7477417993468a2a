// The serial-number generators' settings (their configuration blocks) as the provider hands
// them over: the block is wrapped in an SNC file for the generator the first byte chooses
// ("SNStep", "SNFile", "SNScan", "SNDirFiles", the build's own plug-ins), which the
// provider loads in SNC mode (generator bound, controls initialised and collected,
// pre-load), then queries every index of the range (1 to 16, second byte), hands two out,
// saves the configuration to a file and exports the .ser list.
// The file and folder paths a block names are reduced to their base names inside the
// driver's scratch folder (a repair, like a checksum's: the generator reads what the
// driver put there, never the rest of the machine).
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/Checksum.h"
#include "foundation/RemoteSink.h"
#include "foundation/Serial.h"
#include "perchip/sn/MultiChipSN.h"
#include "platform/Files.h"

#ifndef TESSARO_SNGEN_DIR
#error "TESSARO_SNGEN_DIR names the generators' folder of the build"
#endif

namespace {

struct Generator {
    const char* name;
    std::vector<size_t> pathTexts;  // which texts of the block are paths
};
const Generator kGenerators[] = {
    {"SNStep", {}}, {"SNFile", {0}}, {"SNScan", {2, 3}}, {"SNDirFiles", {0}}};

std::string Confined(const std::string& path) {
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (base.empty() || base == "." || base == "..") base = "none";
    return fuzzsupport::ScratchFolder() + "/" + base;
}

// The block with its path texts confined; a tail without a NUL stays as it is.
std::string ConfinePaths(const std::string& block, const std::vector<size_t>& paths) {
    std::string out;
    size_t at = 0;
    for (size_t text = 0; at < block.size(); ++text) {
        const size_t nul = block.find('\0', at);
        if (nul == std::string::npos) {
            out += block.substr(at);
            break;
        }
        std::string t = block.substr(at, nul - at);
        for (size_t p : paths)
            if (p == text) t = Confined(t);
        out += t;
        out += '\0';
        at = nul + 1;
    }
    return out;
}

std::string U32(uint32_t v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b += char(v >> (8 * i) & 0xFF);
    return b;
}

std::string WithCrc(const std::string& part) { return U32(Crc32Buffer(part.size(), part.data())) + part; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    namespace fs = std::filesystem;
    fuzzsupport::PreferMemoryScratch();
    const std::string& home = fuzzsupport::ScratchFolder();
    setenv("TESSARO_HOME", home.c_str(), 1);
    ServerRunning = 1;
    fs::create_directory_symlink(TESSARO_SNGEN_DIR, home + "/sngen");
    // The generators stay mapped for the whole run: the fuzzer counts coverage in their
    // pages, which an unload (each provider's release) would take away under it.
    for (const char* lib : {"libsnstep.so", "libsnfile.so", "libsnscan.so", "libsndirfiles.so"})
        if (!dlopen((std::string(TESSARO_SNGEN_DIR) + "/" + lib).c_str(), RTLD_NOW | RTLD_NODELETE)) std::abort();
    // What the generators may name: a list of numbers, a scan script, a folder of numbers.
    fsx::WriteFileAtomic(home + "/sn.txt", "SN0001\nSN0002\r\n\n0123456789ABCDEF0123\nSN0005\n");
    fsx::WriteFileAtomic(home + "/scan.txt", "A1B2C3\nFAIL\nCANCEL\nD4E5F6\n");
    fsx::MakeDirs(home + "/dir/done");
    fsx::WriteFileAtomic(home + "/dir/a.bin", std::string("\x01\x02\x03\x04", 4));
    fsx::WriteFileAtomic(home + "/dir/b.bin", "SN-B");
    fsx::WriteFileAtomic(home + "/dir/done/c.bin", "SN-C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Generator& gen = kGenerators[data[0] % 4];
    const uint32_t total = 1 + data[1] % 16;
    const std::string block =
        ConfinePaths(std::string(reinterpret_cast<const char*>(data + 2), size - 2), gen.pathTexts);
    const std::string part1 = WithCrc(U32(1) + U32(total) + "FUZZCHIP" + '\0' + gen.name + '\0' +
                                      U32(uint32_t(block.size())) + block);
    const std::string part2 = WithCrc(U32(1) + U32(0));
    const std::string path = fuzzsupport::ScratchFolder() + "/fuzz.snc";
    if (!fsx::WriteFileAtomic(path, part1 + part2)) std::abort();

    CMultiChipSN sn;
    if (sn.LoadSNCForSNCMode(path.c_str()) != 0) return 0;
    for (uint32_t i = 0; i <= total + 1; ++i) {
        CSerial out;
        sn.QuerySN(i, out);
    }
    for (int socket = 0; socket < 2; ++socket) {
        uint32_t index = 0;
        CSerial out;
        sn.FetchSN(index, "FUZZ0001(A)", socket, out);
    }
    sn.SaveSNCFile((fuzzsupport::ScratchFolder() + "/saved.snc").c_str());
    sn.ExportSERFile((fuzzsupport::ScratchFolder() + "/export.ser").c_str());
    return 0;
}
