// The S link against a fake automation host application on loopback ports.
#include <gtest/gtest.h>

#include <fstream>

#include "devices/Automatic.h"
#include "foundation/GlbSetting.h"
#include "integration/handlers/SProtocol.h"
#include "integration/handlers/tests/FakeAutoApp.h"
#include "integration/handlers/tests/PtyPeer.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

using handlertest::FakeAutoApp;
using handlertest::WaitFor;
using Bytes = std::vector<uint8_t>;

namespace {
// An output stream does not create folders, so the parent is made first. The temporary stream
// closes at the end of the statement, which leaves the file complete for whoever reads it next.
void WriteFile(const std::string& path, const std::string& text) {
    fsx::MakeDirs(fsx::DirName(path));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

Bytes Packet(uint8_t command, const Bytes& data) { return MakeSAPacket(command, data.data(), int(data.size())); }

// The sites argument is the inside of the array: one or more objects separated by commas, without
// the brackets. The adapter number matters to the tests because 8 gives swapped nibbles and 1 does
// not.
std::string ReadyJson(int adapterNum, const std::string& sites) {
    return "{\"ProjInfo\":{\"AdapterNum\":" + std::to_string(adapterNum) + "},\"SiteReady\":[" + sites + "]}";
}

// Runs the link against FakeAutoApp. The link is declared after app and log, so it is destroyed
// while both still exist. Tests change the configuration or param first, then call Open(), then
// QuerySiteEn() where they need the site table.
class SLink : public ::testing::Test {
protected:
    FakeAutoApp app;
    testsupport::LogCapture log;
    std::unique_ptr<CAutoSProtocal> link;
    std::vector<std::vector<AutoAdpEn>> reports;
    std::string json;
    SProtocalParam param;

    // Sets up two sites, one ready with sockets 0F and one not ready. A test that needs another
    // site map calls Config() again before Open().
    void SetUp() override {
        Config("<Site01,1><Site02,2>", "WaitcylinderUp=0\nMAXSiteNum=4\n");
        json = ReadyJson(8, "{\"SiteSN\":\"SN1\",\"SiteAlias\":\"Site01\",\"SiteEnvRdy\":1,\"SKTRdy\":\"0F\"},"
                            "{\"SiteSN\":\"SN2\",\"SiteAlias\":\"Site02\",\"SiteEnvRdy\":0,\"SKTRdy\":\"00\"}");
        param.IPAddr = "127.0.0.1";
        param.Port = app.TaskPort();
        param.DumpPackEn = 1;
        param.MachType = "HQ200";
    }
    void Config(const std::string& siteMap, const std::string& stdMes) {
        WriteFile(GlbSetting::CfgPath(), "[AutoSiteMap]\nSiteMap=" + siteMap + "\n");
        WriteFile(fsx::Join(fsx::ProgramFolder(), "mes/StdMes.ini"), "[Config]\n" + stdMes);
    }
    // Static, so that it fits a plain function pointer. The context points at the fixture's json
    // string, which is read at each call, so a test can change the text after Open().
    static int JsonCallback(void* context, CString& out) {
        out = *static_cast<std::string*>(context);
        return 0;
    }
    // Builds a new link and sets its ports, time-outs and callbacks before opening it. The zero
    // settle time and the 10 ms intervals keep the tests quick.
    void Open(uint32_t socketTimeoutMs = 2000) {
        link = std::make_unique<CAutoSProtocal>(std::vector<CString>{"HX700", "HQ200"});
        link->SetProtocolName("SProtocal");
        link->Transport().clientPort = app.CommandPort();
        // Port 0 lets the system choose a free port; Listener() reads the real one after the link
        // is open.
        link->Transport().listenPort = 0;
        link->Transport().socketTimeoutMs = socketTimeoutMs;
        link->Transport().connectIntervalMs = 10;
        link->m_settleMs = 0;
        link->m_taskConnectIntervalMs = 10;
        link->SetAdpEnSink([this](const std::vector<AutoAdpEn>& list) {
            reports.push_back(list);
            return 0;
        });
        link->ReadyCallback = &SLink::JsonCallback;
        link->ReadyContext = &json;
        // A fatal assertion leaves this helper but not the test that called it, which goes on with
        // its next line.
        ASSERT_EQ(link->Open(2, &param), 0);
    }
    int Listener() { return link->Transport().ListenPort(); }
};
}  // namespace

TEST(SPackets, BytesAndSiteMaps) {
    // Layout is 53 41, command, data length, data, then the low byte of the sum of everything
    // before it. Here 53+41+E6+02+01+0F is 18C, so the last byte is 8C. These literal bytes matter
    // because the other tests build their expected packets with the same MakeSAPacket.
    EXPECT_EQ(Packet(0xE6, {0x01, 0x0F}), (Bytes{0x53, 0x41, 0xE6, 0x02, 0x01, 0x0F, 0x8C}));
    EXPECT_EQ(Packet(0xE6, {0x01}), (Bytes{0x53, 0x41, 0xE6, 0x01, 0x01, 0x7C}));
    struct Case {
        const char* text;
        bool ok;
        size_t rows;
    };
    // Text outside the brackets is skipped. Parsing stops at the first bad entry and keeps the
    // rows before it: an unclosed second entry leaves one row, while a first entry without a
    // number leaves none, even though a good one follows.
    const Case cases[] = {
        {"", true, 0},
        {"<Site01,1><Site02,2>", true, 2},
        {"x<Site01,1> y <Site02,12>z", true, 2},
        {"<Site01,1><Site02,2", false, 1},
        {"<Site01,1><,2>", false, 1},
        {"<Site01,><Site02,2>", false, 0},
        {"<Site01 1>", false, 0},
    };
    for (const Case& c : cases) {
        std::vector<AutoSiteEntry> rows;
        EXPECT_EQ(ParseAutoSiteMap(c.text, rows), c.ok) << c.text;
        EXPECT_EQ(rows.size(), c.rows) << c.text;
    }
    std::vector<AutoSiteEntry> rows;
    ASSERT_TRUE(ParseAutoSiteMap("x<Site01,1> y <Site02,12>z", rows));
    EXPECT_EQ(rows[1].SiteAlias, "Site02");
    EXPECT_EQ(rows[1].AutoIndex, 12);
}

TEST_F(SLink, ACycleWithTheAutoApp) {
    Open();
    // Open() succeeds without making the link count as open; that comes with SetTask().
    EXPECT_EQ(link->IsOpen(), 0);
    EXPECT_EQ(link->SetTask("2,100,A1,T1,R1,1,10,20"), 0);
    EXPECT_EQ(link->IsOpen(), 1);
    EXPECT_TRUE(log.Contains("HQ200 SetTask..."));

    // The site map gives the table and adapter enables 0xFF by automatic alias.
    EXPECT_EQ(link->QuerySiteEn(), 0);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].size(), 2u);
    // The alias is the number from the site map as text, not the name Site01.
    EXPECT_EQ(reports[0][0].AutoAlias, "1");
    EXPECT_EQ(reports[0][0].Mask, 0xFFu);
    // The index is the site's automatic number, 2, and not its row in the table, which is 1.
    EXPECT_EQ(link->GetSiteIndex("2"), 2);
    EXPECT_LT(link->GetSiteIndex("7"), 0);

    // Site ready: one byte per site (MAXSiteNum 4), nibbles swapped for 8 sockets; then
    // the task text with its NUL.
    EXPECT_EQ(link->TellDevReady(""), 0);
    ASSERT_EQ(app.Packets().size(), 1u);
    // Site01's 0F goes out as F0. Site02 is not ready and sends 00, and the two places without a
    // site are 00 as well.
    EXPECT_EQ(app.Packets()[0], Packet(0x63, {0xF0, 0x00, 0x00, 0x00}));
    EXPECT_EQ(app.Tasks(), std::vector<std::string>{"2,100,A1,T1,R1,1,10,20"});
    EXPECT_TRUE(log.Contains("Site[Site01] EnvInit Ready, Adapter Input=0x0F"));
    EXPECT_TRUE(log.Contains("Site[Site02] EnvInit Fail, Tell AutoApp Not Ready"));
    EXPECT_EQ(link->SwapFlag(), 1);

    // The AutoApp puts chips into site 1.
    int ready = -1, icStatus = -1;
    EXPECT_EQ(GetICReadySiteByAlias("1", ready, icStatus, link.get()), 0);
    EXPECT_EQ(FakeAutoApp::Command(Listener(), Packet(0xE6, {0x01, 0x0F})), Packet(0xE6, {0x00}));
    // The acknowledgement alone does not show that the row has changed, so the test waits for the
    // log line before it asks.
    ASSERT_TRUE(WaitFor([&] { return log.Contains("SiteIdx:1 ChipReady"); }));
    EXPECT_EQ(GetICReadySiteByAlias("1", ready, icStatus, link.get()), 1);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(icStatus, 0xF0);
    EXPECT_EQ(RemoveReadyByAlias("1", link.get()), 0);
    EXPECT_EQ(GetICReadySiteByAlias("1", ready, icStatus, link.get()), 0);
    // A query that finds nothing ready sets the status to 255 and does not leave the earlier F0 in
    // place.
    EXPECT_EQ(icStatus, 255);

    // The result of the cycle.
    EXPECT_EQ(SetDoneSiteByAlias(link.get(), "1", 0x05, 0x0F), 0);
    // The data is the site number and the swapped result, 05 becoming 50. The last argument, 0F,
    // is not part of the packet.
    EXPECT_EQ(app.Packets().back(), Packet(0x67, {0x01, 0x50}));
    const uint8_t msg[] = {'h', 'i'};
    EXPECT_EQ(link->PostMsgToAutomatic(2, msg, 2), 0);
    // Message bytes follow the site number as they are, with no swap and no closing NUL.
    EXPECT_EQ(app.Packets().back(), Packet(0x70, {0x02, 'h', 'i'}));
    EXPECT_EQ(link->PostMsgToAutomatic(2, nullptr, 0), 0);

    // The IC-status query is answered with command 0x68.
    const size_t before = app.Packets().size();
    EXPECT_EQ(FakeAutoApp::Command(Listener(), Packet(0xE8, {0x02})), Packet(0xE8, {0x00}));
    ASSERT_TRUE(WaitFor([&] { return app.Packets().size() == before + 1; }));
    EXPECT_EQ(app.Packets().back(), Packet(0x68, {0x02, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}));

    // Site enables: swapped like the rest.
    EXPECT_EQ(FakeAutoApp::Command(Listener(), Packet(0xE4, {0x0F, 0x03})), Packet(0xE4, {0x00}));
    // The data holds one byte per site, so 03 belongs to the second row and becomes 30. Row 0 is
    // then read without a wait, which relies on it being filled no later than row 1.
    ASSERT_TRUE(WaitFor([&] { return link->Table()[1].SiteEn == 0x30; }));
    EXPECT_EQ(link->Table()[0].SiteEn, 0xF0);
    EXPECT_EQ(link->Close(), 0);
    EXPECT_EQ(link->IsOpen(), 0);
}

