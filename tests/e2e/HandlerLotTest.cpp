// A lot on two simulated programmers driven by each handler link against a peer written
// from the protocols, with faults on the way: ready frames that arrive while the host
// writes, a read time-out, refused register writes, a connection the PLC drops and a line
// that closes. Every chip is programmed once, every result reaches the handler, and the
// program does not spin.
#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>

#include "integration/handlers/FProtocol.h"
#include "integration/handlers/PlcProtocol.h"
#include "integration/handlers/SProtocol.h"
#include "integration/handlers/tests/FakeAutoApp.h"
#include "integration/handlers/tests/ModbusPlc.h"
#include "platform/Files.h"
#include "tests/e2e/HandlerSites.h"

using handlere2e::Bytes;
using handlere2e::Frame;

namespace {

constexpr int kCycles = 4;   // jobs per site

class HandlerLot : public handlere2e::HandlerSites {
protected:
    void SetUp() override {
        handlere2e::HandlerSites::SetUp();
        GetDevMng().m_setting.SiteMap = {{"A1", "A"}, {"A2", "B"}};
    }
};

// The K handler: ready frames for modules A and B; each done frame is answered at once
// with the module's next ready frame, which arrives while the host still holds the line
// (the module delay after each host frame).
class KHandler {
public:
    explicit KHandler(handlertest::PtyPeer& peer) : m_peer(peer) {
        m_thread = std::thread([this] { Run(); });
    }
    ~KHandler() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::map<int, std::vector<Bytes>> Dones() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_dones;
    }

private:
    handlertest::PtyPeer& m_peer;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::map<int, std::vector<Bytes>> m_dones;
    std::thread m_thread;

    void Ready(int module) { m_peer.Write(Frame({uint8_t(0xF9 + module), 0, 0, 0, 0, 0, 0, 0, 0})); }
    void Run() {
        Ready(1);
        Ready(2);
        Bytes pending;
        while (!m_stop) {
            const Bytes got = m_peer.Read(64, 20);
            pending.insert(pending.end(), got.begin(), got.end());
            while (!pending.empty()) {
                if (pending[0] == 0xAA) {   // a host command frame
                    if (pending.size() < 4) break;
                    pending.erase(pending.begin(), pending.begin() + 4);
                    continue;
                }
                if (pending.size() < 10) break;
                const Bytes frame(pending.begin(), pending.begin() + 10);
                pending.erase(pending.begin(), pending.begin() + 10);
                const int module = frame[0] - 0xF9;
                size_t count;
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    m_dones[module].push_back(frame);
                    count = m_dones[module].size();
                }
                if (count < size_t(kCycles)) Ready(module);
            }
        }
    }
};

}  // namespace

TEST_F(HandlerLot, KLinkReadyFramesDuringWritesAndAClosedLine) {
    handlertest::PtyPeer peer(72);
    ASSERT_TRUE(peer.Ok());
    GlbSetting& s = GetDevMng().m_setting;
    s.AutoProtocal = "KProtocal";
    s.KProtocal.Comm = "UART";
    s.KProtocal.CommUartPort = 72;
    s.KProtocal.DumpPackEn = 0;
    s.KProtocal.SendTryCnt = 1;
    s.KProtocal.DelayModule = 150;   // each host frame holds the line this long
    ASSERT_EQ(GetDevMng().ConnectAutomatic(""), 0);
    auto* link = static_cast<CAutoKProtocal*>(GetDevMng().m_pAutomatic);
    link->m_writeGapMs = 0;
    link->m_gatherMs = 20;
    EXPECT_EQ(peer.Read(4), (Bytes{0xAA, 0x01, 0xFE, 0x00}));

    KHandler handler(peer);
    StartPolls();
    ASSERT_TRUE(PumpUntilJobs(kCycles, 60000)) << handledJobs[0] << " " << handledJobs[1];
    // The last done frames go out from the link's writer after their jobs ended.
    handlertest::WaitFor([&] {
        const auto d = handler.Dones();
        return d.count(1) && d.count(2) && d.at(1).size() >= size_t(kCycles) && d.at(2).size() >= size_t(kCycles);
    }, 5000);
    handler.Stop();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(handledJobs[i], kCycles) << i;
        EXPECT_EQ(CommandCount(i, 66), size_t(kCycles)) << i;   // each chip once
    }
    const auto dones = handler.Dones();
    for (int module = 1; module <= 2; ++module) {
        ASSERT_EQ(dones.count(module), 1u);
        EXPECT_EQ(dones.at(module).size(), size_t(kCycles)) << module;   // every result
        for (const Bytes& f : dones.at(module))
            EXPECT_EQ(f, Frame({uint8_t(0xF9 + module), 1, 1, 1, 1, 1, 1, 1, 1}));
    }
    // The handler switched off: the link's reader ends with an error line; idle polling
    // of two sites costs little CPU.
    peer.CloseLine();
    EXPECT_LT(CpuWhilePumping(1000), 600.0);
    EXPECT_TRUE(log.Contains("COM Error: the line of COM72 was closed"));
}

