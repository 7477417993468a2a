// The device manager against simulated programmers on loopback: scan, connect, identify,
// lookups, release and network settings. Each test process uses its own UDP ports (see
// NetDiscoveryTest) and TCP ports chosen by the system.
#include <gtest/gtest.h>


#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include "devices/sites/DevMng.h"
#include "devices/link/DevNet.h"
#include "devices/link/KestroDev.h"
#include "devices/sites/ModelTable.h"
#include "devices/sites/OEM.h"
#include "devices/sites/SiteCommands.h"
#include "devices/sites/SiteIdentity.h"
#include "devices/link/UdpSocket.h"
#include "foundation/LogMsg.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/DeviceFakes.h"
#include "tests/support/devices/SimBench.h"
#include "tools/progsim/SiteCommands.h"

namespace {

using fakes::Bench;

struct ListSink : CDevListBase {
    std::vector<SitePtr> sites;
    void AddSite(const SitePtr& s) override { sites.push_back(s); }
};

// The folder where site logs opened from now on are written.
std::string SiteLogFolder() {
    LoadLogSetting();
    fsx::MakeDirs(GetLogRootPath().str());
    CString day;
    EXPECT_EQ(CreateLogDayDir("sitelogs", day), 0);
    return day.str();
}

// The text of the site logs in folder whose file name starts with name.
std::string SiteLogText(const std::string& folder, const std::string& name) {
    std::string all;
    for (const std::string& file : fsx::ListDir(folder)) {
        std::string text;
        if (file.rfind(name + "-SiteLog-", 0) == 0 && fsx::ReadFile(folder + "/" + file, text)) all += text;
    }
    return all;
}

TEST(DevMngTest, ScanConnectIdentifyAndReleaseThreeFamilies) {
    Bench bench(kDiscoveryReceiveTimeoutMs);
    bench.Add("SN6101", "127.0.6.101", "KX200");
    bench.Add("SN6102", "127.0.6.102", "", 1, {{"sdjson", R"({"SDCardStatus":"Ready","SDSize":16384})"}});
    bench.Add("SN6103", "127.0.6.103", "KX100", 8, {{"oldsettings", "1"}});
    bench.Start();
    CDevMng& mng = GetDevMng();

    ASSERT_EQ(mng.ScanNet(), 0);
    ASSERT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 3);
    for (const SitePtr& s : mng.GetSites(QUEUE_SCANNED)) {
        EXPECT_EQ(s->Link, SITE_LINK_NET);
        EXPECT_NE(s->pDev, nullptr);
    }

    ListSink list;
    for (const char* sn : {"SN6101", "SN6102", "SN6103"}) EXPECT_EQ(mng.ConnectSite(&list, sn), 0) << sn;
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 0);
    ASSERT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 3);
    EXPECT_EQ(list.sites.size(), 3u);

    struct Expect {
        const char* sn;
        int family;
        uint8_t sockets;
        const char* db;
    } expect[] = {{"SN6101", 2, 8, "chipdata_KX200.dbs"},
                  {"SN6102", 1, 1, "chipdata_KX100.dbs"},
                  {"SN6103", 3, 8, "DBK05.dbs"}};
    for (size_t i = 0; i < 3; ++i) {
        SitePtr s = mng.FindSiteBySN(QUEUE_CONNECTED, expect[i].sn);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->State, SITE_STATE_NET_CONNECTED);
        EXPECT_EQ(GetModelFamily(s->Type), expect[i].family);
        EXPECT_EQ(s->AdpNum, expect[i].sockets);
        EXPECT_EQ(GetDBName(s->Type), expect[i].db);
        EXPECT_EQ(s->FwVersion, "V0.80");
        EXPECT_FALSE(s->PCName.IsEmpty());
        std::lock_guard<std::mutex> lock(bench.Id(i).Lock);
        EXPECT_EQ(s->PCName, bench.Id(i).PCName);   // the PC told the programmer who it is
        EXPECT_EQ(s->PCIP, bench.Id(i).PCIP);
        // The address is the PC's end of the connection to the site, loopback here.
        EXPECT_EQ(s->PCIP, "127.0.0.1");
    }
    SitePtr single = mng.FindSiteBySN(QUEUE_CONNECTED, "SN6102");
    EXPECT_EQ(single->SDCardStatus, "Ready");
    EXPECT_EQ(single->SDSize, 16384u);
    SitePtr old = mng.FindSiteBySN(QUEUE_CONNECTED, "SN6103");
    const uint16_t year = old->Setting.Year;  // packed: copied out before the comparison
    const uint32_t percent = old->Setting.NotifyPercent;
    EXPECT_EQ(year, 2024);
    EXPECT_EQ(percent, 0u);
    EXPECT_EQ(mng.GetConnectedDevType(), "KX200");

    EXPECT_EQ(mng.SortConnectedSites(), 0);
    EXPECT_EQ(mng.ReleaseAllSites(), 1);
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 0);
    for (size_t i = 0; i < 3; ++i) {
        std::lock_guard<std::mutex> lock(bench.Id(i).Lock);
        EXPECT_EQ(bench.Id(i).Releases, 1u) << i;
    }
}

