// The operation window over two simulated 8-socket sites in the device manager's
// connected queue: the initialisation, the totals, the countdown and Exit.
#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "devices/tests/FakeDownloadProject.h"
#include "jobs/OperationCtl.h"
#include "jobs/reports/Reporter.h"
#include "jobs/tests/SiteJobFixture.h"
#include "platform/Prompt.h"

using namespace jobtest;

namespace {

class RecordingPrompt : public IPrompt {
public:
    int Ask(unsigned style, const std::string& text) override {
        Texts.push_back(text);
        return SafeAnswer(style);
    }
    std::vector<std::string> Texts;
};

class ReadyHandler : public RecordingHandler {
public:
    int TellDevReady(const char*) override { return ++ReadyTold, 0; }
    int ReadyTold = 0;
};

class RecordingOpView : public IOperationView {
public:
    void ShowTotals(const OperationTotals& t) override { Totals = t; }
    void ShowCountdown(const CString& text) override { Countdown = text.str(); }
    ISiteView* CreateSiteView(const SiteRef& site) override {
        Views.push_back(std::make_unique<RecordingView>());
        return Views.back().get();
    }
    void InitDone(int result) override { InitResults.push_back(result); }
    bool ShowAdapterNotification(const CString& json) override {
        Notifications.push_back(json.str());
        return TakeNotification;
    }
    OperationTotals Totals;
    std::string Countdown;
    std::vector<std::unique_ptr<RecordingView>> Views;
    std::vector<int> InitResults;
    std::vector<std::string> Notifications;
    bool TakeNotification = true;
};

class OperationWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDevMng();
        GlbSetting& s = GetDevMng().m_setting;
        s.AutoEn = 0;
        s.SoundEn = 0;
        s.SysLogEnable = 0;
        s.ReportAutoSave = 0;
        s.MESEn = 0;
        s.NotifyEn = 0;
        s.SiteMap = {{"A1", "H1"}, {"A2", "H2"}};
        for (auto& b : buffer.Bytes) b = 0x5A;
        device.Buffer = &buffer;
        download.DevType = "KX200";
        SetPrompt(&prompt);
    }
    // Starts both simulated sites (adapter currents of each as given) and puts them in the
    // connected queue.
    void StartSites(const std::string& currentsA = "", const std::string& currentsB = "") {
        const char* ips[2] = {"127.0.0.1", "127.0.0.2"};
        const std::string currents[2] = {currentsA, currentsB};
        for (int i = 0; i < 2; ++i) {
            progsim::SiteConfig cfg;
            cfg.Ip = ips[i];
            cfg.Port = 0;
            cfg.Sockets = 8;
            cfg.Firmware = "V0.80";
            cfg.SN = "SIM" + std::to_string(i + 1);
            cfg.Alias = "A" + std::to_string(i + 1);
            cfg.ChipSize = buffer.Bytes.size();
            cfg.SliceSize = 4096;
            if (!currents[i].empty()) cfg.Extra["adpcurrent"] = currents[i];
            sims[i] = std::make_unique<progsim::SimSite>(cfg);
            std::string error;
            ASSERT_TRUE(sims[i]->Start(&error)) << error;
            SiteInfo* site = new SiteInfo();
            site->IP = ips[i];
            site->SN = cfg.SN.c_str();
            site->Alias = cfg.Alias.c_str();
            site->Type = "KX200";
            site->FwVersion = "V0.80";
            site->AdpNum = 8;
            site->AdpEnMask = 0xFF;
            site->State = SITE_STATE_NET_CONNECTED;
            site->Link = SITE_LINK_NET;
            auto* dev = new CDevNet(sims[i]->Port());
            NetTimeouts t;
            t.ConnectMs = 1000;
            t.ReceiveMs = 3000;
            dev->SetTimeouts(t);
            site->pDev = dev;
            ASSERT_TRUE(dev->Open(site));
            ASSERT_EQ(GetDevMng().AppendSite(QUEUE_CONNECTED, site), 0);
        }
    }
    void TearDown() override {
        ctl.reset();
        GetDevMng().m_pAutomatic = nullptr;
        ResetDevMng();
        for (auto& s : sims)
            if (s) s->Stop();
        SetPrompt(nullptr);
    }

    void Make(IOperationView* v, uint32_t confirmMs = 30u * 60u * 1000u, CReporter* report = nullptr) {
        OperationSetup setup;
        setup.Project = &download;
        setup.Report = report;
        setup.SetOperationCmd = [this](uint32_t c) { operationCmd = c; };
        setup.NotifyConfirmMs = confirmMs;
        ctl = std::make_unique<CDlgSiteCtl>(66, gui, setup, v);
    }
    // Opens the window and pumps until its initialisation is over.
    bool OpenAndInit(uint32_t timeoutMs = 20000) {
        ctl->Open();
        return gui.PumpUntil([&] { return !ctl->IsInitialising() && gui.Pending() == 0; }, timeoutMs);
    }
    bool RunJob(size_t i, uint32_t timeoutMs = 20000) {
        if (ctl->Panels()[i]->OnStart() != 0) return false;
        gui.PumpUntil([&] { return !ctl->IsAllSitesIdle(); }, 200);
        return gui.PumpUntil([&] { return ctl->IsAllSitesIdle() && gui.Pending() == 0; }, timeoutMs);
    }
    SiteRef Site(int i) { return GetDevMng().GetSites(QUEUE_CONNECTED)[size_t(i)]; }
    size_t CommandCount(int i, uint32_t code) {
        size_t n = 0;
        for (uint32_t c : sims[i]->CommandCodes()) n += c == code;
        return n;
    }
    bool Asked(const std::string& text) {
        for (const auto& t : prompt.Texts)
            if (t == text) return true;
        return false;
    }

    testsupport::LogCapture log;
    fakes::MemDataBuffer buffer{4096};
    fakes::FakeDeviceProject device;
    SimProject project;
    dltest::FakeDownloadProject download;
    ReadyHandler handler;
    RecordingPrompt prompt;
    RecordingOpView view;
    CManualDispatcher gui;
    uint32_t operationCmd = 0;
    std::unique_ptr<progsim::SimSite> sims[2];
    std::unique_ptr<CDlgSiteCtl> ctl;
};

}  // namespace

