// The E link against a Modbus TCP PLC on the loopback interface.
#include <gtest/gtest.h>

#include "devices/Automatic.h"
#include "integration/handlers/PlcProtocol.h"
#include "integration/handlers/tests/ModbusPlc.h"
#include "integration/handlers/tests/PtyPeer.h"
#include "tests/support/TestSupport.h"

using handlertest::ModbusPlc;

namespace {
class ELink : public ::testing::Test {
protected:
    ModbusPlc plc;
    testsupport::LogCapture log;
    std::unique_ptr<CAutoPlcProtocal> link;
    bool reported = false;

    void SetUp() override {
        // Three modules: A and B selected, C enabled but not selected.
        plc.Set(826, 3);
        plc.Set(827, 0x03);
        plc.Set(830, 0xFF);
        plc.Set(831, 0x0F);
        plc.Set(832, 0x0F);
    }
    void Open(int timeoutMs = 1000) {
        EProtocalCfg cfg;
        cfg.PlcHost = "127.0.0.1";
        cfg.PlcPort = plc.Port();
        link = std::make_unique<CAutoPlcProtocal>(MakePlcControl(cfg));
        link->SetProtocolName("EProtocal");
        link->SetAdpEnSink([this](const std::vector<AutoAdpEn>&) {
            reported = true;
            return 0;
        });
        PlcParam p;
        p.Timeout = timeoutMs;
        p.DumpPackEn = 1;
        ASSERT_EQ(link->Open(1, &p), 0);
        EXPECT_TRUE(log.Contains("Open uart successful"));
        EXPECT_EQ(link->IsOpen(), 1);
    }
};
}  // namespace

TEST_F(ELink, ACycleOverTheRegisters) {
    Open();
    ASSERT_EQ(link->QuerySiteEn(), 0);
    const auto modules = link->Modules();
    ASSERT_EQ(modules.size(), 3u);
    EXPECT_EQ(modules[1].AutoAlias, "B");
    EXPECT_EQ(modules[1].Mask, 0x0Fu);
    EXPECT_FALSE(reported);   // the E link keeps its enables to itself

    EXPECT_EQ(link->TellDevReady(""), 0);
    EXPECT_EQ(plc.Get(808), 255);

    int ready = -1, icStatus = -1;
    EXPECT_EQ(GetICReadySiteByAlias("B", ready, icStatus, link.get()), 0);
    plc.Set(801, 255);
    EXPECT_EQ(GetICReadySiteByAlias("B", ready, icStatus, link.get()), 1);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(icStatus, 255);
    EXPECT_EQ(plc.Get(801), 0);   // consumed
    EXPECT_EQ(GetICReadySiteByAlias("B", ready, icStatus, link.get()), 0);
    EXPECT_EQ(icStatus, 255);
    // Another value is an IC status, not ready.
    plc.Set(800, 5);
    EXPECT_EQ(GetICReadySiteByAlias("A", ready, icStatus, link.get()), 0);
    EXPECT_EQ(plc.Get(800), 5);
    // C is not selected: not read at all.
    plc.Set(802, 255);
    EXPECT_EQ(GetICReadySiteByAlias("C", ready, icStatus, link.get()), 0);
    EXPECT_TRUE(log.Contains("QueryModuleReady2, siteidx = 2, is unselect"));
    EXPECT_EQ(plc.Get(802), 255);
    // D has no entry: not ready without a question.
    const int asked = plc.Requests();
    EXPECT_EQ(GetICReadySiteByAlias("D", ready, icStatus, link.get()), 0);
    EXPECT_EQ(plc.Requests(), asked);

    EXPECT_EQ(SetDoneSiteByAlias(link.get(), "D", 0x10F, 0), 0);
    EXPECT_EQ(plc.Get(816), 1);
    EXPECT_EQ(plc.Get(817), 0x0F);
    EXPECT_EQ(RemoveReadyByAlias("?", link.get()), 0);
    EXPECT_EQ(link->GetSiteIndex("A"), 0);
    EXPECT_EQ(link->GetSiteAlias(25), "Z");
    EXPECT_EQ(link->GetProtocalVersion(), 0);
    EXPECT_EQ(link->versionMajor, 0);
    EXPECT_EQ(link->FillReadSite(nullptr, 0), -1);
}

// Module 8's done registers would be D826/D827, the PLC's module count and selection mask.
TEST_F(ELink, ModulesPastHAreRefused) {
    Open();
    ASSERT_EQ(link->QuerySiteEn(), 0);
    for (const char* alias : {"I", "J", "Z"}) {
        EXPECT_EQ(SetDoneSiteByAlias(link.get(), alias, 0xFF, 0xFF), -1) << alias;
        int ready = 0, icStatus = 0;
        EXPECT_EQ(GetICReadySiteByAlias(alias, ready, icStatus, link.get()), -1) << alias;
    }
    EXPECT_EQ(plc.Get(826), 3);
    EXPECT_EQ(plc.Get(827), 0x03);
    EXPECT_EQ(plc.Get(828), 0);
    EXPECT_EQ(SetDoneSiteByAlias(link.get(), "H", 0x0F, 0xFF), 0);
    EXPECT_EQ(plc.Get(824), 1);
    EXPECT_EQ(plc.Get(825), 0x0F);
}

