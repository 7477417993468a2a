// The whole road on a simulated bench: a project made with our builder from the generated
// programmer-software folder is loaded, three programmers of different families are found
// and connected, the project is downloaded to each, then Program and Verify run on every
// site through the device command entry with the job's bookkeeping (counters, command
// events, UID lines) against the loaded project.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

#include "devices/sites/DevMng.h"
#include "devices/DeviceProject.h"
#include "devices/production/JobBookkeeping.h"
#include "devices/link/KestroDev.h"
#include "devices/sites/NetDiscovery.h"
#include "devices/ProductionProject.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/Serial.h"
#include "foundation/Utils.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/ProjDownload.h"
#include "project/ProjInfo.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/FakeUIDLog.h"
#include "console/BenchFlow.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"
#include "tools/progsim/SiteCommands.h"

namespace fs = std::filesystem;

namespace {

// Commands of one site as text, custom tags as "T" and the tag in hex; identity and
// release commands (15, 25) and identity tags are left out.
std::string DownloadSequence(const std::vector<progsim::Record>& records) {
    std::string out;
    for (const progsim::Record& r : records) {
        std::string item;
        if (r.Code == 163 && r.Param.size() >= 4) {
            uint32_t tag;
            memcpy(&tag, r.Param.data(), 4);
            if (tag == 0x20000000) continue;   // the PC's information at connect
            char t[16];
            snprintf(t, sizeof(t), "T%08X", tag);
            item = t;
        } else if (r.Code == 15 || r.Code == 25 || r.Code >= 53) {
            continue;
        } else {
            item = std::to_string(r.Code);
        }
        if (!out.empty()) out += ' ';
        out += item;
    }
    return out;
}

// The events of a system-event file: every line-numbered record parsed.
std::vector<Json::Value> ReadEvents(const std::string& path) {
    std::string text;
    if (!fsx::ReadFile(path, text)) return {};
    static const std::regex stamp(R"(\[\d{8}-\d\d:\d\d:\d\d\]\[\d{6}\])");
    std::vector<Json::Value> events;
    std::sregex_token_iterator it(text.begin(), text.end(), stamp, -1), end;
    for (; it != end; ++it) {
        const std::string record = *it;
        if (record.find('{') == std::string::npos) continue;
        Json::Value v;
        std::istringstream in(record);
        if (Json::parseFromStream(Json::CharReaderBuilder(), in, &v, nullptr)) events.push_back(v);
    }
    return events;
}

// The done event of a site's command; null when there is none.
Json::Value DoneEvent(const std::vector<Json::Value>& events, const char* sn, uint32_t command) {
    for (const Json::Value& e : events)
        if (e["EName"] == "CMDDONE" && e["EData"]["SiteSN"] == sn && e["EData"]["Command"] == GetCmdName(command).str())
            return e;
    return Json::Value();
}

class BenchRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::string home = testsupport::ProgramFolder();
        fs::copy_file(testsupport::BuildDir() + "/bin/libvelbin.so", fsx::Join(home, "libvelbin.so"),
                      fs::copy_options::overwrite_existing);
        kestro = fsx::Join(testsupport::BuildDir(), "Kestro");
        fsx::MakeDirs(fsx::Join(home, "mes"));
        ASSERT_TRUE(WriteProfileString(fsx::Join(home, "mes/StdMes.ini"), "Config", "KestroPath", kestro.c_str()));
        // The system-event log is on: the load opens the project's event file.
        ASSERT_TRUE(WriteProfileInt(fsx::Join(home, "TessaroCfg.ini"), "SysLog", "SysLogEnable", 1));
        ResetDevMng();
        ResetProjInfo();
    }
    void TearDown() override {
        ResetDevMng();
        ResetProjInfo();
    }
    std::string kestro;
};

}  // namespace