TEST(DevMngTest, ConnectRefusals) {
    Bench bench;
    bench.Add("SN6111", "127.0.6.111", "KX200");
    bench.Add("SN6112", "127.0.6.112", "KX100");
    bench.Add("SN6113", "127.0.6.113", "KX200", 8, {{"state", "1"}});
    bench.Start();
    CDevMng& mng = GetDevMng();
    mng.m_setting.MatchDevTypeEn = 1;
    testsupport::LogCapture log;

    ASSERT_EQ(mng.ScanNet(), 0);
    ASSERT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 3);
    EXPECT_EQ(mng.ConnectSite(nullptr, "NOPE"), -3);
    EXPECT_TRUE(log.Contains("Can't find DevSN=NOPE at scanned queue"));

    ASSERT_EQ(mng.ConnectSite(nullptr, "SN6111"), 0);
    EXPECT_EQ(mng.ConnectSite(nullptr, "SN6112"), -37);
    EXPECT_TRUE(log.Contains("The SN6112 is not KX200 which type is the connected"));
    EXPECT_EQ(mng.FindSiteBySN(QUEUE_SCANNED, "SN6112"), nullptr);
    EXPECT_EQ(mng.FindSiteBySN(QUEUE_CONNECTED, "SN6112"), nullptr);

    EXPECT_EQ(mng.ConnectSite(nullptr, "SN6113"), -36);   // the programmer is not idle
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 0);
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 1);
    // Refused sites were never asked anything.
    EXPECT_TRUE(bench.Site(1).CommandCodes().empty());
    EXPECT_TRUE(bench.Site(2).CommandCodes().empty());
}

TEST(DevMngTest, SiteThatStopsAnsweringMidConnectLeavesNoRecord) {
    Bench bench;
    bench.Add("SN6121", "127.0.6.121", "KX200");
    bench.Add("SN6122", "127.0.6.122", "KX200");
    bench.Add("SN6123", "127.0.6.123", "KX200", 8, {{"siteinfocut", "10"}});   // identity cut in the alias
    bench.Start();
    progsim::Fault drop;
    drop.Drop = true;
    bench.Site(0).SetFault(15, drop);
    progsim::Fault refuse;
    refuse.Status = 7;
    bench.Site(1).SetFault(15, refuse);
    CDevMng& mng = GetDevMng();
    ASSERT_EQ(mng.ScanNet(), 0);
    EXPECT_LT(mng.ConnectSite(nullptr, "SN6121"), 0);
    EXPECT_EQ(mng.ConnectSite(nullptr, "SN6122"), 7);
    {
        testsupport::LogCapture log;
        EXPECT_EQ(mng.ConnectSite(nullptr, "SN6123"), -15);
        EXPECT_TRUE(log.Contains("Connect SN6123 failed: its site information is malformed (10 bytes)"));
        std::lock_guard<std::mutex> lock(bench.Id(2).Lock);
        EXPECT_EQ(bench.Id(2).Releases, 1u);
    }
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 0);
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 0);
    // A new scan finds them all again.
    ASSERT_EQ(mng.ScanNet(), 0);
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 3);
}

