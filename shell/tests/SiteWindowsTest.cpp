// The site windows on three simulated programmers: the site manager scans, connects and
// releases; firmware goes to three sites at once (one of them failing half-way); the
// SD-card test; the boot environment written and read back; the site information,
// link, settings and 16-socket windows. Every window is written to build/screenshots/.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>

#include "devices/sites/DevMng.h"
#include "devices/sites/SiteMaintenance.h"
#include "devices/ui/SiteDialogs.h"
#include "devices/ui/SiteManager.h"
#include "devices/ui/SitePanels.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "shell/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"
#include "console/BenchFlow.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"
#include "tools/progsim/SiteTools.h"

namespace {

std::string ShotPath(const char* name) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    return fsx::Join(dir, name);
}
void Shot(QWidget& w, const char* name) {
    w.show();
    PumpUntil([] { return false; }, 150);
    ASSERT_TRUE(w.grab().save(QString::fromStdString(ShotPath(name))));
}

// Every message box, answered with a fixed answer for questions.
struct Recorder : IPrompt {
    std::mutex Lock;
    std::vector<std::string> Told;
    int Answer = IDYES;
    int Ask(unsigned, const std::string& text) override {
        std::lock_guard<std::mutex> lk(Lock);
        Told.push_back(text);
        return Answer;
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lk(Lock);
        return std::exchange(Told, {});
    }
};

// A firmware image: "ZRKT" header with version major.minor, date and model, then bytes.
std::string WriteFirmware(const char* name, uint8_t major, uint8_t minor, const char* model, size_t size,
                          const char* magic = "ZRKT") {
    std::string image(size < 32 ? 32 : size, '\0');
    std::memcpy(image.data(), magic, 4);
    image[8] = char(minor);
    image[9] = char(major);
    image[12] = 15;    // day
    image[13] = 6;     // month
    image[14] = 125;   // 2025
    std::strncpy(image.data() + 18, model, 14);
    for (size_t i = 32; i < size; i++) image[i] = char(i * 7);
    image.resize(size);
    const std::string path = fsx::Join(testsupport::ProgramFolder(), name);
    std::ofstream(path, std::ios::binary).write(image.data(), std::streamsize(image.size()));
    return path;
}

class SiteWindows : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        ResetDevMng();
        SetPrompt(&prompt);
        std::string error;
        ASSERT_TRUE(bench.Start({{"127.0.15.2", "FWS00001", "Left", "KX200", 8, {}},
                                 {"127.0.15.3", "FWS00002", "Middle", "KX200", 8, {{"sdfail", "1"}}},
                                 {"127.0.15.4", "FWS00003", "Right", "KX200", 8, {}}},
                                false, 64 * 1024, &error))
            << error;
        CDevMng& mng = GetDevMng();
        bench.Attach(mng, 300);
        mng.m_setting.MatchDevTypeEn = 0;
        mng.m_setting.ScanNET = 1;
        mng.m_setting.ScanUSB = 0;
    }
    void TearDown() override {
        SetPrompt(nullptr);
        ResetDevMng();
    }
    // Scans and connects every site through the site manager.
    void ConnectAll(CDlgDevMng& dlg) {
        dlg.OnScan();
        ASSERT_TRUE(PumpUntil([&] { return !dlg.Scanning(); }, 10000));
        dlg.OnConnect();
    }
    benchflow::SimBench bench;
    Recorder prompt;
};

