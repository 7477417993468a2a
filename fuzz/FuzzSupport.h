// Shared pieces of the fuzz drivers: a scratch file for readers that take a path, and the
// repair of checksums that would otherwise stop nearly every generated input at the door.
#pragma once
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzzsupport {

// A private folder of this process, made once (removed at exit).
inline const std::string& ScratchFolder() {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessaro-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        static std::string made = pattern;
        std::atexit([] { std::system(("rm -rf '" + made + "'").c_str()); });
        return pattern;
    }();
    return folder;
}

// For drivers whose readers write small files with fsync at every step: the scratch
// folder in memory (/dev/shm) unless TMPDIR names one. Call before ScratchFolder.
inline void PreferMemoryScratch() {
    if (!std::getenv("TMPDIR") && access("/dev/shm", W_OK | X_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
}

// Writes the bytes to <scratch>/<name> and returns the path.
inline std::string WriteScratch(const char* name, const void* data, size_t n) {
    const std::string path = ScratchFolder() + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (n && std::fwrite(data, 1, n, f) != n) std::abort();
    std::fclose(f);
    return path;
}

inline uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

// Stored (unpacked) zip entries get the CRC-32 of their bytes in their local header and in
// the matching central header, so that the reader behind the archive sees the data.
inline void RepairStoredZipCrcs(std::vector<uint8_t>& z) {
    for (size_t at = 0; at + 30 <= z.size(); ++at) {
        if (Le32(&z[at]) != 0x04034b50u) continue;
        const uint16_t method = Le16(&z[at + 8]);
        const uint32_t csize = Le32(&z[at + 18]);
        const size_t data = at + 30 + Le16(&z[at + 26]) + Le16(&z[at + 28]);
        if (method != 0 || data > z.size() || csize > z.size() - data) continue;
        const uint32_t crc = uint32_t(crc32(0, z.data() + data, uInt(csize)));
        Put32(&z[at + 14], crc);
        const uint16_t nameLen = Le16(&z[at + 26]);
        for (size_t c = 0; c + 46 <= z.size(); ++c) {
            if (Le32(&z[c]) != 0x02014b50u || Le32(&z[c + 42]) != at) continue;
            if (Le16(&z[c + 28]) == nameLen) Put32(&z[c + 16], crc);
        }
    }
}

// A zip of stored entries with correct CRCs.
inline std::vector<uint8_t> StoredZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<uint8_t> out, central;
    for (const auto& [name, data] : entries) {
        const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        const uint32_t offset = uint32_t(out.size());
        uint8_t h[30] = {};
        Put32(h, 0x04034b50u);
        Put16(h + 4, 20);
        Put16(h + 12, 0x21);
        Put32(h + 14, crc);
        Put32(h + 18, uint32_t(data.size()));
        Put32(h + 22, uint32_t(data.size()));
        Put16(h + 26, uint16_t(name.size()));
        out.insert(out.end(), h, h + 30);
        out.insert(out.end(), name.begin(), name.end());
        out.insert(out.end(), data.begin(), data.end());
        uint8_t c[46] = {};
        Put32(c, 0x02014b50u);
        Put16(c + 4, 20);
        Put16(c + 6, 20);
        Put16(c + 14, 0x21);
        Put32(c + 16, crc);
        Put32(c + 20, uint32_t(data.size()));
        Put32(c + 24, uint32_t(data.size()));
        Put16(c + 28, uint16_t(name.size()));
        Put32(c + 42, offset);
        central.insert(central.end(), c, c + 46);
        central.insert(central.end(), name.begin(), name.end());
    }
    const uint32_t cdOffset = uint32_t(out.size());
    out.insert(out.end(), central.begin(), central.end());
    uint8_t e[22] = {};
    Put32(e, 0x06054b50u);
    Put16(e + 8, uint16_t(entries.size()));
    Put16(e + 10, uint16_t(entries.size()));
    Put32(e + 12, uint32_t(central.size()));
    Put32(e + 16, cdOffset);
    out.insert(out.end(), e, e + 22);
    return out;
}

// Splits the bytes at each occurrence of the separator (at most `parts` pieces).
inline std::vector<std::string> Split(const uint8_t* d, size_t n, const std::string& sep, size_t parts) {
    std::vector<std::string> out;
    std::string s(reinterpret_cast<const char*>(d), n);
    size_t at = 0;
    while (out.size() + 1 < parts) {
        const size_t next = s.find(sep, at);
        if (next == std::string::npos) break;
        out.push_back(s.substr(at, next - at));
        at = next + sep.size();
    }
    out.push_back(s.substr(at));
    return out;
}

}  // namespace fuzzsupport