// The PLC: modules A and B; for each it raises the ready register, waits for the host to
// clear it and to write the done registers, keeps the result and starts the next cycle.
// Faults come after the first, second and third results: one request unanswered (a read
// time-out), one write refused, the connection dropped.
TEST_F(HandlerLot, ELinkTimeOutRefusedWritesAndADroppedConnection) {
    handlertest::ModbusPlc plc;
    plc.Set(826, 2);
    plc.Set(827, 0x03);
    plc.Set(830, 0xFF);
    plc.Set(831, 0xFF);
    GlbSetting& s = GetDevMng().m_setting;
    s.AutoProtocal = "EProtocal";
    s.EProtocal.PlcHost = "127.0.0.1";
    s.EProtocal.PlcPort = plc.Port();
    s.EProtocal.Timeout = 300;
    ASSERT_EQ(GetDevMng().ConnectAutomatic(""), 0);

    std::atomic<bool> stop{false};
    std::mutex lock;
    std::map<int, std::vector<int>> results;
    std::thread script([&] {
        int cycle[2] = {0, 0};
        bool raised[2] = {false, false};
        int total = 0;
        while (!stop) {
            for (int m = 0; m < 2; ++m) {
                if (!raised[m] && cycle[m] < kCycles) {
                    plc.Set(800 + m, 255);
                    raised[m] = true;
                }
                if (raised[m] && plc.Get(800 + m) == 0 && plc.Get(810 + 2 * m) == 1) {
                    {
                        std::lock_guard<std::mutex> g(lock);
                        results[m].push_back(plc.Get(811 + 2 * m));
                    }
                    plc.Set(810 + 2 * m, 0);
                    raised[m] = false;
                    ++cycle[m];
                    switch (++total) {
                        case 1: plc.skipReplies = 1; break;
                        case 2: plc.refuseWrites = 1; break;
                        case 3: plc.DropClient(); break;
                        case 5: plc.refuseWrites = 1; break;
                        default: break;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    StartPolls();
    const bool ran = PumpUntilJobs(kCycles, 60000);
    // The last results may still be on their way to the PLC.
    handlertest::WaitFor([&] {
        std::lock_guard<std::mutex> g(lock);
        return results[0].size() == size_t(kCycles) && results[1].size() == size_t(kCycles);
    }, 10000);
    for (int i = 0; i < 20; ++i) CpuWhilePumping(10);   // the polls retry pending reports
    stop = true;
    script.join();
    ASSERT_TRUE(ran) << handledJobs[0] << " " << handledJobs[1];
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(handledJobs[i], kCycles) << i;
        EXPECT_EQ(CommandCount(i, 66), size_t(kCycles)) << i;   // each chip once
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(results[i], std::vector<int>(kCycles, 0xFF)) << i;   // every result
    }
    EXPECT_GE(plc.Connections(), 2);
    EXPECT_TRUE(log.Contains("Connected to the PLC again"));
    EXPECT_LT(CpuWhilePumping(1000), 600.0);
}

namespace {

// The F handler (version 1.1), modules A (0x0A) and B (0x0B): each has chips ready until
// the host reports its result (function 0x66); then, while cycles remain, the next chips
// are ready again. The first ready question after the first result goes unanswered (a
// read time-out at the host, which asks again).
class FHandler {
public:
    explicit FHandler(handlertest::PtyPeer& peer) : m_peer(peer) {
        m_thread = std::thread([this] { Run(); });
    }
    ~FHandler() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::map<int, std::vector<int>> Results() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_results;
    }
    int Skipped() const { return m_skipped.load(); }

private:
    handlertest::PtyPeer& m_peer;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_skipped{0};
    std::mutex m_lock;
    std::map<int, std::vector<int>> m_results;
    std::map<int, int> m_ready{{0x0A, 1}, {0x0B, 1}};
    bool m_skipNext = false;
    int m_total = 0;   // results so far
    std::thread m_thread;

    static Bytes Decode(const std::string& line) {
        Bytes out;
        for (size_t i = 0; i + 1 < line.size() && line[i] != '\r'; i += 2)
            out.push_back(uint8_t(std::stoi(line.substr(i, 2), nullptr, 16)));
        return out;
    }
    std::string Answer(const Bytes& r) {
        if (r.size() < 4) return std::string();
        switch (r[1]) {
            case 0x63: return EncodeFFrame(0x63, {1, 1});
            case 0x64: return EncodeFFrame(0x64, {2, 0xFF, 0xFF});
            case 0x67: return EncodeFFrame(0x67, {});
            case 0x68: {
                if (m_skipNext) {
                    m_skipNext = false;
                    ++m_skipped;
                    return std::string();
                }
                std::lock_guard<std::mutex> g(m_lock);
                return EncodeFFrame(0x68, {r[2], uint8_t(m_ready[r[2]]), 0xFF});
            }
            case 0x66: {
                std::lock_guard<std::mutex> g(m_lock);
                auto& results = m_results[r[2]];
                results.push_back(r[3]);
                m_ready[r[2]] = results.size() < size_t(kCycles) ? 1 : 0;
                if (++m_total == 1) m_skipNext = true;   // after the first result
                return EncodeFFrame(0x66, {r[2]});
            }
        }
        return std::string();
    }
    void Run() {
        while (!m_stop) {
            const std::string line = m_peer.ReadLine(50);
            if (line.empty()) continue;
            const std::string reply = Answer(Decode(line));
            if (!reply.empty()) m_peer.Write(reply);
        }
    }
};

}  // namespace

// The setting's reply time-out of 1 ms (raised to what the line needs), one unanswered
// ready question, and at the end a line that closes.
TEST_F(HandlerLot, FLinkReadTimeOutAndAClosedLine) {
    handlertest::PtyPeer peer(73);
    ASSERT_TRUE(peer.Ok());
    FHandler handler(peer);
    GlbSetting& s = GetDevMng().m_setting;
    s.AutoProtocal = "FProtocal";
    s.FProtocal.Comm = "UART";
    s.FProtocal.CommUartPort = 73;
    s.FProtocal.Baudrate = 115200;
    s.FProtocal.CommTimeout = 1;
    s.FProtocal.CommRetryCnt = 1;
    s.FProtocal.CommRetryTimeWait = 1;
    s.FProtocal.DumpPackEn = 0;
    s.FProtocal.ProtocalNegotiationEn = 1;
    // (The enables go to the device manager's connected sites, which these are not.)
    GetDevMng().ConnectAutomatic("");
    ASSERT_NE(GetDevMng().m_pAutomatic, nullptr);
    ASSERT_EQ(GetDevMng().m_pAutomatic->TellDevReady(""), 0);   // the operation window's, after the download

    StartPolls();
    ASSERT_TRUE(PumpUntilJobs(kCycles, 60000)) << handledJobs[0] << " " << handledJobs[1];
    handler.Stop();
    EXPECT_EQ(handler.Skipped(), 1);
    const auto results = handler.Results();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(handledJobs[i], kCycles) << i;
        EXPECT_EQ(CommandCount(i, 66), size_t(kCycles)) << i;   // each chip once
        ASSERT_EQ(results.count(0x0A + i), 1u) << i;
        EXPECT_EQ(results.at(0x0A + i), std::vector<int>(kCycles, 0xFF)) << i;   // every result
    }
    peer.CloseLine();
    EXPECT_LT(CpuWhilePumping(1000), 600.0);
    EXPECT_TRUE(log.Contains("COM Error: the line of COM73 was closed"));
}

// The AutoApp over TCP: it puts chips into sites 1 and 2 and, for each result it takes,
// the next chips while cycles remain. The first result it refuses, the second arrives on a
// connection it drops.
TEST_F(HandlerLot, SLinkRefusedAndDroppedReports) {
    handlertest::FakeAutoApp app;
    {
        std::ofstream(GlbSetting::CfgPath(), std::ios::trunc) << "[AutoSiteMap]\nSiteMap=<A1,1><A2,2>\n";
        fsx::MakeDirs(fsx::Join(fsx::ProgramFolder(), "mes"));
        std::ofstream(fsx::Join(fsx::ProgramFolder(), "mes/StdMes.ini"), std::ios::trunc)
            << "[Config]\nWaitcylinderUp=0\nMAXSiteNum=2\n";
    }
    GlbSetting& s = GetDevMng().m_setting;
    s.AutoProtocal = "SProtocal";
    s.SiteMap = {{"A1", "1"}, {"A2", "2"}};
    // The link as the factory makes it, on ports of the test's choosing.
    auto* link = new CAutoSProtocal({"HX700", "HQ200", "HX500"});
    link->SetProtocolName("SProtocal");
    link->Transport().clientPort = app.CommandPort();
    link->Transport().listenPort = 0;
    link->Transport().socketTimeoutMs = 500;
    link->Transport().connectIntervalMs = 10;
    link->m_settleMs = 0;
    link->m_taskConnectIntervalMs = 10;
    link->SetAdpEnSink([](const std::vector<AutoAdpEn>&) { return 0; });
    static std::string json =
        "{\"ProjInfo\":{\"AdapterNum\":8},\"SiteReady\":["
        "{\"SiteSN\":\"SIM1\",\"SiteAlias\":\"A1\",\"SiteEnvRdy\":1,\"SKTRdy\":\"FF\"},"
        "{\"SiteSN\":\"SIM2\",\"SiteAlias\":\"A2\",\"SiteEnvRdy\":1,\"SKTRdy\":\"FF\"}]}";
    link->ReadyCallback = [](void*, CString& out) {
        out = json;
        return 0;
    };
    SProtocalParam param;
    param.IPAddr = "127.0.0.1";
    param.Port = app.TaskPort();
    param.MachType = "HQ200";
    ASSERT_EQ(link->Open(2, &param), 0);
    GetDevMng().m_pAutomatic = link;   // the device manager frees it at the disconnect
    ASSERT_EQ(link->SetTask("2,100,A1,T1,R1,1,10,20"), 0);
    ASSERT_EQ(link->QuerySiteEn(), 0);
    ASSERT_EQ(link->TellDevReady(""), 0);
    const int listener = link->Transport().ListenPort();

    std::atomic<bool> stop{false};
    std::thread script([&] {
        std::map<int, size_t> seen;
        size_t total = 0;
        for (int site = 1; site <= 2; ++site)
            handlertest::FakeAutoApp::Command(listener, MakeSAPacket(0xE6, std::vector<uint8_t>{uint8_t(site), 0xFF}.data(), 2));
        while (!stop) {
            std::map<int, size_t> now;
            for (const auto& p : app.Taken())
                if (p.size() > 4 && p[2] == 0x67) ++now[p[4]];
            for (int site = 1; site <= 2; ++site) {
                while (seen[site] < now[site]) {
                    ++seen[site];
                    if (++total == 1) app.refuseNext = 1;
                    if (total == 2) app.dropNext = 1;
                    if (seen[site] < size_t(kCycles))
                        handlertest::FakeAutoApp::Command(
                            listener, MakeSAPacket(0xE6, std::vector<uint8_t>{uint8_t(site), 0xFF}.data(), 2));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    StartPolls();
    const bool ran = PumpUntilJobs(kCycles, 60000);
    auto results = [&] {
        std::map<int, std::vector<int>> out;
        for (const auto& p : app.Taken())
            if (p.size() > 5 && p[2] == 0x67) out[p[4]].push_back(p[5]);
        return out;
    };
    // The refused and dropped reports are written again by the next polls.
    handlertest::WaitFor([&] {
        CpuWhilePumping(10);
        auto r = results();
        return r[1].size() == size_t(kCycles) && r[2].size() == size_t(kCycles);
    }, 10000);
    stop = true;
    script.join();
    ASSERT_TRUE(ran) << handledJobs[0] << " " << handledJobs[1];
    auto r = results();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(handledJobs[i], kCycles) << i;
        EXPECT_EQ(CommandCount(i, 66), size_t(kCycles)) << i;   // each chip once
        EXPECT_EQ(r[i + 1], std::vector<int>(kCycles, 0xFF)) << i;   // every result, once
    }
    EXPECT_TRUE(log.Contains("kept for a retry"));
    EXPECT_TRUE(log.Contains("was written again"));
    EXPECT_LT(CpuWhilePumping(1000), 600.0);
}
