// Scanning and connecting without an operator: all idle sites, the sites of the
// automatic handler's site map, and a list of aliases. Simulated programmers answer the
// scan on loopback addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "devices/sites/DevMng.h"
#include "devices/tests/ProductionFakes.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/SimBench.h"

namespace {

// Four programmers: S1 and S4 idle of one type, S2 of that type but working offline, S3
// of another type.
class AutoConnect : public ::testing::Test {
protected:
    void SetUp() override {
        Add("SN1", "S1", "127.0.13.1", "KX200", "0");
        Add("SN2", "S2", "127.0.13.2", "KX200", "1");
        Add("SN3", "S3", "127.0.13.3", "KX100", "0");
        Add("SN4", "S4", "127.0.13.4", "KX200", "0");
        bench.Start();
        Scan();
    }

    // The settings of a fresh device manager: scan the network only.
    void Scan() {
        GetDevMng().m_setting.ScanUSB = 0;
        GetDevMng().m_setting.ScanNET = 1;
    }

    void Add(const std::string& sn, const std::string& alias, const std::string& ip, const std::string& model,
             const std::string& state) {
        progsim::SiteConfig c;
        c.Ip = ip;
        c.Port = 0;
        c.SN = sn;
        c.Alias = alias;
        c.Model = model;
        c.Firmware = "V1.00";
        c.Extra = {{"state", state}};
        bench.Add(std::move(c));
    }

    std::vector<std::string> Connected() {
        std::vector<std::string> out;
        for (const SitePtr& s : GetDevMng().GetSites(QUEUE_CONNECTED)) out.push_back(s->Alias.str());
        std::sort(out.begin(), out.end());
        return out;
    }

    testsupport::LogCapture log;
    fakes::Bench bench;
};

TEST_F(AutoConnect, AllIdleSitesOfTheProjectsType) {
    {
        prodfakes::FakeProject project;
        project.DevType = "KX100";
        EXPECT_EQ(GetDevMng().AutoScanAndConnect(), 0);
    }
    EXPECT_EQ(Connected(), std::vector<std::string>{"S3"});
    EXPECT_TRUE(log.Contains("SiteSN=SN2(S2) is not idle, ignored"));
    EXPECT_TRUE(log.Contains("Connect SN=SN3(S3) successfully"));
    EXPECT_TRUE(log.Contains("Total sites=1 is connected automatically"));
    EXPECT_TRUE(log.Contains("-----------Scan and connect sites automatically  End   ----------"));
    EXPECT_EQ(GetDevMng().GetSiteCount(QUEUE_SCANNED), 0);

    // Without a project every idle site is tried (S2 never is).
    ResetDevMng();
    bench.PointDevMng();
    Scan();
    log.Clear();
    GetDevMng().AutoScanAndConnect();
    const auto connected = Connected();
    EXPECT_NE(std::find(connected.begin(), connected.end(), "S1"), connected.end());
    EXPECT_NE(std::find(connected.begin(), connected.end(), "S4"), connected.end());
    EXPECT_EQ(std::find(connected.begin(), connected.end(), "S2"), connected.end());
    EXPECT_EQ(GetDevMng().GetSiteCount(QUEUE_SCANNED), 0);
}

TEST_F(AutoConnect, AFailedSiteIsTheAnswerWhateverTheOrder) {
    // The first programmer asked for its identity refuses; the other one connects. The
    // order of the walk is the order the scan replies came in, so which site fails is not
    // known beforehand: the answer must not depend on it.
    auto asked = std::make_shared<std::atomic<int>>(0);
    for (size_t i = 0; i < 4; ++i)
        bench.Site(i).SetHandler(15, [asked](progsim::Session& s, const progsim::Command& c) {
            if (asked->fetch_add(1) == 0) {
                progsim::Reply refused;
                refused.Status = 7;
                return refused;
            }
            return progsim::FindCommand(15)(s, c);
        });
    prodfakes::FakeProject project;
    project.DevType = "KX200";   // S1 and S4 (S2 is not idle)
    EXPECT_EQ(GetDevMng().AutoScanAndConnect(), 7);
    EXPECT_EQ(Connected().size(), 1u);
    EXPECT_TRUE(log.Contains("failed, ErrCode=7"));
    EXPECT_TRUE(log.Contains("Total sites=1 is connected automatically"));
    EXPECT_EQ(GetDevMng().GetSiteCount(QUEUE_SCANNED), 0);
}

TEST_F(AutoConnect, SitesOfTheHandlersMap) {
    CDevMng& mng = GetDevMng();
    mng.m_setting.SiteMap = {{"S1", "H1"}, {"S9", "H9"}};
    EXPECT_EQ(mng.AutoConnectByMap(), 0);   // automatic mode off: nothing happens
    EXPECT_TRUE(Connected().empty());

    mng.m_setting.AutoEn = 1;
    EXPECT_EQ(mng.AutoConnectByMap(), 0);
    EXPECT_EQ(Connected(), std::vector<std::string>{"S1"});
    EXPECT_TRUE(log.Contains("Automatic scan can't find the site=S9, it is configured in the AutoMap"));
    EXPECT_TRUE(log.Contains("SiteAlias=S1 are connected automatically"));
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 0);

