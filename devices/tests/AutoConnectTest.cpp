// Scanning and connecting without an operator: all idle sites, the sites of the
// automatic handler's site map, and a list of aliases. Simulated programmers answer the
// scan on loopback addresses; each test process picks its own UDP ports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "devices/DevMng.h"
#include "devices/DevNet.h"
#include "devices/UdpSocket.h"
#include "devices/tests/ProductionFakes.h"
#include "tests/support/TestSupport.h"
#include "tools/progsim/SiteCommands.h"

namespace {

uint16_t FreeUdpPort() {
    CUdpSocket probe;
    if (!probe.Open("127.0.0.1", 0, false)) return 0;
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    getsockname(probe.Fd(), reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// Four programmers: S1 and S4 idle of one type, S2 of that type but working offline, S3
// of another type.
class AutoConnect : public ::testing::Test {
protected:
    void SetUp() override {
        m_options.BroadcastAddr = "127.255.255.255";
        m_options.BindAddr = "127.0.0.1";
        m_options.PCPort = FreeUdpPort();
        m_options.DevicePort = FreeUdpPort();
        m_options.ReceiveTimeoutMs = 300;
        ResetDevMng();
        SetUpOverrides();
        Add("SN1", "S1", "127.0.13.1", "KX200", "0");
        Add("SN2", "S2", "127.0.13.2", "KX200", "1");
        Add("SN3", "S3", "127.0.13.3", "KX100", "0");
        Add("SN4", "S4", "127.0.13.4", "KX200", "0");
        std::vector<progsim::SimSite*> sites;
        for (auto& s : m_sites) {
            std::string error;
            ASSERT_TRUE(s->Start(&error)) << error;
            m_ports[s->Config().Ip] = s->Port();
            sites.push_back(s.get());
        }
        progsim::Discovery::Options o;
        o.Port = m_options.DevicePort;
        m_discovery = std::make_unique<progsim::Discovery>(o);
        std::string error;
        ASSERT_TRUE(progsim::StartDiscovery(*m_discovery, sites, &error)) << error;
    }

    // Points a fresh device manager at the bench.
    void SetUpOverrides() {
        CDevMng& mng = GetDevMng();
        mng.SetNetScanOverride(&m_options);
        mng.SetNetDeviceFactory([this](const SiteInfo& site) -> CKestroDev* {
            auto it = m_ports.find(site.IP.str());
            auto* dev = new CDevNet(it == m_ports.end() ? 1 : it->second);
            NetTimeouts t;
            t.ConnectMs = 1000;
            t.ReceiveMs = 2000;
            dev->SetTimeouts(t);
            return dev;
        });
        mng.m_setting.ScanUSB = 0;
        mng.m_setting.ScanNET = 1;
    }

    void TearDown() override {
        ResetDevMng();
        m_discovery.reset();
        for (auto& s : m_sites) s->Stop();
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
        m_sites.push_back(std::make_unique<progsim::SimSite>(c));
    }

    std::vector<std::string> Connected() {
        std::vector<std::string> out;
        for (SiteInfo* s : GetDevMng().GetSites(QUEUE_CONNECTED)) out.push_back(s->Alias.str());
        std::sort(out.begin(), out.end());
        return out;
    }

    testsupport::LogCapture log;
    NetScanOptions m_options;
    std::vector<std::unique_ptr<progsim::SimSite>> m_sites;
    std::map<std::string, uint16_t> m_ports;
    std::unique_ptr<progsim::Discovery> m_discovery;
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
    SetUpOverrides();
    log.Clear();
    GetDevMng().AutoScanAndConnect();
    const auto connected = Connected();
    EXPECT_NE(std::find(connected.begin(), connected.end(), "S1"), connected.end());
    EXPECT_NE(std::find(connected.begin(), connected.end(), "S4"), connected.end());
    EXPECT_EQ(std::find(connected.begin(), connected.end(), "S2"), connected.end());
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

}  // namespace
