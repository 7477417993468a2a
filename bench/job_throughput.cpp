// A simulated Program job that reads a whole chip buffer through buffer requests, on one
// site and then on eight sites at once, against the same bytes served over plain loopback
// TCP as request/answer pairs (one and eight socket pairs). Each count of sites runs rounds
// interleaved with its baseline (bench/Rounds.h). Eight sites are 16 busy threads: on a
// machine with fewer free cores their wall time is the scheduler's share, so the headline
// is the median of the 8-site rounds' CPU-time ratios (the baseline's CPU seconds over
// ours); the median wall ratios are printed above it.
// The chip buffer is reached as the programs reach it: a project file holding the chip
// image is loaded into the process's project (ProjInfo(), over libvelbin.so in a program
// folder of the bench's own) and wired to the device layer by CLoadedProjectLink, so each
// request goes through the project's device view (its data lock, then a slice lent in
// place and sent while the lock is held). The baseline sends each slice straight from a
// plain copy of the chip bytes; neither copies a slice in user space. The last lines say
// how many requests the device view answered and how many of them it lent.
// Usage: bench_job_throughput [MiB per site, default 128] [slice KiB, default 1024] [rounds, default 7]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/FileBench.h"
#include "bench/RawTcp.h"
#include "bench/Rounds.h"
#include "devices/SiteInfo.h"
#include "devices/link/DevNet.h"
#include "devices/link/KestroDev.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/ChipOption.h"
#include "project/LoadedProjectLink.h"
#include "project/ProjFile.h"
#include "project/ProjInfo.h"
#include "project/SpcBuff.h"
#include "tools/progsim/SimSite.h"

namespace {

double Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One Program job on each of n sites at once; seconds, or -1 on a failure. *cpu: the CPU
// seconds of the jobs (the connections made before and closed after stay out).
double RunJobs(int n, uint64_t chipSize, uint32_t slice, double* cpu) {
    std::vector<std::unique_ptr<progsim::SimSite>> sims;
    std::vector<std::unique_ptr<SiteInfo>> sites;
    std::vector<std::unique_ptr<CDevNet>> devs;
    for (int i = 0; i < n; i++) {
        progsim::SiteConfig cfg;
        cfg.Ip = "127.0.0.1";
        cfg.Port = 0;
        cfg.ChipSize = chipSize;
        cfg.SliceSize = slice;
        cfg.SN = "BENCH" + std::to_string(i);
        sims.push_back(std::make_unique<progsim::SimSite>(cfg));
        sims.back()->RecordLimit = 0;
        if (!sims.back()->Start()) return -1;
        sites.push_back(std::make_unique<SiteInfo>());
        sites.back()->IP = "127.0.0.1";
        sites.back()->SN = cfg.SN.c_str();
        sites.back()->AdpNum = 8;
        devs.push_back(std::make_unique<CDevNet>(sims.back()->Port()));
        if (!devs.back()->Open(sites.back().get())) return -1;
    }
    std::atomic<int> failures{0};
    const double c0 = benchrounds::CpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++)
        threads.emplace_back([&, i] {
            if (devs[i]->DoCmd(66, nullptr, 0, nullptr) != 0) failures++;
        });
    for (auto& t : threads) t.join();
    double s = Since(t0);
    *cpu = benchrounds::CpuSeconds() - c0;
    for (auto& d : devs) d->Close();
    for (auto& sim : sims) sim->Stop();
    return failures ? -1 : s;
}

