// The PC-side cost of one 8-socket job through a site panel: Start, the job worker
// (adapter and countdown check, the device command with its log, progress, socket-state
// and result-tag requests), the result handling and the counters, with the simulated
// programmer answering at once. Baseline: a bare device command round trip (the status
// query) to the same programmer in the same run. Rounds of jobs interleave with rounds of
// round trips (bench/Rounds.h). "job:" is the median wall time per job; the headline is the
// median of the rounds' CPU-time ratios (CPU per job over CPU per round trip, the simulated
// programmer's threads included on both sides): a job is a chain of hand-offs between
// threads, which a busy machine delays by its scheduling more than by their work.
// With --sn the jobs are Program jobs that number their chips: the reference step generator
// bound, a number per socket downloaded (command 35) and each passed chip recorded in the
// production record (tools/sndatafile/tmp.bin and .db of the bench's folder), created as
// a committed serial-number configuration creates it; the checkpoints of the record's log
// run on the checkpointer the run installed (their count and CPU are printed; that CPU is
// part of the process's, so of the PC cost). The services are those the programs
// start (run/), the jobs' serial numbers those of every site panel.
// --soak S: the memory soak instead of the rounds: numbered (with --sn) or plain jobs for S
// seconds in blocks of 1,000, each block's CPU per job and the process's resident and heap
// memory printed; last, the growth per 1,000 jobs from the end of the first block (caches
// filled) to the end of the run.
// --verbose prints every round.
// Usage: bench_job_cost [jobs, default 3000] [--sn] [--rounds N, default 15] [--soak S] [--verbose]
#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "devices/ProductionProject.h"
#include "devices/link/DevNet.h"
#include "devices/sites/DevMng.h"
#include "jobs/DlgSite.h"
#include "jobs/JobSerialNumbers.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/snserver/SNDataFile.h"
#include "platform/Files.h"
#include "project/ProjInfo.h"
#include "run/RunServices.h"
#include "bench/Rounds.h"
#include "tools/progsim/SimSite.h"

namespace {

class Project : public IProductionProject {
public:
    Project() { SetProductionProject(this); }
    ~Project() override { SetProductionProject(nullptr); }
    CString GetProjName() override { return "bench"; }
    CString GetProjDevType() override { return "KX200"; }
    int GetGang8() override { return 0; }
    CString GetProjectID() override { return "BENCH"; }
    CString GetChipVID(const char*) override { return CString(); }
    void ClearChipVID(const char*) override {}
    bool IsUIDSupported() override { return false; }
    int GetUIDSettings(UIDLogSettings&) override { return 0; }
    IUIDLog* GetUIDLog() override { return nullptr; }
    CString GetSecuritySolution() override { return CString(); }
    CSysLog* GetSysLog() override { return nullptr; }
    int DownloadChipOption(CKestroDev&, uint32_t) override { return 0; }
};

// Tells the bench when the Start button is back (the job is through).
class DoneView : public ISiteView {
public:
    void EnableStart(bool enable) override {
        if (!enable) return;
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_done;
        m_cv.notify_all();
    }
    bool WaitFor(int n) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::seconds(30), [&] { return m_done >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_done = 0;
};

double Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The process's resident memory (VmRSS) in KB.
double ResidentKB() {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    double kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %lf", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

// Heap memory in use (allocated blocks, mapped ones included) in KB.
double HeapKB() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    int jobs = 3000;
    int rounds = 15;
    bool withSN = false;
    double soakSeconds = 0;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--sn") withSN = true;
        else if (std::string(argv[i]) == "--verbose") verbose = true;
        else if (std::string(argv[i]) == "--soak" && i + 1 < argc) soakSeconds = std::max(1.0, std::atof(argv[++i]));
        else if (std::string(argv[i]) == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else jobs = std::max(1, std::atoi(argv[i]));
    }
    // Each round: its share of the jobs, and ten round trips per job (a round trip is a
    // small fraction of a job: ten of them make a round of the baseline long enough to time).
    const int jobsPerRound = std::max(1, jobs / rounds);
    const int tripsPerRound = jobsPerRound * 10;
    progsim::SiteConfig cfg;
    cfg.Ip = "127.0.0.1";
    cfg.Port = 0;
    cfg.Sockets = 8;
    cfg.SocketCodes = {0, 0, 0x2071, 0, 0, 0, 0, 0};
    // The bench has no project buffer: Program jobs read no chip data (else every chip fails
    // on the buffer read and none reaches the production record).
    if (withSN) cfg.ChipSize = 0;
    progsim::SimSite sim(cfg);
    sim.RecordLimit = 0;
    sim.KeepPayloads = false;
    sim.KeepRecords = false;
    if (!sim.Start()) {
        std::fprintf(stderr, "progsim did not start\n");
        return 1;
    }
    SiteRef record = std::make_shared<SiteInfo>();
    SiteInfo& site = *record;
    site.IP = "127.0.0.1";
    site.SN = "BENCH1";
    site.Alias = "B1";
    site.Type = "KX200";
    site.AdpNum = 8;
    site.AdpEnMask = 0xFF;
    site.EnvReady = 1;
    CDevNet dev(sim.Port());
    if (!dev.Open(&site)) {
        std::fprintf(stderr, "connect failed\n");
        return 1;
    }
    site.pDev = &dev;
    // The services the programs start (settings, report, serial-number provider and
    // production record, ...); the bench's project stands in for a loaded one.
    CRunServices services(RunServiceOptions{false, false});
    services.Start();
    Project project;
    GlbSetting& setting = GetDevMng().m_setting;
    setting.AutoEn = 0;
    setting.SoundEn = 0;
    setting.SysLogEnable = 0;
    setting.ReportAutoSave = 0;
    GetDevMng().SetCountdown(65, 0, 0x7FFFFFFF);

    // Baseline: bare round trips.
    for (int i = 0; i < 50; ++i) dev.DoCmd(16, nullptr, 0, nullptr);
    std::vector<double> wallTrips, wallJobs;
    auto trips = [&]() -> double {
        const double c0 = benchrounds::CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < tripsPerRound; ++i)
            if (dev.DoCmd(16, nullptr, 0, nullptr) != 0) return -1;
        wallTrips.push_back(Since(t0) / 1000.0);
        return benchrounds::CpuSeconds() - c0;
    };

