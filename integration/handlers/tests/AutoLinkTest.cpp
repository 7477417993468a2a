// The handler factory by protocol name, and the device manager reaching a handler made by it.
#include <gtest/gtest.h>

#include "devices/sites/DevMng.h"
#include "integration/handlers/AutoLink.h"
#include "integration/handlers/FProtocol.h"
#include "integration/handlers/KProtocol.h"
#include "integration/handlers/PlcProtocol.h"
#include "integration/handlers/SProtocol.h"
#include "integration/handlers/tests/ModbusPlc.h"
#include "integration/handlers/tests/PtyPeer.h"
#include "tests/support/TestSupport.h"

using handlertest::PtyPeer;
using handlertest::WaitFor;

namespace {
KProtocalCfg KCfg(int port) {
    KProtocalCfg cfg;
    cfg.Comm = "UART";
    cfg.CommUartPort = port;
    cfg.DumpPackEn = 0;
    cfg.SendTryCnt = 1;
    cfg.DelayModule = 0;
    return cfg;
}
}  // namespace

TEST(HandlerFactory, NamesAndSettings) {
    testsupport::LogCapture log;
    KProtocalCfg k = KCfg(61);
    for (const char* name : {"", "kprotocal", "KProtocal ", "XProtocal"}) EXPECT_EQ(CreateHandler(name, &k), nullptr);
    EXPECT_TRUE(log.Lines().empty());
    for (const char* name : {"KProtocal", "FProtocal", "EProtocal", "SProtocal"}) {
        EXPECT_EQ(CreateHandler(name, nullptr), nullptr);
        EXPECT_TRUE(log.Contains(std::string(name) + " automatic setting error")) << name;
    }
    // A link that does not open leaves nothing behind.
    SetComPortDevice(61, "/nonexistent/port");
    EXPECT_EQ(CreateHandler("KProtocal", &k), nullptr);
    EXPECT_TRUE(log.Contains("Open com failed ComPort=/nonexistent/port"));
    SetComPortDevice(61, "");
}

TEST(HandlerFactory, EachProtocolOpensItsLink) {
    PtyPeer kPeer(62), fPeer(63);
    handlertest::ModbusPlc plc;
    KProtocalCfg k = KCfg(62);
    FProtocalCfg f;
    f.Comm = "UART";
    f.CommUartPort = 63;
    f.Baudrate = 115200;
    f.CommTimeout = 100;
    f.ProtocalNegotiationEn = 0;
    EProtocalCfg e;
    e.PlcHost = "127.0.0.1";
    e.PlcPort = plc.Port();
    e.Timeout = 500;
    SProtocalCfg s;
    s.IPAddr = "127.0.0.1";
    s.Port = 1000;
    s.MachType = "HQ200";
    const std::pair<const char*, const void*> cases[] = {
        {"KProtocal", &k}, {"FProtocal", &f}, {"EProtocal", &e}, {"SProtocal", &s}};
    for (const auto& c : cases) {
        std::unique_ptr<IAutomatic> link(CreateHandler(c.first, c.second));
        ASSERT_NE(link, nullptr) << c.first;
        EXPECT_EQ(link->GetProtocol(), c.first);
        link->Close();
    }
    // The K link took the settings' port and send count: one frame per command.
    std::unique_ptr<IAutomatic> link(CreateHandler("KProtocal", &k));
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->QuerySiteEn(), 0);
    EXPECT_EQ(kPeer.Read(8, 300), (std::vector<uint8_t>{0xAA, 0x01, 0xFE, 0x00}));
}

