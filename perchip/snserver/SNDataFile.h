// The serial-number data files and their databases: the 256-byte header and the layout
// description (SNGenInfo) that both data files start with, the SQLite table SNTable, the
// production record (tools/sndatafile/tmp.bin and .db in the program folder, one entry per
// programmed chip, each also reported to the serial-number server) and the database of a
// whole range (<path>.snbin and <path>.db).
#pragma once
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/ISNClient.h"
#include "foundation/LogMsg.h"
#include "platform/CString.h"
#include "project/ProjServices.h"
#include "project/SNBuildRecord.h"

class CProjInfo;

namespace sndata {

// The description writer's mark: readers only check that "SNTCalc" is present.
constexpr const char* kSNTCalc = "260101";
constexpr uint32_t kHeaderSize = 256;
constexpr uint32_t kMaxSNBytes = 307200;         // one serial number of a range
constexpr uint64_t kMaxRangeBytes = 15360000;    // all serial numbers of a range

struct SNBinHeader {
    uint32_t SNDataSize = 0;   // one serial number's bytes
    uint64_t InfoLength = 0;   // L, the SNGenInfo text's bytes
    uint64_t TotalSize = 0;    // serial-number data in the file
    // The 256 bytes as stored: 256, "NVSN", 4096, size, 256, 0, L, L + 256, total, zeros.
    std::vector<uint8_t> Bytes() const;
};

// The SNGenInfo of one serial number's data (group count, then address, size and bytes per
// group), in cJSON's formatted style; false when the data ends early. groups gets the count.
bool BuildSNGenInfo(const uint8_t* snData, size_t length, bool uidEn, CString& json, uint32_t& groups,
                    CLogMsg* log = nullptr);

// Checkpoints of the production record's write-ahead log on a thread of its own, so that
// the job committing its rows never copies the log into the database nor syncs them. The
// composition root installs one for the run (CBuildSNDataFile::SetCheckpointer) and stops
// it at the end. A checkpoint is due once the log holds Pages pages not yet copied; the
// checkpointer copies them with a connection of its own while jobs go on committing, then
// the few pages committed meanwhile with the record's commits held (so the log starts
// again from its beginning and stays bounded). Should it fall behind by BoundPages pages,
// the committing thread checkpoints itself, as it does without a checkpointer. What a
// commit wrote is in the log before the commit returns, checkpointer or not.
class CWalCheckpointer : public CLogMsg {
public:
    static constexpr int kPages = 8000;
    explicit CWalCheckpointer(int pages = kPages);
    ~CWalCheckpointer() override;
    CWalCheckpointer(const CWalCheckpointer&) = delete;
    CWalCheckpointer& operator=(const CWalCheckpointer&) = delete;

    void Start();
    // Ends the thread after the checkpoint it runs (bounded by that one), then checkpoints
    // the database it watches once more (log and database synced) and lets it go.
    void Stop();
    bool Running() const;
    // The database to checkpoint and the lock its commits hold; an empty path: none (its
    // connection is closed, after a checkpoint that runs). Not with commitLock held.
    void Watch(const std::string& path, std::mutex* commitLock);
    // The record's commit hook (the committing thread, commitLock held): the log now holds
    // pages pages. true when the committing thread must checkpoint itself.
    bool Committed(int pages);
    // A checkpoint copied the log's first pages pages into the database.
    void Copied(int pages);
    int Pages() const { return m_pages; }
    int BoundPages() const { return m_pages * 4; }
    // Checkpoints run by the thread, and its CPU seconds spent on them.
    uint64_t Checkpoints() const { return m_checkpoints; }
    double CpuSeconds() const;

private:
    void Run();
    // One checkpoint of the watched database (m_connLock held): SQLite's result.
    int CheckpointLocked();

    const int m_pages;
    mutable std::mutex m_lock;       // the state below
    std::condition_variable m_wake;
    bool m_due = false;
    bool m_stop = false;
    int m_copied = 0;                // log pages the last checkpoint copied
    std::thread m_thread;
    // The connection (the thread's and Watch's): held across a checkpoint. Order:
    // m_connLock, then the record's commit lock.
    std::mutex m_connLock;
    sqlite3* m_db = nullptr;
    std::string m_path;
    std::mutex* m_commitLock = nullptr;
    std::atomic<uint64_t> m_checkpoints{0};
    std::atomic<uint64_t> m_cpuNs{0};
};

// The database beside a data file.
class CSNDB : public CLogMsg {
public:
    CSNDB() = default;
    ~CSNDB() override { Close(); }
    CSNDB(const CSNDB&) = delete;
    CSNDB& operator=(const CSNDB&) = delete;

