// The serial-number generator plug-in contract: the context record the program owns and
// passes to every export, the serial-number data layout, and the export signatures.
// A generator is a shared library <program folder>/sngen/lib<name>.so (name in lower
// case) exporting these names with C linkage. Everything here is fixed-width and plain:
// a generator built separately against an older header of the same ABI version binds.
#pragma once
#include <cstddef>
#include <cstdint>

// Raised whenever a field moves or changes width.
#define SNGEN_ABI_VERSION 1

extern "C" {

// The generator context: one per provider, first argument of every export. 64-bit little-
// endian layout, 768 bytes. Fields named reserved* are never written by the program; the
// generator may keep its own state there (pluginState is meant for one pointer).
struct SNGenContext {
    void* hostWindow;           // hosting view of the configuration window; null when headless
    void* pluginState;          // the generator's own; the program never writes it
    int32_t windowWidth;        // set by SNCreateWindow
    int32_t windowHeight;
    char chipName[96];          // NUL-terminated, at most 95 characters
    uint8_t reserved1[4];
    uint32_t reserved2;         // zero after every reset
    uint32_t reserved3;         // zero after every reset
    uint32_t startIndex;        // first serial-number index of the configuration
    uint32_t totalNum;          // number of indexes
    uint32_t reserved4;         // zero after every reset
    uint8_t* cfgBuffer;         // the generator's configuration block; null when none
    uint32_t cfgCapacity;       // bytes allocated at cfgBuffer
    uint32_t cfgUsed;           // bytes of configuration in the buffer (or the size needed)
    uint32_t reserved5;         // zero after every reset
    uint32_t flags;             // bit 0: "SNScan" wants each chip's unique id first
    char devText[64];           // the site served, NUL-terminated, at most 63 characters
    int32_t socket;             // 0-based socket of the chip served
    uint8_t reserved6[524];
};

static_assert(sizeof(void*) == 8, "the generator ABI is 64-bit");
static_assert(offsetof(SNGenContext, hostWindow) == 0);
static_assert(offsetof(SNGenContext, pluginState) == 8);
static_assert(offsetof(SNGenContext, windowWidth) == 16);
static_assert(offsetof(SNGenContext, windowHeight) == 20);
static_assert(offsetof(SNGenContext, chipName) == 24);
static_assert(offsetof(SNGenContext, reserved2) == 124);
static_assert(offsetof(SNGenContext, startIndex) == 132);
static_assert(offsetof(SNGenContext, totalNum) == 136);
static_assert(offsetof(SNGenContext, cfgBuffer) == 144);
static_assert(offsetof(SNGenContext, cfgCapacity) == 152);
static_assert(offsetof(SNGenContext, cfgUsed) == 156);
static_assert(offsetof(SNGenContext, flags) == 164);
static_assert(offsetof(SNGenContext, devText) == 168);
static_assert(offsetof(SNGenContext, socket) == 232);
static_assert(sizeof(SNGenContext) == 760);

enum : uint32_t { SNGEN_FLAG_WANT_UID = 1u };

// Results the program relies on.
enum : int32_t {
    SNGEN_BUFFER_SMALL = -2,    // SNQuery / SNGetCtrlsValue: the size needed is reported
    SNGEN_BUFFER_SMALL2 = -3,   // SNGetCtrlsValue: the same
    SNGEN_SCAN_FAILED = -1,     // SNFetchScanned
    SNGEN_SCAN_CANCELLED = -2,  // SNFetchScanned
};

// The first buffer SNQuery is given.
enum : uint32_t { SNGEN_QUERY_FIRST_SIZE = 61440 };

// Serial-number data (what SNQuery writes), little-endian, packed:
//   u32 group count; per group: u64 address, u32 size, size data bytes.

// A rectangle passed by value (always all zero).
struct SNGenRect {
    int32_t left, top, right, bottom;
};
static_assert(sizeof(SNGenRect) == 16);

// Exports. Required: SNGetCapability, SNCreateWindow, SNDestroyWindow, SNShowWindow,
// SNInitCtrlsValue, SNGetCtrlsValue, SNQuery. Warned when missing: SNGetObjData.
// Optional: SNPreLoad, SNTellResult, SNCheckNeedTobeReuse. "SNScan" only: SNFetchScanned,
// SNSetUID. SNGetCapability and SNGetObjData are bound, never called; a generator
// answers SNGEN_ABI_VERSION from SNGetCapability.
typedef int32_t (*PFN_SNGetCapability)(SNGenContext*);
typedef int32_t (*PFN_SNCreateWindow)(SNGenContext*, SNGenRect);
typedef int32_t (*PFN_SNDestroyWindow)(SNGenContext*);
typedef int32_t (*PFN_SNShowWindow)(SNGenContext*, int32_t show);
typedef int32_t (*PFN_SNInitCtrlsValue)(SNGenContext*);
typedef int32_t (*PFN_SNGetCtrlsValue)(SNGenContext*);
typedef int32_t (*PFN_SNQuery)(SNGenContext*, uint32_t index, uint8_t* out, uint32_t* size);
typedef int32_t (*PFN_SNGetObjData)(SNGenContext*);
typedef int32_t (*PFN_SNFetchScanned)(SNGenContext*, int32_t, int32_t, int32_t);
typedef int32_t (*PFN_SNSetUID)(SNGenContext*, int32_t, const uint8_t* uid, uint32_t size);
typedef int32_t (*PFN_SNTellResult)(SNGenContext*, int32_t index, int32_t result);
typedef int32_t (*PFN_SNPreLoad)(SNGenContext*);
typedef int32_t (*PFN_SNCheckNeedTobeReuse)(SNGenContext*);

}  // extern "C"