TEST_F(BenchRun, DownloadThenProgramAndVerifyOnThreeFamilies) {
    const uint32_t imageSize = 192 * 1024;
    benchflow::SimBench bench;
    std::string error;
    // The gang site reports its chips' UIDs in every job.
    ASSERT_TRUE(bench.Start({{"127.0.12.11", "E2E0001", "Gang", "KX200", 8, {{"uidlist", "1"}}},
                             {"127.0.12.12", "E2E0002", "Single", "", 1, {}},
                             {"127.0.12.13", "E2E0003", "Bottom", "KX100", 8, {{"btmboard", "BtmBoard-QB01"}}}},
                            false, imageSize, &error))
        << error;
    CDevMng& mng = GetDevMng();
    bench.Attach(mng, 300);
    mng.m_setting.SysLogEnable = 1;
    benchflow::ResultReporter reporter;
    benchflow::LoadedProjectLink link(ProjInfo());
    fakes::FakeUIDLog uidLog;
    ProjInfo().m_Services.pUidLines = &uidLog;

    // Project made from the generated programmer-software folder.
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(kestro);
    spec.ImageSize = imageSize;
    spec.AdapterMask = 0x7F;
    // The driver reads UIDs: mode 2, four-byte swap units.
    spec.DrvFeatures = R"({"UIDSupport":1,"UIDEn":1,"UIDMODE":2,"ENDTYPE":0,"SwapUnits":4})";
    std::string path = fsx::Join(testsupport::ProgramFolder(), "projects/e2e.kxp");
    ASSERT_EQ(benchflow::BuildProject(spec, path, &error), 0) << error;

    testsupport::LogCapture log;
    ASSERT_EQ(benchflow::ScanAndConnect(mng), 3);
    benchflow::AttachQuietWindows(mng);
    ASSERT_EQ(ProjInfo().LoadProject(CString(path)), 0);
    EXPECT_TRUE(log.Contains("Load Project Successfully"));

    EXPECT_EQ(mng.InitAllSites(link.Download()), 0);
    for (const char* sn : {"E2E0001", "E2E0002", "E2E0003"}) {
        SitePtr s = mng.FindSiteBySN(QUEUE_CONNECTED, sn);
        ASSERT_NE(s, nullptr) << sn;
        EXPECT_EQ(s->EnvReady, 1u) << sn;
        EXPECT_EQ(s->LastProjName, "e2e");
        EXPECT_TRUE(log.Contains(std::string(sn) + "[" + s->Alias.GetString() + "] Initialized: Pass"));
    }
    EXPECT_EQ(reporter.Added().size(), 3u);
    EXPECT_EQ(mng.FindSiteBySN(QUEUE_CONNECTED, "E2E0003")->AdpNum, 8);

    // Exactly what each family received.
    const std::string tail = "8 12 24 13 17 10 14 28 28 T20000005 T20000301";
    EXPECT_EQ(DownloadSequence(bench.Site(0).Commands()), "9 23 " + tail);
    EXPECT_EQ(DownloadSequence(bench.Site(1).Commands()), "9 " + tail);
    EXPECT_EQ(DownloadSequence(bench.Site(2).Commands()), "9 T20000100 T20000502 23 " + tail);
    // The files arrived whole; every site got its options with the project's mask.
    std::string driver, fpga;
    ASSERT_TRUE(fsx::ReadFile(spec.DriverFile, driver));
    ASSERT_TRUE(fsx::ReadFile(spec.FpgaFile, fpga));
    for (size_t i = 0; i < 3; i++) {
        progsim::DownloadState st = progsim::GetDownloadState(bench.Site(i));
        EXPECT_EQ(st.Last[progsim::kCmdDriverFile], driver);
        EXPECT_EQ(st.Last[progsim::kCmdFpgaFile], fpga);
        EXPECT_EQ(st.Last[progsim::kCmdConfigBlock].size(), 1024u);
        CSerial opt;
        ProjInfo().m_ChipOption.Serialize(opt, 0x7F);
        EXPECT_EQ(st.Last[progsim::kCmdChipOption],
                  std::string(reinterpret_cast<const char*>(opt.GetBuffer()), opt.GetLength()));
        EXPECT_EQ(st.Tags[progsim::kTagSecurityConfig].size(), 45u);
        EXPECT_EQ(st.Tags[progsim::kTagUIDMode], std::string("\x02\0\0\0", 4));
    }

    // A second initialisation finds every site up to date and sends nothing.
    for (size_t i = 0; i < 3; i++) bench.Site(i).ClearCommands();
    EXPECT_EQ(mng.InitAllSites(link.Download()), 0);
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(DownloadSequence(bench.Site(i).Commands()), "");

    // Program, then Verify, on every site at once.
    std::string image(imageSize, '\0');
    for (size_t i = 0; i < image.size(); i++) image[i] = char(benchflow::ImageByte(i));
    bench.Site(1).MutableConfig().SocketCodes = {0};
    bench.Site(0).MutableConfig().SocketCodes = {0, 0, 0x2074, 0, 0, 0, 0, 0};
    // A remote client gave the gang site's first chip a VID: it serves that site's next job.
    ASSERT_EQ(ProjInfo().SetChipVID(R"({"DevSN":"E2E0001","VIDInfo":[{"SKT":1,"VID":"VID-A1"}]})"), 0);
    for (uint32_t command : {uint32_t(CMD_PROGRAM), uint32_t(CMD_VERIFY)}) {
        SCOPED_TRACE(command);
        auto results = benchflow::RunCountedJobOnAllSites(mng, command);
        ASSERT_EQ(results.size(), 3u);
        for (auto& [sn, r] : results) EXPECT_EQ(r.Result, 0) << sn;
        // Socket status words (2 pass, 3 fail, 0 not enabled) and the counters of the command.
        EXPECT_EQ(results["E2E0001"].Status, 0x2ABAu);
        EXPECT_EQ(results["E2E0001"].Pass, 6u);
        EXPECT_EQ(results["E2E0001"].Fail, 1u);
        EXPECT_EQ(results["E2E0002"].Status, 0x2u);
        EXPECT_EQ(results["E2E0002"].Pass, 1u);
        EXPECT_EQ(results["E2E0003"].Status, 0x2AAAu);
        EXPECT_EQ(results["E2E0003"].Pass, 7u);
        EXPECT_EQ(results["E2E0003"].Fail, 0u);
        for (size_t i = 0; i < 3; i++) EXPECT_TRUE(bench.Site(i).ProgrammedData() == image) << i;
        EXPECT_EQ(reporter.Last("E2E0001"),
                  (std::vector<uint32_t>{0x4000, 0x4000, 0x2074, 0x4000, 0x4000, 0x4000, 0x4000, 0}));
        EXPECT_EQ(reporter.Last("E2E0002"), (std::vector<uint32_t>{0x4000}));
        EXPECT_EQ(reporter.Last("E2E0003"),
                  (std::vector<uint32_t>{0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0x4000, 0}));
    }

    // The gang site's UIDs went to the project's UID log with the driver's settings, and each
    // socket's UID line to the logs.
    ASSERT_EQ(uidLog.Calls.size(), 2u);
    for (const fakes::FakeUIDLog::Call& c : uidLog.Calls) {
        EXPECT_EQ(c.Alias, "Gang");
        EXPECT_EQ(c.Size, 8u);
        EXPECT_EQ(c.FromDrv, 1);
        EXPECT_EQ(c.Mode, 2);
        EXPECT_EQ(c.SwapUnit, 4u);
    }
    for (uint32_t socket = 1; socket <= 8; ++socket) {
        const std::string uid = progsim::SimChipUID("E2E0001", socket);
        CString hex;
        BufToHex(reinterpret_cast<const uint8_t*>(uid.data()), uid.size(), hex);
        EXPECT_TRUE(log.Contains("[Site:Gang] UID-SKT" + std::to_string(socket) + ":\"" + hex.str() + "\""))
            << socket;
    }

    // A start and a done event per site and command, all of this project.
    const std::vector<Json::Value> events = ReadEvents(ProjInfo().m_SysLog.GetFilePath().str());
    int starts = 0, dones = 0;
    for (const Json::Value& e : events) {
        starts += e["EName"] == "StartDoCmd";
        dones += e["EName"] == "CMDDONE";
        if (e["EName"] == "StartDoCmd" || e["EName"] == "CMDDONE") {
            EXPECT_EQ(e["EData"]["ProjectID"].asString(), ProjInfo().m_strProjectId.str());
        }
    }
    EXPECT_EQ(starts, 6);
    EXPECT_EQ(dones, 6);
    EXPECT_FALSE(ProjInfo().m_strProjectId.IsEmpty());
    const Json::Value program = DoneEvent(events, "E2E0001", CMD_PROGRAM);
    ASSERT_TRUE(program.isObject());
    EXPECT_EQ(program["EData"]["AdapterEn"], "0x7F");
    ASSERT_EQ(program["EData"]["SKTInfo"].size(), 7u);
    EXPECT_EQ(program["EData"]["SKTInfo"][0]["ICVID"], "VID-A1");
    // The VID served the program job only.
    const Json::Value verify = DoneEvent(events, "E2E0001", CMD_VERIFY);
    ASSERT_TRUE(verify.isObject());
    EXPECT_EQ(verify["EData"]["SKTInfo"][0]["ICVID"], "");
    EXPECT_EQ(ProjInfo().GetChipVID("E2E0001"), "");
    EXPECT_EQ(DoneEvent(events, "E2E0002", CMD_PROGRAM)["EData"]["AdapterEn"], "0x01");

    // A new adapter mask for a ready site sends the project's options with that mask; the
    // project keeps its own.
    SitePtr gang = mng.FindSiteBySN(QUEUE_CONNECTED, "E2E0001");
    ASSERT_EQ(SetAdpEn(*gang->pDev, 0x3F), 0);
    CSerial opt;
    ProjInfo().m_ChipOption.Serialize(opt, 0x3F);
    EXPECT_EQ(progsim::GetDownloadState(bench.Site(0)).Last[progsim::kCmdChipOption],
              std::string(reinterpret_cast<const char*>(opt.GetBuffer()), opt.GetLength()));
    EXPECT_EQ(ProjInfo().m_ChipOption.m_adapterMask, 0x7Fu);
    EXPECT_EQ(GetAdpEn(*gang->pDev), 0x3Fu);
}

