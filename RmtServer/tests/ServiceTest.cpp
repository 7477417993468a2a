// The service in this test process: the server mode runs on a thread, our client library
// connects over loopback Ice, and the test calls the callback senders and the log module
// directly to see what the client receives, byte for byte.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "RmtServer/tests/SuiteServices.h"
#include "RmtServer/IceServerApp.h"
#include "RmtServer/ServerMode.h"
#include "RmtTestSupport.h"
#include "devices/link/DevNet.h"
#include "devices/tests/ProductionFakes.h"
#include "devices/sites/DevMng.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/LogMsg.h"
#include "jobs/IServerWindow.h"
#include "jobs/JobSerialNumbers.h"
#include "jobs/reports/Reporter.h"
#include "foundation/Checksum.h"
#include "perchip/snserver/SNClient.h"
#include "perchip/snserver/SNDataFile.h"
#include "perchip/tests/SNTestSupport.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/ChipOption.h"
#include "project/ProjInfo.h"
#include "project/emmc/EMMCProject.h"
#include "project/tests/EMMCFixture.h"
#include "tests/support/project/ProjectBuilder.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"
#include "tools/snserver-sim/SnServerSim.h"

using namespace rmttest;
using namespace std::chrono_literals;

namespace {

struct EMMCSite;

class InProcessServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { rmttest::StartSuiteServices(); }
    static void TearDownTestSuite() { rmttest::EndSuiteServices(); }
    void Start(int charCode) {
        m_port = rmtclient::FreeLoopbackPort();
        ASSERT_NE(m_port, 0);
        rmtclient::ReadySemaphore ready(m_port);
        ASSERT_TRUE(ready.Valid());
        m_param.Port = m_port;
        m_param.CharCode = charCode;
        // Site preparation uses the program's download project, as the program's fronts say.
        rmttest::UseSuiteServices(m_param);
        m_thread = std::thread([this] { m_modeResult = RunServerMode(m_param); });
        ASSERT_TRUE(ready.Wait(10s)) << "the server did not post its semaphore";
        m_client = std::make_unique<rmtclient::RmtClient>(charCode);
        m_client->connect(m_port);
        m_client->onCallback(m_rec.Handler());
    }
    void SetUp() override { Start(0); }
    void TearDown() override {
        if (m_thread.joinable()) {
            PostServerQuit();
            m_thread.join();
            EXPECT_EQ(m_modeResult, 0);
        }
        m_client.reset();
    }
    // Sends a marker after the callbacks under test; once it arrives every earlier
    // callback has too (callbacks keep their order).
    void Flush() {
        GetIceServerApp().SetLoadResult("END", 0x454E44);
        Received r;
        ASSERT_TRUE(m_rec.WaitFor("SetLoadResult", r)) << "the marker callback never came";
    }
    std::vector<Received> Got(const std::string& name) { return m_rec.All(name); }
    // The eMMC project loaded remotely, a connected eMMC programmer that answers the chip
    // options after delayMs, and an InitSiteEnv that has reached that command.
    void PrepareSlowly(EMMCSite& e, uint32_t delayMs);
    // LoadProject of the file over the client: true when SetLoadResult says it loaded.
    bool LoadRemotely(const std::string& path, Received& r) {
        if (m_client->monitor(true) != 0) return false;
        CSerial load(0);
        load << CString(path.c_str());
        if (m_client->doCmd("LoadProject", load) != 0) return false;
        return m_rec.WaitFor("SetLoadResult", r, 30s) && r.Data == Cat({Str("ALL"), U32(0)});
    }

    int m_port = 0;
    ServerModeParam m_param;
    int m_modeResult = -99;
    std::thread m_thread;
    std::unique_ptr<rmtclient::RmtClient> m_client;
    Recorder m_rec;
};

}  // namespace

