// The serial-number server client against the server double on 127.0.0.1 (a free port),
// with its intervals shortened.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/link/KestroDev.h"
#include "devices/production/UidCheck.h"
#include "foundation/Checksum.h"
#include "perchip/snserver/SNClient.h"
#include "perchip/snserver/SNDataFile.h"
#include "perchip/snserver/SNPacket.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"
#include "tools/snserver-sim/SnServerSim.h"

using namespace std::chrono_literals;

namespace {

const char* kParams =
    "{\"UIDEn\": \"1\", \"SNTCalc\": \"260101\", \"SNGroup\": \"2\", \"SNInfo\": ["
    "{\"SNLocation\": \"0x100\", \"SNLen\": \"0x4\"}, {\"SNLocation\": \"0x200\", \"SNLen\": \"0x8\"}]}";

// Short intervals; heartbeats slow enough that a busy machine never misses four in a row
// (the heartbeat test shortens them further).
SNClientTimes Fast() {
    SNClientTimes t;
    t.HeartbeatMs = 500;
    t.MaxMissedBeats = 3;
    t.ConnectRetryMs = 20;
    t.ConnectTimeoutMs = 1000;
    t.IoTimeoutMs = 1000;
    t.ReconnectDelayMs = 30;
    t.OffLineReportMs = 30;
    t.ReplyWaitMs = 2000;
    return t;
}

// Polls until the condition holds, at most ms.
template <class F>
bool Eventually(F f, int ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::vector<uint8_t> Bytes(const std::string& s, bool nul = true) {
    std::vector<uint8_t> v(s.begin(), s.end());
    if (nul) v.push_back(0);
    return v;
}

// One serial number: one group of 4 bytes.
std::vector<uint8_t> OneGroup(uint32_t value) {
    std::vector<uint8_t> d = {1, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0};
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(value >> (8 * i)));
    return d;
}

class SnClient : public ::testing::Test {
protected:
    testsupport::LogCapture log;
    snsim::Server sim;
    CSNClientMng client;

    void SetUp() override {
        sim.Settings().Parameters = kParams;
        ASSERT_TRUE(sim.Start());
        client.SetTimes(Fast());
        client.SetEndpoint("127.0.0.1", sim.Port());
    }
    void TearDown() override {
        client.Stop();
        sim.Stop();
    }
    void Connected() {
        ASSERT_TRUE(client.StartClient());
        ASSERT_TRUE(client.WaitParameters(3000));
    }
    int CountLines(const std::string& needle) const {
        int n = 0;
        for (const std::string& l : log.Lines()) n += l.find(needle) != std::string::npos;
        return n;
    }
    int Check(const std::string& text, SNCheckReply& reply, uint32_t waitMs = 2000) {
        const std::vector<uint8_t> p = Bytes(text);
        if (client.SendPck(snnet::REQUEST_CHECH_SN_C2S, uint32_t(p.size()), p.data()) != 0) return -2;
        return client.WaitCheckReply(reply, waitMs);
    }
    // One production record of that device, socket and index (no data) sent to the server.
    int SendRecord(const std::string& dev, int socket, uint32_t index) {
        std::vector<uint8_t> p(8, 0);
        const std::string json = "{\"ProgramIndex\":" + std::to_string(index) + ",\"SocketIndex\":" +
                                 std::to_string(socket) + ",\"Cur_Dev\":\"" + dev + "\"}";
        p.insert(p.end(), json.begin(), json.end());
        p.push_back(0);
        return client.SendPck(snnet::WRITE_SN_BUILD_DATA_C2S, uint32_t(p.size()), p.data());
    }
};

}  // namespace

TEST_F(SnClient, ParametersReceived) {
    Connected();
    EXPECT_EQ(client.GetState(), 1);
    EXPECT_EQ(client.GetUIDEn(), "1");
    EXPECT_EQ(client.GetCheckMode(), "1");
    EXPECT_EQ(client.GetGroupCount(), 2u);
    const std::vector<snnet::SNLayoutItem> want = {{0x100, 4}, {0x200, 8}};
    EXPECT_EQ(client.GetLayout(), want);
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(client.InUse());
    EXPECT_EQ(sim.Count(snnet::GET_REQUEST_SN_PARA_C2S), 1u);
    EXPECT_TRUE(log.Contains("[Client]Recv CMD GetRequestSNPara Call Back, Ret =1"));
}