// A refused ready-clear write is an error, not a ready answer: the register still says
// ready, and the chips are taken once, by the query whose clear went through.
TEST_F(ELink, ARefusedReadyClearIsAnErrorAndTheChipsAreTakenOnce) {
    Open();
    ASSERT_EQ(link->QuerySiteEn(), 0);
    plc.Set(800, 255);
    plc.refuseWrites = 1;
    int ready = 0, icStatus = 0;
    EXPECT_LT(GetICReadySiteByAlias("A", ready, icStatus, link.get()), 0);
    EXPECT_EQ(ready, 0);
    EXPECT_TRUE(log.Contains("Write D800 failed"));
    int readies = 0;
    for (int i = 0; i < 3; ++i)
        if (GetICReadySiteByAlias("A", ready, icStatus, link.get()) == 1) ++readies;
    EXPECT_EQ(readies, 1);
    EXPECT_EQ(plc.Get(800), 0);
}

// A refused done write is an error on the site and logged; the result is kept and written
// by the next exchange with the PLC. A refused init-ready write fails TellDevReady.
TEST_F(ELink, RefusedDoneAndInitWritesAreErrorsAndTheResultIsKept) {
    Open();
    ASSERT_EQ(link->QuerySiteEn(), 0);
    plc.refuseWrites = 1;
    EXPECT_LT(SetDoneSiteByAlias(link.get(), "B", 0x0F, 0xFF), 0);
    EXPECT_TRUE(log.Contains("Automatic: the done report of module B failed"));
    EXPECT_EQ(plc.Get(812), 0);
    int ready = 0, icStatus = 0;
    EXPECT_EQ(GetICReadySiteByAlias("A", ready, icStatus, link.get()), 0);
    EXPECT_EQ(plc.Get(812), 1);
    EXPECT_EQ(plc.Get(813), 0x0F);
    EXPECT_TRUE(log.Contains("Automatic: the done report of module B was written again"));
    plc.refuseWrites = 1;
    EXPECT_NE(link->TellDevReady(""), 0);
    EXPECT_EQ(plc.Get(808), 0);
    EXPECT_EQ(link->TellDevReady(""), 0);
    EXPECT_EQ(plc.Get(808), 255);
}

// After the PLC drops the connection the link connects again, with a bounded back-off.
TEST_F(ELink, ADroppedConnectionIsMadeAgain) {
    Open(300);
    ASSERT_EQ(link->QuerySiteEn(), 0);
    EXPECT_EQ(plc.Connections(), 1);
    plc.DropClient();
    plc.Set(801, 255);
    int ready = 0, icStatus = 0, answer = 0;
    ASSERT_TRUE(handlertest::WaitFor(
        [&] { return (answer = GetICReadySiteByAlias("B", ready, icStatus, link.get())) == 1; }, 5000))
        << answer;
    EXPECT_EQ(plc.Connections(), 2);
    EXPECT_TRUE(log.Contains("Connected to the PLC again"));
}

TEST_F(ELink, ModuleCountsThatAreRefused) {
    Open();
    plc.Set(826, 0);
    EXPECT_EQ(link->QuerySiteEn(), -1);
    EXPECT_TRUE(log.Contains("QueryModuleEn : the count of active is must more than 0"));
    EXPECT_TRUE(link->Modules().empty());
    int ready = -1, icStatus = -1;
    plc.Set(800, 255);
    EXPECT_EQ(GetICReadySiteByAlias("A", ready, icStatus, link.get()), 0);
    // More modules than the enables buffer holds: refused, not copied.
    plc.Set(826, 40);
    for (int i = 0; i < 40; ++i) plc.Set(830 + i, 0xFF);
    EXPECT_EQ(link->QuerySiteEn(), -1);
    EXPECT_TRUE(log.Contains("QueryModuleEn : the count of modules=40 is more than 32, refused"));
    EXPECT_TRUE(link->Modules().empty());
    plc.Set(826, 32);
    EXPECT_EQ(link->QuerySiteEn(), 0);
    EXPECT_EQ(link->Modules().size(), 32u);
}

TEST_F(ELink, ASilentPlcFailsTheQueryWithinItsTimeOut) {
    Open(300);
    ASSERT_EQ(link->QuerySiteEn(), 0);
    plc.mute = true;
    int ready = -1, icStatus = -1;
    const int64_t start = handlertest::NowMs();
    EXPECT_LT(GetICReadySiteByAlias("A", ready, icStatus, link.get()), 0);
    EXPECT_LT(handlertest::NowMs() - start, 3000);
    EXPECT_TRUE(log.Contains("GetICReadySiteWithICStatus failed Ret="));
}

TEST(ELinkOpen, NoPlcListening) {
    testsupport::LogCapture log;
    int port = 0;
    {
        ModbusPlc gone;
        port = gone.Port();
    }
    EProtocalCfg cfg;
    cfg.PlcHost = "127.0.0.1";
    cfg.PlcPort = port;
    CAutoPlcProtocal link(MakePlcControl(cfg));
    PlcParam p;
    p.Timeout = 300;
    EXPECT_NE(link.Open(1, &p), 0);
    EXPECT_TRUE(log.Contains("Open uart failed"));
    EXPECT_EQ(link.IsOpen(), 0);
}
