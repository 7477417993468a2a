// An Intel HEX file into the chip data buffer through the file-parser library
// (libquarnel.so, via the system's binding and load-window guard), against reading the
// same file and converting its hex digits only, in rounds that interleave the two (after an
// uncounted pass of each). Headline: the median of the rounds' baseline CPU time / import
// CPU time (goal >= 0.95). The import is one thread; the file comes from the page cache.
// Usage: bench_import [data MiB, default 256] [rounds, default 15]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/FileBench.h"
#include "bench/Rounds.h"
#include "project/DataBuffer.h"
#include "project/imports/PluginOutput.h"
#include "project/imports/QuarnelBinding.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// User and system CPU seconds and minor page faults of the process, summed over passes.
struct Usage {
    double User = 0, Sys = 0, Faults = 0;
    static Usage Now() {
        rusage r{};
        getrusage(RUSAGE_SELF, &r);
        return {double(r.ru_utime.tv_sec) + double(r.ru_utime.tv_usec) / 1e6,
                double(r.ru_stime.tv_sec) + double(r.ru_stime.tv_usec) / 1e6, double(r.ru_minflt)};
    }
    void Add(const Usage& from, const Usage& to) {
        User += to.User - from.User;
        Sys += to.Sys - from.Sys;
        Faults += to.Faults - from.Faults;
    }
};

// 32-byte data records with an extended linear address record every 64 KiB.
bool WriteHex(const std::string& path, uint64_t bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(1 << 22);
    auto hex2 = [&](uint8_t b) {
        out += digits[b >> 4];
        out += digits[b & 15];
    };
    for (uint64_t at = 0; at < bytes; at += 32) {
        if ((at & 0xFFFF) == 0) {
            uint8_t hi = uint8_t(at >> 24), lo = uint8_t(at >> 16);
            out += ":02000004";
            hex2(hi);
            hex2(lo);
            hex2(uint8_t(-(2 + 4 + hi + lo)));
            out += '\n';
        }
        uint8_t sum = uint8_t(32 + (at >> 8 & 0xFF) + (at & 0xFF));
        out += ':';
        hex2(32);
        hex2(uint8_t(at >> 8));
        hex2(uint8_t(at));
        hex2(0);
        for (int i = 0; i < 32; ++i) {
            uint8_t b = uint8_t((at + uint64_t(i)) * 2654435761u >> 11);
            sum = uint8_t(sum + b);
            hex2(b);
        }
        hex2(uint8_t(-sum));
        out += '\n';
        if (out.size() > (1 << 22) - 200) {
            fwrite(out.data(), 1, out.size(), f);
            out.clear();
        }
    }
    out += ":00000001FF\n";
    fwrite(out.data(), 1, out.size(), f);
    return fclose(f) == 0;
}

// Reads the file in 1 MiB pieces and turns every pair of hex digits into a byte.
uint64_t ReadAndConvert(const std::string& path) {
    static uint8_t value[256];
    for (int i = 0; i < 256; ++i) value[i] = 0xFF;
    for (int i = 0; i < 10; ++i) value['0' + i] = uint8_t(i);
    for (int i = 0; i < 6; ++i) value['A' + i] = value['a' + i] = uint8_t(10 + i);
    int fd = open(path.c_str(), O_RDONLY);
    std::vector<char> buf(1 << 20);
    std::vector<uint8_t> bytes(1 << 19);
    uint64_t sum = 0;
    int pending = -1;
    for (ssize_t got; (got = read(fd, buf.data(), buf.size())) > 0;) {
        size_t n = 0;
        for (ssize_t i = 0; i < got; ++i) {
            uint8_t v = value[uint8_t(buf[size_t(i)])];
            if (v == 0xFF) continue;
            if (pending < 0) {
                pending = v;
            } else {
                bytes[n++] = uint8_t(pending << 4 | v);
                pending = -1;
            }
        }
        for (size_t i = 0; i < n; i += 64) sum += bytes[i];
    }
    close(fd);
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? strtoull(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 15;
    if (mib == 0 || mib > 4095) {
        fprintf(stderr, "usage: bench_import [data MiB 1..4095] [rounds]\n");
        return 2;
    }
    const uint64_t bytes = mib << 20;
    const std::string home = filebench::PrivateProgramFolder("import", {"libvelbin.so", "libquarnel.so"});
    const std::string path = home + "/data.hex";
    auto t0 = Clock::now();
    if (!WriteHex(path, bytes)) return 2;
    printf("wrote %llu MiB of data as %.0f MiB of Intel HEX in %.2f s\n", (unsigned long long)mib,
           double(fs::file_size(path)) / (1 << 20), Seconds(t0));

    int rc = 0;
    double base = 0, ours = 0, ratio = 0;
    {
        CLogMsg log;
        CPorjIOutput out;
        CProjDataMultiBuffer buf;
        buf.SetXmlSetup(0, "", 0xFF);
        QuarnelBinding lib;
        if (buf.Init(bytes) != 0 || BindQuarnelDll(lib, log) != 0) return 1;
        volatile uint64_t sink = 0;
        // Each side's CPU time: the machine may be shared, and the file may have to come
        // back from the disk for either side; neither is the work being compared.
        // Each side's kernel share and page faults, to tell what moves a round.
        Usage baseUse, oursUse;
        auto baseline = [&]() -> double {
            const Usage u0 = Usage::Now();
            const double t = benchrounds::CpuSeconds();
            sink = sink + ReadAndConvert(path);
            const double cpu = benchrounds::CpuSeconds() - t;
            baseUse.Add(u0, Usage::Now());
            return cpu;
        };
        auto import = [&]() -> double {
            ParserFileContext ctx{};
            ctx.target = &buf;
            ctx.logger = &out;
            snprintf(ctx.parserName, sizeof ctx.parserName, "%s", QUARNEL_INTEL_HEX);
            ctx.loadLength = bytes;
            const Usage u0 = Usage::Now();
            const double t = benchrounds::CpuSeconds();
            uint64_t low = 0, end = 0;
            if (ParseFileGuarded(lib, ctx, path.c_str(), log, &low, &end) != 0 || end - low != bytes) return -1;
            const double cpu = benchrounds::CpuSeconds() - t;
            oursUse.Add(u0, Usage::Now());
            return cpu;
        };
        // Rounds interleave the import with the baseline; the median ratio counts.
        const benchrounds::Result res = benchrounds::Interleaved(rounds, import, baseline, "import");
        printf("in the kernel (page-cache copies): import %.0f %%, baseline %.0f %% of its CPU time; page faults per "
               "pass: import %.0f, baseline %.0f\n",
               100 * oursUse.Sys / (oursUse.User + oursUse.Sys), 100 * baseUse.Sys / (baseUse.User + baseUse.Sys),
               oursUse.Faults / (rounds + 1), baseUse.Faults / (rounds + 1));
        if (!res.Ok) rc = 1;
        base = res.Base;
        ours = res.Ours;
        ratio = res.Ratio;
        uint8_t check[32];
        buf.Read(bytes - 32, check, 32);
        if (check[31] != uint8_t((bytes - 1) * 2654435761u >> 11)) rc = 1;
    }
    printf("read + hex digits %.3f s (%.0f MB/s of data), import %.3f s (%.0f MB/s)%s\n", base, double(bytes) / base / 1e6,
           ours, double(bytes) / ours / 1e6, rc ? " FAILED" : "");
    printf("bench import: %.3f\n", ratio);
    std::error_code ec;
    fs::remove_all(home, ec);
    return rc;
}
