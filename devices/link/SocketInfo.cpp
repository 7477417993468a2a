/*
 * Decodes the programmer's socket record from raw bytes into a SocketInfoReply.
 */
#include "devices/link/SocketInfo.h"

#include <cstring>

#include "devices/link/HostDownload.h"

namespace {
// Assembles the value byte by byte, so neither the alignment of p nor the PC's byte order matters.
template <typename T>
T Le(const uint8_t* p) {
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = T(v | (T(p[i]) << (8 * i)));
    return v;
}
}  // namespace

bool ReadSocketInfo(const uint8_t* p, size_t size, SocketInfoReply& out) {
    if (!p || size < kSocketRecordSize) return false;
    SocketInfoReply r;
    r.AdapterId = Le<uint16_t>(p);
    r.Serial.assign(reinterpret_cast<const char*>(p + 2), strnlen(reinterpret_cast<const char*>(p + 2), 7));
    r.Version = p[9];
    r.Sites = p[10];
    std::memcpy(r.Date, p + 11, 3);
    r.LimitCount = Le<uint32_t>(p + 14);
    r.CurrentCount = Le<uint32_t>(p + 18);
    r.Flag = p[22];
    r.FailCount = Le<uint32_t>(p + 24);
    // The last pin is read at 38 + 2 * 63 = 164, ending exactly at the record's 166 bytes.
    for (size_t n = 0; n < 64; ++n) r.Pins[n] = Le<uint16_t>(p + 38 + 2 * n);
    out = std::move(r);
    return true;
}
