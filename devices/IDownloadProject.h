// The loaded project as the project download reads it. The loaded project lives above the
// device layer; it implements this interface (project/) and hands itself to the download
// operations of CKestroDev and to the device manager's site initialisation.
//
// Every stream operation appends the record's byte form exactly as its project tag holds
// it; the device layer adds no framing. Calls come from the site workers while no load
// runs, several sites at once: implementations only read.
#pragma once
#include <cstdint>

#include "platform/CString.h"

class CSerial;

// Kinds of the chip files a programmer receives (the kind numbers of the chip file set).
enum : int {
    DLFILE_APP = 0,
    DLFILE_FPGA = 1,
    DLFILE_FPGA_GANG8 = 2,
    DLFILE_DRIVER = 3,
};

// Size of the driver configuration block.
constexpr uint32_t kDrvConfigBlockSize = 1024;

// The project's unique-id settings: enable, mode, end type, swap unit.
struct DownloadUIDSettings {
    int32_t Enable = 0;
    int32_t Mode = 1;
    int32_t EndType = 1;
    uint32_t SwapUnit = 0;
};

// The eMMC options of an eMMC project as the eMMC download and its log handlers use them.
// The log operations write the project's CID and command-response logs (the one state a
// download changes); the programmer's tag handlers call them from its command loop.
class IEMMCDownload {
public:
    virtual ~IEMMCDownload() = default;
    // The programmer's option stream: 0, -3 (not sendable), -46 (refused by the operator).
    virtual int SerializeToDevice(CSerial& stream) = 0;
    // The 256-byte driver-parameter block (the options' header block).
    virtual void GetDrvPara(uint8_t block[256]) const = 0;
    // The 56 bytes of partition checksum records; false when the options carry none.
    virtual bool GetVerifyInfo(uint8_t info[56]) const = 0;
    // The ExtCSD configuration text for recycled chips; 0, or -1.
    virtual int SerializeExtCSDCfg(CSerial& stream) const = 0;
    virtual int OpenCIDLog(const char* projectName) = 0;
    virtual void LogCID(const uint8_t* data, uint32_t length) = 0;
    virtual void LogCmdResp(const uint8_t* data, uint32_t length) = 0;
};

class IDownloadProject {
public:
    virtual ~IDownloadProject() = default;

    // File title of the loaded project; empty when no project is loaded.
    virtual CString GetProjName() const = 0;
    // Device type the project was made for; empty when none.
    virtual CString GetProjDevType() const = 0;
    // Path of the chip file of a DLFILE_* kind; empty when the project has no such file.
    virtual CString GetChipFilePath(int kind) const = 0;

    // Each returns true when the stream was written.
    virtual bool SerializeChipData(CSerial& stream) const = 0;
    // Appends the block map of the chip data buffer (nothing when the buffer has none).
    virtual void GetAlvData(CSerial& stream) const = 0;
    // The 1024 bytes of the driver configuration block.
    virtual void GetConfigBlock(uint8_t block[kDrvConfigBlockSize]) const = 0;
    // The chip options with the given adapter-enable mask in place of the project's own.
    virtual bool SerializeChipOption(CSerial& stream, uint32_t adapterMask) const = 0;
    // Adapter-enable mask of the chip options (bit i: socket i + 1).
    virtual uint32_t GetAdapterMask() const = 0;
    virtual bool HasDrvVoltage() const = 0;
    virtual bool SerializeDrvVoltage(CSerial& stream) const = 0;
    virtual bool HasDrvTime() const = 0;
    virtual bool SerializeDrvTime(CSerial& stream) const = 0;
    // Kind of the serial-number configuration; 0 when the project has none, 3 when the PC
    // serves the numbers itself (nothing is sent to the programmer then).
    virtual uint32_t GetSNConfigKind() const = 0;
    virtual bool SerializeSNConfig(CSerial& stream) const = 0;
    virtual bool HasSecurityConfig() const = 0;
    virtual bool SerializeSecurityConfig(CSerial& stream) const = 0;

    // 64-bit buffer checksum of the chip options.
    virtual uint64_t GetBufferChecksum() const = 0;
    // The checksum extension's text; false when the project has none to add.
    virtual bool GetChecksumExtText(CString& text) const = 0;

    // Whether the chip driver reads unique ids, and the project's own UID settings
    // (1 when the project gives them; else 0 with the record untouched).
    virtual bool IsUIDSupported() const = 0;
    virtual int GetUIDSettings(DownloadUIDSettings& settings) const = 0;

    // Job command of the operation window that is open (0 when none).
    virtual uint32_t GetOperationCmd() const = 0;

    // The eMMC options; null when the project has none to send.
    virtual IEMMCDownload* GetEMMC() const { return nullptr; }
};

// The text that identifies downloaded content: the 64-bit buffer checksum as "0x%016llX"
// when its upper half is not 0, else "0x%08llX", followed by the checksum extension's text.
CString ProjectChecksumText(const IDownloadProject& project);
