// The serial numbers of a site's Program job, on the site's job worker: one number per
// enabled socket from the serial-number provider (perchip/sn), optionally after the
// serial-number server checked the chips' UIDs for repeats (perchip/snserver), all
// downloaded to the programmer in one multi-direct message (command 35).
//
// This is the job flow's IJobSerialNumbers; it lives in jobs/ because it needs both the
// flow's site records and the provider and client of perchip/ (jobs links perchip).
//
// Every number fetched for a job goes back to the provider's reuse queue when the job
// fails before its programmer accepted the numbers; the panel gives back those of sockets
// the device command did not run (DlgSite.cpp).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/LogMsg.h"
#include "foundation/Serial.h"
#include "perchip/sn/MultiChipSN.h"
#include "jobs/JobServices.h"
#include "project/SNBuildRecord.h"

class CMultiChipSN;
class CSNClientMng;
class CKestroDev;
struct SiteInfo;

// The main log's dump of one socket's serial-number data {u32 group count, per group u64
// address, u32 size, bytes}: the group count, and with [Log] DumpaSNLogEn 1 (or always)
// each group's address, size and bytes. 0, or -1 when the data does not hold together.
int DumpSNGroups(CLogMsg& log, const uint8_t* data, size_t length, bool always = false);

// The sockets a repeat-check reply of the serial-number server names as repeated (its
// "List" of {"skt_idx", "Repeat_Ret" > 0}); false when the reply is no JSON object.
bool ReadRepeatedSockets(const std::string& reply, std::set<int>& repeated);

class CJobSerialNumbers : public IJobSerialNumbers, public CLogMsg {
public:
    // What the job reads of the loaded project; by default the process's CProjInfo.
    struct ProjectView {
        std::function<bool()> AllowsSN;     // the chip record allows serial numbers
        std::function<bool()> OwnSNConfig;  // the project carries its own serial-number configuration
    };

    // provider null: TheSNProvider(). The client is the registered one when it is a
    // CSNClientMng (SetClient overrides).
    explicit CJobSerialNumbers(CMultiChipSN* provider = nullptr);

    void SetProjectView(ProjectView view) { m_project = std::move(view); }
    void SetClient(CSNClientMng* client) { m_client = client; m_clientSet = true; }
    // Bound of the wait for the server's repeat-UID answer (none: the job fails).
    void SetReplyWaitMs(uint32_t ms) { m_replyWaitMs = ms; }

    bool Enabled() override;
    // 0; -3; -36 communication failed; -44 no serial number could be read (also: the UIDs
    // could not be read or checked while the server check is on); -45 no number left; a
    // device error.
    int PrepareSN(SiteRef site, uint32_t command) override;
    int PreScanSN(SiteRef site, uint32_t command) override;
    void TellSNResult(int index, int result) override;
    int PutToReuseQueue(int index) override;
    void SaveBreakPoint() override;
    void BeginJobResults() override;
    void EndJobResults() override;
    // With the serial-number server connected: the socket's build record (its number's data
    // and the chip's UID, kept when the number was fetched) goes to the production record,
    // and the server's insert result is waited for. 1 accepted (or no server), 0 refused,
    // -1 no answer within waitMs.
    int RecordProgrammed(SiteRef site, int socket, int index, uint32_t waitMs) override;
    void RecordJob(SiteRef site, const int32_t* snIndex, const uint32_t* states, uint32_t count, uint32_t waitMs,
                   int* verdicts) override;
    std::map<int, SktLabelInfo> SocketLabels(const SiteRef& site) override;
    std::map<int, SktLabelInfo> SocketLabels(const CString& alias);
    // The build record kept for alias, 0-based socket and program index; false when none.
    bool FindBuildRecord(const CString& alias, int socket, uint32_t index, SNBuildRecord& out);
    // The build map's key: "%s_sktidx=%d_labid=%u" of alias, 0-based socket and index.
    static CString BuildKey(const CString& alias, int socket, uint32_t index);

