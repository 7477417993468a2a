// The bench flow shared by the demo bench, the end-to-end test and the download bench:
// simulated programmers with discovery, a project made with the project builder from the
// programmer-software folder, the loaded project wired into the device layer, scan and
// connect, download to every site, and jobs on every site at once.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/sites/DevMng.h"
#include "devices/DlgSiteBase.h"
#include "devices/IReporter.h"
#include "devices/SiteInfo.h"
#include "project/LoadedProjectLink.h"
#include "project/ProjServices.h"

class CProjInfo;
class IDeviceProject;
class IDownloadProject;
class IProductionProject;

namespace progsim {
class SimSite;
class Discovery;
}  // namespace progsim

namespace benchflow {

struct SimSiteSpec {
    std::string Ip;      // 127.0.0.N
    std::string SN;
    std::string Alias;
    std::string Model;   // device type; "" is the single-socket model
    uint32_t Sockets = 8;
    std::map<std::string, std::string> Extra;   // progsim keys, e.g. btmboard
};

// Simulated programmers answering discovery, and a device manager pointed at them.
class SimBench {
public:
    SimBench();
    ~SimBench();
    // fixedPort: each site listens on the programmer port of its own address (a real
    // bench); otherwise on a free port. Discovery always uses free UDP ports.
    bool Start(const std::vector<SimSiteSpec>& specs, bool fixedPort, uint64_t chipSize, std::string* error);
    void Stop();
    // The device manager searches on the loopback broadcast and connects to these sites.
    void Attach(CDevMng& mng, int receiveTimeoutMs, uint32_t commandTimeoutMs = 10000);
    size_t Size() const { return m_sites.size(); }
    progsim::SimSite& Site(size_t i) { return *m_sites[i]; }

private:
    std::vector<std::unique_ptr<progsim::SimSite>> m_sites;
    std::unique_ptr<progsim::Discovery> m_discovery;
    NetScanOptions m_options;
    std::map<std::string, uint16_t> m_ports;
};

// What goes into a project made for the bench. Empty paths leave that file out.
struct ProjectSpec {
    std::string DevType = "KX200";
    uint32_t ImageSize = 256 * 1024;
    std::string DriverFile, FpgaFile, Gang8FpgaFile, AppFile;
    uint32_t AdapterMask = 0xFF;
    uint32_t ExtraOpCfg = 0;   // operation-mask bits added to the chip's (e.g. serial numbers allowed)
    std::string DrvFeatures;   // the driver feature JSON (UIDs, security solution); "" none
    std::string SNConfig;      // the serial-number configuration block (CChipSN's bytes); "" none
    // The chip image is also written as this data file beside the project, and the project
    // records it as its one imported file ("" none; a bare name lies beside the project).
    std::string ImportFile;
};
// The chip files of the programmer-software folder (its bin folder) for the bench's chip.
ProjectSpec DefaultProjectSpec(const std::string& kestroFolder);
// Byte i of the bench's chip image.
uint8_t ImageByte(uint64_t i);
// Writes the project file; 0 or the writer's failure code.
int BuildProject(const ProjectSpec& spec, const std::string& path, std::string* error);
// The configuration block of the reference step generator (SNStep): version 1, the first
// number, the step, address 0, eight bytes, decimal digits, no prefix.
std::string StepGeneratorBlock(uint64_t start, uint32_t step);

// The loaded project as the device layer (download, running commands, production
// bookkeeping) and the loader's site hook see it, installed while the object lives.
using LoadedProjectLink = CLoadedProjectLink;

// Collects the per-socket results of every job and the sites added to the report, and
// passes them on to the reporter installed before it (the program's report), if any.
class ResultReporter : public IReporter {
public:
    ResultReporter();
    ~ResultReporter() override;
    int UpdateSite(const char* siteSN, const uint32_t* codes, const AdapterCounter* counters, int count) override;
    int AddSite(const SiteInfo* site) override;
    // The last job's socket codes of a site (0x4000 pass, else an error word; 0 idle).
    std::vector<uint32_t> Last(const std::string& sn);
    std::vector<std::string> Added();

private:
    IReporter* m_next;
    std::mutex m_lock;
    std::map<std::string, std::vector<uint32_t>> m_last;
    std::vector<std::string> m_added;
};

// A site window that shows nothing: it keeps the programmer's socket states in the site
// record, as every site window does (a job's counting reads them there).
class QuietSiteWindow : public CDlgSiteBase {
public:
    explicit QuietSiteWindow(SiteInfo& site) : m_site(site) {}
    void LogText(int, const char*) override {}
    void SetProgress(uint32_t, uint32_t) override {}
    int SetSocketResults(const uint32_t* values, uint32_t count) override;
    void EnableControls(int) override {}
    void PostAdapterMask(uint32_t) override {}
    void UpdateAdapters(int*, SiteInfo*) override {}
    void EnableAutoPoll(int) override {}

private:
    SiteInfo& m_site;
};
// Gives every connected site without a window a quiet one (the site owns it).
void AttachQuietWindows(CDevMng& mng);

// Scans the network and connects every site found, side by side (the connected queue in
// the scanned order); the number connected. results, when
// given, gets each scanned site's ConnectSite answer by its SN.
// only, when given, names the sites to connect (a simulated bench connects its own sites,
// not whatever else answers the loopback broadcast).
int ScanAndConnect(CDevMng& mng, std::map<std::string, int>* results = nullptr,
                   const std::vector<std::string>* only = nullptr);
// Runs one job command on every connected, ready site at once; each site's DoCmd result.
std::map<std::string, int> RunJobOnAllSites(CDevMng& mng, uint32_t command);

// One site's job with its bookkeeping: the command's result, then the socket status word
// and the site's pass/fail counters of the command.
struct CountedJob {
    int Result = -1;
    uint32_t Status = 0;
    uint32_t Pass = 0;
    uint32_t Fail = 0;
    // The job ran: it ended with status 0, or the programmer reported its sockets before
    // its final status. A job that broke off (Result < 0) or was refused without a word
    // about its sockets did not.
    bool Ran = false;
    // This job's per-socket codes as the site record keeps them (0x4000 pass), one per
    // socket of the site; zeros for a job that reported none.
    std::vector<uint32_t> Codes;
    // Each socket's serial-number index when its chip passed with one; -1 none.
    std::vector<int32_t> SNIndexes;
};
// RunJobOnAllSites with the bookkeeping a job does around the command on each site: the
// start event, the command, then its socket results settled and counted (counters, done
// event) by the site-job engine (jobs/SiteJob.h), with its rule for a command that broke
// off: what the programmer reported stands, a socket it left busy failed.
std::map<std::string, CountedJob> RunCountedJobOnAllSites(CDevMng& mng, uint32_t command);

// What a job that did not run says in the bench's failures: its result named where it is
// known (no serial number, a used-up range), else a broken link (< 0) or a refusal.
std::string JobFailureText(int result);

// The bench's outcome, site by site, step by step: the result table (one row per site and
// job), its totals and the failures that make the bench fail.
class BenchReport {
public:
    struct Row {
        std::string SN, Alias, Job;
        // Per socket "-" (not used), "P" or "F" and the code in hex; a job that did not
        // run has the single cell "not run".
        std::vector<std::string> Cells;
        std::string Counters;   // the site's pass/fail counters of the job; "" when it never ran
        bool Failed = false;    // the site's job failed (its command broke off or was refused)
    };
    struct Totals {
        int Sites = 0, Ready = 0, Jobs = 0, JobsRun = 0, FailedSockets = 0;
        int FailedJobs = 0;   // rows of a job that failed (not those of a site that was not ready)
    };
    struct Failure {
        std::string SN, Alias, Step, Detail;
    };

