// The device manager's production control against simulated programmers that are
// already connected: adapter counter refresh, Sockets.data and the main-log block, the
// site-ready JSON, the automatic-handler glue and the status query.
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <memory>
#include <sstream>

#include "devices/production/AdapterCounters.h"
#include "devices/Automatic.h"
#include "devices/production/DefaultTags.h"
#include "devices/sites/DevMng.h"
#include "devices/link/DevNet.h"
#include "devices/production/JobBookkeeping.h"
#include "devices/sites/SiteIdentity.h"
#include "devices/sites/SiteUtil.h"
#include "devices/production/UidCheck.h"
#include "devices/tests/ProductionFakes.h"
#include "foundation/LogMsg.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/DeviceFakes.h"
#include "tools/progsim/Production.h"
#include "tools/progsim/SiteCommands.h"
#include "tools/progsim/SimSite.h"
#include "tools/progsim/SimWire.h"

namespace {

// The socket count goes to both the simulator and the site record; extra holds further simulator
// settings by key, such as "adapters" or "statusword".
struct SimSpec {
    std::string sn, alias, fw;
    uint32_t sockets = 8;
    std::map<std::string, std::string> extra;
};

// Simulated programmers, each already connected to a fresh device manager.
class Connected : public ::testing::Test {
protected:
    void SetUp() override { ResetDevMng(); }
    // The factory goes first because a test's factory may capture that test's locals by reference,
    // and these are gone by now. The manager is reset while the simulators still run, so that it
    // does not keep sites whose programmer has stopped.
    void TearDown() override {
        SetAutomaticFactory(nullptr);
        ResetDevMng();
        for (auto& s : sims) s->Stop();
    }

    // Starts a simulator, connects a real network device to it and puts the record into the
    // connected queue, skipping the manager's own search. The returned pointer is only borrowed,
    // since the record now belongs to the manager's queue. A site's index in sims is the order of
    // the Add calls.
    SiteInfo* Add(const SimSpec& spec) {
        progsim::SiteConfig c;
        // Port 0 lets the system pick a free port, so the real number can be read only after
        // Start.
        c.Port = 0;
        c.KeepAliveMs = 100;
        c.SN = spec.sn;
        c.Alias = spec.alias;
        c.Firmware = spec.fw;
        c.Sockets = spec.sockets;
        c.Extra = spec.extra;
        sims.push_back(std::make_unique<progsim::SimSite>(c));
        std::string error;
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed start is
        // reported and the setup goes on.
        EXPECT_TRUE(sims.back()->Start(&error)) << error;
        auto* site = new SiteInfo;
        site->SN = spec.sn;
        site->Alias = spec.alias;
        site->FwVersion = spec.fw;
        site->IP = "127.0.0.1";
        site->State = SITE_STATE_NET_CONNECTED;
        site->AdpNum = uint8_t(spec.sockets);
        auto* dev = new CDevNet(sims.back()->Port());
        NetTimeouts t;
        t.ReceiveMs = 2000;
        dev->SetTimeouts(t);
        site->pDev = dev;
        EXPECT_TRUE(dev->Open(site));
        GetDevMng().AppendSite(QUEUE_CONNECTED, site);
        return site;
    }

    // Tags of the custom commands a simulated site received, in order.
    std::vector<uint32_t> TagsAsked(size_t i) {
        std::vector<uint32_t> tags;
        for (const auto& r : sims[i]->Commands()) {
            // Custom commands share code 163 and are told apart by the tag in the first four
            // parameter bytes. A shorter parameter holds no whole tag and is skipped, which also
            // keeps the copy inside it.
            if (r.Code != 163 || r.Param.size() < 4) continue;
            uint32_t tag;
            std::memcpy(&tag, r.Param.data(), 4);
            tags.push_back(tag);
        }
        return tags;
    }

