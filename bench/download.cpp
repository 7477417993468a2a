// bench_download [MiB] [sites] [rounds]: downloads a project whose driver and FPGA files together
// hold MiB mebibytes (default 32: 24 driver, 8 FPGA) to `sites` simulated 8-socket
// programmers (default 8) through the device manager, one site after another as the
// system does, and moves the same bytes per site over a raw loopback TCP pair in messages
// of the file sizes. After an uncounted round of each, `rounds` rounds (default 31) run
// both sides in turn, each time to sites that forgot the project; each round's ratio is
// printed. Both sides are threads of this process that wait on each other's answers (the
// simulated programmers run here too), so their wall time is the scheduler's share on a
// busy machine (medians of 0.92 to 1.18 run to run): the headline is the median of the
// rounds' CPU-time ratios, the median wall ratio printed above it:
// "bench download: <raw CPU seconds / download CPU seconds>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/RawTcp.h"
#include "bench/Rounds.h"
#include "devices/sites/DevMng.h"
#include "foundation/LogMsg.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/ProjInfo.h"
#include "console/BenchFlow.h"
#include "tools/progsim/SimSite.h"

namespace fs = std::filesystem;

// Error lines of the run go to stderr.
class ErrorView : public CBaseView {
public:
    int Log(int level, const char* text) override {
        if (level == LOG_ERROR) std::fputs(text, stderr);
        return 0;
    }
    void SetProgress(uint32_t, uint32_t) override {}
};