// A bench of 32 connects side by side: every answering site is asked for its identity while
// the others are (each programmer holds its answer until all have been asked, or a second
// has passed); the connected queue and the list keep the scanned order; a site that is
// silent, refuses or is gone fails alone with the answer ConnectSite gives it.
TEST(DevMngTest, ThirtyTwoSitesConnectSideBySideInTheScannedOrder) {
    constexpr int kSites = 32;
    constexpr size_t kSilent = 4, kRefusing = 9, kGone = 20;
    Bench bench;
    for (int i = 0; i < kSites; ++i)
        bench.Add("SN69" + std::to_string(10 + i), "127.0.9." + std::to_string(i + 1), "KX200");
    bench.Start();
    std::mutex lock;
    std::condition_variable cv;
    int asked = 0, together = 0;
    const int answering = kSites - 2;   // the refusing site answers before its handler, the gone one never
    for (int i = 0; i < kSites; ++i) {
        bench.Site(size_t(i)).SetHandler(CMD_GET_SITE_INFO, [&](progsim::Session& session, const progsim::Command& c) {
            std::unique_lock<std::mutex> lk(lock);
            ++asked;
            cv.notify_all();
            if (cv.wait_for(lk, std::chrono::seconds(1), [&] { return asked >= answering; })) ++together;
            lk.unlock();
            return progsim::FindCommand(CMD_GET_SITE_INFO)(session, c);
        });
    }
    progsim::Fault silent;
    silent.Silent = true;
    bench.Site(kSilent).SetFault(CMD_GET_SITE_INFO, silent);
    progsim::Fault refuse;
    refuse.Status = 7;
    bench.Site(kRefusing).SetFault(CMD_GET_SITE_INFO, refuse);
    CDevMng& mng = GetDevMng();
    ASSERT_EQ(mng.ScanNet(), 0);
    bench.Site(kGone).Stop();   // gone between the scan and the connect
    std::vector<CString> sns;
    for (const SitePtr& s : mng.GetSites(QUEUE_SCANNED)) sns.push_back(s->SN);
    ASSERT_EQ(sns.size(), size_t(kSites));

    ListSink list;
    const std::vector<int> answers = mng.ConnectSites(&list, sns);
    ASSERT_EQ(answers.size(), sns.size());
    EXPECT_EQ(together, answering);
    std::vector<std::string> expected;
    for (size_t i = 0; i < sns.size(); ++i) {
        const std::string sn = sns[i].str();
        if (sn == bench.Site(kSilent).Config().SN) {
            EXPECT_LT(answers[i], 0) << sn;
        } else if (sn == bench.Site(kRefusing).Config().SN) {
            EXPECT_EQ(answers[i], 7) << sn;
        } else if (sn == bench.Site(kGone).Config().SN) {
            EXPECT_EQ(answers[i], -36) << sn;
        } else {
            EXPECT_EQ(answers[i], 0) << sn;
            expected.push_back(sn);
        }
    }
    std::vector<std::string> queued, listed;
    for (const SitePtr& s : mng.GetSites(QUEUE_CONNECTED)) queued.push_back(s->SN.str());
    for (const SitePtr& s : list.sites) listed.push_back(s->SN.str());
    EXPECT_EQ(queued, expected);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 0);
    // The same SN twice: the second is refused as ConnectSite refuses it, without a word to
    // the programmer.
    ASSERT_EQ(mng.ScanNet(), 0);
    const CString again = CString(expected.front().c_str());
    EXPECT_EQ(mng.ConnectSites(nullptr, {again, again}), (std::vector<int>{DEVMNG_ALREADY_CONNECTED, -3}));
}

SiteInfo* Record(const char* sn, const char* alias, uint32_t link = SITE_LINK_NET) {
    auto* s = new SiteInfo();
    s->SN = sn;
    s->Alias = alias;
    s->Link = link;
    return s;
}