    testsupport::LogCapture log;
    std::vector<std::unique_ptr<progsim::SimSite>> sims;
};

std::string SocketsDataPath() { return fsx::Join(fsx::ProgramFolder(), "data/Sockets.data"); }

// Saving needs both the ini value and an F-protocol handler. The protocol is set even when on is
// 0, so that call tests the ini value alone. A failed ASSERT leaves only this helper, not the
// calling test.
void EnableSocketsData(int on) {
    ASSERT_TRUE(WriteProfileInt(fsx::Join(fsx::ProgramFolder(), "TessaroCfg.ini"), "ADPNOTIFY",
                                "AdpInfoSaveUnderAutoMode", on));
    GetDevMng().m_setting.AutoProtocal = "FProtocal";
}

// Firmware V0.75 is the first here to be asked with the second counter form; V0.74 still gets the
// first. The order of questions is the same in each case: bottom board, counters, adapter serial
// numbers. With no adapters the counter fields stay at 0xFFFFFFFF, while the serial numbers are
// still filled in.
TEST_F(Connected, CounterRefreshFollowsTheFirmwareGeneration) {
    struct Case {
        const char* fw;
        const char* adapters;
        uint32_t tag;
        uint32_t count;
    } cases[] = {
        {"V0.74", "8", kTagCounter1, 8},
        {"V0.75", "8", kTagCounter2, 8},
        {"V1.00", "0", kTagCounter2, 0},
        {"V0.60", "0", kTagCounter1, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The sites of earlier rows stay connected, so each row needs its own serial number and
        // alias, and sims[i] belongs to row i.
        SiteInfo* site = Add({"SN" + std::to_string(i), "A" + std::to_string(i), c.fw, 8,
                              {{"adapters", c.adapters}, {"adpsn", "1A,2B,3C,4D,5E,6F,70,81"}}});
        RefreshSiteCounters(*site->pDev);
        EXPECT_EQ(TagsAsked(i), (std::vector<uint32_t>{kTagBtmBoardInfo, c.tag, kTagAdapterSN})) << c.fw;
        EXPECT_EQ(site->AdapterCount, c.count) << c.fw;
        EXPECT_EQ(site->AdpCounter[0].AdapterSN, 0x1Au) << c.fw;
        if (c.count == 8) {
            EXPECT_EQ(site->AdpCounter[7].Current, 8000u) << c.fw;
            EXPECT_EQ(site->AdpCounter[7].Limit, 100000u) << c.fw;
            // Only the second form carries the failure count.
            EXPECT_EQ(site->AdpCounter[7].FailCount, c.tag == kTagCounter2 ? 7u : 0xFFFFFFFFu) << c.fw;
        } else {
            EXPECT_EQ(site->AdpCounter[0].Limit, 0xFFFFFFFFu) << c.fw;
        }
    }
}

TEST_F(Connected, SocketsDataIsRewrittenWhole) {
    Add({"SNOLD", "Old", "V0.70", 8, {{"adapters", "2"}, {"adpsn", "1A,2B"}, {"adpcurrent", "5,6"},
                                       {"adplimit", "100,200"}}});
    Add({"SNNEW", "New", "V1.00", 8, {{"adapters", "0"}, {"btmboard", "EMMC"}, {"btmuid", "0xABCDEF"}}});
    // Off unless the settings file asks for it under an F-protocol handler.
    ASSERT_TRUE(fsx::WriteFileAtomic(SocketsDataPath(), "previous"));
    // The answer is 0 whether the file was written, skipped or could not be opened, so the file
    // text and the log have to show what happened.
    EXPECT_EQ(GetDevMng().SaveSocketsData(), 0);
    EnableSocketsData(0);
    EXPECT_EQ(GetDevMng().SaveSocketsData(), 0);
    std::string text;
    ASSERT_TRUE(fsx::ReadFile(SocketsDataPath(), text));
    EXPECT_EQ(text, "previous");
    EXPECT_TRUE(TagsAsked(0).empty());

    // A reader holding the old file keeps it whole: the new text goes to a new file that
    // replaces the old one by name.
    const std::string held = fsx::Join(fsx::ProgramFolder(), "held.data");
    // The hard link is a second name for the same file. Writing in place would change the text
    // under both names, while a replacement leaves "previous" under this one.
    ASSERT_EQ(link(SocketsDataPath().c_str(), held.c_str()), 0);
    EnableSocketsData(1);
    EXPECT_EQ(GetDevMng().SaveSocketsData(), 0);
    ASSERT_TRUE(fsx::ReadFile(held, text));
    EXPECT_EQ(text, "previous");

    const std::string stars(72, '*');
    // The first site lists two sockets for its two adapters, and its firmware V0.70 is asked with
    // the counter form that has no failure count, so that column shows -1. The second has no
    // adapters and therefore no socket lines; its board UID 0xABCDEF is padded to 16 digits.
    const std::string expected =
        stars + "\r\n********************  Adapter Counter Information   ********************\r\n" + stars +
        "\r\n"
        "SiteSN:SNOLD            , Alias:Old\r\n"
        "BottomBoard : None\r\n"
        "    SKT1 [ 000000000000001A ] Current:5       , Limited:100     , FailCount:-1      \r\n"
        "    SKT2 [ 000000000000002B ] Current:6       , Limited:200     , FailCount:-1      \r\n"
        "\r\n"
        "SiteSN:SNNEW            , Alias:New\r\n"
        "BottomBoard : EMMC [ 0000000000ABCDEF ]\r\n"
        "\r\n";
    ASSERT_TRUE(fsx::ReadFile(SocketsDataPath(), text));
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(log.Contains("Save Sockets Data Successfully"));
    // A temporary file used for the replacement must not stay in the folder.
    for (const auto& name : fsx::ListDir(fsx::Join(fsx::ProgramFolder(), "data")))
        EXPECT_EQ(name.find("Sockets.data."), std::string::npos) << "left behind: " << name;

    // Without a data folder the file cannot be written.
    ASSERT_TRUE(fsx::RemoveTree(fsx::Join(fsx::ProgramFolder(), "data")));
    EXPECT_EQ(GetDevMng().SaveSocketsData(), 0);
    EXPECT_TRUE(log.Contains("Save Sockets Data Failed, Open File Failed"));
}

TEST_F(Connected, MainLogBlockListsEightSockets) {
    CLogMsg owner;
    ASSERT_EQ(OpenRunMainLog(&owner, &log), 0);
    // The answer is 1 with or without sites, so the log line is what tells the two cases apart.
    EXPECT_EQ(GetDevMng().SaveAdapterInfo(), 1);   // nobody connected: nothing to do
    EXPECT_FALSE(log.Contains("Saving Adapter Information..."));

    SiteInfo* site = Add({"SN1", "A1", "V1.00", 8, {{"adapters", "0"}, {"adpsn", "1A"}}});
    EXPECT_EQ(GetDevMng().SaveAdapterInfo(), 1);
    EXPECT_TRUE(log.Contains("Saving Adapter Information..."));
    EXPECT_EQ(TagsAsked(0).size(), 3u);
    const auto lines = BuildAdapterInfoLines({site});
    // Three heading lines, two for the site and eight for its sockets. Unlike Sockets.data, this
    // block lists all eight sockets although the site reports no adapters; unread counters print
    // as -1 and there is no failure column.
    ASSERT_EQ(lines.size(), 3u + 2u + 8u);
    EXPECT_EQ(lines[3], "SiteSN:SN1              , Alias:A1");
    EXPECT_EQ(lines[4], "BottomBoard : None");
    EXPECT_EQ(lines[5], "    SKT1 [ 000000000000001A ] Current:-1      , Limited:-1      ");
    std::string html;
    ASSERT_TRUE(fsx::ReadFile(GetMainLogPath().str(), html));
    EXPECT_NE(html.find("AdapterInformation"), std::string::npos);
    EXPECT_NE(html.find("000000000000001A"), std::string::npos);
    EXPECT_NE(html.find("SKT8"), std::string::npos);
    // The log was opened with a pointer to owner, a local, so it is closed before owner goes out
    // of scope.
    CloseMainLog();
}

TEST_F(Connected, SiteReadyJson) {
    CString json;
    // At this point there is neither a connected site nor a loaded project.
    EXPECT_EQ(GetDevMng().GetSiteReadyJson(json), -1);
    EXPECT_EQ(CDevMng::SiteReadyJsonCallback(nullptr, json), -1);

    SiteInfo* ready = Add({"SN1", "A1", "V1.00", 8, {{"adapters", "3"}}});
    ready->EnvReady = 1;
    Add({"SN2", "A2", "V1.00", 8, {{"adapters", "8"}}});
    prodfakes::FakeProject project;
    project.Gang8 = 1;
    ASSERT_EQ(CDevMng::SiteReadyJsonCallback(&GetDevMng(), json), 0);
    Json::Value v;
    std::istringstream(json.str()) >> v;
    EXPECT_EQ(v["ProjInfo"]["AdapterNum"].asInt(), 8);
    ASSERT_EQ(v["SiteReady"].size(), 2u);
    EXPECT_EQ(v["SiteReady"][0]["SiteSN"].asString(), "SN1");
    EXPECT_EQ(v["SiteReady"][0]["SiteAlias"].asString(), "A1");
    EXPECT_EQ(v["SiteReady"][0]["SiteEnvRdy"].asInt(), 1);
    // The value is a hex mask with one bit per adapter: 3 adapters give binary 111, or 07. The
    // second site has 8 adapters but is not ready, so it shows 00.
    EXPECT_EQ(v["SiteReady"][0]["SKTRdy"].asString(), "07");
    EXPECT_EQ(v["SiteReady"][1]["SiteEnvRdy"].asInt(), 0);
    EXPECT_EQ(v["SiteReady"][1]["SKTRdy"].asString(), "00");
    // Only the ready site is asked, and with the first counter form.
    EXPECT_EQ(TagsAsked(0), std::vector<uint32_t>{kTagCounter1});
    EXPECT_TRUE(TagsAsked(1).empty());

    // The flag decides the adapter number given for the project: 8 when set, 1 when clear.
    project.Gang8 = 0;
    ASSERT_EQ(GetDevMng().GetSiteReadyJson(json), 0);
    std::istringstream(json.str()) >> v;
    EXPECT_EQ(v["ProjInfo"]["AdapterNum"].asInt(), 1);
}

// A handler that reports its sites' adapter enables when asked, like the real protocols'
// input threads do.
class ReportingHandler : public IAutomatic {
public:
    CString GetProtocol() const override { return "FProtocal"; }
    int Close() override { return CloseResult; }
    int IsOpen() override { return 1; }
    // Calls back into the manager on the caller's own thread, so the enables are already applied
    // when QuerySiteEn returns.
    int QuerySiteEn() override { return GetDevMng().SetAdpEnByAutoAlias(Report); }
    int TellDevReady(const char*) override { return 0; }
    int SetTask(const char* task) override {
        Task = task;
        return TaskResult;
    }
    int GetICReady(const char* name, int& ready, int& ic) override {
        Calls.push_back(std::string("ready:") + name);
        ready = 1;
        ic = 2;
        return 0;
    }
    int RemoveReady(const char* name) override {
        Calls.push_back(std::string("start:") + name);
        return 0;
    }
    // Takes the digit after the first letter, so "H2" gives 2; names need at least two characters.
    int GetSiteIndex(const char* name) override { return name[1] - '0'; }
    int SetDoneSite(int index, int result, int) override {
        Calls.push_back("done:" + std::to_string(index) + "=" + std::to_string(result));
        return 0;
    }

    std::vector<AutoAdpEn> Report;
    std::string Task;
    int TaskResult = 0;
    int CloseResult = 0;
    std::vector<std::string> Calls;
};

struct MaskDlg : fakes::FakeDlgSite {
    void PostAdapterMask(uint32_t mask) override { Masks.push_back(mask); }
    std::vector<uint32_t> Masks;
};

TEST_F(Connected, HandlerSetsAdapterEnablesByAlias) {
    SiteInfo* s1 = Add({"SN1", "A1", "V1.00"});
    SiteInfo* s2 = Add({"SN2", "A2", "V1.00"});
    auto* dlg = new MaskDlg;   // the record owns its window object
    s2->pDlg = dlg;
    GlbSetting& set = GetDevMng().m_setting;
    set.AutoEn = 1;
    // Without automatic scan the manager works with the two sites already in its queue.
    set.AutoScanAndConnect = 0;
    set.AutoProtocal = "FProtocal";
    set.SiteMap = {{"A1", "H1"}, {"A2", "H2"}};
    ReportingHandler* handler = nullptr;
    // The returned handler passes to the manager; the test keeps a second pointer to look into it.
    // Report is filled before the return because ConnectAutomatic asks for the enables before it
    // comes back.
    SetAutomaticFactory([&](const char* protocol, const void* block) -> IAutomatic* {
        if (std::string(protocol) != "FProtocal" || !block) return nullptr;
        handler = new ReportingHandler;
        handler->Report = {{"H1", 0x0F}, {"H2", 0x81}};
        return handler;
    });

    EXPECT_EQ(GetDevMng().ConnectAutomatic("lot-7"), 0);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler->Task, "lot-7");
    EXPECT_EQ(GetAdpEn(*s1->pDev), 0x0Fu);
    EXPECT_EQ(s1->AdpEnMask, 0x0Fu);
    EXPECT_EQ(GetAdpEn(*s2->pDev), 0x81u);
    // Bits 0 and 7 of 0x81 enable sockets 1 and 8. Only the second site has a window, and it is
    // told the new mask once.
    EXPECT_EQ(dlg->Masks, std::vector<uint32_t>{0x81});
    EXPECT_TRUE(log.Contains("Set A1 adapter enable=0x0F automatically"));
    // The sites were not ready: nothing was sent to them.
    EXPECT_TRUE(TagsAsked(0).empty());

    // Alias translation of the job flow.
    int ready = 0, ic = 0;
    EXPECT_EQ(GetDevMng().AutoSiteStart("A1"), 0);
    EXPECT_EQ(GetDevMng().AutoIsICReady("A2", ready, ic), 0);
    EXPECT_EQ(ready, 1);
    // The alias takes two steps: A2 becomes H2 through the map, and the handler turns H2 into
    // index 2, which gives the entry "done:2=1".
    EXPECT_EQ(GetDevMng().AutoSiteResult("A2", 1, 0), 0);
    // The F protocol keeps no ready flag to clear at a job start.
    EXPECT_EQ(handler->Calls, (std::vector<std::string>{"ready:H2", "done:2=1"}));
    handler->Calls.clear();
    // An alias missing from the map is logged and answered with 0, so a job goes on without the
    // handler being called.
    EXPECT_EQ(GetDevMng().AutoSiteStart("A9"), 0);
    EXPECT_EQ(GetDevMng().AutoIsICReady("A9", ready, ic), 0);
    EXPECT_EQ(GetDevMng().AutoSiteResult("A9", 1, 0), 0);
    EXPECT_TRUE(log.Contains("Can't find site which alias name=A9"));
    EXPECT_TRUE(handler->Calls.empty());

    // Reports that cannot be applied.
    EXPECT_EQ(GetDevMng().SetAdpEnByAutoAlias({{"H7", 0x01}}), -38);
    EXPECT_TRUE(log.Contains("Sorry, Can't find auto alias=H7 in the map table, Please check the table in setting"));
    // A mask of 0 is logged and skipped, not applied: the first site keeps 0x0F while the second
    // still takes 0x03.
    EXPECT_EQ(GetDevMng().SetAdpEnByAutoAlias({{"H1", 0x00}, {"H2", 0x03}}), 0);
    EXPECT_TRUE(log.Contains("All adapters in the Auto alias=H1 are not enabled!"));
    EXPECT_EQ(GetAdpEn(*s1->pDev), 0x0Fu);
    EXPECT_EQ(GetAdpEn(*s2->pDev), 0x03u);

    // Options one programmer refuses: that site keeps its enables, the other takes its new
    // ones, and the refusal is the answer although the later site succeeded.
    struct RefusingProject : prodfakes::FakeProject {
        int DownloadChipOption(CKestroDev& dev, uint32_t mask) override {
            OptionMasks.push_back(mask);
            return dev.Site() && dev.Site()->Alias == "A1" ? 7 : 0;
        }
    } project;
    // For a ready site the manager downloads the chip options for the new mask first and changes
    // the enables only if that succeeds. Both sites are marked ready so that each one goes through
    // this step.
    s1->EnvReady = s2->EnvReady = 1;
    // Drops the masks 0x81 and 0x03 posted so far, so that only the next change is compared.
    dlg->Masks.clear();
    EXPECT_EQ(GetDevMng().SetAdpEnByAutoAlias({{"H1", 0x03}, {"H2", 0x0C}}), 7);
    EXPECT_EQ(project.OptionMasks, (std::vector<uint32_t>{0x03, 0x0C}));
    EXPECT_EQ(GetAdpEn(*s1->pDev), 0x0Fu);
    EXPECT_EQ(s1->AdpEnMask, 0x0Fu);
    EXPECT_EQ(GetAdpEn(*s2->pDev), 0x0Cu);
    EXPECT_EQ(s2->AdpEnMask, 0x0Cu);
    EXPECT_EQ(dlg->Masks, std::vector<uint32_t>{0x0C});
    s1->EnvReady = s2->EnvReady = 0;

    // With automatic scan on, a mask of 0 makes the manager look for the map's sites,
    // even though all are connected: none is left to connect.
    set.AutoScanAndConnect = 1;
    set.ScanUSB = 0;
    set.ScanNET = 0;
    EXPECT_EQ(GetDevMng().SetAdpEnByAutoAlias({{"H1", 0x00}}), -38);
    EXPECT_TRUE(log.Contains("No sites are connected automatically, please check whether the device is connected"));

    // Disconnecting releases the map's sites.
    handler->CloseResult = -1;
    // A handler that fails to close turns the answer into -201, but the manager still drops it and
    // disconnects the sites. The pointers handler, s1, s2 and dlg must not be used after this
    // call.
    EXPECT_EQ(GetDevMng().DisconnectAutomatic(1), -201);
    EXPECT_EQ(GetDevMng().m_pAutomatic, nullptr);
    EXPECT_EQ(GetDevMng().GetSiteCount(QUEUE_CONNECTED), 0);
    EXPECT_TRUE(log.Contains("Site=A1 disconnect automatically under automatic mode"));
}

TEST_F(Connected, HandlerConnectFailures) {
    GlbSetting& set = GetDevMng().m_setting;
    set.AutoEn = 0;
    EXPECT_EQ(GetDevMng().ConnectAutomatic("t"), 0);   // automatic mode off
    set.AutoEn = 1;
    set.AutoProtocal = "XProtocal";
    // The factory returns nothing when it gets no settings block, which is what happens for
    // "XProtocal" and leads to -200. "KProtocal" does get a block, so its handler is created and
    // then refuses the task with 5, which the manager reports as -1.
    SetAutomaticFactory([](const char* protocol, const void* block) -> IAutomatic* {
        if (!block) return nullptr;
        auto* h = new ReportingHandler;
        h->TaskResult = 5;
        return h;
    });
    EXPECT_EQ(GetDevMng().ConnectAutomatic("t"), -200);
    set.AutoProtocal = "KProtocal";
    EXPECT_EQ(GetDevMng().ConnectAutomatic("t"), -1);
    EXPECT_TRUE(log.Contains("Set Task To Handler Failed"));
    // A second connect replaces the open handler.
    EXPECT_EQ(GetDevMng().ConnectAutomatic("t"), -1);
    EXPECT_TRUE(log.Contains("Automatic is connected, Disconnect it first"));
    EXPECT_EQ(GetDevMng().DisconnectAutomatic(1), 0);
    EXPECT_TRUE(log.Contains("Automatic device had been disconnected"));
}

TEST_F(Connected, StatusQueryWord) {
    SiteInfo* site = Add({"SN1", "A1", "V1.00", 8, {{"statusword", "0x100000"}}});
    uint32_t word = 0;
    EXPECT_EQ(QueryStatusWord(*site->pDev, word), 0);
    EXPECT_EQ(word, 0x100000u);
    progsim::Fault refuse;
    refuse.Status = 3;
    // Command 16 is the one QueryStatusWord sends; the programmer's refusal status 3 comes back
    // unchanged as its result.
    sims[0]->SetFault(16, refuse);
    EXPECT_EQ(QueryStatusWord(*site->pDev, word), 3);
}

// The simulated programmer's status query: status 0 and exactly the four bytes of its
// flag word, scripted by the config key, a standing word and a queue of words, each query
// recorded like any command.
TEST_F(Connected, ProgsimStatusQueryAnswersItsScriptedFlagWord) {
    SiteInfo* site = Add({"SN1", "A1", "V1.00", 8, {{"statusword", "0x100000"}}});
    progsim::SimSite& sim = *sims[0];
    auto ask = [&] {
        CmdResult reply;
        EXPECT_EQ(site->pDev->DoCmd(progsim::kStatusQuery, nullptr, 0, &reply), 0);
        EXPECT_EQ(reply.DataLen, 4u);
        // The preset value matches none of the expected words, so a reply of the wrong length
        // cannot pass as a correct one.
        uint32_t word = 0xDEADBEEF;
        if (reply.DataLen == 4 && reply.pData) std::memcpy(&word, reply.pData, 4);
        FreeCmdResult(&reply);
        return word;
    };
    EXPECT_EQ(ask(), progsim::kStatusAllChipsIn);   // the config's word
    // The queued words are 0x100 and 0x1000 | 0x100000 = 0x101000. The standing word is set after
    // them but must not overtake them; it answers once the queue is empty.
    sim.QueueStatusWords({progsim::kStatusStartKey, progsim::kStatusStartLine | progsim::kStatusAllChipsIn});
    sim.SetStatusWord(progsim::kStatusAllChipsOut);
    EXPECT_EQ(ask(), 0x100u);      // the queue first, in order
    EXPECT_EQ(ask(), 0x101000u);
    EXPECT_EQ(ask(), 0x10000u);    // then the standing word, as often as asked
    EXPECT_EQ(ask(), 0x10000u);
    size_t queries = 0;
    for (const auto& r : sim.Commands())
        if (r.Code == progsim::kStatusQuery) {
            ++queries;
            EXPECT_EQ(r.ParamLen, 0u);
        }
    // One query for the config's word, two for the queue and two for the standing word.
    EXPECT_EQ(queries, 5u);
}

}  // namespace

