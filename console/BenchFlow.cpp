/*
 * Runs a bench of programmers step by step and keeps the score: simulated sites on loopback
 * addresses, a project file built from generated data, scan and connect, jobs on one thread per
 * site, and a table of outcomes. SimBench has to be started before it is attached, because Attach
 * passes on the ports and scan options that Start fills in. ScanAndConnect fills the device
 * manager's connected queue, from which the job runners pick the sites whose EnvReady is set.
 * BenchReport is fed in the same order (Connected, Downloaded, the job rows, then Expect), since
 * each step relies on the sites, Ready flags or rows left by the one before.
 */
#include "console/BenchFlow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

#include "devices/link/DevNet.h"
#include "devices/production/JobBookkeeping.h"
#include "devices/link/KestroDev.h"
#include "devices/link/SiteStatus.h"
#include "devices/link/UdpSocket.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/Serial.h"
#include "jobs/SiteJob.h"
#include "perchip/sn/MultiChipSN.h"
#include "platform/Files.h"
#include "project/ChipDrvSettings.h"
#include "project/ChipOption.h"
#include "project/ProjDownload.h"
#include "project/imports/FileImport.h"
#include "project/ProjInfo.h"
#include "project/ProjProduction.h"
#include "tests/support/project/ProjectBuilder.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"
#include "tools/progsim/SiteCommands.h"

