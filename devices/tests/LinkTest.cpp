// The command loop over TCP against the simulated programmer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "devices/production/DefaultTags.h"
#include "devices/link/DevNet.h"
#include "devices/SiteInfo.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/DeviceFakes.h"
#include "tools/progsim/SimSite.h"
#include "tools/progsim/SimWire.h"

using progsim::Answer;
using progsim::Command;
using progsim::Fault;
using progsim::Reply;
using progsim::Session;

namespace {

// Drives the command loop from three sides. The Link tests open a CDevNet to a simulated
// programmer, install a handler or a fault for a command code, and check what DoCmd returns, what
// the fake dialog received and what was logged. The NetTransport tests put CDevNet against a bare
// listener that sends hand-made frames. The ProgrammerWire test turns this round: a plain socket
// plays the PC and feeds the simulator packets cut in awkward ways.
std::string Str(const uint8_t* p, uint32_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Gives a test one open device with eight sockets. A handler set with SetHandler runs in the
// simulator while DoCmd is still waiting, so it can send requests to the PC before its returned
// Reply ends the command.
class Link : public ::testing::Test {
protected:
    void SetUp() override {
        progsim::SiteConfig cfg;
        cfg.Ip = "127.0.0.1";
        cfg.Port = 0;
        // During long work the simulator reports progress at this interval, which must stay well
        // below the receive time-outs used here.
        cfg.KeepAliveMs = 100;
        sim = std::make_unique<progsim::SimSite>(cfg);
        std::string error;
        ASSERT_TRUE(sim->Start(&error)) << error;
        site.IP = "127.0.0.1";
        site.SN = "SIM1";
        site.Alias = "A1";
        site.Type = "KX200";
        site.AdpNum = 8;
        site.pDlg = &dlg;
        dev.SetPort(sim->Port());
        NetTimeouts t;
        t.ReceiveMs = 5000;   // tests of the time-out use devices of their own
        dev.SetTimeouts(t);
        ASSERT_TRUE(dev.Open(&site));
    }
    void TearDown() override {
        // The device closes its end first, while the simulator it is connected to still runs.
        dev.Close();
        sim->Stop();
    }

    std::unique_ptr<progsim::SimSite> sim;
    fakes::FakeDlgSite dlg;
    SiteInfo site;
    CDevNet dev;
};

}  // namespace

TEST_F(Link, FinalReplyEndsTheCommand) {
    sim->SetHandler(70, [](Session&, const Command& c) {
        return Reply{false, 0, "ok", "echo:" + std::string(c.Param)};
    });
    CmdResult r;
    EXPECT_EQ(dev.DoCmd(70, "abc", 3, &r), 0);
    EXPECT_EQ(Str(r.pData, r.DataLen), "echo:abc");
    EXPECT_EQ(Str(r.pMsg, r.MsgLen), "ok");
    // The message and data stay with the caller until this call; Str has copied them into strings
    // by then.
    FreeCmdResult(&r);
    auto records = sim->Commands();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].Code, 70u);
    EXPECT_EQ(records[0].Param, "abc");
    EXPECT_TRUE(dlg.SocketResults.empty());
}

TEST_F(Link, RefusalStatusIsTheResult) {
    testsupport::LogCapture log;
    sim->SetHandler(66, [](Session&, const Command&) { return Reply{false, 0, "", "detail"}; });
    // The fault replaces the handler's status 0 with 5 but leaves its data, so the refusal still
    // delivers "detail" to the caller.
    Fault f;
    f.Status = 5;
    sim->SetFault(66, f);
    CmdResult r;
    EXPECT_EQ(dev.DoCmd(66, nullptr, 0, &r), 5);
    EXPECT_EQ(r.Status, 5);
    EXPECT_EQ(Str(r.pData, r.DataLen), "detail");
    EXPECT_TRUE(log.Contains("Run DoCmd NG !!!"));
    FreeCmdResult(&r);
    // the device stays usable
    sim->ClearFaults();
    EXPECT_EQ(dev.DoCmd(66, nullptr, 0, nullptr), 0);
}