TEST(SnPacket, ParametersThatAreNotUnderstood) {
    struct Case {
        const char* name;
        const char* text;
        bool ok;
    } cases[] = {
        {"complete", kParams, true},
        {"no SNTCalc", "{\"UIDEn\":\"1\",\"SNGroup\":\"1\",\"SNInfo\":[]}", false},
        {"no SNInfo array", "{\"UIDEn\":\"1\",\"SNTCalc\":\"1\",\"SNGroup\":\"1\",\"SNInfo\":{}}", false},
        {"SNGroup not decimal", "{\"UIDEn\":\"1\",\"SNTCalc\":\"1\",\"SNGroup\":\"x1\",\"SNInfo\":[]}", false},
        {"SNLen not hexadecimal",
         "{\"UIDEn\":\"1\",\"SNTCalc\":\"1\",\"SNGroup\":\"1\",\"SNInfo\":[{\"SNLocation\":\"0x1\",\"SNLen\":\"zz\"}]}",
         false},
        {"SNLen over 32 bits",
         "{\"UIDEn\":\"1\",\"SNTCalc\":\"1\",\"SNGroup\":\"1\",\"SNInfo\":[{\"SNLocation\":\"0x1\",\"SNLen\":"
         "\"0x100000000\"}]}",
         false},
        {"not JSON", "UIDEn=1", false},
    };
    for (const Case& c : cases) {
        snnet::SNParameters p;
        const std::vector<uint8_t> b = Bytes(c.text);
        EXPECT_EQ(snnet::ParseParameters(b.data(), b.size(), p), c.ok) << c.name;
    }
}

TEST_F(SnClient, ParametersWithoutSNTCalcLeaveStateTwo) {
    sim.Settings().Parameters = "{\"UIDEn\":\"1\",\"SNGroup\":\"1\",\"SNInfo\":[]}";
    ASSERT_TRUE(client.StartClient());
    ASSERT_TRUE(Eventually([&] { return client.GetState() == 2; }));
    EXPECT_TRUE(Eventually([&] { return log.Contains("[Client]Recv CMD GetRequestSNPara Call Back, Ret =0"); }));
    EXPECT_EQ(client.GetCheckMode(), "0");
}

TEST(SnPacket, FramingChecks) {
    std::vector<uint8_t> good = snnet::BuildPacket(2, 3, reinterpret_cast<const uint8_t*>("1|"));
    EXPECT_TRUE(snnet::CheckPacket(good.data(), good.size()));
    std::vector<uint8_t> sum = good;
    sum.back() = uint8_t(sum.back() + 1);
    EXPECT_FALSE(snnet::CheckPacket(sum.data(), sum.size()));
    std::vector<uint8_t> sig = good;
    sig[0] = 0x44;
    sig.back() = uint8_t(sig.back() + 1);
    EXPECT_FALSE(snnet::CheckPacket(sig.data(), sig.size()));
    EXPECT_FALSE(snnet::CheckPacket(good.data(), good.size() - 1));
}

// The binary block of a check-by-UID reply is checked against the bytes present.
TEST(SnPacket, UIDCheckReplyBlock) {
    auto block = [](std::vector<uint8_t> entries, uint8_t mask, uint32_t a = 0) {
        std::vector<uint8_t> p;
        if (!a) a = uint32_t(entries.size() + 2);
        for (int i = 0; i < 4; ++i) p.push_back(uint8_t(a >> (8 * i)));
        p.push_back(0);
        p.push_back(mask);
        p.insert(p.end(), entries.begin(), entries.end());
        for (char c : std::string("1|0|")) p.push_back(uint8_t(c));
        p.push_back(0);
        return p;
    };
    std::vector<uint8_t> withData = {2};
    const std::vector<uint8_t> sn = OneGroup(0x11223344);
    withData.insert(withData.end(), sn.begin(), sn.end());
    withData.push_back(3);

    snnet::UIDCheckReply r;
    CString why;
    std::vector<uint8_t> ok = block(withData, 0x02);
    ASSERT_TRUE(snnet::ParseUIDCheckReply(ok.data(), ok.size(), r, why)) << why.GetString();
    EXPECT_EQ(r.Mask, 0x02);
    EXPECT_EQ(r.Sockets, std::vector<uint8_t>{2});
    ASSERT_EQ(r.SNData.size(), 1u);
    EXPECT_EQ(r.SNData[0], sn);
    EXPECT_EQ(r.Text, "1|0|");

    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
    } bad[] = {
        {"socket 0", block({0}, 0)},
        {"socket 9", block({9}, 0)},
        {"data past the block", block({2, 1, 0, 0, 0}, 0x02)},
        {"block past the payload", block({1}, 0, 400)},
        {"block shorter than its mask", block({}, 0, 1)},
        {"bytes left over", block({1, 2, 3, 4, 5, 6, 7, 8, 1}, 0)},
        {"no length", {1, 0}},
    };
    for (const Case& c : bad) EXPECT_FALSE(snnet::ParseUIDCheckReply(c.payload.data(), c.payload.size(), r, why)) << c.name;
}