    // PrepareSN of a site whose jobs run without a panel (the remote client's): the same
    // steps, the numbers kept as such a site keeps them (Keeping).
    int SetMultiSNForRemoteCtrl(SiteInfo& site, uint32_t command);
    // The local production record (and the server's copy) of one programmed socket.
    void WriteRecord(const SiteInfo& site, int socket, uint32_t index);
    // Its entry, taken out of the build map.
    SNBuildRecord TakeRecord(const SiteInfo& site, int socket, uint32_t index);

private:
    // How a site keeps its job's numbers, by what runs its jobs. A panel's site keeps them
    // in this object's label and build maps: the server checks the chips' UIDs for repeats
    // (Program) and the chips' numbers (Verify), and every number gets its build record. A
    // site whose jobs run without a panel keeps them in its device's socket -> UID and
    // socket -> program-index maps, unchecked by the server and without build records (the
    // production record reads the number's data again); its fetch dumps every group, and a
    // fetch that failed on every socket goes to its site log too.
    struct Keeping {
        bool PanelMaps;            // the label and build maps; else the device's socket maps
        bool ServerChecks;         // the repeat-UID check and the Verify's server check
        bool DumpEveryGroup;       // DumpSNGroups' group lines whatever [Log] DumpaSNLogEn says
        bool AllFailedToSiteLog;   // "All Socket fetch SN Failed" in the site log as well
    };
    static const Keeping kPanelSite;
    static const Keeping kSiteWithoutPanel;

    int Prepare(SiteInfo& site, uint32_t command, const Keeping& keeping);
    // Verify with a scanning generator and the project's own serial-number configuration
    // but no server: the programmer is put into server serial-number mode and gets a
    // number per enabled socket (FetchNumbers, one multi-direct download). 0, or the
    // failure that gave the numbers back (the job does not run).
    int FetchSocketSN(SiteInfo& site, uint32_t command, const Keeping& keeping);
    // What one fetch round left for the programmer: (socket, index, bytes) entries.
    struct FetchedNumbers {
        CSerial Entries;
        uint32_t Attempted = 0, Failed = 0, Fetched = 0, Mask = 0;
    };
    // The one fetch loop of a job's serial numbers: every enabled socket not repeated or
    // unreadable gets a number under one hold of the provider (one batch commit); its index
    // is recorded in the site (SNIndex) and where the site keeps its numbers: the device's
    // socket maps, or the label map with its build record (uids: the UID block for the
    // records). A number
    // that cannot be fetched is skipped with skipFailures, else the lower sockets' numbers
    // go back and SN_NO_SERIAL is returned, as for a commit that fails.
    int FetchNumbers(SiteInfo& site, const std::set<int>& repeated, const std::set<int>& unreadable,
                     bool skipFailures, const CSerial* uids, const Keeping& keeping, FetchedNumbers& got);
    // After the round: every socket failed (skipFailures) or the link failed: every socket
    // fails; else the numbers in one multi-direct download. A failure gives the site's
    // numbers back. 0 also when nothing was fetched.
    int SendNumbers(SiteInfo& site, const FetchedNumbers& got, bool skipFailures, const Keeping& keeping);
    // The site's label map: with all, every socket's number 1..8 and the UIDs the
    // programmer reads; else the socket's number and its program index.
    void RecordSktLabel(SiteInfo& site, int socket, int index, bool all);
    // A panel that shows the site rebuilds its adapter check boxes (not editable).
    static void RebuildCheckBoxes(SiteInfo& site);
    // Verify with the serial-number server: the server matches the chips' UIDs to their
    // numbers, and every enabled socket gets the number the server gave or, unmatched, the
    // layout filled with 0xFF (one multi-direct download).
    // 0; SN_NO_SERIAL when the check could not be made (the server off-line, no answer, a
    // refused one): every socket is reported failed; a device error of the download.
    int ServerCheckSNByUID(SiteInfo& site);
    // Gives every number the site holds back to the reuse queue; the number given back.
    int ReturnSiteSNs(SiteInfo& site);
    // The server's repeat check of the sockets' UIDs: 0 with the repeated sockets, or a
    // failure code (the job does not run).
    // block: the all-socket UID block read for it.
    // unreadable: enabled sockets whose chip's UID could not be read.
    int CheckRepeatUIDs(SiteInfo& site, std::set<int>& repeated, std::set<int>& unreadable, CSerial& block);
    CSNClientMng* Client();
    bool AllowsSN();
    bool OwnSNConfig();

    CMultiChipSN& m_sn;
    ProjectView m_project;
    CSNClientMng* m_client = nullptr;
    bool m_clientSet = false;
    uint32_t m_replyWaitMs = 10000;

    // Result handling's batches (the thread that handles the results, one at a time).
    std::vector<std::unique_ptr<CMultiChipSN::Batch>> m_resultBatches;
    std::mutex m_mapLock;   // the label and build maps: job workers write, panels read
    std::map<CString, std::map<int, SktLabelInfo>> m_labels;   // per site alias
    std::map<CString, SNBuildRecord> m_builds;                 // by BuildKey
};

// The serial numbers of every site panel and remote job of the process, over the process's
// provider (TheSNProvider) and the registered server client. Never freed: a job worker may
// still hold it while the process ends.
CJobSerialNumbers& TheJobSerialNumbers();
