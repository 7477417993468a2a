// Reading a 128 MiB eMMC image (a sparse file: one large checked section besides the small
// ones) into an eMMC option stream, against reading the same file whole with its CRC-16.
// Both run on one thread; `rounds` (default 7) rounds interleave them (bench/Rounds.h) and
// the headline is the median of the rounds' CPU-time ratios (the time a busy machine gives
// other programs stays out of it; the median wall ratio is printed beside it).
// Prints "bench emmc_image: <baseline CPU time / image CPU time>"; the goal is 0.7 or more.
// Usage: bench_emmc_image [MiB, default 128] [rounds, default 7]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Rounds.h"
#include "foundation/Checksum.h"
#include "foundation/Serial.h"
#include "project/emmc/EMMCProject.h"
#include "project/emmc/ImgWriter.h"

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 128;
    char dir[] = "/tmp/bench-emmc-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string path = std::string(dir) + "/big.emimg";

    CImgWriter w;
    for (int i = 0; i < 8; ++i) w.keyMask[i] = uint8_t(0x11 * i);
    uint8_t key[32] = {1}, card[kImgCardRecordSize] = {};
    w.AddKey(0x1F7, key);
    ImgPartition user{"User", 0};
    user.chunks.resize(64);
    for (uint32_t i = 0; i < 64; ++i) user.chunks[i].firstSector = i * 0x8000;
    w.AddPartitions({user});
    w.AddCardRecord(card);
    w.Add(9, std::string(56, '\0'));
    w.sections.push_back(ImgSection{8, "", mib << 20});
    if (!w.Write(path)) {
        std::printf("cannot write %s\n", path.c_str());
        return 1;
    }

    uint16_t crc = 0;
    uint32_t streamLength = 0;
    int result = 0;
    auto baseline = [&] {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        std::vector<uint8_t> piece(1u << 20);
        crc = 0;
        for (size_t n; f && (n = std::fread(piece.data(), 1, piece.size(), f)) > 0;) Crc16Update(piece.data(), crc, n);
        if (f) std::fclose(f);
    };
    auto image = [&] {
        EMMCImageContext ctx;
        CSerial out;
        result = BuildEMMCImage(ctx, out, path);
        streamLength = out.GetLength();
    };
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    std::vector<double> wallBase, wallImage;
    auto cpuOf = [](std::vector<double>& wall, auto& f) {
        const benchrounds::Times t = benchrounds::Timed(f);
        wall.push_back(t.Wall);
        return t.Cpu;
    };
    const benchrounds::Result r = benchrounds::Interleaved(
        rounds, [&] { return cpuOf(wallImage, image); }, [&] { return cpuOf(wallBase, baseline); });
    std::vector<double> wallRatios;
    for (size_t i = 1; i < wallBase.size() && i < wallImage.size(); ++i) wallRatios.push_back(wallBase[i] / wallImage[i]);
    std::remove(path.c_str());
    std::remove(dir);
    if (result != 0) {
        std::printf("image read failed: %d\n", result);
        return 1;
    }
    std::printf("image: %llu MiB, option stream %u bytes, file crc %04X\n", (unsigned long long)mib, streamLength, crc);
    std::printf("file with its crc: %.3f s of CPU (median of %d rounds)\n", r.Base, rounds);
    std::printf("image into a project: %.3f s of CPU\n", r.Ours);
    std::printf("wall-time ratio (median): %.3f\n", benchrounds::Median(wallRatios));
    std::printf("bench emmc_image: %.3f\n", r.Ratio);
    return 0;
}
