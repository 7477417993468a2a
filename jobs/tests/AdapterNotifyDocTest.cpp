// The two adapter-counter documents of the operation window: the notification of worn
// adapters ({"AdapterInfo": ...}) and the sites' counters for the event log
// ({"SKTCounter": ...}).
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>

#include "devices/SiteInfo.h"
#include "foundation/GlbSetting.h"
#include "jobs/OperationCtl.h"

namespace {

SiteRef MakeSite(const char* sn, const char* alias, std::vector<AdapterCounter> counters) {
    auto site = std::make_shared<SiteInfo>();
    site->SN = sn;
    site->Alias = alias;
    site->AdapterCount = uint32_t(counters.size());
    for (size_t i = 0; i < counters.size(); i++) site->AdpCounter[i] = counters[i];
    return site;
}

AdapterCounter C(uint32_t current, uint32_t limit, uint64_t sn, uint32_t fail = 0) {
    return AdapterCounter{current, limit, fail, 0, sn};
}

Json::Value Parse(const CString& text) {
    Json::Value root;
    EXPECT_TRUE(Json::Reader().parse(text.str(), root)) << text.str();
    return root;
}

// Which sockets each listed site has over its threshold, and the threshold applied.
TEST(AdapterNotifyDocument, ThresholdsPerSetting) {
    const std::vector<SiteRef> sites = {
        // limit 999 at 70%: 699 is the threshold (integer arithmetic)
        MakeSite("SA", "A", {C(699, 999, 0xA1, 4), C(698, 999, 0xA2), C(5, 0xFFFFFFFFu, 0xA3)}),
        MakeSite("SB", "B", {C(10, 1000, 0xB1), C(0, 1000, 0xB2)}),
    };
    GlbSetting s;
    s.NotifyEn = 1;
    s.AbsEn = 0;
    s.PercentValue = 70;
    s.AbsValue = 40000;
    CString json;
    ASSERT_EQ(CDlgSiteCtl::BuildAdapterInfoJson(sites, s, json), 1);   // SB has none: no element
    Json::Value root = Parse(json);
    ASSERT_EQ(root["AdapterInfo"].size(), 1u);
    const Json::Value& a = root["AdapterInfo"][0];
    EXPECT_EQ(a["SiteSN"].asString(), "SA");
    EXPECT_EQ(a["SiteAlias"].asString(), "A");
    ASSERT_EQ(a["Adapters"].size(), 1u);
    const Json::Value& adp = a["Adapters"][0];
    EXPECT_EQ(adp["SKT"].asUInt(), 1u);
    EXPECT_EQ(adp["ADPSN"].asString(), "00000000000000A1");
    EXPECT_EQ(adp["CurrentCnt"].asUInt(), 699u);
    EXPECT_EQ(adp["LimitCnt"].asUInt(), 999u);
    EXPECT_EQ(adp["FailCnt"].asUInt(), 4u);
    EXPECT_EQ(adp["MaxNotify"].asUInt(), 699u);

    // 0%: every adapter with a known limit, never one whose limit is not available.
    s.PercentValue = 0;
    ASSERT_EQ(CDlgSiteCtl::BuildAdapterInfoJson(sites, s, json), 2);
    root = Parse(json);
    EXPECT_EQ(root["AdapterInfo"][0]["Adapters"].size(), 2u);
    EXPECT_EQ(root["AdapterInfo"][1]["Adapters"].size(), 2u);
    EXPECT_EQ(root["AdapterInfo"][1]["Adapters"][1]["MaxNotify"].asUInt(), 0u);

    // Absolute: the same count for all; the unknown limit still keeps one out.
    s.AbsEn = 1;
    s.AbsValue = 10;
    ASSERT_EQ(CDlgSiteCtl::BuildAdapterInfoJson(sites, s, json), 2);
    root = Parse(json);
    EXPECT_EQ(root["AdapterInfo"][0]["Adapters"].size(), 2u);
    ASSERT_EQ(root["AdapterInfo"][1]["Adapters"].size(), 1u);
    EXPECT_EQ(root["AdapterInfo"][1]["Adapters"][0]["ADPSN"].asString(), "00000000000000B1");
    EXPECT_EQ(root["AdapterInfo"][1]["Adapters"][0]["MaxNotify"].asUInt(), 10u);

    // Nobody over: the array is there and empty.
    s.AbsValue = 100000;
    ASSERT_EQ(CDlgSiteCtl::BuildAdapterInfoJson(sites, s, json), 0);
    root = Parse(json);
    EXPECT_TRUE(root["AdapterInfo"].isArray());
    EXPECT_EQ(root["AdapterInfo"].size(), 0u);
}

// Counters as decimal texts of the signed value, the bottom board with a leading blank,
// sockets numbered from 1, no counter array for a site without adapters.
TEST(AdapterNotifyDocument, SitesCounterDocument) {
    SiteRef a = MakeSite("SA", "A", {C(12, 0xFFFFFFFFu, 0x5A01, 0xFFFFFFFFu), C(3, 500, 0x5A02, 1)});
    a->BtmBoardFlag = 1;
    a->BtmBoardUID = 0x0123456789ABCDEFull;
    SiteRef none = MakeSite("SB", "B", {});
    none->BtmBoardFlag = 0;
    none->BtmBoardUID = 0x77;
    const Json::Value root = Parse(CDlgSiteCtl::BuildSitesCounterJson({a, none}));
    ASSERT_EQ(root["SKTCounter"].size(), 2u);
    const Json::Value& sa = root["SKTCounter"][0];
    EXPECT_EQ(sa["BottomBoard"].asString(), " 0123456789ABCDEF");
    ASSERT_EQ(sa["AdpCounter"].size(), 2u);
    EXPECT_EQ(sa["AdpCounter"][0]["Current"].asString(), "12");
    EXPECT_EQ(sa["AdpCounter"][0]["Limited"].asString(), "-1");
    EXPECT_EQ(sa["AdpCounter"][0]["FailCnt"].asString(), "-1");
    EXPECT_EQ(sa["AdpCounter"][1]["SKTIdx"].asInt(), 2);
    EXPECT_EQ(sa["AdpCounter"][1]["AdpSN"].asString(), "0000000000005A02");
    EXPECT_EQ(sa["AdpCounter"][1]["Limited"].asString(), "500");
    const Json::Value& sb = root["SKTCounter"][1];
    EXPECT_EQ(sb["SiteSN"].asString(), "SB");
    EXPECT_EQ(sb["BottomBoard"].asString(), "");
    EXPECT_FALSE(sb.isMember("AdpCounter"));
}

}  // namespace