TEST_F(InProcessServer, EachCallbackPayloadByteForByte) {
    ASSERT_EQ(m_client->monitor(true), 0);
    CIceServerApp& app = GetIceServerApp();
    CSerial init(0);
    init << uint8_t(2) << CString("S1") << uint32_t(0) << CString("S2") << uint32_t(0xFFFFFFFF);
    app.Output(LOG_WARNING, "S1", "step %d of %s", 3, "Program");
    app.SetProgress("S1", 100, 100);
    app.SetStatus("S1", 8, 0xAAA9);
    app.SetJobResult("S2", "Program", 4, 0xEE);
    app.SetJobResultExt("S2", "Verify", 8, 0xAAAA, 7, 1);
    app.SetCreateProjResult("ALL", 0xFFFFFFF3);
    app.SetInitResult(init);
    app.UIDFetched("{\"UID\":\"0A0B\"}");
    app.SetChecksumExt_Json("{\"Sum\":1}");
    const uint8_t tagData[] = {0xDE, 0xAD, 0x00};
    EXPECT_EQ(app.DoCustom("S1", 0x20000500, tagData, 3, nullptr, nullptr), 0);
    Flush();

    struct Case {
        const char* name;
        Bytes expected;
    };
    const Case cases[] = {
        {"Output", Cat({{1}, Str("S1"), Str("step 3 of Program")})},
        {"SetProgress", Cat({Str("S1"), U32(100), U32(100)})},
        {"SetStatus", Cat({Str("S1"), U32(8), U32(0xAAA9)})},
        {"SetJobResult", Cat({Str("S2"), Str("Program"), U32(4), U32(0xEE)})},
        {"SetJobResultExt", Cat({Str("S2"), Str("Verify"), U32(8), U32(0xAAAA), U32(7), U32(1)})},
        {"SetCreateProjResult", Cat({Str("ALL"), U32(0xFFFFFFF3)})},
        {"SetInitResult", Cat({{2}, Str("S1"), U32(0), Str("S2"), U32(0xFFFFFFFF)})},
        {"UIDFetched", Str("{\"UID\":\"0A0B\"}")},
        {"SetChecksumExt_Json", Str("{\"Sum\":1}")},
        {"DoCustom", Cat({Str("S1"), U32(0x20000500), U32(3), {0xDE, 0xAD, 0x00}})},
        {"SetLoadResult", Cat({Str("END"), U32(0x454E44)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = Got(c.name);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Data, c.expected);
        EXPECT_EQ(got[0].DataLen, int(c.expected.size()));
    }
}

TEST_F(InProcessServer, CallbacksOutsideTheirLimitsAreNotSent) {
    ASSERT_EQ(m_client->monitor(true), 0);
    CIceServerApp& app = GetIceServerApp();
    std::string longest(1023 - 2, 'x');  // "> " + 1021 characters: 1023
    app.Output(0, "ALL", "> %s", longest.c_str());
    app.Output(0, "ALL", "> %sy", longest.c_str());  // 1024
    app.SetProgress("ALL", 101, 100);
    app.SetProgress("ALL", 0, 0);
    app.SetStatus("S1", 0, 3);
    app.SetJobResult("S1", "Program", 0, 3);
    app.SetJobResultExt("S1", "Program", 0, 3, 1, 1);
    const uint8_t shortBlock[] = {2, 'o', 'k', 0};
    EXPECT_EQ(app.StatusChange("S1", shortBlock, sizeof shortBlock), -1);
    EXPECT_EQ(app.StatusChange("S1", nullptr, 0), -1);
    Flush();
    auto outputs = Got("Output");
    ASSERT_EQ(outputs.size(), 1u);
    uint8_t level;
    std::string source, text;
    ASSERT_TRUE(ParseOutput(outputs[0].Data, level, source, text));
    EXPECT_EQ(text.size(), 1023u);
    for (const char* name : {"SetProgress", "SetStatus", "SetJobResult", "SetJobResultExt", "StatusChange"})
        EXPECT_TRUE(Got(name).empty()) << name;
}

TEST_F(InProcessServer, StatusChangeTurnsTheStatusBlockIntoJson) {
    ASSERT_EQ(m_client->monitor(true), 0);
    // Socket 1 sent no text, socket 2 a short one, socket 3 fills its slot to the last byte.
    std::vector<uint8_t> block(1 + 3 * 64, 0);
    block[0] = 3;
    memcpy(&block[1 + 64], "Blank check failed", 18);
    memset(&block[1 + 128], 'Z', 64);
    EXPECT_EQ(GetIceServerApp().StatusChange("S7", block.data(), uint32_t(block.size())), 0);
    Received r;
    ASSERT_TRUE(m_rec.WaitFor("StatusChange", r));
    ASSERT_FALSE(r.Data.empty());
    ASSERT_EQ(r.Data.back(), 0);
    Json::Value root;
    Json::Reader reader;
    ASSERT_TRUE(reader.parse(std::string(r.Data.begin(), r.Data.end() - 1), root));
    EXPECT_EQ(root["SiteSN"].asString(), "S7");
    const Json::Value& skt = root["SKTStatus"];
    ASSERT_EQ(skt.size(), 3u);
    EXPECT_EQ(skt[0]["SKT"].asInt(), 1);
    EXPECT_EQ(skt[0]["Status"].asString(), "No Message");
    EXPECT_EQ(skt[1]["Status"].asString(), "Blank check failed");
    EXPECT_EQ(skt[2]["SKT"].asInt(), 3);
    EXPECT_EQ(skt[2]["Status"].asString(), std::string(64, 'Z'));
}

TEST_F(InProcessServer, DoCustomGivesTheClientsAnswerToTheCaller) {
    CIceServerApp& app = GetIceServerApp();
    uint8_t* answer = nullptr;
    uint32_t answerLength = 0;
    // No client yet: not delivered.
    EXPECT_EQ(app.DoCustom("S1", 0x20000402, nullptr, 0, &answer, &answerLength), -1);
    ASSERT_EQ(m_client->monitor(true), 0);

    struct Case {
        const char* what;
        RemoteKestro::RmtData reply;
        bool place;
        int expected;
        Bytes expectedAnswer;
    };
    const Case cases[] = {
        {"Ret only", {7, 0, {}}, true, 7, {}},
        {"Ret and 3 bytes", {5, 3, {1, 2, 3}}, true, 5, {1, 2, 3}},
        // The client claims more than it sent: only what arrived is copied.
        {"DataLen above the bytes", {5, 10, {1, 2, 3}}, true, 5, {1, 2, 3}},
        {"DataLen below the bytes", {5, 2, {1, 2, 3}}, true, 5, {1, 2}},
        {"data but no place for it", {5, 3, {1, 2, 3}}, false, -38, {}},
        // Above Ice's default message size of 1 MiB.
        {"3 MiB of data", {1, 3 << 20, Bytes(3 << 20, 0xA5)}, true, 1, Bytes(3 << 20, 0xA5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_rec.SetAnswer(c.reply);
        answer = nullptr;
        answerLength = 0;
        int r = c.place ? app.DoCustom("S1", 0x20000402, nullptr, 0, &answer, &answerLength)
                        : app.DoCustom("S1", 0x20000402, nullptr, 0, nullptr, nullptr);
        EXPECT_EQ(r, c.expected);
        EXPECT_EQ(Bytes(answer, answer + answerLength), c.expectedAnswer);
        delete[] answer;
    }
}

TEST_F(InProcessServer, LogModuleReachesTheClientWhileServing) {
    ASSERT_EQ(m_client->monitor(true), 0);
    GlobalLog().Log(LOG_WARNING, "remote sink %d", 42);
    GlobalLog().Log(LOG_NORMAL, "%s", std::string(1100, 'q').c_str());  // too long for Output
    GlobalLog().SetProgress(3, 10);
    Flush();
    bool seen = false;
    for (auto& r : Got("Output")) {
        uint8_t level;
        std::string source, text;
        ASSERT_TRUE(ParseOutput(r.Data, level, source, text));
        EXPECT_EQ(text.find(std::string(1100, 'q')), std::string::npos);
        if (text.find("remote sink 42") != std::string::npos) {
            seen = true;
            EXPECT_EQ(level, LOG_WARNING);
            EXPECT_EQ(source, "ALL");
        }
    }
    EXPECT_TRUE(seen);
    auto progress = Got("SetProgress");
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].Data, Cat({Str("ALL"), U32(3), U32(10)}));
}

TEST_F(InProcessServer, CharCode2WritesUtf16ExceptTheUidList) {
    TearDown();
    Start(2);
    ASSERT_EQ(m_client->monitor(true), 0);
    CIceServerApp& app = GetIceServerApp();
    app.Output(0, "ALL", "hi");
    app.UIDFetched("{}");
    Flush();
    auto out = Got("Output");
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Data, Cat({{0}, WStr("ALL"), WStr("hi")}));
    auto uid = Got("UIDFetched");
    ASSERT_EQ(uid.size(), 1u);
    EXPECT_EQ(uid[0].Data, Str("{}"));
    // Requests are read in the same charset: a UTF-16 DevSN names no connected site.
    CSerial rq(2);
    rq << CString("SN-X");
    m_rec.Clear();
    EXPECT_EQ(m_client->doCmd("QueryStatus", rq), -38);
    Received r;
    ASSERT_TRUE(m_rec.WaitFor("Output", r));
    EXPECT_EQ(r.Data, Cat({{2}, WStr("ALL"), WStr("Can't find DevSN=SN-X in the connected queue")}));
}

TEST_F(InProcessServer, CallbacksAreDroppedWithoutAClient) {
    CIceServerApp& app = GetIceServerApp();
    app.Output(0, "ALL", "before any client");
    EXPECT_FALSE(app.HasClient());
    ASSERT_EQ(m_client->monitor(true), 0);
    app.Output(0, "ALL", "registered");
    Flush();
    auto out = Got("Output");
    ASSERT_EQ(out.size(), 1u);
    uint8_t level;
    std::string source, text;
    ASSERT_TRUE(ParseOutput(out[0].Data, level, source, text));
    EXPECT_EQ(text, "registered");
    // A null registration clears the client.
    ASSERT_EQ(m_client->monitor(false), 0);
    EXPECT_FALSE(app.HasClient());
}

// In demo mode QueryStatus answers a start request after 500 ms, as a demo programmer
// would, but no dispatch thread waits for it: with 40 pollers waiting, another command is
// answered at once.
TEST_F(InProcessServer, DemoQueryStatusTakesItsTimeWithoutHoldingADispatchThread) {
    TearDown();
    m_param.DemoEn = 1;
    Start(0);
    constexpr int kPollers = 40;
    std::atomic<int> answered{0}, right{0};
    std::vector<std::thread> pollers;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::chrono::steady_clock::duration> took(kPollers);
    for (int i = 0; i < kPollers; ++i) {
        pollers.emplace_back([&, i] {
            CSerial rq(0), reply(0);
            rq << CString("Any");
            const auto start = std::chrono::steady_clock::now();
            const int r = m_client->doCmd("QueryStatus", rq, reply);
            took[size_t(i)] = std::chrono::steady_clock::now() - start;
            uint32_t word = 0;
            if (r == 0 && reply.GetLength() == 4) reply >> word;
            right += r == 0 && word == 0x100;
            ++answered;
        });
    }
    std::this_thread::sleep_for(100ms);   // the polls have reached the server
    CSerial version(0);
    const auto v0 = std::chrono::steady_clock::now();
    EXPECT_EQ(m_client->doCmd("GetVersion", CSerial(0), version), 0);
    const auto versionTook = std::chrono::steady_clock::now() - v0;
    EXPECT_LT(versionTook, 300ms) << "GetVersion waited behind the pollers";
    EXPECT_LT(answered.load(), kPollers) << "the polls were answered before their time";
    for (auto& t : pollers) t.join();
    EXPECT_EQ(right.load(), kPollers);
    for (const auto& t : took) EXPECT_GE(t, 450ms);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST_F(InProcessServer, QueryStatusAnswersTheConnectedSitesStatusWord) {
    progsim::SiteConfig c;
    c.Port = 0;
    c.KeepAliveMs = 100;
    c.SN = "SN-Q";
    c.Sockets = 8;
    progsim::SimSite sim(c);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;
    auto* site = new SiteInfo;
    site->SN = "SN-Q";
    site->IP = "127.0.0.1";
    site->State = SITE_STATE_NET_CONNECTED;
    site->AdpNum = 8;
    auto* dev = new CDevNet(sim.Port());
    site->pDev = dev;
    ASSERT_TRUE(dev->Open(site));
    ASSERT_EQ(GetDevMng().AppendSite(QUEUE_CONNECTED, site), 0);
    ASSERT_EQ(m_client->monitor(true), 0);

    CSerial rq(0), reply(0);
    rq << CString("SN-Q");
    sim.SetStatusWord(0x100000);
    EXPECT_EQ(m_client->doCmd("QueryStatus", rq, reply), 0);
    ASSERT_EQ(reply.GetLength(), 4u);
    uint32_t word = 0;
    reply >> word;
    EXPECT_EQ(word, 0x100000u);

    // A status reply of another length, and a failed command: -38, no payload.
    sim.SetHandler(16, [](progsim::Session&, const progsim::Command&) {
        progsim::Reply r;
        r.Data.assign(8, '\x01');
        return r;
    });
    EXPECT_EQ(m_client->doCmd("QueryStatus", rq, reply), -38);
    EXPECT_EQ(reply.GetLength(), 0u);
    progsim::Fault fault;
    fault.Status = 5;
    sim.SetFault(16, fault);
    EXPECT_EQ(m_client->doCmd("QueryStatus", rq, reply), -38);
    EXPECT_EQ(reply.GetLength(), 0u);
    Flush();
    bool failed = false;
    for (auto& r : Got("Output")) {
        uint8_t level;
        std::string source, text;
        ASSERT_TRUE(ParseOutput(r.Data, level, source, text));
        if (text == "Query Status Failed") {
            failed = true;
            EXPECT_EQ(level, 2);
            EXPECT_EQ(source, "SN-Q");
        }
    }
    EXPECT_TRUE(failed);
    ResetDevMng();
    sim.Stop();
}

// ---- payload parsing and dispatch, without Ice ----

TEST(RmtPayload, DataLenMustBeWithinTheBytesSent) {
    struct Case {
        int dataLen;
        Bytes data;
        int expected;
        uint32_t loaded;
    };
    const Case cases[] = {
        {0, {1, 2, 3}, -3, 0}, {-1, {1, 2, 3}, -3, 0}, {4, {1, 2, 3}, -3, 0},
        {0x7FFFFFFF, {1}, -3, 0}, {3, {1, 2, 3}, 0, 3}, {2, {1, 2, 3}, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataLen);
        CSerial s(0);
        s << uint8_t(9);  // emptied first
        RemoteKestro::RmtData rq{0, c.dataLen, c.data};
        EXPECT_EQ(LoadRmtData(s, rq), c.expected);
        EXPECT_EQ(s.GetLength(), c.loaded);
    }
}

namespace {
// A service with one more command that reads a uint32 from its payload.
class ServiceWithReader : public CIceServerApp {
public:
    ServiceWithReader() {
        AddCmd("ReadWord", [](CIceServerApp& app, const RmtData& rq, RmtData& reply) {
            CSerial s(app.CharCode);
            int r = LoadRmtData(s, rq);
            if (r != 0) return r;
            uint32_t v = 0;
            s >> v;
            CSerial out(0);
            out << v;
            StoreRmtData(reply, out);
            return 0;
        });
    }
};
}  // namespace

TEST(RmtDispatch, APayloadThatEndsInsideAFieldAnswersMinus15) {
    ServiceWithReader app;
    RemoteKestro::RmtData shortPayload{0, 2, {1, 2}};
    RmtData reply = app.DispatchCmd("ReadWord", shortPayload);
    EXPECT_EQ(reply.Ret, -15);
    EXPECT_EQ(reply.DataLen, 0);
    EXPECT_TRUE(reply.Data.empty());
    RemoteKestro::RmtData word{0, 4, {1, 2, 3, 4}};
    reply = app.DispatchCmd("ReadWord", word);
    EXPECT_EQ(reply.Ret, 0);
    EXPECT_EQ(reply.Data, (Bytes{1, 2, 3, 4}));
}

// A text without its terminator ends the payload badly: the command answers -15 at once
// in every charset (one byte "A" used to keep the reading loop of the scan spinning).
TEST(RmtDispatch, AnUnterminatedTextAnswersMinus15) {
    for (int charCode : {0, 1, 2}) {
        SCOPED_TRACE(charCode);
        CIceServerApp app;
        app.CharCode = charCode;
        app.DemoEn = 1;
        RemoteKestro::RmtData one{0, 1, {'A'}};
        for (const char* cmd : {"SiteScanAndConnect", "SiteDisconnect"}) {
            RmtData reply = app.DispatchCmd(cmd, cmd[4] == 'D' ? RemoteKestro::RmtData{0, 2, {1, 'A'}} : one);
            EXPECT_EQ(reply.Ret, -15) << cmd;
            EXPECT_EQ(reply.DataLen, 0) << cmd;
        }
        // A whole alias before the broken one does not help.
        RemoteKestro::RmtData two{0, 4, {'B', 0, 0, 'A'}};
        if (charCode == 2) two = {0, 5, {'B', 0, 0, 0, 'A'}};
        EXPECT_EQ(app.DispatchCmd("SiteScanAndConnect", two).Ret, -15);
    }
}

TEST(RmtDispatch, TheTableHoldsEveryCommandNameInOrder) {
    const char* names[] = {"SiteScanAndConnect", "SiteDisconnect", "LoadProject", "GetProjectInfo",
                           "InitSiteEnv", "SetAdapterEn", "GetAdapterEn", "EnableSN", "SetSN", "DoJob",
                           "DoCustom", "DoCustomInThread", "CreateProject", "CreateProjectByTemplate",
                           "SetProjectParamter", "GetProjectInfoExt", "QueryStatus", "GetSktCounter",
                           "GetSktInfoExt", "GetErrCode", "GetReportJson", "SetSNStrategy", "GetVersion",
                           "SetChipVID"};
    CIceServerApp app;
    const auto& table = app.CmdTable();
    ASSERT_EQ(table.size(), std::size(names));
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].Name, names[i]);
    // Commands that need a payload refuse an empty one.
    RemoteKestro::RmtData empty{0, 0, {}};
    EXPECT_EQ(app.DispatchCmd("QueryStatus", empty).Ret, -3);
}

