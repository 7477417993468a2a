// CRC-32 throughput of Crc32Buffer and of zlib's crc32 over the same data.
// Usage: bench_crc32 [MiB]   (default 256)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <zlib.h>

#include "foundation/Checksum.h"

template <class F>
static double Seconds(F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main(int argc, char** argv) {
    size_t mib = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 256;
    if (mib == 0) mib = 1;
    std::vector<uint8_t> data(mib << 20);
    uint32_t x = 0x12345678;
    for (auto& b : data) {
        x = x * 1664525u + 1013904223u;
        b = uint8_t(x >> 24);
    }
    volatile uint32_t sink = 0;
    uint32_t ours = 0, theirs = 0;
    auto runOurs = [&] { ours = Crc32Buffer(data.size(), data.data()); };
    auto runZlib = [&] {
        uLong c = 0;
        for (size_t at = 0; at < data.size(); at += 1u << 30) {
            size_t n = std::min<size_t>(1u << 30, data.size() - at);
            c = crc32(c, data.data() + at, uInt(n));
        }
        theirs = uint32_t(c);
    };
    // Alternate the two and keep each one's best run, so that a burst of load on the
    // machine does not land on one side only.
    double tOurs = 1e30, tZlib = 1e30;
    for (int i = 0; i < 5; ++i) {
        tOurs = std::min(tOurs, Seconds(runOurs));
        tZlib = std::min(tZlib, Seconds(runZlib));
    }
    sink = ours ^ theirs;
    (void)sink;
    if (ours != theirs) {
        std::printf("mismatch: ours %08X zlib %08X\n", ours, theirs);
        return 1;
    }
    double mbOurs = double(mib) / tOurs, mbZlib = double(mib) / tZlib;
    std::printf("data: %zu MiB, crc %08X\n", mib, ours);
    std::printf("ours: %.1f MiB/s\n", mbOurs);
    std::printf("zlib: %.1f MiB/s\n", mbZlib);
    std::printf("bench crc32: %.3f\n", mbOurs / mbZlib);
    return 0;
}