TEST_F(SiteWindows, SiteManagerScansConnectsAndReleasesThreeSites) {
    CDevMng& mng = GetDevMng();
    CDlgDevMng dlg;
    EXPECT_EQ(dlg.CounterText(QUEUE_CONNECTED), "Connected:0");
    dlg.OnScan();
    EXPECT_TRUE(dlg.Busy());
    ASSERT_TRUE(PumpUntil([&] { return !dlg.Scanning(); }, 10000));
    EXPECT_EQ(dlg.ScannedList()->rowCount(), 3);
    EXPECT_EQ(dlg.CounterText(QUEUE_SCANNED), "Scanned:3");
    for (int r = 0; r < 3; r++) EXPECT_TRUE(dlg.ScannedList()->IsChecked(r));
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Scan completed, 3 Sites be scanned!"});
    Shot(dlg, "site-manager-scanned.png");

    dlg.OnConnect();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"All selected site had been connected"});
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 3);
    EXPECT_EQ(dlg.ScannedList()->rowCount(), 0);
    ASSERT_EQ(dlg.ConnectedList()->rowCount(), 3);
    EXPECT_EQ(dlg.CounterText(QUEUE_CONNECTED), "Connected:3");
    EXPECT_EQ(dlg.ConnectedList()->item(0, 1)->text(), "FWS00001");
    Shot(dlg, "site-manager.png");

    // Nothing ticked: Disconnect asks for a site.
    dlg.OnDisconnect();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Please select one site first"});
    // The middle one is released; the others stay.
    dlg.ConnectedList()->SetChecked(1, true);
    dlg.OnDisconnect();
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 2);
    EXPECT_EQ(dlg.ConnectedList()->rowCount(), 2);
    EXPECT_EQ(dlg.CounterText(QUEUE_CONNECTED), "Connected:2");
    EXPECT_FALSE(mng.FindSiteBySN(QUEUE_CONNECTED, "FWS00002"));

    // A second scan finds the released one; leaving releases what was not connected.
    dlg.OnScan();
    ASSERT_TRUE(PumpUntil([&] { return !dlg.Scanning(); }, 10000));
    prompt.Take();
    EXPECT_TRUE(mng.FindSiteBySN(QUEUE_SCANNED, "FWS00002"));
    // Mend: the scan also lists a site this PC holds ("NET Connected"); released from the
    // connected list, it shows idle there and connects again without another scan.
    SitePtr held = mng.FindSiteBySN(QUEUE_SCANNED, "FWS00001");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->State, uint32_t(SITE_STATE_NET_CONNECTED));
    for (int r = 0; r < dlg.ConnectedList()->rowCount(); r++)
        dlg.ConnectedList()->SetChecked(r, dlg.ConnectedList()->RowSN(r) == "FWS00001");
    dlg.OnDisconnect();
    EXPECT_EQ(held->State, uint32_t(SITE_STATE_IDLE));
    for (int r = 0; r < dlg.ScannedList()->rowCount(); r++)
        dlg.ScannedList()->SetChecked(r, dlg.ScannedList()->RowSN(r) == "FWS00001");
    dlg.OnConnect();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"All selected site had been connected"});
    EXPECT_TRUE(mng.FindSiteBySN(QUEUE_CONNECTED, "FWS00001"));
    EXPECT_TRUE(dlg.TryExit());
    EXPECT_EQ(mng.GetSiteCount(QUEUE_SCANNED), 0);
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 2);
}

TEST_F(SiteWindows, ConnectRefusesABusySiteAndNamesIt) {
    CDevMng& mng = GetDevMng();
    CDlgDevMng dlg;
    dlg.OnScan();
    ASSERT_TRUE(PumpUntil([&] { return !dlg.Scanning(); }, 10000));
    prompt.Take();
    mng.FindSiteBySN(QUEUE_SCANNED, "FWS00003")->State = SITE_STATE_OFFLINE;
    dlg.OnConnect();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"DevSN=FWS00003 is not idle, Not select it please"});
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 0);
    EXPECT_FALSE(dlg.Busy());
}

TEST_F(SiteWindows, AFailedConnectIsNamedAndStaysScannedWhileTheOthersMove) {
    CDevMng& mng = GetDevMng();
    CDlgDevMng dlg;
    dlg.OnScan();
    // Leaving is refused while the scan runs.
    EXPECT_FALSE(dlg.TryExit());
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Job is doing, Can't Exit at this moment, Please try again later"});
    ASSERT_TRUE(PumpUntil([&] { return !dlg.Scanning(); }, 10000));
    prompt.Take();
    progsim::Fault refuse;
    refuse.Status = 5;
    bench.Site(1).SetFault(15, refuse);   // the middle one does not tell who it is
    dlg.OnConnect();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Connected site:\nFWS00002\nfailed, others successfully"});
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 2);
    ASSERT_EQ(dlg.ScannedList()->rowCount(), 1);
    EXPECT_EQ(dlg.ScannedList()->RowSN(0), "FWS00002");
    EXPECT_EQ(dlg.ConnectedList()->rowCount(), 2);
}