TEST(ServerCmdLine, OptionsAsTheControllingClientWritesThem) {
    struct Case {
        const char* line;
        int ok, port, demo, charCode;
    };
    const Case cases[] = {
        {"/Server Port=4061 Demo=1 CharCode=2", 1, 4061, 1, 2},
        {"/Server Port=4061", 1, 4061, 0, 0},                  // only the port: demo off, charset 0
        {"/Server Demo=1 Port=65535", 1, 65535, 1, 0},         // Port= last: to the end of the line
        {"/Server Port=4061 CharCode=1", 1, 4061, 0, 0},       // no Demo=: CharCode= is not read
        {"/Server Port=4061 Demo= CharCode=1", 1, 4061, 0, 0}, // empty Demo= likewise
        {"/Server Port=4061 Demo=0 CharCode=", 1, 4061, 0, 0},
        {"/Server Port=4061 Demo=0 CharCode=x", 1, 4061, 0, 0},
        {"/Server", 0, 0, 0, 0},
        {"/Server Port= Demo=1", 0, 0, 0, 0},
        {"/Server port=4061", 0, 0, 0, 0},                     // the keys are case-sensitive
        {"/Server Port=abc", 0, 0, 0, 0},                      // not a number
        {"/Server Port=40x1", 0, 0, 0, 0},
        {"/Server Port=0", 0, 0, 0, 0},
        {"/Server Port=70000", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ServerModeParam p;
        p.DemoEn = 7;
        p.CharCode = 7;
        CString why;
        EXPECT_EQ(ParseServerCmdLine(p, c.line, &why), c.ok);
        if (c.ok) {
            EXPECT_EQ(p.Port, c.port);
            EXPECT_EQ(p.DemoEn, c.demo);
            EXPECT_EQ(p.CharCode, c.charCode);
        } else {
            EXPECT_NE(why.GetLength(), 0) << "a refused command line says why";
        }
    }
}

// ---- remote jobs on simulated sites ----

namespace {

// A progsim site appended to the connected queue as connecting would leave it, with its
// environment ready (a project downloaded).
struct ReadySite {
    std::unique_ptr<progsim::SimSite> sim;
    bool Start(const std::string& sn, const std::string& codes, uint32_t jobMs) {
        progsim::SiteConfig c;
        c.Port = 0;
        c.KeepAliveMs = 100;
        c.SN = sn;
        c.Alias = sn + "-A";
        c.Sockets = 8;
        std::string error;
        if (!progsim::ApplySiteKey(c, "codes", codes, &error)) return false;
        // No project is loaded here: the jobs read no buffer.
        if (!progsim::ApplySiteKey(c, "chipsize", "0", &error)) return false;
        if (jobMs && !progsim::ApplySiteKey(c, "jobms", std::to_string(jobMs), &error)) return false;
        sim = std::make_unique<progsim::SimSite>(c);
        // progsim keeps what each site received by its address: nothing of an earlier
        // site that lived there.
        progsim::ClearDownloadState(*sim);
        if (!sim->Start(&error)) return false;
        auto* site = new SiteInfo;
        site->SN = sn.c_str();
        site->Alias = (sn + "-A").c_str();
        site->IP = "127.0.0.1";
        site->State = SITE_STATE_NET_CONNECTED;
        site->AdpNum = 8;
        site->EnvReady = 1;
        auto* dev = new CDevNet(sim->Port());
        site->pDev = dev;
        if (!dev->Open(site)) return false;
        dev->ResetTagHandlers();
        return GetDevMng().AppendSite(QUEUE_CONNECTED, site) == 0;
    }
};

}  // namespace

TEST_F(InProcessServer, ProgramOnTwoSitesAtOnceReportsInOrderAndCountsAsTheProgrammersDid) {
    ReadySite a, b;
    // Site B fails socket 3.
    ASSERT_TRUE(a.Start("SN-JA", "0:0:0:0:0:0:0:0", 300));
    ASSERT_TRUE(b.Start("SN-JB", "0:0:7:0:0:0:0:0", 300));
    ASSERT_EQ(m_client->monitor(true), 0);
    std::vector<std::string> order;
    std::mutex orderLock;
    m_client->onCallback([&](const std::string& name, const RemoteKestro::RmtData& data) {
        {
            std::lock_guard<std::mutex> g(orderLock);
            CSerial s(0);
            rmtclient::FromRmtData(data, s);
            if (name != "Output" && name != "DoCustom" && name != "StatusChange" && name != "UIDFetched" &&
                data.DataLen > 0) {
                CString site;
                uint32_t done = 0, total = 0;
                try {
                    s >> site;
                    if (name == "SetProgress") s >> done >> total;
                } catch (...) {
                }
                // A progress step is kept with its percentage.
                order.push_back(std::string(site.GetString()) + ":" + name +
                                (name == "SetProgress" ? "=" + std::to_string(total ? done * 100 / total : 0) : ""));
            }
        }
        return m_rec.Handler()(name, data);
    });
    for (int round = 0; round < 2; ++round) {
        for (const char* sn : {"SN-JA", "SN-JB"}) {
            CSerial rq(0);
            rq << CString(sn) << CString("Program");
            EXPECT_EQ(m_client->doCmd("DoJob", rq), 0) << sn;
        }
        for (int i = 0; i < 400 && Got("SetJobResultExt").size() < size_t(2 * (round + 1)); ++i)
            std::this_thread::sleep_for(25ms);
        ASSERT_EQ(Got("SetJobResultExt").size(), size_t(2 * (round + 1)));
    }
    Flush();
    // Each site: progress and socket states while the job runs, then the two results.
    for (const std::string sn : {"SN-JA", "SN-JB"}) {
        SCOPED_TRACE(sn);
        std::vector<std::string> mine;
        {
            std::lock_guard<std::mutex> g(orderLock);
            for (auto& o : order)
                if (o.rfind(sn + ":", 0) == 0) mine.push_back(o.substr(sn.size() + 1));
        }
        std::string seen;
        for (auto& m : mine) seen += m + " ";
        SCOPED_TRACE(seen);
        ASSERT_GE(mine.size(), 4u);
        int results = 0, progressSteps = 0;
        std::string lastProgress;
        for (size_t i = 0; i < mine.size(); ++i) {
            if (mine[i].rfind("SetProgress=", 0) == 0) {
                ++progressSteps;
                lastProgress = mine[i];
            }
            if (mine[i] == "SetJobResult") {
                ++results;
                ASSERT_LT(i + 1, mine.size());
                EXPECT_EQ(mine[i + 1], "SetJobResultExt");
                ASSERT_GE(i, 2u);
                // The job's progress ends at 100 % (the programmer's last step came at about
                // two thirds of the job's time), after its socket states.
                EXPECT_EQ(mine[i - 1], "SetProgress=100") << "the client's bar ends full";
                EXPECT_EQ(mine[i - 2], "SetStatus") << "socket states come before the result";
            }
        }
        EXPECT_EQ(results, 2);
        EXPECT_GE(progressSteps, 2) << "the programmer's own steps reach the client";
    }
    // The job's line follows its sockets: site B's command ended well, its socket 3 failed.
    std::map<std::string, std::vector<std::string>> verdicts;
    for (auto& r : Got("Output")) {
        uint8_t level = 0;
        std::string source, text;
        if (ParseOutput(r.Data, level, source, text) && text.rfind("Program ", 0) == 0)
            verdicts[source].push_back(std::to_string(level) + " " + text);
    }
    EXPECT_EQ(verdicts["SN-JA"], (std::vector<std::string>{"0 Program pass", "0 Program pass"}));
    EXPECT_EQ(verdicts["SN-JB"],
              (std::vector<std::string>{"2 Program failed, Failed SKT:3", "2 Program failed, Failed SKT:3"}));
    // The last results: pass and fail totals as often as each programmer ran the job.
    auto ext = Got("SetJobResultExt");
    std::map<std::string, Bytes> last;
    for (auto& e : ext) {
        CSerial s(0);
        s.SerialInBuff(uint32_t(e.Data.size()), e.Data.data());
        CString sn;
        s >> sn;
        last[sn.GetString()] = e.Data;
    }
    auto runs = [](progsim::SimSite& sim) {
        uint32_t n = 0;
        for (auto& c : sim.Commands()) n += c.Code == 66;
        return n;
    };
    EXPECT_EQ(runs(*a.sim), 2u);
    EXPECT_EQ(runs(*b.sim), 2u);
    EXPECT_EQ(last["SN-JA"], Cat({Str("SN-JA"), Str("Program"), U32(8), U32(0xAAAA), U32(8 * runs(*a.sim)), U32(0)}));
    EXPECT_EQ(last["SN-JB"],
              Cat({Str("SN-JB"), Str("Program"), U32(8), U32(0xAAAA ^ 0x10), U32(7 * runs(*b.sim)), U32(runs(*b.sim))}));
    ResetDevMng();
    a.sim->Stop();
    b.sim->Stop();
}

TEST_F(InProcessServer, ASecondJobForABusySiteIsRefusedAfterTheBoundedWaitAndNeverRunsBesideTheFirst) {
    ReadySite a;
    ASSERT_TRUE(a.Start("SN-BUSY", "0:0:0:0:0:0:0:0", 2500));
    ASSERT_EQ(m_client->monitor(true), 0);
    CSerial rq(0);
    rq << CString("SN-BUSY") << CString("Verify");
    ASSERT_EQ(m_client->doCmd("DoJob", rq), 0);
    auto t0 = std::chrono::steady_clock::now();
    std::atomic<int> second{1}, third{1};
    // Two more at the same time: both wait for the busy worker and both are refused.
    std::thread t2([&] { second = m_client->doCmd("DoJob", rq); });
    third = m_client->doCmd("DoJob", rq);
    t2.join();
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(second.load(), -38);
    EXPECT_EQ(third.load(), -38);
    EXPECT_GE(waited, 1100ms);
    for (int i = 0; i < 200 && Got("SetJobResultExt").empty(); ++i) std::this_thread::sleep_for(25ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(Got("SetJobResultExt").size(), 1u);
    uint32_t runs = 0;
    for (auto& c : a.sim->Commands()) runs += c.Code == 67;
    EXPECT_EQ(runs, 1u);
    Flush();
    bool said = false;
    for (auto& r : Got("Output")) {
        uint8_t level;
        std::string source, text;
        if (ParseOutput(r.Data, level, source, text) && text == "Work thread for SN-BUSY create failed") said = true;
    }
    EXPECT_TRUE(said);
    ResetDevMng();
    a.sim->Stop();
}

// A remote job, as a local one, gives the report the bottom board its site has now.
TEST_F(InProcessServer, ARemoteJobGivesTheReportItsSitesBottomBoard) {
    ReadySite a;
    ASSERT_TRUE(a.Start("SN-BB", "0:0:0:0:0:0:0:0", 0));
    SitePtr site = GetDevMng().FindSiteBySN(QUEUE_CONNECTED, "SN-BB");
    ASSERT_TRUE(site);
    site->BtmBoardFlag = 1;
    std::strncpy(site->BtmBoardName, "BtmBoard-QB01", sizeof(site->BtmBoardName) - 1);
    site->BtmBoardUID = 0xB0B0CAFE;
    GetDevMng().m_setting.ReportAutoSave = 1;
    CReporter& report = CReporter::Instance();
    ASSERT_EQ(report.AddSiteRecord("SN-BB", "SN-BB-A", 8), 0);
    ASSERT_EQ(m_client->monitor(true), 0);
    CSerial rq(0);
    rq << CString("SN-BB") << CString("Program");
    ASSERT_EQ(m_client->doCmd("DoJob", rq), 0);
    for (int i = 0; i < 400 && Got("SetJobResultExt").empty(); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_EQ(Got("SetJobResultExt").size(), 1u);
    bool found = false;
    for (const SiteReport& r : report.GetSiteReports()) {
        if (r.SiteSN != "SN-BB") continue;
        found = true;
        EXPECT_EQ(r.BottomBoard.UID, 0xB0B0CAFEu);
        EXPECT_STREQ(r.BottomBoard.Name, "BtmBoard-QB01");
    }
    EXPECT_TRUE(found);
    ResetDevMng();
    a.sim->Stop();
}

// Remote Program jobs take their serial numbers from the provider: every socket gets its own
// number in one command 35, the programmers keep what they programmed, and the number of a
// socket that failed is programmed by a later job from the reuse queue.
TEST_F(InProcessServer, RemoteProgramJobsProgramTheProvidersNumbersEachOnce) {
    sntest::InstallGenerator("testgen", "TestGen");
    sntest::Provider provider;
    sntest::SetConfig(provider, "");
    provider.SetRange(1, 100);
    ASSERT_TRUE(provider.LoadSNGenerator("TestGen"));
    CJobSerialNumbers serials(&provider);
    serials.SetProjectView({[] { return true; }, [] { return false; }});
    serials.SetClient(nullptr);
    prodfakes::FakeProject project;   // a loaded project
    GetIceServerApp().UseJobSerialNumbers(&serials);

    ReadySite a, b;
    ASSERT_TRUE(a.Start("SN-SA", "0:0:0:0:0:0:0:0", 100));
    ASSERT_TRUE(b.Start("SN-SB", "0:0:7:0:0:0:0:0", 100));   // socket 3 fails every job
    ASSERT_EQ(m_client->monitor(true), 0);
    std::vector<uint32_t> failedInRound;
    for (int round = 0; round < 2; ++round) {
        for (const char* sn : {"SN-SA", "SN-SB"}) {
            CSerial rq(0);
            rq << CString(sn) << CString("Program");
            EXPECT_EQ(m_client->doCmd("DoJob", rq), 0) << sn;
        }
        for (int i = 0; i < 400 && Got("SetJobResultExt").size() < size_t(2 * (round + 1)); ++i)
            std::this_thread::sleep_for(25ms);
        ASSERT_EQ(Got("SetJobResultExt").size(), size_t(2 * (round + 1)));
        // The job result reaches the client before the job's last bookkeeping is done.
        for (int i = 0; i < 200 && provider.GetReuseQueue().size() != 1; ++i) std::this_thread::sleep_for(10ms);
        const auto queue = provider.GetReuseQueue();
        ASSERT_EQ(queue.size(), 1u) << "only the failed socket's number waits for reuse";
        failedInRound.push_back(queue[0]);
    }
    GetIceServerApp().UseJobSerialNumbers(nullptr);

    std::vector<uint32_t> programmed;
    for (progsim::SimSite* sim : {a.sim.get(), b.sim.get()}) {
        const auto st = progsim::GetDownloadState(*sim);
        EXPECT_EQ(st.MultiSN.size(), 2u) << "one serial-number download per job";
        for (const auto& e : st.ProgrammedSN) {
            EXPECT_EQ(e.Data, sntest::TestData(e.Index)) << e.Index;
            programmed.push_back(e.Index);
        }
    }
    std::sort(programmed.begin(), programmed.end());
    EXPECT_EQ(std::adjacent_find(programmed.begin(), programmed.end()), programmed.end()) << "a number programmed twice";
    ASSERT_EQ(programmed.size(), 30u);
    // 16 numbers per round, the failed one of the first round again in the second.
    std::vector<uint32_t> expected;
    for (uint32_t i = 1; i <= 31; ++i)
        if (i != failedInRound[1]) expected.push_back(i);
    EXPECT_EQ(programmed, expected);
    EXPECT_NE(failedInRound[0], failedInRound[1]);
    EXPECT_EQ(provider.GetProgramIndex(), 32u);
    ResetDevMng();
    a.sim->Stop();
    b.sim->Stop();
}

namespace {
// The main window's side of remote jobs when its operator does not confirm the adapter
// notification.
class UnconfirmingWindow : public IServerWindow {
public:
    void ShowSiteCtlForServer(uint32_t) override {}
    void FreeDlgSiteCtrlForServer() override {}
    int RemoteJobStart(SiteInfo&, uint32_t) override { return 0; }
    void RemoteJobDone(SiteInfo&, uint32_t, int) override {}
    void ProjectLoaded() override {}
    bool WaitAdpNotifyConfirm(SiteInfo&, uint32_t) override { return false; }
};
}  // namespace

// A remote job that fails before its device command fails every socket without running
// it; the site-job engine counts it as it counts a panel's: the client's result, the
// counters and the production report agree. The causes: the serial numbers cannot be
// prepared (the range is used up), the site is not initialised, the operator did not
// confirm the adapter notification.
TEST_F(InProcessServer, ARemoteJobThatFailsBeforeItsCommandFailsEverySocketAndTheReportCountsIt) {
    enum Cause { NoNumbers, NotInitialised, NotConfirmed };
    const struct {
        Cause Why;
        const char* SN;
    } cases[] = {{NoNumbers, "SN-NOSN"}, {NotInitialised, "SN-NOINIT"}, {NotConfirmed, "SN-NOCONF"}};
    ASSERT_EQ(m_client->monitor(true), 0);
    size_t results = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.SN);
        sntest::InstallGenerator("testgen", "TestGen");
        sntest::Provider provider;
        sntest::SetConfig(provider, "");
        provider.SetRange(1, c.Why == NoNumbers ? 0 : 100);
        ASSERT_TRUE(provider.LoadSNGenerator("TestGen"));
        CJobSerialNumbers serials(&provider);
        serials.SetProjectView({[] { return true; }, [] { return false; }});
        serials.SetClient(nullptr);
        prodfakes::FakeProject project;   // a loaded project
        GetIceServerApp().UseJobSerialNumbers(&serials);
        UnconfirmingWindow window;
        if (c.Why == NotConfirmed) GetIceServerApp().UseServerWindow(&window);
        CReporter& report = CReporter::Instance();
        ASSERT_EQ(report.AddSiteRecord(c.SN, (std::string(c.SN) + "-A").c_str(), 8), 0);

        ReadySite a;
        ASSERT_TRUE(a.Start(c.SN, "0:0:0:0:0:0:0:0", 0));
        SitePtr site = GetDevMng().FindSiteBySN(QUEUE_CONNECTED, c.SN);
        ASSERT_TRUE(site);
        // The adapters are known from the site's earlier jobs.
        for (uint32_t s = 0; s < 8; ++s) site->AdpCounter[s].AdapterSN = 0xADA0 + s;
        if (c.Why == NotInitialised) site->EnvReady = 0;
        CSerial rq(0);
        rq << CString(c.SN) << CString("Program");
        EXPECT_EQ(m_client->doCmd("DoJob", rq), 0);
        for (int i = 0; i < 400 && Got("SetJobResultExt").size() == results; ++i) std::this_thread::sleep_for(25ms);
        GetIceServerApp().UseJobSerialNumbers(nullptr);
        GetIceServerApp().UseServerWindow(nullptr);
        ASSERT_EQ(Got("SetJobResultExt").size(), results + 1);
        CSerial result(0);
        const Received r = Got("SetJobResultExt")[results++];
        rmtclient::FromRmtData({0, int(r.Data.size()), r.Data}, result);
        CString sn, name;
        uint32_t sockets = 0, word = 0, pass = 0, fail = 0;
        result >> sn >> name >> sockets >> word >> pass >> fail;
        EXPECT_EQ(sockets, 8u);
        EXPECT_EQ(word, 0xFFFFu) << "every socket failed";
        EXPECT_EQ(pass, 0u);
        EXPECT_EQ(fail, 8u);
        EXPECT_EQ(site->FailCnt[GetCmdIndex(CMD_PROGRAM)], 8u);
        EXPECT_TRUE(progsim::GetDownloadState(*a.sim).MultiSN.empty());
        int reportPass = -1, reportFail = -1;
        ASSERT_EQ(report.GetSiteTotals(c.SN, reportPass, reportFail), 0);
        EXPECT_EQ(reportPass, 0);
        EXPECT_EQ(reportFail, 8) << "the report counts the job as the counters do";
        site.reset();
        ResetDevMng();
        a.sim->Stop();
    }
}

namespace {
// The production record of programmed numbers as the programs send it: each record goes
// to the serial-number server through the client, which matches the server's answer to it.
class AnsweringRecord : public ISNDataFileBuilder {
public:
    explicit AnsweringRecord(CSNClientMng& client) { m_sender.SetClient(&client); }
    void WriteSNBuildData(int socket, const char* devText, const SNBuildRecord& record) override {
        m_sender.WriteSNBuildData(socket, devText, record);
    }

private:
    sndata::CBuildSNDataFile m_sender;
};
}  // namespace

// With the serial-number server connected, the chip whose record the server refused fails
// for the remote client too: the job's result word, the counters and the number's fate
// are the settled verdict, the same a site panel gets.
TEST_F(InProcessServer, AChipTheSerialNumberServerRefusedFailsInTheRemoteJobsResult) {
    sntest::InstallGenerator("testgen", "TestGen");
    sntest::Provider provider;
    sntest::SetConfig(provider, "");
    provider.SetRange(1, 100);
    ASSERT_TRUE(provider.LoadSNGenerator("TestGen"));
    snsim::Server server;
    ASSERT_TRUE(server.Start());
    CSNClientMng client;
    SNClientTimes t;
    t.HeartbeatMs = 200;
    t.ReplyWaitMs = 2000;
    client.SetTimes(t);
    client.SetEndpoint("127.0.0.1", server.Port());
    ASSERT_TRUE(client.StartClient());
    ASSERT_TRUE(client.WaitParameters(3000));
    SetSNClient(&client);
    CJobSerialNumbers serials(&provider);
    serials.SetProjectView({[] { return true; }, [] { return false; }});
    serials.SetClient(&client);
    // The server has number 3 (socket 3's chip) recorded already: it refuses that record.
    const std::string refused = sntest::TestData(3);
    server.Settings().RefusedSNTs.insert(Crc32Buffer(refused.size(), refused.data()));
    AnsweringRecord record(client);
    ISNDataFileBuilder* kept = ProjInfo().m_Services.pSNData;
    ProjInfo().m_Services.pSNData = &record;
    prodfakes::FakeProject project;   // a loaded project
    GetIceServerApp().UseJobSerialNumbers(&serials);

    ReadySite a;
    ASSERT_TRUE(a.Start("SN-RF", "0:0:0:0:0:0:0:0", 100));
    ASSERT_EQ(m_client->monitor(true), 0);
    CSerial rq(0);
    rq << CString("SN-RF") << CString("Program");
    EXPECT_EQ(m_client->doCmd("DoJob", rq), 0);
    for (int i = 0; i < 400 && Got("SetJobResultExt").empty(); ++i) std::this_thread::sleep_for(25ms);
    GetIceServerApp().UseJobSerialNumbers(nullptr);
    ProjInfo().m_Services.pSNData = kept;
    SetSNClient(nullptr);
    client.Stop();
    server.Stop();

    auto ext = Got("SetJobResultExt");
    ASSERT_EQ(ext.size(), 1u);
    // Socket 3 (index 2) failed: its two bits are 3, the other seven passed.
    EXPECT_EQ(ext[0].Data, Cat({Str("SN-RF"), Str("Program"), U32(8), U32(0xAAAA | (3u << 4)), U32(7), U32(1)}));
    SitePtr site = GetDevMng().FindSiteBySN(QUEUE_CONNECTED, CString("SN-RF"));
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->SktResult[2], uint32_t(SKT_STATE_FAIL));
    // The refused chip carries its number: it is never handed out again.
    EXPECT_TRUE(provider.GetReuseQueue().empty());
    ResetDevMng();
    a.sim->Stop();
}