    // A site the bench works with, in table order (a second call for an SN changes nothing).
    void AddSite(const std::string& sn, const std::string& alias);
    // The scan: expected SNs (none: whatever the scan found), and each scanned site's
    // connect answer. A site expected but not found, or not connected, failed "connect".
    void Connected(const std::vector<std::string>& expected, const std::map<std::string, int>& results,
                   CDevMng& mng);
    // After the download: a connected site that is not ready failed "download".
    void Downloaded(CDevMng& mng);
    // One job on all sites: every site of the table gets a row; a site without a result
    // (not connected or not ready) did not run it, and neither did a site whose job did not
    // run (CountedJob::Ran), which failed at the job's step.
    void JobDone(uint32_t command, const std::map<std::string, CountedJob>& results);
    // One site's job, when sites start their jobs on their own: its row (a site the
    // table does not know is left out).
    void SiteJobDone(const std::string& sn, uint32_t command, const CountedJob& job);
    // Every ready site has run at least jobs jobs of command (rows that ran); one that
    // has not failed at that job's step.
    void Expect(uint32_t command, int jobs);

    const std::vector<Row>& Rows() const { return m_rows; }
    const std::vector<Failure>& Failures() const { return m_failures; }
    // Counted from the rows (failed sockets: the "F" cells) and the sites' steps.
    Totals Count() const;
    // 0 when every site connected, downloaded and ran every job; else 1.
    int ExitCode() const { return m_failures.empty() ? 0 : 1; }

private:
    struct Site {
        std::string SN, Alias;
        bool Connected = false, Ready = false, Failed = false;
    };
    Site* Find(const std::string& sn);
    void Fail(Site& site, const std::string& step, const std::string& detail);
    void AddRow(Site& site, uint32_t command, const CountedJob* result);
    std::vector<Site> m_sites;
    std::vector<Row> m_rows;
    std::vector<Failure> m_failures;
};

}  // namespace benchflow
