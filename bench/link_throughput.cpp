// Moves bytes from the PC side to a simulated programmer as command messages of download
// size (through DoCmd) and, in the same run, the same bytes over a plain TCP socket pair.
// Rounds interleave the two; the headline is the median of the rounds' CPU-time ratios (the
// process's CPU: the sending and the receiving thread of either side, kernel copies
// included), which load on a shared machine moves far less than their wall time; the
// median wall-time ratio is printed above it.
// Usage: bench_link_throughput [MiB per round, default 256] [chunk MiB, default 8] [rounds, default 15]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/RawTcp.h"
#include "bench/Rounds.h"
#include "devices/link/DevNet.h"
#include "devices/SiteInfo.h"
#include "tools/progsim/SimSite.h"

static double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main(int argc, char** argv) {
    uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    size_t chunk = size_t(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 8) << 20;
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
    uint64_t total = mib << 20;
    std::vector<uint8_t> data(chunk);
    for (size_t i = 0; i < chunk; i++) data[i] = uint8_t(i * 131 + (i >> 12));

    progsim::SiteConfig cfg;
    cfg.Ip = "127.0.0.1";
    cfg.Port = 0;
    progsim::SimSite sim(cfg);
    sim.RecordLimit = 0;
    if (!sim.Start()) {
        std::fprintf(stderr, "cannot start the simulated programmer\n");
        return 1;
    }
    SiteInfo site;
    site.IP = "127.0.0.1";
    CDevNet dev(sim.Port());
    if (!dev.Open(&site)) return 1;

    // Rounds interleave the two ways (after an uncounted pass of each); the median of the
    // rounds' CPU-time ratios counts, so that load on the machine moves it little. Each
    // pass returns its CPU seconds and keeps its wall seconds.
    std::vector<double> wallOurs, wallRaw;
    auto ourSide = [&]() -> double {
        const double c0 = benchrounds::CpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        for (uint64_t left = total; left;) {
            uint32_t n = uint32_t(std::min<uint64_t>(left, chunk));
            int r = dev.DoCmd(11, data.data(), n, nullptr);
            if (r != 0) {
                std::fprintf(stderr, "DoCmd failed: %d\n", r);
                return -1;
            }
            left -= n;
        }
        wallOurs.push_back(Seconds(t0));
        return benchrounds::CpuSeconds() - c0;
    };
    std::vector<uint8_t> received(chunk);
    auto rawSide = [&]() -> double {
        const double c0 = benchrounds::CpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        if (!rawtcp::Transfer(total, chunk, data, &received)) {
            std::fprintf(stderr, "raw transfer failed\n");
            return -1;
        }
        wallRaw.push_back(Seconds(t0));
        return benchrounds::CpuSeconds() - c0;
    };
    const benchrounds::Result res = benchrounds::Interleaved(rounds, ourSide, rawSide);
    if (!res.Ok) return 1;
    std::vector<double> wallRatios;   // the counted rounds' (the first pass of each left out)
    for (size_t i = 1; i < wallOurs.size() && i < wallRaw.size(); ++i) wallRatios.push_back(wallRaw[i] / wallOurs[i]);
    wallOurs.erase(wallOurs.begin());
    wallRaw.erase(wallRaw.begin());
    const double ours = benchrounds::Median(wallOurs), raw = benchrounds::Median(wallRaw);
    dev.Close();
    sim.Stop();
    double mb = double(total) / (1 << 20);
    std::printf("ours: %.0f MiB in %.3f s = %.0f MiB/s (commands of %zu MiB, median of %d rounds)\n", mb, ours, mb / ours,
                chunk >> 20, rounds);
    std::printf("raw:  %.0f MiB in %.3f s = %.0f MiB/s\n", mb, raw, mb / raw);
    std::printf("CPU seconds per round (medians): ours %.3f, raw %.3f\n", res.Ours, res.Base);
    std::printf("wall-time ratio (median of the rounds): %.2f\n", benchrounds::Median(wallRatios));
    std::printf("bench link_throughput: %.2f\n", res.Ratio);
    return 0;
}