// More than the configured misses: off-line, and the reconnect asks for the parameters again.
TEST_F(SnClient, HeartbeatLossReconnectsAndAsksForParametersAgain) {
    SNClientTimes t = Fast();
    t.HeartbeatMs = 60;
    client.SetTimes(t);
    Connected();
    const uint64_t first = client.Generation();
    sim.SetSilent(true);
    ASSERT_TRUE(sim.WaitFor(snnet::GET_REQUEST_SN_PARA_C2S, 2, 5000));
    sim.SetSilent(false);
    EXPECT_TRUE(Eventually([&] { return client.Generation() > first && client.GetState() == 1; }));
    // Four misses counted before the retry line, in order. (A slow machine may count a
    // miss or two before the silence, which a late reply then resets: the four that
    // count are the ones right before the retry.)
    std::vector<std::string> seq;
    for (const std::string& l : log.Lines()) {
        for (const char* k : {"=====OverTimeCnt=1=", "=====OverTimeCnt=2=", "=====OverTimeCnt=3=",
                              "=====OverTimeCnt=4=", "Retrying Connect To SN Server..."})
            if (l.find(k) != std::string::npos) seq.push_back(k);
        if (!seq.empty() && seq.back() == "Retrying Connect To SN Server...") break;
    }
    if (seq.size() > 5) seq.erase(seq.begin(), seq.end() - 5);
    const std::vector<std::string> want = {"=====OverTimeCnt=1=", "=====OverTimeCnt=2=", "=====OverTimeCnt=3=",
                                           "=====OverTimeCnt=4=", "Retrying Connect To SN Server..."};
    EXPECT_EQ(seq, want);
    EXPECT_EQ(CountLines("=====OverTimeCnt=5="), 0);
}

TEST_F(SnClient, ServerGoneForGoodIsReportedOffLine) {
    Connected();
    sim.Stop();
    EXPECT_TRUE(Eventually([&] { return log.Contains("SN Network Status: Off-Line, Attention Please"); }));
    EXPECT_FALSE(client.IsConnected());
    uint8_t b = 0;
    EXPECT_EQ(client.SendPck(snnet::CHECK_REPEAT_UID_C2S, 1, &b), -1);
}