TEST_F(OperationWindow, InitialisationDownloadsToEverySiteAndTellsTheHandler) {
    StartSites();
    GetDevMng().m_setting.AutoEn = 1;
    GetDevMng().m_pAutomatic = &handler;
    Make(&view);
    ASSERT_TRUE(OpenAndInit());

    EXPECT_EQ(GetDevMng().m_pDlgSiteCtl, ctl.get());
    EXPECT_EQ(operationCmd, 66u);
    ASSERT_EQ(ctl->Panels().size(), 2u);
    EXPECT_EQ(view.Views.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Site(i)->EnvReady, 1u) << i;
        EXPECT_EQ(Site(i)->pDlg, ctl->Panels()[size_t(i)].get()) << i;
        EXPECT_TRUE(log.Contains(i == 0 ? "SIM1[A1] Initialized: Pass" : "SIM2[A2] Initialized: Pass")) << i;
    }
    EXPECT_EQ(handler.ReadyTold, 1);
    EXPECT_EQ(view.InitResults, std::vector<int>{0});
    EXPECT_EQ(GetDevMng().WaitAdpNotifyPass(0), CAdpNotify::WAIT_PASS);
    EXPECT_EQ(view.Countdown, "Disabled");

    // The prepared sites run jobs.
    ASSERT_TRUE(RunJob(0));
    EXPECT_EQ(CommandCount(0, 66), 1u);
    EXPECT_EQ(Site(0)->PassCnt[0], 8u);
}

// A project whose insertion mode senses chips: each prepared site is told the window's
// command as its site option, and its panel takes the chips as out.
TEST_F(OperationWindow, InitialisationSendsTheInsertionOptionWhenTheProjectSensesChips) {
    StartSites();
    project.OptionFlags = 4;
    Make(&view);
    ASSERT_TRUE(OpenAndInit());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sims[i]->SiteOption(), 66) << i;
        EXPECT_EQ(ctl->Panels()[size_t(i)]->ChipState(), 2) << i;
    }
}

// A single-socket panel's whole-panel colour (chips out, busy) reaches the site's own view
// through the window.
TEST_F(OperationWindow, DisplayStatesReachTheSitesView) {
    StartSites();
    Make(&view);
    ASSERT_TRUE(OpenAndInit());
    ctl->Panels()[0]->CheckChipInsertion(STATUS_ALL_CHIPS_OUT);
    gui.PumpUntil([&] { return gui.Pending() == 0; }, 1000);
    EXPECT_EQ(view.Views[0]->DisplayStates, std::vector<uint32_t>{DISPLAY_CHIPS_OUT});
}

