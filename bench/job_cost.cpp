// The PC-side cost of one 8-socket job through a site panel: Start, the job worker
// (adapter and countdown check, the device command with its log, progress, socket-state
// and result-tag requests), the result handling and the counters, with the simulated
// programmer answering at once. Baseline: a bare device command round trip (the status
// query) to the same programmer in the same run.
// With --sn the jobs are Program jobs that number their chips: the reference step generator
// bound, a number per socket downloaded (command 35) and each passed chip recorded.
// Usage: bench_job_cost [jobs, default 2000] [--sn]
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

}  // namespace

int main(int argc, char** argv) {
    int jobs = 2000;
    bool withSN = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--sn") withSN = true;
        else jobs = std::max(1, std::atoi(argv[i]));
    }
    progsim::SiteConfig cfg;
    cfg.Ip = "127.0.0.1";
    cfg.Port = 0;
    cfg.Sockets = 8;
    cfg.SocketCodes = {0, 0, 0x2071, 0, 0, 0, 0, 0};
    progsim::SimSite sim(cfg);
    sim.RecordLimit = 0;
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
    Project project;
    GlbSetting& setting = GetDevMng().m_setting;
    setting.AutoEn = 0;
    setting.SoundEn = 0;
    setting.SysLogEnable = 0;
    setting.ReportAutoSave = 0;
    GetDevMng().SetCountdown(65, 0, 0x7FFFFFFF);

    // Baseline: bare round trips.
    for (int i = 0; i < 50; ++i) dev.DoCmd(16, nullptr, 0, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < jobs; ++i) dev.DoCmd(16, nullptr, 0, nullptr);
    const double roundTrip = Since(t0) / jobs;

    // Serial numbers: a range far larger than the run, progress in a file of the run.
    CJobSerialNumbers serials;
    uint32_t command = 65;
    if (withSN) {
        command = 66;
        GetDevMng().SetCountdown(66, 0, 0x7FFFFFFF);
        sndata::InstallSerialNumberServices(ProjInfo());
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
    }

    DoneView view;
    double perJob = 0;
    uint32_t numbered = 0;
    {
        CDlgSite panel(record, command, std::make_unique<CSyncDispatcher>(), &view);
        if (withSN) panel.SetSerialNumbers(&serials);
        int done = 0;
        for (int i = 0; i < 50; ++i) {
            if (panel.OnStart() != 0 || !view.WaitFor(++done)) return 1;
        }
        t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < jobs; ++i) {
            if (panel.OnStart() != 0 || !view.WaitFor(++done)) {
                std::fprintf(stderr, "job %d did not end\n", i);
                return 1;
            }
        }
        perJob = Since(t0) / jobs;
        numbered = TheSNProvider().GetProgramIndex() - 1;
    }
    site.pDev = nullptr;
    dev.Close();
    sim.Stop();
    std::printf("round trip: %.4f ms, job: %.4f ms per job (%d jobs, 8 sockets)\n", roundTrip, perJob, jobs);
    if (withSN) {
        if (numbered < uint32_t(jobs) * 8u) {
            std::fprintf(stderr, "only %u numbers were handed out for %d jobs\n", numbered, jobs);
            return 1;
        }
        std::printf("serial numbers: %u handed out; PC cost over the round trip %.4f ms per 8-socket job (target < 1 ms)\n",
                    numbered, perJob - roundTrip);
    }
    std::printf("bench job_cost: %.2f\n", perJob / roundTrip);
    return 0;
}
