// Command codes and tags of the host downloads that prepare a programmer for a project
// (CKestroDev::Download*, HostDownload.cpp) and the firmware update.
#pragma once
#include <cstdint>

#include "devices/link/Tags.h"

enum : uint32_t {
    CMD_QUERY_SOCKET = 3,
    CMD_DL_DRIVER = 8,
    CMD_DL_FPGA = 9,
    CMD_DL_CONFIG = 10,
    CMD_DL_APP = 12,
    CMD_DL_CHIPDATA = 13,
    CMD_DL_CHIPOPTION = 14,
    CMD_DL_ALV = 17,
    CMD_FW_BEGIN = 19,
    CMD_FW_DATA = 20,
    CMD_FW_END = 21,
    CMD_DL_FPGA_GANG8 = 23,
    CMD_SN_MODE = 24,
    CMD_DL_DRVPARAM = 28,
    CMD_DL_MULTIDIRECT_SN = 35,
};

// Serial-number modes of a programmer.
enum : uint32_t { SN_MODE_NONE = 0, SN_MODE_MULTIDIRECT = 4 };

// Bytes of the socket query's reply.
constexpr uint32_t kSocketRecordSize = 166;
// Largest slice of a firmware file per command.
constexpr uint32_t kFirmwareSlice = 32768;

// Download command of a chip file kind (DLFILE_*), 0 for another value.
uint32_t ChipFileCommand(int kind);