namespace benchflow {

// ---- simulated bench ----------------------------------------------------------------

SimBench::SimBench() = default;
// After an explicit Stop the site list is empty and the discovery pointer is null, so this second
// pass finds nothing to do.
SimBench::~SimBench() { Stop(); }

// When a site fails to start, the sites before it keep running and the failed one is in m_sites
// too; Stop or the destructor clears them all.
bool SimBench::Start(const std::vector<SimSiteSpec>& specs, bool fixedPort, uint64_t chipSize, std::string* error) {
    std::vector<progsim::SimSite*> raw;
    for (const SimSiteSpec& s : specs) {
        progsim::SiteConfig c;
        c.Ip = s.Ip;
        c.Port = fixedPort ? progsim::kProgrammerPort : 0;
        c.SN = s.SN;
        c.Alias = s.Alias;
        c.Model = s.Model;
        c.Sockets = s.Sockets;
        c.Firmware = "V0.80";
        c.ChipSize = chipSize;
        c.SliceSize = 64 * 1024;
        c.KeepAliveMs = 1000;
        c.Extra = s.Extra;
        m_sites.push_back(std::make_unique<progsim::SimSite>(c));
        if (!m_sites.back()->Start(error)) return false;
        // Read only after the site has started: with a configured port of 0 the real number is not
        // known earlier. Attach hands this map to the device factory.
        m_ports[s.Ip] = m_sites.back()->Port();
        raw.push_back(m_sites.back().get());
    }
    m_options.BroadcastAddr = "127.255.255.255";
    m_options.BindAddr = "127.0.0.1";
    m_options.PCPort = CUdpSocket::PickFreePort();
    m_options.DevicePort = CUdpSocket::PickFreePort();
    progsim::Discovery::Options o;
    // Discovery has to listen on the very port the scan sends to, so both take it from m_options.
    o.Port = m_options.DevicePort;
    m_discovery = std::make_unique<progsim::Discovery>(o);
    return progsim::StartDiscovery(*m_discovery, raw, error);
}

void SimBench::Stop() {
    // Discovery was started with raw pointers to the sites, so it goes before m_sites.clear()
    // frees them.
    m_discovery.reset();
    for (auto& s : m_sites) {
        s->Stop();
        progsim::ClearDownloadState(*s);
        progsim::ForgetIdentity(*s);
    }
    m_sites.clear();
}

void SimBench::Attach(CDevMng& mng, int receiveTimeoutMs, uint32_t commandTimeoutMs) {
    m_options.ReceiveTimeoutMs = receiveTimeoutMs;
    mng.SetNetScanOverride(&m_options);
    // A copy, captured by value below, so that the factory does not refer to this object's map
    // when it makes a device later.
    std::map<std::string, uint16_t> ports = m_ports;
    mng.SetNetDeviceFactory([ports, commandTimeoutMs](const SiteInfo& site) -> CKestroDev* {
        auto it = ports.find(site.IP.str());
        // The lookup compares addresses as text, so a site's IP must be spelled as in its
        // SimSiteSpec. An address this bench did not start gets the standard programmer port.
        auto* dev = new CDevNet(it == ports.end() ? kProgrammerPort : it->second);
        NetTimeouts t;
        t.ConnectMs = 1000;
        t.ReceiveMs = commandTimeoutMs;
        dev->SetTimeouts(t);
        return dev;
    });
}

// ---- the bench's project ------------------------------------------------------------

uint8_t ImageByte(uint64_t i) { return uint8_t((i * 31 + (i >> 10) + 5) & 0xFF); }

ProjectSpec DefaultProjectSpec(const std::string& kestro) {
    ProjectSpec spec;
    std::string bin = fsx::Join(kestro, "bin");
    spec.DriverFile = fsx::Join(bin, "spinor.ko");
    spec.FpgaFile = fsx::Join(bin, "fpga_std.bin");
    spec.Gang8FpgaFile = fsx::Join(bin, "fpga_gang8.bin");
    spec.AppFile = fsx::Join(bin, "app_std.bin");
    return spec;
}

// Built from pointer and length, because serialized data may hold zero bytes that would end a C
// string early.
static std::string Bytes(const CSerial& s) {
    return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
}

int BuildProject(const ProjectSpec& spec, const std::string& path, std::string* error) {
    // The chip files are checked before anything is written, so a missing one leaves neither a
    // project nor a data file behind. Failures found here or at the data file give -7; the last
    // return passes on the builder's own code. error may be null.
    for (const std::string* f : {&spec.DriverFile, &spec.FpgaFile, &spec.Gang8FpgaFile, &spec.AppFile}) {
        if (!f->empty() && !fsx::IsFile(*f)) {
            if (error) *error = "missing chip file " + *f;
            return -7;
        }
    }
    ChipInfo chip = projtest::SampleChip();
    chip.SetBuffSize(spec.ImageSize);
    chip.nOpCfgMask |= spec.ExtraOpCfg;
    // A project that numbers its chips is made for a chip that takes serial numbers.
    if (!spec.SNConfig.empty()) chip.nOpCfgMask |= CHIPOP_SNALLOWED;
    std::string image(spec.ImageSize, '\0');
    // i * 31 alone repeats every 256 bytes; the i >> 10 term moves the pattern on by one per KiB.
    // Byte 0 is 5 and byte 1024 is 6, so data read from the wrong KiB block shows up as a
    // difference.
    for (uint64_t i = 0; i < image.size(); i++) image[i] = char(ImageByte(i));

    CChipOption option;
    option.InitFromChip(chip);
    // Taken over the finished image, so the image must be filled before this point and not changed
    // after it.
    option.m_bufferChecksum = Crc32Buffer(image.size(), image.data());
    option.m_adapterMask = spec.AdapterMask;
    CSerial opt, time, volt, map;
    option.Serialize(opt);
    CChipDrvTime t;
    t.m_bPresent = 1;
    t.Serialize(time);
    CChipDrvVoltage v;
    v.m_bPresent = 1;
    v.Serialize(volt);
    char region[160];
    // End is the last address, not the size: an image of 0x40000 bytes gives End="0x3FFFF".
    snprintf(region, sizeof(region),
             "<BufferMap><Region Name=\"Main\" Start=\"0x0\" End=\"0x%X\" Fill=\"0xFF\"/></BufferMap>",
             unsigned(spec.ImageSize - 1));
    map << CString(region);
    std::string config(1024, '\0');
    for (size_t i = 0; i < config.size(); i++) config[i] = char(i * 3);

    projtest::ProjectBuilder b;
    b.DevType(spec.DevType)
        .Tag(TAG_BUFFCFG, Bytes(map))
        .Chip(chip)
        .Buff(image)
        .Tag(TAG_OPTION, Bytes(opt))
        .Tag(TAG_CONFIG, config)
        .Tag(TAG_DRVTIME, Bytes(time))
        .Tag(TAG_DRVVOLTAGE, Bytes(volt))
        .Secure(1);
    if (!spec.DrvFeatures.empty()) {
        CSerial features;
        features << CString(spec.DrvFeatures.c_str());
        b.Tag(TAG_DRVFEATURES, Bytes(features));
    }
    if (!spec.SNConfig.empty()) b.Tag(TAG_SNCFG, spec.SNConfig);
    if (!spec.ImportFile.empty()) {
        // With the project at demo/demo.kxp, the bare name demo.bin becomes demo/demo.bin; a name
        // that has a folder is taken as it stands.
        const std::string data = fsx::DirName(spec.ImportFile).empty() ? fsx::Join(fsx::DirName(path), spec.ImportFile)
                                                                       : spec.ImportFile;
        // The project's own folder is made only further down, so the data file cannot count on it
        // being there yet.
        fsx::MakeDirs(fsx::DirName(data));
        if (!fsx::WriteFileAtomic(data, image)) {
            if (error) *error = "cannot write the data file " + data;
            return -7;
        }
        FileImportParaSet imports;
        FileImportPara file;
        file.filePath = CString(data);
        file.parser = "Binary";
        // The record has to describe exactly the file just written: the whole image, from its
        // first byte to its last.
        file.loadLength = image.size();
        file.swap = 0;   // the image as it is
        file.loadedEnd = image.size();
        imports.records.push_back(file);
        CSerial tag;
        if (imports.WriteMultiFilesTag(tag) != 0) {
            if (error) *error = "cannot describe the data file " + data;
            return -7;
        }
        b.Tag(TAG_MULTIFILESINFO, Bytes(tag));
    }
    if (!spec.DriverFile.empty()) b.File(TAG_ALOGFILE, spec.DriverFile);
    if (!spec.FpgaFile.empty()) b.File(TAG_FPGAFILE, spec.FpgaFile);
    if (!spec.Gang8FpgaFile.empty()) b.File(TAG_FPGAFILEG8, spec.Gang8FpgaFile);
    if (!spec.AppFile.empty()) b.File(TAG_APPFILE, spec.AppFile);
    fsx::MakeDirs(fsx::DirName(path));
    int r = b.Write(path);
    if (r != 0 && error) *error = "cannot write the project " + path;
    return r;
}

// ---- results --------------------------------------------------------------------------

ResultReporter::ResultReporter() : m_next(ReporterInstance()) { SetReporterInstance(this); }
// Gives the place back only while this object is still the installed reporter, so one installed
// later is not pushed out. A ResultReporter built later keeps a pointer to this one in m_next, so
// nested ones must end in reverse order.
ResultReporter::~ResultReporter() {
    if (ReporterInstance() == this) SetReporterInstance(m_next);
}

// The lock covers only the own table and is released before the call is passed on, so a slow
// reporter behind this one does not block Last or Added.
int ResultReporter::UpdateSite(const char* siteSN, const uint32_t* codes, const AdapterCounter* counters, int count) {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // A count outside 1..kMaxSockets stores an empty list instead of reading codes, and Last
        // then answers as for an unknown site. The next reporter still gets the count unchanged.
        m_last[siteSN].assign(codes, codes + (count > 0 && count <= kMaxSockets ? count : 0));
    }
    // The program's report, when one was installed before.
    return m_next ? m_next->UpdateSite(siteSN, codes, counters, count) : 0;
}