namespace {

TEST_F(Connected, SerialNumberCheckByUIDAsksTheProgrammerFirst) {
    // The mask 0x02 has bit 1 set, so reading the UID fails on socket 2. That socket is left out
    // of the list but stays in SKTActive, and the indexes in the list count from 1: 1, 3, 4 and so
    // on.
    SiteInfo* site = Add({"SN1", "A1", "V1.00", 8, {{"uidfail", "0x02"}}});
    prodfakes::FakeSNClient client;
    ASSERT_EQ(RequestServerCheckSNByUID(*site->pDev), 0);
    ASSERT_EQ(client.Sent.size(), 1u);
    EXPECT_EQ(client.Sent[0].first, uint32_t(SNCMD_CHECK_SN_BY_UID));
    const std::string& text = client.Sent[0].second;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\0');
    Json::Value v;
    // The packet includes the closing zero byte, which is cut off before the text is parsed.
    std::istringstream(text.substr(0, text.size() - 1)) >> v;
    EXPECT_EQ(v["SKTActive"].asInt(), 0xFF);
    ASSERT_EQ(v["List"].size(), 7u);   // socket 2 could not read its UID
    EXPECT_EQ(v["List"][0]["Index"].asInt(), 1);
    EXPECT_EQ(v["List"][1]["Index"].asInt(), 3);
    std::string hex;
    char b[3];
    // An unsigned byte keeps values from 0x80 up at two digits; a negative char would be widened
    // and print more.
    for (unsigned char c : progsim::SimChipUID("SN1", 1)) {
        snprintf(b, sizeof(b), "%02X", c);
        hex += b;
    }
    EXPECT_EQ(v["List"][0]["UID"].asString(), hex);
    EXPECT_TRUE(log.Contains("run RequestServerCheckSNByUID ret = 0"));

    // A packet the client could not send is no request.
    client.SendResult = -1;
    EXPECT_EQ(RequestServerCheckSNByUID(*site->pDev), -1);
    EXPECT_TRUE(log.Contains("run RequestServerCheckSNByUID ret = -1"));
}

}  // namespace

