// Writes eMMC image files in the layout CImgFile reads: the header with its key mask and
// CRC, the section table and the sections. Used by the master-card library and by tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "project/emmc/ImgFile.h"

struct ImgSection {
    uint16_t type = 0;
    std::string data;
    uint64_t sparseLength = 0;  // when not 0: a section of that many zero bytes, not held in memory
};

class CImgWriter {
public:
    uint8_t keyMask[8] = {};
    std::vector<ImgSection> sections;

    void AddKey(uint32_t flags, const uint8_t key[kRpmbKeySize]);  // type 4, the key scrambled
    void AddPartitions(const ImgPartitionList& partitions);       // type 5
    void AddCardRecord(const uint8_t record[kImgCardRecordSize]); // type 6
    void Add(uint16_t type, std::string data) { sections.push_back({type, std::move(data), 0}); }
    // Writes the file (zero-filled sections as holes); false when it cannot be written.
    bool Write(const std::string& path) const;
};

// CRC-16 of n zero bytes, computed in pieces.
uint16_t ZeroCrc16(uint64_t n);
