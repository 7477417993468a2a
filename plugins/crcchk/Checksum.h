// The checksum plug-in: a library of the programmer software per chip driver,
// "<driver>.chk" beside the driver in the programmer-software folder's bin/, computing the
// chip data buffer's checksum the way the programmer does. Exports (extern "C", all
// optional):
//   int DllGetCkSumName(char* names, uint32_t size)
//       n checksum types; names holds n NUL-terminated display names one after the other
//       (size is 1024; the system reads no further than that).
//   uint64_t DllCheckSum(ChecksumParam* param)
//       the checksum (64 bits wide when DllGetCkSumName is exported, else 32).
//   int DllGetChecksumShow(ChecksumParam* param, char* text, uint32_t size)
//       0 = text (size 512) holds {"ChecksumToShow":[{"Name":..,"Value":..},...]}.
// Paths are absolute; a library never changes the working directory and never keeps the
// output pointer after the call.
#pragma once
#include <cstdint>

#include "devices/IDataBuffer.h"
#include "plugins/IOutput.h"

#define CHECKSUM_NAMES_SIZE 1024u
#define CHECKSUM_SHOW_SIZE 512u

struct ChecksumParam {
    uint32_t type;            // in: requested type (1..n); out: the type computed
    int32_t driverParam;      // the chip's algorithm number
    uint8_t* config;          // the 1,024-byte driver configuration block
    uint32_t configSize;      // 1024
    IDataBuffer* buffer;      // the chip data buffer
    IOutput* output;          // silent output
    uint32_t low;             // in: checksum so far (low word); out: second value, low word
    uint32_t high;            // in: checksum so far (high word); out: second value, high word
};
