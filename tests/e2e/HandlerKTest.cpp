// Two simulated programmers driven by a K handler on a pseudo-terminal: the handler reports
// chips ready, each site's poll starts its job by itself, and the handler receives each
// site's done frame with the sockets' pass/fail bytes.
#include <algorithm>

#include "tests/e2e/HandlerSites.h"

using handlere2e::Bytes;
using handlere2e::Frame;
using handlertest::PtyPeer;

namespace {

class HandlerK : public handlere2e::HandlerSites {
protected:
    void SetUp() override {
        handlere2e::HandlerSites::SetUp();
        ASSERT_TRUE(peer.Ok());
        GlbSetting& s = GetDevMng().m_setting;
        s.AutoProtocal = "KProtocal";
        s.KProtocal.Comm = "UART";
        s.KProtocal.CommUartPort = 71;
        s.KProtocal.DumpPackEn = 1;
        s.KProtocal.SendTryCnt = 1;
        s.KProtocal.DelayModule = 0;
        s.SiteMap = {{"A1", "A"}, {"A2", "B"}};
        ASSERT_EQ(GetDevMng().ConnectAutomatic(""), 0);
        link = static_cast<CAutoKProtocal*>(GetDevMng().m_pAutomatic);
        ASSERT_NE(link, nullptr);
        link->m_writeGapMs = 0;
        link->m_gatherMs = 20;
        // The site-enables question of the connect.
        EXPECT_EQ(peer.Read(4), (Bytes{0xAA, 0x01, 0xFE, 0x00}));
    }
    PtyPeer peer{71};
    CAutoKProtocal* link = nullptr;
};

}  // namespace

TEST_F(HandlerK, ReadyModulesStartTheirSitesAndGetTheirDoneFrames) {
    // Nothing is ready: the polls ask the handler link and start nothing.
    for (int i = 0; i < 2; ++i) {
        Panel(i).EnableAutoPoll(1);
        Panel(i).KickAutoPoll();
    }
    PumpUntilJobs(1, 300);
    EXPECT_EQ(handledJobs[0] + handledJobs[1], 0);

    // The handler puts chips into module A, then module B.
    peer.Write(Frame({0xFA, 0, 0, 0, 0, 0, 0, 0, 0}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.Write(Frame({0xFB, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(PumpUntilJobs(1));
    EXPECT_TRUE(log.Contains("Automatic: Find A1 Ready"));
    EXPECT_TRUE(log.Contains("Automatic: Find A2 Ready"));
    EXPECT_TRUE(log.Contains("Automatic: Remove Module A Ready Flag"));
    EXPECT_TRUE(log.Contains("Automatic: Remove Module B Ready Flag"));

    // Each site's done frame: every socket passed.
    Bytes wire = peer.Read(20);
    ASSERT_EQ(wire.size(), 20u);
    std::vector<Bytes> frames{Bytes(wire.begin(), wire.begin() + 10), Bytes(wire.begin() + 10, wire.end())};
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames[0], Frame({0xFA, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(frames[1], Frame({0xFB, 1, 1, 1, 1, 1, 1, 1, 1}));

    // The ready list is empty again: no second job.
    PumpUntilJobs(2, 300);
    EXPECT_EQ(handledJobs[0], 1);
    EXPECT_EQ(handledJobs[1], 1);
    EXPECT_TRUE(link->ReadyList().empty());
}