int ResultReporter::AddSite(const SiteInfo* site) {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // Each SN is kept once, in the order of its first report; a repeated site is still passed
        // on to the next reporter.
        bool known = false;
        for (const std::string& sn : m_added) known = known || sn == site->SN.GetString();
        if (!known) m_added.push_back(site->SN.GetString());
    }
    return m_next ? m_next->AddSite(site) : 0;
}

std::vector<uint32_t> ResultReporter::Last(const std::string& sn) {
    std::lock_guard<std::mutex> lk(m_lock);
    auto it = m_last.find(sn);
    return it == m_last.end() ? std::vector<uint32_t>() : it->second;
}

std::vector<std::string> ResultReporter::Added() {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_added;
}

// ---- site windows ---------------------------------------------------------------------

int QuietSiteWindow::SetSocketResults(const uint32_t* values, uint32_t count) {
    // A refused count leaves the states stored earlier as they were.
    if (count < 1 || count > uint32_t(kMaxSockets)) return -3;
    StoreSocketResults(m_site, values, count);
    return 0;
}

void AttachQuietWindows(CDevMng& mng) {
    for (const SitePtr& s : mng.GetSites(QUEUE_CONNECTED))
        if (!s->pDlg) s->pDlg = new QuietSiteWindow(*s);
}

// ---- steps ----------------------------------------------------------------------------

