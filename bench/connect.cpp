// Scans, connects and releases a bench of simulated programmers through the device manager
// and prints the time per site of each step. Baseline, measured in the same run: one bare
// GetSiteInfo command on an open connection to a programmer of its own. After the first
// scan (timed, with the full closing silence), `rounds` rounds (default 9) interleave a
// connect of every site (each after an untimed rescan with a short silence, and followed by
// the release) with ten GetSiteInfo commands per site (bench/Rounds.h). Both sides wait on
// the simulated programmers' answers, which a busy machine delays by its scheduling more
// than by their work: the headline is the median of the rounds' CPU-time ratios (CPU per
// site connected over CPU per command), the median wall-time ratio printed above it.
// The CPU counted is the PC's: the thread that connects (or sends the commands), its
// kernel work on the connection included. The simulated programmers run in this process
// too, and each new connection costs them a thread with its own allocator arena and
// buffers: a programmer's work, not the PC's, so it stays out (the process's CPU ratio,
// programmers included, is printed for information).
// Usage: bench_connect [sites, default 32] [scan silence ms, default 2000] [rounds, default 9]

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/Rounds.h"
#include "devices/link/CmdMsg.h"
#include "devices/sites/DevMng.h"
#include "devices/link/DevNet.h"
#include "devices/sites/SiteIdentity.h"
#include "devices/link/UdpSocket.h"
#include "tools/progsim/SiteCommands.h"

namespace {
// CPU seconds of the calling thread so far.
double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double Ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 32;
    const int silenceMs = argc > 2 ? std::max(50, std::atoi(argv[2])) : kDiscoveryReceiveTimeoutMs;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 9;
    constexpr int kCommandsPerSite = 10;
    if (count > 250) {
        std::fprintf(stderr, "at most 250 sites\n");
        return 2;
    }

