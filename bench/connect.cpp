// Scans, connects and releases a bench of simulated programmers through the device manager
// and prints the time per site of each step. The connect timed is CDevMng::ConnectSites, the
// call the operation window's site manager, the console bench, the server's start and the
// remote scan-and-connect make: the sites connect side by side. Baseline, measured in the
// same run: one bare GetSiteInfo command on an open connection to a programmer of its own.
// After the first scan (timed, with the full closing silence), `rounds` rounds (default 9)
// interleave a connect of every site (each after an untimed rescan with a short silence,
// and followed by the release) with ten GetSiteInfo commands per site (bench/Rounds.h).
// The headline is the median of the rounds' CPU-time ratios (CPU per site connected over
// CPU per command).
// The CPU counted is the whole PC's: the simulated programmers run in a child process, so
// this process's CPU time is the PC side alone, every thread that does connect work
// included (the connecting workers, their start and end, the kernel's work on the PC's end
// of each connection). A second baseline, in the same run: the kernel's own cost of a TCP
// connection from the PC's end (a raw socket: socket, connect, close, no options).
// Usage: bench_connect [sites, default 32] [scan silence ms, default 2000] [rounds, default 9]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/Rounds.h"
#include "devices/link/CmdMsg.h"
#include "devices/sites/DevMng.h"
#include "devices/link/DevNet.h"
#include "devices/sites/SiteIdentity.h"
#include "devices/link/UdpSocket.h"
#include "tools/progsim/SiteCommands.h"