// A reply that fails its sum or is longer than the receive buffer ends the connection; the
// client connects again and asks for the parameters again rather than reading on.
TEST_F(SnClient, BrokenPacketsEndTheConnection) {
    struct Case {
        const char* name;
        snsim::ReplyFault::Kind fault;
        std::string line;
    } cases[] = {
        {"bad checksum", snsim::ReplyFault::BadChecksum, "PackTransData Format Error"},
        {"oversize", snsim::ReplyFault::Oversize,
         "NET GetPack Error Size=" + std::to_string(CNetSocket::kSnPacketMax + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        sim.SetReplyFault(snnet::SEND_PARA_S2C, {});
        Connected();
        const size_t asked = sim.Count(snnet::GET_REQUEST_SN_PARA_C2S);
        const uint64_t gen = client.Generation();
        sim.SetReplyFault(snnet::SEND_SN_CHECK_RET_S2C, {c.fault});
        SNCheckReply reply;
        EXPECT_EQ(Check("1|", reply), -1);
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_TRUE(sim.WaitFor(snnet::GET_REQUEST_SN_PARA_C2S, asked + 1, 5000));
        EXPECT_TRUE(Eventually([&] { return client.Generation() > gen && client.GetState() == 1; }));
        sim.SetReplyFault(snnet::SEND_SN_CHECK_RET_S2C, {});
        EXPECT_EQ(Check("1|", reply), 0);
        client.Stop();
    }
}

TEST_F(SnClient, SplitWritesAreReassembled) {
    sim.SetSplitWrites(true);
    Connected();
    EXPECT_EQ(client.GetGroupCount(), 2u);
    SNCheckReply reply;
    sim.Settings().KnownSNTs = {42};
    EXPECT_EQ(Check("42|7|", reply), 0);
    EXPECT_EQ(reply.Text, "1|0|");
}

// Late replies within the bound pass; late beyond it and missing ones are logged failures,
// and a reply that arrives after its asker gave up never reaches the next asker.
TEST_F(SnClient, LateAndMissingReplies) {
    Connected();
    sim.Settings().KnownSNTs = {1};
    SNCheckReply reply;
    sim.SetReplyFault(snnet::SEND_SN_CHECK_RET_S2C, {snsim::ReplyFault::Late, 100});
    EXPECT_EQ(Check("1|", reply, 2000), 0);
    EXPECT_EQ(reply.Text, "1|");

    const uint64_t gen = client.Generation();
    sim.SetReplyFault(snnet::SEND_SN_CHECK_RET_S2C, {snsim::ReplyFault::Late, 400});
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Check("1|", reply, 150), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_TRUE(log.Contains("[Client]The SN server did not answer the check within 150 ms"));
    ASSERT_TRUE(Eventually([&] { return client.Generation() > gen && client.GetState() == 1; }));
    sim.SetReplyFault(snnet::SEND_SN_CHECK_RET_S2C, {});
    EXPECT_EQ(Check("2|", reply, 2000), 0);
    EXPECT_EQ(reply.Text, "0|");  // its own answer, not the late "1|"

    log.Clear();
    sim.SetReplyFault(snnet::SEND_SN_CHECK_RET_S2C, {snsim::ReplyFault::Missing});
    EXPECT_EQ(Check("1|", reply, 150), -1);
    EXPECT_TRUE(log.Contains("[Client]The SN server did not answer the check within 150 ms"));

    // Repeat checks and insert results: bounded too.
    log.Clear();
    CString text;
    // The lines say how long the wait really was (at least its bound; a connection renewed
    // meanwhile ends it at once, and says so).
    const auto logged = [&](const std::string& prefix) {
        for (const std::string& l : log.Lines())
            if (l.find(prefix) != std::string::npos) return true;
        return false;
    };
    const auto waitsStart = std::chrono::steady_clock::now();
    EXPECT_EQ(client.WaitRepeatCheck("NoSuchSite", text, 50), -1);
    EXPECT_TRUE(logged("[Client]No repeat-UID answer for NoSuchSite"));
    EXPECT_EQ(client.WaitInsertResult("NoSuchSite", 3, 1, text, 50), -1);
    EXPECT_TRUE(logged("[Client]No insert result for NoSuchSite socket 3"));
    EXPECT_LT(std::chrono::steady_clock::now() - waitsStart, 1000ms);
}

// A check-by-UID reply whose block does not hold together is refused, not half-read.
TEST_F(SnClient, CheckByUIDReplyCheckedAgainstBytesPresent) {
    const std::vector<uint8_t> sn = OneGroup(0x55);
    sim.Settings().SNDataByUID["A1B2"] = sn;
    Connected();
    const std::string ask = "{\"List\":[{\"Index\":1,\"UID\":\"A1B2\",\"SNMatchRet\":-1},"
                            "{\"Index\":3,\"UID\":\"FFFF\",\"SNMatchRet\":-1}],\"SKTActive\":5}";
    std::vector<uint8_t> p = Bytes(ask);
    ASSERT_EQ(client.SendPck(snnet::REQUEST_SN_CHECK_BY_UID_C2S, uint32_t(p.size()), p.data()), 0);
    SNCheckReply reply;
    ASSERT_EQ(client.WaitCheckReply(reply), 0);
    EXPECT_EQ(reply.Command, snnet::SN_CHECK_Ret_BY_UID_S2C);
    EXPECT_EQ(reply.ByUID.Mask, 0x01);
    EXPECT_EQ(reply.ByUID.Sockets, std::vector<uint8_t>{1});
    ASSERT_EQ(reply.ByUID.SNData.size(), 1u);
    EXPECT_EQ(reply.ByUID.SNData[0], sn);
    EXPECT_EQ(reply.Text, "1|0|");

    sim.SetReplyFault(snnet::SN_CHECK_Ret_BY_UID_S2C, {snsim::ReplyFault::Missing});
    ASSERT_EQ(client.SendPck(snnet::REQUEST_SN_CHECK_BY_UID_C2S, uint32_t(p.size()), p.data()), 0);
    ASSERT_TRUE(sim.WaitFor(snnet::REQUEST_SN_CHECK_BY_UID_C2S, 2, 2000));
    // Mask says socket 1 has data, the block ends after the socket number.
    sim.SendPacket(snnet::SN_CHECK_Ret_BY_UID_S2C, {3, 0, 0, 0, 0, 1, 1, '1', '|', 0});
    EXPECT_EQ(client.WaitCheckReply(reply), -1);
    EXPECT_TRUE(log.Contains("[Client]SN_CHECK_Ret_BY_UID_S2C refused: the serial number of socket 1 runs past the block"));
}

// Two sites checking at once each get the answer to their own request.
TEST_F(SnClient, TwoSitesCheckingAtOnceGetTheirOwnReplies) {
    Connected();
    sim.Settings().KnownSNTs = {111};
    sim.SetReplyFault(snnet::SEND_SN_CHECK_RET_S2C, {snsim::ReplyFault::Late, 5});
    std::atomic<int> wrong{0}, failed{0};
    auto site = [&](const std::string& ask, const std::string& expect) {
        for (int i = 0; i < 25; ++i) {
            SNCheckReply reply;
            if (Check(ask, reply, 3000) != 0)
                ++failed;
            else if (reply.Text != expect.c_str())
                ++wrong;
        }
    };
    std::thread a(site, "111|", "1|");
    std::thread b(site, "222|222|", "0|0|");
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(sim.Count(snnet::REQUEST_CHECH_SN_C2S), 50u);
}

// Repeat checks are kept per device text: two sites asking at once get their own lists,
// and a UID seen before is reported as repeated.
TEST_F(SnClient, RepeatChecksPerSite) {
    sim.Settings().UsedUIDs = {"0A0B"};
    sim.Stop();
    ASSERT_TRUE(sim.Start());
    client.SetEndpoint("127.0.0.1", sim.Port());
    Connected();
    auto ask = [&](const std::string& dev, const std::string& uid, CString& reply) {
        const std::string json =
            "{\"Cur_Dev\":\"" + dev + "\",\"List\":[{\"skt_idx\":0,\"UID\":\"" + uid + "\"}]}";
        const std::vector<uint8_t> p = Bytes(json);
        if (client.SendPck(snnet::CHECK_REPEAT_UID_C2S, uint32_t(p.size()), p.data()) != 0) return -2;
        return client.WaitRepeatCheck(dev.c_str(), reply, 2000);
    };
    CString r1, r2;
    int rc1 = -9, rc2 = -9;
    std::thread t1([&] { rc1 = ask("SiteA", "0A0B", r1); });
    std::thread t2([&] { rc2 = ask("SiteB", "0C0D", r2); });
    t1.join();
    t2.join();
    ASSERT_EQ(rc1, 0);
    ASSERT_EQ(rc2, 0);
    EXPECT_NE(r1.Find("\"Cur_Dev\":\"SiteA\""), -1);
    EXPECT_NE(r1.Find("\"Repeat_Ret\":1"), -1);
    EXPECT_NE(r2.Find("\"Cur_Dev\":\"SiteB\""), -1);
    EXPECT_NE(r2.Find("\"Repeat_Ret\":0"), -1);
    CString again;
    ASSERT_EQ(ask("SiteB", "0C0D", again), 0);
    EXPECT_NE(again.Find("\"Repeat_Ret\":1"), -1);

    // An answer that comes after its asker gave up is not the next request's answer.
    const uint64_t gen = client.Generation();
    sim.SetReplyFault(snnet::CHECK_REPEAT_UID_S2C, {snsim::ReplyFault::Late, 300});
    CString late;
    const std::string json = "{\"Cur_Dev\":\"SiteC\",\"List\":[{\"skt_idx\":0,\"UID\":\"0E0F\"}]}";
    const std::vector<uint8_t> p = Bytes(json);
    ASSERT_EQ(client.SendPck(snnet::CHECK_REPEAT_UID_C2S, uint32_t(p.size()), p.data()), 0);
    EXPECT_EQ(client.WaitRepeatCheck("SiteC", late, 100), -1);
    ASSERT_TRUE(Eventually([&] { return client.Generation() > gen && client.GetState() == 1; }));
    sim.SetReplyFault(snnet::CHECK_REPEAT_UID_S2C, {});
    ASSERT_EQ(ask("SiteC", "0E0F", late), 0);
    EXPECT_NE(late.Find("\"Repeat_Ret\":1"), -1) << late.GetString();
}

// The production record through the real client: each chip reaches the server, which
// refuses a repeated SNT as the local database does.
TEST_F(SnClient, ProductionRecordThroughTheServer) {
    Connected();
    sndata::CBuildSNDataFile builder;
    builder.SetClient(&client);
    const CString base = fsx::Join(testsupport::ProgramFolder(), "tools/sndatafile/tmp").c_str();
    ASSERT_EQ(builder.CreateDestFile(base, "C", "A", "0x0", "Counter", OneGroup(0), false), 1);
    ASSERT_TRUE(sim.WaitFor(snnet::CREATE_SN_FILE_C2S, 1, 2000));
    SNBuildRecord rec;
    rec.SNData = OneGroup(77);
    rec.SNDataLen = uint32_t(rec.SNData.size());
    CString result;
    rec.Row.ProgramIndex = 5;
    builder.WriteSNBuildData(1, "SiteA", rec);
    ASSERT_EQ(client.WaitInsertResult("SiteA", 1, 5, result, 2000), 0);
    EXPECT_EQ(result, "1");
    rec.Row.ProgramIndex = 6;
    builder.WriteSNBuildData(1, "SiteA", rec);
    ASSERT_EQ(client.WaitInsertResult("SiteA", 1, 6, result, 2000), 0);
    EXPECT_EQ(result, "0") << "a refusal is 0";
    EXPECT_EQ(sim.Recorded(), std::vector<uint32_t>{Crc32Buffer(rec.SNData.size(), rec.SNData.data())});
    EXPECT_TRUE(log.Contains("Insert Data Fail: UNIQUE constraint failed: SNTable.SNT"));
    // The server's SNT check knows the recorded number now.
    SNCheckReply reply;
    EXPECT_EQ(Check(std::to_string(sim.Recorded()[0]) + "|", reply), 0);
    EXPECT_EQ(reply.Text, "1|");
}

// The process's client is the one the device layer finds.
TEST(SnClientInstance, RegisteredWithTheDeviceLayer) {
    CSNClientMng& c = CSNClientMng::GetInstance();
    EXPECT_EQ(GetSNClient(), &c);
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(c.GetCheckMode(), "0");
}

// The double as a program: it reports its port and serves the parameters.
TEST(SnServerSimProgram, ServesTheParameters) {
    const std::string exe = testsupport::BuildDir() + "/bin/snserver-sim";
    FILE* p = popen((exe + " --run-seconds 2").c_str(), "r");
    ASSERT_NE(p, nullptr);
    int port = 0;
    ASSERT_EQ(fscanf(p, "port %d", &port), 1);
    CSNClientMng client;
    client.SetTimes(Fast());
    client.SetEndpoint("127.0.0.1", port);
    ASSERT_TRUE(client.StartClient());
    EXPECT_TRUE(client.WaitParameters(3000));
    EXPECT_EQ(client.GetGroupCount(), 1u);
    client.Stop();
    pclose(p);
}

namespace {

// A device without a transport: the check tag and the repeat request only use the client.
class NoLinkDev : public CKestroDev {
public:
    bool Open(SiteInfo*) override { return false; }
    bool Close() override { return true; }
    bool IsNet() override { return true; }
    bool Read(uint8_t*, uint32_t, uint32_t*) override { return false; }
    bool Write(const uint8_t*, uint32_t, uint32_t*) override { return false; }
};

}  // namespace

// The device layer reaches the server through the registered client: the programmer's
// check tag is sent as command 1 and its sender collects the answer; a repeat request is
// answered per device text.
TEST_F(SnClient, DeviceLayerChecksReachTheServer) {
    sim.Settings().Parameters = "{\"UIDEn\":\"0\",\"SNTCalc\":\"1\",\"SNGroup\":\"1\",\"SNInfo\":[]}";
    Connected();
    SetSNClient(&client);
    NoLinkDev dev;
    // byte, mask 0x01, socket 1, one record {value 5, 2 bytes}.
    const std::vector<uint8_t> tag = {0, 0x01, 1, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0xAA, 0xBB};
    const uint32_t snt = Crc32Buffer(tag.size() - 3, tag.data() + 3);
    sim.Settings().KnownSNTs = {snt};
    ASSERT_EQ(OnSNCheckTag(dev, uint32_t(tag.size()), tag.data()), 0);
    SNCheckReply reply;
    ASSERT_EQ(client.WaitCheckReply(reply), 0);
    EXPECT_EQ(reply.Text, "1|");
    const auto sent = sim.Log();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(std::string(sent.back().Payload.begin(), sent.back().Payload.end()), std::to_string(snt) + "|" + '\0');
    EXPECT_EQ(client.GetPendingCheck().Sockets, std::vector<uint8_t>{1});

    const std::string uid = "{\"Cur_Dev\":\"S1\",\"List\":[{\"skt_idx\":0,\"UID\":\"AA\"}]}";
    ASSERT_EQ(ServerCheckRepeatUID(dev, uid.c_str()), 0);
    CString answer;
    EXPECT_EQ(client.WaitRepeatCheck("S1", answer, 2000), 0);
    SetSNClient(nullptr);
}

// Replies that are not what their handler reads are ignored; the connection goes on.
TEST_F(SnClient, MalformedRepliesAreIgnored) {
    Connected();
    const char* replies[][2] = {
        {"8", "{\"Cur_Dev\":\"X\",\"SktIdx\":99999999999,\"InsertResult\":1}"},
        {"8", "{\"Cur_Dev\":\"X\",\"SktIdx\":\"1\",\"InsertResult\":1}"},
        {"8", "[1,2]"},
        {"7", "{\"Cur_Dev\":{\"a\":1},\"List\":[]}"},
        {"7", "not json"},
        {"49", "[]"},
        {"2", ""},
    };
    sim.SetReplyFault(snnet::SERVER_INSERT_DB_RESULT_S2C, {snsim::ReplyFault::Missing});
    ASSERT_EQ(SendRecord("X", 1, 3), 0);
    ASSERT_TRUE(sim.WaitFor(snnet::WRITE_SN_BUILD_DATA_C2S, 1, 2000));
    for (const auto& r : replies) sim.SendPacket(uint8_t(atoi(r[0])), Bytes(r[1]));
    sim.SendPacket(snnet::SERVER_INSERT_DB_RESULT_S2C, Bytes("{\"Cur_Dev\":\"X\",\"SktIdx\":1,\"InsertResult\":1}"));
    CString result;
    EXPECT_EQ(client.WaitInsertResult("X", 1, 3, result, 2000), 0);
    EXPECT_EQ(result, "1");
    EXPECT_TRUE(client.IsConnected());
}

// A connection that ends while a site waits for the server's answer ends the wait at once,
// and the log says how long it really waited.
TEST_F(SnClient, WaitsEndWhenTheConnectionEnds) {
    Connected();
    sim.SetReplyFault(snnet::SERVER_INSERT_DB_RESULT_S2C, {snsim::ReplyFault::Missing});
    ASSERT_EQ(SendRecord("SITE", 2, 1), 0);
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        sim.Stop();
    });
    CString result;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.WaitInsertResult("SITE", 2, 1, result, 8000), -1);
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_LT(waited, 3000ms);
    EXPECT_TRUE(Eventually([&] {
        for (const std::string& l : log.Lines())
            if (l.find("No insert result for SITE socket 2: the connection to the SN server ended (waited ") !=
                std::string::npos)
                return true;
        return false;
    }));
    // Off-line: no wait at all.
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(client.WaitInsertResult("SITE", 2, 1, result, 8000), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - again, 500ms);
    CString reply;
    const auto repeat = std::chrono::steady_clock::now();
    EXPECT_EQ(client.WaitRepeatCheck("SITE", reply, 300), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - repeat, 1000ms);
}