    // 0; -1 open failed; -2 table not created. The connection stays open for inserts.
    int CreateDB(const char* path);
    // As CreateDB, then every row in one transaction: 0; -1; -2; -3 a row not inserted.
    int CreateDBWithRows(const char* path, const std::vector<SNTableRow>& rows);
    // Opens a database made before: 0; -1 it cannot be opened or has no SNTable.
    int OpenExisting(const char* path);
    // A write-ahead log (a committed row survives a crash of the program; the log is synced
    // at checkpoints) and a small page cache. true when the database took it. With a
    // checkpointer the log's checkpoints run on its thread (see CWalCheckpointer), else on
    // the committing thread every CWalCheckpointer::kPages pages.
    bool UseWriteAheadLog(CWalCheckpointer* checkpointer = nullptr);
    // true when inserted ("Insert Data Fail: %s" logged otherwise, e.g. a repeated SNT).
    bool InsertRow(const SNTableRow& row);
    // Every row in one transaction; the rows inserted (a refused row is logged and skipped).
    size_t InsertRows(const std::vector<SNTableRow>& rows);
    // Where the log's checkpoints run from now on (null: the committing thread's own).
    void SetCheckpointer(CWalCheckpointer* checkpointer);
    void Close();
    bool IsOpen() const { return m_open; }

private:
    static int CommitHook(void* checkpointer, sqlite3* db, const char* name, int pages);
    sqlite3* m_db = nullptr;
    CWalCheckpointer* m_checkpointer = nullptr;
    sqlite3_stmt* m_insert = nullptr;  // the insert statement, prepared once per connection
    sqlite3_stmt* m_begin = nullptr;   // BEGIN IMMEDIATE and COMMIT, as m_insert
    sqlite3_stmt* m_commit = nullptr;
    // Steps a statement prepared on first use (st keeps it); true when it is done.
    bool Run(sqlite3_stmt*& st, const char* sql);
    bool m_open = false;
    bool Insert(const SNTableRow& row, const char* failFormat);
};

// The production record: created when the serial-number configuration is committed while
// the server is connected, extended by every passed chip. The server is told of both; while
// it cannot be reached the local record still gets every chip and each missed server
// record is logged as an error.
class CBuildSNDataFile : public CLogMsg, public ISNDataFileBuilder {
public:
    CBuildSNDataFile() = default;
    ~CBuildSNDataFile() override;

    // The client the records are sent with; by default the registered one.
    void SetClient(ISNClient* client) { m_client = client; m_clientSet = true; }
    // The checkpointer of the record's log from the next opening on (null: checkpoints on
    // the committing thread). The composition root sets it before the first job and takes
    // it away after the record is closed.
    void SetCheckpointer(CWalCheckpointer* checkpointer);

    // "<base>.bin" and "<base>.db", replacing the previous pair. sample: one serial
    // number's data (the next index), which gives the layout. 1 created, 0 failed.
    int CreateDestFile(const CString& basePath, const CString& chipName, const CString& adapterName,
                       const CString& checksum, const CString& generator, const std::vector<uint8_t>& sample,
                       bool uidEn);
    // The record at basePath goes on when its pair holds together and has the sample's
    // layout; otherwise (none, damaged, another layout) it is made anew as CreateDestFile
    // makes it. 1 open, 0 failed.
    int OpenOrCreate(const CString& basePath, const CString& chipName, const CString& adapterName,
                     const CString& checksum, const CString& generator, const std::vector<uint8_t>& sample, bool uidEn);
    // Appends one chip's data and its row; 0 (failures are logged). snt gets the SNT.
    int BuildSNData(const SNBuildRecord& record, uint32_t* snt = nullptr);
    // ISNDataFileBuilder: the local entries, then the server records. A job's rows are
    // committed together (with those of other sites' jobs that arrive meanwhile) before
    // the call returns; the lock of the data file is not held while the database syncs.
    void WriteSNBuildData(int socket, const char* devText, const SNBuildRecord& record) override;
    void WriteSNBuildJob(const char* devText, const std::vector<std::pair<int, SNBuildRecord>>& records) override;

    bool IsOpen() const;
    void Close();
    // Server records waiting for the server (not connected when they were made). They are
    // kept in a file (QueuePath) until the server took them, so a restart sends them too.
    size_t PendingForServer();
    // Sends the waiting records when the server is connected; the number still waiting.
    size_t FlushPending();
    // At most this many records (and bytes) wait; past it a record is refused with an error.
    static constexpr size_t kMaxQueuedRecords = 10000;
    static constexpr size_t kMaxQueuedBytes = size_t(64) << 20;
    // The file of the waiting records: by default tools/sndatafile/tmp.queue of the program
    // folder. Set before the first record.
    void SetQueuePath(const CString& path);
    CString QueuePath();
    CString DataPath() const { return m_basePath + ".bin"; }
    CString DBPath() const { return m_basePath + ".db"; }

