/*
 * Keeps the local record of programmed serial numbers as a pair of files, a .bin of raw serial
 * bytes behind a header and a .db with one SQLite row per serial, and passes every entry on to the
 * SN server. A job's bytes and rows are appended under m_lock, committed in a batch under
 * m_dbLock, then sent or put in an on-disk queue under m_pendingLock. CWalCheckpointer moves the
 * database's log into the database on its own thread and connection. Locks are taken in the order
 * m_openLock, m_dbLock, m_lock. WriteSNDatabase writes a similar pair for a finished range,
 * without the shared record.
 */
#include "perchip/snserver/SNDataFile.h"

#include "perchip/sn/MultiChipSN.h"
#include "devices/production/ProductionSetting.h"
#include "foundation/GlbSetting.h"

#include <cjson/cJSON.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <memory>

#include "foundation/Checksum.h"
#include "foundation/Utils.h"
#include "perchip/snserver/SNClient.h"
#include "perchip/snserver/SNPacket.h"
#include "platform/Files.h"
#include "project/ProjInfo.h"

namespace sndata {

namespace {

// Overwrites bytes in place, lowest byte first, so the vector must already reach at + bytes.
// PutLe(h, 8, 4096, 4) stores 00 10 00 00 at offsets 8 to 11.
void PutLe(std::vector<uint8_t>& v, size_t at, uint64_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
}

// Unlike PutLe this grows the vector by four bytes, which suits payloads built from front to back.
void AppendLe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// Frees a whole cJSON tree when its root goes out of scope. Items attached to the root belong to
// it and must not get a JsonPtr of their own, or they would be freed twice.
struct JsonDeleter {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// cJSON's formatted print of the object.
CString Printed(const cJSON* root) {
    // cJSON allocates the text, so it is copied into the CString and then released with cJSON's
    // own free. A failed print comes back as an empty string, which BuildSNGenInfo reports as
    // failure.
    char* text = cJSON_Print(root);
    if (!text) return CString();
    CString out(text);
    cJSON_free(text);
    return out;
}

// Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 0x80 or more
// would be shifted into the sign bit. The caller guarantees four readable bytes.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

}  // namespace

// Lays the header out at fixed offsets, with unused bytes left zero. ReopenLocked reads offsets 0,
// 4, 12, 24 and 40 back by number, so moving a field here means changing it there too. Offset 32
// holds the place where serial data begins: with InfoLength 200 it is kHeaderSize + 200.
std::vector<uint8_t> SNBinHeader::Bytes() const {
    std::vector<uint8_t> h(kHeaderSize, 0);
    PutLe(h, 0, kHeaderSize, 4);
    memcpy(h.data() + 4, "NVSN", 4);
    PutLe(h, 8, 4096, 4);
    PutLe(h, 12, SNDataSize, 4);
    PutLe(h, 16, kHeaderSize, 4);
    PutLe(h, 20, 0, 4);
    PutLe(h, 24, InfoLength, 8);
    PutLe(h, 32, InfoLength + kHeaderSize, 8);
    PutLe(h, 40, TotalSize, 8);
    return h;
}

// Describes the layout of one sample serial as JSON text, which is stored behind the header and
// sent to the server. ReopenLocked compares this text byte for byte with the stored one, so a
// changed key, key order or number format makes existing records count as another layout and be
// replaced. Addresses and sizes are hex strings: a 16 byte group at 4096 gives SNLocation 0x1000
// and SNLen 0x10. The log is optional and the reopening path passes none.
bool BuildSNGenInfo(const uint8_t* snData, size_t length, bool uidEn, CString& json, uint32_t& groups,
                    CLogMsg* log) {
    std::vector<snnet::SNGroup> list;
    size_t used = 0;
    // When the sample cannot be split into groups, json and groups keep whatever the caller had in
    // them.
    if (!snnet::ReadSNGroups(snData, length, list, used)) return false;
    groups = uint32_t(list.size());
    if (log) log->Log(LOG_NORMAL, "Curr sn group =%d ", int(groups));
    JsonPtr root(cJSON_CreateObject());
    cJSON_AddStringToObject(root.get(), "UIDEn", uidEn ? "1" : "0");
    cJSON_AddStringToObject(root.get(), "SNTCalc", kSNTCalc);
    cJSON_AddStringToObject(root.get(), "SNGroup", CString::Formatted("%u", groups).GetString());
    cJSON* info = cJSON_AddArrayToObject(root.get(), "SNInfo");
    for (size_t i = 0; i < list.size(); ++i) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "SNLocation",
                                CString::Formatted("0x%llX", static_cast<unsigned long long>(list[i].Address)).GetString());
        cJSON_AddStringToObject(item, "SNLen", CString::Formatted("0x%X", list[i].Size).GetString());
        cJSON_AddItemToArray(info, item);
        if (log)
            log->Log(LOG_NORMAL, "SN group idx =%d, AddressStart=0x%llX, Size=%u", int(i),
                     static_cast<unsigned long long>(list[i].Address), list[i].Size);
    }
    json = Printed(root.get());
    return !json.IsEmpty();
}

// Returns 0 when the table is ready, -1 when the file cannot be opened and -2 when the table
// cannot be made. The statement has no IF NOT EXISTS, so a database that already holds SNTable
// ends in -2; CreateDestFile removes the old files first for that reason.
int CSNDB::CreateDB(const char* path) {
    Close();
    int rc = sqlite3_open_v2(path, &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        Log(LOG_ERROR, "Open DataBase Fail: %s", sqlite3_errstr(rc));
        // SQLite can hand out a handle even when opening fails, and that handle still has to be
        // closed.
        Close();
        return -1;
    }
    char* err = nullptr;
    // Insert binds its values by position, so the order and number of these columns must match its
    // thirteen parameters. SNT is the primary key, which means a second serial with the same
    // checksum is refused by the database.
    rc = sqlite3_exec(m_db,
                      "CREATE TABLE SNTable(ProgramIndex INTEGER, SNT INTEGER PRIMARY KEY NOT NULL, "
                      "SNLocation INTEGER, SNLen INTEGER, UID TEXT, ProgramStatus INTEGER, ProgramStart TIME, "
                      "ProgramEnd TIME, VerifyStatus INTEGER, VerifyStart TIME, VerifyEnd TIME, "
                      "VerifyPassCnt INTEGER, VerifyFailCnt INTEGER)",
                      nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message in err is allocated by SQLite and must go back through sqlite3_free, which
        // accepts null. It is logged before Close because sqlite3_errmsg needs the open
        // connection.
        Log(LOG_ERROR, "Create Table Fail: %s", err ? err : sqlite3_errmsg(m_db));
        sqlite3_free(err);
        Close();
        return -2;
    }
    m_open = true;
    return 0;
}

