// The K link against a scripted handler on a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "devices/Automatic.h"
#include "integration/handlers/KProtocol.h"
#include "integration/handlers/tests/PtyPeer.h"
#include "tests/support/TestSupport.h"

using handlertest::PtyPeer;
using handlertest::WaitFor;
using Bytes = std::vector<uint8_t>;

namespace {
Bytes WithXor(Bytes frame) {
    frame.push_back(XorOf(frame.data(), frame.size()));
    return frame;
}

class KLink : public ::testing::Test {
protected:
    PtyPeer peer{41};
    testsupport::LogCapture log;
    std::unique_ptr<CAutoKProtocal> link;
    std::mutex lock;
    std::vector<std::vector<AutoAdpEn>> reports;

    void Open(int sendTryCnt = 1) {
        ASSERT_TRUE(peer.Ok());
        KProtocalCfg cfg;
        cfg.CommUartPort = 41;
        cfg.DumpPackEn = 1;
        cfg.SendTryCnt = sendTryCnt;
        cfg.DelayModule = 0;
        link = std::make_unique<CAutoKProtocal>(cfg);
        link->m_writeGapMs = 0;
        link->m_gatherMs = 30;
        link->SetProtocolName("KProtocal");
        link->SetAdpEnSink([this](const std::vector<AutoAdpEn>& list) {
            std::lock_guard<std::mutex> g(lock);
            reports.push_back(list);
            return 0;
        });
        UartParam p;
        p.port = 41;
        p.baud = 9600;
        ASSERT_EQ(link->Open(1, &p), 0);
        EXPECT_EQ(link->IsOpen(), 1);
    }
    size_t ReportCount() {
        std::lock_guard<std::mutex> g(lock);
        return reports.size();
    }
    // Sends a frame and waits until the reader has taken it (frames go one at a time, like
    // the handler's).
    void Send(const Bytes& frame) {
        peer.Write(frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
};
}  // namespace

TEST_F(KLink, HostFramesOnTheWire) {
    Open();
    EXPECT_EQ(SetDoneSiteByAlias(link.get(), "A", 0x05, 0xFF), 0);
    EXPECT_EQ(peer.Read(10), (Bytes{0xFA, 0x01, 0x02, 0x01, 0x02, 0x02, 0x02, 0x02, 0x02, 0xFA}));
    EXPECT_EQ(link->QuerySiteEn(), 0);
    EXPECT_EQ(peer.Read(4), (Bytes{0xAA, 0x01, 0xFE, 0x00}));
    EXPECT_EQ(link->TellDevReady(""), 0);
    EXPECT_EQ(peer.Read(4), (Bytes{0xAA, 0x02, 0xFD, 0x00}));
    EXPECT_TRUE(log.Contains("======Write To COM====="));
    // Module F, all sockets passed.
    EXPECT_EQ(link->SetDoneSite(6, 0xFF, 0), 0);
    EXPECT_EQ(peer.Read(10), WithXor({0xFF, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(KLink, EachHostFrameGoesOutSendTryCntTimes) {
    Open(4);
    link->m_writeGapMs = 20;
    EXPECT_EQ(link->QuerySiteEn(), 0);
    const Bytes frame{0xAA, 0x01, 0xFE, 0x00};
    Bytes want;
    for (int i = 0; i < 4; ++i) want.insert(want.end(), frame.begin(), frame.end());
    EXPECT_EQ(peer.Read(16), want);
    EXPECT_TRUE(peer.Drain(100).empty());
}

// A done report is the job's last word, given on the GUI thread: the call queues the frame
// for the link's writer and returns before the repetitions are on the line (here half a
// second apart); the writer then writes them all, and frames asked for meanwhile follow in order.
TEST_F(KLink, ADoneReportReturnsBeforeItsRepetitionsAreWritten) {
    Open(4);
    link->m_writeGapMs = 500;
    const Bytes done = WithXor({0xFB, 1, 1, 1, 1, 2, 2, 2, 2});
    EXPECT_EQ(link->SetDoneSite(2, 0x0F, 0), 0);
    const Bytes first = peer.Read(40, 50);
    EXPECT_LT(first.size(), 40u) << "the call waited for every repetition";
    EXPECT_EQ(link->TellDevReady(""), 0);
    Bytes all = first;
    const Bytes rest = peer.Read(40 - first.size() + 16, 15000);
    all.insert(all.end(), rest.begin(), rest.end());
    Bytes want;
    for (int i = 0; i < 4; ++i) want.insert(want.end(), done.begin(), done.end());
    for (int i = 0; i < 4; ++i) want.insert(want.end(), {0xAA, 0x02, 0xFD, 0x00});
    EXPECT_EQ(all, want);
}

// A writer that wakes long after a repetition's turn (a starved thread) leaves that
// repetition and the rest out: the handler would take it for the next chips' result. The
// frame itself went out, and the next frame follows.
TEST_F(KLink, RepetitionsPastTheirTurnAreLeftOut) {
    Open(4);
    link->m_writeGapMs = 50;
    link->m_pauseStretchMs = 300;
    EXPECT_EQ(link->SetDoneSite(1, 0xFF, 0), 0);
    EXPECT_EQ(link->QuerySiteEn(), 0);
    Bytes want = WithXor({0xFA, 1, 1, 1, 1, 1, 1, 1, 1});
    EXPECT_EQ(peer.Read(10, 5000), want);
    EXPECT_EQ(peer.Read(4, 5000), (Bytes{0xAA, 0x01, 0xFE, 0x00}));
    EXPECT_TRUE(peer.Drain(400).empty());
    EXPECT_TRUE(log.Contains("Automatic: 3 of 4 writes of a frame left out"));
}

TEST_F(KLink, EnablesReachTheDeviceManagerByAlias) {
    Open();
    // Noise first: dropped after its second byte; the enables frame behind it is read.
    peer.Write(Bytes{0x12, 0x34});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Send(WithXor({0xAA, 0x06, 0x03, 0xFF, 0x00, 0x0F}));
    ASSERT_TRUE(WaitFor([&] { return ReportCount() == 1; }));
    const auto& list = reports[0];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].AutoAlias, "A");
    EXPECT_EQ(list[0].Mask, 0xFFu);
    EXPECT_EQ(list[1].AutoAlias, "B");
    EXPECT_EQ(list[1].Mask, 0x00u);
    EXPECT_EQ(list[2].AutoAlias, "C");
    EXPECT_EQ(list[2].Mask, 0x0Fu);
}

TEST_F(KLink, EnablesWhoseCountDisagreesWithTheLengthAreDropped) {
    Open();
    // Length 6 holds 3 enables, the count says 4: the XOR is right, the frame is not.
    Send(WithXor({0xAA, 0x06, 0x04, 0xFF, 0x00, 0x0F}));
    // And the other way: 2 enables announced in a frame with room for 3.
    Send(WithXor({0xAA, 0x06, 0x02, 0xFF, 0x00, 0x0F}));
    ASSERT_TRUE(WaitFor([&] { return log.Contains("Get a damaged packet, discard it"); }));
    EXPECT_TRUE(log.Contains("Get damaged package"));
    // A length too short for any count: dropped at once, not waited on.
    Send(Bytes{0xAA, 0x01});
    // A good frame afterwards still gets through, and is the only one reported.
    Send(WithXor({0xAA, 0x04, 0x01, 0x03}));
    ASSERT_TRUE(WaitFor([&] { return ReportCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ReportCount(), 1u);
    EXPECT_EQ(reports[0].size(), 1u);
}

TEST_F(KLink, ReadyFramesFillTheReadyListOnce) {
    Open();
    Send(WithXor({0xFB, 0, 0, 0, 0, 0, 0, 0, 0}));   // module B
    Send(WithXor({0xFB, 9, 9, 9, 9, 9, 9, 9, 9}));   // module B again, other middle bytes
    ASSERT_TRUE(WaitFor([&] { return log.Contains("Automatic: Get Module B Ready"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(link->ReadyList(), std::vector<int>{2});

    int ready = -5, icStatus = -5;
    EXPECT_EQ(GetICReadySiteByAlias("B", ready, icStatus, link.get()), 1);
    EXPECT_EQ(icStatus, 255);
    EXPECT_EQ(GetICReadySiteByAlias("C", ready, icStatus, link.get()), 0);
    EXPECT_EQ(icStatus, 255);
    // An alias that does not start with a capital letter: -1, the log line, nothing sent.
    EXPECT_EQ(GetICReadySiteByAlias("b", ready, icStatus, link.get()), -1);
    EXPECT_TRUE(log.Contains("Get site index error, AutoAlias=b"));
    EXPECT_EQ(SetDoneSiteByAlias(link.get(), "1", 1, 1), -1);
    EXPECT_TRUE(peer.Drain(50).empty());

    EXPECT_EQ(RemoveReadyByAlias("B", link.get()), 0);
    EXPECT_TRUE(log.Contains("Automatic: Remove Module B Ready Flag"));
    EXPECT_EQ(RemoveReadyByAlias("B", link.get()), -1);
    EXPECT_EQ(GetICReadySiteByAlias("B", ready, icStatus, link.get()), 0);
}

// A handler that writes its frames several times, as the host does: a module's ready frame
// repeated within the span of the host's repetitions holds the same chips, taken once even
// after their job took them off the list; one after the span holds the next chips.
TEST_F(KLink, AReadyFrameRepeatedWithinTheRepetitionSpanIsTakenOnce) {
    Open(4);
    link->m_writeGapMs = 250;   // the host's repetitions span a second
    const Bytes ready = WithXor({0xFA, 1, 0, 0, 0, 0, 0, 0, 0});
    Send(ready);
    ASSERT_EQ(link->ReadyList(), std::vector<int>{1});
    EXPECT_EQ(link->RemoveReady(1), 0);   // the job took the chips
    Send(ready);
    EXPECT_TRUE(link->ReadyList().empty());
    EXPECT_TRUE(log.Contains("Automatic: Module A Ready repeated, passed over"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    Send(ready);
    EXPECT_EQ(link->ReadyList(), std::vector<int>{1});
}

// Done bytes and ready frames exist for modules A to F: a later module would send a done
// frame starting 0x00 and report success.
TEST_F(KLink, ModulesPastFAreRefused) {
    Open();
    for (const char* alias : {"G", "H", "Z"}) {
        EXPECT_EQ(SetDoneSiteByAlias(link.get(), alias, 0xFF, 0xFF), -1) << alias;
        int ready = 0, icStatus = 0;
        EXPECT_EQ(GetICReadySiteByAlias(alias, ready, icStatus, link.get()), -1) << alias;
        EXPECT_TRUE(log.Contains(std::string("Get site index error, AutoAlias=") + alias)) << alias;
    }
    EXPECT_TRUE(peer.Drain(100).empty());
}

// Ready frames that arrive while the host writes a frame are kept: not held up behind the
// write and then thrown away with the line's queue, nor dropped behind an enables frame.
TEST_F(KLink, ReadyFramesArrivingDuringAWriteAreKept) {
    Open();
    link->m_writeGapMs = 400;   // the done frame holds the line this long
    std::thread done([&] { EXPECT_EQ(link->SetDoneSite(1, 0xFF, 0), 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peer.Write(WithXor({0xFB, 0, 0, 0, 0, 0, 0, 0, 0}));   // B
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.Write(WithXor({0xFC, 0, 0, 0, 0, 0, 0, 0, 0}));   // C
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // An enables frame with a ready frame right behind it.
    Bytes burst = WithXor({0xAA, 0x04, 0x01, 0xFF});
    const Bytes d = WithXor({0xFD, 0, 0, 0, 0, 0, 0, 0, 0});
    burst.insert(burst.end(), d.begin(), d.end());
    peer.Write(burst);
    done.join();
    EXPECT_EQ(peer.Read(10), WithXor({0xFA, 1, 1, 1, 1, 1, 1, 1, 1}));
    WaitFor([&] { return link->ReadyList().size() >= 3; }, 2000);
    std::vector<int> list = link->ReadyList();
    std::sort(list.begin(), list.end());
    EXPECT_EQ(list, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(ReportCount(), 1u);
}

// A line that closed (the handler switched off, an adapter unplugged) ends the reader with
// an error line, without spinning on the dead line.
TEST_F(KLink, AClosedLineEndsTheReader) {
    Open();
    peer.CloseLine();
    const double cpu = handlertest::ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LT(handlertest::ProcessCpuMs() - cpu, 150.0);
    EXPECT_TRUE(log.Contains("COM Error: the line of COM41 was closed"));
    // A done frame that cannot go out is a failure, and logged.
    EXPECT_EQ(SetDoneSiteByAlias(link.get(), "A", 0x03, 0xFF), -1);
    EXPECT_TRUE(log.Contains("Automatic: the done report of module A failed, 0 of 10 bytes written, Result=0x03"));
    EXPECT_EQ(link->Close(), 0);
}

TEST_F(KLink, AReadyFrameWithAWrongXorIsDropped) {
    Open();
    Bytes frame = WithXor({0xFC, 1, 2, 3, 4, 5, 6, 7, 8});
    const uint8_t good = frame[9];
    frame[9] ^= 0x55;
    Send(frame);
    ASSERT_TRUE(WaitFor([&] { return log.Contains("Get a damaged packet, discard it"); }));
    EXPECT_TRUE(log.Contains("Get damaged package"));
    EXPECT_TRUE(log.Contains(CString::Formatted("CheckSum should be 0x%02X, but get 0x%X", good, frame[9]).str()));
    EXPECT_TRUE(log.Contains("FC 01 02 03 04 05 06 07 08"));
    EXPECT_TRUE(link->ReadyList().empty());
}

TEST_F(KLink, FillReadSiteAndTheOtherSlots) {
    Open();
    Send(WithXor({0xFA, 0, 0, 0, 0, 0, 0, 0, 0}));
    Send(WithXor({0xFE, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(WaitFor([&] { return link->ReadyList().size() == 2; }));
    int words[2] = {-1, -1};
    EXPECT_EQ(link->FillReadSite(words, 2), 2);
    EXPECT_EQ(words[0], 0x11);   // A and E
    EXPECT_EQ(words[1], 0);
    EXPECT_EQ(link->GetSiteIndex("Site"), -1);   // module S: no such module
    EXPECT_EQ(link->GetSiteAlias(3), "C");
    EXPECT_EQ(link->GetProtocalVersion(), 1);
    EXPECT_EQ(link->versionMajor, 1);
    EXPECT_EQ(link->versionMinor, 0);
    EXPECT_EQ(link->GetName(), "Unknown");
    EXPECT_EQ(link->Close(), 0);
    EXPECT_EQ(link->IsOpen(), 0);
    EXPECT_EQ(link->SetDoneSite(1, 0, 0), -1);   // closed: nothing written
}

TEST(KLinkOpen, OtherModesAndMissingPorts) {
    testsupport::LogCapture log;
    KProtocalCfg cfg;
    CAutoKProtocal link(cfg);
    UartParam p;
    p.port = 42;
    EXPECT_EQ(link.Open(2, &p), -1);
    SetComPortDevice(42, "/nonexistent/k");
    EXPECT_EQ(link.Open(1, &p), -2);
    EXPECT_TRUE(log.Contains("Open com failed ComPort=/nonexistent/k"));
    EXPECT_EQ(link.IsOpen(), 0);
    SetComPortDevice(42, "");
}