int ScanAndConnect(CDevMng& mng, std::map<std::string, int>* results, const std::vector<std::string>* only) {
    // A failed scan counts as no site connected and leaves results untouched;
    // BenchReport::Connected then words each expected site that is not connected as not found by
    // the scan.
    if (mng.ScanNet() != 0) return 0;
    int connected = 0;
    std::vector<CString> sns;
    for (const SitePtr& s : mng.GetSites(QUEUE_SCANNED))
        if (!only || std::find(only->begin(), only->end(), s->SN.str()) != only->end()) sns.push_back(s->SN);
    // Side by side; the connected queue keeps the scanned order.
    const std::vector<int> answers = mng.ConnectSites(nullptr, sns);
    // The answers are matched to the SNs by position, so sns must not be reordered between the
    // call and this loop.
    for (size_t i = 0; i < sns.size(); ++i) {
        if (results) (*results)[sns[i].str()] = answers[i];
        if (answers[i] == 0) connected++;
    }
    return connected;
}

// Runs job(site) on one thread per connected, ready site; each site's answer by its SN.
template <typename Result, typename Job>
static std::map<std::string, Result> OnAllReadySites(CDevMng& mng, Job job) {
    std::vector<SitePtr> sites;   // held while the jobs run
    // A site without a device or without a finished download is passed over and gets no entry in
    // the returned map; JobDone turns that gap into a "not run" row.
    for (const SitePtr& s : mng.GetSites(QUEUE_CONNECTED))
        if (s->pDev && s->EnvReady) sites.push_back(s);
    // Sized before the first thread starts, so each worker writes its own element without a lock
    // and nothing moves under it. Result must not be bool, whose vector packs several elements
    // into one byte.
    std::vector<Result> results(sites.size());
    std::vector<std::thread> workers;
    // i is captured by value because the loop goes on while the threads run. The rest is captured
    // by reference, which holds because all threads are joined before this function returns.
    for (size_t i = 0; i < sites.size(); i++) workers.emplace_back([&, i] { results[i] = job(*sites[i]); });
    for (std::thread& t : workers) t.join();
    std::map<std::string, Result> out;
    for (size_t i = 0; i < sites.size(); i++) out[sites[i]->SN.GetString()] = results[i];
    return out;
}

// The block is 30 bytes long whatever the arguments: 1 + 8 + 4 + 4 + 4 + 4 + 1 + 4.
std::string StepGeneratorBlock(uint64_t start, uint32_t step) {
    std::string block(1, char(1));
    // Writes the lowest byte first, whatever the byte order of the machine: put(258, 4) appends 02
    // 01 00 00.
    const auto put = [&block](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) block += char((v >> (8 * i)) & 0xFF);
    };
    put(start, 8);
    put(step, 4);
    put(0, 4);
    put(8, 4);
    put(2, 4);
    block += '\0';
    put(0, 4);
    return block;
}

std::map<std::string, int> RunJobOnAllSites(CDevMng& mng, uint32_t command) {
    return OnAllReadySites<int>(mng, [command](SiteInfo& s) { return s.pDev->DoCmd(command, nullptr, 0, nullptr); });
}

std::map<std::string, CountedJob> RunCountedJobOnAllSites(CDevMng& mng, uint32_t command) {
    // Each site's record, held while its job runs: the site-job engine settles and counts
    // the job as it does a panel's or a remote one's.
    std::map<const SiteInfo*, SitePtr> held;
    // The workers only read this map, so they need no lock. held.at() throws for a site that is
    // not in it, so the connected queue must not gain a site between this loop and the one in
    // OnAllReadySites.
    for (const SitePtr& s : mng.GetSites(QUEUE_CONNECTED)) held[s.get()] = s;
    return OnAllReadySites<CountedJob>(mng, [command, &held](SiteInfo& s) {
        CKestroDev& dev = *s.pDev;
        CountedJob job;
        s.CurCmd = command;
        // A socket the programmer sends no code for must not show the last job's code.
        std::memset(s.SktErrCode, 0, sizeof s.SktErrCode);
        // No numbers are handed out on this path: job.SNIndexes stays empty, and AddRow shows a
        // passed socket as plain "P".
        IJobSerialNumbers none;
        CLogMsg log;
        CSiteJob engine(held.at(&s), none, log);
        LogCmdEvent(dev, command, 1, nullptr);
        // Comes before the command, so that a socket still busy afterwards is one the programmer
        // never gave a result for, which SettleSockets then decides.
        engine.MarkBusy();
        job.Result = dev.DoCmd(command, nullptr, 0, nullptr);
        // A positive status counts as run only if sockets were reported: status 5 with two reports
        // ran, status 5 with none was refused. A negative result never counts as run, even when
        // reports came in before the link broke.
        job.Ran = job.Result == 0 || (job.Result > 0 && dev.m_jobReports != 0);
        engine.SettleSockets(job.Result);
        const JobOutcome outcome = engine.Snapshot(command, job.Result, true);
        job.Status = engine.Tell(outcome).StatusWord;
        // Read after the engine has settled and counted, so the numbers include this job. A
        // command with a negative index has no counters, and Pass and Fail stay 0.
        const int index = GetCmdIndex(command);
        if (index >= 0) {
            job.Pass = s.PassCnt[index];
            job.Fail = s.FailCnt[index];
        }
        job.Codes.assign(s.SktErrCode, s.SktErrCode + std::min<uint32_t>(outcome.Sockets, kMaxSockets));
        return job;
    });
}

