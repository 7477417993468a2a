// CMultiChipSN: the serial-number provider of the loaded project. It binds one generator
// plug-in (plugins/sngen/SNGen.h) by name from <program folder>/sngen/, owns the
// generator's context and configuration block, and hands serial-number indexes to the
// sockets of all sites: first the indexes failed chips gave back (the reuse queue), then
// the next unused index, until the range StartIndex .. StartIndex+TotalNum-1 is used up.
//
// The configuration and the progress (ProgramIndex and reuse queue, "the break-point")
// live in an SNC file (SNCFile.cpp), each write a whole new file (temporary file, fsync,
// rename). While the configuration is bound to a file, indexes are reserved ahead in
// blocks: before the first index of a block is handed out, the file's ProgramIndex
// becomes the block's end (next index + the reserve block, at most EndIndex) and its
// reuse queue empty; the indexes of the block and the reuse queue then come from memory
// with no write. A clean stop (unbinding the generator, a project unload, the program's
// end, a reset, loading another file, a save to a file) writes the exact ProgramIndex
// and reuse queue. A crash skips the rest of the reserved block and the queued indexes;
// it never repeats one.
//
// Threads: the job operations (FetchSN, FetchSNForSockets, ReturnSNs, TellSNResult,
// PutToReuseQueue, FetchScannedSN, UpdateReuseQueue) and the file operations hold the
// serial-number lock, so the plug-in sees one of those calls at a time. Binding,
// releasing, resetting, hosting the generator's window, collecting its values and QuerySN
// hold it too: a window opened while a job fetches waits for the fetch, never unloads the
// plug-in under it.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/LogMsg.h"
#include "platform/CString.h"
#include "plugins/sngen/SNGen.h"
#include "project/ProjServices.h"

class CChipSN;
class CSerial;

// FetchSN and FetchScannedSN results.
enum : int { SN_NO_SERIAL = -44, SN_RANGE_USED_UP = -45, SN_SCAN_FAILED = -47, SN_SCAN_CANCELLED = -48 };

// Limit of StartIndex + TotalNum for ranges set by an operator or a remote client.
constexpr uint32_t kSNIndexLimit = 100000000;
// Indexes reserved per write of the progress file unless the settings ("SNCfg",
// "SNReserveBlock", 1 .. kSNReserveBlockMax) name another number.
constexpr uint32_t kSNReserveBlockDefault = 256;
constexpr uint32_t kSNReserveBlockMax = 65536;

class CMultiChipSN : public CLogMsg, public ISNProvider {
public:
    CMultiChipSN();
    ~CMultiChipSN() override;
    CMultiChipSN(const CMultiChipSN&) = delete;
    CMultiChipSN& operator=(const CMultiChipSN&) = delete;

    // --- ISNProvider (the loaded project) ---
    void SetChipName(const char* chipName) override;
    bool ConvertProjectSNCfg(const CChipSN& cfg, const char* chipName, const char* path) override;
    bool LoadSNCFile(const char* path) override;
    // Binds the generator the loaded configuration names.
    bool LoadSNGenerator() override;
    bool SaveSNGerCtrlsValue() override;
    void UnloadSNGenerator() override;
    void ResetContext() override;
    int LoadSNCForSNCMode(const char* path) override;
    int FetchSN(uint32_t& index, const char* devText, int socket, CSerial& out) override;
    int TellSNResult(int index, int result) override;
    bool IsSNScanGenerator() override;
    int FetchScannedSN(const char* devText, int socket) override;

    // --- Generator binding ---
    // Binds <program folder>/sngen/lib<name>.so ("Disable" only releases); true when bound.
    bool LoadSNGenerator(const char* name);
    CString GetGeneratorName() const {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        return m_genName;
    }
    bool IsGeneratorBound() const {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        return m_module != nullptr;
    }
    // The plug-in's SNPreLoad answer; 0 when it has none.
    int CallPreLoad();
    // The configuration window inside host (may be null: headless): create, size, take
    // the settings, show. 0, or -1 with the step's error logged.
    int HostGeneratorWindow(void* host);
    // Full reset: no generator, no configuration block, range 1..1, no file.
    void Reset();

