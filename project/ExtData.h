// Driver extension data: an XML file beside a chip driver in the programmer software's
// "bin" folder (the driver's name with ".ko" replaced by ".extdata"). One driver serves
// many chips, so every entry names the algorithm numbers (driver parameters) it applies
// to as a hexadecimal range list.
//
//   <DrvFeatures><UIDSupport Algo="10-1F,40"/></DrvFeatures>
//   <ChipInfoExt Algo="12">
//     <Relocation FileType="Binary" FileAddr="100" BufferAddr="0" Length="2000"/>
//   </ChipInfoExt>
#pragma once
#include <cstdint>
#include <string>

#include "foundation/LogMsg.h"
#include "platform/CString.h"

// What a ChipInfoExt entry says for one algorithm number.
struct ChipInfoExtSetting {
    int32_t relocationPresent = 0;
    CString desiredParser;     // file parser to use for the relocated file
    uint64_t fileAddr = 0;     // offset in the data file
    uint64_t bufferAddr = 0;   // where it goes in the chip buffer
    uint64_t length = 0;
    CLogMsg* logger = nullptr; // set by the caller; may be null
};

// Result codes of ParseBufferXml.
enum : int { EXTDATA_NONE = 0, EXTDATA_FOUND = 1, EXTDATA_INVALID = 255 };

// Reads the first ChipInfoExt entry whose Algo list holds algo into the setting.
// 1 found; 0 no such entry, no file, or a file that is not well-formed XML (the last one
// is logged as an error); 255 an entry with an invalid Algo list or relocation number.
int ParseBufferXml(ChipInfoExtSetting& setting, const char* path, uint32_t algo);

// "<folder>/bin/<driver>.extdata" for a driver file name such as "nor25.ko". The driver
// name comes from a project or database, so only its base name is used; "" when empty.
std::string ExtDataPathFor(const char* kestroFolder, const char* driverFile);

// Whether the driver's extension data lists algo under DrvFeatures/UIDSupport. A missing
// file, element or attribute, or an invalid list gives false; a file that is not
// well-formed XML also gives false and is logged through the logger (when given).
bool IsUIDSupportedByExtData(const char* kestroFolder, const char* driverFile, uint32_t algo,
                             CLogMsg* logger = nullptr);
