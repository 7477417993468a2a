// One programmed serial number as the job result handling keeps it and the production
// record writes it: the chip's serial-number data and UID, with the database row that
// describes it.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/CString.h"

// One row of the serial-number table (SNTable) of the serial-number databases.
struct SNTableRow {
    uint32_t ProgramIndex = 0;
    uint32_t SNT = 0;          // CRC-32 of the serial number's data: the row key
    uint64_t SNLocation = 0;
    int32_t SNLen = 0;
    CString UID;
    int32_t ProgramStatus = 0;
    CString ProgramStart;
    CString ProgramEnd;
    int32_t VerifyStatus = 0;
    CString VerifyStart;
    CString VerifyEnd;
    int32_t VerifyPassCnt = 0;
    int32_t VerifyFailCnt = 0;

    void Reset() { *this = SNTableRow(); }
};

// One programmed chip: its serial-number data (group count, then address, size and bytes
// per group) and its UID bytes, with the row of the database.
struct SNBuildRecord {
    uint32_t SNDataLen = 0;
    uint32_t UIDLen = 0;
    std::vector<uint8_t> SNData;
    std::vector<uint8_t> UID;
    SNTableRow Row;
};