    // Serial numbers: a range far larger than the run, progress in a file of the run.
    CJobSerialNumbers& serials = services.JobSerialNumbers();
    uint32_t command = 65;
    if (withSN) {
        command = 66;
        GetDevMng().SetCountdown(66, 0, 0x7FFFFFFF);
        // The generators are built beside the programs (build/bin/sngen): the bench's own
        // folder gets a copy.
        const std::string lib = fsx::Join(fsx::ProgramFolder(), "sngen/libsnstep.so");
        if (!fsx::Exists(lib)) {
            std::string built;
            fsx::MakeDirs(fsx::DirName(lib));
            if (fsx::ReadFile(fsx::Join(fsx::ProgramFolder(), "../bin/sngen/libsnstep.so"), built))
                fsx::WriteFileAtomic(lib, built);
        }
        CMultiChipSN& sn = TheSNProvider();
        sn.SetRange(1, 90000000);
        sn.SetProgramIndex(1);
        // SNStep: version 1, base 1, step 1, address 0, 8 decimal digits, no prefix.
        const uint8_t block[] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
        sn.SetConfigBlock(block, sizeof block);
        if (!sn.LoadSNGenerator("SNStep")) {
            std::fprintf(stderr, "the step generator (sngen/libsnstep.so in %s) cannot be bound\n",
                         fsx::ProgramFolder().c_str());
            return 1;
        }
        const std::string progress = fsx::Join(fsx::ProgramFolder(), "tmp/bench_job_cost.snc");
        fsx::MakeDirs(fsx::DirName(progress));
        if (!sn.SaveSNCFile(progress.c_str())) return 1;
        serials.SetProjectView({[] { return true; }, [] { return false; }});
        CSerial sample;
        if (sn.QuerySN(1, sample) <= 0 ||
            sndata::CreateSNDataFile(sndata::ProductionRecord(), true, "SNStep", "bench", "bench",
                                     sndata::ChecksumText(0, ""),
                                     std::vector<uint8_t>(sample.GetBuffer(), sample.GetBuffer() + sample.GetLength()),
                                     false) != 1) {
            std::fprintf(stderr, "the production record was not created\n");
            return 1;
        }
    }