TEST_F(OperationWindow, TotalsAreTheSumOfThePanelsCountersAfterJobsOnBothSites) {
    StartSites();
    Make(&view);
    ASSERT_TRUE(OpenAndInit());
    std::vector<uint32_t> codes(8, 0);
    codes[3] = 0x2073;
    sims[0]->QueueJobCodes(codes);
    ASSERT_TRUE(RunJob(0));
    ASSERT_TRUE(RunJob(1));
    ASSERT_TRUE(RunJob(1));

    const uint32_t pass = Site(0)->PassCnt[0] + Site(1)->PassCnt[0];
    const uint32_t fail = Site(0)->FailCnt[0] + Site(1)->FailCnt[0];
    EXPECT_EQ(pass, 23u);
    EXPECT_EQ(fail, 1u);
    const OperationTotals t = ctl->Totals();
    EXPECT_EQ(t.Pass, pass);
    EXPECT_EQ(t.Fail, fail);
    EXPECT_EQ(t.Total, pass + fail);
    EXPECT_EQ(view.Totals.Total, 24u);
    EXPECT_EQ(view.Views[0]->Counters.Total + view.Views[1]->Counters.Total, 24u);
    EXPECT_TRUE(log.Contains("All Sites Do Program: PassCnt=23         FailCnt=1          Total=24        "));
}

// The report the front gives the window is the one every panel checks its counters with;
// without one the panels check with none (not with whatever reporter is installed).
TEST_F(OperationWindow, EveryPanelChecksItsCountersWithTheReportTheWindowWasGiven) {
    StartSites();
    CReporter report;
    report.Install();   // installed, but not given: not asked
    const uint32_t words[8] = {0x4000, 0x2071, 0x4000, 0x4000, 0, 0, 0, 0};
    const AdapterCounter counters[8] = {};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(report.AddSiteRecord(Site(i)->SN.GetString(), "alias", 8), 0);
        ASSERT_EQ(report.UpdateSite(Site(i)->SN.GetString(), words, counters, 8), 0);
    }
    for (CReporter* given : {static_cast<CReporter*>(nullptr), &report}) {
        Make(&view, 30u * 60u * 1000u, given);
        ASSERT_TRUE(OpenAndInit());
        ASSERT_EQ(ctl->Panels().size(), 2u);
        for (int i = 0; i < 2; ++i) {
            log.Clear();
            Site(i)->PassCnt[0] = 2;
            EXPECT_EQ(ctl->Panels()[size_t(i)]->UpdateCounters(), 0);
            EXPECT_EQ(log.Contains("PassCnt Not Match, ReportCnt:3,LogCnt:2"), given != nullptr) << i;
        }
        ctl.reset();   // the panels go before the report
    }
}

TEST_F(OperationWindow, CountdownSettings) {
    StartSites();
    Make(&view);
    ASSERT_TRUE(OpenAndInit());
    GetDevMng().SetCountdown(66, 20, 100);

    // Below what is already done: refused, the countdown stays.
    EXPECT_EQ(ctl->SetCountdown(20, 10), -1);
    EXPECT_TRUE(Asked("Sorry, The Start Value Must Less Than Limit One"));
    EXPECT_EQ(GetDevMng().GetCountdown(66).Limit, 100u);
    EXPECT_EQ(GetDevMng().GetCountdown(66).Current, 20u);

    struct Case {
        uint32_t Start, Limit;
        const char* Shown;
        const char* Logged;
    } cases[] = {
        {20, 30, "20/30", "Program Set Countdown: 20/30"},
        {0, 0, "Disabled", "Program Set Countdown: Disabled"},
        {5, 5, "5/5", "Program Set Countdown: 5/5"},   // used up: the operator is told at once
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ctl->SetCountdown(c.Start, c.Limit), 0) << c.Shown;
        EXPECT_EQ(view.Countdown, c.Shown);
        EXPECT_TRUE(log.Contains(c.Logged)) << c.Logged;
        EXPECT_EQ(GetDevMng().GetCountdown(66).Limit, c.Limit);
    }
    EXPECT_TRUE(Asked("Countdown remain zero, Work completed"));
}