// Opens without SQLITE_OPEN_CREATE, so a missing file is an error and not a new empty database.
// Any failure leaves the object closed and returns -1.
int CSNDB::OpenExisting(const char* path) {
    Close();
    if (sqlite3_open_v2(path, &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        Close();
        return -1;
    }
    // SQLite opens files lazily, so a successful open proves little about the content. Asking
    // sqlite_master forces a read and shows both that this is a database and that SNTable exists.
    sqlite3_stmt* st = nullptr;
    bool table = false;
    if (sqlite3_prepare_v2(m_db, "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='SNTable'", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        table = sqlite3_column_int(st, 0) == 1;
    sqlite3_finalize(st);
    if (!table) {
        Close();
        return -1;
    }
    m_open = true;
    return 0;
}

// --- The checkpointer of the production record's log --------------------------------

CWalCheckpointer::CWalCheckpointer(int pages) : m_pages(pages > 0 ? pages : 1) {}

CWalCheckpointer::~CWalCheckpointer() { Stop(); }

// A second call while the thread exists does nothing. After Stop the thread object has been moved
// out and is no longer joinable, so Start can be used again.
void CWalCheckpointer::Start() {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_thread.joinable()) return;
    m_stop = false;
    m_due = false;
    m_thread = std::thread([this] { Run(); });
}

bool CWalCheckpointer::Running() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_thread.joinable() && !m_stop;
}

// Ends the thread, then copies what is left in the log and closes the connection. The caller must
// not hold the commit lock: the thread may be waiting for it inside a checkpoint, and the final
// CheckpointLocked here takes it too.
void CWalCheckpointer::Stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
        m_wake.notify_all();
        // The thread is moved out under the lock and joined outside it, because Run needs m_lock
        // to see m_stop. With two callers at once only one gets a joinable thread.
        thread = std::move(m_thread);
    }
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> c(m_connLock);
    if (!m_db) return;
    CheckpointLocked();
    sqlite3_close(m_db);
    m_db = nullptr;
}

double CWalCheckpointer::CpuSeconds() const { return double(m_cpuNs.load()) / 1e9; }

// Switches to another database, or to none with an empty path. Taking m_connLock waits for a
// checkpoint in progress, and that checkpoint may itself wait for the commit lock, so calling this
// with the commit lock held would deadlock. When it returns, the old path and the old commit lock
// are no longer used, and their owner may close the database.
void CWalCheckpointer::Watch(const std::string& path, std::mutex* commitLock) {
    std::lock_guard<std::mutex> c(m_connLock);
    if (path == m_path && commitLock == m_commitLock) return;
    // The new path is not opened here; CheckpointLocked opens it at its first checkpoint.
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
    m_path = path;
    m_commitLock = commitLock;
    // Page counts belong to one log, so the count of copied pages must not carry over to the next
    // database.
    std::lock_guard<std::mutex> g(m_lock);
    m_copied = 0;
    m_due = false;
}

// Called after each commit with the number of pages now in the log; true tells the committing
// thread to checkpoint itself. With m_pages 100 and 300 pages copied, a commit reporting 350
// leaves 50 waiting and nothing happens, while one reporting 400 wakes the thread. A report of 20
// means a restarted log, so m_copied drops to 0 and 20 are waiting.
bool CWalCheckpointer::Committed(int pages) {
    std::lock_guard<std::mutex> g(m_lock);
    if (pages < m_copied) m_copied = 0;   // the log started again from its beginning
    const int waiting = pages - m_copied;
    // With no thread to wake, the ordinary threshold already makes the caller do the work.
    if (m_stop || !m_thread.joinable()) return waiting >= m_pages;
    // The thread is running but has not kept up, so the committing thread is made to help and the
    // log stops growing unchecked.
    if (waiting >= BoundPages()) return true;
    // m_due stays set until the thread picks it up, so the commits in between do not signal again.
    if (waiting >= m_pages && !m_due) {
        m_due = true;
        m_wake.notify_one();
    }
    return false;
}

void CWalCheckpointer::Copied(int pages) {
    std::lock_guard<std::mutex> g(m_lock);
    m_copied = pages;
}

// Waits for a due checkpoint, runs it and starts over until Stop. The due flag is cleared before
// the work begins, so a commit that crosses the threshold during a checkpoint sets it again and is
// not lost.
void CWalCheckpointer::Run() {
    bool busy = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(m_lock);
            // A checkpoint the database was too busy for is tried again shortly.
            if (busy) {
                m_due = true;
                // Sleeps 20 ms but wakes at once for a stop. Because m_due was just set, the loop
                // below then falls straight through to the retry.
                m_wake.wait_for(g, std::chrono::milliseconds(20), [&] { return m_stop; });
            }
            // Woken by a due checkpoint or the stop; the bound only makes the wait a bounded one.
            while (!m_due && !m_stop) m_wake.wait_for(g, std::chrono::seconds(1));
            if (m_stop) return;
            m_due = false;
        }
        // m_lock has been released by now. CheckpointLocked reports through Copied, which takes
        // m_lock, and commits need that lock as well while the checkpoint runs.
        std::lock_guard<std::mutex> c(m_connLock);
        busy = CheckpointLocked() == SQLITE_BUSY;
    }
}

// Runs with m_connLock held and returns an SQLite code, of which Run looks only for SQLITE_BUSY.
// Having no path is not an error. The first pass copies the bulk without hindering commits; the
// second is short and holds them off, so the time a job can be blocked stays small.
int CWalCheckpointer::CheckpointLocked() {
    if (m_path.empty()) return SQLITE_OK;
    if (!m_db) {
        // The handle is null here only when SQLite could not allocate it, hence the separate text.
        // Setting m_db back to null lets the next due checkpoint try to open again.
        if (sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            Log(LOG_ERROR, "The production record's log cannot be checkpointed: %s",
                m_db ? sqlite3_errmsg(m_db) : "out of memory");
            sqlite3_close(m_db);
            m_db = nullptr;
            return SQLITE_CANTOPEN;
        }
        // As the record's own connection: a checkpoint syncs the log and the database.
        sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-256", nullptr, nullptr, nullptr);
    }
    // This clock counts the calling thread's CPU time only, so time spent waiting for the commit
    // lock is not included in CpuSeconds.
    timespec c0{}, c1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
    int log = 0, copied = 0;
    // The pages committed so far, while jobs go on committing.
    int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    if (rc == SQLITE_OK && m_commitLock) {
        // Those committed meanwhile (the count above is the log as the checkpoint began),
        // with the commits held: the whole log is in the database, so the next commit
        // starts the log again from its beginning.
        std::lock_guard<std::mutex> hold(*m_commitLock);
        rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
    }
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
    m_cpuNs += uint64_t((c1.tv_sec - c0.tv_sec) * 1000000000LL + (c1.tv_nsec - c0.tv_nsec));
    ++m_checkpoints;
    // Busy: another connection checkpoints or recovers the log just now; tried again.
    if (rc == SQLITE_OK) Copied(copied);
    else if (rc != SQLITE_BUSY)
        Log(LOG_ERROR, "The production record's log was not checkpointed: %s", sqlite3_errmsg(m_db));
    return rc;
}

// --- The database --------------------------------------------------------------------

