// The remote commands end to end: the program in server mode as its own process finds
// simulated programmers (the progsim executable) on the loopback network and a client
// drives them through our client library. Demo mode runs without progsim.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "RmtTestSupport.h"
#include "tests/support/TestSupport.h"
#include "perchip/tests/SNTestSupport.h"
#include "console/BenchFlow.h"

extern char** environ;

using namespace rmttest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const std::string kExe = TESSARO_EXE;
const std::string kProgsim = PROGSIM_EXE;
const char* const kSN1 = "RMTSIM0001";
const char* const kSN2 = "RMTSIM0002";

std::string Home() { return getenv("TESSARO_HOME"); }

void WriteFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

CSerial Req(std::initializer_list<std::string> strings) {
    CSerial s(0);
    for (auto& t : strings) s << CString(t.c_str());
    return s;
}

// The Output texts received so far.
std::vector<std::string> Texts(Recorder& rec) {
    std::vector<std::string> out;
    for (auto& r : rec.All("Output")) {
        uint8_t level;
        std::string source, text;
        if (ParseOutput(r.Data, level, source, text)) out.push_back(text);
    }
    return out;
}

bool Has(const std::vector<std::string>& texts, const std::string& t) {
    return std::find(texts.begin(), texts.end(), t) != texts.end();
}

// An unknown command as a marker: once its Output arrives, every earlier callback has.
void Flush(rmtclient::RmtClient& client, Recorder& rec) {
    static int n = 0;
    std::string marker = "FlushMarker" + std::to_string(++n);
    client.doCmd(marker, CSerial(0));
    for (int i = 0; i < 200; ++i) {
        for (auto& t : Texts(rec))
            if (t.find(marker) != std::string::npos) return;
        std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "the marker's Output never came";
}

class Progsim {
public:
    ~Progsim() { Stop(); }
    bool Start(const std::vector<std::string>& extra) {
        m_record = Home() + "/progsim.rec";
        std::vector<std::string> args = {kProgsim,
                                         "--site", std::string("ip=127.0.24.2,sockets=8,keepalive=200,sn=") + kSN1 + ",alias=RMTA1",
                                         "--site", std::string("ip=127.0.24.3,sockets=8,keepalive=200,sn=") + kSN2 + ",alias=RMTA2",
                                         "--record", m_record};
        args.insert(args.end(), extra.begin(), extra.end());
        m_pid = testsupport::StartProgsim(kProgsim, {args.begin() + 1, args.end()});
        return m_pid > 0;
    }
    // Ends it and reads what each site received: site number -> command codes in order.
    std::map<int, std::vector<int>> Stop() {
        std::map<int, std::vector<int>> rec;
        if (m_pid <= 0) return rec;
        kill(m_pid, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 100 && !(ended = waitpid(m_pid, &status, WNOHANG) == m_pid); ++i)
            std::this_thread::sleep_for(50ms);
        if (!ended) {   // the next test's progsim needs its addresses
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = 0;
        std::ifstream f(m_record);
        int site, code, len;
        while (f >> site >> code >> len) rec[site].push_back(code);
        return rec;
    }

private:
    pid_t m_pid = 0;
    std::string m_record;
};

int Count(const std::vector<int>& v, int code) { return int(std::count(v.begin(), v.end(), code)); }

class RemoteCommands : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(fs::path(Home()) / "TessaroCfg.ini",
                  "[DevScan]\nScanUSB=0\nScanNET=1\nNetBroadcastAddr=127.255.255.255\n[Log]\nReportAutoSave=0\n");
        ASSERT_TRUE(m_sim.Start(SimExtra()));
        ASSERT_EQ(m_client.startServer(kExe), 0);
        m_client.onCallback(m_rec.Handler());
        ASSERT_EQ(m_client.monitor(true), 0);
        // By alias: other simulated benches on this machine may answer the scan too.
        ASSERT_EQ(m_client.doCmd("SiteScanAndConnect", Req({"RMTA1", "RMTA2"}), m_scan), 2);
    }
    void TearDown() override { m_client.stopServer(); }
    virtual std::vector<std::string> SimExtra() { return {}; }

    Recorder m_rec;
    CSerial m_scan{0};   // the reply of the first scan
    Progsim m_sim;
    rmtclient::RmtClient m_client;
};

}  // namespace

