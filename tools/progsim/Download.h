// What a simulated programmer holds after the PC prepared it for a project: the download
// commands (chip files, chip data, options, configuration block, driver parameters, block
// map, serial-number mode and configuration, multi-direct serial numbers), the firmware it
// received in slices, and its answer to the socket query.
//
// Command 35 is refused when the site's Extra holds "refusesn".
// Every command is also in the site's command record; this state keeps the last payload
// of each download command whole (the record may cut long payloads).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace progsim {

class SimSite;
struct SiteConfig;

// Download commands a programmer accepts, and the firmware commands.
enum : uint32_t {
    kCmdQuerySocket = 3,
    kCmdDriverFile = 8,
    kCmdFpgaFile = 9,
    kCmdConfigBlock = 10,
    kCmdAppFile = 12,
    kCmdChipData = 13,
    kCmdChipOption = 14,
    kCmdBlockMap = 17,
    kCmdFirmwareBegin = 19,
    kCmdFirmwareData = 20,
    kCmdFirmwareEnd = 21,
    kCmdGang8FpgaFile = 23,
    kCmdSNMode = 24,
    kCmdDriverParams = 28,
    kCmdMultiDirectSN = 35,
};
// Custom tags of a download (command 163): security configuration, UID mode, serial-number
// server mode, overlap check.
enum : uint32_t {
    kTagSecurityConfig = 0x20000005,
    kTagServerSNMode = 0x20000120,
    kTagUIDMode = 0x20000301,
    kTagOverlapCheck = 0x20000600,
};
// eMMC sites (model "KX200C", EMMC.cpp) also take the eMMC tags: options, driver
// parameters, verify information, ExtCSD ignore list and size filters. They send a CID
// record and a command-response record per socket with every Program job, and answer the
// ExtCSD read tag with the card's 291-byte record. The master-card configuration (the
// option tag with operation 2) is written to the card in the SCard socket: the registers
// it marks read back from then on.
enum : uint32_t {
    kTagEMMCOption = 0x10000100,
    kTagEMMCExtCSDRead = 0x10000101,
    kTagEMMCDrvPara = 0x10000118,
    kTagEMMCVerifyInfo = 0x1000011c,
    kTagEMMCCIDLog = 0x1000011d,
    kTagEMMCIgnoreRegs = 0x1000011f,
    kTagEMMCCmdRespLog = 0x10000121,
    kTagEMMCSizeFilter = 0x10000122,
};
constexpr const char* kEMMCModel = "KX200C";
bool IsEMMCSite(const SimSite& site);
// Keeps a download tag's payload in the site's state.
void StoreDownloadTag(const SimSite& site, uint32_t tag, std::string_view payload);
// Keeps a master-card configuration in the site's state.
void StoreMCardConfig(const SimSite& site, std::string_view payload);
// The eMMC records of a job (sent by the job commands on eMMC sites that took options).
void SendEMMCJobRecords(class Session& s);
// Reply data of the socket query: the record of the site's socket adapter, little-endian:
// u16 adapter id, 7 bytes serial text (NUL-ended), byte version, byte number of sites, three
// date bytes, u32 limit count, u32 current count, byte flag, byte unused, u32 fail count,
// ten unused bytes, then the pin map (64 x u16, 0xFFFF not connected).
constexpr uint32_t kSocketRecordBytes = 166;
struct SimSocketInfo {
    uint16_t AdapterId = 0;
    std::string Serial;          // at most 7 characters are sent
    uint8_t Version = 0;
    uint8_t Sites = 0;
    uint8_t Date[3] = {};
    uint32_t LimitCount = 0;
    uint32_t CurrentCount = 0;
    uint8_t Flag = 0;
    uint32_t FailCount = 0;
    uint16_t Pins[64] = {};
};
// The record of a site's config. Extra keys: adpid (hexadecimal, default 0x3A00 + sockets),
// adpserial (default "AD" and the last four characters of the SN), adpversion (default 3),
// adpdate (six digits, default "251104"), adppins (comma-separated, "NC" for a pin not
// connected, pins not listed not connected; default pin n is n + 1 for the first 48, the
// rest not connected); the counts and the flag are the first adapter's (Production.h:
// adpcurrent, adplimit, adpfail); the number of sites is the socket count.
SimSocketInfo SocketInfoOf(const SiteConfig& config);
// Status of a refused download (malformed payload, firmware data without a begin).
constexpr uint8_t kStatusBadParam = 0x21;

// One socket's entry of a multi-direct serial-number download (command 35: byte entry
// count, then per entry byte socket index (0-based), u32 program index and the data
// {u32 group count, per group u64 address, u32 size, bytes}).
struct MultiSNEntry {
    uint8_t Socket = 0;
    uint32_t Index = 0;
    std::string Data;
};

struct DownloadState {
    std::map<uint32_t, std::string> Last;   // download command -> its last payload (none
                                            // taken while SimSite::KeepPayloads is off)
    std::map<uint32_t, uint32_t> Count;     // download command -> times received
    std::map<uint32_t, std::string> Tags;   // download tag -> its last payload
    std::string MCardConfig;                // eMMC sites: the last master-card configuration
                                            // (tag 0x10000100 with operation 2, 763 bytes)
    uint32_t SNMode = 0;                    // first word of the last serial-number command
    std::string FirmwareName;               // of the last firmware begun
    std::string Firmware;                   // bytes received since the begin
    bool FirmwareDone = false;              // the end arrived after the begin
    uint32_t FirmwareSlices = 0;            // data slices since the begin (refused ones too)
    std::vector<std::vector<MultiSNEntry>> MultiSN;  // every command 35 that parsed, in order
    std::map<uint8_t, MultiSNEntry> PendingSN;       // per socket: the number the next Program job writes
    std::vector<MultiSNEntry> ProgrammedSN;          // numbers written by a Program job whose socket passed
    uint32_t ProgramJobs = 0;                        // Program jobs that ended with their sockets' states
};

// The entries of a command-35 payload; false when it is malformed.
bool ParseMultiSN(std::string_view payload, std::vector<MultiSNEntry>& out);
// A Program job ended with these socket states (2 passed): each socket's pending number is
// used up, and kept in ProgrammedSN when the socket passed.
// With the site key snlog=PATH each written number is also appended to PATH as a line
// "<site serial number> <socket 1-based> <index>". The Program job's number on the site.
uint32_t EndProgramJob(const SimSite& site, const std::vector<uint32_t>& states);
// A Program job may start: false when the site is in multi-direct serial-number mode (4)
// and no serial number waits for any socket (the PC did not send this job's command 35).
bool ProgramHasItsSN(const SimSite& site);
// Status of a Program job refused for want of its serial numbers.
constexpr uint8_t kStatusNoSN = 0x35;

// A copy of the site's state; empty for a site that received nothing.
DownloadState GetDownloadState(const SimSite& site);
void ClearDownloadState(const SimSite& site);
// The socket query's reply data for a site.
std::string SocketRecord(const SimSite& site);

}  // namespace progsim
