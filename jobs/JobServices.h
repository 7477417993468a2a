// Services the job flow calls that other parts provide later: the job's serial numbers,
// the end-of-job sound player, the production report's totals, and the bounds of the flow's
// waits. Each has a stand-in here that does nothing harmful.
#pragma once
#include <cstdint>
#include <functional>
#include <map>

#include "devices/SiteInfo.h"
#include "jobs/SiteRef.h"
#include "platform/CString.h"

// One socket's label record of the serial-number flows.
struct SktLabelInfo {
    int SktNum = -1;
    CString UID;
    CString Reserved1;
    CString SNLabelId;
    CString Reserved2;
    CString Reserved3;
};

// What becomes of a socket's serial number once its job ended.
enum SNFate : uint8_t {
    SN_FATE_NONE = 0,    // the socket held no number of this job
    SN_FATE_USED = 1,    // the chip passed with it
    SN_FATE_REUSE = 2,   // the programmer reported the socket failed: the number goes back for reuse
    SN_FATE_SPENT = 3,   // the chip's outcome is not known (or it carries the number but failed):
                         // the number is never handed out again
};

// The fate of a socket's number from its final state word. reported: the device command
// ended and the programmer's own socket reports stand (a broken link or a command that
// failed without them leaves every socket's outcome unknown).
inline SNFate JudgeSNFate(uint32_t state, bool reported) {
    if (state & SKT_STATE_BUSY) return SN_FATE_SPENT;
    if (state & SKT_STATE_PASS) return SN_FATE_USED;
    if ((state & SKT_STATE_FAIL) && reported) return SN_FATE_REUSE;
    return SN_FATE_SPENT;
}

// Serial numbers of a site's job. The stand-in is the generator "Disable": no numbers.
class IJobSerialNumbers {
public:
    virtual ~IJobSerialNumbers() = default;
    // A generator other than "Disable" is chosen.
    virtual bool Enabled() { return false; }
    // Before the device command: a number for every enabled socket, downloaded to the
    // site. 0; -45 when no socket received a number; another failure code.
    virtual int PrepareSN(SiteRef site, uint32_t command) { return 0; }
    // After a job and a project download: the scanning generator's next numbers; -1
    // without one.
    virtual int PreScanSN(SiteRef site, uint32_t command) { return -1; }
    // The number of that program index was used (result 1) or not (0).
    virtual void TellSNResult(int index, int result) {}
    // 1 when the failed number goes back to the reuse queue, 0 when it is discarded.
    virtual int PutToReuseQueue(int index) { return 0; }
    // Records a programmed number with the production record and the serial-number
    // server and waits at most waitMs for the server's insert result: 1 accepted, 0
    // refused by the server, -1 no answer in time (or no server).
    virtual int RecordProgrammed(SiteRef site, int socket, int index, uint32_t waitMs) { return 1; }
    // The same for every passed socket of a job (a state with bit 1 and a number) at once:
    // every record first, then one wait of at most waitMs for all the server's answers.
    // verdicts[s]: 1 accepted (or no server), 0 refused, -1 no answer; 1 for other sockets.
    virtual void RecordJob(SiteRef site, const int32_t* snIndex, const uint32_t* states, uint32_t count,
                           uint32_t waitMs, int* verdicts) {
        for (uint32_t s = 0; s < count; ++s) verdicts[s] = 1;
    }
    // Program jobs: saves the provider's progress.
    virtual void SaveBreakPoint() {}
    // Around one job's result handling (same thread): what it changes in the provider's
    // progress is written once, at the end.
    virtual void BeginJobResults() {}
    virtual void EndJobResults() {}
    // The site's socket label map (socket index -> socket number, UID text and number) of
    // its last preparation; a copy.
    virtual std::map<int, SktLabelInfo> SocketLabels(const SiteRef& site) { return {}; }
};

// Plays a panel's end-of-job sounds; only the panel's sound worker calls it. Play starts
// file from its beginning and returns at once: 0, or an error code when the file cannot
// be opened or played (nothing plays then, the next Play tries again). With loop 8 the
// sound repeats until Stop, otherwise it plays once. Stop ends whatever plays.
// Play's error codes (0: playing).
enum : int {
    SOUND_NO_FILE = 275,     // the file is missing or cannot be read
    SOUND_NO_DEVICE = 263,   // no audio output device
    SOUND_NOT_READY = 262,   // the application (GUI thread) is gone
};

class ISoundPlayer {
public:
    virtual ~ISoundPlayer() = default;
    virtual int Play(const CString& file, int loop) { return 0; }
    virtual void Stop() {}
};

// A site's totals in the production report, for the panel's cross-check of its pass
// count. The report keys its sites by serial number, so that is what the call is given;
// false when the report does not have the site. Without one set, the panel asks the
// installed CReporter (none installed: no check).
struct ReportSiteTotals {
    uint32_t Pass = 0;
    uint32_t PassBits = 0;
    uint32_t FailBits = 0;
};
using ReportTotalsFn = std::function<bool(const CString& siteSN, ReportSiteTotals& totals)>;

// Bounds of the job flow's waits (milliseconds). Every one ends in a failure with a log
// line, never in a pass.
struct JobWaits {
    uint32_t AdpNotifyStepMs = 200;      // the adapter-notification look
    uint32_t AdpNotifyWarnSteps = 5;     // looks before the reminder line
    uint32_t AdpNotifyLimitMs = 30u * 60u * 1000u;
    uint32_t InsertResultMs = 10000;     // the serial-number server's insert result
    uint32_t WorkerStopMs = 120000;      // a closing panel waits for its running job, saying so this often
};