// The same bytes as 8-byte requests answered with slices, on n socket pairs at once.
double RunRaw(int n, const std::vector<uint8_t>& chip, uint32_t slice, double* cpu) {
    std::atomic<int> failures{0};
    std::vector<std::pair<int, int>> pairs(n);
    for (auto& p : pairs)
        if (!rawtcp::Pair(&p.first, &p.second)) return -1;
    const double c0 = benchrounds::CpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++) {
        // the programmer's role: asks for each slice and takes it whole
        threads.emplace_back([&, i] {
            int fd = pairs[i].first;
            std::vector<uint8_t> got(slice);
            for (uint64_t a = 0; a < chip.size(); a += slice) {
                uint32_t len = uint32_t(std::min<uint64_t>(slice, chip.size() - a));
                uint32_t req[2] = {uint32_t(a), len};
                if (!rawtcp::SendAll(fd, reinterpret_cast<uint8_t*>(req), 8) || !rawtcp::RecvAll(fd, got.data(), len)) {
                    failures++;
                    return;
                }
            }
            uint32_t done[2] = {0, 0};
            rawtcp::SendAll(fd, reinterpret_cast<uint8_t*>(done), 8);
        });
        // the PC's role: answers each request from the buffer
        threads.emplace_back([&, i] {
            int fd = pairs[i].second;
            for (;;) {
                uint32_t req[2];
                if (!rawtcp::RecvAll(fd, reinterpret_cast<uint8_t*>(req), 8)) {
                    failures++;
                    return;
                }
                if (req[1] == 0) return;
                if (!rawtcp::SendAll(fd, chip.data() + req[0], req[1])) {
                    failures++;
                    return;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    double s = Since(t0);
    *cpu = benchrounds::CpuSeconds() - c0;
    for (auto& p : pairs) {
        close(p.first);
        close(p.second);
    }
    return failures ? -1 : s;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 128;
    uint32_t slice = uint32_t(argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024) << 10;
    int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    uint64_t chipSize = mib << 20;
    const std::string home = filebench::PrivateProgramFolder("job_throughput", {"libvelbin.so", "libfrostid.so"});
    std::vector<uint8_t> chip(chipSize);
    for (size_t i = 0; i < chip.size(); i++) chip[i] = uint8_t(i * 131 + (i >> 12));
    const std::string proj = fsx::Join(home, "bench.kxp");
    {
        ChipInfo info;
        info.strChipName = "BENCH";
        info.nOpCfgMask = CHIPOP_PROGRAM | CHIPOP_VERIFY;
        info.SetBuffSize(chipSize);
        CSerial chipStream, optStream;
        info.Serialize(chipStream);
        CChipOption opt;
        opt.InitFromChip(info);
        opt.Serialize(optStream);
        std::vector<uint8_t> config(CChipSpcBuff::kSize);
        CProjFile f;
        int r = f.WriteHeader(proj.c_str(), kProjReservedEntries, "", "");
        if (!r) r = f.AddData(TAG_CHIPDATA, chipStream.GetBuffer(), chipStream.GetLength());
        if (!r) r = f.AddEntry(uint32_t(chipSize));
        for (uint64_t at = 0; !r && at < chipSize; at += 1 << 20)
            r = f.AppendBuffData(chip.data() + at, uint32_t(std::min<uint64_t>(1 << 20, chipSize - at)));
        if (!r) r = f.AddData(TAG_OPTION, optStream.GetBuffer(), optStream.GetLength());
        if (!r) r = f.AddData(TAG_CONFIG, config.data(), uint32_t(config.size()));
        if (!r) r = f.Finish();
        if (r) filebench::Fail("job_throughput", "writing the project", r);
    }
    if (const int r = ProjInfo().LoadProject(CString(proj))) filebench::Fail("job_throughput", "loading the project", r);
    CLoadedProjectLink link(ProjInfo());
    const BufferReadCounts before = BufferReads();

    double ratio1 = 0, ratio8 = 0, cpu1 = 0, cpu8 = 0;
    for (int n : {1, 8}) {
        std::vector<double> cpuOurs, cpuRaw;   // one entry per pass, the uncounted first too
        auto ours = [&] {
            double cpu = 0;
            const double s = RunJobs(n, chipSize, slice, &cpu);
            cpuOurs.push_back(cpu);
            return s;
        };
        auto raw = [&] {
            double cpu = 0;
            const double s = RunRaw(n, chip, slice, &cpu);
            cpuRaw.push_back(cpu);
            return s;
        };
        const benchrounds::Result r = benchrounds::Interleaved(rounds, ours, raw);
        std::vector<double> cpuRatios;
        for (size_t i = 1; i < cpuOurs.size() && i < cpuRaw.size(); ++i)
            if (cpuOurs[i] > 0) cpuRatios.push_back(cpuRaw[i] / cpuOurs[i]);
        if (!r.Ok) {
            std::fprintf(stderr, "transfer failed (%d sites)\n", n);
            return 1;
        }
        double mb = double(chipSize * uint64_t(n)) / (1 << 20);
        std::printf("%d site%s: ours %.0f MiB in %.3f s = %.0f MiB/s; raw %.3f s = %.0f MiB/s; slice %u KiB; "
                    "median of %d rounds; CPU-time ratio %.2f\n",
                    n, n > 1 ? "s" : "", mb, r.Ours, mb / r.Ours, r.Base, mb / r.Base, slice >> 10, rounds,
                    benchrounds::Median(cpuRatios));
        (n == 1 ? ratio1 : ratio8) = r.Ratio;
        (n == 1 ? cpu1 : cpu8) = benchrounds::Median(cpuRatios);
    }
    std::printf("job_throughput wall-time ratio: 1 site %.2f, 8 sites %.2f\n", ratio1, ratio8);
    std::printf("job_throughput 1 site (CPU time): %.2f\n", cpu1);
    const BufferReadCounts after = BufferReads();
    std::printf("buffer requests through the project's device view: %llu, lent in place: %llu\n",
                (unsigned long long)(after.Served - before.Served), (unsigned long long)(after.Lent - before.Lent));
    std::printf("bench job_throughput: %.2f\n", cpu8);
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