TEST_F(Link, RequestsAreAnsweredInOrder) {
    testsupport::LogCapture log;
    std::vector<uint8_t> statuses;
    sim->SetHandler(66, [&](Session& s, const Command&) {
        Answer a;
        // 0xEE marks an exchange that failed altogether, a value not among the expected statuses,
        // so it cannot pass for an answer of the PC. The argument is evaluated before the lambda
        // reads a.Status, so the status belongs to the request just made.
        auto ask = [&](bool ok) { statuses.push_back(ok ? a.Status : 0xEE); };
        // The request carries 4 before 1, yet the dialog receives the pair {1, 4}, the same as
        // from the Progress call before it.
        ask(s.Progress(1, 4) && s.Request(153, progsim::ByteWriter().U32(4).U32(1).Str(), &a));
        ask(s.Request(155, "", &a));                   // not a request the PC serves
        ask(s.Request(158, "anything", &a));
        ask(s.SendTag(0x7EADBEEF, "x", &a));           // no handler for this tag
        ask(s.SocketStatus({2, 2, 4, 1, 2, 2, 2, 2}, &a));
        return Reply{};
    });
    // The refused request (2) and the unknown tag (255) are answers to the programmer; they do not
    // fail the command, whose result comes from the final reply.
    EXPECT_EQ(dev.DoCmd(66, nullptr, 0, nullptr), 0);
    EXPECT_EQ(statuses, (std::vector<uint8_t>{0, 2, 0, 255, 0}));
    EXPECT_EQ(dlg.Progress, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 4}, {1, 4}}));
    ASSERT_EQ(dlg.SocketResults.size(), 1u);
    EXPECT_EQ(dlg.SocketResults[0], (std::vector<uint32_t>{2, 2, 4, 1, 2, 2, 2, 2}));
    EXPECT_TRUE(log.Contains("DispatchCmdMsg Error: DoCmd=155, ErrCode=-26"));
    EXPECT_TRUE(log.Contains("CustomTagID=0x7EADBEEF is not support"));
    EXPECT_TRUE(log.Contains("CustomDoCmd Tag=0x7EADBEEF Failed"));
}

TEST_F(Link, RequestWithStatusEndsTheCommand) {
    sim->SetHandler(66, [](Session& s, const Command&) {
        s.RequestWithStatus(153, "", 7);
        Reply r;
        // No final reply follows, so the 7 that DoCmd returns comes from the status in the request
        // itself.
        r.None = true;
        return r;
    });
    EXPECT_EQ(dev.DoCmd(66, nullptr, 0, nullptr), 7);
    sim->SetHandler(66, [](Session&, const Command&) { return Reply{}; });
    // A plain command afterwards shows that both ends are still in step.
    EXPECT_EQ(dev.DoCmd(66, nullptr, 0, nullptr), 0);
}

TEST_F(Link, LongWorkWithProgressOutlivesTheReceiveTimeout) {
    // A device of its own, because the fixture's waits 5000 ms and would outlast the delay without
    // help from progress.
    CDevNet d(sim->Port());
    NetTimeouts t;
    t.ReceiveMs = 800;
    d.SetTimeouts(t);
    ASSERT_TRUE(d.Open(&site));
    Fault f;
    f.DelayMs = 2400;   // three receive time-outs, bridged by progress every 100 ms
    sim->SetFault(70, f);
    EXPECT_EQ(d.DoCmd(70, nullptr, 0, nullptr), 0);
    EXPECT_FALSE(dlg.Progress.empty());
}

// All sockets failed means every socket of the site's type, not the count found on the site.
TEST_F(Link, AllSocketsFailedCountsTheSocketsOfTheType) {
    struct Case {
        const char* type;
        uint8_t found;
        uint32_t failed;
    };
    // In the first two cases the found count contradicts the type: KX100 with 1 found must report
    // 8, an empty type with 8 found must report 1. Counting AdpNum would give the reverse.
    for (const Case& c : {Case{"KX100", 1, 8}, Case{"", 8, 1}, Case{"KX200", 8, 8}}) {
        dlg.SocketResults.clear();
        site.Type = c.type;
        site.AdpNum = c.found;
        // The device was opened with a pointer to this site, so the changed type counts without a
        // new Open.
        dev.ReportAllSktFail();
        ASSERT_EQ(dlg.SocketResults.size(), 1u) << c.type;
        EXPECT_EQ(dlg.SocketResults[0], std::vector<uint32_t>(c.failed, 4)) << c.type;
    }
}

