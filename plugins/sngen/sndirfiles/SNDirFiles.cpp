// "SNDirFiles": one serial number a file of a folder. When the configuration is taken,
// the folder's files are listed by name and index i is the i-th of them (counted from 1);
// its whole content is one group at `address`. A passed chip's file moves to the "done"
// subfolder, so the next listing (the next time the configuration file is loaded) holds
// only the files still to be programmed: that is why the program starts again at index 1
// and drops its reuse queue then.
//
// Configuration block: two texts: the folder, the address (hexadecimal, empty: 0).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "../GenKit.h"

namespace {

struct DirState {
    std::string folder, address;
    std::vector<std::string> files;

    bool Load(const SNGenContext* ctx) {
        genkit::Reader r = genkit::ConfigOf(ctx);
        DirState s;
        if (r.n > 0) {
            s.folder = r.Text();
            s.address = r.Text();
            uint64_t ignored;
            if (!r.ok || !genkit::ParseHex(s.address, ignored)) return false;
        }
        if (DIR* d = s.folder.empty() ? nullptr : opendir(s.folder.c_str())) {
            while (dirent* e = readdir(d)) {
                struct stat st;
                const std::string path = s.folder + "/" + e->d_name;
                if (e->d_name[0] != '.' && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) s.files.push_back(e->d_name);
            }
            closedir(d);
        }
        std::sort(s.files.begin(), s.files.end());
        *this = s;
        return true;
    }
    std::string Save() const {
        genkit::Bytes b;
        b.Text(folder);
        b.Text(address);
        return b.b;
    }
};

}  // namespace

SNGEN_COMMON_EXPORTS(DirState, 420, 120)

SNGEN_EXPORT int32_t SNQuery(SNGenContext* ctx, uint32_t index, uint8_t* out, uint32_t* size) {
    const DirState& s = genkit::StateOf<DirState>(ctx);
    if (index < 1 || index > s.files.size()) return -1;
    std::ifstream in(s.folder + "/" + s.files[index - 1], std::ios::binary);
    if (!in) {
        // Already programmed and moved away.
        std::ifstream done(s.folder + "/done/" + s.files[index - 1], std::ios::binary);
        if (!done) return -1;
        in.swap(done);
    }
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint64_t address = 0;
    genkit::ParseHex(s.address, address);
    return genkit::WriteData({{address, data}}, out, size);
}

SNGEN_EXPORT int32_t SNPreLoad(SNGenContext* ctx) { return genkit::StateOf<DirState>(ctx).files.empty() ? 1 : 0; }

SNGEN_EXPORT int32_t SNTellResult(SNGenContext* ctx, int32_t index, int32_t result) {
    const DirState& s = genkit::StateOf<DirState>(ctx);
    if (result != 1 || index < 1 || size_t(index) > s.files.size()) return 0;
    mkdir((s.folder + "/done").c_str(), 0755);
    const std::string& name = s.files[size_t(index) - 1];
    return std::rename((s.folder + "/" + name).c_str(), (s.folder + "/done/" + name).c_str()) == 0 ? 0 : -1;
}

SNGEN_EXPORT int32_t SNCheckNeedTobeReuse(SNGenContext*) { return 1; }