TEST_F(SiteWindows, FirmwareGoesToThreeSitesAtOnceAndEachReportsTheNewVersion) {
    CDevMng& mng = GetDevMng();
    CDlgDevMng manager;
    ConnectAll(manager);
    ASSERT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 3);
    prompt.Take();
    // Each site holds its end of the download until all three are there: the updates
    // run side by side.
    for (size_t i = 0; i < 3; i++) {
        progsim::Fault hold;
        hold.DelayMs = 3000;
        bench.Site(i).SetFault(progsim::kCmdFirmwareEnd, hold);
    }
    const std::string fw = WriteFirmware("new.fwm", 2, 6, "KX200", 3 * 32768 + 100);
    CDlgFWUpdate dlg;
    ASSERT_EQ(dlg.Panels().size(), 3u);
    dlg.SetFirmwarePath(QString::fromStdString(fw));
    dlg.OnStart();
    EXPECT_TRUE(prompt.Take().empty());
    const auto ended = [&](size_t i) {
        for (uint32_t code : bench.Site(i).CommandCodes())
            if (code == progsim::kCmdFirmwareEnd) return true;
        return false;
    };
    ASSERT_TRUE(PumpUntil([&] { return ended(0) && ended(1) && ended(2); }, 20000));
    int working = 0;
    for (CSiteToolPanel* p : dlg.Panels()) working += p->Done() == 0;
    EXPECT_EQ(working, 3);
    // Closing now asks for each site still updating; No keeps the window.
    prompt.Answer = IDNO;
    EXPECT_FALSE(dlg.TryClose());
    EXPECT_EQ(prompt.Take().size(), 1u);
    prompt.Answer = IDYES;
    // Start again while they work: nothing waits for them on the GUI thread and no site
    // starts over.
    auto t0 = std::chrono::steady_clock::now();
    dlg.OnStart();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    working = 0;
    for (CSiteToolPanel* p : dlg.Panels()) working += p->Done() == 0;
    EXPECT_EQ(working, 3);
    PumpUntil([] { return false; }, 100);
    Shot(dlg, "firmware-update-running.png");
    // Closing while they work: asked, then the window stays until they are done, and the
    // GUI thread does not wait for them.
    t0 = std::chrono::steady_clock::now();
    dlg.reject();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_FALSE(prompt.Take().empty());
    EXPECT_TRUE(dlg.Closing());
    EXPECT_TRUE(dlg.isVisible());
    ASSERT_TRUE(PumpUntil([&] { return !dlg.isVisible(); }, 20000));
    EXPECT_TRUE(dlg.AllDone());
    EXPECT_EQ(dlg.result(), int(QDialog::Rejected));
    ASSERT_TRUE(dlg.WaitAllDone(20000));
    PumpUntil([] { return false; }, 100);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(dlg.Panel(i)->LastResult(), 0);
        EXPECT_EQ(dlg.Panel(i)->ProgressValue(), 100);
        EXPECT_EQ(dlg.Panel(i)->ResultText(), "Updated, the site restarts");
    }
    Shot(dlg, "firmware-update.png");
    // Every updated site left the connected queue and comes back with the new version.
    EXPECT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 0);
    for (size_t i = 0; i < 3; i++) bench.Site(i).ClearFaults();
    CDlgDevMng again;
    EXPECT_EQ(again.ConnectedList()->rowCount(), 0);
    ConnectAll(again);
    ASSERT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 3);
    for (const SitePtr& s : mng.GetSites(QUEUE_CONNECTED)) {
        EXPECT_EQ(s->FwVersion, "V2.06") << s->SN.GetString();
        EXPECT_EQ(s->FwDate, "2025-06-15");
    }
}

