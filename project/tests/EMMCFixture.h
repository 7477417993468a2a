// A small eMMC image for tests: two partitions, a card record, a key and checksum records.
#pragma once
#include <cstring>
#include <string>

#include "platform/Files.h"
#include "project/emmc/ImgWriter.h"
#include "devices/link/Tags.h"
#include "foundation/Serial.h"
#include "project/ChipOption.h"
#include "tests/support/TestSupport.h"
#include "tests/support/project/ProjectBuilder.h"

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

// An eMMC project at path for a programmer of devType: the chip of the project tests with a
// 64 KiB buffer, the eMMC options given, driver and FPGA files. The builder's result (0).
inline int WriteProject(const std::string& devType, const std::string& emmcOptions, const std::string& path) {
    ChipInfo chip = projtest::SampleChip();
    chip.SetBuffSize(0x10000);
    chip.nSectorSize = 0x1000;
    CChipOption option;
    option.InitFromChip(chip);
    option.m_bufferChecksum = 0xE11C;
    CSerial opt, map;
    option.Serialize(opt);
    map << CString("<BufferMap><Region Name=\"A\" Start=\"0x0\" End=\"0xFFFF\" Fill=\"0xFF\"/></BufferMap>");
    projtest::ProjectBuilder b;
    b.DevType(devType)
        .Tag(TAG_BUFFCFG, projtest::Bytes(map))
        .Chip(chip)
        .Buff(std::string(0x10000, '\x5C'))
        .Tag(TAG_CONFIG, std::string(1024, '\x01'))
        .Tag(TAG_EMMCOPTION, emmcOptions)
        .Tag(TAG_OPTION, projtest::Bytes(opt))
        .File(TAG_ALOGFILE, projtest::SourceFile("emmc.ko", "driver"))
        .File(TAG_FPGAFILE, projtest::SourceFile("f1.bin", "fpga"))
        .File(TAG_FPGAFILEG8, projtest::SourceFile("f8.bin", "gang8"))
        .File(TAG_APPFILE, projtest::SourceFile("app.bin", "app"));
    return b.Write(path);
}

}  // namespace emmctest
