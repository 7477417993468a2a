// Two simulated programmers under a handler link made by the handler factory: the polls
// of both sites, and pumping their GUI threads until each ran its jobs.
#pragma once
#include "integration/handlers/AutoLink.h"
#include "integration/handlers/KProtocol.h"
#include "integration/handlers/tests/PtyPeer.h"
#include "jobs/tests/SiteJobFixture.h"

namespace handlere2e {

using Bytes = std::vector<uint8_t>;

// A K frame with its XOR byte.
inline Bytes Frame(Bytes head) {
    head.push_back(XorOf(head.data(), head.size()));
    return head;
}

class HandlerSites : public jobtest::SiteJobs {
protected:
    void SetUp() override {
        jobtest::SiteJobs::SetUp();
        GlbSetting& s = GetDevMng().m_setting;
        s.SensorInterval = 10;
        s.AutoEn = 1;
        s.AutoScanAndConnect = 0;
        InstallHandlerFactory();
    }
    void TearDown() override {
        for (auto& u : sites)
            if (u.Panel) u.Panel->EnableAutoPoll(0);
        GetDevMng().DisconnectAutomatic(0);
        SetAutomaticFactory(nullptr);
        jobtest::SiteJobs::TearDown();
    }
    void StartPolls() {
        for (int i = 0; i < 2; ++i) {
            Panel(i).EnableAutoPoll(1);
            Panel(i).KickAutoPoll();
        }
    }
    // Pumps both GUI threads until each site ran n jobs and is idle again.
    bool PumpUntilJobs(int n, uint32_t timeoutMs = 20000) {
        const int64_t end = handlertest::NowMs() + timeoutMs;
        while (handlertest::NowMs() < end) {
            bool done = true;
            for (int i = 0; i < 2; ++i) {
                sites[i].Gui->PumpUntil([] { return false; }, 10);
                done = done && handledJobs[i] >= n && Panel(i).StartEnabled();
            }
            if (done) return true;
        }
        return false;
    }
    // Pumps for ms and gives the CPU time the process used meanwhile.
    double CpuWhilePumping(int ms) {
        const double before = handlertest::ProcessCpuMs();
        const int64_t end = handlertest::NowMs() + ms;
        while (handlertest::NowMs() < end)
            for (int i = 0; i < 2; ++i) sites[i].Gui->PumpUntil([] { return false; }, 10);
        return handlertest::ProcessCpuMs() - before;
    }
};

}  // namespace handlere2e
