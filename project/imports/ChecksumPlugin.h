// Running a chip's checksum plug-in (plugins/crcchk/Checksum.h) over the chip data buffer.
// The library is loaded from an absolute path for one computation and freed after it; the
// working directory is never changed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "devices/IDataBuffer.h"
#include "foundation/LogMsg.h"
#include "project/ChecksumExtend.h"
#include "project/ChipInfo.h"
#include "project/StdMesCfg.h"

struct BufferChecksumState {
    uint32_t requestedType = 1;     // in: the type asked for (1..n); out: the type computed
    uint32_t nameCount = 0;         // n of the library's names
    std::vector<std::string> names;
    CString checksumName;
    uint64_t checksum = 0;          // in: held so far; out: computed
    uint64_t secondValue = 0;
    ChecksumExtend show;            // extra texts; show.enabled = 1 when read
};

// <programmer-software folder>/bin/<driver file, lower case, .ko -> .chk>
std::string ChecksumPluginPath(const StdMesCfg& cfg, const ChipInfo& chip);

// 0 with *checksum set (0 when the library computes none); -18 (checksum 0) when the
// library cannot be loaded; -3 when the requested type lies outside the library's 1..n
// (nothing computed). Lines: "User Buffer Checksum : 0x%llX - %s", ...
int CalcBufferChecksumFile(const std::string& pluginPath, const ChipInfo& chip, IDataBuffer* buffer, uint8_t* config,
                           BufferChecksumState& state, uint64_t* checksum, CLogMsg& log);
int CalcBufferChecksum(const StdMesCfg& cfg, const ChipInfo& chip, IDataBuffer* buffer, uint8_t* config,
                       BufferChecksumState& state, uint64_t* checksum, CLogMsg& log);