TEST_F(SLink, MalformedCommandsAreRefused) {
    Open();
    ASSERT_EQ(link->QuerySiteEn(), 0);
    struct Case {
        Bytes packet;
        Bytes ack;
    };
    Bytes badSum = Packet(0xE6, {0x01, 0x0F});
    // Flips one bit of the last byte, the checksum, and leaves the rest of the packet valid.
    badSum.back() ^= 1;
    // Status 1 answers a wrong data length or checksum, and status 2 an unknown command. E6 is
    // sent with three bytes instead of two, E4 with none and E8 with two instead of one. The first
    // acknowledgement is spelled out in bytes, so it does not depend on Packet().
    const Case cases[] = {
        {Packet(0xE6, {0x01, 0x0F, 0x00}), {0x53, 0x41, 0xE6, 0x01, 0x01, 0x7C}},
        {Packet(0xE4, {}), Packet(0xE4, {0x01})},
        {Packet(0xE8, {0x01, 0x02}), Packet(0xE8, {0x01})},
        {Packet(0x99, {0x01}), Packet(0x99, {0x02})},
        {badSum, Packet(0xE6, {0x01})},
    };
    for (const Case& c : cases) EXPECT_EQ(FakeAutoApp::Command(Listener(), c.packet), c.ack);
    for (const AutoSiteEntry& row : link->Table()) {
        EXPECT_EQ(row.Ready, 0);
        EXPECT_EQ(row.SiteEn, 0);
    }
    // The refused E8 query must not cause a 0x68 answer either.
    EXPECT_TRUE(app.Packets().empty());
}

