// The file-parser plug-in: what the system passes to a file-parser library and what it
// relies on. The library is "libquarnel.so" in the program folder, loaded by name for one
// buffer preparation. This header is the whole contract: plain records with fixed-width
// integers and fixed-size UTF-8 texts, and abstract classes (IDataBuffer of devices/,
// IOutput, IFileALVInfo). No std:: types cross the boundary.
//
// Exports (extern "C"):
//   int NV_GetParserList(ParserInfo* list, int capacity)
//       entries filled (never more than capacity); negative = failure.
//   int NV_ParserFile(ParserFileContext* context, const char* path)
//       0 = loaded; any other value is an error code (QUARNEL_E_* below). The library
//       writes the file's data through context->target only inside
//       [bufferAddress, bufferAddress + loadLength); data that would land outside fails
//       the load. Malformed records are refused with their line number.
//   int NV_GetFileParserInfo(const char* path, uint32_t reserved, ParserInfo* info)
//       1 = the parser automatic detection would choose is named in info->name.
//   int NV_AttachIFileALVInfo(IFileALVInfo* recorder)
//       the recorder (or null) each written range is reported to, until the next call.
//   uint32_t NV_QuarnelAbi()
//       QUARNEL_ABI_VERSION of the library.
// Paths are absolute; the library never changes the working directory.
#pragma once
#include <cstdint>

#include "devices/IDataBuffer.h"
#include "plugins/IOutput.h"

#define QUARNEL_ABI_VERSION 1u

// Parser modes of a context.
enum : uint32_t { QUARNEL_MODE_NAMED = 0, QUARNEL_MODE_AUTO = 1, QUARNEL_MODE_AUTOCHECK = 3 };

// Error codes of NV_ParserFile.
enum : int {
    QUARNEL_E_OPEN = -2,        // the file cannot be opened or read
    QUARNEL_E_PARSER = -4,      // unknown parser name or mode
    QUARNEL_E_FORMAT = -5,      // a malformed record (its line is logged)
    QUARNEL_E_WINDOW = -6,      // data outside the load window
    QUARNEL_E_WRITE = -7,       // the target buffer refused a write
    QUARNEL_E_ARGS = -8,        // null context, target or path
};

// Parser names of the reference library.
#define QUARNEL_BINARY "Binary"
#define QUARNEL_INTEL_HEX "Intel Hex"
#define QUARNEL_MOTOROLA_S "Motorola S"

struct ParserInfo {
    char name[64];
    char description[128];
};

// Where a file load recorded the ranges it wrote (implemented by the system).
class IFileALVInfo {
public:
    virtual ~IFileALVInfo() = default;
    virtual int Reset() = 0;
    virtual int AddRecord() = 0;
    virtual int Attach(IDataBuffer* buffer, uint32_t reserved, uint64_t base, uint32_t size) = 0;
    struct Range {
        uint64_t address;
        uint32_t length;
    };
    virtual int AddRange(const Range* range) = 0;
};

struct ParserFileContext {
    IDataBuffer* target;      // the data goes here
    IDataBuffer* config;      // the 1,024-byte driver configuration block
    IOutput* logger;          // the library's messages, or null
    uint32_t mode;            // QUARNEL_MODE_*
    char parserName[64];      // QUARNEL_MODE_NAMED: the parser to use
    uint64_t fileAddress;     // where in the file's address space loading starts
    uint64_t bufferAddress;   // where that address goes in the target
    uint64_t loadLength;      // bytes at most, from bufferAddress
    uint32_t wordAddress;     // 1: the file's addresses count 16-bit words
    uint32_t byteSwap;        // 1: the two bytes of each 16-bit word change places
};
