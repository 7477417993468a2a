// Job bookkeeping on the device object: the names of the job commands, reading and
// changing a site's adapter enables, counting a job's per-socket results (with the commit
// of each chip's result to a customer security solution) and the command events written
// to the loaded project's system-event log. Used by jobs that run without a site panel
// (remote control), by the panels' poll and by the automatic-handler glue.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/CString.h"

class CKestroDev;
class CLogMsg;
struct SiteInfo;

// Per-socket result values of a counted job.
enum : int32_t {
    SKT_RESULT_PASS = 0,
    SKT_RESULT_FAIL = 1,
    SKT_RESULT_INACTIVE = -1,   // enabled, but the socket took no part in the job
};

// "Blank Check", "Read", "Secure", "Erase", "Program", "Verify", "Illegal Check"; empty
// for any other code.
CString GetCmdName(uint32_t command);
// Socket number reported for socket index i when the chip-VID record asks for the swap:
// 5, 6, 7, 8, 1, 2, 3, 4.
uint32_t RemapSktIndex(uint32_t index);

// Bit i set when socket i + 1, below the socket count, is enabled.
uint32_t GetAdpEn(const CKestroDev& dev);
// Applies a new adapter-enable mask: -38 for mask 0, 0 when it equals the current one
// (nothing changes); otherwise the enables and the site's mask change and, when the site's
// environment is ready, the chip options with the new mask go to the programmer (their
// download result is returned; when it fails, the enables and the mask stay as they were,
// as the programmer's do). SetAdpEn logs "[%s] SetAdpEn AdpEnNew:0x%02X"; SyncAdpEn
// (the automatic handler's form) logs the synchronisation instead.
int SetAdpEn(CKestroDev& dev, uint32_t mask);
int SyncAdpEn(CKestroDev& dev, uint32_t mask);

// Marks every socket failed; status word 3 per socket, and for a job command one more
// failure per socket. Outputs may be null. 0.
int FailAllSktAndCount(CKestroDev& dev, uint32_t command, uint32_t* status, uint32_t* sockets,
                       uint32_t* pass, uint32_t* fail);
// Counts a finished job from the sockets' result flags: status word 2 bits per socket
// (0 inactive, 2 pass, 3 fail), the command's pass and fail counters, the security commit
// of each chip, and the done event. Outputs may be null. 0.
int CountJobResult(CKestroDev& dev, uint32_t command, uint32_t* sockets, uint32_t* status, uint32_t* pass,
                   uint32_t* fail);
// Hands one socket's result of a Program job to the loaded project's security solution
// ("Ostrel": the certificate record, "TOLVAN_MET": the key-burn report; names compared
// without regard to case), with its lines on log. Other commands, or a project without a
// solution: nothing.
void CommitSecurityResult(CLogMsg& log, const CString& siteSN, uint32_t command, uint32_t socket, bool pass);

// Writes one command event ("StartDoCmd" when start is not 0, else "CMDDONE" with the
// result values of eight sockets) to the project's system-event log when [SysLog]
// SysLogEnable is 1. A done event then drops the chip-VID record of this site. 0.
int LogCmdEvent(CKestroDev& dev, uint32_t command, int start, const int32_t* results);
// One enabled socket's done fields of a job event; an empty field is not written.
struct JobEventSocket {
    std::optional<std::string> UID, SNLabel, Result;
};
// The job-event JSON of a site: "SiteSN", "ProjectID", "SNCID", "Command", "CmdExecID" (the
// loaded project's id generator), "AdapterEn" and one "SKTInfo" element per enabled socket
// among the first count (enables: a byte per socket, 1 = enabled) with "Skt" (remapped when
// the site's chip-VID record sets a non-zero "Swap"), "AdpSN", "ICVID", and for a done event
// (done: eight entries; null for a start event) that socket's done fields.
bool BuildJobEventJson(const SiteInfo& site, uint32_t command, uint32_t count, const uint8_t* enables,
                       const JobEventSocket* done, CString& out);
// The event data of the device's own counting; false without a site record.
bool BuildCmdEventJson(CKestroDev& dev, uint32_t command, CString& out, bool done, const int32_t* results);

// Status query (command 16): the programmer's 32-bit flag word (0x100000 all chips in,
// 0x10000 all chips out, 0x100 or 0x1000 start requested). 0; the programmer's status
// when it refuses; -38 when the command fails or the reply is not 4 bytes.
int QueryStatusWord(CKestroDev& dev, uint32_t& word);