TEST_F(SLink, SiteMapAndJsonFailures) {
    Config("<Site01,1><Site02,2", "WaitcylinderUp=0\n");
    Open();
    // A broken site map does not fail the call. The failure shows in the log and in the enables
    // not being reported, while the row parsed before the error stays in the table.
    EXPECT_EQ(link->QuerySiteEn(), 0);
    EXPECT_TRUE(log.Contains("Get GetSiteAutoMap Failed"));
    EXPECT_TRUE(reports.empty());
    ASSERT_EQ(link->Table().size(), 1u);
    // Site02 of the JSON has no row: nothing is sent.
    EXPECT_EQ(link->TellDevReady(""), -1);
    EXPECT_TRUE(log.Contains("Site02站点初始化完成"));
    json = "not json";
    EXPECT_EQ(link->TellDevReady(""), -1);
    // Without a callback there is no ready text to read, and the result is the same -1 as for
    // unreadable text.
    link->ReadyCallback = nullptr;
    EXPECT_EQ(link->TellDevReady(""), -1);
    EXPECT_TRUE(app.Packets().empty());
    EXPECT_TRUE(app.Tasks().empty());
}

// A text field of another type (an array, an object, a number) reads as a missing one: the
// reader used to end the program on it.
TEST_F(SLink, ReadyJsonFieldsOfAnotherTypeReadAsMissing) {
    Open();
    ASSERT_EQ(link->QuerySiteEn(), 0);
    // The alias is what ties an entry to a row, so an entry without a usable one fails the whole
    // text.
    EXPECT_EQ(link->ParseSiteReadyJson(CString(ReadyJson(8, "{\"SiteAlias\":[\"Site01\"]}"))), -1);
    // Other fields fall back one by one: a serial number to empty text, sockets to 0. SiteEnvRdy
    // has to be a number, so 1 is taken and the text "1" reads as 0.
    EXPECT_EQ(link->ParseSiteReadyJson(CString(ReadyJson(
                  8, "{\"SiteAlias\":\"Site01\",\"SiteSN\":{},\"SKTRdy\":[\"0F\"],\"SiteEnvRdy\":1},"
                     "{\"SiteAlias\":\"Site02\",\"SiteSN\":7,\"SKTRdy\":15,\"SiteEnvRdy\":\"1\"}"))),
              0);
    const std::vector<AutoSiteEntry> table = link->Table();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].SiteSN, "");
    EXPECT_EQ(table[0].AdapterInput, 0);
    EXPECT_EQ(table[0].EnvReady, 1);
    EXPECT_EQ(table[1].SiteSN, "");
    EXPECT_EQ(table[1].AdapterInput, 0);
    EXPECT_EQ(table[1].EnvReady, 0);
}

