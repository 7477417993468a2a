// Loads a project whose chip image is one large buffer (the whole road: header, directory,
// chip record, buffer creation, BUFF block streamed into the buffer with its CRC, options,
// configuration block) and, in the same run, reads the same file and computes its CRC-32
// as the baseline. After an uncounted pass of each, `rounds` rounds (default 7) interleave
// them (bench/Rounds.h), the page cache dropped for the file before each pass; the
// headline is the median of the rounds' ratios.
// What it depends on: besides the disk (or the host's cache behind a virtual disk), the
// load stores every byte into the buffer's storage file, new page-cache pages the baseline
// never needs; after the rounds, one pass stores the same bytes from memory into a fresh
// buffer alone and prints its time, so a run shows how much of the load that part is.
//
//   bench_project_load [MiB] [rounds]   (default 512 MiB, 7 rounds)
//
// Last line: "bench project_load: <r>", r = read+CRC time over load time (median).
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
#include "bench/Rounds.h"
#include "foundation/Checksum.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/ChipOption.h"
#include "project/DataBuffer.h"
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
    const uint64_t mib = filebench::SizeMiB(argc, argv, 512);
    const uint64_t size = mib << 20;

    // A program folder of our own, with the buffer-storage and id libraries beside it (the
    // id generator a project load binds: without it every load logs an error).
    const std::string home = filebench::PrivateProgramFolder("project_load", {"libvelbin.so", "libfrostid.so"});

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

    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    uint32_t crc = 0;
    std::vector<uint8_t> buf(1 << 20);
    std::vector<double> cpuLoad, cpuRead;   // per pass, the uncounted first too
    auto load = [&]() -> double {
        DropCache(proj);
        CProjInfo info;
        const double c0 = benchrounds::CpuSeconds();
        auto t0 = Clock::now();
        int r = info.LoadProject(CString(proj));
        const double secs = Secs(t0);
        cpuLoad.push_back(benchrounds::CpuSeconds() - c0);
        if (r) Fail("loading the project", r);
        if (info.m_Buffer.GetSize() != size) Fail("checking the buffer size", -1);
        return secs;
    };
    // Baseline: read the same file and compute its CRC-32.
    auto readCrc = [&]() -> double {
        DropCache(proj);
        const double c0 = benchrounds::CpuSeconds();
        auto t0 = Clock::now();
        std::FILE* f = std::fopen(proj.c_str(), "rb");
        if (!f) Fail("opening the file", -1);
        Crc32Context ctx;
        size_t n;
        while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) Crc32Update(ctx, buf.data(), n);
        std::fclose(f);
        crc = Crc32Result(Crc32Final(ctx));
        const double secs = Secs(t0);
        cpuRead.push_back(benchrounds::CpuSeconds() - c0);
        return secs;
    };
    const benchrounds::Result r = benchrounds::Interleaved(rounds, load, readCrc, "project_load");
    if (!r.Ok) Fail("timing the rounds", -1);
    const double loadSecs = r.Ours, readSecs = r.Base;

    // The store alone: the same bytes from memory into a fresh buffer, as the load's writer
    // hands them over (512 KiB at a time).
    benchrounds::Times store;
    {
        CProjDataMultiBuffer fresh;
        fresh.SetXmlSetup(0, "", 0xFF);
        if (fresh.Init(size) != 0) Fail("making a buffer", -1);
        std::vector<uint8_t> piece(512 << 10);
        std::mt19937 gen(2);
        for (auto& b : piece) b = uint8_t(gen());
        store = benchrounds::Timed([&] {
            for (uint64_t at = 0; at < size; at += piece.size()) {
                piece[0] = uint8_t(at >> 19);
                const uint64_t n = std::min<uint64_t>(piece.size(), size - at);
                if (fresh.Write(at, piece.data(), n) != int64_t(n)) Fail("storing into the buffer", -1);
            }
        });
    }
    fsx::RemoveTree(home);

    const double mb = fileBytes / 1e6;
    const double loadRate = mb / loadSecs, readRate = mb / readSecs;
    std::printf("size %llu MiB (file %.0f bytes, CRC-32 %08X)\n", (unsigned long long)mib, fileBytes, crc);
    std::printf("project load (chip record, buffer, BUFF streamed + CRC, options): %.1f MB/s (median)\n", loadRate);
    std::printf("read + CRC-32 of the same file:                                 %.1f MB/s (median)\n", readRate);
    std::vector<double> cpuRatios;
    for (size_t i = 1; i < cpuLoad.size() && i < cpuRead.size(); ++i)
        if (cpuLoad[i] > 0) cpuRatios.push_back(cpuRead[i] / cpuLoad[i]);
    std::printf("CPU-time ratio (median, information: the file's reads are waited for outside it): %.2f\n",
                benchrounds::Median(cpuRatios));
    std::printf("storing the bytes alone into a fresh buffer: %.1f MB/s (%.3f s wall, %.3f s CPU; read + CRC-32 "
                "took %.3f s CPU per pass, median)\n",
                double(size) / 1e6 / store.Wall, store.Wall, store.Cpu, benchrounds::Median(cpuRead));
    std::printf("bench project_load: %.2f\n", r.Ratio);
    return 0;
}