    // The production record's base path in the program folder.
    static CString DefaultBasePath();

private:
    // Order: m_dbLock, then m_lock. m_lock guards the data file, the header and the rows
    // not yet committed; m_dbLock the database.
    std::mutex m_dbLock;
    mutable std::mutex m_lock;
    // Held across opening or making the record (before m_dbLock): sites whose first jobs
    // end together find it closed together, and only the first may make it; a second
    // creation would remove what the first site's job wrote into it meanwhile.
    std::recursive_mutex m_openLock;
    std::vector<SNTableRow> m_rows;  // appended to the data file, not in the database yet
    uint64_t m_rowSeq = 0;           // batches appended
    uint64_t m_committedSeq = 0;     // batches committed (under m_dbLock)
    FILE* m_file = nullptr;
    CSNDB m_db;
    SNBinHeader m_header;
    CString m_info;
    CString m_basePath;
    uint32_t m_dataSize = 0;
    uint32_t m_groups = 0;
    uint64_t m_locationSize = 0;
    uint64_t m_locationBase = 0;
    ISNClient* m_client = nullptr;
    bool m_clientSet = false;
    std::atomic<CWalCheckpointer*> m_checkpointer{nullptr};
    // Tells the checkpointer the database now open (or none); not with m_dbLock held.
    void WatchOpenDB();
    // Packets the server has not taken yet (it was off-line): sent, oldest first, as soon
    // as it is connected again.
    std::mutex m_pendingLock;
    std::deque<std::pair<uint32_t, std::vector<uint8_t>>> m_pending;
    size_t m_pendingBytes = 0;
    CString m_queuePath;
    bool m_queueLoaded = false;
    void LoadQueueLocked();
    bool AppendQueueFileLocked(uint32_t command, const std::vector<uint8_t>& payload);
    void RewriteQueueFileLocked();
    size_t FlushLocked();
    // Takes a record's data into bytes and counts it (m_lock held); false when it is not
    // taken. WriteAppendedLocked writes what was taken, then the header that counts it.
    bool AppendLocked(const SNBuildRecord& record, SNTableRow& row, std::string& bytes);
    bool WriteAppendedLocked(const std::string& bytes);
    // Commits every appended batch up to seq (takes m_dbLock).
    void CommitUpTo(uint64_t seq);
    // Opens the pair at basePath as it is when it holds together and has this layout.
    bool ReopenLocked(const CString& basePath, const std::vector<uint8_t>& sample, bool uidEn);

    ISNClient* Client() const;
    // Sends one packet, or queues it when the server in use is off-line. true when sent
    // (or no server is in use); false when it stays queued.
    bool SendOrQueue(uint32_t command, std::vector<uint8_t> payload);
    // Opens the default record for the loaded project when none is open; sample: the data
    // of the number about to be written.
    void OpenDefaultIfClosed(const std::vector<uint8_t>& sample);
    void SendRecordToServer(int socket, const char* devText, const SNBuildRecord& record);
    void SendCreateFileCMDToServer(const CString& chipName, const CString& adapterName, const CString& checksum,
                                   const CString& generator);
};

// The process's production record, and its installation as the loaded project's builder.
CBuildSNDataFile& ProductionRecord();
// Installs the record as the project's builder; what waits for the server is sent whenever
// the process's client connects.
void InstallProductionRecord(CProjInfo& project);
// A clean end: what waits for the server is sent if it can be, the record closed.
void EndSerialNumberServices();
// The loaded project's serial-number services of a run: the provider (TheSNProvider) and the
// production record. Start-up calls it once, in either mode, before a project loads.
void InstallSerialNumberServices(CProjInfo& project);

// The checksum text of a production record: the buffer checksum as "0x%08X" (or 16 digits
// when its upper half is not 0), followed by the extended checksum text.
CString ChecksumText(uint64_t checksum, const CString& extension);

// Creates the production record when the configuration is committed: only with a generator
// other than "Disable", a loaded project and the serial-number server connected. The base
// path is the program folder's tools/sndatafile/tmp. 1 created, 0 not created.
int CreateSNDataFile(CBuildSNDataFile& builder, bool projectLoaded, const CString& generator,
                     const CString& chipName, const CString& adapterName, const CString& checksum,
                     const std::vector<uint8_t>& sample, bool uidEn);

// The database of a range: "<path>.snbin" (header, SNGenInfo, every serial number) and
// "<path>.db" (one row per serial number). serials: the data of the indexes startIndex,
// startIndex + 1, ...; the first gives the layout. 0, or -1 with the reason logged.
int WriteSNDatabase(const CString& path, const std::vector<std::vector<uint8_t>>& serials, uint32_t startIndex,
                    bool uidEn, CLogMsg& log);

}  // namespace sndata
