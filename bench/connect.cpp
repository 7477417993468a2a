// Scans, connects and releases a bench of simulated programmers through the device manager
// and prints the time per site of each step. Baseline, measured in the same run: one bare
// GetSiteInfo command on an open connection.
// Usage: bench_connect [sites, default 32] [scan silence ms, default 2000]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/link/CmdMsg.h"
#include "devices/sites/DevMng.h"
#include "devices/link/DevNet.h"
#include "devices/sites/SiteIdentity.h"
#include "devices/link/UdpSocket.h"
#include "tools/progsim/SiteCommands.h"

namespace {
double Ms(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}
}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 32;
    const int silenceMs = argc > 2 ? std::max(50, std::atoi(argv[2])) : kDiscoveryReceiveTimeoutMs;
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

    // Baseline: a bare GetSiteInfo on an open connection.
    double baseMs = 0;
    {
        SiteInfo site;
        site.IP = raw[0]->Config().Ip;
        CDevNet dev(raw[0]->Port());
        if (!dev.Open(&site)) return 1;
        const uint32_t zero = 0;
        const int rounds = 200;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) {
            CmdResult r;
            dev.DoCmd(CMD_GET_SITE_INFO, &zero, sizeof(zero), &r);
            FreeCmdResult(&r);
        }
        baseMs = Ms(t0) / rounds;
        dev.Close();
    }

    CDevMng& mng = GetDevMng();
    mng.SetNetScanOverride(&options);
    mng.SetNetDeviceFactory([&](const SiteInfo& s) -> CKestroDev* { return new CDevNet(ports[s.IP.str()]); });

    auto t0 = std::chrono::steady_clock::now();
    const int scan = mng.ScanNet();
    const double scanMs = Ms(t0);
    const int found = mng.GetSiteCount(QUEUE_SCANNED);

    t0 = std::chrono::steady_clock::now();
    int connected = 0;
    for (const SitePtr& s : mng.GetSites(QUEUE_SCANNED))
        if (mng.ConnectSite(nullptr, s->SN) == 0) ++connected;
    const double connectMs = Ms(t0);

    t0 = std::chrono::steady_clock::now();
    mng.ReleaseAllDev(QUEUE_CONNECTED);
    const double releaseMs = Ms(t0);

    std::printf("sites %d, found %d (scan result %d), connected %d\n", count, found, scan, connected);
    std::printf("scan    %8.3f ms per site (%.1f ms in all, %d ms of it the closing silence)\n", scanMs / count,
                scanMs, silenceMs);
    std::printf("scan without the silence %8.3f ms per site\n", (scanMs - silenceMs) / count);
    std::printf("connect %8.3f ms per site\n", connectMs / std::max(connected, 1));
    std::printf("release %8.3f ms per site\n", releaseMs / std::max(connected, 1));
    std::printf("baseline GetSiteInfo on an open connection %8.3f ms\n", baseMs);
    std::printf("bench connect: %.2f\n", (connectMs / std::max(connected, 1)) / baseMs);
    discovery.Stop();
    for (auto& s : sims) s->Stop();
    return found == count && connected == count ? 0 : 1;
}