namespace {

// A job whose programmer reports its UIDs and asks for the serial-number check.
TEST_F(Connected, JobSendsUIDListAndCheckRequest) {
    SiteInfo* site = Add({"SN1", "A1", "V1.00", 1, {{"uidlist", "1"}, {"sncheck", "1"}}});
    prodfakes::FakeProject project;
    prodfakes::FakeSNClient client;
    client.Mode = "0";
    GetDevMng().m_setting.UIDEn = 1;
    // The simulator sends its UID list and its check request while the erase command is running,
    // and DoCmd serves both before it returns. That is why the results can be checked right after
    // it without waiting.
    EXPECT_EQ(site->pDev->DoCmd(CMD_ERASE, nullptr, 0, nullptr), 0);
    ASSERT_EQ(project.UIDLog.Calls.size(), 1u);
    EXPECT_EQ(project.UIDLog.Calls[0].Active, 0x01);
    EXPECT_TRUE(log.Contains("[Site:A1] UID-SKT1:\""));
    ASSERT_EQ(client.Sent.size(), 1u);
    EXPECT_EQ(client.Pending.Sockets, std::vector<uint8_t>{1});
    // find gives the first '|', so this shows that none comes before the next-to-last byte of the
    // packet.
    EXPECT_EQ(client.Sent[0].second.find('|'), client.Sent[0].second.size() - 2);
}

}  // namespace