    std::vector<std::unique_ptr<progsim::SimSite>> sims;
    std::map<std::string, uint16_t> ports;
    std::vector<progsim::SimSite*> raw;
    for (int i = 0; i < count; ++i) {
        progsim::SiteConfig c;
        c.Ip = "127.0.7." + std::to_string(i + 1);
        c.Port = 0;
        c.SN = "BENCH" + std::to_string(1000 + i);
        c.Alias = "B" + std::to_string(i + 1);
        c.Model = "KX200";
        sims.push_back(std::make_unique<progsim::SimSite>(c));
        std::string error;
        if (!sims.back()->Start(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        ports[c.Ip] = sims.back()->Port();
        raw.push_back(sims.back().get());
    }
    NetScanOptions options;
    options.BroadcastAddr = "127.255.255.255";
    options.BindAddr = "127.0.0.1";
    options.PCPort = CUdpSocket::PickFreePort();
    options.DevicePort = CUdpSocket::PickFreePort();
    options.ReceiveTimeoutMs = silenceMs;
    progsim::Discovery::Options dopt;
    dopt.Port = options.DevicePort;
    progsim::Discovery discovery(dopt);
    std::string error;
    if (!progsim::StartDiscovery(discovery, raw, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }

    // Baseline: bare GetSiteInfo commands on an open connection to a programmer outside the
    // scanned bench.
    progsim::SiteConfig baseCfg;
    baseCfg.Ip = "127.0.8.1";
    baseCfg.Port = 0;
    baseCfg.SN = "BENCHBASE";
    baseCfg.Model = "KX200";
    progsim::SimSite baseSim(baseCfg);
    if (!baseSim.Start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    SiteInfo baseSite;
    baseSite.IP = baseCfg.Ip.c_str();
    CDevNet baseDev(baseSim.Port());
    if (!baseDev.Open(&baseSite)) return 1;
    std::vector<double> wallBase, wallConnect, procBase, procConnect;
    auto commands = [&]() -> double {
        const uint32_t zero = 0;
        const double p0 = benchrounds::CpuSeconds();
        const double c0 = ThreadCpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < count * kCommandsPerSite; ++i) {
            CmdResult r;
            const int rc = baseDev.DoCmd(CMD_GET_SITE_INFO, &zero, sizeof(zero), &r);
            FreeCmdResult(&r);
            if (rc != 0) return -1;
        }
        wallBase.push_back(Ms(t0) / 1000.0);
        procBase.push_back(benchrounds::CpuSeconds() - p0);
        return ThreadCpuSeconds() - c0;
    };

    CDevMng& mng = GetDevMng();
    mng.SetNetScanOverride(&options);
    mng.SetNetDeviceFactory([&](const SiteInfo& s) -> CKestroDev* { return new CDevNet(ports[s.IP.str()]); });

    auto t0 = std::chrono::steady_clock::now();
    const int scan = mng.ScanNet();
    const double scanMs = Ms(t0);
    const int found = mng.GetSiteCount(QUEUE_SCANNED);

    int connected = 0;
    size_t commandsSent = 0;   // by the last round's connects, every site together
    double releaseMs = 0;
    bool firstPass = true;
    // Connects every scanned site (rescanning first, but for the first pass) and releases
    // them: seconds of the connects, scaled to the whole bench when a site was missed.
    auto connectAll = [&]() -> double {
        if (!firstPass) {
            options.ReceiveTimeoutMs = std::min(silenceMs, 500);
            mng.ScanNet();
        }
        firstPass = false;
        for (auto& sim : sims) sim->ClearCommands();
        const double p0 = benchrounds::CpuSeconds();
        const double cpu0 = ThreadCpuSeconds();
        auto c0 = std::chrono::steady_clock::now();
        int n = 0;
        for (const SitePtr& s : mng.GetSites(QUEUE_SCANNED))
            if (mng.ConnectSite(nullptr, s->SN) == 0) ++n;
        const double ms = Ms(c0);
        const double cpu = ThreadCpuSeconds() - cpu0;
        const double proc = benchrounds::CpuSeconds() - p0;
        commandsSent = 0;
        for (auto& sim : sims) commandsSent += sim->Commands().size();
        auto r0 = std::chrono::steady_clock::now();
        mng.ReleaseAllDev(QUEUE_CONNECTED);
        releaseMs = Ms(r0);
        connected = n;
        if (n <= 0) return -1.0;
        wallConnect.push_back(ms / 1000.0 * count / n);
        procConnect.push_back(proc * count / n);
        return cpu * count / n;
    };
    const benchrounds::Result r = benchrounds::Interleaved(rounds, connectAll, commands);
    // The connection alone: opening and closing a link to the baseline's programmer, as a
    // connect opens its site's (information: the part of a connect no command can save).
    double openCpu = 0;
    {
        SiteInfo openSite;
        openSite.IP = baseCfg.Ip.c_str();
        const double c0 = ThreadCpuSeconds();
        for (int i = 0; i < count; ++i) {
            CDevNet dev(baseSim.Port());
            if (dev.Open(&openSite)) dev.Close();
        }
        openCpu = (ThreadCpuSeconds() - c0) * 1000.0 / count;
    }
    baseDev.Close();
    baseSim.Stop();
    if (!r.Ok) {
        std::fprintf(stderr, "a connect round or a command failed\n");
        return 1;
    }
    std::vector<double> wallRatios;
    for (size_t i = 1; i < wallBase.size() && i < wallConnect.size(); ++i)
        wallRatios.push_back(wallConnect[i] / wallBase[i] * kCommandsPerSite);
    const double connectMs = benchrounds::Median(wallConnect) * 1000.0 / count;
    const double baseMs = benchrounds::Median(wallBase) * 1000.0 / (count * kCommandsPerSite);
    const double ratio = double(kCommandsPerSite) / r.Ratio;

    std::printf("sites %d, found %d (scan result %d), connected %d\n", count, found, scan, connected);
    std::printf("scan    %8.3f ms per site (%.1f ms in all, %d ms of it the closing silence)\n", scanMs / count,
                scanMs, silenceMs);
    std::printf("scan without the silence %8.3f ms per site\n", (scanMs - silenceMs) / count);
    std::printf("connect %8.3f ms per site (median of %d rounds)\n", connectMs, rounds);
    std::printf("release %8.3f ms per site (last round)\n", releaseMs / std::max(connected, 1));
    std::printf("baseline GetSiteInfo on an open connection %8.3f ms (median of %d rounds)\n", baseMs, rounds);
    std::printf("CPU per site connected %.3f ms, per command %.3f ms (medians)\n", r.Ours * 1000.0 / count,
                r.Base * 1000.0 / (count * kCommandsPerSite));
    // What one connect is made of: its commands, each costing about what a bare command
    // costs, and the rest (the TCP connection on both ends, the site record, the log lines).
    const double perSite = double(commandsSent) / std::max(connected, 1);
    const double cmdCpu = r.Base * 1000.0 / (count * kCommandsPerSite);
    std::printf("commands per connect %.1f (site information, PC network information), about %.3f ms CPU each; "
                "the rest of a connect %.3f ms CPU\n",
                perSite, cmdCpu, r.Ours * 1000.0 / count - perSite * cmdCpu);
    std::vector<double> procRatios;
    for (size_t i = 1; i < procBase.size() && i < procConnect.size(); ++i)
        procRatios.push_back(procConnect[i] / procBase[i] * kCommandsPerSite);
    std::printf("opening and closing the TCP link alone: %.3f ms CPU\n", openCpu);
    std::printf("process CPU ratio, the simulated programmers' threads included (median): %.2f\n",
                benchrounds::Median(procRatios));
    std::printf("wall-time ratio (median of the rounds): %.2f\n", benchrounds::Median(wallRatios));
    std::printf("bench connect: %.2f\n", ratio);
    discovery.Stop();
    for (auto& s : sims) s->Stop();
    return found == count && connected == count ? 0 : 1;
}