int CSNDB::CommitHook(void* checkpointer, sqlite3* db, const char* name, int pages) {
    // SQLite calls this on the committing thread after the commit is done, so a checkpoint may run
    // here on the same connection. It returns SQLITE_OK even when the checkpoint failed, since
    // another code would surface as an error of a commit that has in fact succeeded.
    auto* cp = static_cast<CWalCheckpointer*>(checkpointer);
    if (cp->Committed(pages)) {
        // No checkpointer thread, or it fell behind: this thread checkpoints.
        int log = 0, copied = 0;
        if (sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) == SQLITE_OK)
            cp->Copied(copied);
    }
    return SQLITE_OK;
}

// Can be called before a database is open: the pointer is remembered, and UseWriteAheadLog
// installs the hook later.
void CSNDB::SetCheckpointer(CWalCheckpointer* checkpointer) {
    m_checkpointer = checkpointer;
    if (!m_db) return;
    // SQLite's automatic checkpoint uses the same hook slot, so each of these two calls replaces
    // the other and exactly one policy is in force. Without a checkpointer SQLite copies the log
    // itself, inside the commit that reaches kPages.
    if (checkpointer) sqlite3_wal_hook(m_db, &CSNDB::CommitHook, checkpointer);
    else sqlite3_wal_autocheckpoint(m_db, CWalCheckpointer::kPages);
}

// Returns whether the log is really in use. A false result after opening is not fatal: inserts go
// on working with the rollback journal. It is meant to follow CreateDB or OpenExisting, as the
// settings belong to the connection.
bool CSNDB::UseWriteAheadLog(CWalCheckpointer* checkpointer) {
    if (!m_db) return false;
    sqlite3_stmt* st = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(m_db, "PRAGMA journal_mode=WAL", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* mode = sqlite3_column_text(st, 0);
        wal = mode && std::strcmp(reinterpret_cast<const char*>(mode), "wal") == 0;
    }
    sqlite3_finalize(st);
    // A commit is written to the log before it returns: a committed row survives a crash or
    // kill of the program (as the data file's flushed bytes do); the log is synced at its
    // checkpoints, not at every commit (a sync per job cost milliseconds).
    // The rows' key (SNT, a CRC) puts every chip on its own page once the table is large, so
    // a job writes a page per chip to the log; a checkpoint every 8,000 pages (a log of up to
    // 32 MB) rather than 1,000 writes the pages several jobs changed once and syncs an eighth
    // as often: in a table of 3 million rows a job's rows cost a quarter less CPU and a third
    // less wall time. The page cache stays small (256 KB), so the memory stays flat: a larger
    // one did not make a job cheaper.
    sqlite3_exec(m_db, "PRAGMA synchronous=NORMAL; PRAGMA cache_size=-256", nullptr, nullptr, nullptr);
    SetCheckpointer(checkpointer);
    if (!wal) Log(LOG_WARNING, "%s", "The production record keeps a rollback journal (no write-ahead log)");
    return wal;
}

// Runs a statement that returns no rows, preparing it on first use and keeping it in st for the
// next call. Close finalizes the kept statements.
bool CSNDB::Run(sqlite3_stmt*& st, const char* sql) {
    if (!st && sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) return false;
    const bool ok = sqlite3_step(st) == SQLITE_DONE;
    // Without the reset the statement could not be stepped again. The error text for a failed
    // COMMIT is read by the caller from the connection.
    sqlite3_reset(st);
    return ok;
}

// Inserts a batch in one transaction and returns how many rows went in. A refused row does not
// undo the others: of three rows where one has an SNT already in the table, two are stored and 2
// is returned. If the commit fails, everything is rolled back and the result is 0.
size_t CSNDB::InsertRows(const std::vector<SNTableRow>& rows) {
    if (!m_db || rows.empty()) return 0;
    // BEGIN and COMMIT are prepared once per connection, like the insert.
    const bool tx = Run(m_begin, "BEGIN IMMEDIATE");
    // When BEGIN failed, tx is false and no COMMIT follows; each insert then commits on its own.
    size_t n = 0;
    for (const SNTableRow& row : rows) n += Insert(row, "Insert Data Fail: %s") ? 1 : 0;
    if (tx && !Run(m_commit, "COMMIT")) {
        Log(LOG_ERROR, "Insert Data Fail: %s", sqlite3_errmsg(m_db));
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        return 0;
    }
    return n;
}