TEST(HandlerFactory, TheDeviceManagerConnectsAndAsksByAlias) {
    PtyPeer peer(64);
    InstallHandlerFactory();
    ResetDevMng();
    CDevMng& mng = GetDevMng();
    mng.m_setting.AutoEn = 1;
    mng.m_setting.AutoScanAndConnect = 0;
    mng.m_setting.AutoProtocal = "NoSuchProtocal";
    EXPECT_EQ(mng.ConnectAutomatic(""), -200);
    EXPECT_EQ(mng.m_pAutomatic, nullptr);

    mng.m_setting.AutoProtocal = "KProtocal";
    mng.m_setting.KProtocal = KCfg(64);
    mng.m_setting.SiteMap["Site01"] = "B";
    ASSERT_EQ(mng.ConnectAutomatic(""), 0);
    ASSERT_NE(mng.m_pAutomatic, nullptr);
    EXPECT_EQ(peer.Read(4), (std::vector<uint8_t>{0xAA, 0x01, 0xFE, 0x00}));
    auto* k = static_cast<CAutoKProtocal*>(mng.m_pAutomatic);
    k->m_gatherMs = 20;

    uint8_t ready[10] = {0xFB, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ready[9] = XorOf(ready, 9);
    peer.Write(ready, 10);
    ASSERT_TRUE(WaitFor([&] { return k->ReadyList().size() == 1; }));
    int isReady = 0, icStatus = 0;
    EXPECT_EQ(mng.AutoIsICReady("Site01", isReady, icStatus), 1);
    EXPECT_EQ(mng.AutoSiteStart("Site01"), 0);
    EXPECT_EQ(mng.AutoIsICReady("Site01", isReady, icStatus), 0);
    EXPECT_EQ(mng.AutoSiteResult("Site01", 0x01, 0xFF), 0);
    std::vector<uint8_t> done{0xFB, 1, 2, 2, 2, 2, 2, 2, 2};
    done.push_back(XorOf(done.data(), 9));
    EXPECT_EQ(peer.Read(10), done);
    // The handler's enables reach the device manager by automatic alias ("B" is Site01's;
    // no site is connected in this test, so it can only say so).
    testsupport::LogCapture log;
    uint8_t enables[6] = {0xAA, 0x05, 0x02, 0x00, 0x0F, 0};
    enables[5] = XorOf(enables, 5);
    peer.Write(enables, 6);
    ASSERT_TRUE(WaitFor([&] { return log.Contains("Automatic: Find Site01 in the connected site queue failed"); }));
    EXPECT_TRUE(log.Contains("All adapters in the Auto alias=A are not enabled!"));
    EXPECT_EQ(mng.DisconnectAutomatic(0), 0);
    EXPECT_EQ(mng.m_pAutomatic, nullptr);
    SetAutomaticFactory(nullptr);
}

TEST(HandlerAliases, EachLinksIndexAndAliasTables) {
    CAutoKProtocal k(KCfg(65));
    CAutoFProtocal f(FProtocalCfg{});
    CAutoPlcProtocal e(MakePlcControl(EProtocalCfg{}));
    struct Case {
        CAutoLink* link;
        const char* alias;
        int index;
    };
    const Case cases[] = {
        // K: ready frames and done bytes exist for modules A to F only.
        {&k, "A", 1},  {&k, "F", 6},  {&k, "G", -1}, {&k, "Zed", -1}, {&k, "a", -1}, {&k, "", -1}, {&k, "1", -1},
        {&f, "A", 10}, {&f, "Z", 35}, {&f, "b", -1},
        // E: module 8's registers would be the PLC's own (D808, D826/D827).
        {&e, "A", 0},  {&e, "H", 7},  {&e, "I", -1}, {&e, "Z", -1}, {&e, "@", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.link->GetSiteIndex(c.alias), c.index) << c.alias;
        if (c.index >= 0) {
            EXPECT_EQ(c.link->GetSiteAlias(c.index), CString(c.alias).Left(1)) << c.alias;
        }
    }
    // The S link's indices come from its site table: none before the site map is read.
    CAutoSProtocal s({});
    EXPECT_LT(s.GetSiteIndex("1"), 0);
    EXPECT_EQ(s.GetSiteAlias(1), "");
}

// A site map naming a handler site the link cannot address is refused at connect, before a
// job could report to the wrong module or to registers of the PLC's own.
TEST(HandlerFactory, ConnectRefusesSiteNamesTheLinkCannotAddress) {
    PtyPeer peer(66);
    handlertest::ModbusPlc plc;
    plc.Set(826, 1);
    plc.Set(827, 1);
    plc.Set(830, 0xFF);
    InstallHandlerFactory();
    ResetDevMng();
    testsupport::LogCapture log;
    CDevMng& mng = GetDevMng();
    mng.m_setting.AutoEn = 1;
    mng.m_setting.AutoScanAndConnect = 0;
    mng.m_setting.KProtocal = KCfg(66);
    mng.m_setting.EProtocal.PlcHost = "127.0.0.1";
    mng.m_setting.EProtocal.PlcPort = plc.Port();
    mng.m_setting.EProtocal.Timeout = 500;
    struct Case {
        const char* protocol;
        const char* good;
        const char* bad;
    };
    for (const Case& c : {Case{"KProtocal", "F", "G"}, Case{"EProtocal", "H", "I"}}) {
        mng.m_setting.AutoProtocal = c.protocol;
        mng.m_setting.SiteMap = {{"Site01", c.good}, {"Site02", c.bad}};
        EXPECT_NE(mng.ConnectAutomatic(""), 0) << c.protocol;
        EXPECT_EQ(mng.m_pAutomatic, nullptr) << c.protocol;
        EXPECT_TRUE(log.Contains(CString::Formatted("Automatic site name=%s of site Site02 is not a site of the %s "
                                                    "handler, connect refused", c.bad, c.protocol).str()))
            << c.protocol;
        mng.m_setting.SiteMap = {{"Site01", c.good}};
        EXPECT_EQ(mng.ConnectAutomatic(""), 0) << c.protocol;
        EXPECT_NE(mng.m_pAutomatic, nullptr) << c.protocol;
        EXPECT_EQ(mng.DisconnectAutomatic(0), 0);
    }
    SetAutomaticFactory(nullptr);
}

TEST(HandlerSiteNames, WhatEachProtocolCanAddress) {
    struct Case {
        const char* protocol;
        int row;
        const char* name;   // the settings page's name for the row; "" none
    };
    const Case cases[] = {
        {"KProtocal", 0, "A"}, {"KProtocal", 5, "F"}, {"KProtocal", 6, ""},
        {"EProtocal", 7, "H"}, {"EProtocal", 8, ""},
        {"FProtocal", 25, "Z"}, {"FProtocal", 26, ""},
        {"SProtocal", 0, "1"}, {"SProtocal", 31, "32"}, {"SProtocal", 32, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DefaultAutoSiteName(c.protocol, c.row), c.name) << c.protocol << c.row;
    EXPECT_TRUE(AutoSiteNameError("KProtocal", "F").IsEmpty());
    EXPECT_EQ(AutoSiteNameError("KProtocal", "G"), "the KProtocal handler has the sites A to F");
    EXPECT_EQ(AutoSiteNameError("EProtocal", "I"), "the EProtocal handler has the sites A to H");
    EXPECT_EQ(AutoSiteNameError("FProtocal", "AB"), "the FProtocal handler has the sites A to Z");
    EXPECT_EQ(AutoSiteNameError("SProtocal", "A"), "the SProtocal handler has the sites 1 to 32");
    EXPECT_EQ(AutoSiteNameError("SProtocal", "0"), "the SProtocal handler has the sites 1 to 32");
    EXPECT_TRUE(AutoSiteNameError("SProtocal", "12").IsEmpty());
    // A protocol typed into the file is not checked here: connecting it fails anyway.
    EXPECT_TRUE(AutoSiteNameError("XProtocal", "anything").IsEmpty());
}

// A USB-serial line is named by its device path in the settings; the COM number then
// leads nowhere and is not used.
TEST(HandlerFactory, SerialLinksOpenTheDevicePathOfTheirSettings) {
    PtyPeer kPeer(68), fPeer(69);
    SetComPortDevice(68, "");
    SetComPortDevice(69, "");
    KProtocalCfg k = KCfg(68);
    k.CommUartDevice = kPeer.Path().c_str();
    std::unique_ptr<IAutomatic> kLink(CreateHandler("KProtocal", &k));
    ASSERT_NE(kLink, nullptr);
    EXPECT_EQ(kLink->QuerySiteEn(), 0);
    EXPECT_EQ(kPeer.Read(4, 300), (std::vector<uint8_t>{0xAA, 0x01, 0xFE, 0x00}));
    FProtocalCfg f;
    f.Comm = "UART";
    f.CommUartPort = 69;
    f.CommUartDevice = fPeer.Path().c_str();
    f.Baudrate = 115200;
    f.CommTimeout = 100;
    f.ProtocalNegotiationEn = 0;
    std::unique_ptr<IAutomatic> fLink(CreateHandler("FProtocal", &f));
    ASSERT_NE(fLink, nullptr);
    EXPECT_EQ(fLink->TellDevReady(""), -8);   // nobody answers, but the request went out
    EXPECT_FALSE(fPeer.ReadLine(300).empty());
}