// An alias without a row used to be index 0, and the report went to automatic site 0.
TEST_F(SLink, AnAliasMissingFromTheSiteTableIsRefused) {
    Open();
    ASSERT_EQ(link->SetTask(""), 0);
    ASSERT_EQ(link->QuerySiteEn(), 0);
    EXPECT_EQ(link->GetSiteIndex("2"), 2);
    EXPECT_LT(link->GetSiteIndex("7"), 0);
    int ready = 0, icStatus = 0;
    // -1 keeps an unknown alias apart from 0, which means the site is known but not ready.
    EXPECT_EQ(GetICReadySiteByAlias("7", ready, icStatus, link.get()), -1);
    EXPECT_EQ(SetDoneSiteByAlias(link.get(), "7", 0xFF, 0xFF), -1);
    EXPECT_TRUE(log.Contains("Get site index error, AutoAlias=7"));
    EXPECT_TRUE(app.Packets().empty());
}

// A done report the AutoApp refused or dropped is logged and kept; the next ready query
// writes it again, once.
TEST_F(SLink, AFailedDoneReportIsKeptAndWrittenAgain) {
    Open();
    ASSERT_EQ(link->SetTask(""), 0);
    ASSERT_EQ(link->QuerySiteEn(), 0);
    // Round 0 has the app refuse the next packet, round 1 has it drop the next one. Both must end
    // in the same kept report.
    for (int fault = 0; fault < 2; ++fault) {
        (fault == 0 ? app.refuseNext : app.dropNext) = 1;
        const size_t taken = app.Taken().size();
        EXPECT_EQ(SetDoneSiteByAlias(link.get(), "2", 0x0F, 0xFF), -1);
        EXPECT_TRUE(log.Contains("Automatic: the done report of site 2 failed, kept for a retry, Result=0x0F"));
        EXPECT_EQ(app.Taken().size(), taken);
        int ready = 0, icStatus = 0;
        // The query is for site 1, yet it sends the report kept for site 2: any site's ready query
        // can carry the retry.
        EXPECT_EQ(GetICReadySiteByAlias("1", ready, icStatus, link.get()), 0);
        ASSERT_EQ(app.Taken().size(), taken + 1) << fault;
        // The result goes out as 0F, not F0, since no ready text with eight adapters was read in
        // this test.
        EXPECT_EQ(app.Taken().back(), Packet(0x67, {2, 0x0F}));
        EXPECT_TRUE(log.Contains("Automatic: the done report of site 2 was written again"));
        EXPECT_EQ(GetICReadySiteByAlias("1", ready, icStatus, link.get()), 0);
        EXPECT_EQ(app.Taken().size(), taken + 1);   // once
    }
}