// The link makes the loaded project the device layer's (download, running commands,
// production) and the loader's site hook only while it lives.
TEST_F(BenchRun, LoadedProjectLinkIsInstalledWhileItLives) {
    {
        benchflow::LoadedProjectLink link(ProjInfo());
        EXPECT_NE(DeviceProject(), nullptr);
        ASSERT_NE(link.Production(), nullptr);
        EXPECT_EQ(ProductionProject(), link.Production());
        EXPECT_EQ(ProjInfo().m_Services.pSites, &link);
    }
    EXPECT_EQ(DeviceProject(), nullptr);
    EXPECT_EQ(ProductionProject(), nullptr);
    EXPECT_EQ(ProjInfo().m_Services.pSites, nullptr);
}

// A job is counted socket by socket from what the programmer reported of its sockets,
// whichever final status the programmer gives a partly failed job (a table over progsim's
// switch); a job that reported nothing, or lost its link, fails every enabled socket.
TEST_F(BenchRun, JobsAreCountedSocketBySocketWhateverTheFinalStatus) {
    benchflow::SimBench bench;
    std::string error;
    ASSERT_TRUE(bench.Start({{"127.0.12.21", "E2E0101", "Part", "KX200", 8, {}},
                             {"127.0.12.22", "E2E0102", "Refuse", "KX200", 8, {}},
                             {"127.0.12.23", "E2E0103", "Drop", "KX200", 8, {}}},
                            false, 64 * 1024, &error))
        << error;
    CDevMng& mng = GetDevMng();
    bench.Attach(mng, 300);
    benchflow::ResultReporter reporter;
    benchflow::LoadedProjectLink link(ProjInfo());
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(kestro);
    spec.ImageSize = 64 * 1024;
    spec.AdapterMask = 0x7F;
    std::string path = fsx::Join(testsupport::ProgramFolder(), "projects/count.kxp");
    ASSERT_EQ(benchflow::BuildProject(spec, path, &error), 0) << error;
    ASSERT_EQ(benchflow::ScanAndConnect(mng), 3);
    benchflow::AttachQuietWindows(mng);
    ASSERT_EQ(ProjInfo().LoadProject(CString(path)), 0);
    ASSERT_EQ(mng.InitAllSites(link.Download()), 0);

    bench.Site(0).MutableConfig().SocketCodes = {0, 0, 0x2074, 0, 0, 0, 0, 0};
    // Refuses the job before it runs: a final status, no socket states.
    bench.Site(1).SetHandler(CMD_PROGRAM, [](progsim::Session&, const progsim::Command&) {
        progsim::Reply r;
        r.Status = 5;
        return r;
    });
    // Runs the job, reports its sockets, then breaks the link inside the final reply.
    progsim::Fault drop;
    drop.DropMidFrame = true;
    bench.Site(2).SetFault(CMD_PROGRAM, drop);

    struct Case {
        bool failStatus;   // progsim ends a partly failed job with status 1
        int result;
    } cases[] = {{false, 0}, {true, 1}};
    uint32_t round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failStatus);
        round++;
        bench.Site(0).MutableConfig().FailStatusOnSocketFail = c.failStatus;
        auto results = benchflow::RunCountedJobOnAllSites(mng, CMD_PROGRAM);
        ASSERT_EQ(results.size(), 3u);
        // Sockets 1-7 enabled, socket 3 failed: 6 passes and 1 failure, never 0/7.
        EXPECT_EQ(results["E2E0101"].Result, c.result);
        EXPECT_EQ(results["E2E0101"].Status, 0x2ABAu);
        EXPECT_EQ(results["E2E0101"].Pass, 6 * round);
        EXPECT_EQ(results["E2E0101"].Fail, 1 * round);
        EXPECT_EQ(results["E2E0102"].Result, 5);
        EXPECT_EQ(results["E2E0102"].Status, 0x3FFFu);
        EXPECT_EQ(results["E2E0102"].Pass, 0u);
        EXPECT_EQ(results["E2E0102"].Fail, 7 * round);
        EXPECT_LT(results["E2E0103"].Result, 0);
        EXPECT_EQ(results["E2E0103"].Status, 0x3FFFu);
        EXPECT_EQ(results["E2E0103"].Pass, 0u);
        EXPECT_EQ(results["E2E0103"].Fail, 7 * round);
    }
}

