// The F link against a scripted handler thread on a pseudo-terminal.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "devices/Automatic.h"
#include "integration/handlers/FProtocol.h"
#include "integration/handlers/tests/PtyPeer.h"
#include "tests/support/TestSupport.h"

using handlertest::PtyPeer;
using handlertest::WaitFor;
using Bytes = std::vector<uint8_t>;

namespace {
Bytes Decode(const std::string& line) {
    Bytes out;
    for (size_t i = 0; i + 1 < line.size() && line[i] != '\r'; i += 2)
        out.push_back(uint8_t(std::stoi(line.substr(i, 2), nullptr, 16)));
    return out;
}

// The reply text of a frame given without its CRC.
std::string Reply(uint8_t function, const Bytes& data) { return EncodeFFrame(function, data); }

// Answers each request line with what the script gives (nothing for an empty text).
class ScriptedHandler {
public:
    using Script = std::function<std::string(const Bytes& request)>;
    ScriptedHandler(PtyPeer& peer, Script script) : m_peer(peer), m_script(std::move(script)) {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const std::string line = m_peer.ReadLine(50);
                if (line.empty()) continue;
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_lines.push_back(line);
                }
                const std::string reply = m_script(Decode(line));
                if (!reply.empty()) m_peer.Write(reply);
            }
        });
    }
    ~ScriptedHandler() {
        m_stop = true;
        m_thread.join();
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    size_t Count() { return Lines().size(); }

private:
    PtyPeer& m_peer;
    Script m_script;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::thread m_thread;
};

// A handler of version 1.1 with modules A (0xFF), B (0x0F) and C (off); module B has
// chips ready with IC status 0x0F.
std::string GoodHandler(const Bytes& r) {
    switch (r[1]) {
        case 0x63: return Reply(0x63, {1, 1});
        case 0x64: return Reply(0x64, {3, 0xFF, 0x0F, 0x00});
        case 0x65: return Reply(0x65, {r[2], uint8_t(r[2] == 0x0B ? 1 : 0)});
        case 0x66: return Reply(0x66, {r[2]});
        case 0x67: return Reply(0x67, {});
        case 0x68: return Reply(0x68, {r[2], uint8_t(r[2] == 0x0B ? 1 : 0), 0x0F});
    }
    return std::string();
}

class FLink : public ::testing::Test {
protected:
    PtyPeer peer{51};
    testsupport::LogCapture log;
    std::unique_ptr<CAutoFProtocal> link;
    std::vector<std::vector<AutoAdpEn>> reports;
    FProtocalCfg cfg;
    UartParam param;

    void SetUp() override {
        ASSERT_TRUE(peer.Ok());
        cfg.CommUartPort = 51;
        cfg.Baudrate = 115200;
        cfg.CommTimeout = 500;
        cfg.CommRetryCnt = 1;
        cfg.CommRetryTimeWait = 1;
        cfg.DumpPackEn = 1;
        cfg.ProtocalNegotiationEn = 1;
    }
    int Open() {
        param.port = cfg.CommUartPort;
        param.baud = cfg.Baudrate;
        param.timeoutMs = cfg.CommTimeout;
        param.retryCount = cfg.CommRetryCnt;
        param.retryIntervalMs = cfg.CommRetryTimeWait;
        link = std::make_unique<CAutoFProtocal>(cfg);
        link->SetProtocolName("FProtocal");
        link->SetAdpEnSink([this](const std::vector<AutoAdpEn>& list) {
            reports.push_back(list);
            return 0;
        });
        return link->Open(1, &param);
    }
};
}  // namespace

TEST(FFrames, CrcAndTextForm) {
    EXPECT_EQ(EncodeFFrame(0x63, {}), "01634009\r");
    EXPECT_EQ(EncodeFFrame(0x65, {0x0B}), "01650B4A97\r");
    EXPECT_EQ(EncodeFFrame(0xE5, {0x02}), "01E502EB51\r");
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(Crc16Modbus(check, 9), 0x4B37);
}