TEST_F(SiteWindows, ASiteFailingMidUpdateShowsItsErrorAndTheOthersFinish) {
    bench.Site(1).MutableConfig().Extra["fwfailslice"] = "2";
    CDevMng& mng = GetDevMng();
    CDlgDevMng manager;
    ConnectAll(manager);
    ASSERT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 3);
    const CString before = mng.GetSites(QUEUE_CONNECTED)[1]->FwVersion;
    const std::string fw = WriteFirmware("new.fwm", 2, 7, "KX200", 4 * 32768);
    CDlgFWUpdate dlg;
    dlg.SetFirmwarePath(QString::fromStdString(fw));
    dlg.OnStart();
    ASSERT_TRUE(dlg.WaitAllDone(20000));
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(dlg.Panel(0)->LastResult(), 0);
    EXPECT_EQ(dlg.Panel(2)->LastResult(), 0);
    EXPECT_NE(dlg.Panel(1)->LastResult(), 0);
    EXPECT_TRUE(dlg.Panel(1)->ResultText().startsWith("Update failed (error ")) << dlg.Panel(1)->ResultText().toStdString();
    // Half the image arrived (one slice of four), the end never did.
    EXPECT_EQ(dlg.Panel(1)->ProgressValue(), 25);
    EXPECT_FALSE(progsim::GetDownloadState(bench.Site(1)).FirmwareDone);
    Shot(dlg, "firmware-update-failed-site.png");
    // The failed site stays connected with its old firmware; the others restarted.
    ASSERT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 1);
    EXPECT_EQ(mng.GetSites(QUEUE_CONNECTED)[0]->SN, "FWS00002");
    EXPECT_EQ(mng.GetSites(QUEUE_CONNECTED)[0]->FwVersion, before);
    EXPECT_NE(before, "V2.07");
}

TEST_F(SiteWindows, FirmwareChecksComeBeforeAnySiteStarts) {
    CDlgDevMng manager;
    ConnectAll(manager);
    prompt.Take();
    CDlgFWUpdate dlg;
    dlg.OnStart();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Please select the firmware first"});
    dlg.SetFirmwarePath(QString::fromStdString(WriteFirmware("short.fwm", 1, 0, "KX200", 20)));
    dlg.OnStart();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"The firmware format is not support!"});
    // A KX100 image does not fit these eight-socket sites: nothing is sent.
    dlg.SetFirmwarePath(QString::fromStdString(WriteFirmware("other.fwm", 2, 0, "KX100", 1000)));
    dlg.OnStart();
    PumpUntil([] { return false; }, 50);
    for (CSiteToolPanel* p : dlg.Panels()) EXPECT_TRUE(p->ResultText().startsWith("Skipped")) << p->ResultText().toStdString();
    // An older image asks per site; No skips that site only.
    dlg.SetFirmwarePath(QString::fromStdString(WriteFirmware("old.fwm", 0, 9, "KX200", 1000)));
    GetDevMng().GetSites(QUEUE_CONNECTED)[1]->FwDate = "20990101";
    prompt.Answer = IDNO;
    dlg.OnStart();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{
                                 "The firmware is older than the one on the FWS00002, do you want to continue?"});
    ASSERT_TRUE(dlg.WaitAllDone(20000));
    EXPECT_EQ(progsim::GetDownloadState(bench.Site(1)).FirmwareName, "");
    EXPECT_TRUE(progsim::GetDownloadState(bench.Site(0)).FirmwareDone);
    // A kind-2 image goes to every ticked site still connected without a header or date
    // question (the middle one's newer date asked above).
    dlg.SetFirmwarePath(QString::fromStdString(WriteFirmware("mp.bin", 0, 0, "", 1000, "NVMP")));
    dlg.OnStart();
    ASSERT_TRUE(dlg.WaitAllDone(20000));
    EXPECT_TRUE(prompt.Take().empty());
    EXPECT_EQ(progsim::GetDownloadState(bench.Site(1)).FirmwareName, "mp.bin");
    EXPECT_TRUE(progsim::GetDownloadState(bench.Site(1)).FirmwareDone);
}