static double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int main(int argc, char** argv) {
    const uint32_t mib = argc > 1 ? uint32_t(std::max(1, std::atoi(argv[1]))) : 32;
    const int siteCount = argc > 2 ? std::max(1, std::min(200, std::atoi(argv[2]))) : 8;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 31;
    const uint64_t total = uint64_t(mib) << 20;
    const uint64_t driverBytes = total * 3 / 4, fpgaBytes = total - driverBytes;

    // A private program folder with the storage library and the programmer software.
    const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    char tmpl[] = "/tmp/bench_download.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string home = tmpl;
    setenv("TESSARO_HOME", home.c_str(), 1);
    fs::copy_file(build / "bin/libvelbin.so", fs::path(home) / "libvelbin.so");
    // The id generator a project load binds: without it every load logs an error.
    fs::copy_file(build / "bin/libfrostid.so", fs::path(home) / "libfrostid.so");
    std::error_code ec;   // the log templates, when the build's program folder has them
    fs::copy(build / "bin/data", fs::path(home) / "data", fs::copy_options::recursive, ec);
    fsx::MakeDirs(fsx::Join(home, "mes"));
    WriteProfileString(fsx::Join(home, "mes/StdMes.ini"), "Config", "KestroPath", (build / "Kestro").c_str());

    CLogMsg logger;
    ErrorView view;
    OpenRunMainLog(&logger, &view);

    std::vector<uint8_t> bytes(size_t(std::max(driverBytes, fpgaBytes)));
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 13 + (i >> 12));
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec((build / "Kestro").string());
    spec.DriverFile = fsx::Join(home, "big.ko");
    spec.FpgaFile = fsx::Join(home, "big_fpga.bin");
    fsx::WriteFileAtomic(spec.DriverFile, std::string_view(reinterpret_cast<const char*>(bytes.data()), driverBytes));
    fsx::WriteFileAtomic(spec.FpgaFile, std::string_view(reinterpret_cast<const char*>(bytes.data()), fpgaBytes));
    spec.DevType = "KX200";
    spec.ImageSize = 64 * 1024;
    std::string error;
    const std::string projectPath = fsx::Join(home, "bench.kxp");
    if (benchflow::BuildProject(spec, projectPath, &error) != 0) {
        std::fprintf(stderr, "bench_download: %s\n", error.c_str());
        return 1;
    }

    std::vector<benchflow::SimSiteSpec> sites;
    for (int i = 0; i < siteCount; i++) {
        std::string n = std::to_string(i + 1);
        sites.push_back({"127.0.14." + n, "DL" + std::string(6 - n.size(), '0') + n, "Bench-" + n, "KX200", 8, {}});
    }
    int rc = 0;
    {
        benchflow::SimBench bench;
        if (!bench.Start(sites, false, spec.ImageSize, &error)) {
            std::fprintf(stderr, "bench_download: %s\n", error.c_str());
            return 1;
        }
        for (size_t i = 0; i < bench.Size(); i++) {   // keep no payloads
            bench.Site(i).RecordLimit = 64;
            bench.Site(i).KeepPayloads = false;
        }
        CDevMng& mng = GetDevMng();
        bench.Attach(mng, 300, 30000);
        benchflow::ResultReporter reporter;
        benchflow::LoadedProjectLink link(ProjInfo());
        int connected = benchflow::ScanAndConnect(mng);
        if (connected != siteCount || ProjInfo().LoadProject(CString(projectPath)) != 0) {
            std::fprintf(stderr, "bench_download: %d of %d sites connected, or the project did not load\n", connected,
                         siteCount);
            return 1;
        }

        // One side as a function: the download to every site (each forgot the project
        // first), or the same bytes per site over raw loopback TCP; seconds, < 0 on failure.
        std::vector<double> cpuOurs, cpuRaw;   // per pass, the uncounted first too
        auto download = [&]() -> double {
            mng.ClearSitesProjectInfo();
            const double c0 = benchrounds::CpuSeconds();
            auto start = std::chrono::steady_clock::now();
            int r = mng.InitAllSites(link.Download());
            double t = Seconds(start);
            cpuOurs.push_back(benchrounds::CpuSeconds() - c0);
            if (r != 0) std::fprintf(stderr, "bench_download: download failed (%d)\n", r);
            return r == 0 ? t : -1;
        };
        // The receiver keeps its message buffer, as a simulated programmer keeps its own.
        std::vector<uint8_t> received(size_t(std::max(driverBytes, fpgaBytes)));
        auto rawSide = [&]() -> double {
            const double c0 = benchrounds::CpuSeconds();
            auto start = std::chrono::steady_clock::now();
            for (int s = 0; s < siteCount; s++) {
                if (!rawtcp::Transfer(driverBytes, size_t(driverBytes), bytes, &received) ||
                    !rawtcp::Transfer(fpgaBytes, size_t(fpgaBytes), bytes, &received))
                    return -1;
            }
            const double t = Seconds(start);
            cpuRaw.push_back(benchrounds::CpuSeconds() - c0);
            return t;
        };
        // Rounds interleave the two sides (each after an uncounted pass); the median ratio
        // of the rounds is the headline.
        const benchrounds::Result res = benchrounds::Interleaved(rounds, download, rawSide, "download");
        if (!res.Ok) rc = 1;
        const double best = res.Ours, raw = res.Base, ratio = res.Ratio;
        mng.ReleaseAllSites();
        if (rc == 0) {
            std::printf("download of %u MiB (driver %.1f MiB, FPGA %.1f MiB) to %d sites, median of %d rounds: %.3f s, %.1f ms per site\n",
                        mib, driverBytes / 1048576.0, fpgaBytes / 1048576.0, siteCount, rounds, best, best * 1000 / siteCount);
            std::printf("raw TCP, same files per site: %.3f s, %.1f ms per site\n", raw, raw * 1000 / siteCount);
            std::vector<double> cpuRatios;
            for (size_t i = 1; i < cpuOurs.size() && i < cpuRaw.size(); ++i)
                if (cpuOurs[i] > 0) cpuRatios.push_back(cpuRaw[i] / cpuOurs[i]);
            std::printf("download wall-time ratio (median): %.2f\n", ratio);
            std::printf("bench download: %.2f\n", benchrounds::Median(cpuRatios));
        }
    }
    ResetDevMng();
    ResetProjInfo();
    CloseMainLog();
    fs::remove_all(home);
    return rc;
}
