// The file loader's Intel HEX, S-record and binary readers into a checked buffer. Each
// record line's checksum is repaired first so that the record behind it is read; the
// first byte chooses the format and the load options.
#include <fcntl.h>

#include <cctype>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "plugins/quarnel/QuarnelParse.h"

namespace {

constexpr uint64_t kAt = 0x100, kLength = 0x10000;

struct Memory : IDataBuffer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kAt + kLength, 0xFF);
    int64_t Read(uint64_t a, uint8_t* d, uint64_t n) override {
        if (a > bytes.size() || n > bytes.size() - a) return 0;
        memcpy(d, bytes.data() + a, n);
        return int64_t(n);
    }
    int64_t Write(uint64_t a, const uint8_t* s, uint64_t n) override {
        // A byte outside the load window is a fault of the loader.
        if (a < kAt || a > bytes.size() || n > bytes.size() - a) __builtin_trap();
        memcpy(bytes.data() + a, s, n);
        return int64_t(n);
    }
    int Init(uint64_t) override { return 0; }
    std::unique_ptr<uint8_t[]> BuildALV(uint32_t, int*) override { return nullptr; }
    uint64_t GetSize() override { return bytes.size(); }
    int GetRegions(std::vector<BufferRegionInfoExt>&) override { return 0; }
};

int Hex(char c) { return isdigit(uint8_t(c)) ? c - '0' : (toupper(uint8_t(c)) - 'A' + 10); }

// Sets the last byte of each all-hex record line to its checksum: two's complement of the
// sum for ":" lines, ones' complement of the sum for "S" lines (count byte included).
void RepairLines(std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        size_t stop = end;
        if (stop > start && text[stop - 1] == '\r') --stop;
        const bool hex = text[start] == ':', srec = text[start] == 'S' || text[start] == 's';
        const size_t first = start + (hex ? 1 : 2);
        bool digits = (hex || srec) && stop >= first + 4 && (stop - first) % 2 == 0;
        for (size_t i = first; digits && i < stop; ++i) digits = isxdigit(uint8_t(text[i])) != 0;
        if (digits) {
            unsigned sum = 0;
            for (size_t i = first; i + 2 < stop; i += 2) sum += unsigned(Hex(text[i]) * 16 + Hex(text[i + 1]));
            const unsigned check = (hex ? (0x100 - (sum & 0xFF)) : ~sum) & 0xFF;
            static const char digitsOf[] = "0123456789ABCDEF";
            text[stop - 2] = digitsOf[check >> 4];
            text[stop - 1] = digitsOf[check & 15];
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    Memory mem;
    quarnel::Writer out(&mem, nullptr, (mode & 0x10) ? 0x10 : 0, kAt, kLength, (mode & 4) != 0, (mode & 8) != 0);
    quarnel::Failure failure;
    switch (mode % 4) {
    case 0:
    case 1: {
        if (!(mode & 0x20)) RepairLines(text);
        quarnel::MemoryLines in(text.data(), text.size());
        if (mode % 4 == 0) quarnel::ParseIntelHex(in, out, failure);
        else quarnel::ParseMotorolaS(in, out, failure);
        break;
    }
    case 2: {
        const std::string path = fuzzsupport::WriteScratch("load.bin", text.data(), text.size());
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            quarnel::LoadBinary(fd, out, failure);
            close(fd);
        }
        break;
    }
    default:
        quarnel::Detect(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        break;
    }
    return 0;
}