TEST_F(SLink, FourSocketsAreNotSwapped) {
    json = ReadyJson(1, "{\"SiteSN\":\"SN1\",\"SiteAlias\":\"Site01\",\"SiteEnvRdy\":1,\"SKTRdy\":\"0F\"}");
    Open();
    ASSERT_EQ(link->QuerySiteEn(), 0);
    EXPECT_EQ(link->TellDevReady(""), 0);
    EXPECT_EQ(app.Packets()[0], Packet(0x63, {0x0F, 0x00, 0x00, 0x00}));
    EXPECT_EQ(link->SwapFlag(), 0);
    // HQ200 takes a task, but none was set: the NUL alone goes.
    EXPECT_EQ(app.Tasks(), std::vector<std::string>{""});
}

TEST_F(SLink, RefusalsOfTheAutoApp) {
    Open();
    ASSERT_EQ(link->QuerySiteEn(), 0);
    // Stays in force until it is set back, unlike refuseNext, which the retry test sets for one
    // packet.
    app.ackStatus = 1;
    EXPECT_EQ(link->SetDoneSite(1, 1, 0), -1);
    EXPECT_TRUE(log.Contains("SktIdx[1] AutoSetResult Fail, Get PD67 Ack Fail,Ret=1,ErrCode=1"));
    EXPECT_EQ(link->TellDevReady(""), -1);
    EXPECT_TRUE(log.Contains("[Error]Get PD63 Ack Fail"));
    // A refused site-ready packet ends TellDevReady() before the task text is sent.
    EXPECT_TRUE(app.Tasks().empty());
    app.ackStatus = 0;
    // Packets are accepted again, so the failure now comes from the second step, the answer to the
    // task text. The log shows the character '1' as 0x31.
    app.taskAnswer = '1';
    EXPECT_EQ(link->TellDevReady(""), -1);
    EXPECT_TRUE(log.Contains("Set Task Data Failed, ErrCode From AutoApp=0x31 [1]"));
}

TEST_F(SLink, AHungAutoAppCostsOneTimeOutNotAStall) {
    // The 300 ms time-out lies well below the 2000 ms limits checked here, which leaves room for a
    // slow machine.
    Open(300);
    ASSERT_EQ(link->QuerySiteEn(), 0);
    app.hang = true;
    int64_t start = handlertest::NowMs();
    EXPECT_EQ(link->SetDoneSite(1, 1, 0), -1);
    EXPECT_LT(handlertest::NowMs() - start, 2000);
    EXPECT_TRUE(log.Contains("Get PD67 Ack Fail"));
    // A peer that connects to the listener and says nothing holds it one time-out only.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(Listener()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The silent peer has to connect before the real command is sent, so that the command finds
    // the listener already occupied.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    app.hang = false;
    start = handlertest::NowMs();
    EXPECT_EQ(FakeAutoApp::Command(Listener(), Packet(0xE6, {0x01, 0x0F})), Packet(0xE6, {0x00}));
    EXPECT_LT(handlertest::NowMs() - start, 2000);
    ::close(fd);
}

TEST_F(SLink, MaxSiteNumIsClampedTo32) {
    struct Case {
        int setting;
        int used;
    };
    // 40 is cut to 32 and 0 is raised to 1; 32 is the upper limit itself and passes unchanged.
    for (const Case c : {Case{40, 32}, Case{0, 1}, Case{32, 32}}) {
        Config("<Site01,1>", "WaitcylinderUp=0\nMAXSiteNum=" + std::to_string(c.setting) + "\n");
        json = ReadyJson(1, "{\"SiteSN\":\"SN1\",\"SiteAlias\":\"Site01\",\"SiteEnvRdy\":1,\"SKTRdy\":\"03\"}");
        Open();
        EXPECT_EQ(link->MaxSiteNum(), c.used);
        ASSERT_EQ(link->QuerySiteEn(), 0);
        ASSERT_EQ(link->TellDevReady(""), 0);
        const Bytes sent = app.Packets().back();
        // Byte 3 is the data length, and the packet holds one byte per site, so it shows the
        // number of sites used. Byte 4 is the first site's sockets.
        EXPECT_EQ(sent[3], c.used) << c.setting;
        EXPECT_EQ(sent[4], 0x03);
        // Ends this link before the next round. Otherwise Open() would build the new link while
        // the old one still exists.
        link.reset();
    }
    EXPECT_TRUE(log.Contains("MAXSiteNum=40 is out of 1..32, 32 used"));
}
