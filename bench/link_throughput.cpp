// Moves bytes from the PC side to a simulated programmer as command messages of download
// size (through DoCmd) and, in the same run, the same bytes over a plain TCP socket pair.
// Usage: bench_link_throughput [MiB, default 1024] [chunk MiB, default 8] [rounds, default 3]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/RawTcp.h"
#include "devices/link/DevNet.h"
#include "devices/SiteInfo.h"
#include "tools/progsim/SimSite.h"

static double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

int main(int argc, char** argv) {
    uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    size_t chunk = size_t(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 8) << 20;
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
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

    // Rounds alternate between the two ways; the best round of each counts (the machine
    // may be busy with other work now and then).
    double ours = 1e9, raw = 1e9;
    for (int round = 0; round < rounds; round++) {
        auto t0 = std::chrono::steady_clock::now();
        for (uint64_t left = total; left;) {
            uint32_t n = uint32_t(std::min<uint64_t>(left, chunk));
            int r = dev.DoCmd(11, data.data(), n, nullptr);
            if (r != 0) {
                std::fprintf(stderr, "DoCmd failed: %d\n", r);
                return 1;
            }
            left -= n;
        }
        ours = std::min(ours, Seconds(t0));

        t0 = std::chrono::steady_clock::now();
        if (!rawtcp::Transfer(total, chunk, data)) {
            std::fprintf(stderr, "raw transfer failed\n");
            return 1;
        }
        raw = std::min(raw, Seconds(t0));
    }
    dev.Close();
    sim.Stop();
    double mb = double(total) / (1 << 20);
    std::printf("ours: %.0f MiB in %.3f s = %.0f MiB/s (commands of %zu MiB)\n", mb, ours, mb / ours, chunk >> 20);
    std::printf("raw:  %.0f MiB in %.3f s = %.0f MiB/s\n", mb, raw, mb / raw);
    std::printf("bench link_throughput: %.2f\n", raw / ours);
    return 0;
}
