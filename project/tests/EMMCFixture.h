// A small eMMC image for tests: two partitions, a card record, a key and checksum records.
#pragma once
#include <cstring>
#include <string>

#include "platform/Files.h"
#include "project/emmc/ImgWriter.h"
#include "tests/support/TestSupport.h"

namespace emmctest {

inline std::string Path(const std::string& name) { return fsx::Join(testsupport::ProgramFolder(), name); }

inline ImgPartitionList SamplePartitions() {
    ImgPartition boot{"Boot1", 1};
    boot.start = 0;
    ImgChunk c{};
    c.firstSector = 0, c.value = 0x10, c.a = 1, c.b = 2;
    c.field[0] = 0x34, c.field[1] = 0x12;
    boot.chunks.push_back(c);
    ImgPartition user{"User", 0};
    user.start = 0x400000;
    c.firstSector = 3, c.field[0] = 0x01, c.field[1] = 0x00;
    user.chunks.push_back(c);
    return {boot, user};
}

inline std::string ChecksumRecords() {
    std::string sums(56, '\0');
    for (int i = 0; i < 8; ++i) {
        sums[i * 7] = char(i);
        sums[i * 7 + 1] = char(i < 2 ? 1 : 0);  // verify on the first two
        sums[i * 7 + 3] = char(0x10 * (i + 1));
    }
    return sums;
}

// key[i] = i + 1; card record byte 32 + j = j (the ExtCSD block).
inline CImgWriter SampleImage() {
    CImgWriter w;
    for (int i = 0; i < 8; ++i) w.keyMask[i] = uint8_t(0xA0 + i);
    uint8_t key[32], card[kImgCardRecordSize] = {};
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(i + 1);
    for (uint32_t j = 0; j < kExtCSDBlockSize; ++j) card[kCardRecordExtCSDOffset + j] = uint8_t(j);
    w.AddKey(0x1F7, key);
    w.AddPartitions(SamplePartitions());
    w.AddCardRecord(card);
    w.Add(9, ChecksumRecords());
    return w;
}

}  // namespace emmctest