TEST_F(SiteWindows, SDCardTestShowsEachSitesVerdict) {
    CDlgDevMng manager;
    ConnectAll(manager);
    prompt.Take();
    CDlgSDTestCtrl dlg;
    ASSERT_EQ(dlg.Panels().size(), 3u);
    EXPECT_EQ(dlg.LoopCount()->text(), "1");
    EXPECT_EQ(dlg.TestSize()->text(), "16");
    const struct {
        const char* Loops;
        const char* Size;
        const char* Told;
    } refused[] = {{"4", "16", "Loop Count Not More Than 3"},
                   {"11", "16", "Please enter an integer between 1 and 10."},
                   {"3", "3073", "Please enter an integer between 1 and 3072."}};
    for (const auto& c : refused) {
        dlg.LoopCount()->setText(c.Loops);
        dlg.TestSize()->setText(c.Size);
        dlg.OnStart();
        EXPECT_EQ(prompt.Take(), std::vector<std::string>{c.Told}) << c.Loops << " " << c.Size;
    }
    EXPECT_EQ(progsim::GetSiteTools(bench.Site(0)).SDTests, 0u);
    dlg.LoopCount()->setText("3");
    dlg.TestSize()->setText("3072");
    dlg.Panel(2)->SetTicked(false);
    dlg.OnStart();
    ASSERT_TRUE(dlg.WaitAllDone(20000));
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(dlg.Panel(0)->ResultText(), "PASS");
    EXPECT_EQ(dlg.Panel(1)->ResultText(), "FAIL");
    EXPECT_EQ(dlg.Panel(2)->ResultText(), "");
    EXPECT_EQ(dlg.Panel(0)->ProgressValue(), 100);
    const progsim::SiteToolsState st = progsim::GetSiteTools(bench.Site(0));
    EXPECT_EQ(st.SDLoops, 3u);
    EXPECT_EQ(st.SDSizeMB, 3072u);
    EXPECT_EQ(progsim::GetSiteTools(bench.Site(2)).SDTests, 0u);
    Shot(dlg, "sdcard-test.png");
}

TEST_F(SiteWindows, EnvironmentIsWrittenAndReadBack) {
    CDlgDevMng manager;
    ConnectAll(manager);
    prompt.Take();
    SitePtr site = GetDevMng().GetSites(QUEUE_CONNECTED)[0];
    CDlgEnvSetting dlg(site.get());
    dlg.OnRead();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Please enter the environment name first"});
    dlg.Name()->setText("serverip");
    dlg.Value()->setText("10.0.0.7");
    dlg.OnWrite();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Write the environment name successfully"});
    EXPECT_EQ(progsim::GetSiteTools(bench.Site(0)).Env.at("serverip"), "10.0.0.7");
    dlg.Value()->clear();
    dlg.OnRead();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Read the environment name successfully"});
    EXPECT_EQ(dlg.Value()->text(), "10.0.0.7");
    // An unknown name fails and leaves the value field alone.
    dlg.Name()->setText("nosuchvar");
    dlg.OnRead();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Read the environment name failed"});
    EXPECT_EQ(dlg.Value()->text(), "10.0.0.7");
    // An empty value is written as an empty text.
    dlg.Name()->setText("serverip");
    dlg.Value()->clear();
    dlg.OnWrite();
    prompt.Take();
    EXPECT_EQ(progsim::GetSiteTools(bench.Site(0)).Env.at("serverip"), "");
    dlg.Name()->setText("bootdelay");
    dlg.OnRead();
    prompt.Take();
    Shot(dlg, "environment.png");
}