TEST(DevMngTest, LookupsAndRelease) {
    ResetDevMng();
    CDevMng& mng = GetDevMng();
    SiteInfo* a = Record("S1", "Left");
    SiteInfo* b = Record("S2", "Twin");
    SiteInfo* c = Record("S3", "Twin");
    SiteInfo* d = Record("S1", "Right");   // same SN, newer
    for (SiteInfo* s : {a, b, c, d}) ASSERT_EQ(mng.AppendSite(QUEUE_CONNECTED, s), 0);
    EXPECT_EQ(d->Index, 4u);

    EXPECT_EQ(mng.FindSiteBySN(QUEUE_CONNECTED, "S1").get(), d);
    EXPECT_EQ(mng.FindSiteBySN(QUEUE_CONNECTED, "S9"), nullptr);
    EXPECT_EQ(mng.FindSiteBySN(QUEUE_SCANNED, "S1"), nullptr);
    EXPECT_EQ(mng.FindSiteBySN(5, "S1"), nullptr);

    int err = 99;
    EXPECT_EQ(mng.FindSiteByAlias(QUEUE_CONNECTED, "Left", err).get(), a);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(mng.FindSiteByAlias(QUEUE_CONNECTED, "Twin", err), nullptr);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(mng.FindSiteByAlias(QUEUE_CONNECTED, "None", err), nullptr);
    EXPECT_EQ(err, -3);
    EXPECT_EQ(mng.FindSiteByAlias(0, "Left", err), nullptr);
    EXPECT_EQ(err, -2);
    err = 42;
    EXPECT_EQ(mng.FindSiteByAlias(QUEUE_CONNECTED, "", err), nullptr);
    EXPECT_EQ(err, 42);
    EXPECT_EQ(mng.GetSiteCount(7), 0);

    a->PassCnt[3] = 5;
    a->FailCnt[6] = 2;
    a->SktErrCode[6] = 0x2074;
    a->SktErrCode[7] = 0x2075;
    EXPECT_EQ(mng.ResetAllSitesStatistics(), 1);
    EXPECT_EQ(a->PassCnt[3], 0u);
    EXPECT_EQ(a->FailCnt[6], 0u);
    EXPECT_EQ(a->SktErrCode[6], 0u);
    EXPECT_EQ(a->SktErrCode[7], 0x2075u);

    EXPECT_EQ(mng.SortConnectedSites(), 0);
    std::vector<SiteInfo*> sorted = SitePointers(mng.GetSites(QUEUE_CONNECTED));
    EXPECT_EQ(sorted, (std::vector<SiteInfo*>{a, d, b, c}));   // stable by SN

    ListSink list;
    EXPECT_EQ(mng.ShowConnectedSites(&list), 0);
    EXPECT_EQ(list.sites.size(), 4u);
    EXPECT_EQ(mng.ShowScannedSites(nullptr), 0);

    mng.m_setting.BuildVersion = "B-17";
    ASSERT_EQ(mng.CreateOEM("Quorvel"), 0);
    EXPECT_EQ(mng.m_pOEM->GetName(), "Quorvel");
    EXPECT_EQ(mng.m_pOEM->GetBuildVersion(), "B-17");
    COEMBase::SetFactory([](const char*) -> COEMBase* { return nullptr; });
    EXPECT_EQ(mng.CreateOEM("Norvane"), -1);
    COEMBase::SetFactory(nullptr);

    EXPECT_EQ(mng.ReleaseDev(QUEUE_CONNECTED, "S1"), 1);   // both records with S1
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 2);
    EXPECT_EQ(mng.ReleaseDev(QUEUE_CONNECTED, "S1"), 0);
    EXPECT_EQ(mng.ReleaseAllDev(3), 0);
    EXPECT_EQ(mng.ReleaseAllDev(QUEUE_CONNECTED), 1);
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 0);
}

// A remote job of the site: two device commands with the PC's own work between them,
// then the worker ends.
int32_t TwoCommandJob(MSG, void* data) {
    CKestroDev* dev = static_cast<SiteInfo*>(data)->pDev;
    dev->DoCmd(70, nullptr, 0, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    dev->DoCmd(70, nullptr, 0, nullptr);
    return 1;
}

TEST(DevMngTest, ReleaseLetsTheSitesRemoteJobEndFirst) {
    ResetDevMng();
    CDevMng& mng = GetDevMng();
    progsim::SiteConfig cfg;
    cfg.Port = 0;
    cfg.SN = "SN6190";
    progsim::SimSite sim(cfg);
    ASSERT_TRUE(sim.Start());
    sim.SetHandler(70, [](progsim::Session& s, const progsim::Command&) {
        s.Work(150, false);
        return progsim::Reply();
    });
    auto* site = new SiteInfo();
    site->SN = "SN6190";
    site->IP = "127.0.0.1";
    site->State = SITE_STATE_NET_CONNECTED;
    auto* dev = new CDevNet(sim.Port());
    ASSERT_TRUE(dev->Open(site));
    site->pDev = dev;
    ASSERT_EQ(mng.AppendSite(QUEUE_CONNECTED, site), 0);

    site->RmtJobWorker.SetCallback(TwoCommandJob);
    site->RmtJobWorker.SetUserData(site);
    ASSERT_EQ(site->RmtJobWorker.Start(), 1);
    ASSERT_TRUE(site->RmtJobWorker.PostThreadMessage(WM_USER + 1));
    ASSERT_TRUE(sim.WaitForCommands(1, 5000));
    // Released while the job runs: the job's commands all reach the programmer before the
    // release command, and none runs on a device that is gone.
    EXPECT_EQ(mng.ReleaseDev(QUEUE_CONNECTED, "SN6190"), 1);
    EXPECT_EQ(sim.CommandCodes(), (std::vector<uint32_t>{70, 70, 25}));
    sim.Stop();
}

TEST(DevMngTest, UnpluggedUsbSiteIsReleasedWithoutCommand) {
    Bench bench;
    bench.Add("SN6131", "127.0.6.131", "KX200");
    bench.Start();
    CDevMng& mng = GetDevMng();
    ASSERT_EQ(mng.ScanNet(), 0);
    ASSERT_EQ(mng.ConnectSite(nullptr, "SN6131"), 0);
    SitePtr s = mng.FindSiteBySN(QUEUE_CONNECTED, "SN6131");
    ASSERT_NE(s, nullptr);
    // Pretend it came over USB and its cable is gone.
    s->State = SITE_STATE_USB_CONNECTED;
    s->UsbLocation = "usb-1-2";
    testsupport::LogCapture log;
    EXPECT_EQ(mng.ReleaseDev(QUEUE_CONNECTED, "SN6131"), 1);
    EXPECT_TRUE(log.Contains("The Alias-SN6131 is unconnected with PC physically, Don't need to free it"));
    std::lock_guard<std::mutex> lock(bench.Id(0).Lock);
    EXPECT_EQ(bench.Id(0).Releases, 0u);
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 0);
}

