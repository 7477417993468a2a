// Moves bytes from the PC side to a simulated programmer as command messages of download
// size (through DoCmd) and, in the same run, the same bytes over a plain TCP socket pair
// kept open like the programmer's connection (rawtcp::Link). The two take turns message by
// message (ours, raw, raw, ours, ...), so load on a shared machine falls on both alike; a
// round is `MiB per round` of each, and its ratio is raw CPU time / our CPU time (the
// process's: the sending and the receiving thread of either side, kernel copies included).
// Both sides' senders run on one CPU and both receivers on another (the last two the
// process may use): where the scheduler puts the two ends of a loopback connection moves
// the cost of its copies by a third, run to run. A round moves 1 GiB each way (at 256 MiB,
// a tenth of a second of CPU, a round's ratio moved by 0.15 with the load). Headline: the
// median of the rounds' ratios; the median wall-time ratio is printed above it.
// Usage: bench_link_throughput [MiB per round, default 1024] [message MiB, default 8] [rounds, default 15]
#include <dirent.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "bench/RawTcp.h"
#include "bench/Rounds.h"
#include "devices/SiteInfo.h"
#include "devices/link/DevNet.h"
#include "tools/progsim/SimSite.h"

namespace {

// The process's threads now.
std::set<long> Threads() {
    std::set<long> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ids.insert(std::strtol(e->d_name, nullptr, 10));
        closedir(d);
    }
    return ids;
}

bool Pin(long tid, int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(pid_t(tid), sizeof set, &set) == 0;
}

double WallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const size_t chunk = size_t(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 8) << 20;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 15;
    if (chunk == 0 || chunk > (size_t(1) << 30)) {
        std::fprintf(stderr, "usage: bench_link_throughput [MiB per round] [message MiB 1..1024] [rounds]\n");
        return 2;
    }
    const uint64_t messages = std::max<uint64_t>(1, (mib << 20) / chunk);
    std::vector<uint8_t> data(chunk);
    for (size_t i = 0; i < chunk; i++) data[i] = uint8_t(i * 131 + (i >> 12));

    const std::set<long> own = Threads();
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
    // One small command: the programmer's thread for this connection is running after it.
    if (!dev.Open(&site) || dev.DoCmd(11, data.data(), 1, nullptr) != 0) {
        std::fprintf(stderr, "cannot connect to the simulated programmer\n");
        return 1;
    }
    rawtcp::Link link;
    if (!link.Open(chunk)) {
        std::fprintf(stderr, "cannot open the raw connection\n");
        return 1;
    }
    // Every thread started since (the programmer's and the raw receiver) receives.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    if (cpus.size() >= 2) {
        const int sender = cpus[cpus.size() - 2], receiver = cpus.back();
        bool ok = Pin(0, sender);
        for (long t : Threads())
            if (!own.count(t)) ok = Pin(t, receiver) && ok;
        std::printf("senders on CPU %d, receivers on CPU %d%s\n", sender, receiver, ok ? "" : " (pinning failed)");
    } else {
        std::printf("one CPU: senders and receivers share it\n");
    }

    // One message each way: its CPU and wall seconds added to the side's.
    struct Side {
        double Cpu = 0, Wall = 0;
    };
    auto message = [&](bool ours, Side& side) -> bool {
        const double c0 = benchrounds::CpuSeconds(), w0 = WallSeconds();
        bool ok;
        if (ours) {
            const int r = dev.DoCmd(11, data.data(), uint32_t(chunk), nullptr);
            if (r != 0) std::fprintf(stderr, "DoCmd failed: %d\n", r);
            ok = r == 0;
        } else {
            ok = link.Send(data.data());
            if (!ok) std::fprintf(stderr, "raw transfer failed\n");
        }
        side.Wall += WallSeconds() - w0;
        side.Cpu += benchrounds::CpuSeconds() - c0;
        return ok;
    };
    // A round: the messages of both sides in turn, which one goes first alternating.
    auto round = [&](Side& ours, Side& raw) -> bool {
        for (uint64_t m = 0; m < messages; ++m) {
            const bool oursFirst = m % 2 == 0;
            if (!message(oursFirst, oursFirst ? ours : raw) || !message(!oursFirst, oursFirst ? raw : ours)) return false;
        }
        return true;
    };
    {
        Side o, r;  // uncounted: both connections' buffers grow to their size
        if (!round(o, r)) return 1;
    }
    std::vector<double> ratios, wallRatios, cpuOurs, cpuRaw, wallOurs, wallRaw;
    for (int i = 0; i < rounds; ++i) {
        Side o, r;
        if (!round(o, r)) return 1;
        ratios.push_back(r.Cpu / o.Cpu);
        wallRatios.push_back(r.Wall / o.Wall);
        cpuOurs.push_back(o.Cpu);
        cpuRaw.push_back(r.Cpu);
        wallOurs.push_back(o.Wall);
        wallRaw.push_back(r.Wall);
        std::printf("round %d: CPU ours %.4f s, raw %.4f s, ratio %.3f (wall %.3f)\n", i, o.Cpu, r.Cpu, ratios.back(),
                    wallRatios.back());
    }
    dev.Close();
    sim.Stop();
    const double mb = double(messages * chunk) / (1 << 20);
    const double ours = benchrounds::Median(wallOurs), raw = benchrounds::Median(wallRaw);
    std::printf("ours: %.0f MiB in %.3f s = %.0f MiB/s (commands of %zu MiB, median of %d rounds)\n", mb, ours, mb / ours,
                chunk >> 20, rounds);
    std::printf("raw:  %.0f MiB in %.3f s = %.0f MiB/s\n", mb, raw, mb / raw);
    std::printf("CPU seconds per round (medians): ours %.3f, raw %.3f\n", benchrounds::Median(cpuOurs),
                benchrounds::Median(cpuRaw));
    std::printf("wall-time ratio (median of the rounds): %.2f\n", benchrounds::Median(wallRatios));
    std::printf("bench link_throughput: %.2f\n", benchrounds::Median(ratios));
    return 0;
}
