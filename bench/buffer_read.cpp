// Chip data buffer over libvelbin.so: creating and resetting a big buffer, and read
// throughput in 64 KiB slices (what a programmer asks for) from 1 and 8 threads, as a
// ratio to memcpy of the same bytes from plain memory.
// Usage: bench_buffer_read [read MiB, default 1024] [create GiB, default 4]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "project/DataBuffer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint64_t kSlice = 64 * 1024;

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Best of three passes: each of `threads` threads reads its share in slices.
template <class ReadFn>
double Throughput(uint64_t bytes, int threads, ReadFn read) {
    double best = 0;
    for (int pass = 0; pass < 3; ++pass) {
        auto t0 = Clock::now();
        std::vector<std::thread> pool;
        const uint64_t share = bytes / uint64_t(threads) / kSlice * kSlice;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                std::vector<uint8_t> dest(kSlice);
                for (uint64_t at = share * uint64_t(t); at < share * uint64_t(t + 1); at += kSlice)
                    read(at, dest.data());
            });
        for (auto& th : pool) th.join();
        double rate = double(share * uint64_t(threads)) / Seconds(t0);
        if (rate > best) best = rate;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t readBytes = (argc > 1 ? strtoull(argv[1], nullptr, 10) : 1024) << 20;
    const uint64_t createBytes = (argc > 2 ? strtoull(argv[2], nullptr, 10) : 4) << 30;

    // A private program folder holding the library, as on a bench PC.
    std::string home = (fs::temp_directory_path() / "tessaro-bench-XXXXXX").string();
    if (!mkdtemp(home.data())) return 2;
    setenv("TESSARO_HOME", home.c_str(), 1);
    fs::path exe = fs::read_symlink("/proc/self/exe");
    std::error_code ec;
    fs::copy_file(exe.parent_path().parent_path() / "bin" / "libvelbin.so", fs::path(home) / "libvelbin.so", ec);
    if (ec) {
        fprintf(stderr, "libvelbin.so not found beside the programs: %s\n", ec.message().c_str());
        return 2;
    }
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
            double base = Throughput(readBytes, threads, [&](uint64_t at, uint8_t* d) {
                memcpy(d, plain.data() + at, kSlice);
            });
            double ours = Throughput(readBytes, threads, [&](uint64_t at, uint8_t* d) {
                if (buf.Read(at, d, kSlice) != int64_t(kSlice)) rc = 1;
            });
            printf("%d thread(s): memcpy %.2f GB/s, buffer read %.2f GB/s, ratio %.3f\n", threads, base / 1e9,
                   ours / 1e9, ours / base);
            if (threads == 8) ratio8 = ours / base;
        }
        printf("bench buffer_read: %.3f\n", ratio8);
    }
    fs::remove_all(home, ec);
    return rc;
}
