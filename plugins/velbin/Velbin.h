// The buffer-storage plug-in: what the system passes to a buffer-storage library and what
// it relies on. A library of this kind is a shared object "libvelbin.so" in the program
// folder, loaded by name; it exports the C functions below. This header is the whole
// contract: plain records with fixed-width integers and fixed-size UTF-8 texts, and one
// abstract class (ILogBase) the library logs through. No std:: types cross the boundary.
//
// Every export returns an int. The "handle address" is the address of the caller's storage
// handle (an opaque pointer, null = no storage); the three creating calls store the new
// handle through it.
//
// Threads: ReadBuffer and WriteBuffer are called from many threads at once and must be
// safe for that (overlapping writes may interleave; disjoint ranges never disturb each
// other). The other calls run while no read or write is in flight.
//
// ---------------------------------------------------------------------------------------
// Region descriptions (one format for all three ways of creating storage)
//
// A buffer is a set of named regions in one 64-bit address space, in ascending order and
// without overlap; each region has the byte that fills it where nothing was written.
//
// 1. Fixed size (CreateBufferAlone): one region "Buffer" from 0 to size - 1 with the
//    given fill byte; size 0 gives storage without regions.
//
// 2. Configuration text (CreateBufferWithXML) and the text SerialBufferInfo writes (the
//    project keeps it and hands it back on the next load), e.g.
//        <BufferMap>
//          <Region Name="Code" Start="0x0" End="0xFFFFF" Fill="0xFF"/>
//          <Region Name="Data" Start="0x200000" Size="0x10000"/>
//        </BufferMap>
//    Numbers are hexadecimal, with or without "0x". A region gives End (inclusive) or
//    Size (not zero), not both; Fill is optional and defaults to the fill byte of the
//    call. Name: 1 to 63 bytes, unique. At most 1024 regions.
//
// 3. Driver description (CheckXMLInvalid, CreateBuffer): an XML file that may also hold
//    other top-level elements (the data-write maps). Its top-level "BufferMap" elements
//    are as above with one more attribute, Algo: the driver parameters the element applies
//    to, a comma-separated list of hexadecimal numbers and ranges "lo-hi"; without Algo
//    the element applies to every driver parameter. The first element that applies to the
//    driver parameter of the BufferXmlSetup describes the buffer.
// ---------------------------------------------------------------------------------------
#pragma once
#include <cstdint>

// Raised whenever a record, an export's arguments or ILogBase change.
#define VELBIN_ABI_VERSION 1u

constexpr int kVelbinNameBytes = 64;   // region name, NUL-terminated UTF-8
constexpr int kVelbinPathBytes = 1024; // file path, NUL-terminated UTF-8

// The system's logger as a library sees it. Levels: 0 normal, 1 warning, 2 error.
// The library never deletes it; it stays valid for the duration of the call it was
// passed to.
class ILogBase {
public:
    virtual void SetProgress(int done, int total) = 0;
    virtual void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;

protected:
    ~ILogBase() = default;
};

extern "C" {

// GetBufferInfo
struct VelbinRegionInfo {
    char name[kVelbinNameBytes];
    uint64_t start;
    uint64_t end;  // inclusive
};

// GetBufferInfoExt; the caller zeroes `reserved` before each call.
struct VelbinRegionInfoExt {
    char name[kVelbinNameBytes];
    uint64_t start;
    uint64_t end;  // inclusive
    uint8_t fill;
    uint8_t reserved[16];
    uint8_t pad[7];
};

// CreateBuffer
struct VelbinXmlSetup {
    char xmlPath[kVelbinPathBytes];
    uint32_t driverParam;
    uint8_t fill;
    uint8_t pad[3];
};

// Required exports. Creating calls: 0 = storage created and stored through `handle`
// (any storage it held before is left alone); the buffer folder exists or is created
// by the library.
int CreateBuffer(ILogBase* log, const char* folder, const VelbinXmlSetup* setup, void** handle);
int CreateBufferAlone(ILogBase* log, const char* folder, uint64_t size, uint8_t fill, void** handle);
int CreateBufferWithXML(ILogBase* log, const char* folder, const char* configText, uint8_t fill,
                        void** handle);
// Frees the storage and sets the handle to null; 0 also when there was none.
int DeleteBuffer(void** handle);
// The count of bytes of [address, address + length) that lie below the end of the last
// region (bytes in gaps between regions are skipped: not stored, and left as they are in
// the destination); 0 or less = nothing (no storage, address past the end, or failure).
int ReadBuffer(void** handle, uint64_t address, uint8_t* dest, uint32_t length);
int WriteBuffer(void** handle, uint64_t address, const uint8_t* src, uint32_t length);
// Number of regions; -1 without storage.
int GetBufferCnt(void** handle);
// 0 = record filled; non-zero for a bad index or no storage.
int GetBufferInfo(void** handle, int index, VelbinRegionInfo* info);
int GetBufferInfoExt(void** handle, int index, VelbinRegionInfoExt* info);
// Interactive editor; a library without an operator answers -1.
int ShowBufferEditor(void** handle);

// Optional exports.
// 0 = the driver description at xmlPath holds a usable BufferMap element.
int CheckXMLInvalid(ILogBase* log, const char* xmlPath);
// Writes the configuration text of the storage (format 2) NUL-terminated into text:
// 0 = written, -2 = size too small (call again with a larger area), -1 = no storage.
int SerialBufferInfo(void** handle, char* text, int size);
// Writes the data of one region to a file; -1 when not supported.
int SaveDataToFIZone(void** handle, const char* regionName, const char* path);
// Lends the bytes of [address, address + length) in place, when the storage holds every
// one of them as written data in one piece of its memory (one region, no part of it left
// to the fill byte): *bytes points at them and the answer is length. Otherwise 0 and
// *bytes null: the caller reads instead. Lent bytes stay where they are until the storage
// is deleted or created anew; a later write to them shows through. Safe beside reads and
// writes from other threads.
int LendBuffer(void** handle, uint64_t address, uint32_t length, const uint8_t** bytes);
// VELBIN_ABI_VERSION of the library; a library that answers another value is refused.
uint32_t VelbinAbiVersion();

}  // extern "C"
