// A byte stream written item by item and read back item by item, at sizes from 1 MiB up
// to the largest (default 64 MiB, doubling). Prints the time per MiB at each size: a flat
// column means appending and consuming cost the same per byte however long the stream is.
// The headline compares the largest size with 1 MiB on the same amount of work: `rounds`
// rounds (default 7) interleave one stream of the largest size with as many 1 MiB streams
// (bench/Rounds.h), and the median of the rounds' CPU-time ratios (time per MiB at the
// largest size over time per MiB at 1 MiB) is printed last.
// Like with like: a stream's block above the allocator's mapping threshold is fresh memory
// from the kernel (every page faulted in when first touched), and the allocator's own
// threshold moves up to 32 MiB once a block is freed, so left alone it would hand the
// 1 MiB streams reused memory and the largest fresh memory, and the headline would weigh
// the kernel's page faults. The threshold is held at its starting value (128 KiB), so
// both sides take fresh memory; the page faults per MiB of each side are printed (the
// figure depends on what a page fault costs on the machine: a virtual machine's are dear).
// Usage: bench_serial_stream [largest MiB, default 64] [rounds, default 7]
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "bench/Rounds.h"
#include "foundation/Serial.h"

namespace {

// One record of 15 bytes: an 8-, 16-, 32- and 64-bit value.
constexpr uint64_t kRecord = 15;

// Writes about mib MiB and reads it back; returns seconds, or -1 when the data differs.
double RoundTrip(uint64_t mib) {
    const uint64_t records = (mib << 20) / kRecord;
    auto t0 = std::chrono::steady_clock::now();
    CSerial s;
    for (uint64_t i = 0; i < records; ++i)
        s << uint8_t(i) << uint16_t(i) << uint32_t(i) << uint64_t(i * 3);
    uint64_t bad = 0;
    for (uint64_t i = 0; i < records; ++i) {
        uint8_t a;
        uint16_t b;
        uint32_t c;
        uint64_t d;
        s >> a >> b >> c >> d;
        bad += (a != uint8_t(i)) + (b != uint16_t(i)) + (c != uint32_t(i)) + (d != i * 3);
    }
    double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return bad || s.GetLength() ? -1 : sec;
}

// Page faults of the process so far.
long Faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt + u.ru_majflt;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t largest = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
    if (largest == 0) largest = 1;
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);   // fixed: see the head of this file
    RoundTrip(1);  // warm-up: first-touch costs of the allocator stay out of the figures
    std::printf("%10s %14s\n", "MiB", "ms per MiB");
    for (uint64_t mib = 1; mib <= largest; mib *= 2) {
        // Small sizes are repeated (best run kept) so that timer and cache noise stay small.
        int runs = int(std::max<uint64_t>(1, std::min<uint64_t>(16, 64 / mib)));
        double best = 1e30;
        for (int r = 0; r < runs; ++r) {
            double s = RoundTrip(mib);
            if (s < 0) {
                std::printf("data read back differs at %llu MiB\n", (unsigned long long)mib);
                return 1;
            }
            best = std::min(best, s);
        }
        double perMiB = best * 1000.0 / double(mib);
        std::printf("%10llu %14.3f\n", (unsigned long long)mib, perMiB);
        std::fflush(stdout);
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    uint64_t top = 1;
    while (top * 2 <= largest) top *= 2;
    bool differs = false;
    long faultsLarge = 0, faultsSmall = 0;
    auto large = [&] {
        const long f0 = Faults();
        const double cpu = benchrounds::Timed([&] { differs |= RoundTrip(top) < 0; }).Cpu;
        faultsLarge += Faults() - f0;
        return cpu;
    };
    auto small = [&] {
        const long f0 = Faults();
        const double cpu = benchrounds::Timed([&] {
            for (uint64_t i = 0; i < top; ++i) differs |= RoundTrip(1) < 0;
        }).Cpu;
        faultsSmall += Faults() - f0;
        return cpu;
    };
    const benchrounds::Result r = benchrounds::Interleaved(rounds, large, small);
    if (differs || !r.Ok) {
        std::printf("data read back differs\n");
        return 1;
    }
    std::printf("CPU ms per MiB, median of %d rounds: %llu MiB %.3f, 1 MiB %.3f\n", rounds,
                (unsigned long long)top, r.Ours * 1000.0 / double(top), r.Base * 1000.0 / double(top));
    const double mibs = double(top) * (rounds + 1);
    std::printf("page faults per MiB: %llu MiB %.0f, 1 MiB %.0f\n", (unsigned long long)top,
                double(faultsLarge) / mibs, double(faultsSmall) / mibs);
    std::printf("bench serial_stream: %.3f\n", 1.0 / r.Ratio);
    return 0;
}