    // A map whose sites are all absent (or not idle) connects nothing.
    mng.m_setting.SiteMap = {{"S2", "H2"}, {"S8", "H8"}};
    EXPECT_EQ(mng.AutoConnectByMap(), -38);
    EXPECT_TRUE(log.Contains("No sites are connected automatically, please check whether the device is connected"));
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 0);
}

TEST_F(AutoConnect, SitesByAlias) {
    CDevMng& mng = GetDevMng();
    // An absent alias ends the walk before the next one is tried.
    EXPECT_EQ(mng.AutoConnectSites({"S9", "S1"}), -38);
    EXPECT_TRUE(log.Contains("Can't find the site=S9, please check the site is connected"));
    EXPECT_TRUE(Connected().empty());
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 0);

    EXPECT_EQ(mng.AutoConnectSites({"S1", "S4"}), 0);
    EXPECT_EQ(Connected(), (std::vector<std::string>{"S1", "S4"}));
    EXPECT_TRUE(log.Contains("SiteAlias=S1,S4 are connected automatically"));
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 0);
}

// The alias forms connect one site after the other: a connect that fails ends the walk,
// the aliases after it are not tried (their programmers hear nothing).
TEST_F(AutoConnect, AConnectFailureEndsTheAliasWalk) {
    CDevMng& mng = GetDevMng();
    progsim::Fault refuse;
    refuse.Status = 7;
    bench.Site(0).SetFault(15, refuse);   // S1 refuses its site information
    EXPECT_EQ(mng.AutoConnectSites({"S1", "S4"}), -38);
    EXPECT_TRUE(Connected().empty());
    EXPECT_TRUE(log.Contains("No sites are connected automatically, please check whether the device is connected"));
    EXPECT_TRUE(bench.Site(3).CommandCodes().empty());
}

// One programmer is connected once, however often it is found. Two simulated programmers
// answer for one serial number and neither tells in its answer that a PC holds it (as a
// programmer whose firmware does not), so every scan finds that serial number idle again.
TEST(ConnectOnce, TwoAnswersForOneSerialNumberGiveOneSite) {
    testsupport::LogCapture log;
    fakes::Bench bench;
    bench.Add("SN7", "127.0.13.7", "KX200");
    bench.Add("SN7", "127.0.13.8", "KX200");
    bench.Start();
    for (size_t i = 0; i < 2; ++i) bench.Id(i).Net->SetHeldCounter(nullptr);
    CDevMng& mng = GetDevMng();
    mng.m_setting.ScanUSB = 0;
    mng.m_setting.ScanNET = 1;

    EXPECT_EQ(mng.AutoScanAndConnect(), 0);
    ASSERT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 1);
    const SitePtr first = mng.FindSiteBySN(QUEUE_CONNECTED, "SN7");
    ASSERT_TRUE(first);

    // Every way of connecting finds the programmer again and is refused: scan and connect,
    // connect by alias (nothing new connected), connect by SN after a scan.
    EXPECT_EQ(mng.AutoScanAndConnect(), 0);
    EXPECT_EQ(mng.AutoConnectSites({"Alias-SN7"}), -38);
    ASSERT_EQ(mng.ScanNet(), 0);
    EXPECT_EQ(mng.ConnectSite(nullptr, "SN7"), DEVMNG_ALREADY_CONNECTED);
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 0);
    EXPECT_TRUE(log.Contains("Connect of DevSN=SN7 refused: it is connected already as Alias-SN7"));

    // A scanned record under another SN whose programmer names itself SN7 when asked is
    // refused once its identity is read; it closes only its own link.
    auto* other = new SiteInfo();
    other->SN = "SN7-OLD";
    other->Alias = "Old";
    other->Link = SITE_LINK_NET;
    other->IP = "127.0.13.7";
    other->pDev = new CDevNet(bench.Site(0).Port());
    ASSERT_EQ(mng.AppendSite(QUEUE_SCANNED, other), 0);
    EXPECT_EQ(mng.ConnectSite(nullptr, "SN7-OLD"), DEVMNG_ALREADY_CONNECTED);

    // The first record stays, connected, and nothing was said to the programmers for the
    // refused ones but that one identity request: no release.
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 1);
    EXPECT_EQ(mng.FindSiteBySN(QUEUE_CONNECTED, "SN7"), first);
    EXPECT_EQ(first->State.load(), uint32_t(SITE_STATE_NET_CONNECTED));
    EXPECT_TRUE(first->pDev && first->pDev->IsOpen());
    std::vector<uint32_t> codes;
    for (size_t i = 0; i < 2; ++i)
        for (uint32_t c : bench.Site(i).CommandCodes())
            if (c == 15 || c == 25) codes.push_back(c);
    EXPECT_EQ(codes, (std::vector<uint32_t>{15, 15}));
}

}  // namespace
