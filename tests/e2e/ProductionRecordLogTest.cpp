// The production record of a run, with the services the programs start (run/): the chips'
// rows are committed on the thread that handles the job, and the checkpoints of the
// record's log (in a write-ahead log the only writes to the database file itself) run
// off it. Once the
// run ends, the database alone holds every row.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "perchip/snserver/SNDataFile.h"
#include "platform/Files.h"
#include "run/RunServices.h"
#include "tests/support/TestSupport.h"

namespace {

// A file layer over the default one that notes the threads that wrote to a main database
// file (its log and journals aside).
struct WriteWatch {
    std::mutex Lock;
    std::multiset<std::thread::id> Threads;
};
WriteWatch& Watch() {
    static WriteWatch watch;
    return watch;
}

sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;

struct WatchedFile {
    sqlite3_file Base;
    bool MainDB;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
WatchedFile* W(sqlite3_file* f) { return reinterpret_cast<WatchedFile*>(f); }

int Close(sqlite3_file* f) { return W(f)->Real()->pMethods->xClose(W(f)->Real()); }
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return W(f)->Real()->pMethods->xRead(W(f)->Real(), p, n, at); }
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
    if (W(f)->MainDB) {
        std::lock_guard<std::mutex> g(Watch().Lock);
        Watch().Threads.insert(std::this_thread::get_id());
    }
    return W(f)->Real()->pMethods->xWrite(W(f)->Real(), p, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 n) { return W(f)->Real()->pMethods->xTruncate(W(f)->Real(), n); }
int Sync(sqlite3_file* f, int flags) {
    return W(f)->Real()->pMethods->xSync(W(f)->Real(), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* n) { return W(f)->Real()->pMethods->xFileSize(W(f)->Real(), n); }
int Lock(sqlite3_file* f, int l) { return W(f)->Real()->pMethods->xLock(W(f)->Real(), l); }
int Unlock(sqlite3_file* f, int l) { return W(f)->Real()->pMethods->xUnlock(W(f)->Real(), l); }
int Reserved(sqlite3_file* f, int* r) { return W(f)->Real()->pMethods->xCheckReservedLock(W(f)->Real(), r); }
int Control(sqlite3_file* f, int op, void* arg) { return W(f)->Real()->pMethods->xFileControl(W(f)->Real(), op, arg); }
int Sector(sqlite3_file* f) { return W(f)->Real()->pMethods->xSectorSize(W(f)->Real()); }
int Device(sqlite3_file* f) { return W(f)->Real()->pMethods->xDeviceCharacteristics(W(f)->Real()); }
int ShmMap(sqlite3_file* f, int i, int size, int extend, void volatile** p) {
    return W(f)->Real()->pMethods->xShmMap(W(f)->Real(), i, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return W(f)->Real()->pMethods->xShmLock(W(f)->Real(), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { W(f)->Real()->pMethods->xShmBarrier(W(f)->Real()); }
int ShmUnmap(sqlite3_file* f, int del) { return W(f)->Real()->pMethods->xShmUnmap(W(f)->Real(), del); }

const sqlite3_io_methods kMethods = {2,        Close,   Read,   Write,    Truncate, Sync,       FileSize,
                                     Lock,     Unlock,  Reserved, Control, Sector,  Device,     ShmMap,
                                     ShmLock,  ShmBarrier, ShmUnmap, nullptr, nullptr};

int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    WatchedFile* w = W(f);
    w->Base.pMethods = nullptr;
    w->MainDB = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = g_real->xOpen(g_real, name, w->Real(), flags, outFlags);
    if (rc == SQLITE_OK && w->Real()->pMethods) w->Base.pMethods = &kMethods;
    return rc;
}

// The watching layer becomes the default one (every connection of the process uses it).
void InstallWriteWatch() {
    if (g_real) return;
    g_real = sqlite3_vfs_find(nullptr);
    g_vfs = *g_real;
    g_vfs.zName = "writewatch";
    g_vfs.szOsFile = int(sizeof(WatchedFile)) + g_real->szOsFile;
    g_vfs.xOpen = Open;
    sqlite3_vfs_register(&g_vfs, 1);
}

// One serial number: a single group of 4 bytes at 0x1000.
std::vector<uint8_t> OneGroup(uint32_t value) {
    std::vector<uint8_t> d;
    auto le = [&](uint64_t x, int n) {
        for (int i = 0; i < n; ++i) d.push_back(uint8_t(x >> (8 * i)));
    };
    le(1, 4);
    le(0x1000, 8);
    le(4, 4);
    le(value, 4);
    return d;
}

long long Rows(const std::string& db) {
    sqlite3* h = nullptr;
    sqlite3_stmt* st = nullptr;
    long long rows = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(h, "SELECT COUNT(*) FROM SNTable", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        rows = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rows;
}

// The frames in the database's log (a passive checkpoint of a connection of its own
// reports them); -1 when it cannot be asked.
int LogFrames(const std::string& db) {
    sqlite3* h = nullptr;
    int log = -1, copied = -1;
    int rc = sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READWRITE, nullptr);
    // A read first: the connection finds the log.
    if (rc == SQLITE_OK) rc = sqlite3_exec(h, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    // Busy while the run's checkpointer holds the checkpoint: asked again (bounded).
    for (int i = 0; rc == SQLITE_OK || rc == SQLITE_BUSY; ++i) {
        rc = sqlite3_wal_checkpoint_v2(h, nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
        if (rc != SQLITE_BUSY || i == 500) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (rc != SQLITE_OK) {
        std::fprintf(stderr, "the log of %s cannot be asked: %s\n", db.c_str(), h ? sqlite3_errmsg(h) : "");
        log = -1;
    }
    sqlite3_close(h);
    return log;
}

}  // namespace

// More jobs than one checkpoint's worth of log (a job commits at least a page): the
// committing thread never writes to the database file, the checkpointer the run installed
// does.
TEST(ProductionRecordLog, CheckpointsRunOffTheThreadThatCommitsTheJobs) {
    InstallWriteWatch();
    const std::string base = fsx::Join(testsupport::ProgramFolder(), "record/tmp");
    const uint32_t minJobs = uint32_t(sndata::CWalCheckpointer::kPages) * 3 / 2;
    long long rows = 0;
    {
        CRunServices services(RunServiceOptions{false, false});
        services.Start();
        sndata::CBuildSNDataFile& record = sndata::ProductionRecord();
        record.SetClient(nullptr);   // no serial-number server: the local record only
        ASSERT_EQ(record.CreateDestFile(base.c_str(), "C", "A", "0x0", "Counter", OneGroup(0), false), 1);
        {
            // The table's creation wrote the new file on this thread: only the jobs count.
            std::lock_guard<std::mutex> g(Watch().Lock);
            Watch().Threads.clear();
        }
        const auto job = [&](uint32_t i) {
            SNBuildRecord chip;
            chip.SNData = OneGroup(i);
            chip.SNDataLen = uint32_t(chip.SNData.size());
            chip.Row.ProgramIndex = i;
            record.WriteSNBuildJob("Site1", {{0, chip}});
        };
        // Jobs go on while the checkpointer, which runs by itself, makes its first
        // checkpoint (bounded).
        const sndata::CWalCheckpointer* checkpointer = services.RecordCheckpointer();
        ASSERT_NE(checkpointer, nullptr);
        uint32_t jobs = 0;
        while (jobs < minJobs || (checkpointer->Checkpoints() == 0 && jobs < minJobs * 10)) job(++jobs);
        EXPECT_EQ(Rows(base + ".db"), (long long)jobs);
        {
            std::lock_guard<std::mutex> g(Watch().Lock);
            EXPECT_EQ(Watch().Threads.count(std::this_thread::get_id()), 0u)
                << "the thread that commits the jobs checkpointed the log";
            EXPECT_FALSE(Watch().Threads.empty()) << "the log was never checkpointed";
        }
        // The checkpoint took the whole log, the pages committed while it ran too: the next
        // job starts the log again, so the log holds less than a checkpoint's worth.
        job(++jobs);
        rows = jobs;
        const int frames = LogFrames(base + ".db");
        EXPECT_GE(frames, 0);
        EXPECT_LT(frames, sndata::CWalCheckpointer::kPages);
        services.End();
    }
    // The end copied the whole log into the database and synced it: no log is left.
    EXPECT_FALSE(fsx::Exists(base + ".db-wal"));
    EXPECT_EQ(Rows(base + ".db"), rows);
}