TEST_F(FLink, NegotiatesTheVersionAndRunsACycle) {
    ScriptedHandler handler(peer, GoodHandler);
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(link->versionMajor, 1);
    EXPECT_EQ(link->versionMinor, 1);
    EXPECT_TRUE(log.Contains("FProtocal Version:V1.1"));
    ASSERT_GE(handler.Count(), 1u);
    EXPECT_EQ(handler.Lines()[0], "01634009\r");

    // The site enables reach the device manager by alias.
    EXPECT_EQ(link->QuerySiteEn(), 0);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].size(), 3u);
    EXPECT_EQ(reports[0][1].AutoAlias, "B");
    EXPECT_EQ(reports[0][1].Mask, 0x0Fu);

    // Not armed yet: not ready, and nothing asked.
    int ready = -1, icStatus = -1;
    const size_t asked = handler.Count();
    EXPECT_EQ(GetICReadySiteByAlias("B", ready, icStatus, link.get()), 0);
    EXPECT_EQ(handler.Count(), asked);

    EXPECT_EQ(link->TellDevReady(""), 0);
    EXPECT_EQ(GetICReadySiteByAlias("B", ready, icStatus, link.get()), 1);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(icStatus, 0x0F);
    EXPECT_EQ(handler.Lines().back(), EncodeFFrame(0x68, {0x0B}));
    EXPECT_EQ(GetICReadySiteByAlias("A", ready, icStatus, link.get()), 0);
    EXPECT_EQ(icStatus, 255);
    // Module C is off: answered not ready without asking.
    const size_t before = handler.Count();
    EXPECT_EQ(GetICReadySiteByAlias("C", ready, icStatus, link.get()), 0);
    EXPECT_EQ(handler.Count(), before);

    EXPECT_EQ(SetDoneSiteByAlias(link.get(), "B", 0x105, 0), 0);
    EXPECT_EQ(handler.Lines().back(), EncodeFFrame(0x66, {0x0B, 0x05}));
    EXPECT_EQ(RemoveReadyByAlias("B", link.get()), 0);

    // A later enables query disarms the ready queries again.
    EXPECT_EQ(link->QuerySiteEn(), 0);
    EXPECT_EQ(GetICReadySiteByAlias("B", ready, icStatus, link.get()), 0);
}

TEST_F(FLink, VersionOneZeroUsesThePlainReadyQuery) {
    cfg.ProtocalNegotiationEn = 0;
    ScriptedHandler handler(peer, GoodHandler);
    ASSERT_EQ(Open(), 0);
    EXPECT_TRUE(log.Contains("Use FProtocal Version:1.0"));
    EXPECT_EQ(handler.Count(), 0u);
    EXPECT_EQ(link->versionMajor, 1);
    EXPECT_EQ(link->versionMinor, 0);
    ASSERT_EQ(link->QuerySiteEn(), 0);
    ASSERT_EQ(link->TellDevReady(""), 0);
    int ready = -1, icStatus = -1;
    EXPECT_EQ(GetICReadySiteByAlias("B", ready, icStatus, link.get()), 1);
    EXPECT_EQ(handler.Lines().back(), "01650B4A97\r");
    EXPECT_EQ(ready, 0);   // the plain query yields no IC status
    EXPECT_EQ(icStatus, 255);
}

TEST_F(FLink, ASilentHandlerIsVersionOneZeroAndOpenSucceeds) {
    cfg.CommTimeout = 200;
    ScriptedHandler handler(peer, [](const Bytes&) { return std::string(); });
    ASSERT_EQ(Open(), 0);
    EXPECT_TRUE(log.Contains("Wait Uart Response TimeOut"));
    EXPECT_TRUE(log.Contains("Not Support FProtocal Version, Set Version As V1.0"));
    EXPECT_EQ(link->versionMajor, 1);
    EXPECT_EQ(link->versionMinor, 0);
    EXPECT_EQ(link->IsOpen(), 1);
    // A request gets no answer: -8 after the repeats, within the time-outs.
    const int64_t start = handlertest::NowMs();
    EXPECT_EQ(link->TellDevReady(""), -8);
    EXPECT_LT(handlertest::NowMs() - start, 2000);
    EXPECT_TRUE(log.Contains("SetModuleInitReady : Try again, Cnt=1"));
}

// The setting's reply time-out of 1 ms is shorter than any reply takes on the line (the
// request alone needs about 0.9 ms at 115200 baud): the link waits at least what the
// line's speed and the longest reply need.
TEST_F(FLink, AReplyTimeOutShorterThanTheLineNeedsIsRaised) {
    cfg.CommTimeout = 1;
    ScriptedHandler handler(peer, [](const Bytes& r) {
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        return GoodHandler(r);
    });
    ASSERT_EQ(Open(), 0);
    // What the link waits is checked, not whether this machine answered within it: a
    // loaded test machine may miss even the raised time-out now and then.
    EXPECT_EQ(link->ReplyTimeoutMs(), FReplyTimeoutFloorMs(115200));
    EXPECT_TRUE(log.Contains("CommTimeout=1 ms is shorter than a reply takes at 115200 baud"));
    // The handler answers after 3 ms: with the 1 ms of the setting no query could ever
    // succeed; with the raised time-out one of three does even on a loaded machine.
    int answered = -1;
    for (int attempt = 0; attempt < 3 && answered != 0; ++attempt) answered = link->QuerySiteEn();
    EXPECT_EQ(answered, 0);
    EXPECT_EQ(FReplyTimeoutFloorMs(115200), 29);
    EXPECT_EQ(FReplyTimeoutFloorMs(9600), 121);
}