// ---- the bench's report -----------------------------------------------------------------

BenchReport::Site* BenchReport::Find(const std::string& sn) {
    // The pointer returned points into m_sites and holds only until AddSite appends another site.
    for (Site& s : m_sites)
        if (s.SN == sn) return &s;
    return nullptr;
}

void BenchReport::AddSite(const std::string& sn, const std::string& alias) {
    if (!Find(sn)) m_sites.push_back({sn, alias});
}

// Each call adds an entry, so one site may be listed for several steps; a single entry is enough
// to make ExitCode return 1.
void BenchReport::Fail(Site& site, const std::string& step, const std::string& detail) {
    site.Failed = true;
    m_failures.push_back({site.SN, site.Alias, step, detail});
}

void BenchReport::Connected(const std::vector<std::string>& expected, const std::map<std::string, int>& results,
                            CDevMng& mng) {
    // Expected sites come first in their given order, then other scanned ones sorted by SN, as the
    // map yields them. This fixes the order of the table.
    std::vector<std::string> sns = expected;
    for (const auto& [sn, r] : results)
        if (std::find(sns.begin(), sns.end(), sn) == sns.end()) sns.push_back(sn);
    for (const std::string& sn : sns) {
        // The connected queue decides, not the answer in results; the answer only words the
        // failure.
        SitePtr connected = mng.FindSiteBySN(QUEUE_CONNECTED, CString(sn.c_str()));
        AddSite(sn, connected ? connected->Alias.str() : std::string());
        // Looked up after AddSite, which may move the elements. Fail appends only to m_failures,
        // so the reference stays valid below.
        Site& site = *Find(sn);
        if (connected) {
            site.Connected = true;
            continue;
        }
        auto it = results.find(sn);
        Fail(site, "connect",
             it == results.end() ? "not found by the scan" : "connect failed (result " + std::to_string(it->second) + ")");
    }
}

void BenchReport::Downloaded(CDevMng& mng) {
    // A site that never connected is not in this queue, so it keeps Ready false and its "connect"
    // failure without gaining a "download" one.
    for (const SitePtr& s : mng.GetSites(QUEUE_CONNECTED)) {
        AddSite(s->SN.str(), s->Alias.str());
        Site& site = *Find(s->SN.str());
        site.Connected = true;
        site.Ready = s->EnvReady != 0;
        if (!site.Ready) Fail(site, "download", "the project download failed");
    }
}

void BenchReport::JobDone(uint32_t command, const std::map<std::string, CountedJob>& results) {
    for (Site& site : m_sites) {
        auto it = results.find(site.SN);
        // A null result gives a "not run" row without a new failure.
        AddRow(site, command, it == results.end() ? nullptr : &it->second);
    }
}

void BenchReport::SiteJobDone(const std::string& sn, uint32_t command, const CountedJob& job) {
    if (Site* site = Find(sn)) AddRow(*site, command, &job);
}

void BenchReport::Expect(uint32_t command, int jobs) {
    const std::string name = GetCmdName(command).str();
    for (Site& site : m_sites) {
        if (!site.Ready) continue;
        // A job of this step that failed already names the site and the step.
        bool failedHere = false;
        // Matches because AddRow files its failures under the same GetCmdName text. Without this
        // check, one broken job would be listed twice.
        for (const Failure& f : m_failures) failedHere |= f.SN == site.SN && f.Step == name;
        if (failedHere) continue;
        int ran = 0;
        for (const Row& r : m_rows)
            ran += r.SN == site.SN && r.Job == name && !(r.Cells.size() == 1 && r.Cells[0] == "not run");
        if (ran >= jobs) continue;
        // A site that ran none of them has its row, like one whose job never ran.
        if (ran == 0) AddRow(site, command, nullptr);
        // With jobs at 2 and one row that ran, the detail reads "ran 1 of 2 job(s)" and no row is
        // added. When none ran, the row added above brings no failure of its own, so this is the
        // only one.
        Fail(site, name, "ran " + std::to_string(ran) + " of " + std::to_string(jobs) + " job(s)");
    }
}