// Adds one row through a statement prepared once per connection. failFormat must hold exactly one
// %s, for SQLite's message. After a failed prepare m_insert stays null, so the next row tries to
// prepare it again.
bool CSNDB::Insert(const SNTableRow& row, const char* failFormat) {
    if (!m_db) return false;
    int rc = SQLITE_OK;
    if (!m_insert)
        rc = sqlite3_prepare_v2(m_db, "INSERT INTO SNTable VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &m_insert, nullptr);
    sqlite3_stmt* st = m_insert;
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(st, 1, row.ProgramIndex);
        sqlite3_bind_int64(st, 2, row.SNT);
        sqlite3_bind_int64(st, 3, sqlite3_int64(row.SNLocation));
        sqlite3_bind_int(st, 4, row.SNLen);
        // SQLITE_TRANSIENT makes SQLite copy the text during the bind, so the statement never
        // depends on how long the row's strings live.
        sqlite3_bind_text(st, 5, row.UID.GetString(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 6, row.ProgramStatus);
        sqlite3_bind_text(st, 7, row.ProgramStart.GetString(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 8, row.ProgramEnd.GetString(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 9, row.VerifyStatus);
        sqlite3_bind_text(st, 10, row.VerifyStart.GetString(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 11, row.VerifyEnd.GetString(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 12, row.VerifyPassCnt);
        sqlite3_bind_int(st, 13, row.VerifyFailCnt);
        rc = sqlite3_step(st);
    }
    const bool ok = rc == SQLITE_DONE;
    if (!ok) Log(LOG_ERROR, failFormat, sqlite3_errmsg(m_db));
    // Runs on failure too, so a refused row does not block the next one. The error is logged above
    // first, and clearing the bindings frees the copied strings.
    if (st) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
    }
    return ok;
}

bool CSNDB::InsertRow(const SNTableRow& row) { return Insert(row, "Insert Data Fail: %s"); }

// Creates the table and fills it in a single transaction. CreateDB's codes -1 and -2 are passed
// on, and -3 means at least one row was refused. After -3 the accepted rows are still committed
// and the connection stays open, but m_open remains false.
int CSNDB::CreateDBWithRows(const char* path, const std::vector<SNTableRow>& rows) {
    int result = CreateDB(path);
    if (result != 0) return result;
    // CreateDB has set this already; it is withdrawn until every row is known to be in.
    m_open = false;
    sqlite3_exec(m_db, "begin", nullptr, nullptr, nullptr);
    for (const SNTableRow& row : rows)
        if (!Insert(row, "OpenDB,  Insert Data Fail: %s")) result = -3;
    sqlite3_exec(m_db, "commit", nullptr, nullptr, nullptr);
    if (result == 0) m_open = true;
    return result;
}

// Can be called at any time, also twice. The statements go first because sqlite3_close refuses a
// connection that still has unfinalized ones. In log mode, closing the last connection also copies
// the log into the database.
void CSNDB::Close() {
    for (sqlite3_stmt** st : {&m_insert, &m_begin, &m_commit}) {
        if (*st) sqlite3_finalize(*st);
        *st = nullptr;
    }
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
    m_open = false;
}

// --- The production record -------------------------------------------------------------

CBuildSNDataFile::~CBuildSNDataFile() { Close(); }

// A path without extension: the record adds .bin and .db to it, the server queue .queue.
CString CBuildSNDataFile::DefaultBasePath() { return GetAppDir() + "/tools/sndatafile/tmp"; }

// The flag decides, not the pointer, so a client explicitly set to null means no client and does
// not fall back to the global one.
ISNClient* CBuildSNDataFile::Client() const { return m_clientSet ? m_client : GetSNClient(); }

bool CBuildSNDataFile::IsOpen() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_file != nullptr;
}

// --- Server records waiting for the server ---------------------------------------------
// The queue file: "SNQ1", then per record u8 command, u32 length (little-endian), payload.
// Records are appended as they are queued; the file is rewritten (temporary file and
// rename) when records leave it. A record cut off by a crash at the end is not read.

namespace {
constexpr char kQueueMagic[] = "SNQ1";
}  // namespace

// Forgets the records in memory but leaves the old queue file alone. The new file is read at the
// next use, because m_queueLoaded is cleared.
void CBuildSNDataFile::SetQueuePath(const CString& path) {
    std::lock_guard<std::mutex> g(m_pendingLock);
    m_queuePath = path;
    m_queueLoaded = false;
    m_pending.clear();
    m_pendingBytes = 0;
}

CString CBuildSNDataFile::QueuePath() {
    std::lock_guard<std::mutex> g(m_pendingLock);
    return m_queuePath.IsEmpty() ? DefaultBasePath() + ".queue" : m_queuePath;
}

// Fills m_pending from the queue file once per path. This has to happen before a new record is
// appended, or that record would later be read back from the file and stand in the queue twice. A
// missing file or one without the magic counts as an empty queue.
void CBuildSNDataFile::LoadQueueLocked() {
    if (m_queueLoaded) return;
    m_queueLoaded = true;
    if (m_queuePath.IsEmpty()) m_queuePath = DefaultBasePath() + ".queue";
    std::string file;
    if (!fsx::ReadFile(m_queuePath.str(), file) || file.size() < 4 || file.compare(0, 4, kQueueMagic) != 0) return;
    size_t at = 4;
    size_t read = 0;
    // Each entry takes 5 bytes plus its payload. A file with one 3 byte payload is 12 bytes long:
    // at starts at 4, 4 + 5 + 3 reaches exactly 12, the entry is taken, and the next round stops
    // because 12 + 5 is past the end.
    while (at + 5 <= file.size()) {
        const uint8_t command = uint8_t(file[at]);
        const uint32_t n = Le32(reinterpret_cast<const uint8_t*>(file.data() + at + 1));
        if (at + 5 + n > file.size()) break;  // cut off: never fully queued
        const auto* p = reinterpret_cast<const uint8_t*>(file.data() + at + 5);
        m_pending.emplace_back(command, std::vector<uint8_t>(p, p + n));
        m_pendingBytes += n;
        at += 5 + size_t(n);
        ++read;
    }
    if (read) Log(LOG_WARNING, "[SNData]%zu record(s) of an earlier run wait for the SN server", read);
}

// Writes one record to the end of the queue file and syncs it, so a waiting record outlives the
// process. The command is stored in a single byte, so its value must fit in 8 bits. Needs
// m_pendingLock, and m_queuePath already set by LoadQueueLocked.
bool CBuildSNDataFile::AppendQueueFileLocked(uint32_t command, const std::vector<uint8_t>& payload) {
    fsx::MakeDirs(fsx::DirName(m_queuePath.str()));
    FILE* f = fopen(m_queuePath.GetString(), "ab");
    if (!f) return false;
    std::vector<uint8_t> entry;
    if (ftell(f) == 0) entry.insert(entry.end(), kQueueMagic, kQueueMagic + 4);
    entry.push_back(uint8_t(command));
    AppendLe32(entry, uint32_t(payload.size()));
    entry.insert(entry.end(), payload.begin(), payload.end());
    bool ok = fwrite(entry.data(), 1, entry.size(), f) == entry.size() && fflush(f) == 0;
    // The call stands before ok in both expressions on purpose: the sync is tried and the file is
    // closed even after an earlier step failed.
    ok = fdatasync(fileno(f)) == 0 && ok;
    return fclose(f) == 0 && ok;
}

// Makes the file match m_pending. An empty queue has no file at all, and otherwise the entries get
// the same layout AppendQueueFileLocked writes, because LoadQueueLocked reads both.
void CBuildSNDataFile::RewriteQueueFileLocked() {
    if (m_pending.empty()) {
        fsx::RemoveFile(m_queuePath.str());
        return;
    }
    std::string file(kQueueMagic, 4);
    for (const auto& e : m_pending) {
        std::vector<uint8_t> head{uint8_t(e.first)};
        AppendLe32(head, uint32_t(e.second.size()));
        file.append(reinterpret_cast<const char*>(head.data()), head.size());
        file.append(reinterpret_cast<const char*>(e.second.data()), e.second.size());
    }
    if (!fsx::WriteFileAtomic(m_queuePath.str(), file))
        Log(LOG_ERROR, "[SNData]Writing %s failed", m_queuePath.GetString());
}

size_t CBuildSNDataFile::PendingForServer() {
    std::lock_guard<std::mutex> g(m_pendingLock);
    LoadQueueLocked();
    return m_pending.size();
}

// Sends waiting records in order until the queue is empty, the connection drops or a send fails,
// and returns how many are left. A record leaves the queue only after SendPck returned 0, so a
// failed one stays at the front and keeps its place.
size_t CBuildSNDataFile::FlushLocked() {
    LoadQueueLocked();
    ISNClient* client = Client();
    size_t sent = 0;
    while (!m_pending.empty() && client && client->IsConnected()) {
        auto& front = m_pending.front();
        if (client->SendPck(front.first, uint32_t(front.second.size()), front.second.data()) != 0) break;
        m_pendingBytes -= front.second.size();
        m_pending.pop_front();
        ++sent;
    }
    // The file is rewritten once for the whole run and not once per record. Until then it still
    // lists the sent records, so a crash in between makes the next run send them again.
    if (sent) RewriteQueueFileLocked();
    if (!m_pending.empty() && client && client->IsConnected())
        Log(LOG_ERROR, "[SNData]%zu record(s) still wait for the SN server", m_pending.size());
    return m_pending.size();
}

size_t CBuildSNDataFile::FlushPending() {
    std::lock_guard<std::mutex> g(m_pendingLock);
    return FlushLocked();
}

// True means nothing is outstanding: the record was sent, or no server is in use. False means it
// was queued, or refused because the queue is full. The send takes only a pointer to the payload,
// so the bytes are still there to be queued when it fails.
bool CBuildSNDataFile::SendOrQueue(uint32_t command, std::vector<uint8_t> payload) {
    ISNClient* client = Client();
    if (!client || !client->InUse()) return true;
    std::lock_guard<std::mutex> g(m_pendingLock);
    LoadQueueLocked();
    // Oldest first: what waited goes before this one.
    if (FlushLocked() == 0 && client->IsConnected() &&
        client->SendPck(command, uint32_t(payload.size()), payload.data()) == 0)
        return true;
    // Both limits are checked before anything is written, so file and memory stay in step. A
    // refused record is missing only on the server side; the local record was written before.
    if (m_pending.size() >= kMaxQueuedRecords || m_pendingBytes + payload.size() > kMaxQueuedBytes) {
        Log(LOG_ERROR, "[SNData]%zu records (%zu bytes) already wait for the SN server: this record is not kept for it",
            m_pending.size(), m_pendingBytes);
        return false;
    }
    if (!AppendQueueFileLocked(command, payload))
        Log(LOG_ERROR, "[SNData]Writing %s failed: the waiting record is kept in memory only", m_queuePath.GetString());
    m_pendingBytes += payload.size();
    m_pending.emplace_back(command, std::move(payload));
    return false;
}

// Opens the default record at the first job that brings serial data. Without a loaded project
// nothing is opened, and AppendLocked then refuses the rows because m_file is null.
void CBuildSNDataFile::OpenDefaultIfClosed(const std::vector<uint8_t>& sample) {
    if (IsOpen() || sample.empty()) return;
    CProjInfo& proj = ProjInfo();
    if (!proj.IsLoaded()) return;
    OpenOrCreate(DefaultBasePath(), proj.m_ChipData.m_ChipInfo.strChipName, proj.m_ChipData.m_ChipInfo.strAdapter,
                 ChecksumText(proj.m_ChipOption.m_bufferChecksum, ""), TheSNProvider().GetGeneratorName(), sample,
                 ProductionSetting().SNEnableUid == 1);
}

int CBuildSNDataFile::OpenOrCreate(const CString& basePath, const CString& chipName, const CString& adapterName,
                                   const CString& checksum, const CString& generator,
                                   const std::vector<uint8_t>& sample, bool uidEn) {
    // Held across the reopening and the creation, so of two sites finishing their first job
    // together the second finds the file open and returns 1. It is recursive because
    // CreateDestFile locks it again.
    std::lock_guard<std::recursive_mutex> open(m_openLock);
    bool reopened = false;
    {
        // The record of an earlier run goes on when it holds together and has this layout.
        std::lock_guard<std::mutex> d(m_dbLock);
        std::lock_guard<std::mutex> g(m_lock);
        if (m_file && m_basePath == basePath) return 1;
        reopened = !m_file && !sample.empty() && ReopenLocked(basePath, sample, uidEn);
    }
    // m_dbLock and m_lock are released by now. WatchOpenDB and CreateDestFile take them again, and
    // neither mutex is recursive.
    if (reopened) {
        WatchOpenDB();
        return 1;
    }
    return CreateDestFile(basePath, chipName, adapterName, checksum, generator, sample, uidEn);
}

// Continues an earlier pair only when the header, the stored layout text and the database all
// agree with the sample. Nothing in this object changes until every check has passed; on failure
// the caller makes a new record. Needs m_dbLock and m_lock.
bool CBuildSNDataFile::ReopenLocked(const CString& basePath, const std::vector<uint8_t>& sample, bool uidEn) {
    const CString binPath = basePath + ".bin";
    const CString dbPath = basePath + ".db";
    // With neither file there this is a first run, which is no reason for the warning below.
    if (!fsx::Exists(binPath.str()) && !fsx::Exists(dbPath.str())) return false;
    CString info;
    uint32_t groups = 0;
    std::string head;
    FILE* f = nullptr;
    bool ok = BuildSNGenInfo(sample.data(), sample.size(), uidEn, info, groups);
    uint64_t total = 0;
    const uint64_t infoLen = uint64_t(info.GetLength());
    if (ok) {
        f = fopen(binPath.GetString(), "r+b");
        std::vector<uint8_t> h(kHeaderSize + size_t(infoLen));
        ok = f && fread(h.data(), 1, h.size(), f) == h.size() && Le32(h.data()) == kHeaderSize &&
             memcmp(h.data() + 4, "NVSN", 4) == 0 && Le32(h.data() + 12) == uint32_t(sample.size()) &&
             (uint64_t(Le32(h.data() + 24)) | uint64_t(Le32(h.data() + 28)) << 32) == infoLen &&
             memcmp(h.data() + kHeaderSize, info.GetString(), size_t(infoLen)) == 0;
        if (ok) {
            // The file may be longer than the header says but not shorter. With a total of 100, a
            // file with 130 bytes behind the layout text is cut back by 30, while one with 90 is
            // rejected because counted data is missing. The total must also fit in 32 bits, since
            // m_dataSize is set from a uint32_t.
            total = uint64_t(Le32(h.data() + 40)) | uint64_t(Le32(h.data() + 44)) << 32;
            const int64_t size = fsx::FileSize(binPath.str());
            // Data past the header's total was never counted (its rows never committed).
            ok = size >= 0 && uint64_t(size) >= kHeaderSize + infoLen + total && total <= UINT32_MAX &&
                 (uint64_t(size) == kHeaderSize + infoLen + total ||
                  ftruncate(fileno(f), off_t(kHeaderSize + infoLen + total)) == 0);
        }
    }
    if (ok) ok = m_db.OpenExisting(dbPath.GetString()) == 0;
    if (!ok) {
        if (f) fclose(f);
        m_db.Close();
        Log(LOG_WARNING, "The production record %s does not hold together or has another layout: it is made anew",
            binPath.GetString());
        return false;
    }
    m_db.UseWriteAheadLog(m_checkpointer);
    m_file = f;
    m_basePath = basePath;
    m_info = info;
    m_groups = groups;
    m_header = SNBinHeader();
    m_header.SNDataSize = uint32_t(sample.size());
    m_header.InfoLength = infoLen;
    m_header.TotalSize = total;
    m_dataSize = uint32_t(total);
    m_locationSize = total;
    // One past the header and the layout text, which makes row locations count from 1.
    // CreateDestFile and WriteSNDatabase use the same base.
    m_locationBase = infoLen + kHeaderSize + 1;
    Log(LOG_WARNING, "The production record %s goes on (%llu bytes of serial numbers)", binPath.GetString(),
        static_cast<unsigned long long>(total));
    return true;
}

// Swaps the checkpointer while a record may be open. The old one is detached first, so it no
// longer holds the database or m_dbLock when the hook changes.
void CBuildSNDataFile::SetCheckpointer(CWalCheckpointer* checkpointer) {
    CWalCheckpointer* old = m_checkpointer.exchange(checkpointer);
    if (old && old != checkpointer) old->Watch("", nullptr);
    {
        std::lock_guard<std::mutex> d(m_dbLock);
        m_db.SetCheckpointer(checkpointer);
    }
    WatchOpenDB();
}

// Points the checkpointer at the open database, or at nothing when no record is open. m_dbLock is
// handed over as the commit lock, so the caller must not hold it here: Watch can wait for a
// checkpoint that is waiting for m_dbLock.
void CBuildSNDataFile::WatchOpenDB() {
    CWalCheckpointer* checkpointer = m_checkpointer;
    if (!checkpointer) return;
    std::string path;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_file) path = DBPath().str();
    }
    checkpointer->Watch(path, path.empty() ? nullptr : &m_dbLock);
}

// Safe to call with nothing open, as CreateDestFile and the destructor do. Must be called without
// m_dbLock or m_lock held.
void CBuildSNDataFile::Close() {
    // The checkpointer lets the database go first (after a checkpoint that runs): the
    // record's connection, closed last, copies the rest of the log and syncs the database.
    if (CWalCheckpointer* checkpointer = m_checkpointer) checkpointer->Watch("", nullptr);
    std::lock_guard<std::mutex> d(m_dbLock);
    std::lock_guard<std::mutex> g(m_lock);
    // Rows appended and not committed yet go in first.
    if (!m_rows.empty()) m_db.InsertRows(m_rows);
    m_rows.clear();
    // Marks every batch as settled, so a site that is just about to enter CommitUpTo returns at
    // once and does not look for rows already taken.
    m_committedSeq = m_rowSeq;
    if (m_file) fclose(m_file);
    m_file = nullptr;
    m_db.Close();
}

// Starts an empty record and returns 1, or 0 with the record closed. The header and layout text
// are flushed before success is reported, so the file can be reopened even if no serial follows.
int CBuildSNDataFile::CreateDestFile(const CString& basePath, const CString& chipName, const CString& adapterName,
                                     const CString& checksum, const CString& generator,
                                     const std::vector<uint8_t>& sample, bool uidEn) {
    std::lock_guard<std::recursive_mutex> open(m_openLock);
    Log(LOG_WARNING, "%s", "run CreateDestFile");
    Close();
    int ret = 0;
    {
        std::lock_guard<std::mutex> d(m_dbLock);
        std::lock_guard<std::mutex> g(m_lock);
        const CString binPath = basePath + ".bin";
        const CString dbPath = basePath + ".db";
        m_basePath = basePath;
        // SQLite's side files are removed along with the pair, because a log left beside a new
        // database of the same name could be taken for its own.
        fsx::MakeDirs(fsx::DirName(basePath.str()));
        // A new record replaces the previous pair (the server has its copy of every entry).
        for (const char* ext : {".bin", ".db", ".db-wal", ".db-shm", ".db-journal"})
            fsx::RemoveFile((basePath + ext).str());
        m_file = fopen(binPath.GetString(), "w+b");
        if (!m_file) {
            Log(LOG_ERROR, "%s", "Creat SNBin Failed!");
        } else if (m_db.CreateDB(dbPath.GetString()) != 0) {
            Log(LOG_ERROR, "%s", "Creat SNDB Failed, please retry!");
            fclose(m_file);
            m_file = nullptr;
            fsx::RemoveFile(binPath.str());
        } else {
            m_db.UseWriteAheadLog(m_checkpointer);
            m_dataSize = 0;
            m_locationSize = 0;
            m_header = SNBinHeader();
            m_info.Empty();
            uint32_t groups = 0;
            if (sample.empty() || !BuildSNGenInfo(sample.data(), sample.size(), uidEn, m_info, groups, this)) {
                Log(LOG_ERROR, "%s", "Get SNGenInfo Failed! please retry");
                fclose(m_file);
                m_file = nullptr;
                m_db.Close();
            } else {
                m_groups = groups;
                m_header.SNDataSize = uint32_t(sample.size());
                m_header.InfoLength = uint64_t(m_info.GetLength());
                m_locationBase = m_header.InfoLength + kHeaderSize + 1;
                const std::vector<uint8_t> head = m_header.Bytes();
                if (fwrite(head.data(), 1, head.size(), m_file) != head.size() ||
                    fwrite(m_info.GetString(), 1, size_t(m_info.GetLength()), m_file) != size_t(m_info.GetLength()) ||
                    fflush(m_file) != 0) {
                    Log(LOG_ERROR, "%s", "Creat SNBin Failed!");
                    fclose(m_file);
                    m_file = nullptr;
                    m_db.Close();
                } else {
                    ret = 1;
                }
            }
        }
    }
    // Done after the locks are released: both calls take m_lock themselves, and telling the server
    // can mean network and disk work that should not hold up other sites.
    if (ret == 1) {
        WatchOpenDB();
        SendCreateFileCMDToServer(chipName, adapterName, checksum, generator);
    }
    Log(LOG_WARNING, "run CreateDestFile over, ret= %d ", ret);
    return ret;
}

// The payload is the .bin header, a 32-bit length, the JSON of that length, the layout text and a
// zero byte. The layout text needs no length of its own because the header's InfoLength gives it.
void CBuildSNDataFile::SendCreateFileCMDToServer(const CString& chipName, const CString& adapterName,
                                                 const CString& checksum, const CString& generator) {
    Log(LOG_NORMAL, "%s", "run SendCreateFileCMDToServer");
    ISNClient* client = Client();
    if (client && client->InUse()) {
        JsonPtr root(cJSON_CreateObject());
        cJSON_AddStringToObject(root.get(), "PathName", m_basePath.GetString());
        cJSON_AddStringToObject(root.get(), "ChipName", chipName.GetString());
        cJSON_AddStringToObject(root.get(), "AdpName", adapterName.GetString());
        cJSON_AddStringToObject(root.get(), "CheckSum", checksum.GetString());
        cJSON_AddStringToObject(root.get(), "SNGen", generator.GetString());
        const CString json = Printed(root.get());
        std::vector<uint8_t> payload;
        {
            // Held only while header and layout text are copied, so both come from the same
            // record. It is released before SendOrQueue, which may block.
            std::lock_guard<std::mutex> g(m_lock);
            payload = m_header.Bytes();
            AppendLe32(payload, uint32_t(json.GetLength()));
            payload.insert(payload.end(), json.str().begin(), json.str().end());
            payload.insert(payload.end(), m_info.str().begin(), m_info.str().end());
            payload.push_back(0);
        }
        if (!SendOrQueue(snnet::CREATE_SN_FILE_C2S, std::move(payload)))
            Log(LOG_ERROR, "%s", "[SNData]The SN server was not told of the new production record yet: queued for it");
    }
    Log(LOG_NORMAL, "run SendCreateFileCMDToServer over, ret =%d", 0);
}

// Checks one serial, adds its bytes to the job's buffer and fills in its row; it writes nothing to
// disk. The counters are raised here, so a caller that gets true must go on to WriteAppendedLocked
// with the same buffer. A refused serial changes neither counters nor buffer. Needs m_lock.
bool CBuildSNDataFile::AppendLocked(const SNBuildRecord& record, SNTableRow& row, std::string& bytes) {
    if (!m_file) return false;
    const uint32_t n = record.SNDataLen;
    // A length above 2147483647 turns negative as int32_t and is refused, since SNLen in the row
    // is a signed 32-bit value.
    if (n == 0 || int32_t(n) < 0) {
        Log(LOG_ERROR, "%s", "Build SNData Failed, size cann't be less than 0");
        return false;
    }
    // The first four bytes hold the group count, so a shorter serial cannot be checked.
    if (n > record.SNData.size() || n < 4) {
        Log(LOG_ERROR, "Build SNData Failed, size %u but %zu bytes present", n, record.SNData.size());
        return false;
    }
    // The layout text at the front of the file describes every serial in it, so one with a
    // different number of groups does not belong there.
    const uint32_t groups = Le32(record.SNData.data());
    if (groups != m_groups) {
        Log(LOG_ERROR, "the group of SN is not matched, DesireGroups=%d, CurGroups=%d", int(m_groups), int(groups));
        return false;
    }
    bytes.append(reinterpret_cast<const char*>(record.SNData.data()), n);
    m_dataSize += n;
    m_locationSize += n;
    row = record.Row;
    row.SNLocation += m_locationBase + m_locationSize;
    row.SNLen = int32_t(n);
    row.UID.Empty();
    // The checksum over exactly the stored bytes is the row's key. SendRecordToServer computes it
    // the same way, which lets the server's entry be matched with the local one.
    row.SNT = Crc32Buffer(n, record.SNData.data());
    return true;
}

bool CBuildSNDataFile::WriteAppendedLocked(const std::string& bytes) {
    if (!m_file || bytes.empty()) return true;
    // The data first, then the header that counts it: a crash between the two leaves data
    // past the header's total, which a reopening drops. One write each per job; the data
    // goes where the header's total ends (the end of the file unless a write failed).
    const uint64_t at = kHeaderSize + m_header.InfoLength + m_header.TotalSize;
    // Must come after the write position is taken: at is where the old total ended, and the new
    // total already includes these bytes.
    m_header.TotalSize = m_dataSize;
    const std::vector<uint8_t> head = m_header.Bytes();
    // Writing by descriptor bypasses the stdio buffer. That works because CreateDestFile flushed
    // its output and ReopenLocked only read through the stream, so no buffered bytes can land
    // later.
    const int fd = fileno(m_file);
    const bool written = fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), off_t(at)) == ssize_t(bytes.size()) &&
                         pwrite(fd, head.data(), head.size(), 0) == ssize_t(head.size());
    if (!written) Log(LOG_ERROR, "Build SNData Failed, writing %s failed", DataPath().GetString());
    return written;
}