TEST_F(OperationWindow, ExitAndSettingsAreRefusedWhileAJobRuns) {
    StartSites();
    Make(&view);
    ASSERT_TRUE(OpenAndInit());
    progsim::Fault slow;
    slow.DelayMs = 1500;
    sims[1]->SetFault(66, slow);

    ASSERT_EQ(ctl->Panels()[1]->OnStart(), 0);
    EXPECT_FALSE(ctl->IsAllSitesIdle());
    EXPECT_EQ(ctl->OnExit(), -1);
    EXPECT_TRUE(Asked("Sorry, Can't exit when the site is working"));
    EXPECT_EQ(ctl->Panels().size(), 2u);
    EXPECT_EQ(ctl->SetCountdown(0, 50), -1);
    EXPECT_EQ(ctl->OnResetCounter(), -1);
    EXPECT_TRUE(Asked("Sorry, Can't do setting when the site is working"));
    int managerRuns = 0;
    EXPECT_EQ(ctl->OnSiteManager([&] { ++managerRuns; }), -1);
    EXPECT_TRUE(Asked("Sorry, Can't do site manage when the site is working"));
    EXPECT_EQ(managerRuns, 0);
    EXPECT_EQ(GetDevMng().GetCountdown(66).Limit, 0u);

    ASSERT_TRUE(gui.PumpUntil([&] { return ctl->IsAllSitesIdle() && gui.Pending() == 0; }, 20000));
    // Idle: the site manager runs and the panels are made again for the prepared sites.
    EXPECT_EQ(ctl->OnSiteManager([&] { ++managerRuns; }), 0);
    EXPECT_EQ(managerRuns, 1);
    ASSERT_TRUE(gui.PumpUntil([&] { return !ctl->IsInitialising() && gui.Pending() == 0; }, 20000));
    ASSERT_EQ(ctl->Panels().size(), 2u);
    EXPECT_EQ(Site(0)->pDlg, ctl->Panels()[0].get());
    EXPECT_EQ(view.InitResults, (std::vector<int>{0, 0}));

    EXPECT_EQ(ctl->OnExit(), 0);
    EXPECT_TRUE(ctl->Panels().empty());
    EXPECT_EQ(GetDevMng().m_pDlgSiteCtl, nullptr);
    EXPECT_EQ(Site(1)->pDlg, nullptr);
}

// The notification lists only the worn adapters of the sites that have them; the jobs are
// held until the check ends.
TEST_F(OperationWindow, AdapterNotificationListsWornAdaptersAndIsConfirmedByTheView) {
    GlbSetting& s = GetDevMng().m_setting;
    s.NotifyEn = 1;
    s.PercentValue = 70;
    s.AbsEn = 0;
    s.AbsValue = 40000;
    s.OEMName = "Norvane";
    StartSites("70000,69999", "");
    Make(&view);
    ctl->Open();
    ASSERT_TRUE(gui.PumpUntil([&] { return !view.Notifications.empty(); }, 20000));
    EXPECT_EQ(GetDevMng().WaitAdpNotifyPass(0), CAdpNotify::WAIT_TIMEOUT);
    EXPECT_TRUE(ctl->IsInitialising());
    // The panels stay while the initialisation runs.
    EXPECT_EQ(ctl->OnExit(), -1);
    EXPECT_EQ(ctl->OnSiteManager(nullptr), -1);
    EXPECT_EQ(ctl->Panels().size(), 2u);
    ctl->ConfirmAdapterNotification();
    ASSERT_TRUE(gui.PumpUntil([&] { return !ctl->IsInitialising() && gui.Pending() == 0; }, 20000));
    EXPECT_EQ(GetDevMng().WaitAdpNotifyPass(0), CAdpNotify::WAIT_PASS);
    EXPECT_TRUE(log.Contains(">>>>>>>>>>>Adapter Counter Notification is comfirmed"));

    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(view.Notifications[0], root));
    ASSERT_EQ(root["AdapterInfo"].size(), 1u);
    const Json::Value& site = root["AdapterInfo"][0];
    EXPECT_EQ(site["SiteSN"].asString(), "SIM1");
    EXPECT_EQ(site["SiteAlias"].asString(), "A1");
    ASSERT_EQ(site["Adapters"].size(), 1u);
    EXPECT_EQ(site["Adapters"][0]["SKT"].asUInt(), 1u);
    EXPECT_EQ(site["Adapters"][0]["CurrentCnt"].asUInt(), 70000u);
    EXPECT_EQ(site["Adapters"][0]["MaxNotify"].asUInt(), 70000u);
    EXPECT_EQ(site["Adapters"][0]["ADPSN"].asString(), "000000005A000001");

    // The window's own request checks again on the worker; closing the notification lets
    // the check end.
    ASSERT_TRUE(ctl->RequestAdapterCheck());
    ASSERT_TRUE(gui.PumpUntil([&] { return view.Notifications.size() == 2; }, 20000));
    EXPECT_EQ(GetDevMng().WaitAdpNotifyPass(0), CAdpNotify::WAIT_TIMEOUT);
    ctl->CloseAdapterNotification();
    ASSERT_TRUE(gui.PumpUntil([&] { return !ctl->IsInitialising() && gui.Pending() == 0; }, 20000));
    EXPECT_EQ(GetDevMng().WaitAdpNotifyPass(0), CAdpNotify::WAIT_PASS);
    EXPECT_EQ(view.InitResults.size(), 1u);

    // With the absolute threshold both of the first site's worn adapters are listed.
    s.AbsEn = 1;
    CString json;
    EXPECT_EQ(CDlgSiteCtl::BuildAdapterInfoJson(GetDevMng().GetSites(QUEUE_CONNECTED), s, json), 1);
    ASSERT_TRUE(Json::Reader().parse(json.str(), root));
    EXPECT_EQ(root["AdapterInfo"][0]["Adapters"].size(), 2u);
}