TEST_F(RemoteCommands, ScanListsTheConnectedSitesAndDisconnectReleasesThem) {
    CSerial& reply = m_scan;
    std::map<std::string, std::string> aliasOf;
    for (int i = 0; i < 2; ++i) {
        CString sn, type, alias;
        reply >> sn >> type >> alias;
        aliasOf[sn.GetString()] = alias.GetString();
    }
    EXPECT_EQ(reply.GetLength(), 0u);
    EXPECT_EQ(aliasOf[kSN1], "RMTA1");
    EXPECT_EQ(aliasOf[kSN2], "RMTA2");

    CSerial rq(0);
    rq << uint8_t(2) << CString(kSN1) << CString("NOPE");
    EXPECT_EQ(m_client.doCmd("SiteDisconnect", rq), -38);
    Flush(m_client, m_rec);
    EXPECT_TRUE(Has(Texts(m_rec), "Can't find DevSN=NOPE in the connected queue"));
    CSerial none(0);
    none << uint8_t(0);
    EXPECT_EQ(m_client.doCmd("SiteDisconnect", none), 0);
    // The released site is gone; the other one still answers.
    CSerial q(0);
    EXPECT_EQ(m_client.doCmd("GetAdapterEn", Req({kSN1})), -38);
    EXPECT_EQ(m_client.doCmd("GetAdapterEn", Req({kSN2}), q), 0);
}

TEST_F(RemoteCommands, EachSiteCommandRefusesBadPayloadsAndUnknownSites) {
    struct Cmd {
        const char* name;
        Bytes tail;   // what follows the DevSN in a good request
    };
    const Cmd cmds[] = {
        {"SetAdapterEn", U32(0xFF)}, {"GetAdapterEn", {}}, {"EnableSN", U32(1)},   {"SetSN", {1, 2, 3}},
        {"DoJob", Str("Program")},   {"DoCustom", Cat({U32(0x20000700), U32(0)})}, {"QueryStatus", {}},
        {"GetSktCounter", {}},       {"GetSktInfoExt", {}},                        {"GetErrCode", {}},
    };
    for (const Cmd& c : cmds) {
        SCOPED_TRACE(c.name);
        Bytes good = Cat({Str("NOPE"), c.tail});
        struct Case {
            const char* what;
            RemoteKestro::RmtData rq;
            int expected;
        };
        const Case cases[] = {
            {"empty", {0, 0, {}}, -3},
            {"DataLen above the bytes", {0, int(good.size()) + 1, good}, -3},
            {"unknown DevSN", {0, int(good.size()), good}, -38},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            RemoteKestro::RmtData reply;
            EXPECT_EQ(m_client.doCmdRaw(c.name, k.rq, reply), k.expected);
            EXPECT_EQ(reply.DataLen, 0);
        }
    }
    Flush(m_client, m_rec);
    EXPECT_TRUE(Has(Texts(m_rec), "Can't find DevSN=NOPE in the connected queue"));
}

TEST_F(RemoteCommands, AdapterEnablesErrorCodesAndCounters) {
    CSerial rq(0), reply(0);
    rq << CString(kSN1) << uint32_t(0x0F);
    EXPECT_EQ(m_client.doCmd("SetAdapterEn", rq), 0);
    EXPECT_EQ(m_client.doCmd("GetAdapterEn", Req({kSN1}), reply), 0);
    uint32_t mask = 0;
    reply >> mask;
    EXPECT_EQ(mask, 0x0Fu);
    CSerial zero(0);
    zero << CString(kSN1) << uint32_t(0);
    EXPECT_EQ(m_client.doCmd("SetAdapterEn", zero), -38);

    EXPECT_EQ(m_client.doCmd("GetErrCode", Req({kSN1}), reply), 0);
    uint32_t n = 0;
    reply >> n;
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(reply.GetLength(), 4u * n);

    EXPECT_EQ(m_client.doCmd("GetSktCounter", Req({kSN1}), reply), 0);
    reply >> n;
    EXPECT_EQ(reply.GetLength(), 8u * n);

    RemoteKestro::RmtData raw;
    CSerial sn = Req({kSN1});
    EXPECT_EQ(m_client.doCmdRaw("GetSktInfoExt", rmtclient::ToRmtData(sn), raw), 0);
    ASSERT_GT(raw.DataLen, 0);
    EXPECT_EQ(raw.Data.back(), 0);
    std::string json(raw.Data.begin(), raw.Data.end() - 1);
    EXPECT_NE(json.find("\"AdapterCnt\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"SktInfo\""), std::string::npos) << json;
}