// Makes sure the batch numbered seq is in the database, sharing commits between sites. If batches
// 5 and 6 are appended before the first site gets m_dbLock, it takes the rows of both and sets
// m_committedSeq to 6; the site waiting with 6 then returns without a transaction of its own. Must
// be called without m_lock.
void CBuildSNDataFile::CommitUpTo(uint64_t seq) {
    std::lock_guard<std::mutex> d(m_dbLock);
    if (m_committedSeq >= seq) return;  // another site's commit took this batch along
    std::vector<SNTableRow> rows;
    uint64_t upTo = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The swap empties m_rows while m_lock is held, and upTo is read under the same lock, so
        // the number covers exactly the rows taken. Other sites can append again during the
        // insert.
        rows.swap(m_rows);
        upTo = m_rowSeq;
    }
    // One transaction for every batch appended so far, synced outside the data file's lock.
    if (!rows.empty()) m_db.InsertRows(rows);
    m_committedSeq = upTo;
}

// Adds a single serial to an open record, without opening one and without telling the server. snt
// is set only when the serial was accepted.
int CBuildSNDataFile::BuildSNData(const SNBuildRecord& record, uint32_t* snt) {
    uint64_t seq = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        SNTableRow row;
        std::string bytes;
        if (!AppendLocked(record, row, bytes)) return 0;
        WriteAppendedLocked(bytes);
        if (snt) *snt = row.SNT;
        m_rows.push_back(row);
        seq = ++m_rowSeq;
    }
    CommitUpTo(seq);
    return 0;
}