TEST_F(Link, BrokenPeersFailTheCommandAndEverySocket) {
    struct Case {
        const char* name;
        Fault fault;
        const char* log;
    };
    std::vector<Case> cases;
    Fault f;
    f.Drop = true;
    // Ret=0 is recv's sign that the peer closed the connection; the cases that end in Ret=-1 run
    // into the receive time-out instead.
    cases.push_back({"peer closes", f, "NET recvFunc Error Ret=0"});
    f = Fault();
    f.DropMidFrame = true;
    cases.push_back({"peer closes inside a frame", f, "NET recvFunc Error Ret=0"});
    f = Fault();
    f.Silent = true;
    cases.push_back({"silent peer", f, "NET recvFunc Error Ret=-1"});
    f = Fault();
    f.DelayMs = 1000;
    // Without progress in between, the 1000 ms delay outlasts the 300 ms receive time-out set
    // below.
    f.DelayKeepAlive = false;
    cases.push_back({"slow peer without progress", f, "NET recvFunc Error Ret=-1"});
    f = Fault();
    f.LengthDelta = -1;
    cases.push_back({"length field too small", f, "ParserPackage Error: Data Length Error"});
    f = Fault();
    // The device waits for 100 bytes that do not come, so this case ends by time-out, whereas a
    // length one too small is found by the parser.
    f.LengthDelta = 100;
    cases.push_back({"length field too large", f, "NET recvFunc Error Ret=-1"});
    f = Fault();
    // The total must be refused for its size alone, before the device tries to collect that much
    // data.
    f.TotalOverride = 0x7FFFFFFF;
    cases.push_back({"huge transfer total", f, "Transfer Length Too Large"});
    f = Fault();
    f.GarbageBefore = "garbage between frames";
    cases.push_back({"garbage before the reply", f, "ReceiveCmdMsg Error: ReadData Error"});

    for (const Case& c : cases) {
        testsupport::LogCapture log;
        dlg.SocketResults.clear();
        // Each case leaves its device detached, so the next one needs a new device and connection.
        CDevNet d(sim->Port());
        NetTimeouts t;
        t.ReceiveMs = 300;
        d.SetTimeouts(t);
        ASSERT_TRUE(d.Open(&site)) << c.name;
        sim->SetFault(70, c.fault);
        // Whatever broke the link, the caller sees the same -24, and m_transportFail holds -100;
        // the log text tells the causes apart.
        EXPECT_EQ(d.DoCmd(70, nullptr, 0, nullptr), -24) << c.name;
        EXPECT_EQ(d.m_transportFail, -100) << c.name;
        EXPECT_TRUE(log.Contains(c.log)) << c.name;
        EXPECT_TRUE(log.Contains("DoCmd ReceiveCmdMsg Failed,iRtn:-24")) << c.name;
        ASSERT_EQ(dlg.SocketResults.size(), 1u) << c.name;
        // A lost link gives no verdict per socket, so the eight sockets of the site are reported
        // as failed (4).
        EXPECT_EQ(dlg.SocketResults[0], std::vector<uint32_t>(8, 4)) << c.name;
        // The link is gone: the next command fails at once and the device is detached.
        sim->ClearFaults();
        // Command 67 has no fault set, so its failure comes from the dead link. This first call
        // marks the device detached; the one after it returns exactly -1.
        EXPECT_LT(d.DoCmd(67, nullptr, 0, nullptr), 0) << c.name;
        EXPECT_EQ(d.m_detached, 1u) << c.name;
        EXPECT_EQ(d.DoCmd(67, nullptr, 0, nullptr), -1) << c.name;
    }
}

TEST_F(Link, LargeParametersArriveWhole) {
    // The odd 13 bytes make the size no multiple of a round packet size, and the shifted term
    // changes the pattern every 64 KiB, so a lost or swapped block of that size is noticed.
    std::string big(8 * 1024 * 1024 + 13, '\0');
    for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 31 + (i >> 16));
    // Raised to the full size so that the record can be compared with the whole parameter, not
    // just its length.
    sim->RecordLimit = big.size();
    EXPECT_EQ(dev.DoCmd(11, big.data(), uint32_t(big.size()), nullptr), 0);
    auto records = sim->Commands();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].ParamLen, big.size());
    EXPECT_TRUE(records[0].Param == big);
}

namespace {
// Written by the thread that runs the command and read after that thread is joined, so it needs no
// lock.
uint32_t g_seenCmd = 0;
int RecordCurrentCommand(CKestroDev* dev, void*, uint32_t, uint32_t, const uint8_t*) {
    // Copies the command the device regards as current at the moment the tag arrives.
    g_seenCmd = dev->m_curCmd;
    return 0;
}
}  // namespace