    // --- Serial numbers ---
    // The serial-number data of index: its length (appended to out), or a negative code.
    int QuerySN(uint32_t index, CSerial& out);
    // 1 queued; 0 discarded ("SNScan", or the generator refuses reuse).
    int PutToReuseQueue(uint32_t index);
    bool IsScanWithUID();
    // Keeps only the queued indexes below a new ProgramIndex.
    void UpdateReuseQueue(uint32_t newProgramIndex);

    // One site's serial numbers, all or none: fetched in socket order under one hold of the
    // lock; when one socket gets none, the indexes the others got go back to the reuse
    // queue and that socket's code (-44, -45) is returned with failedSocket set.
    struct SocketSN {
        int socket = 0;
        uint32_t index = 0;
        std::string data;  // SNData
    };
    int FetchSNForSockets(const char* devText, const std::vector<int>& sockets, std::vector<SocketSN>& out,
                          int* failedSocket = nullptr);
    // A job whose preparation failed after its serial numbers were fetched gives all of
    // them back (PutToReuseQueue each, in order); the number queued.
    int ReturnSNs(const std::vector<uint32_t>& indexes);

    // --- Configuration files (SNCFile.cpp) ---
    // Writes the configuration and the current progress to path as one new file. An empty
    // path only collects the generator's configuration (the file the configuration is bound
    // to stays bound); "Project" unbinds it from any file.
    bool SaveSNCFile(const char* path);
    // Makes the bound file's progress current (nothing to do without a generator or file).
    // While a block is reserved the file already holds its end: no write.
    bool SaveBreakPoint();
    // A clean stop: writes the exact ProgramIndex and reuse queue to the bound file and
    // ends the reservation (the next fetch reserves anew). True without a bound file.
    bool SaveExactBreakPoint();
    // Indexes reserved per write (clamped to 1 .. kSNReserveBlockMax); takes effect at the
    // next reservation.
    void SetReserveBlock(uint32_t count);
    uint32_t GetReserveBlock() const {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        return m_reserveBlock;
    }
    // The end of the reserved block the file holds; 0 when none is reserved.
    uint32_t GetReservedEnd() const {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        return m_reserved ? m_reservedEnd : 0;
    }
    // The text export of the whole range; on failure the file is removed.
    bool ExportSERFile(const char* path);
    // Writes an SNC file for an older project's own configuration record through temp.
    static bool ConvertProjectSNCfg(const char* path, const CChipSN& cfg, CMultiChipSN& temp, const char* chipName);
    // The remote SetSNStrategy payload: 0 applied, -1 failed.
    int LoadSNCfgFileForRemoteCtrl(const char* json);

    // --- State ---
    uint32_t GetStartIndex() const { return m_ctx.startIndex; }
    uint32_t GetTotalNum() const { return m_ctx.totalNum; }
    uint32_t GetProgramIndex();
    uint32_t GetEndIndex();
    std::vector<uint32_t> GetReuseQueue();
    CString GetSNCPath();
    uint32_t GetBreakPointOffset() const { return m_bpOffset; }
    int IsSNCLoaded() const { return m_sncLoaded; }
    // A run counts as unfinished when no file mode applied it, a generator is bound and
    // indexes remain.
    bool IsRunUnfinished();
    // The range as the windows set it (EndIndex follows; ProgramIndex too when it was
    // outside the new range).
    void SetRange(uint32_t startIndex, uint32_t totalNum);
    void SetProgramIndex(uint32_t programIndex);
    // Replaces the generator's configuration block (a copy of size bytes).
    void SetConfigBlock(const void* data, uint32_t size);
    SNGenContext& Context() { return m_ctx; }

    // Where the UID step gets a socket's unique id: {u16 length, u16, bytes} into reply.
    // 0 got it; 1 no connected site has that serial number; other: the device's failure.
    // The default asks the device manager's connected sites.
    using UidSource = std::function<int(const CString& siteSN, uint32_t socket1, CSerial& reply)>;
    void SetUidSource(UidSource source) { m_uidSource = std::move(source); }