// ---- an eMMC project over the remote commands ----

namespace {

// The eMMC project of the image fixture (two partitions, a card record, checksum records)
// for the simulated eMMC programmer's buffer of 64 KiB.
std::string WriteEMMCProject() {
    projtest::InstallStorageLibrary();
    if (!emmctest::SampleImage().Write(emmctest::Path("card.emimg"))) return {};
    EMMCImageContext ctx;
    CSerial options;
    if (BuildEMMCImage(ctx, options, emmctest::Path("card.emimg")) != 0) return {};
    const std::string path = emmctest::Path("remote-emmc.kxp");
    return emmctest::WriteProject(progsim::kEMMCModel, projtest::Bytes(options), path) == 0 ? path : std::string();
}

// A simulated eMMC programmer, connected as scanning and connecting leave it (its
// environment not prepared yet).
struct EMMCSite {
    std::unique_ptr<progsim::SimSite> sim;
    SiteInfo* site = nullptr;
    bool Connect() {
        progsim::SiteConfig cfg;
        cfg.Port = 0;
        cfg.Model = progsim::kEMMCModel;
        cfg.SN = "SN-EMMC";
        cfg.Alias = "SN-EMMC-A";
        cfg.KeepAliveMs = 100;
        cfg.ChipSize = 0x10000;
        sim = std::make_unique<progsim::SimSite>(cfg);
        std::string error;
        if (!sim->Start(&error)) return false;
        site = new SiteInfo;
        site->SN = "SN-EMMC";
        site->Alias = "SN-EMMC-A";
        site->IP = "127.0.0.1";
        site->Type = progsim::kEMMCModel;
        site->State = SITE_STATE_NET_CONNECTED;
        site->AdpNum = 8;
        auto* dev = new CDevNet(sim->Port());
        site->pDev = dev;
        if (!dev->Open(site)) return false;
        return GetDevMng().AppendSite(QUEUE_CONNECTED, site) == 0;
    }
};

std::string ReadCIDLogs() {
    std::string all;
    for (const std::string& n : fsx::ListDir(emmctest::Path("log"))) {
        std::string one;
        if (n.find("-CID-") != std::string::npos && fsx::ReadFile(fsx::Join(emmctest::Path("log"), n), one)) all += one;
    }
    return all;
}

}  // namespace

