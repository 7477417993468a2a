// The serial numbers of Program jobs on two simulated 8-socket sites: the provider bound to
// the test generator, the numbers downloaded in one command 35 (progsim records what each
// socket was programmed with), the server's repeat check over snserver-sim, and every
// number of a job that failed before its chips were programmed back in the reuse queue.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "jobs/JobSerialNumbers.h"
#include "jobs/reports/Reporter.h"
#include "jobs/SiteJob.h"
#include "jobs/tests/SiteJobFixture.h"
#include "perchip/snserver/SNClient.h"
#include "perchip/snserver/SNDataFile.h"
#include "perchip/tests/SNTestSupport.h"
#include "devices/link/KestroDev.h"
#include "devices/sites/SiteCommands.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/Checksum.h"
#include "platform/Files.h"
#include "project/ProjInfo.h"
#include "tests/support/TestSupport.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SiteCommands.h"
#include "tools/snserver-sim/SnServerSim.h"

using namespace jobtest;

namespace {

std::string Hex(const std::string& bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out;
}

// What progsim says each socket was programmed with: (socket, index) pairs.
std::vector<std::pair<int, uint32_t>> Programmed(progsim::SimSite& sim) {
    std::vector<std::pair<int, uint32_t>> out;
    for (const auto& e : progsim::GetDownloadState(sim).ProgrammedSN) out.emplace_back(e.Socket, e.Index);
    return out;
}

class JobSN : public SiteJobs {
protected:
    void SetUp() override {
        SiteJobs::SetUp();
        // progsim keeps a site's state by its address and serial number: a site of an
        // earlier test may have left its own.
        for (int i = 0; i < 2; ++i) {
            progsim::ForgetIdentity(Sim(i));
            progsim::ClearDownloadState(Sim(i));
        }
        project.Name = "proj";
        Bind(1, 100);
        serials.SetProjectView({[] { return true; }, [] { return false; }});
        serials.SetClient(nullptr);
        serials.SetReplyWaitMs(3000);
        for (int i = 0; i < 2; ++i) Panel(i).SetSerialNumbers(&serials);
    }
    void TearDown() override {
        SiteJobs::TearDown();
        if (client) {
            SetSNClient(nullptr);
            client->Stop();
            server.Stop();
        }
    }
    void Bind(uint32_t start, uint32_t total) {
        sntest::InstallGenerator("testgen", "TestGen");
        sntest::SetConfig(provider, config);
        provider.SetRange(start, total);
        ASSERT_TRUE(provider.LoadSNGenerator("TestGen"));
    }
    // The serial-number server check on, over snserver-sim.
    // Times are set before the client's workers start (they read them unlocked).
    void ConnectServer(uint32_t reconnectMs = 0) {
        ASSERT_TRUE(server.Start());
        client = std::make_unique<CSNClientMng>();
        SNClientTimes t;
        t.HeartbeatMs = 200;
        t.ReplyWaitMs = 2000;
        if (reconnectMs) {
            t.ReconnectDelayMs = reconnectMs;
            t.OffLineReportMs = reconnectMs;
        }
        client->SetTimes(t);
        client->SetEndpoint("127.0.0.1", server.Port());
        ASSERT_TRUE(client->StartClient());
        ASSERT_TRUE(client->WaitParameters(3000));
        SetSNClient(client.get());
        serials.SetClient(client.get());
    }
    std::vector<uint32_t> Reuse() { return provider.GetReuseQueue(); }
    // The test generator bound as the scanning generator, with the chips' UIDs when uid is
    // set, its scans from those lines; every call it sees goes to `record`.
    void BindScan(bool uid, const std::string& scans = "", const std::string& more = "") {
        const std::string script = testsupport::ProgramFolder() + "/scans.txt";
        std::ofstream(script) << scans;
        record = sntest::NewRecord("snscan");
        sntest::InstallGenerator("testgen", "SNScan");
        sntest::SetConfig(provider, std::string(uid ? "uid=1\n" : "") + "scans=" + script + "\nrecord=" + record +
                                        "\n" + more);
        provider.SetRange(1, 100);
        ASSERT_TRUE(provider.LoadSNGenerator("SNScan"));
        // These sites are not in the device manager's queue: the generator gets the UIDs
        // from their programmers directly.
        provider.SetUidSource([this](const CString& sn, uint32_t socket1, CSerial& reply) {
            for (int i = 0; i < 2; ++i)
                if (Site(i).SN == sn) return GetSKTChipUID(Site(i).pDev, reply, socket1);
            return 1;
        });
    }
    std::string AllLines() {
        std::string all;
        for (const auto& l : log.Lines()) all += l + "\n";
        return all;
    }
    std::vector<std::string> Recorded(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : sntest::ReadLines(record))
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    // Runs one job of that command on a panel of its own for site i.
    void RunPanelJob(int i, uint32_t command) {
        auto gui = std::make_unique<CManualDispatcher>();
        CManualDispatcher* pump = gui.get();
        RecordingView view;
        sites[i].Panel.reset();
        CDlgSite panel(sites[i].Site, command, std::move(gui), &view);
        panel.SetSerialNumbers(&serials);
        ASSERT_EQ(panel.OnStart(), 0);
        ASSERT_TRUE(pump->PumpUntil([&] { return view.Enabled > 0; }, 10000));
    }
    std::string record;

    std::string config = "";
    sntest::Provider provider;
    CJobSerialNumbers serials{&provider};
    snsim::Server server;
    std::unique_ptr<CSNClientMng> client;
};

}  // namespace