TEST_F(SiteWindows, SiteInformationLinkSettingsAndGang16Windows) {
    CDlgDevMng manager;
    ConnectAll(manager);
    prompt.Take();
    SitePtr site = GetDevMng().GetSites(QUEUE_CONNECTED)[0];
    CDlgSiteInfo info(site.get());
    EXPECT_EQ(info.Field("SN:"), "FWS00001");
    EXPECT_EQ(info.Field("ScanType:"), "NET");
    EXPECT_EQ(info.Field("FirmwareVersion:").toStdString(), site->FwVersion.str());
    EXPECT_FALSE(site->FwVersion.IsEmpty());
    EXPECT_TRUE(info.EnvButtonShown());
    EXPECT_EQ(CDlgSiteInfo::ScanTypeText(SITE_LINK_USB | SITE_LINK_NET), "USB|NET");
    EXPECT_EQ(CDlgSiteInfo::ScanTypeText(0), "");
    Shot(info, "site-information.png");
    CDlgSitLinkInfo link(site.get());
    EXPECT_EQ(link.Field("IP"), "127.0.15.2");
    Shot(link, "link-information.png");
    // A site that is only scanned (idle) has no environment to show.
    SiteInfo scanned;
    EXPECT_FALSE(CDlgSiteInfo(&scanned).EnvButtonShown());
    CDlgSitLinkInfo empty(nullptr);
    EXPECT_EQ(empty.Field("IP"), "");

    CDlgSiteSetting setting(site.get());
    // Connected over the network: addresses locked, the rest can be set.
    EXPECT_EQ(setting.StatusText(), "It's connecting via Net, All the parameters can't be changed");
    EXPECT_FALSE(setting.Ip(0)->isEnabled());
    Shot(setting, "site-setting.png");
    setting.Alias()->setText(QString(32, 'a'));
    EXPECT_EQ(setting.OnSet(), 1);
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"The alias must less than 32 characters"});
    setting.Alias()->setText(QString(31, 'b'));
    setting.UseCurrentTime()->setChecked(false);
    setting.Hour()->setText("24");
    EXPECT_EQ(setting.OnSet(), 1);
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"The hour must between 0-23"});
    setting.Hour()->setText("23");
    setting.Minute()->setText("59");
    setting.Backlight()->setCurrentIndex(5);
    setting.Buzzer()->setCurrentIndex(0);
    EXPECT_EQ(setting.OnSet(), 0);
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Setting successfully"});
    EXPECT_EQ(setting.LastNetChanged(), 0);
    EXPECT_EQ(int(site->Setting.Backlight), 10000);  // a copy: the record is packed
    EXPECT_EQ(site->Alias, std::string(31, 'b').c_str());
    CDlgSiteSetting reopened(site.get());
    EXPECT_EQ(reopened.Backlight()->currentText(), "Always On");
    // A Set the programmer refuses leaves the record as the programmer has it.
    progsim::Fault refuse;
    refuse.Status = 5;
    bench.Site(0).SetFault(163, refuse);
    reopened.Alias()->setText("Refused");
    reopened.Backlight()->setCurrentIndex(1);
    EXPECT_NE(reopened.OnSet(), 0);
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Setting failed"});
    bench.Site(0).ClearFaults();
    EXPECT_EQ(site->Alias, std::string(31, 'b').c_str());
    EXPECT_EQ(int(site->Setting.Backlight), 10000);
    EXPECT_EQ(CDlgSiteSetting(site.get()).Alias()->text(), QString(31, 'b'));

    CDlgGang16 gang(site.get());
    gang.SelectAll(false);
    gang.Box(0)->setChecked(true);
    gang.Box(15)->setChecked(true);
    EXPECT_EQ(gang.Mask(), 0x8001u);
    Shot(gang, "gang16.png");
    gang.OnSet();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Set Gang16 adapter active successfully"});
    EXPECT_EQ(progsim::GetSiteTools(bench.Site(0)).Gang16Mask, 0x8001);
    EXPECT_EQ(site->Gang16Mask, 0x8001u);
    // A refused mask leaves the record's; the next window shows the old one.
    bench.Site(0).MutableConfig().Extra["gang16fail"] = "1";
    CDlgGang16 failing(site.get());
    failing.SelectAll(false);
    failing.OnSet();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Set Gang16 adapter active failed"});
    CDlgGang16 shown(site.get());
    EXPECT_TRUE(shown.Box(0)->isChecked());
    EXPECT_TRUE(shown.Box(15)->isChecked());
    EXPECT_FALSE(shown.Box(1)->isChecked());
    CDlgGang16 none(nullptr);
    none.OnSet();
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Gang16 Setting Error, DevInfo=NULL"});
}

}  // namespace