TEST_F(RemoteCommands, SerialNumbersNeedEnableSNAndABlockBelow0xFC00) {
    // SetSN before EnableSN is refused.
    CSerial early = Req({kSN1});
    early << uint32_t(0x01020304);
    EXPECT_EQ(m_client.doCmd("SetSN", early), -38);
    Flush(m_client, m_rec);
    EXPECT_TRUE(Has(Texts(m_rec), std::string("Please enable the SN for ") + kSN1 + " first"));

    CSerial on(0);
    on << CString(kSN1) << uint32_t(1);
    EXPECT_EQ(m_client.doCmd("EnableSN", on), 0);
    EXPECT_EQ(m_client.doCmd("EnableSN", on), 0);   // already on: no command

    CSerial small = Req({kSN1});
    std::vector<uint8_t> block(0xFC00 - 1, 0x11);
    small.SerialInBuff(uint32_t(block.size()), block.data());
    EXPECT_EQ(m_client.doCmd("SetSN", small), 0);

    // A block of 0xFC00 bytes or more is not sent: -38 with its three lines.
    m_rec.Clear();
    CSerial big = Req({kSN1});
    std::vector<uint8_t> bigBlock(0xFC00, 0x22);
    bigBlock[0] = 0xA0;
    bigBlock.back() = 0xAF;
    big.SerialInBuff(uint32_t(bigBlock.size()), bigBlock.data());
    EXPECT_EQ(m_client.doCmd("SetSN", big), -38);
    Flush(m_client, m_rec);
    auto texts = Texts(m_rec);
    EXPECT_TRUE(Has(texts, "Multi Set SN DataSize=64512"));
    EXPECT_TRUE(Has(texts, "BYTE[0-7]=A0 22 22 22 22 22 22 22"));
    EXPECT_TRUE(Has(texts, "Last BYTE[0-7]=22 22 22 22 22 22 22 AF"));

    auto rec = m_sim.Stop();
    EXPECT_EQ(Count(rec[1], 24), 1) << "EnableSN twice sends one mode command";
    EXPECT_EQ(Count(rec[1], 35), 1) << "only the small block went to the programmer";
}

TEST_F(RemoteCommands, DoCustomChecksItsLengthAndHeader) {
    auto custom = [&](uint32_t len, uint32_t sent) {
        CSerial s = Req({kSN1});
        s << uint32_t(0x20000700) << len;
        std::vector<uint8_t> data(sent, 0x5A);
        if (sent) s.SerialInBuff(sent, data.data());
        return s;
    };
    for (const char* cmd : {"DoCustom", "DoCustomInThread"}) {
        SCOPED_TRACE(cmd);
        EXPECT_EQ(m_client.doCmd(cmd, custom(5, 4)), -38);   // len one more than sent
        EXPECT_EQ(m_client.doCmd(cmd, custom(3, 4)), -38);   // one less
        CSerial shortHeader = Req({kSN1});
        shortHeader << uint16_t(7);
        EXPECT_EQ(m_client.doCmd(cmd, shortHeader), -15);   // cut short: malformed, nothing sent
    }
    EXPECT_EQ(m_client.doCmd("DoCustomInThread", custom(0, 0)), -38);   // nothing to send
    Flush(m_client, m_rec);
    auto texts = Texts(m_rec);
    EXPECT_TRUE(Has(texts, "CustomTag=0x20000700 Parameter Fail"));
    EXPECT_TRUE(Has(texts, "allocate fail"));
    // A good request reaches the programmer; one it refuses is -38.
    CSerial option = Req({kSN1});
    option << uint32_t(0x20000004) << uint32_t(4) << uint32_t(1);
    EXPECT_EQ(m_client.doCmd("DoCustom", option), 0);
    EXPECT_EQ(m_client.doCmd("DoCustom", custom(4, 4)), -38);
}

