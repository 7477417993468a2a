// eMMC projects from images: the eMMC option stream (copy selection 0 of tag EMMCOPTION)
// built from an image file, with the partition checksum records the image carries.
#pragma once
#include <cstdint>
#include <string>

#include "project/emmc/ImgFile.h"
#include "project/emmc/eMMCOption.h"

class CSerial;

// What an image build reads and keeps: the master-card run's records.
struct EMMCImageContext {
    uint8_t header[kEMMCHeaderSize] = {};
    uint8_t cardRecord[kImgCardRecordSize] = {};
    ImgDeviceConfig config;
    ImgPartitionList partitions;
    EMMCChecksumRecord sums[8];
    uint32_t checksumTotal = 0;  // sum of the values of the records whose verify flag is set
};

// Appends the option stream built from the image: 0, -1 when the image cannot be opened,
// an image error code, or the serialiser's short-stream error (-1700 here) when the image
// carries fewer than the 56 bytes of checksum records. Every build draws a fresh salt.
int BuildEMMCImage(EMMCImageContext& context, CSerial& out, const std::string& imagePath);
