// Chip data buffer over libvelbin.so: creating and resetting a big buffer, and read
// throughput in 64 KiB slices (what a programmer asks for) from 1 and 8 threads, as a
// ratio to memcpy of the same bytes from plain memory.
// Rounds interleave the reads with memcpy; the headline is the median of the rounds' ratios
// of CPU time (eight threads on a busy machine wait for processors more than they work).
// Usage: bench_buffer_read [read MiB, default 1024] [create GiB, default 4] [rounds, default 15]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "bench/FileBench.h"
#include "bench/Rounds.h"
#include "project/DataBuffer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kSlice = 64 * 1024;

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// One pass: each of `threads` threads reads its share in slices; CPU seconds of the threads.
template <class ReadFn>
double Pass(uint64_t bytes, int threads, ReadFn read) {
    const double c0 = benchrounds::CpuSeconds();
    std::vector<std::thread> pool;
    const uint64_t share = bytes / uint64_t(threads) / kSlice * kSlice;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            std::vector<uint8_t> dest(kSlice);
            for (uint64_t at = share * uint64_t(t); at < share * uint64_t(t + 1); at += kSlice) read(at, dest.data());
        });
    for (auto& th : pool) th.join();
    return benchrounds::CpuSeconds() - c0;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t readBytes = (argc > 1 ? strtoull(argv[1], nullptr, 10) : 1024) << 20;
    const uint64_t createBytes = (argc > 2 ? strtoull(argv[2], nullptr, 10) : 4) << 30;
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 15;

    const std::string home = filebench::PrivateProgramFolder("buffer_read", {"libvelbin.so"});
    std::error_code ec;
    int rc = 0;
    {
        CProjDataMultiBuffer big;
        big.SetXmlSetup(0, "", 0xFF);
        auto t0 = Clock::now();
        if (big.Init(createBytes) != 0) return 1;
        double create = Seconds(t0);
        t0 = Clock::now();
        if (big.ResetBuffer(createBytes) != 0) return 1;
        double reset = Seconds(t0);
        printf("create %llu GiB: %.3f ms, reset: %.3f ms\n", (unsigned long long)(createBytes >> 30),
               create * 1e3, reset * 1e3);
    }
    {
        CProjDataMultiBuffer buf;
        buf.SetXmlSetup(0, "", 0xFF);
        if (buf.Init(readBytes) != 0) return 1;
        std::vector<uint8_t> plain(readBytes);
        for (uint64_t i = 0; i < readBytes; ++i) plain[i] = uint8_t(i * 2654435761u >> 13);
        for (uint64_t at = 0; at < readBytes; at += 1 << 20)
            buf.Write(at, plain.data() + at, std::min<uint64_t>(1 << 20, readBytes - at));
        double ratio8 = 0;
        for (int threads : {1, 8}) {
            // Rounds interleave the buffer reads with memcpy; the median ratio counts.
            const benchrounds::Result res = benchrounds::Interleaved(
                rounds,
                [&] {
                    return Pass(readBytes, threads, [&](uint64_t at, uint8_t* d) {
                        if (buf.Read(at, d, kSlice) != int64_t(kSlice)) rc = 1;
                    });
                },
                [&] { return Pass(readBytes, threads, [&](uint64_t at, uint8_t* d) { memcpy(d, plain.data() + at, kSlice); }); });
            const double base = double(readBytes) / res.Base, ours = double(readBytes) / res.Ours;
            printf("%d thread(s): memcpy %.2f GB/s, buffer read %.2f GB/s of CPU time, ratio %.3f (median of %d rounds)\n", threads,
                   base / 1e9, ours / 1e9, res.Ratio, rounds);
            if (threads == 8) ratio8 = res.Ratio;
        }
        printf("bench buffer_read: %.3f\n", ratio8);
    }
    fs::remove_all(home, ec);
    return rc;
}
