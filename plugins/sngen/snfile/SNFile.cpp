// "SNFile": one serial number a line of a text file; index i is line i (counted from 1).
// Each number is one group at `address`; with a size (at most 4096), a shorter line is
// padded with zero bytes and a longer one cannot be used. Line ends (LF or CR LF) are not
// part of a number.
//
// Configuration block: four texts: the file path, the address (hexadecimal, empty: 0),
// the size (decimal, empty: the line's length), one reserved. It is also what the
// conversion of an older project's file configuration writes (the path, three empty texts).
#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "../GenKit.h"

namespace {

// The longest serial number a size may ask for (as long as "SNStep" makes them).
constexpr unsigned long kMaxSize = 4096;

struct FileState {
    std::string path, address, size, reserved;
    std::vector<std::string> lines;
    bool readable = false;

    bool Load(const SNGenContext* ctx) {
        genkit::Reader r = genkit::ConfigOf(ctx);
        FileState s;
        if (r.n > 0) {
            s.path = r.Text();
            s.address = r.Text();
            s.size = r.Text();
            s.reserved = r.Text();
            uint64_t ignored;
            if (!r.ok || !genkit::ParseHex(s.address, ignored)) return false;
        }
        std::ifstream in(s.path, std::ios::binary);
        s.readable = bool(in);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            s.lines.push_back(line);
        }
        *this = s;
        return true;
    }
    std::string Save() const {
        genkit::Bytes b;
        b.Text(path);
        b.Text(address);
        b.Text(size);
        b.Text(reserved);
        return b.b;
    }
};

}  // namespace

SNGEN_COMMON_EXPORTS(FileState, 420, 160)

SNGEN_EXPORT int32_t SNQuery(SNGenContext* ctx, uint32_t index, uint8_t* out, uint32_t* size) {
    const FileState& s = genkit::StateOf<FileState>(ctx);
    if (index < 1 || index > s.lines.size()) return -1;
    std::string data = s.lines[index - 1];
    if (!s.size.empty()) {
        // A size past the longest serial number (or past what the text can say) fits no
        // number: refused like a line that is too long.
        errno = 0;
        const unsigned long want = std::strtoul(s.size.c_str(), nullptr, 10);
        if (errno == ERANGE || want > kMaxSize || data.size() > want) return -1;
        data.resize(want, '\0');
    }
    uint64_t address = 0;
    genkit::ParseHex(s.address, address);
    return genkit::WriteData({{address, data}}, out, size);
}

SNGEN_EXPORT int32_t SNPreLoad(SNGenContext* ctx) { return genkit::StateOf<FileState>(ctx).readable ? 0 : 1; }
SNGEN_EXPORT int32_t SNTellResult(SNGenContext*, int32_t, int32_t) { return 0; }
SNGEN_EXPORT int32_t SNCheckNeedTobeReuse(SNGenContext*) { return 1; }