TEST_F(FLink, FailedRepliesAndTheirCodes) {
    cfg.ProtocalNegotiationEn = 0;
    cfg.CommRetryCnt = 2;
    struct Case {
        const char* name;
        std::string reply;   // to a ready query of module B
        int want;
        const char* logLine;
    };
    const Case cases[] = {
        {"error reply", "01E502EB51\r", -11, "QueryModuleReady : Sever do command failed, Errcode=0x02"},
        {"another module", Reply(0x65, {0x0C, 1}), -11, "Query module[0x0B] but return 0x0C"},
        {"another code", Reply(0x66, {0x0B}), -10, "QueryModuleReady : Sever function code error, FuncCode=0x66"},
        {"not hex", "01650G\r", -10, "QueryModuleReady : Uart Package Error, Errcode=-10"},
        {"bad crc", "01650B0112AB\r", -7, "Get uart package checksum error"},
        {"short", Reply(0x65, {0x0B}), -7, "QueryModuleReady : Uart Package Error, Errcode=-7"},
    };
    for (const Case& c : cases) {
        std::string answer = c.reply;
        ScriptedHandler handler(peer, [&](const Bytes& r) {
            if (r[1] == 0x64) return Reply(0x64, {2, 0xFF, 0xFF});
            if (r[1] == 0x67) return Reply(0x67, {});
            return answer;
        });
        ASSERT_EQ(Open(), 0);
        ASSERT_EQ(link->QuerySiteEn(), 0);
        ASSERT_EQ(link->TellDevReady(""), 0);
        log.Clear();
        int ready = -1, icStatus = -1;
        EXPECT_EQ(GetICReadySiteByAlias("B", ready, icStatus, link.get()), c.want) << c.name;
        EXPECT_TRUE(log.Contains(c.logLine)) << c.name;
        EXPECT_TRUE(log.Contains("QueryModuleReady : Try again, Cnt=2")) << c.name;
        EXPECT_TRUE(log.Contains(CString::Formatted("GetICReadySite failed Ret=%d", c.want).str())) << c.name;
        // Three attempts: the request and the two configured repeats.
        EXPECT_EQ(handler.Count(), 2u + 3u) << c.name;
        link.reset();
    }
}

TEST_F(FLink, LowerCaseDigitsAreAccepted) {
    cfg.ProtocalNegotiationEn = 0;
    ScriptedHandler handler(peer, [](const Bytes& r) {
        std::string text = GoodHandler(r);
        for (char& ch : text) ch = char(tolower(ch));
        return text;
    });
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(link->QuerySiteEn(), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0][0].Mask, 0xFFu);
}

TEST_F(FLink, ALateReplyNeverAnswersTheNextRequest) {
    cfg.ProtocalNegotiationEn = 0;
    cfg.CommRetryCnt = 0;
    cfg.CommTimeout = 200;
    std::atomic<int> queries{0};
    std::atomic<bool> lateSent{false};
    ScriptedHandler handler(peer, [&](const Bytes& r) {
        if (r[1] == 0x64) return Reply(0x64, {2, 0xFF, 0xFF});
        if (r[1] == 0x67) return Reply(0x67, {});
        if (queries++ == 0) {
            // The first answer (ready) comes after the link gave up.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            lateSent = true;
            return Reply(0x65, {r[2], 1});
        }
        return Reply(0x65, {r[2], 0});
    });
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(link->QuerySiteEn(), 0);
    ASSERT_EQ(link->TellDevReady(""), 0);
    char ready = -1;
    EXPECT_EQ(link->GetICReadySite(0x0B, &ready), -8);
    ASSERT_TRUE(WaitFor([&] { return lateSent.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));   // the late line is taken
    EXPECT_EQ(link->GetICReadySite(0x0B, &ready), 0);
    EXPECT_EQ(ready, 0);   // the answer to this request, not the late "ready"
}

TEST_F(FLink, ModuleCountBeyondTheBufferIsMinus1) {
    cfg.ProtocalNegotiationEn = 0;
    ScriptedHandler handler(peer, GoodHandler);
    ASSERT_EQ(Open(), 0);
    uint8_t enables[2];
    int count = 2;
    EXPECT_EQ(link->Bus().QueryModuleEn(enables, &count), -1);
    EXPECT_TRUE(log.Contains("QueryModuleEn : Need more buffer, Size=3"));
    EXPECT_EQ(link->GetSiteIndex("A"), 10);
    EXPECT_EQ(link->GetSiteIndex("Z"), 35);
    EXPECT_EQ(link->GetSiteAlias(11), "B");
    EXPECT_EQ(link->FillReadSite(nullptr, 0), -38);
}