TEST(DevMngTest, RepeatedAnswerKeepsTheLinkAndUsbSiteJoinsNet) {
    Bench bench;
    bench.Add("SN6141", "127.0.6.141", "KX200");
    bench.Add("SN6142", "127.0.6.142", "KX200");
    bench.Start();
    CDevMng& mng = GetDevMng();
    // SN6142 was found on the USB bus first.
    SiteInfo* usb = Record("SN6142", "", SITE_LINK_USB);
    ASSERT_EQ(mng.AppendSite(QUEUE_SCANNED, usb), 0);
    ASSERT_EQ(mng.ScanNet(), 0);
    // The second search stands for the repeated answer of a PC with two adapters.
    ASSERT_EQ(mng.ScanNet(), 0);
    ASSERT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 2);
    EXPECT_EQ(mng.FindSiteBySN(QUEUE_SCANNED, "SN6141")->Link, SITE_LINK_NET);
    EXPECT_EQ(usb->Link, SITE_LINK_USB | SITE_LINK_NET);
    EXPECT_EQ(mng.FindSiteBySN(QUEUE_SCANNED, "SN6141")->Index, 2u);
}

TEST(DevMngTest, ConnectAndReleaseAreRefusedWhileAScanRuns) {
    Bench bench(1500);
    bench.Add("SN6151", "127.0.6.151", "KX200");
    bench.Start();
    CDevMng& mng = GetDevMng();
    ASSERT_EQ(mng.ScanNet(), 0);
    std::thread scan([&] { mng.ScanNet(); });
    for (int i = 0; i < 500 && !mng.IsScanning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(mng.IsScanning());
    EXPECT_EQ(mng.ConnectSite(nullptr, "SN6151"), DEVMNG_SCAN_RUNNING);
    EXPECT_EQ(mng.ReleaseDev(QUEUE_SCANNED, "SN6151"), 0);
    EXPECT_EQ(mng.ScanNet(), DEVMNG_SCAN_RUNNING);
    scan.join();
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 1);
    EXPECT_EQ(mng.ConnectSite(nullptr, "SN6151"), 0);
}

TEST(DevMngTest, NetworkSettingsReachOnlyTheMatchingSite) {
    Bench bench;
    bench.Add("SN6161", "127.0.6.161", "KX200");
    bench.Add("SN6162", "127.0.6.162", "KX200");
    bench.Start();
    CDevMng& mng = GetDevMng();
    ASSERT_EQ(mng.ScanNet(), 0);
    SitePtr site = mng.FindSiteBySN(QUEUE_SCANNED, "SN6162");
    ASSERT_NE(site, nullptr);

    // Device closed, network only: over UDP.
    SiteNetInfo block;
    NetInfoFromSite(block, *site);
    SET_NET_FIELD_TEXT(block, Alias, "Renamed");
    block.Setting.Buzzer = 0;
    EXPECT_EQ(mng.SetSiteConfig(site.get(), block, 0), 0);
    EXPECT_EQ(PS_FIELD(bench.Id(1).Net->Get(), Alias), "Renamed");
    EXPECT_EQ(PS_FIELD(bench.Id(0).Net->Get(), Alias), "Alias-SN6161");

    // Device open: through the network-settings tag.
    ASSERT_EQ(mng.ConnectSite(nullptr, "SN6162"), 0);
    SET_NET_FIELD_TEXT(block, Alias, "Again");
    EXPECT_EQ(mng.SetSiteConfig(site.get(), block, 0), 0);
    EXPECT_EQ(PS_FIELD(bench.Id(1).Net->Get(), Alias), "Again");
    EXPECT_EQ(PS_FIELD(bench.Id(0).Net->Get(), Alias), "Alias-SN6161");

    // The open programmer refuses a block that is not its own: the refusal is the answer.
    SiteNetInfo other = block;
    SET_NET_FIELD_TEXT(other, SN, "SN6161");
    SET_NET_FIELD_TEXT(other, Alias, "Stolen");
    EXPECT_EQ(mng.SetSiteConfig(site.get(), other, 0), 0xFF);
    EXPECT_EQ(PS_FIELD(bench.Id(1).Net->Get(), Alias), "Again");

    SiteInfo bare;
    EXPECT_EQ(mng.SetSiteConfig(&bare, block, 0), -3);
}