    DoneView view;
    double perJob = 0, roundTrip = 0, ratio = 0, cpuJob = 0, cpuTrip = 0;
    uint32_t numbered = 0;
    int ran = 0;
    bool soaked = false;
    double soakGrowth = 0;  // resident KB per 1,000 jobs
    {
        CDlgSite panel(record, command, std::make_unique<CSyncDispatcher>(), &view);
        if (withSN) panel.SetSerialNumbers(&serials);
        int done = 0;
        auto runJobs = [&](int n) -> double {
            const double c0 = benchrounds::CpuSeconds();
            const auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < n; ++i) {
                if (panel.OnStart() != 0 || !view.WaitFor(++done)) {
                    std::fprintf(stderr, "job %d did not end\n", done);
                    return -1;
                }
            }
            wallJobs.push_back(Since(t0) / 1000.0);
            return benchrounds::CpuSeconds() - c0;
        };
        if (runJobs(50) < 0) return 1;
        wallJobs.clear();
        if (soakSeconds > 0) {
            const int block = 1000;
            const auto t0 = std::chrono::steady_clock::now();
            if (runJobs(block) < 0) return 1;
            const double rss0 = ResidentKB(), heap0 = HeapKB();
            const int jobs0 = done;
            std::printf("soak: %d jobs, resident %.0f KB, heap %.0f KB\n", done, rss0, heap0);
            while (Since(t0) < soakSeconds * 1000.0) {
                const double cpu = runJobs(block);
                if (cpu < 0) return 1;
                const int64_t log = withSN ? fsx::FileSize((sndata::ProductionRecord().DBPath() + "-wal").str()) : 0;
                std::printf("soak: %d jobs, %.4f ms CPU per job, resident %.0f KB, heap %.0f KB, record log %lld KB\n",
                            done, cpu * 1000.0 / block, ResidentKB(), HeapKB(), (long long)(log / 1024));
                std::fflush(stdout);
            }
            const double per = 1000.0 / std::max(1, done - jobs0);
            soakGrowth = (ResidentKB() - rss0) * per;
            std::printf("soak: %d jobs in %.0f s%s; per 1,000 jobs: resident %+.1f KB, heap %+.1f KB\n", done,
                        Since(t0) / 1000.0, withSN ? " with serial numbers" : "", soakGrowth,
                        (HeapKB() - heap0) * per);
            soaked = true;
        }
        // The rounds' ratio is baseline time over job time; the headline is its inverse.
        const benchrounds::Result r =
            soaked ? benchrounds::Result{1, 1, 1, true}
                   : benchrounds::Interleaved(rounds, [&] { return runJobs(jobsPerRound); }, trips,
                                              verbose ? "jobs" : nullptr);
        if (!r.Ok) return 1;
        ran = done;
        perJob = benchrounds::Median(wallJobs) * 1000.0 / jobsPerRound;
        roundTrip = benchrounds::Median(wallTrips) * 1000.0 / tripsPerRound;
        cpuJob = r.Ours * 1000.0 / jobsPerRound;
        cpuTrip = r.Base * 1000.0 / tripsPerRound;
        ratio = double(tripsPerRound) / (r.Ratio * jobsPerRound);
        numbered = TheSNProvider().GetProgramIndex() - 1;
    }
    site.pDev = nullptr;
    dev.Close();
    sim.Stop();
    long long rows = -1;
    // The record's checkpoints ran on the checkpointer's thread: their CPU is in the
    // process's, not in the job worker's.
    const uint64_t checkpoints = services.RecordCheckpointer() ? services.RecordCheckpointer()->Checkpoints() : 0;
    const double checkpointCpu = services.RecordCheckpointer() ? services.RecordCheckpointer()->CpuSeconds() : 0;
    services.End();
    if (withSN) {
        sqlite3* db = nullptr;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_open_v2(sndata::ProductionRecord().DBPath().GetString(), &db, SQLITE_OPEN_READONLY, nullptr) ==
                SQLITE_OK &&
            sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM SNTable", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            rows = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    if (withSN)
        std::printf("record checkpoints off the job thread: %llu, %.4f ms CPU per job of the whole run\n",
                    static_cast<unsigned long long>(checkpoints), checkpointCpu * 1000.0 / std::max(1, ran));
    if (soaked) {
        if (withSN) std::printf("production record: %lld rows\n", rows);
        if (withSN && rows != (long long)ran * 7) {
            std::fprintf(stderr, "the production record holds %lld rows for %d jobs\n", rows, ran);
            return 1;
        }
        std::printf("bench job_cost_soak: %.1f\n", soakGrowth);
        return 0;
    }
    std::printf("round trip: %.4f ms, job: %.4f ms per job (medians of %d rounds of %d jobs and %d round trips, 8 sockets)\n",
                roundTrip, perJob, rounds, jobsPerRound, tripsPerRound);
    std::printf("CPU: %.4f ms per round trip, %.4f ms per job (medians); wall-time ratio %.2f\n", cpuTrip, cpuJob,
                roundTrip > 0 ? perJob / roundTrip : 0.0);
    if (withSN) {
        if (numbered < uint32_t(ran) * 7u) {
            std::fprintf(stderr, "only %u numbers were handed out for %d jobs\n", numbered, ran);
            return 1;
        }
        std::printf("production record: %lld rows\n", rows);
        // Socket 3 fails every job: its number goes back for reuse, the other seven are rows.
        if (rows != (long long)ran * 7) {
            std::fprintf(stderr, "the production record holds %lld rows for %d jobs\n", rows, ran);
            return 1;
        }
        // The target is CPU: on a shared machine the wall time is mostly the wait for a core.
        std::printf("serial numbers: %u handed out; PC cost over the round trip %.4f ms CPU per 8-socket job "
                    "(target < 1 ms; wall %.4f ms)\n",
                    numbered, cpuJob - cpuTrip, perJob - roundTrip);
    }
    std::printf("bench job_cost: %.2f\n", ratio);
    return 0;
}
