// Loads a project whose chip image is one large buffer (the whole road: header, directory,
// chip record, buffer creation, BUFF block streamed into the buffer with its CRC, options,
// configuration block) and, in the same run, reads the same file and computes its CRC-32
// as the baseline, in five rounds; the page cache is dropped for the file before each
// pass and the best pass of each counts.
//
//   bench_project_load [MiB]   (default 1024)
//
// Last line: "bench project_load: <r>", r = load MB/s over read+CRC MB/s.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/FileBench.h"
#include "foundation/Checksum.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/ChipOption.h"
#include "project/ProjFile.h"
#include "project/ProjInfo.h"
#include "project/SpcBuff.h"

namespace fs = std::filesystem;

using filebench::Clock;
using filebench::DropCache;
using filebench::Secs;

namespace {
[[noreturn]] void Fail(const char* what, int code) { filebench::Fail("project_load", what, code); }
}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = filebench::SizeMiB(argc, argv);
    const uint64_t size = mib << 20;

    // A program folder of our own, with the buffer-storage and id libraries beside it.
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    char tmpl[] = "/tmp/bench_project_load.XXXXXX";
    if (!mkdtemp(tmpl)) Fail("making the program folder", -1);
    const std::string home = tmpl;
    setenv("TESSARO_HOME", home.c_str(), 1);
    std::error_code ec;
    fs::copy_file(exe.parent_path().parent_path() / "bin" / "libvelbin.so", fs::path(home) / "libvelbin.so", ec);
    if (ec) Fail("copying libvelbin.so", -1);
    // The id generator a project load binds: without it every load logs an error.
    fs::copy_file(exe.parent_path().parent_path() / "bin" / "libfrostid.so", fs::path(home) / "libfrostid.so", ec);
    if (ec) Fail("copying libfrostid.so", -1);

    const std::string proj = fsx::Join(home, "bench.kxp");
    {
        ChipInfo chip;
        chip.strChipName = "BENCH";
        chip.nOpCfgMask = CHIPOP_PROGRAM | CHIPOP_VERIFY;
        chip.SetBuffSize(size);
        CSerial chipStream, optStream;
        chip.Serialize(chipStream);
        CChipOption opt;
        opt.InitFromChip(chip);
        opt.Serialize(optStream);
        std::vector<uint8_t> config(CChipSpcBuff::kSize);
        std::vector<uint8_t> data(1 << 20);
        std::mt19937 gen(1);
        for (auto& b : data) b = uint8_t(gen());
        CProjFile f;
        int r = f.WriteHeader(proj.c_str(), kProjReservedEntries, "", "");
        if (!r) r = f.AddData(TAG_CHIPDATA, chipStream.GetBuffer(), chipStream.GetLength());
        if (!r) r = f.AddEntry(uint32_t(size));
        for (uint64_t done = 0; !r && done < size; done += data.size()) {
            data[0] = uint8_t(done >> 20);  // no two MiB alike
            r = f.AppendBuffData(data.data(), uint32_t(std::min<uint64_t>(data.size(), size - done)));
        }
        if (!r) r = f.AddData(TAG_OPTION, optStream.GetBuffer(), optStream.GetLength());
        if (!r) r = f.AddData(TAG_CONFIG, config.data(), uint32_t(config.size()));
        if (!r) r = f.Finish();
        if (r) Fail("writing the project", r);
    }
    const double fileBytes = double(fsx::FileSize(proj));

    // Five rounds of the load and the baseline, one after the other, each after dropping
    // the file from the page cache; the best of each counts (the first round also pays for
    // the system's first use of memory and storage).
    double loadSecs = 1e30, readSecs = 1e30;
    uint32_t crc = 0;
    std::vector<uint8_t> buf(1 << 20);
    for (int round = 0; round < 5; ++round) {
        DropCache(proj);
        {
            CProjInfo info;
            auto t0 = Clock::now();
            int r = info.LoadProject(CString(proj));
            const double secs = Secs(t0);
            if (r) Fail("loading the project", r);
            if (info.m_Buffer.GetSize() != size) Fail("checking the buffer size", -1);
            std::printf("round %d: load %.1f MB/s", round + 1, fileBytes / 1e6 / secs);
            loadSecs = std::min(loadSecs, secs);
        }
        // Baseline: read the same file and compute its CRC-32.
        DropCache(proj);
        auto t0 = Clock::now();
        std::FILE* f = std::fopen(proj.c_str(), "rb");
        if (!f) Fail("opening the file", -1);
        Crc32Context ctx;
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) Crc32Update(ctx, buf.data(), n);
        std::fclose(f);
        crc = Crc32Result(Crc32Final(ctx));
        const double secs = Secs(t0);
        std::printf(", read + CRC %.1f MB/s\n", fileBytes / 1e6 / secs);
        readSecs = std::min(readSecs, secs);
    }

    fsx::RemoveTree(home);

    const double mb = fileBytes / 1e6;
    const double load = mb / loadSecs, read = mb / readSecs;
    std::printf("size %llu MiB (file %.0f bytes, CRC-32 %08X)\n", (unsigned long long)mib, fileBytes, crc);
    std::printf("best project load (chip record, buffer, BUFF streamed + CRC, options): %.1f MB/s\n", load);
    std::printf("best read + CRC-32 of the same file:                                 %.1f MB/s\n", read);
    std::printf("bench project_load: %.2f\n", load / read);
    return 0;
}