TEST_F(JobSN, EverySocketGetsItsOwnNumberInOneDownload) {
    ASSERT_TRUE(RunJob(0));
    ASSERT_TRUE(RunJob(1));
    const auto st0 = progsim::GetDownloadState(Sim(0));
    ASSERT_EQ(st0.MultiSN.size(), 1u);
    ASSERT_EQ(st0.MultiSN[0].size(), 8u);
    for (uint32_t s = 0; s < 8; ++s) {
        EXPECT_EQ(st0.MultiSN[0][s].Socket, s);
        EXPECT_EQ(st0.MultiSN[0][s].Index, s + 1);
        EXPECT_EQ(st0.MultiSN[0][s].Data, sntest::TestData(s + 1));
    }
    EXPECT_EQ(st0.SNMode, 4u);   // multi-direct mode turned on first
    std::vector<uint32_t> all;
    for (int i = 0; i < 2; ++i)
        for (const auto& p : Programmed(Sim(i))) all.push_back(p.second);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(provider.GetProgramIndex(), 17u);
    EXPECT_TRUE(log.Contains("SN Index=9 is fetched, Write at A2 SKT[1]"));
    EXPECT_TRUE(log.Contains("===================SN Total Group:1=================="));
}

TEST_F(JobSN, ThreeNumbersLeftProgramThreeSockets) {
    Bind(1, 3);
    const int shown = sites[0].View.AdapterShows;
    ASSERT_TRUE(RunJob(0));
    // The panel rebuilt its check boxes (not editable) with the three sockets left.
    EXPECT_GT(sites[0].View.AdapterShows, shown);
    EXPECT_EQ(sites[0].View.ShownEnables, (std::vector<uint8_t>{1, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_FALSE(sites[0].View.ShownEditable);
    int maxReach = 0;
    for (const auto& l : log.Lines()) maxReach += l.find("SN Max Reach") != std::string::npos;
    EXPECT_EQ(maxReach, 5);
    EXPECT_TRUE(log.Contains("Not all the activated adapters needed, disable some adapter automatically"));
    ASSERT_FALSE(project.OptionMasks.empty());
    EXPECT_EQ(project.OptionMasks.back(), 0x07u);
    EXPECT_EQ(Site(0).AdpEnMask, 0x07u);
    EXPECT_EQ(Programmed(Sim(0)), (std::vector<std::pair<int, uint32_t>>{{0, 1}, {1, 2}, {2, 3}}));
    EXPECT_EQ(Site(0).PassCnt[0], 3u);
}

// A socket the job switched off for want of a number stays off while the job runs: a mask
// posted to the panel meanwhile (the handler, the device layer) does not switch it back on.
TEST_F(JobSN, AMaskPostedDuringTheJobLeavesTheJobsEnables) {
    Bind(1, 3);
    CDlgSite* panel = &Panel(0);
    Sim(0).SetHandler(66, [panel](progsim::Session& s, const progsim::Command&) {
        panel->PostAdapterMask(0xFF);
        s.Work(300);
        s.SocketStatus({2, 2, 2, 0, 0, 0, 0, 0});
        return progsim::Reply{};
    });
    ASSERT_TRUE(RunJob(0));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(Site(0).AdpEn[i], i < 3 ? 1 : 0) << i;
}

// No number left: the job fails before the programmer runs it; the handler bins the chips
// as failed and the counters count them so; the countdown units it took come back and the
// site starts nothing by itself.
TEST_F(JobSN, RangeEndFailsTheJobAndItsChips) {
    UseHandler();
    GetDevMng().SetCountdown(66, 0, 20);
    Bind(1, 0);
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(CommandCount(0, 66), 0u);
    EXPECT_EQ(CommandCount(0, 35), 0u);
    EXPECT_EQ(handledJobs[0], 1);
    EXPECT_EQ(handler.Done(), std::vector<std::string>{"done:1 pass=0x00 active=0xFF"});
    EXPECT_EQ(Site(0).PassCnt[0], 0u);
    EXPECT_EQ(Site(0).FailCnt[0], 8u);
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 0u);
    EXPECT_FALSE(Panel(0).IsPollRunning());
}

TEST_F(JobSN, RepeatedUIDDisablesItsSocket) {
    server.Settings().UsedUIDs = {Hex(progsim::SimChipUID("SIM1", 3))};
    ConnectServer();
    ASSERT_TRUE(RunJob(0));
    EXPECT_TRUE(log.Contains("Server return uid check result,there is a repeat, skt=2"));
    EXPECT_EQ(project.OptionMasks.back(), 0xFBu);
    const auto programmed = Programmed(Sim(0));
    ASSERT_EQ(programmed.size(), 7u);
    for (const auto& p : programmed) EXPECT_NE(p.first, 2);
    EXPECT_EQ(Site(0).AdpEn[2], 0);
}

// Every chip's UID is one the server has seen: no socket gets a number and the job fails
// before its command. The handler bins the eight chips as failed; the counters and the
// report count them so, each failure under the job's code.
TEST_F(JobSN, EveryUIDRepeatedFailsTheJobAndEveryReceiverCountsItsChipsFailed) {
    UseHandler();
    for (uint32_t s = 0; s < 8; ++s) server.Settings().UsedUIDs.insert(Hex(progsim::SimChipUID("SIM1", s + 1)));
    ConnectServer();
    CReporter& report = CReporter::Instance();
    ASSERT_EQ(report.AddSiteRecord(Site(0).SN, Site(0).Alias, 8), 0);
    for (uint32_t s = 0; s < 8; ++s) Site(0).AdpCounter[s].AdapterSN = 0xADA0 + s;
    ASSERT_TRUE(RunJob(0));
    EXPECT_TRUE(log.Contains("Server return uid check result,there is a repeat, skt=7"));
    EXPECT_EQ(CommandCount(0, 66), 0u);
    EXPECT_EQ(handler.Done(), std::vector<std::string>{"done:1 pass=0x00 active=0xFF"});
    EXPECT_EQ(Site(0).PassCnt[0], 0u);
    EXPECT_EQ(Site(0).FailCnt[0], 8u);
    int pass = -1, fail = -1;
    ASSERT_EQ(report.GetSiteTotals(Site(0).SN, pass, fail), 0);
    EXPECT_EQ(pass, 0);
    EXPECT_EQ(fail, 8);
}

// progsim faults: site 1 reads no UIDs at once and aborts its jobs; site 2 refuses the
// serial-number download.
class JobSNFaults : public JobSN {
protected:
    void SetUp() override {
        SimExtra[0] = {{"alluidfail", "1"}, {"jobabort", "1"}};
        SimExtra[1] = {{"refusesn", "1"}};
        JobSN::SetUp();
    }
};

// Mend: with the server check on, UIDs that cannot be read stop the job before the
// device command; it never runs in multi-direct mode without its numbers.
TEST_F(JobSNFaults, UnreadableUIDsWithTheServerCheckStopTheJob) {
    ConnectServer();
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(CommandCount(0, 66), 0u);
    EXPECT_EQ(CommandCount(0, 35), 0u);
    EXPECT_EQ(provider.GetProgramIndex(), 1u);
    EXPECT_TRUE(log.Contains("Program failed, RtnCode:-44"));
}

// Mend: the numbers of a job that fails after the fetch go back, and so do the countdown
// units; the next job on the other site programs them.
TEST_F(JobSNFaults, FailureAfterTheFetchReturnsEveryIndex) {
    GetDevMng().SetCountdown(66, 0, 100);
    ASSERT_TRUE(RunJob(1));   // download refused
    EXPECT_EQ(CommandCount(1, 66), 0u);
    auto queue = Reuse();
    std::sort(queue.begin(), queue.end());
    EXPECT_EQ(queue, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 0u);

    ASSERT_TRUE(RunJob(0));   // the device command ends before any socket reports
    EXPECT_EQ(CommandCount(0, 66), 1u);
    // Nothing says whether the programmer wrote them: spent, never handed out again.
    EXPECT_TRUE(Reuse().empty());
    EXPECT_TRUE(log.Contains("the chip's outcome is not known, the number is spent"));
    EXPECT_EQ(provider.GetProgramIndex(), 9u);
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 0u);
}

// Mend: a number that cannot be read for a higher socket gives back the lower sockets'.
TEST_F(JobSN, UnreadableNumberGivesBackTheLowerSockets) {
    config = "zero=3";
    Bind(1, 100);
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(CommandCount(0, 66), 0u);
    auto queue = Reuse();
    std::sort(queue.begin(), queue.end());
    EXPECT_EQ(queue, (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(log.Contains("Get SN value failed, ProgramIdx:3, SKTIdx:3, DevSN:SIM1"));
}

// Verify with the server: the sockets whose UIDs the server knows get its numbers, the
// others the layout filled with 0xFF, all in one download.
TEST_F(JobSN, VerifyServerPathMatchesNumbersToUIDs) {
    server.Settings().Parameters =
        "{\"UIDEn\":\"1\",\"SNTCalc\":\"260101\",\"SNGroup\":\"1\",\"SNInfo\":[{\"SNLocation\":\"0x100\",\"SNLen\":\"0x2\"}]}";
    auto group = [](uint8_t v) {
        return std::vector<uint8_t>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, v, uint8_t(v + 1)};
    };
    for (uint32_t s = 1; s <= 3; ++s) server.Settings().SNDataByUID[Hex(progsim::SimChipUID("SIM1", s))] = group(uint8_t(s * 16));
    ConnectServer();
    client->TotalCount = 0;
    auto gui = std::make_unique<CManualDispatcher>();
    CManualDispatcher* pump = gui.get();
    RecordingView view;
    sites[0].Panel.reset();
    CDlgSite panel(sites[0].Site, 67, std::move(gui), &view);
    panel.SetSerialNumbers(&serials);
    ASSERT_EQ(panel.OnStart(), 0);
    ASSERT_TRUE(pump->PumpUntil([&] { return view.Enabled > 0; }, 10000));

    const auto st = progsim::GetDownloadState(Sim(0));
    ASSERT_EQ(st.MultiSN.size(), 1u);
    ASSERT_EQ(st.MultiSN[0].size(), 8u);
    const std::string blank = std::string("\x01\0\0\0\0\x01\0\0\0\0\0\0\x02\0\0\0", 16) + "\xFF\xFF";
    for (uint32_t s = 0; s < 8; ++s) {
        const auto& e = st.MultiSN[0][s];
        EXPECT_EQ(e.Socket, s);
        EXPECT_EQ(e.Index, s + 1);   // the range's running count
        if (s < 3) {
            const auto g = group(uint8_t((s + 1) * 16));
            EXPECT_EQ(e.Data, std::string(g.begin(), g.end())) << s;
        } else {
            EXPECT_EQ(e.Data, blank) << s;
        }
    }
    EXPECT_TRUE(log.Contains("skt[3]match ret pass"));
    EXPECT_TRUE(log.Contains("SKT[4]:verify failed, is not matched in database"));
    EXPECT_TRUE(log.Contains("sn group cnt=8"));
    EXPECT_EQ(CommandCount(0, 67), 1u);
}

// A Verify that starts while the client has just connected again (a renewal asks for the
// parameters anew and the server is slow to send them) waits for them and checks the chips
// as usual, instead of failing every socket for want of parameters.
TEST_F(JobSN, VerifyRightAfterAReconnectionWaitsForTheParameters) {
    server.Settings().Parameters =
        "{\"UIDEn\":\"1\",\"SNTCalc\":\"260101\",\"SNGroup\":\"1\",\"SNInfo\":[{\"SNLocation\":\"0x100\",\"SNLen\":\"0x2\"}]}";
    server.Settings().SNDataByUID[Hex(progsim::SimChipUID("SIM1", 1))] =
        std::vector<uint8_t>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x10, 0x11};
    ConnectServer();
    server.SetReplyFault(snnet::SEND_PARA_S2C, {snsim::ReplyFault::Late, 1000});
    ASSERT_TRUE(client->Reconnect());
    ASSERT_NE(client->GetState(), 1) << "the parameters are still on their way";
    RunPanelJob(0, 67);
    EXPECT_FALSE(log.Contains("no parameters from the SN server"));
    EXPECT_EQ(client->GetState(), 1);
    EXPECT_TRUE(log.Contains("skt[1]match ret pass"));
    EXPECT_EQ(CommandCount(0, 67), 1u);
}

// The remote job's twin on a site record without a panel: the same download, each socket
// recorded in the device's label map.
TEST_F(JobSN, RemoteTwinRecordsTheSocketsInTheDeviceMaps) {
    Bind(1, 5);
    Panel(1).ToggleAdapterEditing();   // the operator was editing the enables
    ASSERT_TRUE(sites[1].View.ShownEditable);
    EXPECT_EQ(serials.SetMultiSNForRemoteCtrl(Site(1), 66), 0);
    // The panel showing the site rebuilds its check boxes, no longer editable, with the
    // five sockets left.
    sites[1].Gui->PumpUntil([&] { return !sites[1].View.ShownEditable; }, 3000);
    EXPECT_EQ(sites[1].View.ShownEnables, (std::vector<uint8_t>{1, 1, 1, 1, 1, 0, 0, 0}));
    EXPECT_FALSE(sites[1].View.ShownEditable);
    const auto st = progsim::GetDownloadState(Sim(1));
    ASSERT_EQ(st.MultiSN.size(), 1u);
    EXPECT_EQ(st.MultiSN[0].size(), 5u);
    EXPECT_EQ(Site(1).AdpEnMask, 0x1Fu);
    EXPECT_EQ(project.OptionMasks.back(), 0x1Fu);
    CKestroDev& dev = *Site(1).pDev;
    EXPECT_EQ(dev.m_sktLabelMap[4].Label, CString("5"));
    EXPECT_EQ(dev.m_sktLabelMap[4].SktNum, 5u);
    EXPECT_FALSE(dev.m_sktLabelMap[0].UID.IsEmpty());
    EXPECT_EQ(Site(1).SNIndex[4], 5);
    EXPECT_EQ(Site(1).SNIndex[5], -1);
}

// A remote job's end through the site-job engine: a passed socket's number is used, a
// socket the programmer reported failed gives its number back; a socket whose outcome is
// not known (still busy, no state, or every socket after a broken link) spends its number.
TEST_F(JobSN, RemoteJobEndTellsUsedNumbersAndGivesBackTheRest) {
    CLogMsg engineLog;
    auto settle = [&](int result) {
        CSiteJob job(sites[1].Site, serials, engineLog);
        JobOutcome outcome = job.Snapshot(66, result, true);
        job.JudgeSerialNumbers(outcome, 0);
        job.Tell(outcome);
    };
    ASSERT_EQ(serials.SetMultiSNForRemoteCtrl(Site(1), 66), 0);
    const uint32_t states[8] = {SKT_STATE_PASS, SKT_STATE_FAIL, SKT_STATE_BUSY, 0,
                                SKT_STATE_PASS, SKT_STATE_PASS, SKT_STATE_FAIL, SKT_STATE_PASS};
    std::copy(std::begin(states), std::end(states), Site(1).SktResult);
    Site(1).pDev->m_jobReports = JOB_REPORT_SOCKET_STATES;
    settle(0);
    auto queue = Reuse();
    std::sort(queue.begin(), queue.end());
    EXPECT_EQ(queue, (std::vector<uint32_t>{2, 7}));
    const int32_t left[8] = {1, -1, -1, -1, 5, 6, -1, 8};
    for (int s = 0; s < 8; ++s) EXPECT_EQ(Site(1).SNIndex[s], left[s]) << s;
    EXPECT_TRUE(log.Contains("SN Index=2 program failed, Put it to the reused queue"));
    EXPECT_TRUE(log.Contains("SN Index=3 of SKT3: the chip's outcome is not known, the number is spent"));

    // The link broke after the sockets reported: nothing of this job is handed out again.
    ASSERT_EQ(serials.SetMultiSNForRemoteCtrl(Site(1), 66), 0);
    const uint32_t failed[8] = {4, 4, 4, 4, 4, 4, 4, 4};
    std::copy(std::begin(failed), std::end(failed), Site(1).SktResult);
    settle(-24);
    EXPECT_EQ(Reuse().size(), 0u);
    for (int s = 0; s < 8; ++s) EXPECT_EQ(Site(1).SNIndex[s], -1) << s;
}

// A link that breaks after the programmer reported its sockets passed: the chips carry
// their numbers, so none of them goes back to the reuse queue; the next job gets new ones.
TEST_F(JobSN, LinkBrokenAfterTheSocketsReportedSpendsTheirNumbers) {
    Sim(0).SetHandler(66, [](progsim::Session& s, const progsim::Command&) {
        s.SocketStatus(std::vector<uint32_t>(8, 2u));
        s.Drop();
        return progsim::Reply{};
    });
    ASSERT_TRUE(RunJob(0));
    EXPECT_TRUE(Reuse().empty());
    EXPECT_TRUE(log.Contains("SN Index=1 of SKT1: the chip's outcome is not known, the number is spent"));
    EXPECT_EQ(provider.GetProgramIndex(), 9u);
    ASSERT_TRUE(RunJob(1));
    const auto programmed = Programmed(Sim(1));
    ASSERT_EQ(programmed.size(), 8u);
    for (const auto& p : programmed) EXPECT_GE(p.second, 9u);
}

// Every passed chip reaches the production record, with or without the server.
TEST_F(JobSN, PassedChipsReachTheProductionRecordWithoutTheServer) {
    struct Builder : ISNDataFileBuilder {
        void WriteSNBuildData(int socket, const char* devText, const SNBuildRecord& record) override {
            Rows.emplace_back(socket, record.Row.ProgramIndex);
            Data.push_back(std::string(record.SNData.begin(), record.SNData.end()));
        }
        std::vector<std::pair<int, uint32_t>> Rows;
        std::vector<std::string> Data;
    } builder;
    ISNDataFileBuilder* kept = ProjInfo().m_Services.pSNData;
    ProjInfo().m_Services.pSNData = &builder;
    std::vector<uint32_t> codes(8, 0);
    codes[3] = 0x2071;
    Sim(0).QueueJobCodes(codes);
    ASSERT_TRUE(RunJob(0));
    ProjInfo().m_Services.pSNData = kept;
    EXPECT_EQ(builder.Rows, (std::vector<std::pair<int, uint32_t>>{{0, 1}, {1, 2}, {2, 3}, {4, 5}, {5, 6}, {6, 7}, {7, 8}}));
    ASSERT_EQ(builder.Data.size(), 7u);
    EXPECT_EQ(builder.Data[0], sntest::TestData(1));
}

// Verify with the server's check: the server off-line (or silent) fails every socket; the
// job never passes unchecked.
TEST_F(JobSN, VerifyWithTheServerOffLineFailsEverySocket) {
    ConnectServer();
    server.Stop();
    for (int i = 0; i < 250 && client->IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(client->IsConnected());
    RunPanelJob(0, 67);
    EXPECT_TRUE(log.Contains("[Site:A1]Verify with the SN server check failed (the SN server is off-line): every socket fails"));
    EXPECT_EQ(CommandCount(0, 67), 0u);
    const int verify = GetCmdIndex(67);
    EXPECT_EQ(Site(0).PassCnt[verify], 0u);
    EXPECT_EQ(Site(0).FailCnt[verify], 8u);
}

// With the server's repeat check on, a chip whose UID cannot be read gets no number (its
// record would reach the server with no UID).
class JobSNUidFail : public JobSN {
protected:
    void SetUp() override {
        SimExtra[0] = {{"uidfail", "8"}};   // socket 4's UID cannot be read
        JobSN::SetUp();
    }
};

TEST_F(JobSNUidFail, UnreadableUIDGetsNoNumber) {
    ConnectServer();
    ASSERT_TRUE(RunJob(0));
    EXPECT_TRUE(log.Contains("[Site:A1]SKT[4]: the chip's UID could not be read, no serial number for it"));
    for (const auto& p : Programmed(Sim(0))) EXPECT_NE(p.first, 3);
    EXPECT_EQ(Site(0).AdpEn[3], 0);
}

TEST(DumpSNGroups, GroupsAndTheirBytes) {
    testsupport::LogCapture log;
    CLogMsg out;
    auto group = [](uint64_t address, const std::string& bytes) {
        CSerial s;
        s << address << uint32_t(bytes.size());
        s.SerialInBuff(uint32_t(bytes.size()), bytes.data());
        return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
    };
    std::string small(17, '\x01');
    std::string large(256, '\x02');
    std::string data = std::string("\x02\0\0\0", 4) + group(0x1000, small) + group(0x123456789ull, large);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data.data());

    GetDevMng().m_setting.DumpaSNLogEn = 0;
    EXPECT_EQ(DumpSNGroups(out, p, data.size()), 0);
    EXPECT_TRUE(log.Contains("===================SN Total Group:2=================="));
    EXPECT_FALSE(log.Contains("<---Group1"));
    EXPECT_TRUE(log.Contains(std::string(53, '=')));

    log.Clear();
    EXPECT_EQ(DumpSNGroups(out, p, data.size(), true), 0);
    EXPECT_TRUE(log.Contains("<---Group1: StartAddress=0x1000,Size=0x11---->"));
    EXPECT_TRUE(log.Contains("01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 "));
    EXPECT_TRUE(log.Contains("<---Group2: StartAddress=0x123456789,Size=0x100---->"));
    EXPECT_TRUE(log.Contains("DataSize>256Bytes, Only Show ByteSum=0x00000200"));

    // A group running past the data.
    EXPECT_EQ(DumpSNGroups(out, p, data.size() - 1, true), -1);
    EXPECT_EQ(DumpSNGroups(out, p, 3, true), -1);
}

// The scanning generator that binds numbers to chips: each socket's UID (read from its
// programmer) goes to the generator before that socket's number.
TEST_F(JobSN, ScanWithUIDBindsEachSocketsUIDBeforeItsNumber) {
    BindScan(true);
    ASSERT_TRUE(RunJob(0));
    const auto st = progsim::GetDownloadState(Sim(0));
    ASSERT_EQ(st.MultiSN.size(), 1u) << AllLines() << ::testing::PrintToString(provider.lines);
    EXPECT_EQ(st.MultiSN[0].size(), 8u);
    std::vector<std::string> expected;
    for (uint32_t s = 1; s <= 8; ++s) expected.push_back("setuid 0 " + Hex(progsim::SimChipUID("SIM1", s)));
    EXPECT_EQ(Recorded("setuid"), expected);
    EXPECT_EQ(CommandCount(0, 66), 1u);
}

// Every socket's UID refused: no socket has a number, the job fails before the programmer
// runs it.
TEST_F(JobSN, ScanWithUIDWhoseUIDsAreAllRefusedFailsTheJob) {
    BindScan(true, "", "setuid=fail");
    ASSERT_TRUE(RunJob(0));
    EXPECT_TRUE(log.Contains("[Site:A1]All Socket fetch SN Failed"));
    EXPECT_TRUE(log.Contains("Program failed, RtnCode:-44"));
    EXPECT_EQ(CommandCount(0, 35), 0u);
    EXPECT_EQ(CommandCount(0, 66), 0u);
}

// After a job the scanning generator scans the next chips, one enabled socket after the
// other, until a scan fails; a cancelled scan goes on with the next socket.
TEST_F(JobSN, PreScanSNScansEachEnabledSocketUntilAScanFails) {
    struct Case {
        const char* name;
        bool scanGen;
        uint32_t command;
        bool ownConfig;
        int result;
        size_t scans;
    } cases[] = {
        {"program", true, 66, false, SN_SCAN_FAILED, 4},
        {"verify scans nothing", true, 67, false, 0, 0},
        {"project's own configuration", true, 66, true, -3, 0},
        {"another generator", false, 66, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        if (c.scanGen) BindScan(false, "A1\nCANCEL\nA2\nFAIL\nA3\nA4\n");
        else Bind(1, 100);
        serials.SetProjectView({[] { return true; }, [&] { return c.ownConfig; }});
        Site(0).AdpEn[1] = 0;
        Site(0).SNIndex[0] = 7;
        EXPECT_EQ(serials.PreScanSN(sites[0].Site, c.command), c.result);
        if (c.scanGen) {
            EXPECT_EQ(Site(0).SNIndex[0], -1);
        }
        EXPECT_EQ(log.Contains("Sorry, The project is configured as SN enabled, Can't used Multi SN"), c.ownConfig);
        if (!c.scanGen) continue;
        const auto scans = Recorded("scan");
        EXPECT_EQ(scans.size(), c.scans);
        if (c.scans == 0) continue;
        EXPECT_NE(scans[0].find("socket=0"), std::string::npos);
        EXPECT_NE(scans[1].find("socket=2"), std::string::npos) << "socket 1 is not enabled";
        EXPECT_NE(scans[3].find("socket=4"), std::string::npos);
        EXPECT_TRUE(log.Contains("Cancel fetching SN Scan, Adapter Index=3, DevSN=SIM1"));
        EXPECT_TRUE(log.Contains("Fetching SN Scan failed, Adapter Index=5, DevSN=SIM1"));
    }
}

// Verify with the project's own serial-number configuration and no server: the programmer
// is put into server serial-number mode and every socket gets its scanned number, bound to
// its chip's UID.
TEST_F(JobSN, VerifyWithoutTheServerFetchesTheScannedNumbers) {
    BindScan(true);
    serials.SetProjectView({[] { return true; }, [] { return true; }});
    ASSERT_EQ(Site(0).pDev->SetMultiDirectMode(true), 0);
    RunPanelJob(0, 67);
    const auto st = progsim::GetDownloadState(Sim(0));
    ASSERT_EQ(st.Tags.count(0x20000120u), 1u);
    EXPECT_EQ(st.Tags.at(0x20000120u), std::string("\x01\0\0\0", 4));
    ASSERT_EQ(st.MultiSN.size(), 1u);
    ASSERT_EQ(st.MultiSN[0].size(), 8u);
    for (uint32_t s = 0; s < 8; ++s) EXPECT_EQ(st.MultiSN[0][s].Index, s + 1);
    EXPECT_EQ(Recorded("setuid").size(), 8u);
    EXPECT_TRUE(log.Contains("SN Index=8 is fetched, Write at A1 SKT[8]"));
    EXPECT_EQ(CommandCount(0, 67), 1u);
    // The job holds the numbers it fetched, as a Program job does: each chip's number is
    // judged after the job (all passed: each told used, none back in the reuse queue).
    const std::vector<std::string> told = Recorded("tell ");
    for (uint32_t i = 1; i <= 8; ++i)
        EXPECT_EQ(std::count(told.begin(), told.end(), "tell " + std::to_string(i) + " 1"), 1) << "number " << i;
    EXPECT_TRUE(Reuse().empty());
}

// The same road when the programmer refuses the numbers: they are given back to the
// provider (a scanning generator queues none for reuse) and the Verify does not run
// without them; the job fails with the download's error.
TEST_F(JobSNFaults, VerifyWhoseScannedNumbersAreRefusedGivesThemBackAndDoesNotRun) {
    BindScan(true);
    serials.SetProjectView({[] { return true; }, [] { return true; }});
    ASSERT_EQ(Site(1).pDev->SetMultiDirectMode(true), 0);
    RunPanelJob(1, 67);
    EXPECT_EQ(CommandCount(1, 67), 0u);
    EXPECT_TRUE(log.Contains("[Site:A2]The serial numbers were not downloaded, Ret=-38: they go back"));
    EXPECT_TRUE(log.Contains("SN Index(es) of the failed job put back to the reuse queue"));
    EXPECT_TRUE(log.Contains("[Site:A2]Verify failed, RtnCode:-38"));
    EXPECT_TRUE(Recorded("tell ").empty()) << "no number was used";
}

// Verify with the server but without UIDs ("UIDEn" "0"): the layout goes to the programmer,
// which reads those bytes back and asks for their check; sockets whose bytes the server
// knows get them again, the others the layout filled with 0xFF.
class JobSNVerifyByBytes : public JobSN {
protected:
    void SetUp() override {
        SimExtra[0] = {{"snverify", "1"}};
        JobSN::SetUp();
    }
};

TEST_F(JobSNVerifyByBytes, TheLayoutGoesToTheProgrammerAndTheKnownBytesComeBack) {
    server.Settings().Parameters =
        "{\"UIDEn\":\"0\",\"SNTCalc\":\"260101\",\"SNGroup\":\"1\",\"SNInfo\":[{\"SNLocation\":\"0x100\",\"SNLen\":\"0x2\"}]}";
    auto block = [](uint8_t socket, uint8_t fill) {
        std::string b = std::string("\x01\0\0\0\0\x01\0\0\0\0\0\0\x02\0\0\0", 16);
        return b + std::string(2, char(fill));
    };
    for (uint8_t k = 1; k <= 3; ++k) {
        const std::string b = block(k, k);
        server.Settings().KnownSNTs.insert(Crc32Buffer(b.size(), b.data()));
    }
    ConnectServer();
    client->TotalCount = 0;
    RunPanelJob(0, 67);

    EXPECT_EQ(progsim::IdentityOf(Sim(0))->SNCheckResults, (std::vector<uint32_t>{0x100, 0, 2}));
    const auto st = progsim::GetDownloadState(Sim(0));
    ASSERT_EQ(st.MultiSN.size(), 1u);
    ASSERT_EQ(st.MultiSN[0].size(), 8u);
    for (uint32_t s = 0; s < 8; ++s) {
        const auto& e = st.MultiSN[0][s];
        EXPECT_EQ(e.Socket, s);
        EXPECT_EQ(e.Index, s + 1);
        EXPECT_EQ(e.Data, block(uint8_t(s + 1), s < 3 ? uint8_t(s + 1) : 0xFF)) << s;
    }
    EXPECT_TRUE(log.Contains("skt[3]match ret pass"));
    EXPECT_TRUE(log.Contains("SKT[4]:verify failed, is not matched in database"));
    EXPECT_EQ(CommandCount(0, 67), 1u);
}

namespace {
// The production record of programmed numbers: keeps what it is given and sends each
// record to the server through the client (no local files).
class RecordingBuilder : public ISNDataFileBuilder {
public:
    explicit RecordingBuilder(CSNClientMng& client) { m_sender.SetClient(&client); }
    void WriteSNBuildData(int socket, const char* devText, const SNBuildRecord& record) override {
        {
            std::lock_guard<std::mutex> g(Lock);
            Records[socket] = record;
            Devices.insert(devText);
        }
        m_sender.WriteSNBuildData(socket, devText, record);
    }
    std::mutex Lock;
    std::map<int, SNBuildRecord> Records;
    std::set<std::string> Devices;

private:
    sndata::CBuildSNDataFile m_sender;
};
}  // namespace

// With the server check: the panel's label map holds each socket's number and UID, and
// every passed socket's build record (its number's data and its chip's UID) reaches the
// production record.
TEST_F(JobSN, TheServerPathRecordsLabelsAndBuildRecords) {
    GetDevMng().m_setting.SysLogEnable = 1;
    ConnectServer();
    RecordingBuilder builder(*client);
    ISNDataFileBuilder* kept = ProjInfo().m_Services.pSNData;
    ProjInfo().m_Services.pSNData = &builder;
    ASSERT_TRUE(RunJob(0));
    ProjInfo().m_Services.pSNData = kept;

    const auto labels = serials.SocketLabels(CString("A1"));
    ASSERT_EQ(labels.size(), 8u);
    for (int s = 0; s < 8; ++s) {
        SCOPED_TRACE(s);
        const SktLabelInfo& l = labels.at(s);
        EXPECT_EQ(l.SktNum, s + 1);
        EXPECT_EQ(l.SNLabelId, CString::Formatted("%d", s + 1));
        EXPECT_EQ(l.UID.str(), Hex(progsim::SimChipUID("SIM1", uint32_t(s + 1))));
    }
    ASSERT_EQ(builder.Records.size(), 8u);
    EXPECT_EQ(builder.Devices, (std::set<std::string>{"A1"}));
    for (int s = 0; s < 8; ++s) {
        SCOPED_TRACE(s);
        const SNBuildRecord& r = builder.Records.at(s);
        const std::string data = sntest::TestData(uint32_t(s + 1));
        const std::string uid = progsim::SimChipUID("SIM1", uint32_t(s + 1));
        EXPECT_EQ(r.Row.ProgramIndex, uint32_t(s + 1));
        EXPECT_EQ(r.SNDataLen, data.size());
        EXPECT_EQ(std::string(r.SNData.begin(), r.SNData.end()), data);
        EXPECT_EQ(r.UIDLen, uid.size());
        EXPECT_EQ(std::string(r.UID.begin(), r.UID.end()), uid);
    }
    EXPECT_EQ(Site(0).PassCnt[0], 8u) << "every insert accepted";
    SNBuildRecord left;
    EXPECT_FALSE(serials.FindBuildRecord(CString("A1"), 0, 1, left)) << "handed on, not kept";
}

// The server's repeat-check reply is outside input: numbers of any size or type name no
// socket (an int conversion of 1e20 used to end the program), and only a positive result
// marks a socket repeated.
TEST(RepeatCheckReply, OnlyPositiveResultsOfSocketsInRangeAreRepeated) {
    struct Case {
        const char* reply;
        bool json;
        std::set<int> repeated;
    } cases[] = {
        {R"({"List":[{"skt_idx":0,"Repeat_Ret":1},{"skt_idx":3,"Repeat_Ret":0},{"skt_idx":5,"Repeat_Ret":2}]})", true, {0, 5}},
        {R"({"List":[{"skt_idx":1,"Repeat_Ret":1e20},{"skt_idx":2,"Repeat_Ret":-1e20}]})", true, {1}},
        {R"({"List":[{"skt_idx":1e20,"Repeat_Ret":1},{"skt_idx":-3,"Repeat_Ret":1},{"skt_idx":"2","Repeat_Ret":1}]})", true, {}},
        {R"({"List":[{"skt_idx":4294967296,"Repeat_Ret":1},{"skt_idx":[1],"Repeat_Ret":1},7,null]})", true, {}},
        {R"({"List":{"skt_idx":1,"Repeat_Ret":1}})", true, {}},
        {R"([1,2])", false, {}},
        {"not json", false, {}},
    };
    for (const Case& c : cases) {
        std::set<int> repeated;
        EXPECT_EQ(ReadRepeatedSockets(c.reply, repeated), c.json) << c.reply;
        EXPECT_EQ(repeated, c.repeated) << c.reply;
    }
    // A reply nested past any real one is no JSON here; the parser never throws it at the job.
    std::set<int> repeated;
    EXPECT_FALSE(ReadRepeatedSockets(std::string(100000, '['), repeated));
    EXPECT_TRUE(repeated.empty());
}

// The server goes away while chips pass (their server records wait for it), comes back and
// then refuses the next job's numbers: every refused chip fails. The records that waited
// are answered first on the same connection, for the same site and sockets; their answers
// are theirs, not the later chips'.
TEST_F(JobSN, RefusalsAfterAnOutageAreTheRefusedChipsOwn) {
    // No automatic renewal while the server is away (it would race the outage's job with
    // its connect attempts): the test brings the client back itself.
    ConnectServer(60000);
    sndata::CBuildSNDataFile record;
    record.SetClient(client.get());
    const std::string sample = sntest::TestData(1);
    ASSERT_EQ(record.CreateDestFile(fsx::Join(testsupport::ProgramFolder(), "tools/sndatafile/tmp").c_str(), "C", "A",
                                    "0x0", "TestGen", std::vector<uint8_t>(sample.begin(), sample.end()), false),
              1);
    ISNDataFileBuilder* kept = ProjInfo().m_Services.pSNData;
    ProjInfo().m_Services.pSNData = &record;
    // The production report hears each chip's settled verdict.
    CReporter report;
    report.Install();
    ASSERT_EQ(report.AddSiteRecord(Site(0).SN, Site(0).Alias, 8), 0);

    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(Site(0).PassCnt[0], 8u) << "numbers 1-8 accepted";

    const int port = server.Port();
    server.Stop();
    for (int i = 0; i < 500 && client->IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(client->IsConnected());
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(Site(0).PassCnt[0], 16u) << "numbers 9-16 pass; their server records wait";
    EXPECT_EQ(record.PendingForServer(), 8u);

    // Back, and numbers 17-24 are already recorded elsewhere.
    for (uint32_t i = 17; i <= 24; ++i) {
        const std::string d = sntest::TestData(i);
        server.Settings().RefusedSNTs.insert(Crc32Buffer(uint32_t(d.size()), reinterpret_cast<const uint8_t*>(d.data())));
    }
    // A slow server: each answer comes a while after its record.
    server.SetReplyFault(snnet::SERVER_INSERT_DB_RESULT_S2C, {snsim::ReplyFault::Late, 300});
    ASSERT_TRUE(server.Start("127.0.0.1", port));
    ASSERT_TRUE(client->Reconnect());
    ASSERT_TRUE(RunJob(0));
    ProjInfo().m_Services.pSNData = kept;
    EXPECT_EQ(Site(0).PassCnt[0], 16u) << "the 8 refused chips fail";
    EXPECT_EQ(Site(0).FailCnt[0], 8u);
    EXPECT_EQ(record.PendingForServer(), 0u);
    EXPECT_EQ(server.Recorded().size(), 16u) << "1-16 recorded by the server, 17-24 refused";
    const std::vector<uint32_t> reuse = Reuse();
    for (uint32_t i = 17; i <= 24; ++i) EXPECT_EQ(std::count(reuse.begin(), reuse.end(), i), 0) << "spent: " << i;
    // The report counts what the counters counted: the refused chips as failures with the
    // server's word, never as passes first.
    int pass = -1, fail = -1;
    ASSERT_EQ(report.GetSiteTotals(Site(0).SN, pass, fail), 0);
    EXPECT_EQ(pass, 16);
    EXPECT_EQ(fail, 8);
    for (const SiteReport& r : report.GetSiteReports())
        for (int s = 0; s < 8; ++s) {
            int32_t refused = 0;
            for (const AdapterStat& a : r.Adapters[s]) {
                auto it = a.ErrCodes.find(kReportSNServerFailWord);
                if (it != a.ErrCodes.end()) refused += it->second;
            }
            EXPECT_EQ(refused, 1) << "socket " << s;
        }
}
