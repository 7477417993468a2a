// The JSON report's live adapter counters: with [SysLog] CntInfoEn 1 a report site whose
// programmer is connected (serial number compared without regard to case) is asked for
// its bottom board and counters, and each socket's statistics carry them; a site that is
// not connected, or CntInfoEn 0, gives no such keys.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>

#include "devices/link/DevNet.h"
#include "devices/sites/DevMng.h"
#include "jobs/reports/Reporter.h"
#include "tools/progsim/SimSite.h"

namespace {

class ReportLiveCounters : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDevMng();
        progsim::SiteConfig cfg;
        cfg.Ip = "127.0.0.1";
        cfg.Port = 0;
        cfg.Sockets = 8;
        cfg.Firmware = "V0.80";
        cfg.SN = "SIM1";
        cfg.Alias = "A1";
        sim = std::make_unique<progsim::SimSite>(cfg);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        SiteInfo* site = new SiteInfo();
        site->IP = "127.0.0.1";
        site->SN = "SIM1";
        site->Alias = "A1";
        site->Type = "KX200";
        site->FwVersion = "V0.80";
        site->AdpNum = 8;
        site->State = SITE_STATE_NET_CONNECTED;
        site->Link = SITE_LINK_NET;
        auto* dev = new CDevNet(sim->Port());
        NetTimeouts t;
        t.ConnectMs = 1000;
        t.ReceiveMs = 3000;
        dev->SetTimeouts(t);
        site->pDev = dev;
        ASSERT_TRUE(dev->Open(site));
        ASSERT_EQ(GetDevMng().AppendSite(QUEUE_CONNECTED, site), 0);
    }
    void TearDown() override {
        ResetDevMng();
        if (sim) sim->Stop();
    }

    Json::Value SiteStatistics(int index) {
        CString json;
        EXPECT_EQ(rep.BuildReportJson(json), 0);
        Json::Value root;
        EXPECT_TRUE(Json::Reader().parse(json.str(), root));
        return root["OverallStatistics"]["SiteStatistics"][index];
    }

    std::unique_ptr<progsim::SimSite> sim;
    CReporter rep;
};

TEST_F(ReportLiveCounters, ConnectedSiteGetsItsProgrammersCounters) {
    ASSERT_EQ(rep.AddSiteRecord("OTHER", "Gone", 2), 0);   // not connected
    ASSERT_EQ(rep.AddSiteRecord("sim1", "A1", 8), 0);      // the connected site, other case
    GetDevMng().m_setting.CntInfoEn = 1;
    const Json::Value gone = SiteStatistics(0);
    const Json::Value live = SiteStatistics(1);
    ASSERT_EQ(gone["SKTStatistics"].size(), 2u);
    EXPECT_FALSE(gone["SKTStatistics"][0].isMember("Current"));
    ASSERT_EQ(live["SKTStatistics"].size(), 8u);
    for (int s = 0; s < 8; ++s) {
        SCOPED_TRACE("socket " + std::to_string(s));
        const Json::Value& skt = live["SKTStatistics"][s];
        // The simulated adapters: current 1000 per socket number, limit 100000, failures
        // socket number - 1.
        EXPECT_EQ(skt["Current"].asUInt(), 1000u * uint32_t(s + 1));
        EXPECT_EQ(skt["Limited"].asUInt(), 100000u);
        EXPECT_EQ(skt["FailCnt"].asUInt(), uint32_t(s));
    }
    // The counter command of this firmware went out.
    size_t asked = 0;
    for (uint32_t c : sim->CommandCodes()) asked += c == 163;
    EXPECT_GE(asked, 2u);

    GetDevMng().m_setting.CntInfoEn = 0;
    EXPECT_FALSE(SiteStatistics(1)["SKTStatistics"][0].isMember("Current"));
}

}  // namespace