void CBuildSNDataFile::WriteSNBuildData(int socket, const char* devText, const SNBuildRecord& record) {
    WriteSNBuildJob(devText, {{socket, record}});
}

// Records all chips of a job with one data write and one commit. A serial that AppendLocked
// refuses is skipped and the others go on. Appending, committing and sending follow in that order,
// and no lock is held while the server is contacted.
void CBuildSNDataFile::WriteSNBuildJob(const char* devText, const std::vector<std::pair<int, SNBuildRecord>>& records) {
    if (records.empty()) return;
    OpenDefaultIfClosed(records.front().second.SNData);
    uint64_t seq = 0;
    {
        std::lock_guard<std::mutex> g(m_lock);
        size_t appended = 0;
        std::string bytes;
        for (const auto& r : records) {
            SNTableRow row;
            if (!AppendLocked(r.second, row, bytes)) continue;
            m_rows.push_back(row);
            ++appended;
        }
        if (appended) {
            WriteAppendedLocked(bytes);
            // One number for the whole job, taken under the same lock as its rows, so waiting for
            // it covers all of them.
            seq = ++m_rowSeq;
        }
    }
    // The job's rows are in the database before its chips' verdicts are told.
    if (seq) CommitUpTo(seq);
    for (const auto& r : records) SendRecordToServer(r.first, devText, r.second);
}