namespace {
// The simulated programmers' process: starts the sites (bench sites on 127.0.7.x, the
// baseline's on 127.0.8.1) and the discovery responder, writes their TCP ports to `out`
// (sites first), then serves requests read from `in` until it closes: 'c' clears the
// sites' command records, 'n' writes the number of commands they recorded (uint64_t).
int Programmers(int count, uint16_t discoveryPort, int in, int out) {
    std::vector<std::unique_ptr<progsim::SimSite>> sims;
    std::vector<progsim::SimSite*> raw;
    std::vector<uint16_t> ports;
    std::string error;
    for (int i = 0; i <= count; ++i) {
        progsim::SiteConfig c;
        c.Ip = i < count ? "127.0.7." + std::to_string(i + 1) : "127.0.8.1";
        c.Port = 0;
        c.SN = i < count ? "BENCH" + std::to_string(1000 + i) : "BENCHBASE";
        c.Alias = "B" + std::to_string(i + 1);
        c.Model = "KX200";
        sims.push_back(std::make_unique<progsim::SimSite>(c));
        if (!sims.back()->Start(&error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        ports.push_back(sims.back()->Port());
        if (i < count) raw.push_back(sims.back().get());
    }
    progsim::Discovery::Options dopt;
    dopt.Port = discoveryPort;
    progsim::Discovery discovery(dopt);
    if (!progsim::StartDiscovery(discovery, raw, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    if (write(out, ports.data(), ports.size() * sizeof(uint16_t)) != ssize_t(ports.size() * sizeof(uint16_t)))
        return 1;
    char request = 0;
    while (read(in, &request, 1) == 1) {
        if (request == 'c') {
            for (progsim::SimSite* sim : raw) sim->ClearCommands();
        } else if (request == 'n') {
            // A command without a reply is recorded after the PC has gone on: a moment for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            uint64_t n = 0;
            for (progsim::SimSite* sim : raw) n += sim->Commands().size();
            if (write(out, &n, sizeof(n)) != ssize_t(sizeof(n))) break;
        }
    }
    discovery.Stop();
    for (auto& sim : sims) sim->Stop();
    return 0;
}

// Page faults and context switches of this process so far (every thread).
struct Switches {
    long Faults = 0, Switches = 0;
};
Switches Counted() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {u.ru_minflt + u.ru_majflt, u.ru_nvcsw + u.ru_nivcsw};
}

bool ReadAll(int fd, void* p, size_t n) {
    auto* b = static_cast<char*>(p);
    while (n) {
        const ssize_t r = read(fd, b, n);
        if (r <= 0) return false;
        b += r;
        n -= size_t(r);
    }
    return true;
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

    NetScanOptions options;
    options.BroadcastAddr = "127.255.255.255";
    options.BindAddr = "127.0.0.1";
    options.PCPort = CUdpSocket::PickFreePort();
    options.DevicePort = CUdpSocket::PickFreePort();
    options.ReceiveTimeoutMs = silenceMs;
    // The programmers' process, started before this process has any thread of its own.
    int toSims[2], fromSims[2];
    if (pipe(toSims) != 0 || pipe(fromSims) != 0) return 1;
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(toSims[1]);
        close(fromSims[0]);
        _exit(Programmers(count, options.DevicePort, toSims[0], fromSims[1]));
    }
    close(toSims[0]);
    close(fromSims[1]);
    std::vector<uint16_t> simPorts(size_t(count) + 1);
    if (!ReadAll(fromSims[0], simPorts.data(), simPorts.size() * sizeof(uint16_t))) {
        std::fprintf(stderr, "the simulated programmers did not start\n");
        return 1;
    }
    std::map<std::string, uint16_t> ports;
    for (int i = 0; i < count; ++i) ports["127.0.7." + std::to_string(i + 1)] = simPorts[size_t(i)];
    const uint16_t basePort = simPorts.back();
    auto simCommands = [&](char request) -> uint64_t {
        uint64_t n = 0;
        if (write(toSims[1], &request, 1) != 1) return 0;
        if (request == 'n' && !ReadAll(fromSims[0], &n, sizeof(n))) return 0;
        return n;
    };

    // Baseline: bare GetSiteInfo commands on an open connection to a programmer outside the
    // scanned bench.
    SiteInfo baseSite;
    baseSite.IP = "127.0.8.1";
    CDevNet baseDev(basePort);
    if (!baseDev.Open(&baseSite)) return 1;
    std::vector<double> wallBase, wallConnect;
    auto commands = [&]() -> double {
        const uint32_t zero = 0;
        const double c0 = benchrounds::CpuSeconds();
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < count * kCommandsPerSite; ++i) {
            CmdResult r;
            const int rc = baseDev.DoCmd(CMD_GET_SITE_INFO, &zero, sizeof(zero), &r);
            FreeCmdResult(&r);
            if (rc != 0) return -1;
        }
        wallBase.push_back(Ms(t0) / 1000.0);
        return benchrounds::CpuSeconds() - c0;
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
    double faults = 0, switches = 0;   // per site, the last round's connect
    bool firstPass = true;
    auto rescan = [&]() -> std::vector<CString> {
        if (!firstPass) {
            options.ReceiveTimeoutMs = std::min(silenceMs, 500);
            mng.ScanNet();
        }
        firstPass = false;
        std::vector<CString> sns;
        for (const SitePtr& s : mng.GetSites(QUEUE_SCANNED)) sns.push_back(s->SN);
        return sns;
    };
    // Connects every scanned site (rescanning first, but for the first pass) and releases
    // them: CPU seconds of the connects, scaled to the whole bench when a site was missed.
    auto connectAll = [&]() -> double {
        const std::vector<CString> sns = rescan();
        simCommands('c');
        const Switches s0 = Counted();
        const double cpu0 = benchrounds::CpuSeconds();
        auto c0 = std::chrono::steady_clock::now();
        const std::vector<int> answers = mng.ConnectSites(nullptr, sns);
        const double ms = Ms(c0);
        const double cpu = benchrounds::CpuSeconds() - cpu0;
        const Switches s1 = Counted();
        faults = double(s1.Faults - s0.Faults) / double(std::max<size_t>(sns.size(), 1));
        switches = double(s1.Switches - s0.Switches) / double(std::max<size_t>(sns.size(), 1));
        const int n = int(std::count(answers.begin(), answers.end(), 0));
        commandsSent = simCommands('n');
        auto r0 = std::chrono::steady_clock::now();
        mng.ReleaseAllDev(QUEUE_CONNECTED);
        releaseMs = Ms(r0);
        connected = n;
        if (n <= 0) return -1.0;
        wallConnect.push_back(ms / 1000.0);
        return cpu * count / n;
    };
    const benchrounds::Result r = benchrounds::Interleaved(rounds, connectAll, commands);
    // One site alone (the first scanned), for the wall time of a single connect.
    std::vector<double> wallOne;
    for (int i = 0; i < 5 && r.Ok; ++i) {
        const std::vector<CString> sns = rescan();
        if (sns.empty()) break;
        auto c0 = std::chrono::steady_clock::now();
        const std::vector<int> answers = mng.ConnectSites(nullptr, {sns.front()});
        const double ms = Ms(c0);
        mng.ReleaseAllDev(QUEUE_CONNECTED);
        if (answers.front() == 0) wallOne.push_back(ms);
    }
    // For comparison, the same bench connected one after the other (ConnectSite in a loop,
    // as every road did before): what side by side costs or saves in CPU and wall time.
    std::vector<double> cpuOneByOne, wallOneByOne;
    for (int i = 0; i < 3 && r.Ok; ++i) {
        const std::vector<CString> sns = rescan();
        const double c0 = benchrounds::CpuSeconds();
        auto w0 = std::chrono::steady_clock::now();
        int n = 0;
        for (const CString& sn : sns) n += mng.ConnectSite(nullptr, sn) == 0 ? 1 : 0;
        const double ms = Ms(w0);
        const double cpu = benchrounds::CpuSeconds() - c0;
        mng.ReleaseAllDev(QUEUE_CONNECTED);
        if (n > 0) {
            cpuOneByOne.push_back(cpu * 1000.0 / n);
            wallOneByOne.push_back(ms);
        }
    }
    mng.ReleaseAllDev(QUEUE_SCANNED);
    // The connection alone: opening and closing a link to the baseline's programmer, as a
    // connect opens its site's, through our link and through a raw socket.
    double openCpu = 0, rawCpu = 0;
    {
        SiteInfo openSite;
        openSite.IP = "127.0.8.1";
        const double c0 = benchrounds::CpuSeconds();
        for (int i = 0; i < count; ++i) {
            CDevNet dev(basePort);
            if (dev.Open(&openSite)) dev.Close();
        }
        openCpu = (benchrounds::CpuSeconds() - c0) * 1000.0 / count;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(basePort);
        inet_pton(AF_INET, "127.0.8.1", &a.sin_addr);
        const double r0 = benchrounds::CpuSeconds();
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
                std::fprintf(stderr, "raw connect failed\n");
            if (fd >= 0) ::close(fd);
        }
        rawCpu = (benchrounds::CpuSeconds() - r0) * 1000.0 / count;
    }
    baseDev.Close();
    close(toSims[1]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!r.Ok) {
        std::fprintf(stderr, "a connect round or a command failed\n");
        return 1;
    }
    std::vector<double> wallRatios;
    for (size_t i = 1; i < wallBase.size() && i < wallConnect.size(); ++i)
        wallRatios.push_back(wallConnect[i] / count / wallBase[i] * count * kCommandsPerSite);
    const double connectMs = benchrounds::Median(wallConnect) * 1000.0;
    const double baseMs = benchrounds::Median(wallBase) * 1000.0 / (count * kCommandsPerSite);
    const double ratio = double(kCommandsPerSite) / r.Ratio;
    const double siteCpu = r.Ours * 1000.0 / count;
    const double cmdCpu = r.Base * 1000.0 / (count * kCommandsPerSite);

    std::printf("sites %d, found %d (scan result %d), connected %d\n", count, found, scan, connected);
    std::printf("scan    %8.3f ms per site (%.1f ms in all, %d ms of it the closing silence)\n", scanMs / count,
                scanMs, silenceMs);
    std::printf("scan without the silence %8.3f ms per site\n", (scanMs - silenceMs) / count);
    std::printf("connect, wall: 1 site %.3f ms, %d sites side by side %.3f ms (medians)\n",
                benchrounds::Median(wallOne), count, connectMs);
    std::printf("one after the other (3 passes, medians): %d sites %.3f ms wall, %.3f ms CPU per site\n", count,
                benchrounds::Median(wallOneByOne), benchrounds::Median(cpuOneByOne));
    std::printf("release %8.3f ms per site (last round)\n", releaseMs / std::max(connected, 1));
    std::printf("baseline GetSiteInfo on an open connection %8.3f ms wall (median of %d rounds)\n", baseMs, rounds);
    std::printf("CPU per site connected %.3f ms, per command %.3f ms (medians, every thread of the PC)\n", siteCpu,
                cmdCpu);
    // What one connect is made of: its commands, each costing about what a bare command
    // costs, the TCP connection, and the rest (the site record, the workers, the log lines).
    const double perSite = double(commandsSent) / std::max(connected, 1);
    std::printf("commands per connect %.1f (site information, PC network information), about %.3f ms CPU each\n",
                perSite, cmdCpu);
    std::printf("opening and closing the TCP link: ours %.3f ms CPU, a raw socket %.3f ms CPU (%.1f commands' worth)\n",
                openCpu, rawCpu, rawCpu / cmdCpu);
    std::printf("the rest of a connect %.3f ms CPU\n", siteCpu - perSite * cmdCpu - openCpu);
    // Most of a connect's CPU is the kernel's: the TCP connection and the wake-ups of both
    // ends; what a wake-up and a page fault cost depends on the machine (a virtual machine's
    // interrupt and page-table work is dearer than bare hardware's).
    std::printf("per site connected (last round): %.1f page faults, %.1f context switches of the PC's threads\n",
                faults, switches);
    std::printf("line for a connect of %.0f commands and a raw connection: %.2f\n", perSite,
                (perSite * cmdCpu + rawCpu) / cmdCpu);
    std::printf("wall-time ratio per site (median of the rounds): %.2f\n", benchrounds::Median(wallRatios));
    std::printf("bench connect: %.2f\n", ratio);
    return found == count && connected == count && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
