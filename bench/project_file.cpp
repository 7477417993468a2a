// Writes a project with one large BUFF block through CProjFile (streamed, CRC on the way,
// flushed to disk and renamed into place), reads it back the way a loader does (header,
// directory, BUFF block through a 32 KiB buffer with its CRC check) and, in the same run,
// copies a plain file of the same size (read + write + fsync) as the baseline.
//
// After an uncounted pass of each, `rounds` rounds (default 15) interleave the project's
// write and read with the copy (bench/Rounds.h), each pass starting alike: its target file
// removed, the file system's dirty pages written out, its source out of the page cache.
// Every pass ends waiting for the disk (fsync), and other programs' writes to the same
// disk only ever add to a pass's time: the headline is the ratio of the fastest pass of
// each side (the least disturbed), the median of the rounds' ratios printed above it
// (at a load average of 10-15, six runs: the median 0.94-1.37, the fastest passes 1.11-1.28).
//
//   bench_project_file [MiB] [rounds]   (default 256 MiB, 15 rounds)
//
// Last line: "bench project_file: <r>", r = the slower direction's MB/s over the copy's.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/FileBench.h"
#include "bench/Rounds.h"
#include "foundation/Checksum.h"
#include "platform/Files.h"
#include "project/ChipInfo.h"
#include "foundation/Serial.h"
#include "project/ProjFile.h"

using filebench::Clock;
using filebench::DropCache;
using filebench::Secs;

namespace {
[[noreturn]] void Fail(const char* what, int code) { filebench::Fail("project_file", what, code); }

// Writes out what is still dirty on the folder's file system (the file removed before a
// pass included), so that a timed pass's fsync waits for its own bytes only.
void SettleDisk(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::syncfs(fd);
    ::close(fd);
}
}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = filebench::SizeMiB(argc, argv, 256);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    const uint64_t size = mib << 20;
    const size_t chunk = 1 << 20;
    std::vector<uint8_t> data(chunk);
    std::mt19937 gen(1);
    for (auto& b : data) b = uint8_t(gen());

    std::string dir = fsx::ProcessTempFolder();
    std::string proj = fsx::Join(dir, "bench.kxp");
    std::string plain = fsx::Join(dir, "plain.bin");
    std::string copy = fsx::Join(dir, "plain-copy.bin");

    ChipInfo chip;
    chip.strChipName = "BENCH";
    chip.SetBuffSize(size);
    CSerial chipStream;
    chip.Serialize(chipStream);
    std::vector<double> writes, reads, projects, copies;
    // The project written and read back: the slower direction's seconds.
    auto project = [&]() -> double {
        // Write the project, into the same state the copy starts from: no file at the
        // target, nothing of this program's left to write out.
        fsx::RemoveFile(proj);
        SettleDisk(dir);
        auto t0 = Clock::now();
        {
            CProjFile f;
            int r = f.WriteHeader(proj.c_str(), kProjReservedEntries, "", "");
            if (!r) r = f.AddData(TAG_CHIPDATA, chipStream.GetBuffer(), chipStream.GetLength());
            if (!r) r = f.AddEntry(uint32_t(size));
            for (uint64_t done = 0; !r && done < size; done += chunk)
                r = f.AppendBuffData(data.data(), uint32_t(std::min<uint64_t>(chunk, size - done)));
            if (!r) r = f.Finish();
            if (r) Fail("writing the project", r);
        }
        double writeSecs = Secs(t0);
        DropCache(proj);

        // Read it back.
        t0 = Clock::now();
        {
            std::FILE* file = std::fopen(proj.c_str(), "rb");
            if (!file) Fail("opening the project", -1);
            CProjReader reader;
            ProjHeader h;
            int r = reader.ReadProjectHead(file, h);
            if (!r) r = reader.ReadDirectory(file, h);
            TagEntry e;
            if (!r && reader.FindTag(TAG_BUFF, e) < 0) r = -12;
            if (!r && std::fseek(file, long(e.nOffset), SEEK_SET) != 0) r = -15;
            std::vector<uint8_t> buf(32768);
            Crc32Context crc;
            for (uint64_t left = e.nLength; !r && left > 0;) {
                size_t n = std::min<uint64_t>(buf.size(), left);
                if (std::fread(buf.data(), 1, n, file) != n) r = -38;
                Crc32Update(crc, buf.data(), n);
                left -= n;
            }
            if (!r && !CProjReader::BuffCrcMatches(e, Crc32Result(Crc32Final(crc)))) r = -38;
            std::fclose(file);
            if (r) Fail("reading the project", r);
        }
        double readSecs = Secs(t0);
        writes.push_back(writeSecs);
        reads.push_back(readSecs);
        projects.push_back(std::max(writeSecs, readSecs));
        return projects.back();
    };

    // Baseline: a plain copy of a file of the same size.
    auto plainCopy = [&]() -> double {
        {
            std::FILE* f = std::fopen(plain.c_str(), "wb");
            for (uint64_t done = 0; f && done < size; done += chunk)
                std::fwrite(data.data(), 1, std::min<uint64_t>(chunk, size - done), f);
            if (!f || std::fclose(f) != 0) Fail("writing the plain file", -1);
            DropCache(plain);
        }
        fsx::RemoveFile(copy);
        SettleDisk(dir);
        auto t0 = Clock::now();
        {
            std::FILE* in = std::fopen(plain.c_str(), "rb");
            std::FILE* out = std::fopen(copy.c_str(), "wb");
            if (!in || !out) Fail("opening the copy", -1);
            size_t n;
            while ((n = std::fread(data.data(), 1, chunk, in)) > 0)
                if (std::fwrite(data.data(), 1, n, out) != n) Fail("copying", -1);
            std::fflush(out);
            ::fsync(fileno(out));
            std::fclose(in);
            std::fclose(out);
        }
        copies.push_back(Secs(t0));
        return copies.back();
    };

    const benchrounds::Result res = benchrounds::Interleaved(rounds, project, plainCopy, "project_file");
    if (!res.Ok) Fail("timing the rounds", -1);
    // The counted rounds only.
    for (auto* v : {&writes, &reads, &projects, &copies}) v->erase(v->begin());
    const double writeSecs = *std::min_element(writes.begin(), writes.end());
    const double readSecs = *std::min_element(reads.begin(), reads.end());
    const double copySecs = *std::min_element(copies.begin(), copies.end());
    const double best = copySecs / *std::min_element(projects.begin(), projects.end());

    fsx::RemoveFile(proj);
    fsx::RemoveFile(plain);
    fsx::RemoveFile(copy);
    fsx::RemoveTree(dir);

    const double mb = double(size) / 1e6;
    double w = mb / writeSecs, rd = mb / readSecs, cp = mb / copySecs;
    std::printf("size %llu MiB, fastest of %d rounds\n", (unsigned long long)mib, rounds);
    std::printf("project write (streamed BUFF, CRC, fsync, rename): %.1f MB/s\n", w);
    std::printf("project read (header, directory, BUFF + CRC check): %.1f MB/s\n", rd);
    std::printf("plain file copy (read + write + fsync):             %.1f MB/s\n", cp);
    std::printf("write/copy %.2f  read/copy %.2f\n", w / cp, rd / cp);
    std::printf("median of the rounds' ratios: %.2f\n", res.Ratio);
    std::printf("bench project_file: %.2f\n", best);
    return 0;
}
