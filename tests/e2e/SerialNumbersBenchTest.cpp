// Serial numbers over a production run: two simulated 8-socket programmers run 200
// Program jobs at once through their site panels, with failed chips scripted job by job,
// on the provider bound to the test generator. What the programmers record as programmed
// holds every number once, and every failed chip's number is programmed later from the
// reuse queue.
#include <algorithm>
#include <map>
#include <set>

#include "jobs/JobSerialNumbers.h"
#include "jobs/tests/SiteJobFixture.h"
#include "perchip/tests/SNTestSupport.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SiteCommands.h"

using namespace jobtest;

namespace {

class BenchSerialNumbers : public SiteJobs {
protected:
    void SetUp() override {
        SiteJobs::SetUp();
        if (HasFatalFailure()) return;
        for (int i = 0; i < 2; ++i) {
            progsim::ForgetIdentity(Sim(i));
            progsim::ClearDownloadState(Sim(i));
        }
        sntest::InstallGenerator("testgen", "TestGen");
        sntest::SetConfig(provider, "");
        provider.SetRange(1, 100000);
        ASSERT_TRUE(provider.LoadSNGenerator("TestGen"));
        serials.SetProjectView({[] { return true; }, [] { return false; }});
        serials.SetClient(nullptr);
        for (int i = 0; i < 2; ++i) Panel(i).SetSerialNumbers(&serials);
    }

    // One job on each site at once; false when either did not end in time.
    bool RunBoth() {
        int before[2];
        for (int i = 0; i < 2; ++i) {
            before[i] = sites[i].View.Enabled;
            if (Panel(i).OnStart() != 0) return false;
        }
        auto done = [&](int i) { return sites[i].View.Enabled > before[i]; };
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!(done(0) && done(1))) {
            if (std::chrono::steady_clock::now() > limit) return false;
            for (int i = 0; i < 2; ++i) sites[i].Gui->PumpUntil([&] { return done(i); }, 5);
        }
        for (int i = 0; i < 2; ++i) sites[i].Gui->Pump();   // the results posted last
        return true;
    }

    sntest::Provider provider;
    CJobSerialNumbers serials{&provider};
};

}  // namespace

TEST_F(BenchSerialNumbers, TwoHundredJobsProgramEveryNumberOnceAndReuseTheFailedOnes) {
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    int failedChips = 0;
    for (int job = 0; job < 100; ++job) {
        for (int i = 0; i < 2; ++i) {
            std::vector<uint32_t> codes(8, 0);
            for (auto& c : codes)
                if (next() % 7 == 0) {
                    c = 0x2071;
                    ++failedChips;
                }
            Sim(i).QueueJobCodes(codes);
        }
        ASSERT_TRUE(RunBoth()) << "job " << job;
    }
    ASSERT_GT(failedChips, 50);
    // Jobs without failures until every number handed back was programmed.
    for (int drain = 0; drain < 20 && !provider.GetReuseQueue().empty(); ++drain) ASSERT_TRUE(RunBoth());
    EXPECT_TRUE(provider.GetReuseQueue().empty());

    std::map<uint32_t, int> downloads;   // index -> times downloaded
    std::vector<uint32_t> programmed;
    for (int i = 0; i < 2; ++i) {
        const auto st = progsim::GetDownloadState(Sim(i));
        for (const auto& message : st.MultiSN)
            for (const auto& e : message) {
                ++downloads[e.Index];
                EXPECT_EQ(e.Data, sntest::TestData(e.Index));
            }
        for (const auto& e : st.ProgrammedSN) programmed.push_back(e.Index);
    }
    std::set<uint32_t> distinct(programmed.begin(), programmed.end());
    EXPECT_EQ(distinct.size(), programmed.size()) << "a number was programmed twice";
    // Every number handed out was programmed: the failed chips' numbers later, from the
    // reuse queue (downloaded once per failed chip, plus the job that programmed it).
    int again = 0;
    for (const auto& [index, times] : downloads) {
        EXPECT_TRUE(distinct.count(index)) << "number " << index << " never programmed";
        again += times - 1;
    }
    EXPECT_EQ(again, failedChips);
    EXPECT_EQ(distinct.size(), size_t(provider.GetProgramIndex() - 1));
    EXPECT_EQ(Site(0).FailCnt[0] + Site(1).FailCnt[0], uint32_t(failedChips));
}