    // Holds the serial-number lock over one site's fetches (or one job's results); a
    // progress write asked for inside waits for the batch's end (while a block is reserved
    // there is none: the reservations themselves are written before a fetch returns).
    // Nothing fetched in the batch may leave the PC before Commit returned true. Batches
    // nest; the outermost one writes.
    class Batch {
    public:
        explicit Batch(CMultiChipSN& sn) : m_sn(sn), m_lock(sn.m_lock) { ++m_sn.m_batchDepth; }
        ~Batch() { Commit(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        // Ends the batch: true when the progress is in the file (or nothing changed).
        bool Commit();

    private:
        CMultiChipSN& m_sn;
        std::lock_guard<std::recursive_mutex> m_lock;
        bool m_done = false;
        bool m_result = true;
    };

private:
    struct Exports {
        PFN_SNGetCapability SNGetCapability = nullptr;
        PFN_SNCreateWindow SNCreateWindow = nullptr;
        PFN_SNDestroyWindow SNDestroyWindow = nullptr;
        PFN_SNShowWindow SNShowWindow = nullptr;
        PFN_SNInitCtrlsValue SNInitCtrlsValue = nullptr;
        PFN_SNGetCtrlsValue SNGetCtrlsValue = nullptr;
        PFN_SNQuery SNQuery = nullptr;
        PFN_SNGetObjData SNGetObjData = nullptr;
        PFN_SNFetchScanned SNFetchScanned = nullptr;
        PFN_SNSetUID SNSetUID = nullptr;
        PFN_SNTellResult SNTellResult = nullptr;
        PFN_SNPreLoad SNPreLoad = nullptr;
        PFN_SNCheckNeedTobeReuse SNCheckNeedTobeReuse = nullptr;
    };

    void ReleaseGenerator();
    void FreeConfigBuffer();
    void ResetState();  // the context and the progress; the generator stays
    int FetchSNLocked(uint32_t& index, const char* devText, int socket, CSerial& out);
    int PutToReuseQueueLocked(uint32_t index);
    bool SetUIDForSocket(const char* siteSN, int socket);
    // Writes the bound file anew with the current progress (the reserved block's end and
    // no queue while a block is reserved); true without a bound file.
    bool WriteProgressLocked();
    // Makes sure the file holds a reservation (forNext: one covering m_programIndex), one
    // write per block; false when the write failed (nothing may be handed out then).
    bool ReserveLocked(bool forNext);
    // Ends a reservation: the file gets the exact progress (nothing to do without one).
    bool EndReservationLocked();
    uint32_t m_reserveBlock = kSNReserveBlockDefault;
    bool m_reserved = false;     // the file holds m_reservedEnd and no queue
    uint32_t m_reservedEnd = 0;
    bool WriteNowLocked();       // the progress into the file now (not after the batch)
    int m_batchDepth = 0;       // open batches (under the lock)
    std::string m_lastWritten;  // the progress as last written (an unchanged one is not written again)
    bool m_batchDirty = false;  // a write waits for the outermost batch's end
    bool IsFileBound() const;
    void CopyText(char* dest, size_t size, const char* text);
    // Headless window, settings and collection after a file was applied; the messages
    // carry the prefix of the mode ("SNC Mode " or "").
    int ApplyHeadless(const char* prefix);

    mutable std::recursive_mutex m_lock;
    Exports m_fn;
    void* m_module = nullptr;
    CString m_sncPath;
    CString m_genName;
    SNGenContext m_ctx{};
    uint32_t m_bpOffset = 0;
    uint32_t m_programIndex = 1;
    uint32_t m_endIndex = 2;
    std::deque<uint32_t> m_reuse;
    int m_sncLoaded = 0;
    // Part 1 of the bound file as last written or read (CRC1 first).
    std::string m_part1;
    UidSource m_uidSource;
};

// The provider of the process: made on first use, lives until the program ends.
CMultiChipSN& TheSNProvider();
// Makes TheSNProvider() the loaded project's serial-number provider.
class CProjInfo;
void InstallSNProvider(CProjInfo& project);