TEST_F(RemoteCommands, DoJobWithoutInitFailsEverySocketAndUnknownJobsAreRefused) {
    CSerial rq = Req({kSN1, "Dance"});
    EXPECT_EQ(m_client.doCmd("DoJob", rq), -38);
    EXPECT_EQ(m_client.doCmd("DoJob", Req({kSN1, "Program"})), 0);
    Received r;
    ASSERT_TRUE(m_rec.WaitFor("SetJobResultExt", r, 10s));
    EXPECT_EQ(r.Data, Cat({Str(kSN1), Str("Program"), U32(8), U32(0xFFFF), U32(0), U32(8)}));
    Flush(m_client, m_rec);
    auto texts = Texts(m_rec);
    EXPECT_TRUE(Has(texts, "Can't Support Job Command=Dance\r\n"));
    EXPECT_TRUE(Has(texts, std::string(kSN1) + "[RMTA1] Init Failed, Can't Be Controlled To Do The Command"));
    auto rec = m_sim.Stop();
    EXPECT_EQ(Count(rec[1], 66), 0) << "an uninitialised site runs no job";
}

namespace {
class RemoteBusySite : public RemoteCommands {
protected:
    // Custom commands of site 1 take two seconds.
    std::vector<std::string> SimExtra() override { return {"--fault", "cmd=163,site=1,delay=2000"}; }
};
}  // namespace

TEST_F(RemoteBusySite, QueryStatusWaitsForTheBusySiteWithoutHoldingUpOtherCommands) {
    CSerial tag = Req({kSN1});
    tag << uint32_t(0x20000700) << uint32_t(1) << uint8_t(1);
    ASSERT_EQ(m_client.doCmd("DoCustomInThread", tag), 0);
    std::this_thread::sleep_for(200ms);
    std::atomic<bool> queried{false};
    auto t0 = std::chrono::steady_clock::now();
    std::thread query([&] {
        CSerial reply(0);
        EXPECT_EQ(m_client.doCmd("QueryStatus", Req({kSN1}), reply), 0);
        EXPECT_EQ(reply.GetLength(), 4u);
        queried = true;
    });
    std::this_thread::sleep_for(100ms);
    CSerial reply(0);
    EXPECT_EQ(m_client.doCmd("GetVersion", CSerial(0), reply), 0);
    EXPECT_EQ(m_client.doCmd("QueryStatus", Req({kSN2}), reply), 0);
    EXPECT_FALSE(queried.load()) << "the busy site's query did not wait for its device";
    query.join();
    EXPECT_GT(std::chrono::steady_clock::now() - t0, 1200ms);
}

TEST_F(RemoteBusySite, ASecondCustomCommandForABusyWorkerIsRefusedAfterTheBoundedWait) {
    CSerial tag = Req({kSN1});
    tag << uint32_t(0x20000700) << uint32_t(1) << uint8_t(1);
    ASSERT_EQ(m_client.doCmd("DoCustomInThread", tag), 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(m_client.doCmd("DoCustomInThread", tag), -38);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, 1100ms);
    EXPECT_LT(waited, 1900ms);
    Flush(m_client, m_rec);
    EXPECT_TRUE(Has(Texts(m_rec), std::string("CustomInWorkThread::Work thread for ") + kSN1 + " create failed"));
}