// Sends one chip's result as two 32-bit lengths, the serial bytes, the UID bytes, the JSON text
// and a zero byte. With a 16 byte serial and an 8 byte UID the JSON starts at 4 + 4 + 16 + 8 = 32.
void CBuildSNDataFile::SendRecordToServer(int socket, const char* devText, const SNBuildRecord& record) {
    const int ret = 0;
    // The stated lengths are capped by the bytes really present, so the copies below cannot run
    // past the vectors.
    const uint32_t n = uint32_t(std::min<size_t>(record.SNDataLen, record.SNData.size()));
    const uint32_t m = uint32_t(std::min<size_t>(record.UIDLen, record.UID.size()));
    const uint32_t snt = Crc32Buffer(n, record.SNData.data());
    ISNClient* client = Client();
    // No server in use: the local record is the whole record.
    if (client && client->InUse()) {
        const SNTableRow& r = record.Row;
        JsonPtr root(cJSON_CreateObject());
        cJSON* j = root.get();
        cJSON_AddNumberToObject(j, "ProgramIndex", r.ProgramIndex);
        cJSON_AddNumberToObject(j, "SNT", snt);
        cJSON_AddNumberToObject(j, "SNLocation", double(r.SNLocation));
        cJSON_AddNumberToObject(j, "SNLen", r.SNLen);
        cJSON_AddStringToObject(j, "UID", r.UID.GetString());
        cJSON_AddNumberToObject(j, "ProgramStatus", r.ProgramStatus);
        cJSON_AddStringToObject(j, "ProgramStart", r.ProgramStart.GetString());
        cJSON_AddStringToObject(j, "ProgramEnd", r.ProgramEnd.GetString());
        cJSON_AddNumberToObject(j, "VerifyStatus", r.VerifyStatus);
        cJSON_AddStringToObject(j, "VerifyStart", r.VerifyStart.GetString());
        cJSON_AddStringToObject(j, "VerifyEnd", r.VerifyEnd.GetString());
        cJSON_AddNumberToObject(j, "VerifyPassCnt", r.VerifyPassCnt);
        cJSON_AddNumberToObject(j, "VerifyFailCnt", r.VerifyFailCnt);
        cJSON_AddNumberToObject(j, "SocketIndex", socket);
        cJSON_AddStringToObject(j, "Cur_Dev", devText ? devText : "");
        const CString json = Printed(j);
        Log(LOG_WARNING, "snt =%u", snt);
        Log(LOG_WARNING, "strJsonUpdataDBInfo =%s", json.GetString());
        std::vector<uint8_t> payload;
        AppendLe32(payload, n);
        AppendLe32(payload, m);
        payload.insert(payload.end(), record.SNData.begin(), record.SNData.begin() + n);
        payload.insert(payload.end(), record.UID.begin(), record.UID.begin() + m);
        payload.insert(payload.end(), json.str().begin(), json.str().end());
        payload.push_back(0);
        Log(LOG_WARNING, "WriteDataToSNBuildFile,size=%d", int(payload.size()));
        if (!SendOrQueue(snnet::WRITE_SN_BUILD_DATA_C2S, std::move(payload)))
            Log(LOG_ERROR, "[SNData]SN server not connected: the server record of %s socket %d (SNT %u) is queued for it",
                devText ? devText : "", socket, snt);
    }
    Log(LOG_NORMAL, "build sn data file,  ret =%d", ret);
}