// A remote session with an eMMC project: LoadProject, InitSiteEnv on a connected eMMC
// programmer (the eMMC options, driver parameters and verify records go down with the
// project), then a Program job whose CID records the site's eMMC log handlers write to the
// project's CID log: the handlers keep the program's download project, which outlives the
// InitSiteEnv that prepared the site.
TEST_F(InProcessServer, EMMCProjectLoadsInitialisesTheSiteAndLogsTheJobsCIDs) {
    const std::string project = WriteEMMCProject();
    ASSERT_FALSE(project.empty());
    ASSERT_TRUE(fsx::MakeDirs(emmctest::Path("data")));
    ASSERT_TRUE(fsx::WriteFileAtomic(emmctest::Path("data/eMMCCfg.ini"), "[Config]\nPSNOnly=0\n"));

    EMMCSite e;
    ASSERT_TRUE(e.Connect());
    progsim::SimSite& sim = *e.sim;
    SiteInfo* site = e.site;

    Received r;
    ASSERT_TRUE(LoadRemotely(project, r));

    ASSERT_EQ(m_client->doCmd("InitSiteEnv", CSerial(0)), 0);
    ASSERT_TRUE(m_rec.WaitFor("SetInitResult", r, 60s));
    EXPECT_EQ(r.Data, Cat({{1}, Str("SN-EMMC"), U32(0)})) << "the eMMC site is ready";
    EXPECT_EQ(site->EnvReady, 1u);

    // What the programmer received with the project: the options with both partition
    // chunks, the card's ExtCSD block and the key; the driver parameters; the verify records;
    // the partition sum in the configuration's last bytes.
    auto state = progsim::GetDownloadState(sim);
    ASSERT_EQ(state.Tags.count(progsim::kTagEMMCOption), 1u);
    const std::string& sent = state.Tags[progsim::kTagEMMCOption];
    ASSERT_EQ(sent.size(), 20u + 2 * 28 + 211 + 32);
    EXPECT_EQ(uint8_t(sent[20 + 28]), 0x03);   // the User chunk at sector 0x2003
    EXPECT_EQ(uint8_t(sent[20 + 56 + 7]), 7);  // ExtCSD block byte 7 from the card record
    EXPECT_EQ(uint8_t(sent.back()), 32);       // the key
    EXPECT_EQ(state.Tags[progsim::kTagEMMCDrvPara].size(), 256u);
    EXPECT_EQ(state.Tags[progsim::kTagEMMCVerifyInfo], emmctest::ChecksumRecords());
    const std::string& config = state.Last[progsim::kCmdConfigBlock];
    ASSERT_GE(config.size(), 2u);
    EXPECT_EQ(uint8_t(config[config.size() - 2]), 0x35);
    EXPECT_EQ(uint8_t(config[config.size() - 1]), 0x12);

    // A Program job after the InitSiteEnv has returned: the programmer reads the buffer and
    // reports each socket's CID through the handlers the preparation left on the site.
    CSerial job(0);
    job << CString("SN-EMMC") << CString("Program");
    ASSERT_EQ(m_client->doCmd("DoJob", job), 0);
    ASSERT_TRUE(m_rec.WaitFor("SetJobResultExt", r, 60s));
    // The project enables the first socket: it passes.
    EXPECT_EQ(r.Data, Cat({Str("SN-EMMC"), Str("Program"), U32(8), U32(0x2), U32(1), U32(0)}));
    EXPECT_EQ(sim.ProgrammedData(), std::string(0x10000, '\x5C'));
    std::string cids;
    for (int i = 0; i < 200 && ReadCIDLogs().find("CID[00000008]") == std::string::npos; ++i)
        std::this_thread::sleep_for(25ms);
    cids = ReadCIDLogs();
    // Each record begins with the bytes of the programmer's serial number ("SN-EMMC").
    EXPECT_NE(cids.find("CID[00000001]:\t53 4E 2D 45 4D 4D 43 00"), std::string::npos) << cids;
    EXPECT_NE(cids.find("CID[00000008]:\t53 4E 2D 45 4D 4D 43 00"), std::string::npos) << cids;

    ResetDevMng();
    ProjInfo().Clear();
    sim.Stop();
}