// The confirmation wait has a bound: a notification nobody confirms lets the jobs go on
// after it.
TEST_F(OperationWindow, AnUnconfirmedNotificationEndsTheInitialisationAfterItsBound) {
    GlbSetting& s = GetDevMng().m_setting;
    s.NotifyEn = 1;
    s.PercentValue = 70;
    s.OEMName = "Norvane";
    StartSites("90000", "");
    Make(&view, 300);
    ASSERT_TRUE(OpenAndInit());
    EXPECT_EQ(view.Notifications.size(), 1u);
    EXPECT_TRUE(log.Contains("Adapter Counter Notification not confirmed within 300 ms"));
    EXPECT_EQ(GetDevMng().WaitAdpNotifyPass(0), CAdpNotify::WAIT_PASS);
}

// Without a window the notification goes to the prompt interface; with no operator either,
// its only button (OK) is the answer and the initialisation does not wait.
TEST_F(OperationWindow, HeadlessNotificationTakesTheSafeAnswer) {
    GlbSetting& s = GetDevMng().m_setting;
    s.NotifyEn = 1;
    s.PercentValue = 70;
    s.OEMName = "Norvane";
    s.SysLogEnable = 1;
    StartSites("90000", "");
    Make(nullptr);
    ASSERT_TRUE(OpenAndInit());
    ASSERT_FALSE(prompt.Texts.empty());
    EXPECT_NE(prompt.Texts[0].find("\"AdapterInfo\""), std::string::npos);
    EXPECT_TRUE(log.Contains(">>>>>>>>>>>Adapter Counter Notification is comfirmed"));

    SetPrompt(nullptr);
    ctl.reset();
    Make(nullptr, 30u * 60u * 1000u);
    // Nobody pumps the GUI thread: the worker must not need it for the answer.
    ctl->Open();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ctl->IsInitialising() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(ctl->IsInitialising());
    EXPECT_EQ(GetDevMng().WaitAdpNotifyPass(0), CAdpNotify::WAIT_PASS);
    gui.Pump();
}

TEST(OperationCounters, SitesCounterDocument) {
    auto site = std::make_shared<SiteInfo>();
    site->SN = "SN1";
    site->Alias = "A1";
    site->BtmBoardFlag = 1;
    site->BtmBoardUID = 0xABCDull;
    site->AdapterCount = 2;
    site->AdpCounter[0] = {70000, 100000, 3, 0, 0x5A01ull};
    site->AdpCounter[1] = {1, 0xFFFFFFFFu, 0, 0, 0};
    auto bare = std::make_shared<SiteInfo>();
    bare->SN = "SN2";
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(CDlgSiteCtl::BuildSitesCounterJson({site, bare}).str(), root));
    ASSERT_EQ(root["SKTCounter"].size(), 2u);
    const Json::Value& a = root["SKTCounter"][0];
    EXPECT_EQ(a["BottomBoard"].asString(), " 000000000000ABCD");
    ASSERT_EQ(a["AdpCounter"].size(), 2u);
    EXPECT_EQ(a["AdpCounter"][0]["SKTIdx"].asInt(), 1);
    EXPECT_EQ(a["AdpCounter"][0]["AdpSN"].asString(), "0000000000005A01");
    EXPECT_EQ(a["AdpCounter"][0]["Current"].asString(), "70000");
    EXPECT_EQ(a["AdpCounter"][0]["Limited"].asString(), "100000");
    EXPECT_EQ(a["AdpCounter"][0]["FailCnt"].asString(), "3");
    EXPECT_EQ(root["SKTCounter"][1]["BottomBoard"].asString(), "");
    EXPECT_FALSE(root["SKTCounter"][1].isMember("AdpCounter"));
}