// Created at the first call and shared by everyone after that. C++ guarantees the initialization
// runs once even with several threads calling.
CBuildSNDataFile& ProductionRecord() {
    static CBuildSNDataFile builder;
    return builder;
}

// Connects the project and the client's reconnect event to the one shared record. The callback
// looks the record up when it runs and captures nothing, so no lifetime has to be watched.
void InstallProductionRecord(::CProjInfo& project) {
    project.m_Services.pSNData = &ProductionRecord();
    // What waited for the server goes as soon as the client connects again.
    CSNClientMng::GetInstance().SetOnConnected([] { ProductionRecord().FlushPending(); });
}

// Makes a last attempt to empty the server queue, then commits and closes the local record. What
// could not be sent stays in the queue file and is loaded by the next run.
void EndSerialNumberServices() {
    CBuildSNDataFile& record = ProductionRecord();
    ISNClient* client = GetSNClient();
    if (client && client->InUse() && record.FlushPending() != 0)
        record.Log(LOG_WARNING, "[SNData]%zu record(s) wait for the SN server until the next run",
                   record.PendingForServer());
    record.Close();
}

void InstallSerialNumberServices(::CProjInfo& project) {
    InstallSNProvider(project);
    InstallProductionRecord(project);
}

// Values that fit in 32 bits get 8 digits, larger ones 16: 0x1234 becomes 0x00001234, and
// 0x100000000 becomes 0x0000000100000000. The extension is appended unchanged.
CString ChecksumText(uint64_t checksum, const CString& extension) {
    CString text = (checksum >> 32) == 0
                       ? CString::Formatted("0x%08llX", static_cast<unsigned long long>(checksum))
                       : CString::Formatted("0x%016llX", static_cast<unsigned long long>(checksum));
    return text + extension;
}

// Returns 0 without touching an existing record when there is no generator, when it is called
// Disable in any letter case, or when no project is loaded. Otherwise it replaces the default
// record even if that one could have been continued, unlike OpenOrCreate.
int CreateSNDataFile(CBuildSNDataFile& builder, bool projectLoaded, const CString& generator,
                     const CString& chipName, const CString& adapterName, const CString& checksum,
                     const std::vector<uint8_t>& sample, bool uidEn) {
    // The local record is written whether the server is there or not.
    if (generator.IsEmpty() || generator.CompareNoCase("Disable") == 0 || !projectLoaded) return 0;
    const CString base = CBuildSNDataFile::DefaultBasePath();
    builder.Log(LOG_NORMAL, "Generate the snfile, path is %s ", base.GetString());
    return builder.CreateDestFile(base, chipName, adapterName, checksum, generator, sample, uidEn);
}

// --- The database of a range ---------------------------------------------------------

int WriteSNDatabase(const CString& path, const std::vector<std::vector<uint8_t>>& serials, uint32_t startIndex,
                    bool uidEn, CLogMsg& log) {
    // Writes a complete list of serials as path.snbin and path.db, returning 0 or -1. All serials
    // are checked and laid out in memory first, so bad input leaves no file behind. The .snbin is
    // written before the database and stays if the database fails.
    if (serials.empty()) {
        log.Log(LOG_ERROR, "%s", "Init Failed, Please Check");
        return -1;
    }
    uint64_t total = 0;
    std::vector<SNTableRow> rows;
    for (size_t i = 0; i < serials.size(); ++i) {
        const std::vector<uint8_t>& sn = serials[i];
        // Checked before the serial is counted, so the total never passes kMaxRangeBytes.
        if (sn.size() > kMaxSNBytes || total + sn.size() > kMaxRangeBytes) {
            log.Log(LOG_ERROR, "%s", "Init Failed, Please Check");
            return -1;
        }
        SNTableRow row;
        row.ProgramIndex = startIndex + uint32_t(i);
        row.SNT = Crc32Buffer(sn.size(), sn.data());
        // Still relative to the first serial: three serials of 20 bytes get 0, 20 and 40. The base
        // is added further down, once the length of the layout text is known.
        row.SNLocation = total;
        row.SNLen = int32_t(sn.size());
        row.ProgramStart = "2010";
        row.ProgramEnd = "2020";
        row.VerifyStart = "1220";
        row.VerifyEnd = "1210";
        rows.push_back(row);
        total += sn.size();
    }
    const std::vector<uint8_t>& sample = serials.front();
    CString info;
    uint32_t groups = 0;
    std::vector<snnet::SNGroup> list;
    size_t used = 0;
    // The first serial stands for the layout of the whole range. Its groups must use up every
    // byte; leftover bytes mean the data is not a plain list of groups.
    if (!snnet::ReadSNGroups(sample.data(), sample.size(), list, used) || used != sample.size() ||
        !BuildSNGenInfo(sample.data(), sample.size(), uidEn, info, groups)) {
        log.Log(LOG_ERROR, "%s", "size err");
        return -1;
    }
    SNBinHeader header;
    header.SNDataSize = uint32_t(serials.back().size());
    header.InfoLength = uint64_t(info.GetLength());
    header.TotalSize = total;
    std::string file;
    const std::vector<uint8_t> head = header.Bytes();
    file.append(reinterpret_cast<const char*>(head.data()), head.size());
    file += info.str();
    for (const auto& sn : serials) file.append(reinterpret_cast<const char*>(sn.data()), sn.size());
    const CString binPath = path + ".snbin";
    if (!fsx::WriteFileAtomic(binPath.str(), file)) {
        log.Log(LOG_ERROR, "Writing %s failed", binPath.GetString());
        return -1;
    }
    for (SNTableRow& row : rows) row.SNLocation += header.InfoLength + kHeaderSize + 1;
    CSNDB db;
    // Two equal serials share a checksum and so a primary key; the second is refused, which makes
    // the whole call return -1.
    if (db.CreateDBWithRows((path + ".db").GetString(), rows) != 0) return -1;
    log.Log(LOG_WARNING, "%s", "Generate Success");
    return 0;
}

}  // namespace sndata