TEST_F(Link, ConcurrentCommandsKeepTheirOwnState) {
    // Command 66 reports a tag late in its run; command 70 is issued meanwhile from another
    // thread. The running command must still see itself as the current command.
    std::atomic<bool> release{false};
    sim->SetHandler(66, [&](Session& s, const Command&) {
        // Work goes on in 10 ms steps until released, at most 200 of them, so a missing release
        // ends after about 2 seconds instead of hanging.
        for (int i = 0; i < 200 && !release; i++) s.Work(10, false);
        Answer a;
        s.SendTag(0x30000001, "late", &a);
        // The tag's answer becomes the command's status, so first == 0 also proves that the tag
        // handler was found and returned 0.
        return Reply{false, a.Status, "", ""};
    });
    dev.RegisterTagHandler(0x30000001, nullptr, RecordCurrentCommand);
    int first = -99, second = -99;
    std::thread a([&] { first = dev.DoCmd(66, nullptr, 0, nullptr); });
    // Command 66 must have reached the simulator before the second thread starts, or 70 could run
    // first.
    ASSERT_TRUE(sim->WaitForCommands(1, 5000));
    std::thread b([&] { second = dev.DoCmd(70, nullptr, 0, nullptr); });
    // Gives the second thread time to enter DoCmd while 66 is still running; without it the two
    // calls might not overlap.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    release = true;
    a.join();
    b.join();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(g_seenCmd, 66u);
    // The second command went out after the first, not in the middle of it.
    EXPECT_EQ(sim->CommandCodes(), (std::vector<uint32_t>{66, 70}));
}