void InProcessServer::PrepareSlowly(EMMCSite& e, uint32_t delayMs) {
    const std::string project = WriteEMMCProject();
    ASSERT_FALSE(project.empty());
    ASSERT_TRUE(e.Connect());
    Received r;
    ASSERT_TRUE(LoadRemotely(project, r));
    progsim::Fault slow;
    slow.DelayMs = delayMs;
    e.sim->SetFault(progsim::kCmdChipOption, slow);
    ASSERT_EQ(m_client->doCmd("InitSiteEnv", CSerial(0)), 0);
    auto reached = [&] {
        const auto codes = e.sim->CommandCodes();
        return std::find(codes.begin(), codes.end(), uint32_t(progsim::kCmdChipOption)) != codes.end();
    };
    for (int i = 0; i < 400 && !reached(); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(reached()) << "the preparation reached the slow command";
    EXPECT_EQ(GetIceServerApp().RunningServiceWork(), "InitSiteEnv");
}

// The end of the server mode while InitSiteEnv still prepares a site (the programmer takes
// its time over the chip options): the end waits for the preparation, which uses the sites
// and the program's download project that the services free after the end.
TEST_F(InProcessServer, TheEndWaitsForASitePreparationStillRunning) {
    EMMCSite e;
    ASSERT_NO_FATAL_FAILURE(PrepareSlowly(e, 1500));

    PostServerQuit();
    m_thread.join();
    EXPECT_EQ(m_modeResult, 0);
    EXPECT_FALSE(ServerWorkStillRuns());
    // The preparation had finished when the end returned.
    EXPECT_EQ(GetIceServerApp().RunningServiceWork(), "");
    EXPECT_EQ(e.site->EnvReady, 1u);
    EXPECT_EQ(progsim::GetDownloadState(*e.sim).Tags.count(progsim::kTagEMMCOption), 1u)
        << "the eMMC options went down after the slow command";

    ResetDevMng();
    ProjInfo().Clear();
    e.sim->Stop();
}

namespace {

// The server mode with [RemoteServer] EndWaitSec=1 in the settings.
class InProcessServerShortEnd : public InProcessServer {
protected:
    void SetUp() override {
        ASSERT_TRUE(WriteProfileInt(fsx::Join(fsx::ProgramFolder(), "TessaroCfg.ini"), "RemoteServer", "EndWaitSec", 1));
        InProcessServer::SetUp();
    }
    void TearDown() override {
        InProcessServer::TearDown();
        WriteProfileInt(fsx::Join(fsx::ProgramFolder(), "TessaroCfg.ini"), "RemoteServer", "EndWaitSec", 60);
    }
};

}  // namespace

// A preparation that outlasts the end's bound: the end gives up after it and says that a
// command still runs (the program then ends without freeing what it uses); the command
// itself goes on undisturbed.
TEST_F(InProcessServerShortEnd, TheEndGivesUpOnACommandThatOutlastsItsBound) {
    EMMCSite e;
    ASSERT_NO_FATAL_FAILURE(PrepareSlowly(e, 4000));

    const auto t0 = std::chrono::steady_clock::now();
    PostServerQuit();
    m_thread.join();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(m_modeResult, -38);
    EXPECT_TRUE(ServerWorkStillRuns());
    EXPECT_EQ(GetIceServerApp().RunningServiceWork(), "InitSiteEnv");
    EXPECT_LT(took, 3500ms) << "the end waited out its bound, not the command";
    EXPECT_EQ(e.site->EnvReady, 0u) << "the preparation was still running";

    // What the program's end would not wait for: the command ends on its own.
    EXPECT_EQ(GetIceServerApp().EndServiceWork(30000), 0);
    EXPECT_EQ(e.site->EnvReady, 1u);
    ResetDevMng();
    ProjInfo().Clear();
    e.sim->Stop();
}