std::string JobFailureText(int result) {
    const std::string code = std::to_string(result);
    // The serial-number codes are picked out first, since the sign test in the default case would
    // word them as a broken link or a refusal.
    switch (result) {
    case SN_NO_SERIAL:
        return "no serial number was handed out, the job did not start (result " + code +
               "; the log says why, e.g. the serial-number progress file could not be written)";
    case SN_RANGE_USED_UP:
        return "the serial-number range is used up (result " + code + ")";
    default:
        return result < 0 ? "the link broke off (result " + code + ")" : "refused before it ran (status " + code + ")";
    }
}

void BenchReport::AddRow(Site& site, uint32_t command, const CountedJob* result) {
    const std::string name = GetCmdName(command).str();
    Row row{site.SN, site.Alias, name, {}, {}};
    // A job that did not run still gets socket cells when its status word holds a verdict; only a
    // zero word leaves "not run". A null result is not marked as failed here, while a result that
    // did not run is, together with its counters.
    if (!result || (!result->Ran && result->Status == 0)) {
        // Never the cells of an earlier job: this one has none.
        row.Cells = {"not run"};
        if (result) {
            const CountedJob& job = *result;
            row.Counters = std::to_string(job.Pass) + "/" + std::to_string(job.Fail);
            row.Failed = true;
            Fail(site, name, JobFailureText(job.Result));
        }
    } else {
        const CountedJob& job = *result;
        for (size_t i = 0; i < job.Codes.size(); i++) {
            // Two bits per socket, the first socket lowest: 2 is pass, 3 is fail, anything else
            // shows as "-". A status of 0xE (binary 1110) gives socket 0 the value 2 and socket 1
            // the value 3; with code 0x2074 the latter reads "F2074". The word has room for 16
            // sockets, so Codes must not be longer.
            const uint32_t bits = (job.Status >> (2 * i)) & 3;
            // The longest text, "P#2147483647", takes 13 bytes with its terminator.
            char cell[16];
            // SNIndexes may be shorter than Codes or empty; a socket without an entry is treated
            // as having no number.
            const int32_t sn = i < job.SNIndexes.size() ? job.SNIndexes[i] : -1;
            if (bits == 2 && sn >= 0) snprintf(cell, sizeof(cell), "P#%d", int(sn));
            else if (bits == 2) snprintf(cell, sizeof(cell), "P");
            else if (bits == 3 && !job.Ran) snprintf(cell, sizeof(cell), "F");   // no code of this job
            else if (bits == 3) snprintf(cell, sizeof(cell), "F%04X", unsigned(job.Codes[i]));
            else snprintf(cell, sizeof(cell), "-");
            row.Cells.push_back(cell);
        }
        row.Counters = std::to_string(job.Pass) + "/" + std::to_string(job.Fail);
        if (!job.Ran) {
            // The command failed, and its sockets have their verdict (failed, as the counters
            // count them): they show it, and the job failed all the same.
            row.Failed = true;
            Fail(site, name, JobFailureText(job.Result));
        }
    }
    m_rows.push_back(row);
}

BenchReport::Totals BenchReport::Count() const {
    // Jobs counts every row and JobsRun only those that ran without failing, while the "F" cells
    // of a failed row still count. One good row with a single F cell, one "not run" row and one
    // failed row with two F cells give Jobs 3, JobsRun 1 and FailedSockets 3.
    Totals t;
    t.Sites = int(m_sites.size());
    for (const Site& s : m_sites) t.Ready += s.Ready ? 1 : 0;
    t.Jobs = int(m_rows.size());
    for (const Row& r : m_rows) {
        t.FailedJobs += r.Failed ? 1 : 0;
        if (r.Cells.size() == 1 && r.Cells[0] == "not run") continue;
        t.JobsRun += r.Failed ? 0 : 1;
        for (const std::string& c : r.Cells) t.FailedSockets += !c.empty() && c[0] == 'F';
    }
    return t;
}

}  // namespace benchflow
