// The PC-side cost of one 8-socket job through a site panel: Start, the job worker
// (adapter and countdown check, the device command with its log, progress, socket-state
// and result-tag requests), the result handling and the counters, with the simulated
// programmer answering at once. Baseline: a bare device command round trip (the status
// query) to the same programmer in the same run.
// Usage: bench_job_cost [jobs, default 2000]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "devices/ProductionProject.h"
#include "devices/link/DevNet.h"
#include "devices/sites/DevMng.h"
#include "jobs/DlgSite.h"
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
    const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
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

    DoneView view;
    double perJob = 0;
    {
        CDlgSite panel(record, 65, std::make_unique<CSyncDispatcher>(), &view);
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
    }
    site.pDev = nullptr;
    dev.Close();
    sim.Stop();
    std::printf("round trip: %.4f ms, job: %.4f ms per job (%d jobs, 8 sockets)\n", roundTrip, perJob, jobs);
    std::printf("bench job_cost: %.2f\n", perJob / roundTrip);
    return 0;
}
