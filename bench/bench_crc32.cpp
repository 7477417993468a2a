// CRC-32 throughput of Crc32Buffer and of zlib's crc32 over the same data.
// Both run on one thread: `rounds` rounds (default 11) interleave them (bench/Rounds.h) and
// the headline is the median of the rounds' CPU-time ratios (zlib's over ours).
// Usage: bench_crc32 [MiB] [rounds]   (default 256 MiB, 11 rounds)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <zlib.h>

#include "bench/Rounds.h"
#include "foundation/Checksum.h"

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
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
    const benchrounds::Result r = benchrounds::Interleaved(
        rounds, [&] { return benchrounds::Timed(runOurs).Cpu; }, [&] { return benchrounds::Timed(runZlib).Cpu; });
    const double tOurs = r.Ours, tZlib = r.Base;
    sink = ours ^ theirs;
    (void)sink;
    if (ours != theirs) {
        std::printf("mismatch: ours %08X zlib %08X\n", ours, theirs);
        return 1;
    }
    double mbOurs = double(mib) / tOurs, mbZlib = double(mib) / tZlib;
    std::printf("data: %zu MiB, crc %08X\n", mib, ours);
    std::printf("ours: %.1f MiB/s of CPU time (median of %d rounds)\n", mbOurs, rounds);
    std::printf("zlib: %.1f MiB/s of CPU time\n", mbZlib);
    std::printf("bench crc32: %.3f\n", r.Ratio);
    return 0;
}