TEST_F(Link, TagTableChangesWaitForTheRunningCommand) {
    // A handler registered from another thread would change the table while the running
    // command looks its tag requests up in it: the change waits until the command ended.
    std::atomic<bool> release{false};
    sim->SetHandler(66, [&](Session& s, const Command&) {
        // Up to 500 steps of 10 ms, far longer than the 100 ms during which the table change is
        // watched.
        for (int i = 0; i < 500 && !release; i++) s.Work(10, false);
        return Reply{};
    });
    int result = -99;
    std::thread job([&] { result = dev.DoCmd(66, nullptr, 0, nullptr); });
    ASSERT_TRUE(sim->WaitForCommands(1, 5000));
    std::atomic<int> changes{0};
    std::thread other([&] {
        dev.RegisterTagHandler(0x30000003, nullptr, RecordCurrentCommand);
        changes++;
        dev.RemoveExtCSDTagHandler();
        changes++;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Not even the first change is through: RegisterTagHandler is still waiting for command 66.
    EXPECT_EQ(changes, 0);
    release = true;
    job.join();
    other.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(changes, 2);
}

TEST_F(Link, DefaultTagHandlersComeBackOnEveryCommand) {
    // This replaces a default handler, and the next line adds a tag of the test's own. The command
    // puts the default back but must leave the added one alone.
    dev.RegisterTagHandler(kTagSktStatusText, nullptr, RecordCurrentCommand);
    dev.RegisterTagHandler(0x30000002, nullptr, RecordCurrentCommand);
    EXPECT_EQ(dev.DoCmd(70, nullptr, 0, nullptr), 0);
    int defaults = 0;
    for (const TagHandler& h : dev.TagHandlers()) {
        if (h.Tag == kTagSktStatusText) {
            EXPECT_EQ(h.Handler, &DefaultTagHandler);
        }
        if (h.Tag == 0x30000002) {
            EXPECT_EQ(h.Handler, &RecordCurrentCommand);
        }
        if (h.Handler == &DefaultTagHandler) {
            defaults++;
            EXPECT_EQ(h.Context, &site);
        }
    }
    EXPECT_EQ(defaults, 9);
    // Nine defaults and the added tag: the restored default takes the place of its replacement
    // instead of adding a second entry.
    EXPECT_EQ(dev.TagHandlers().size(), 10u);
}

// ---- the transport alone, against a hand-driven peer --------------------------------

namespace {

// A listener on 127.0.0.1 with a free port; Accept hands out the connection.
class RawPeer {
public:
    // Binding to port 0 lets the system choose a free port, which getsockname then reads back. The
    // kernel completes connections to a listening socket by itself, so a test can call dev.Open
    // first and Accept afterwards in the same thread.
    RawPeer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(m_listen, 1);
        socklen_t len = sizeof(a);
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawPeer() {
        if (conn >= 0) ::close(conn);
        ::close(m_listen);
    }
    void Accept() { conn = ::accept(m_listen, nullptr, nullptr); }
    void Send(const std::string& b) { ASSERT_EQ(::send(conn, b.data(), b.size(), 0), ssize_t(b.size())); }
    uint16_t port = 0;
    // Open to the tests, which close or shut it down themselves; one that closes it sets -1 so
    // that the destructor does not close the number again.
    int conn = -1;

private:
    int m_listen = -1;
};

// Builds a frame whose length field may differ from its real size: Frame(50, 10) promises 50 bytes
// and holds 10. The length lies at offsets 4 and 5, low byte first, so 200 gives 0xC8 and 0. At
// least 6 bytes are needed for these fields.
std::string Frame(uint16_t lengthField, size_t bytes) {
    std::string f(bytes, 'z');
    f[0] = 'K';
    f[1] = 'X';
    f[4] = char(lengthField & 0xFF);
    f[5] = char(lengthField >> 8);
    return f;
}

}  // namespace

TEST(NetTransport, ReadTakesExactlyOnePacket) {
    testsupport::LogCapture log;
    RawPeer peer;
    SiteInfo site;
    site.IP = "127.0.0.1";
    CDevNet dev(peer.port);
    ASSERT_TRUE(dev.Open(&site));
    peer.Accept();
    // Both frames go out in one send, so the first read has to stop after 7 bytes although more
    // are waiting.
    peer.Send(Frame(7, 7) + Frame(200, 200));
    uint8_t buf[100];
    uint32_t got = 0;
    ASSERT_TRUE(dev.Read(buf, 87, &got));
    EXPECT_EQ(got, 7u);
    // The second frame names 200 bytes where 87 are allowed, so it is refused by its length field.
    EXPECT_FALSE(dev.Read(buf, 87, &got));
    EXPECT_TRUE(log.Contains("NET GetPack Error Size=200,but the buffer size Max is=87"));
    EXPECT_GE(dev.Socket(), 0) << "an oversize packet leaves the socket open";
    // A limit of 5 is rejected as a parameter error.
    EXPECT_FALSE(dev.Read(buf, 5, &got));
    EXPECT_TRUE(log.Contains("NET ParamterError"));
    // The peer goes away in the middle of a packet.
    peer.Send(Frame(50, 10).substr(0, 10));
    ::close(peer.conn);
    peer.conn = -1;
    // The new connection starts clean; what was left of the oversize frame goes away with the old
    // one.
    dev.Close();
    ASSERT_TRUE(dev.Open(&site));
    peer.Accept();
    // 40 of the promised 50 bytes are missing. Shutting down the sending side then gives the
    // reader an end of stream, and unlike the oversize packet this closes the device's socket.
    peer.Send(Frame(50, 10));
    ::shutdown(peer.conn, SHUT_WR);
    EXPECT_FALSE(dev.Read(buf, 87, &got));
    EXPECT_TRUE(log.Contains("NET recvFunc Error Ret=0"));
    EXPECT_EQ(dev.Socket(), -1);
}

TEST(NetTransport, NothingListeningFailsTheOpen) {
    testsupport::LogCapture log;
    uint16_t port;
    {
        RawPeer closed;   // a port that was free a moment ago and is closed again
        port = closed.port;
    }
    SiteInfo site;
    site.SN = "SNX";
    site.IP = "127.0.0.1";
    CDevNet dev(port);
    NetTimeouts t;
    t.ConnectMs = 500;
    dev.SetTimeouts(t);
    EXPECT_FALSE(dev.Open(&site));
    EXPECT_EQ(dev.IsOpen(), 0u);
    // A failed open must not leave the device holding the site.
    EXPECT_EQ(dev.Site(), nullptr);
    EXPECT_TRUE(log.Contains("Cannot connect to Programmer SNX via Net!"));
    EXPECT_TRUE(log.Contains("Connect Net:127.0.0.1 Failed"));
}

TEST(NetTransport, IdentityBlockLayout) {
    PCNetInfo info;
    const char* two[] = {"10.0.0.1", "192.168.1.20"};
    FillPCNetInfo(&info, "bench-pc", two, 2);
    EXPECT_STREQ(info.HostName, "bench-pc");
    // The addresses are joined without a separator: 8 and 12 characters make 20.
    EXPECT_EQ(std::string(info.Addresses, 20), "10.0.0.1192.168.1.20");
    // 15 + 15 + 8 characters make 38, over the limit, so the whole list is dropped rather than
    // cut.
    const char* three[] = {"192.168.100.200", "192.168.101.200", "10.0.0.1"};
    FillPCNetInfo(&info, std::string(64, 'h').c_str(), three, 3);
    EXPECT_EQ(info.HostName[0], 0) << "a 64-character name does not fit";
    EXPECT_EQ(info.Addresses[0], 0) << "addresses of 32 characters or more are left out";
    uint8_t block[96];
    // The filler shows that the call wrote into the block; the machine's own name and addresses
    // are not known here.
    std::memset(block, 0xEE, sizeof(block));
    EXPECT_EQ(GetPCNetInfo(block), 1);
    EXPECT_NE(block[0], 0xEE);
}

TEST(NetTransport, AnAddressThatNeverAnswersFailsWithinTheConnectWait) {
    // A listener whose accept queue is full drops further connection requests, so the
    // connect neither succeeds nor is refused: only the wait ends it.
    testsupport::LogCapture log;
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    ASSERT_EQ(::listen(l, 0), 0);
    socklen_t len = sizeof(a);
    getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        // Non-blocking, because connections beyond the full queue would otherwise hold up the test
        // itself.
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        fillers.push_back(f);
    }
    // Lets the fillers take their places in the queue before the device tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SiteInfo site;
    site.SN = "SLOW";
    site.IP = "127.0.0.1";
    CDevNet dev(ntohs(a.sin_port));
    NetTimeouts t;
    t.ConnectMs = 300;
    dev.SetTimeouts(t);
    EXPECT_FALSE(dev.Open(&site));
    EXPECT_TRUE(log.Contains("Cannot connect to Programmer SLOW via Net!"));
    for (int f : fillers) ::close(f);
    ::close(l);
}

// ---- the simulated programmer's receiving, against a hand-driven PC ------------------

namespace {

// A command message cut into packets of the given data lengths, then of the largest,
// every packet naming `total` as the transfer length (0: the true one).
std::string Packets(const std::string& message, const std::vector<uint32_t>& lengths, uint32_t total = 0) {
    std::string out;
    size_t pos = 0;
    uint16_t seq = 1;
    for (size_t i = 0; pos < message.size(); i++) {
        // Past the end of the list the largest length applies; the last packet takes what is left
        // of the message.
        uint32_t n = i < lengths.size() ? lengths[i] : progsim::kMaxData;
        n = uint32_t(std::min<size_t>(n, message.size() - pos));
        uint8_t h[21] = {'K', 'X'};
        // Writes a number low byte first; header bytes not set here stay 0.
        auto put = [&](int at, uint32_t v, int bytes) {
            for (int b = 0; b < bytes; b++) h[at + b] = uint8_t(v >> (8 * b));
        };
        put(2, seq++, 2);
        // The packet length counts 21 header bytes, the data and 2 closing bytes: 7 data bytes
        // give 30. In 16 bits this leaves room for at most 65512 data bytes.
        put(4, n + 23, 2);
        h[6] = 1;
        put(7, total ? total : uint32_t(message.size()), 4);
        put(15, uint32_t(i), 4);
        put(19, n, 2);
        out.append(reinterpret_cast<const char*>(h), 21);
        out.append(message, pos, n);
        out += "\xAA\x55";
        pos += n;
    }
    return out;
}

// The PC's end of a connection to a simulated programmer, driven by hand.
class PcSocket {
public:
    explicit PcSocket(uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));   // small pieces go out as they are
        // A programmer that stops reading or answering fails the test after 5 seconds instead of
        // blocking it.
        timeval tv{5, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~PcSocket() { ::close(m_fd); }
    bool Connected() const { return m_ok; }
    // Sends the bytes in sends of the given sizes, in turn (empty: all at once).
    bool SendInPieces(const std::string& b, const std::vector<size_t>& pieces) {
        size_t pos = 0;
        for (size_t i = 0; pos < b.size(); i++) {
            // The sizes are reused in a circle and the last piece is clipped to the rest. They
            // must be above 0, since a piece of 0 sends nothing and does not advance.
            size_t n = pieces.empty() ? b.size() - pos : std::min(pieces[i % pieces.size()], b.size() - pos);
            for (size_t done = 0; done < n;) {
                // send may take fewer bytes than asked, hence the loop. MSG_NOSIGNAL turns a
                // closed connection into an error return instead of a signal that would end the
                // process.
                ssize_t r = ::send(m_fd, b.data() + pos + done, n - done, MSG_NOSIGNAL);
                if (r <= 0) return false;
                done += size_t(r);
            }
            pos += n;
        }
        return true;
    }
    // A final reply of one packet arrives.
    bool ReceivesReply() {
        uint8_t h[21];
        if (!Receive(h, sizeof(h)) || h[0] != 'K' || h[1] != 'X') return false;
        // Header bytes 19 and 20 hold the data length, low byte first; the 2 closing bytes come on
        // top.
        std::string rest(size_t(h[19] | (h[20] << 8)) + 2, '\0');
        return Receive(reinterpret_cast<uint8_t*>(rest.data()), rest.size());
    }
    // The programmer closed the connection.
    bool HungUp() {
        char c;
        // recv returns 0 just for an orderly close; a time-out gives -1 and a stray byte 1, and
        // both count as not hung up.
        return ::recv(m_fd, &c, 1, 0) == 0;
    }

private:
    // Collects exactly n bytes over as many recv calls as it takes; a close, error or time-out
    // before that gives false.
    bool Receive(uint8_t* p, size_t n) {
        while (n) {
            ssize_t r = ::recv(m_fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }
    int m_fd = -1;
    bool m_ok = false;
};

}  // namespace

// Whatever the packet lengths and however the bytes are cut on their way, a command
// arrives whole; a packet that names another transfer length ends the connection.
TEST(ProgrammerWire, CommandsArriveWholeWhateverTheirPacketsAndPieces) {
    const uint32_t full = progsim::kMaxData;
    struct Case {
        const char* name;
        std::vector<uint32_t> lengths;
        std::vector<size_t> pieces;   // sizes of the sends, in turn (empty: one send)
    } cases[] = {
        {"full packets", {}, {}},
        {"short packets between full ones", {full, 1000, full, full, 7, full}, {}},
        {"full packets in small pieces", {}, {1, 7, 23, 4096, 65536, 2}},
        {"mixed packets in pieces", {full, 100, full, 65511, full}, {3, 70000, 21, 40000}},
    };
    // Longer than five of the largest packets, so the lengths listed in the cases are used up and
    // the default length also gets its turn.
    std::string param(5 * full + 12345, '\0');
    for (size_t i = 0; i < param.size(); i++) param[i] = char(i * 7 + (i >> 11));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        progsim::SiteConfig cfg;
        cfg.Ip = "127.0.0.1";
        cfg.Port = 0;
        progsim::SimSite sim(cfg);
        sim.RecordLimit = param.size();
        ASSERT_TRUE(sim.Start());
        PcSocket pc(sim.Port());
        ASSERT_TRUE(pc.Connected());
        std::string message = progsim::EncodeMsg(11, param, false, 0, {}, {});
        for (int round = 0; round < 2; round++) {   // the second on a connection that has read one
            std::string bytes = Packets(message, c.lengths);
            ASSERT_TRUE(pc.SendInPieces(bytes, c.pieces));
            ASSERT_TRUE(pc.ReceivesReply());
        }
        auto records = sim.Commands();
        ASSERT_EQ(records.size(), 2u);
        for (const progsim::Record& r : records) EXPECT_TRUE(r.Param == param);
        sim.Stop();
    }
    // A later packet that names another transfer length: the programmer hangs up.
    progsim::SiteConfig cfg;
    cfg.Ip = "127.0.0.1";
    cfg.Port = 0;
    progsim::SimSite sim(cfg);
    ASSERT_TRUE(sim.Start());
    PcSocket pc(sim.Port());
    std::string message = progsim::EncodeMsg(11, param, false, 0, {}, {});
    // Same cuts as the true message with a total one too high, so both strings have their packets
    // at the same offsets.
    std::string lie = Packets(message, {}, uint32_t(message.size() + 1));
    std::string bytes = Packets(message, {}).substr(0, size_t(full) + 23);
    // One honest packet, then just the header of a lying one: the programmer has to hang up on the
    // header, as no data follows it.
    bytes += lie.substr(bytes.size(), 21);   // the second header
    ASSERT_TRUE(pc.SendInPieces(bytes, {}));
    EXPECT_TRUE(pc.HungUp());
    EXPECT_TRUE(sim.Commands().empty());
    sim.Stop();
}