// A ready site that never ran the jobs its step waited for (no programmer asked for one
// within the wait) gets its "not run" row, and the bench fails.
TEST_F(BenchRun, ASiteThatRanNoJobOfAStepIsNotRun) {
    benchflow::SimBench bench;
    std::string error;
    ASSERT_TRUE(bench.Start({{"127.0.12.41", "E2E0401", "Ran", "KX200", 8, {}},
                             {"127.0.12.42", "E2E0402", "Idle", "KX200", 8, {}}},
                            false, 64 * 1024, &error))
        << error;
    CDevMng& mng = GetDevMng();
    bench.Attach(mng, 300);
    benchflow::ResultReporter reporter;
    benchflow::LoadedProjectLink link(ProjInfo());
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(kestro);
    spec.ImageSize = 64 * 1024;
    std::string path = fsx::Join(testsupport::ProgramFolder(), "projects/idle.kxp");
    ASSERT_EQ(benchflow::BuildProject(spec, path, &error), 0) << error;
    benchflow::BenchReport report;
    std::map<std::string, int> connects;
    ASSERT_EQ(benchflow::ScanAndConnect(mng, &connects), 2);
    report.Connected({"E2E0401", "E2E0402"}, connects, mng);
    benchflow::AttachQuietWindows(mng);
    ASSERT_EQ(ProjInfo().LoadProject(CString(path)), 0);
    ASSERT_EQ(mng.InitAllSites(link.Download()), 0);
    report.Downloaded(mng);
    // Sites start their jobs on their own: the second site's programmer never asked.
    auto results = benchflow::RunCountedJobOnAllSites(mng, CMD_PROGRAM);
    report.SiteJobDone("E2E0401", CMD_PROGRAM, results["E2E0401"]);
    report.Expect(CMD_PROGRAM, 1);
    const auto& rows = report.Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].SN, "E2E0401");
    EXPECT_EQ(rows[0].Cells.size(), 8u);
    EXPECT_EQ(rows[1].SN, "E2E0402");
    EXPECT_EQ(rows[1].Job, "Program");
    EXPECT_EQ(rows[1].Cells, std::vector<std::string>{"not run"});
    EXPECT_EQ(report.Count().JobsRun, 1);
    ASSERT_EQ(report.Failures().size(), 1u);
    EXPECT_EQ(report.Failures()[0].SN, "E2E0402");
    EXPECT_EQ(report.ExitCode(), 1);
}