// An insert result names only the device and the socket: it goes to the oldest record of
// that device and socket still unanswered on the connection, and the record that asks for
// its own answer gets that one, whatever came before it. Answers nobody asked for, or
// nobody collects, are not kept without bound.
TEST_F(SnClient, InsertResultsGoToTheirOwnRecords) {
    Connected();
    sim.SetReplyFault(snnet::SERVER_INSERT_DB_RESULT_S2C, {snsim::ReplyFault::Missing});
    auto reply = [&](const char* dev, int socket, int value) {
        sim.SendPacket(snnet::SERVER_INSERT_DB_RESULT_S2C,
                       Bytes(std::string("{\"Cur_Dev\":\"") + dev + "\",\"SktIdx\":" + std::to_string(socket) +
                             ",\"InsertResult\":" + std::to_string(value) + "}"));
    };
    // A record that waited for the server (index 9), then this chip's (17), same socket.
    ASSERT_EQ(SendRecord("A", 0, 9), 0);
    ASSERT_EQ(SendRecord("A", 0, 17), 0);
    ASSERT_EQ(SendRecord("B", 0, 18), 0);
    reply("A", 0, 1);
    reply("B", 0, 1);
    reply("A", 0, 0);
    CString result;
    ASSERT_EQ(client.WaitInsertResult("A", 0, 17, result, 2000), 0);
    EXPECT_EQ(result, "0") << "the refusal of 17 is 17's";
    ASSERT_EQ(client.WaitInsertResult("B", 0, 18, result, 2000), 0);
    EXPECT_EQ(result, "1");
    ASSERT_EQ(client.WaitInsertResult("A", 0, 9, result, 2000), 0);
    EXPECT_EQ(result, "1");
    // A record never sent has no answer to wait for.
    EXPECT_EQ(client.WaitInsertResult("A", 0, 99, result, 5000), -1);
    EXPECT_TRUE(log.Contains("[Client]No insert result for A socket 0 SN Index=99: its record was not sent to the SN server"));

    // Answers nobody asked for: dropped.
    for (int i = 0; i < 50; ++i) reply(("Nobody" + std::to_string(i)).c_str(), 1, 1);
    sim.SendPacket(snnet::CHECK_REPEAT_UID_S2C, Bytes("{\"Cur_Dev\":\"Nobody\",\"List\":[]}"));
    // Answers nobody collects: the newest are kept up to the bound.
    const size_t n = CSNClientMng::kMaxUncollectedResults + 20;
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(SendRecord("C", 1, uint32_t(100 + i)), 0);
    for (size_t i = 0; i < n; ++i) reply("C", 1, 1);
    ASSERT_TRUE(Eventually([&] { return client.OutstandingInserts() == 0; }));
    EXPECT_EQ(client.UncollectedInsertResults(), CSNClientMng::kMaxUncollectedResults);
    EXPECT_TRUE(log.Contains("[Client]An insert result for Nobody7 socket 1 that no record waits for was dropped"));
    EXPECT_EQ(client.WaitInsertResult("C", 1, uint32_t(100 + n - 1), result, 2000), 0);
    EXPECT_EQ(client.WaitInsertResult("C", 1, 100, result, 50), -1) << "the oldest was dropped";
    CString answer;
    EXPECT_EQ(client.WaitRepeatCheck("Nobody", answer, 50), -1) << "nobody asked";
}

// Records made while the server was away reach it when the client connects again, without
// waiting for a later record.
TEST_F(SnClient, WaitingRecordsGoWhenTheClientConnectsAgain) {
    Connected();
    sndata::CBuildSNDataFile builder;
    builder.SetClient(&client);
    builder.SetQueuePath(fsx::Join(testsupport::ProgramFolder(), "queue").c_str());
    client.SetOnConnected([&] { builder.FlushPending(); });
    const int port = sim.Port();
    sim.Stop();
    ASSERT_TRUE(Eventually([&] { return !client.IsConnected(); }));
    SNBuildRecord rec;
    rec.SNData = OneGroup(31);
    rec.SNDataLen = uint32_t(rec.SNData.size());
    builder.WriteSNBuildData(2, "SiteQ", rec);
    EXPECT_EQ(builder.PendingForServer(), 1u);
    ASSERT_TRUE(sim.Start("127.0.0.1", port));
    ASSERT_TRUE(client.Reconnect());
    EXPECT_TRUE(sim.WaitFor(snnet::WRITE_SN_BUILD_DATA_C2S, 1, 3000));
    EXPECT_TRUE(Eventually([&] { return builder.PendingForServer() == 0; }));
    client.SetOnConnected(nullptr);
}
