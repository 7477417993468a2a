// Reading a 1 GiB eMMC image (a sparse file: one large checked section besides the small
// ones) into an eMMC option stream, against reading the same file whole with its CRC-16.
// Prints "bench emmc_image: <baseline time / image time>"; the goal is 0.7 or more.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/Checksum.h"
#include "foundation/Serial.h"
#include "project/emmc/EMMCProject.h"
#include "project/emmc/ImgWriter.h"

namespace {

template <class F>
double Seconds(F&& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 1024;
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
    double tBase = 1e30, tImage = 1e30;
    for (int i = 0; i < 3; ++i) {
        tBase = std::min(tBase, Seconds(baseline));
        tImage = std::min(tImage, Seconds(image));
    }
    std::remove(path.c_str());
    std::remove(dir);
    if (result != 0) {
        std::printf("image read failed: %d\n", result);
        return 1;
    }
    std::printf("image: %llu MiB, option stream %u bytes, file crc %04X\n", (unsigned long long)mib, streamLength, crc);
    std::printf("file with its crc: %.3f s\n", tBase);
    std::printf("image into a project: %.3f s\n", tImage);
    std::printf("bench emmc_image: %.3f\n", tBase / tImage);
    return 0;
}