// The bench's report: a site whose job never ran shows "not run" for that job, one whose
// link broke off its sockets failed as its counters count them, never an earlier job's
// cells; the totals count the same rows; every site that failed to
// connect, download or run a job is named with its step, and the bench fails.
TEST_F(BenchRun, ReportNamesEverySiteAndStepThatFailed) {
    benchflow::SimBench bench;
    std::string error;
    ASSERT_TRUE(bench.Start({{"127.0.12.31", "E2E0301", "Good", "KX200", 8, {}},
                             {"127.0.12.32", "E2E0302", "Drop", "KX200", 8, {}},
                             {"127.0.12.33", "E2E0303", "NoDl", "KX200", 8, {}}},
                            false, 64 * 1024, &error))
        << error;
    CDevMng& mng = GetDevMng();
    bench.Attach(mng, 300);
    benchflow::ResultReporter reporter;
    benchflow::LoadedProjectLink link(ProjInfo());
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(kestro);
    spec.ImageSize = 64 * 1024;
    std::string path = fsx::Join(testsupport::ProgramFolder(), "projects/report.kxp");
    ASSERT_EQ(benchflow::BuildProject(spec, path, &error), 0) << error;

    benchflow::BenchReport report;
    std::map<std::string, int> connects;
    ASSERT_EQ(benchflow::ScanAndConnect(mng, &connects), 3);
    // A fourth programmer the bench expects never answers the scan.
    report.Connected({"E2E0301", "E2E0302", "E2E0303", "E2E0309"}, connects, mng);
    benchflow::AttachQuietWindows(mng);
    ASSERT_EQ(ProjInfo().LoadProject(CString(path)), 0);
    progsim::Fault refuse;
    refuse.Status = 0x21;
    bench.Site(2).SetFault(13, refuse);   // the chip record is refused: the download fails
    mng.InitAllSites(link.Download());
    report.Downloaded(mng);
    bench.Site(0).MutableConfig().SocketCodes = {0, 0, 0x2074};
    // The second site runs Program, then drops the link inside Verify's final reply.
    progsim::Fault drop;
    drop.DropMidFrame = true;
    bench.Site(1).SetFault(CMD_VERIFY, drop);
    for (uint32_t command : {uint32_t(CMD_PROGRAM), uint32_t(CMD_VERIFY)})
        report.JobDone(command, benchflow::RunCountedJobOnAllSites(mng, command));

    const std::vector<std::string> notRun = {"not run"};
    const std::vector<std::string> good = {"P", "P", "F2074", "P", "P", "P", "P", "P"};
    struct Expect {
        const char* sn;
        const char* job;
        std::vector<std::string> cells;
        const char* counters;
    } expect[] = {
        {"E2E0301", "Program", good, "7/1"},
        {"E2E0302", "Program", std::vector<std::string>(8, "P"), "8/0"},
        {"E2E0303", "Program", notRun, ""},
        {"E2E0309", "Program", notRun, ""},
        {"E2E0301", "Verify", good, "7/1"},
        {"E2E0302", "Verify", std::vector<std::string>(8, "F"), "0/8"},
        {"E2E0303", "Verify", notRun, ""},
        {"E2E0309", "Verify", notRun, ""},
    };
    const auto& rows = report.Rows();
    ASSERT_EQ(rows.size(), std::size(expect));
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(std::string(expect[i].sn) + " " + expect[i].job);
        EXPECT_EQ(rows[i].SN, expect[i].sn);
        EXPECT_EQ(rows[i].Job, expect[i].job);
        EXPECT_EQ(rows[i].Cells, expect[i].cells);
        EXPECT_EQ(rows[i].Counters, expect[i].counters);
    }
    const benchflow::BenchReport::Totals t = report.Count();
    EXPECT_EQ(t.Sites, 4);
    EXPECT_EQ(t.Ready, 2);
    EXPECT_EQ(t.Jobs, 8);
    EXPECT_EQ(t.JobsRun, 3);
    EXPECT_EQ(t.FailedSockets, 10);   // the dropped Verify's eight among them
    EXPECT_EQ(t.FailedJobs, 1);   // the dropped Verify; the sites that were not ready ran none

    std::vector<std::string> failures;
    for (const auto& f : report.Failures()) failures.push_back(f.SN + " " + f.Step + ": " + f.Detail);
    EXPECT_EQ(failures, (std::vector<std::string>{"E2E0309 connect: not found by the scan",
                                                  "E2E0303 download: the project download failed",
                                                  "E2E0302 Verify: the link broke off (result -24)"}));
    EXPECT_EQ(report.ExitCode(), 1);
}

// A job that did not run says why where its result tells: a serial number that could not
// be handed out (the progress file on a full disk among the causes) is not a broken link.
TEST(BenchReportText, JobThatDidNotRunSaysWhy) {
    const struct {
        int result;
        const char* text;
    } cases[] = {
        {-44, "no serial number was handed out, the job did not start (result -44;"},
        {-45, "the serial-number range is used up (result -45)"},
        {-5, "the link broke off (result -5)"},
        {3, "refused before it ran (status 3)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(benchflow::JobFailureText(c.result).rfind(c.text, 0), 0u) << benchflow::JobFailureText(c.result);
}
