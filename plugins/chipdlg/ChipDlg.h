// The contract of the two chip window libraries of the programmer software: the option
// library (libtrelvo.so, export ShowOptionDlg) and the driver-configuration library
// (libkadrel.so, exports ShowDlgConfigContainer and GetDlgCfgDefaultValue). Both sit in
// the program folder and are bound by these exported names with C linkage; each export
// takes its context record. Texts are fixed-size, NUL-terminated UTF-8.
//
// Windows: hostWindow is null, or a QWidget* (Qt 6 Widgets, GUI thread) of the program's
// window. A library builds its form as a child of it, lays it out to fill it, and returns;
// the program then shows its window modally and destroys it (the form with it) when the
// operator closes it. A library must not keep pointers to the form past that call's
// window, nor run a window of its own. Without a host a library shows nothing.
#pragma once
#include <cstddef>
#include <cstdint>

// Raised whenever a field moves or changes width.
#define CHIPDLG_ABI_VERSION 1

// Lines the libraries log through the program (levels: 0 normal, 1 warning, 2 error).
class IChipDlgLog {
public:
    virtual void Log(int32_t level, const char* text) = 0;

protected:
    ~IChipDlgLog() = default;
};

// The chip data buffer of the loaded project.
class IChipDlgBuffer {
public:
    // 0, or a negative code.
    virtual int32_t Read(uint64_t address, uint8_t* out, uint32_t size) = 0;
    virtual int32_t Write(uint64_t address, const uint8_t* data, uint32_t size) = 0;
    virtual uint64_t Size() = 0;

protected:
    ~IChipDlgBuffer() = default;
};

extern "C" {

// The chip record the chip-information callback fills (from the chip database).
struct ChipDlgChip {
    char chipName[128];
    char adapterName[128];
    char maker[128];
    char chipType[64];
    char driverFile[260];   // "*.ko"
    char helpFile[260];
    uint64_t bufferSize;
    int32_t drvParam;       // driver parameter (algorithm number)
    uint32_t opMask;        // operations the chip supports
};

struct OptionDlgContext;
struct DlgConfigContext;
// The callbacks: the library sets chipName and adapterName in the context first and
// hands a record to fill. 0, or an error code.
typedef int32_t (*PFN_OptionChipInfo)(OptionDlgContext* ctx, ChipDlgChip* chip);
typedef int32_t (*PFN_ConfigChipInfo)(DlgConfigContext* ctx, ChipDlgChip* chip);

struct OptionDlgContext {
    IChipDlgLog* logger;            // the loaded project's log
    PFN_OptionChipInfo chipInfo;
    char buildVersion[64];          // set by the callback
    char chipName[128];             // the loaded project's; the library may change it
    char adapterName[128];
    char checksumLib[1024];         // path of the chip's checksum library (callback)
    char unused[256];               // not used by the program
    int32_t drvParam;               // set by the callback
    uint32_t reserved;
    void* hostWindow;
};

struct DlgConfigContext {
    IChipDlgLog* logger;
    uint8_t cfgBlock[1024];         // the driver configuration block (a working copy)
    uint32_t reserved1;             // not set by the program
    uint32_t enabled;               // 0 at construction; both callers set 1
    IChipDlgBuffer* buffer;         // chip data buffer of the project (may be null)
    void* owner;                    // the program's window object (0 from Project > Config)
    PFN_ConfigChipInfo chipInfo;
    char buildVersion[64];          // set by the callback
    uint32_t showWithoutDriver;     // 1: open even when no driver file path is known
    int32_t drvParam;               // driver parameter (algorithm number)
    char chipName[128];
    char adapterName[128];
    char driverDll[1024];           // the chip's driver library
    char driverXml[1024];           // the chip's driver description
    char helpFile[260];             // set by the callback
    char helpPath[1024];            // set by the callback
    uint32_t reserved2[3];
    uint32_t reserved3;
    uint64_t bufferSize;
    uint32_t sramChecksum;          // reference checksum of the block, filled by the library
    uint8_t dramChecksum;           // reference checksum of the buffer, filled by the library
    uint8_t reserved4[3];
    void* hostWindow;
};

static_assert(sizeof(void*) == 8, "the chip window ABI is 64-bit");
static_assert(offsetof(OptionDlgContext, hostWindow) == 1624);
static_assert(offsetof(DlgConfigContext, cfgBlock) == 8);
static_assert(offsetof(DlgConfigContext, buffer) == 1040);
static_assert(offsetof(DlgConfigContext, hostWindow) == 4760);

// 0: the form was built.
typedef int32_t (*PFN_ShowOptionDlg)(OptionDlgContext*);
// Not 0: the form loaded its controls.
typedef int32_t (*PFN_ShowDlgConfigContainer)(DlgConfigContext*);
// 1: the configuration block holds the library's defaults.
typedef int32_t (*PFN_GetDlgCfgDefaultValue)(DlgConfigContext*);

}  // extern "C"