TEST(DevMngTest, SearchThatCannotBeSentIsReported) {
    ResetDevMng();
    CDevMng& mng = GetDevMng();
    NetScanOptions o;
    o.BroadcastAddr = "not-an-address";
    o.BindAddr = "127.0.0.1";
    o.PCPort = CUdpSocket::PickFreePort();
    mng.SetNetScanOverride(&o);
    EXPECT_EQ(mng.ScanNet(), -33);
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 0);
    SiteInfo site;
    site.pDev = nullptr;
    SiteNetInfo block{};
    EXPECT_EQ(mng.SetSiteConfigByUDP(0, block, &site), -38);
}

TEST(DevMngTest, BottomBoardAndUIDs) {
    Bench bench;
    bench.Add("SN6171", "127.0.6.171", "KX100", 8, {{"btmboard", "BtmBoard-QB02"}, {"btmuid", "0x42"}, {"uidfail", "0x04"}});
    bench.Add("SN6172", "127.0.6.172", "KX050", 8);
    bench.Start();
    CDevMng& mng = GetDevMng();
    const std::string logs = SiteLogFolder();
    ASSERT_EQ(mng.ScanNet(), 0);
    ASSERT_EQ(mng.ConnectSite(nullptr, "SN6171"), 0);
    // Connecting ends the site log the site had, so that its next one is a new file.
    OpenSiteLog("SN6172", "Before");
    ASSERT_EQ(mng.ConnectSite(nullptr, "SN6172"), 0);
    OpenSiteLog("SN6172", "After");
    SiteLog(LOG_NORMAL, "SN6172", "%s", "after connect");
    EXPECT_NE(SiteLogText(logs, "After").find("after connect"), std::string::npos);
    EXPECT_EQ(SiteLogText(logs, "Before").find("after connect"), std::string::npos);
    SitePtr s = mng.FindSiteBySN(QUEUE_CONNECTED, "SN6171");
    SitePtr none = mng.FindSiteBySN(QUEUE_CONNECTED, "SN6172");

    testsupport::LogCapture log;
    OpenSiteLog("SN6171", "Board");   // site logs are kept under the serial number
    ASSERT_EQ(GetBottomBoardInfo(s->pDev), 0);
    EXPECT_EQ(s->BtmBoardFlag, 1);
    EXPECT_EQ(s->BtmBoardUID, 0x42u);
    EXPECT_TRUE(HasEMMCBtmBoard(*s));
    EXPECT_EQ(MatchBtmBoardType(s->pDev), 2);
    EXPECT_TRUE(log.Contains("[Site:Alias-SN6171]Detect BtmBoard-QB02 [42] in"));
    EXPECT_NE(SiteLogText(logs, "Board").find("[Site:Alias-SN6171]Detect BtmBoard-QB02 [42] in"), std::string::npos);

    bench.Site(1).ClearCommands();
    ASSERT_EQ(GetBottomBoardInfo(none->pDev), 0);
    EXPECT_EQ(none->BtmBoardFlag, 0);
    EXPECT_EQ(MatchBtmBoardType(none->pDev), 1);
    EXPECT_EQ(bench.Site(1).CommandCodes().size(), 1u);   // no board: no UID question

    // One socket at a time, before any all-socket block arrived.
    CSerial single;
    ASSERT_EQ(GetSKTChipUID(s->pDev, single, 5), 0);
    ASSERT_EQ(single.GetLength(), 4u + 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(single.GetBuffer()) + 4, 8), progsim::SimChipUID("SN6171", 5));
    CSerial refused;
    EXPECT_EQ(GetSKTChipUID(s->pDev, refused, 3), 255);
    EXPECT_TRUE(log.Contains("Driver not support to fetch Unique ID"));
    {
        // With the remote service running the UID goes to the remote client and still
        // comes back to the caller.
        fakes::FakeRemote remote;
        CSerial viaRemote;
        ASSERT_EQ(GetSKTChipUID(s->pDev, viaRemote, 4), 0);
        ASSERT_EQ(viaRemote.GetLength(), 4u + 8);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(viaRemote.GetBuffer()) + 4, 8),
                  progsim::SimChipUID("SN6171", 4));
        std::lock_guard<std::mutex> lock(remote.Lock);
        ASSERT_EQ(remote.Custom.size(), 1u);
        EXPECT_EQ(remote.Custom[0].first, 0x20000300u);
    }

    CSerial all;
    ASSERT_EQ(FetchAllSKTChipUID(s->pDev, all), 0);
    EXPECT_EQ(all.GetLength(), 4u + 8 * 8);
    EXPECT_EQ(s->pDev->m_uidFetch, 0u);
    CSerial one;
    ASSERT_EQ(GetSKTChipUID(s->pDev, one, 2), 0);
    EXPECT_EQ(one.GetLength(), 4u + 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(one.GetBuffer()) + 4, 8), progsim::SimChipUID("SN6171", 2));
    CSerial failed;
    EXPECT_EQ(GetSKTChipUID(s->pDev, failed, 3), -1);

    UpdateSNUIDMap(s->pDev, 0, 0, true);
    CString hex;
    const std::string uid1 = progsim::SimChipUID("SN6171", 1);
    for (unsigned char ch : uid1) hex.AppendFormat("%02X", ch);
    EXPECT_EQ(s->pDev->m_sktLabelMap[0].UID, hex);
    EXPECT_EQ(s->pDev->m_sktLabelMap[7].SktNum, 8u);
    UpdateSNUIDMap(s->pDev, 4, 17, false);
    EXPECT_EQ(s->pDev->m_sktLabelMap[4].Label, "17");

    // A programmer that refuses the custom command without sending anything back.
    bench.Site(0).SetHandler(163, [](progsim::Session&, const progsim::Command&) {
        progsim::Reply r;
        r.Status = 9;
        return r;
    });
    log.Clear();
    EXPECT_EQ(GetBottomBoardInfo(s->pDev), 9);
    EXPECT_TRUE(log.Contains("[Site:Alias-SN6171]Get bottom board information failed"));
    EXPECT_NE(SiteLogText(logs, "Board").find("[Site:Alias-SN6171]Get bottom board information failed"),
              std::string::npos);
    s->AllUIDReceived = 0;
    CSerial none2;
    EXPECT_EQ(FetchAllSKTChipUID(s->pDev, none2), 9);
    EXPECT_EQ(s->pDev->m_uidFetch, 0u);
    EXPECT_EQ(none2.GetLength(), 0u);
    EXPECT_TRUE(log.Contains("Driver not support to fetch UID in one time"));
    // A programmer that ends the UID question without sending the UID: a failed question,
    // never an empty UID (nor the one an earlier question brought for another socket).
    bench.Site(0).SetHandler(163, [](progsim::Session&, const progsim::Command&) { return progsim::Reply(); });
    CSerial silent;
    log.Clear();
    EXPECT_EQ(GetSKTChipUID(s->pDev, silent, 6), -1);
    EXPECT_EQ(silent.GetLength(), 0u);
    EXPECT_TRUE(log.Contains("Site[Alias-SN6171] SKT[6] Get UID Failed"));
    bench.Site(0).SetHandler(163, progsim::FindCommand(163));

    EXPECT_EQ(SendSNCheckRet(s->pDev, {{{1, 2, 3}}, {{4, 5, 6}}}), 0);
    std::lock_guard<std::mutex> lock(bench.Id(0).Lock);
    EXPECT_EQ(bench.Id(0).SNCheckResults, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

std::atomic<int> g_managerAsked{0};

TEST(DevMngTest, ResetReleasesSitesWhoseTagsAskForTheManager) {
    Bench bench;
    bench.Add("SN6181", "127.0.6.181", "KX200");
    bench.Start();
    CDevMng& mng = GetDevMng();
    ASSERT_EQ(mng.ScanNet(), 0);
    ASSERT_EQ(mng.ConnectSite(nullptr, "SN6181"), 0);
    SitePtr site = mng.FindSiteBySN(QUEUE_CONNECTED, "SN6181");
    ASSERT_NE(site, nullptr);
    // The programmer answers the release with a tag whose handler reads the manager's
    // settings, as the UID and serial-number tags do.
    constexpr uint32_t kTag = 0x2000ABCD;
    site->pDev->RegisterTagHandler(kTag, nullptr, [](CKestroDev*, void*, uint32_t, uint32_t, const uint8_t*) {
        (void)GetDevMng().m_setting;
        ++g_managerAsked;
        return 0;
    });
    bench.Site(0).SetHandler(25, [&](progsim::Session& s, const progsim::Command& c) {
        s.SendTag(kTag, "");
        return progsim::FindCommand(25)(s, c);
    });

    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread reset([&] {
        ResetDevMng();
        done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        std::fprintf(stderr, "ResetDevMng never returned: the tag handler waits for the manager's lock\n");
        std::fflush(stderr);
        std::_Exit(1);   // the reset thread cannot be joined
    }
    reset.join();
    EXPECT_EQ(g_managerAsked.load(), 1);
    std::lock_guard<std::mutex> lock(bench.Id(0).Lock);
    EXPECT_EQ(bench.Id(0).Releases, 1u);
}

// A programmer whose SD information is JSON nested past every reader's bound: the identity
// stands with the SD fields as they were and a log line naming the site; the site beside
// it connects as usual.
TEST(DevMngTest, DeeplyNestedSDInformationKeepsTheSDFieldsAndTheOtherSiteConnects) {
    Bench bench(kDiscoveryReceiveTimeoutMs);
    const std::string deep = std::string(1100, '[') + std::string(1100, ']');
    bench.Add("SN6131", "127.0.6.131", "KX200", 8, {{"sdjson", "{\"SDCardStatus\":" + deep + "}"}});
    bench.Add("SN6132", "127.0.6.132", "KX200", 8, {{"sdjson", R"({"SDCardStatus":"Ready","SDSize":64})"}});
    bench.Start();
    CDevMng& mng = GetDevMng();
    testsupport::LogCapture log;
    ASSERT_EQ(mng.ScanNet(), 0);
    ASSERT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 2);
    EXPECT_EQ(mng.ConnectSite(nullptr, "SN6131"), 0);
    EXPECT_EQ(mng.ConnectSite(nullptr, "SN6132"), 0);
    EXPECT_TRUE(log.Contains("[Site:Alias-SN6131] SN:SN6131, its SD information is not readable JSON"));
    const SitePtr deepSite = mng.FindSiteBySN(QUEUE_CONNECTED, "SN6131");
    const SitePtr plain = mng.FindSiteBySN(QUEUE_CONNECTED, "SN6132");
    ASSERT_TRUE(deepSite && plain);
    EXPECT_EQ(deepSite->SDCardStatus, "");
    EXPECT_EQ(plain->SDCardStatus, "Ready");
    EXPECT_EQ(plain->SDSize, 64u);
}

// A flood of discovery replies, each with a new serial number, takes in at most a bench of
// sites (the rest counted in one log line), and replies sent from another address than
// the one they name are dropped.
TEST(DevMngTest, DiscoveryFloodTakesAtMostABenchOfSites) {
    Bench bench(kDiscoveryReceiveTimeoutMs);
    CUdpSocket search;
    ASSERT_TRUE(search.Open("127.255.255.255", bench.Options().DevicePort, true));
    CUdpSocket sender;
    ASSERT_TRUE(sender.Open("127.0.6.140", 0, false));
    constexpr int kReplies = 30000;
    std::atomic<int> sent{0};
    std::thread flood([&] {
        uint8_t buf[64];
        std::string from;
        uint16_t port = 0;
        if (search.ReceiveFrom(buf, sizeof(buf), 5000, &from, &port) != int(kUdpSearchSize)) return;
        for (int i = 0; i < kReplies; ++i) {
            const std::string sn = "FLOOD" + std::to_string(i);
            SiteNetInfo info;
            std::memset(static_cast<void*>(&info), 0, sizeof(info));
            SET_NET_FIELD_TEXT(info, SN, sn.c_str());
            SET_NET_FIELD_TEXT(info, Type, "KX200");
            // Every tenth names an address it was not sent from.
            SET_NET_FIELD_TEXT(info, IP, i % 10 == 9 ? "127.0.6.141" : "127.0.6.140");
            const std::vector<uint8_t> m = BuildNetInfoReply(info);
            if (sender.SendTo(from, port, m.data(), m.size()) == int(m.size())) ++sent;
            // Paced so that the receiver keeps up with most of them.
            if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    CDevMng& mng = GetDevMng();
    testsupport::LogCapture log;
    EXPECT_EQ(mng.ScanNet(), 0);
    flood.join();
    EXPECT_EQ(sent.load(), kReplies);
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), int(kMaxScannedSites));
    for (const SitePtr& s : mng.GetSites(QUEUE_SCANNED)) EXPECT_EQ(s->IP, "127.0.6.140");
    EXPECT_TRUE(log.Contains("past the 64 sites a scan takes"));
    EXPECT_TRUE(log.Contains("sent from another address than the one it names"));
}

}  // namespace
