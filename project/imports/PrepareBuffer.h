// Buffer preparation from the file imports of a project being created: applies the
// pending FileImport parameters, initialises the chip data buffer for the chip, prepares
// remapping and range recording and loads every file through the file-parser library
// (with relocation from the driver's extension data and the three NAND modes), then warns
// about files whose loaded ranges overlap.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/LogMsg.h"
#include "project/ChipInfo.h"
#include "project/DataBuffer.h"
#include "project/SpcBuff.h"
#include "project/imports/FileImport.h"

class CDataBufferRemap;

// What a preparation works on; every pointer is owned by the caller and outlives the call.
struct PrepareContext {
    CProjDataMultiBuffer* buffer = nullptr;
    CChipSpcBuff* config = nullptr;        // driver configuration block
    FileImportParaSet* imports = nullptr;
    // Pending FileImport parameters (name, braced value), consumed front to back.
    std::vector<std::pair<CString, CString>>* pending = nullptr;
    std::string kestroFolder;              // programmer-software folder (absolute)
    ChipInfo* chip = nullptr;
    CLogMsg* log = nullptr;                // the project logger
    // Gathers the driver configuration (defaults and Config parameters) once the buffer is
    // initialised and before any file is loaded; 0 or the code that ends the preparation.
    // Unset: the configuration block is left as it is.
    std::function<int()> configure;

    // Template creation: no NAND modes, no buffer description for the buffer (it takes the
    // low 32 bits of the chip's size, not stored back), the clear mode left alone, no
    // loaded ranges and no overlap check. The extension data come from extDataPath, the
    // remapping from the template's data-write map text (when not empty), and afterParsers
    // runs once the parser list is fetched (the template's buffer patches).
    bool templateMode = false;
    std::string extDataPath;
    std::string dataWriteMap;
    std::function<void()> afterParsers;
};

// Chip flag bits used here.
constexpr uint32_t kChipBlankZero = 0x4000;
constexpr uint32_t kChipWordAddress = 0x40000000;
constexpr uint32_t kChipByteSwap = 0x80000000;

// 0 or the code of the first failure. chipFlags: the chip's option bits (blank value,
// default word addressing and byte swap).
int PrepareBuffer(PrepareContext& ctx, uint32_t chipFlags);
// 1 when two loaded ranges overlap (after the two warning lines), else 0.
int CheckFileOverlap(const FileImportParaSet& set, CLogMsg& log);
// NAND data-file-only loads, at buffer address 0; 1 for success, 0 for failure, with the
// length (or valid length) in *length.
int LoadNandDataFile(IDataBuffer* target, CLogMsg& log, const char* path, uint32_t* length);
int LoadNandDataFileWithLength(IDataBuffer* target, CLogMsg& log, const char* path, uint32_t* length);
// NandDataFileOnlyRecordValidLength of [Option] in <folder>/sysconfig.ini (default 0).
bool ReadNandDataFileOnlySetting(const std::string& kestroFolder);