TEST_F(RemoteCommands, ProjectCommandsWithoutAProjectAndWithoutFtp) {
    RemoteKestro::RmtData reply;
    EXPECT_EQ(m_client.doCmdRaw("GetProjectInfo", {0, 0, {}}, reply), -38);
    EXPECT_EQ(reply.DataLen, 0);
    EXPECT_EQ(m_client.doCmdRaw("GetProjectInfoExt", {0, 0, {}}, reply), -38);
    EXPECT_EQ(reply.DataLen, 0);
    EXPECT_EQ(m_client.doCmdRaw("LoadProject", {0, 0, {}}, reply), -3);

    // A file that is not there, and an FTP address: accepted, the outcome comes later.
    EXPECT_EQ(m_client.doCmd("LoadProject", Req({Home() + "/missing.kpj"})), 0);
    Received r;
    ASSERT_TRUE(m_rec.WaitFor("SetLoadResult", r, 10s));
    EXPECT_NE(r.Data, Cat({Str("ALL"), U32(0)}));
    std::this_thread::sleep_for(100ms);   // the work thread has ended
    EXPECT_EQ(m_client.doCmd("LoadProject", Req({"ftp://user:pw@127.0.0.1:1/p.kpj"})), 0);
    for (int i = 0; i < 200 && m_rec.All("SetLoadResult").size() < 2; ++i) std::this_thread::sleep_for(25ms);
    auto loads = m_rec.All("SetLoadResult");
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1].Data, Cat({Str("ALL"), U32(0xFFFFFFFF)}));

    CSerial create = Req({Home() + "/new.kpj", "{chip}{adapter}", ""});
    create << uint32_t(10) << uint32_t(3);
    // Creation runs on the work thread and answers with SetCreateProjResult.
    EXPECT_EQ(m_client.doCmd("CreateProject", create), 0);
    EXPECT_EQ(m_client.doCmd("CreateProjectByTemplate", Req({Home() + "/t.kpj", "{}"})), 0);
    for (int i = 0; i < 400 && m_rec.All("SetCreateProjResult").size() < 2; ++i) std::this_thread::sleep_for(25ms);
    auto created = m_rec.All("SetCreateProjResult");
    ASSERT_EQ(created.size(), 2u);
    EXPECT_NE(created[0].Data, Cat({Str("ALL"), U32(0)}));            // no such chip
    EXPECT_EQ(created[1].Data, Cat({Str("ALL"), U32(0xFFFFFFFF)}));   // no TemplatePath
    EXPECT_FALSE(fs::exists(Home() + "/new.kpj"));

    EXPECT_EQ(m_client.doCmdRaw("GetReportJson", {0, 0, {}}, reply), 0);
    ASSERT_GT(reply.DataLen, 0);
    EXPECT_EQ(reply.Data.back(), 0);
    EXPECT_EQ(size_t(reply.DataLen), reply.Data.size());

    // SetSNStrategy: a payload it cannot read is -38, a strategy the provider refuses -1.
    struct SNCase {
        const char* what;
        Bytes payload;
        int expected;
    };
    const SNCase snCases[] = {
        {"empty", {}, -38},
        {"not JSON", Str("SNCPath="), -1},
        {"no SNC file", Str("{\"SNCPath\":\"\",\"ReInitIndex\":0}"), -1},
        {"an SNC file that is not there", Str("{\"SNCPath\":\"/nonexistent/x.snc\"}"), -1},
    };
    for (const SNCase& c : snCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m_client.doCmdRaw("SetSNStrategy", {0, int(c.payload.size()), c.payload}, reply), c.expected);
        EXPECT_EQ(reply.DataLen, 0);
    }
    EXPECT_EQ(m_client.doCmd("SetChipVID", Req({"not json {"})), -1);
    Flush(m_client, m_rec);
    auto texts = Texts(m_rec);
    std::string all;
    for (auto& t : texts) all += t + "\n";
    EXPECT_TRUE(Has(texts, "GetProjectInfo Execute Failed, Ret=-38")) << all;
    // The FTP reader's own error, and the address without its password, in every text.
    EXPECT_TRUE(Has(texts, "Load project from FTP failed, ErrCode=-1: ftp://user:******@127.0.0.1:1/p.kpj")) << all;
    EXPECT_NE(all.find("FTP Error: Get Ftp Connection Failed"), std::string::npos) << all;
    EXPECT_EQ(all.find(":pw@"), std::string::npos) << all;
    EXPECT_TRUE(Has(texts, "Execute HandleSetChipVID  , Ret=-1"));
    EXPECT_TRUE(Has(texts, "GetProjectInfoExt Execute Failed, Ret=-38")) << all;
}

