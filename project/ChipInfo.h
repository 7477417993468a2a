// The chip record: what the chip database knows about the chip a project programs. It is
// stored in every project (tag CHIPDATA) and sent to every site before a job.
#pragma once
#include <cstdint>

#include "platform/CString.h"

class CLogMsg;
class CSerial;

// Bits of ChipInfo::nOpCfgMask: supported operations and default settings of the chip.
enum : uint32_t {
    CHIPOP_READ = 0x1,
    CHIPOP_PROGRAM = 0x2,
    CHIPOP_ILLEGALCHECK = 0x8,
    CHIPOP_VERIFY = 0x20,
    CHIPOP_ERASE = 0x40,
    CHIPOP_BLANKCHECK = 0x80,
    CHIPOP_SECURE = 0x100,
    CHIPOP_INSERTIONCHECK = 0x400,      // insertion check on by default (see CHIPOP_CHECKSOFF)
    CHIPOP_IDCHECK = 0x1000,            // ID check on by default, may be changed
    CHIPOP_BLANK00 = 0x4000,            // blank value is 0x00 (else 0xFF)
    CHIPOP_PROTECT = 0x8000,            // Protect and Unprotect
    CHIPOP_CHECKSUMCOMPARE = 0x10000,
    CHIPOP_HILOVERIFY = 0x40000,        // high and low verify
    CHIPOP_CHECKSOFF = 0x100000,        // with 0x400: insertion and pin check both start off
    CHIPOP_PINCHECK = 0x4000000,        // pin check on by default, may be changed
    CHIPOP_SNALLOWED = 0x8000000,       // serial numbers allowed
    CHIPOP_WORDADDR = 0x40000000,       // word addressing by default
    CHIPOP_BYTESWAP = 0x80000000,       // byte swap by default
};

// A plain record; a fresh record has every text empty and every number 0, and copying
// copies every field. The option plug-ins see it through their own fixed-layout record.
struct ChipInfo {
    int32_t nChipID = 0;
    CString strChipName;
    CString strManufacture;     // maker
    CString strAdapter;
    CString strAdapter2;
    CString strAdapter3;
    CString strPackage;
    CString strChipType;
    CString strAlgoFile;        // driver (algorithm) file, "*.ko"
    CString strFPGAFile;
    CString strFPGAFileG8;      // FPGA file of gang-8 adapters
    CString strAppFile;
    CString strSpcFile;         // special file
    CString strMstkoFile;       // further file
    uint32_t nBuffSize = 0;     // buffer size, low 32 bits
    CString strChipInfo;        // chip information text
    CString strBuffInfo;        // buffer information text
    int32_t nDebug = 0;
    uint32_t nOpCfgMask = 0;    // CHIPOP_* bits
    int32_t nVersion = 0;
    CString strModifyInfo;
    int32_t nDevID = 0;
    int32_t nDrvParam = 0;      // driver parameter (algorithm number)
    int32_t nSectorSize = 0;
    CString strHelpFile;
    int32_t nProgType = 0;      // not 0: all eight sockets enabled by default
    CString strReserved;        // always empty
    int32_t nAdapterValue = 0;
    uint32_t nBuffSizeHigh = 0; // buffer size, high 32 bits

    uint64_t GetBuffSize() const { return (uint64_t(nBuffSizeHigh) << 32) | nBuffSize; }
    void SetBuffSize(uint64_t size) {
        nBuffSize = uint32_t(size);
        nBuffSizeHigh = uint32_t(size >> 32);
    }
    void Reset() { *this = ChipInfo(); }

    // Empties the stream and writes the chip record stream (payload of host command 13
    // and of tag CHIPDATA). Returns 1; a serialiser failure throws CNVException.
    int Serialize(CSerial& stream) const;
    // Reads the chip record stream over the stream fields; the high word of the buffer
    // size only when bytes remain (older streams end after the adapter value). Fields not
    // in the stream keep their values. Returns 1; a short stream, a text without its
    // terminator among them, throws CNVException and leaves the record as it was.
    int Deserialize(CSerial& stream);
    // Appends chip name, adapter, maker, chip type and package; 0, or -38 on failure.
    static int SerializeForServer(CSerial& stream, const ChipInfo& info);
    // "Selected device : <maker> <chip> [<adapter>]" at level 0.
    static void LogSelected(const ChipInfo& info, CLogMsg& log);

    friend bool operator==(const ChipInfo&, const ChipInfo&) = default;
};