// Whatever goes wrong inside a command, the client gets a code (never an Ice exception)
// and the log says why: a payload the command cannot read is -15, whether a field runs
// past the end, a trailing text is missing or its JSON is too deep to read.
TEST_F(RemoteCommands, EveryCommandAnswersACodeAndSaysWhy) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    struct Case {
        const char* what;
        const char* command;
        Bytes payload;
    };
    const Case cases[] = {
        {"JSON nested 100,000 deep", "SetChipVID", Str(deep)},
        {"a parameter without its value", "SetProjectParamter", Str("ChipName")},
        {"a parameter name without its end", "SetProjectParamter", Bytes{'C', 'h', 'i', 'p'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoteKestro::RmtData reply;
        EXPECT_EQ(m_client.doCmdRaw(c.command, {0, int(c.payload.size()), c.payload}, reply), -15);
        EXPECT_EQ(reply.DataLen, 0);
    }
    // The service goes on serving.
    CSerial version(0);
    EXPECT_EQ(m_client.doCmd("GetVersion", CSerial(0), version), 0);
    Flush(m_client, m_rec);
    auto texts = Texts(m_rec);
    std::string all;
    for (auto& t : texts) all += t + "\n";
    EXPECT_NE(all.find("Command SetChipVID failed: the payload cannot be read"), std::string::npos) << all;
}

// Mend: a scan while the sites are connected connects nothing again. progsim answered a
// search with "Idle" while a PC held it, so each connected site was connected a second time;
// it now says "NET Connected" like a programmer, and the connected sites are left alone.
TEST_F(RemoteCommands, ScanningAgainLeavesEachConnectedSiteConnectedOnce) {
    CSerial reply(0);
    EXPECT_EQ(m_client.doCmd("SiteScanAndConnect", Req({"RMTA1", "RMTA2"}), reply), -38);
    CSerial q(0);
    EXPECT_EQ(m_client.doCmd("GetAdapterEn", Req({kSN1}), q), 0);
    auto rec = m_sim.Stop();
    EXPECT_EQ(Count(rec[1], 15), 1) << "the connected site was connected again";
    EXPECT_EQ(Count(rec[2], 15), 1) << "the connected site was connected again";
}

// SetSNStrategy re-initialising an SNC file's indexes through the process: inside the
// limits applied, outside them refused, and a number no index can be is refused too.
TEST(RemoteSNStrategy, ReInitIndexLimits) {
    sntest::InstallGenerator("testgen", "TestGen");
    const std::string path = Home() + "/strategy.snc";
    {
        sntest::Provider p;
        sntest::SetConfig(p, "");
        p.SetRange(1, 500);
        ASSERT_TRUE(p.LoadSNGenerator("TestGen"));
        ASSERT_TRUE(p.SaveSNCFile(path.c_str()));
    }
    rmtclient::RmtClient client;
    ASSERT_EQ(client.startServer(kExe), 0);
    struct Case {
        const char* more;
        int expected;
    } cases[] = {
        {"", 0},
        {",\"ReInitIndex\":1,\"StartIndex\":1,\"TotalNum\":100,\"ProgramIndex\":100", 0},
        {",\"ReInitIndex\":1,\"StartIndex\":1,\"TotalNum\":100,\"ProgramIndex\":101", -1},
        {",\"ReInitIndex\":true,\"StartIndex\":99999990,\"TotalNum\":10,\"ProgramIndex\":99999990", 0},
        {",\"ReInitIndex\":1,\"StartIndex\":99999990,\"TotalNum\":11,\"ProgramIndex\":99999990", -1},
        {",\"ReInitIndex\":1,\"StartIndex\":18446744073709551615,\"TotalNum\":1,\"ProgramIndex\":1", -1},
        {",\"ReInitIndex\":1,\"StartIndex\":0,\"TotalNum\":10,\"ProgramIndex\":1", -1},
        {",\"ReInitIndex\":0,\"StartIndex\":0,\"TotalNum\":10,\"ProgramIndex\":1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.more);
        const std::string json = "{\"SNCPath\":\"" + path + "\"" + c.more + "}";
        EXPECT_EQ(client.doCmd("SetSNStrategy", Req({json})), c.expected);
    }
    client.stopServer();
}

// ---- demo mode ----

namespace {

class DemoServer : public ::testing::Test {
protected:
    // registered: what SetupCallback answers (-1 when DemoCfg.ini holds a value out of
    // range; the client is registered all the same).
    void Start(const std::string& demoCfg, int registered = 0) {
        if (!demoCfg.empty()) WriteFile(fs::path(Home()) / "data" / "DemoCfg.ini", demoCfg);
        ASSERT_EQ(m_client.startServer(kExe, 0, 1), 0);
        m_client.onCallback(m_rec.Handler());
        ASSERT_EQ(m_client.monitor(true), registered);
    }
    void TearDown() override { m_client.stopServer(); }
    Recorder m_rec;
    rmtclient::RmtClient m_client;
};

}  // namespace

TEST_F(DemoServer, WithoutDemoCfgScanGivesOneDefaultSite) {
    Start("");
    CSerial reply(0);
    EXPECT_EQ(m_client.doCmd("SiteScanAndConnect", CSerial(0), reply), 1);
    CString sn, name, alias;
    reply >> sn >> name >> alias;
    EXPECT_STREQ(sn.GetString(), "KX8015031900001");
    EXPECT_STREQ(name.GetString(), "KX100");
    EXPECT_STREQ(alias.GetString(), "Site01");
    EXPECT_EQ(m_client.doCmd("GetErrCode", Req({"KX8015031900001"}), reply), 0);
    EXPECT_EQ(reply.GetLength(), 8u);
}

TEST_F(DemoServer, AJobWithDelay1200ReportsProgressAndTheConfiguredResult) {
    // Nine sockets are clamped to eight.
    Start("[Demo]\nDevType=DM\nDevName=DemoDev\nSiteNum=2\nSocketNumPerSite=9\nDelay=1200\n", -1);
    CSerial reply(0), aliases = Req({"Site02"});
    EXPECT_EQ(m_client.doCmd("SiteScanAndConnect", aliases, reply), 1);
    CString sn;
    reply >> sn;
    EXPECT_STREQ(sn.GetString(), "DM15031900002");

    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(m_client.doCmd("DoJob", Req({"DM15031900002", "Program"})), 0);
    Received r;
    ASSERT_TRUE(m_rec.WaitFor("SetJobResult", r, 10s));
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, 1600ms);
    EXPECT_EQ(r.Data, Cat({Str("DM15031900002"), Str("Program"), U32(8), U32(0xAAAA)}));
    std::vector<Bytes> progress;
    for (auto& p : m_rec.All("SetProgress")) progress.push_back(p.Data);
    const std::string site = "DM15031900002";
    std::vector<Bytes> expected = {Cat({Str(site), U32(0), U32(100)}),    Cat({Str(site), U32(0), U32(1200)}),
                                   Cat({Str(site), U32(500), U32(1200)}), Cat({Str(site), U32(1000), U32(1200)}),
                                   Cat({Str(site), U32(100), U32(100)})};
    EXPECT_EQ(progress, expected);
    EXPECT_TRUE(m_rec.All("SetJobResultExt").empty());

    // Mask 0: every socket disabled, the next job's word is 0.
    CSerial mask0 = Req({site});
    mask0 << uint32_t(0);
    EXPECT_EQ(m_client.doCmd("SetAdapterEn", mask0), 0);
    EXPECT_EQ(m_client.doCmd("GetAdapterEn", Req({site}), reply), 0);
    uint32_t mask = 1;
    reply >> mask;
    EXPECT_EQ(mask, 0u);
    m_rec.Clear();
    EXPECT_EQ(m_client.doCmd("DoJob", Req({site, "Verify"})), 0);
    ASSERT_TRUE(m_rec.WaitFor("SetJobResult", r, 10s));
    EXPECT_EQ(r.Data, Cat({Str(site), Str("Verify"), U32(8), U32(0)}));
}

TEST_F(DemoServer, ANegativeDelayCountsAsZeroAndABusyDemoSiteRefusesASecondJob) {
    Start("[Demo]\nDevType=DZ\nSiteNum=1\nSocketNumPerSite=2\nDelay=-700\n");
    const std::string site = "DZ15031900001";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(m_client.doCmd("DoJob", Req({site, "Erase"})), 0);
    Received r;
    ASSERT_TRUE(m_rec.WaitFor("SetJobResult", r, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1000ms);
    Flush(m_client, m_rec);
    EXPECT_TRUE(Has(Texts(m_rec), "Delay: 0 ms"));

    // Without a delay a job takes 500 ms: a second one waits for it and then runs.
    EXPECT_EQ(m_client.doCmd("DoJob", Req({site, "Erase"})), 0);
    EXPECT_EQ(m_client.doCmd("DoJob", Req({site, "Erase"})), 0);
    CSerial reply(0);
    EXPECT_EQ(m_client.doCmd("QueryStatus", Req({site}), reply), 0);
    uint32_t word = 0;
    reply >> word;
    EXPECT_EQ(word, 0x100u);
}

// ---- a whole session with a project ----

TEST_F(RemoteCommands, LoadInitProgramAndReadTheReport) {
    // The project, made from the generated programmer-software folder of the build.
    std::string kestro = std::string(TESSARO_BUILD_DIR) + "/Kestro";
    fs::copy_file(std::string(TESSARO_BUILD_DIR) + "/bin/libvelbin.so", fs::path(Home()) / "libvelbin.so",
                  fs::copy_options::overwrite_existing);
    WriteFile(fs::path(Home()) / "mes" / "StdMes.ini", "[Config]\nKestroPath=" + kestro + "\n");
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(kestro);
    spec.ImageSize = 64 * 1024;
    std::string path = Home() + "/projects/session.kxp", error;
    ASSERT_EQ(benchflow::BuildProject(spec, path, &error), 0) << error;

    ASSERT_EQ(m_client.doCmd("LoadProject", Req({path})), 0);
    Received r;
    ASSERT_TRUE(m_rec.WaitFor("SetLoadResult", r, 20s));
    ASSERT_EQ(r.Data, Cat({Str("ALL"), U32(0)}));

    CSerial info(0);
    EXPECT_EQ(m_client.doCmd("GetProjectInfo", CSerial(0), info), 0);
    CString checksum, chip;
    info >> checksum >> chip;
    EXPECT_FALSE(checksum.IsEmpty());
    CSerial ext(0);
    EXPECT_EQ(m_client.doCmd("GetProjectInfoExt", CSerial(0), ext), 0);
    EXPECT_GT(ext.GetLength(), info.GetLength());

    ASSERT_EQ(m_client.doCmd("InitSiteEnv", CSerial(0)), 0);
    ASSERT_TRUE(m_rec.WaitFor("SetInitResult", r, 60s));
    std::map<std::string, uint32_t> ready;
    {
        CSerial s(0);
        s.SerialInBuff(uint32_t(r.Data.size()), r.Data.data());
        uint8_t n = 0;
        s >> n;
        for (uint8_t i = 0; i < n; ++i) {
            CString sn;
            uint32_t v = 0;
            s >> sn >> v;
            ready[sn.GetString()] = v;
        }
    }
    EXPECT_EQ(ready[kSN1], 0u);
    EXPECT_EQ(ready[kSN2], 0u);

    for (const char* sn : {kSN1, kSN2}) EXPECT_EQ(m_client.doCmd("DoJob", Req({sn, "Program"})), 0);
    for (int i = 0; i < 800 && m_rec.All("SetJobResultExt").size() < 2; ++i) std::this_thread::sleep_for(25ms);
    auto results = m_rec.All("SetJobResultExt");
    ASSERT_EQ(results.size(), 2u);
    for (auto& e : results) {
        CSerial s(0);
        s.SerialInBuff(uint32_t(e.Data.size()), e.Data.data());
        CString sn, job;
        uint32_t n, word, pass, fail;
        s >> sn >> job >> n >> word >> pass >> fail;
        EXPECT_STREQ(job.GetString(), "Program");
        EXPECT_EQ(word, 0xAAAAu) << sn.GetString();
        EXPECT_EQ(pass, 8u);
        EXPECT_EQ(fail, 0u);
    }
    RemoteKestro::RmtData report;
    EXPECT_EQ(m_client.doCmdRaw("GetReportJson", {0, 0, {}}, report), 0);
    std::string json(report.Data.begin(), report.Data.end() - 1);
    EXPECT_NE(json.find(kSN1), std::string::npos) << json;
    auto rec = m_sim.Stop();
    EXPECT_EQ(Count(rec[1], 66), 1);
    EXPECT_EQ(Count(rec[2], 66), 1);
}
