// The report under many site threads at once: results, site preparation, bottom boards,
// project texts and readers interleave; nothing is lost and the totals agree. Build this
// program with -fsanitize=thread to have the races themselves reported.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "devices/SiteInfo.h"
#include "jobs/reports/Reporter.h"

namespace {

constexpr int kThreads = 8;
constexpr int kJobs = 1500;
constexpr int kSites = 4;   // two threads report for each site

std::string SiteName(int site) { return "SITE-" + std::to_string(site); }

// The word of one socket in one job of one thread: passes, two failure codes, a word that
// counts nothing and a socket without a result.
uint32_t Word(int thread, int job, int socket) {
    switch ((thread * 7 + job * 3 + socket) % 6) {
    case 0:
    case 1: return 0x4000;
    case 2: return 0x2074;
    case 3: return 0x6075;
    case 4: return 0x4001;
    default: return 0;
    }
}
// Two adapters take turns in each socket; socket 7 never names its adapter.
uint64_t AdapterOf(int site, int job, int socket) {
    if (socket == 7) return kNoAdapterSN;
    return 0xA0000000ull + uint64_t(site) * 0x100 + uint64_t(socket) * 0x10 + uint64_t(job % 2);
}

struct Expected {
    int pass = 0, fail = 0;
    std::map<uint32_t, int> codes;
};

bool SiteAddsUp(const SiteReport& site) {
    int pass = 0, fail = 0;
    for (int s = 0; s < kReportSockets; s++) {
        int p = 0, f = 0;
        CReporter::SumSocket(site, s, p, f);
        pass += p;
        fail += f;
    }
    return pass == site.Pass && fail == site.Fail;
}

}  // namespace

TEST(ReporterThreads, TotalsAgreeAfterManyJobsFromEightThreads) {
    CReporter rep;
    for (int s = 0; s < kSites; s++) ASSERT_EQ(rep.AddSiteRecord(SiteName(s).c_str(), "A", 8), 0);

    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&rep, &bad, t] {
            const int site = t % kSites;
            const std::string sn = SiteName(site);
            for (int job = 0; job < kJobs; job++) {
                uint32_t codes[8];
                AdapterCounter counters[8];
                for (int s = 0; s < 8; s++) {
                    codes[s] = Word(t, job, s);
                    counters[s] = AdapterCounter{uint32_t(job), 100000, uint32_t(s), 0, AdapterOf(site, job, s)};
                }
                if (rep.UpdateSite(sn.c_str(), codes, counters, 8) != 0) bad++;
            }
        });
    }
    // Site preparation and the job worker's bottom-board copy, again and again.
    std::thread preparer([&] {
        BottomBoardInfo board;
        board.Present = 1;
        for (uint64_t i = 0; !done.load(); i++) {
            for (int s = 0; s < kSites; s++) {
                rep.AddSiteRecord(SiteName(s).c_str(), "Renamed", 1);
                board.UID = i % 3;
                rep.UpdateSiteBottomBoard(SiteName(s).c_str(), board);
            }
            rep.AddSiteRecord(("LATE-" + std::to_string(i % 16)).c_str(), "L", 8);
        }
    });
    // Readers: every copy adds up, whatever moment it was taken at.
    std::thread reader([&] {
        while (!done.load()) {
            for (const SiteReport& site : rep.GetSiteReports())
                if (!SiteAddsUp(site)) bad++;
            int pass = 0, fail = 0;
            rep.GetSiteTotals(SiteName(1).c_str(), pass, fail);
            rep.GetSocketTotals(SiteName(2).c_str(), 3, pass, fail);
        }
    });
    for (std::thread& t : threads) t.join();
    done = true;
    preparer.join();
    reader.join();
    EXPECT_EQ(bad.load(), 0);

    // What every site, socket and adapter must hold.
    std::map<std::string, Expected> site;
    std::map<std::pair<std::string, int>, Expected> socket;
    std::map<std::tuple<std::string, int, uint64_t>, Expected> adapter;
    for (int t = 0; t < kThreads; t++) {
        const std::string sn = SiteName(t % kSites);
        for (int job = 0; job < kJobs; job++) {
            for (int s = 0; s < 8; s++) {
                const uint64_t adp = AdapterOf(t % kSites, job, s);
                if (adp == kNoAdapterSN) continue;
                const uint32_t w = Word(t, job, s);
                for (Expected* e : {&site[sn], &socket[{sn, s}], &adapter[{sn, s, adp}]}) {
                    if (w == 0x4000) e->pass++;
                    else if (w & 0x2000) e->fail++, e->codes[w]++;
                }
            }
        }
    }
    const std::vector<SiteReport> all = rep.GetSiteReports();
    int counted = 0;
    for (const SiteReport& r : all) {
        const std::string sn = r.SiteSN.str();
        if (sn.rfind("LATE-", 0) == 0) {
            EXPECT_EQ(r.Pass + r.Fail, 0);
            continue;
        }
        counted++;
        SCOPED_TRACE(sn);
        EXPECT_EQ(r.SiteAlias, "A");
        EXPECT_EQ(r.Pass, site[sn].pass);
        EXPECT_EQ(r.Fail, site[sn].fail);
        int pass = -1, fail = -1;
        ASSERT_EQ(rep.GetSiteTotals(sn.c_str(), pass, fail), 0);
        EXPECT_EQ(pass, site[sn].pass);
        EXPECT_EQ(fail, site[sn].fail);
        for (int s = 0; s < 8; s++) {
            const Expected& inSocket = socket[std::make_pair(sn, s)];
            ASSERT_EQ(rep.GetSocketTotals(sn.c_str(), s, pass, fail), 0);
            EXPECT_EQ(pass, inSocket.pass) << "socket " << s;
            EXPECT_EQ(fail, inSocket.fail) << "socket " << s;
            EXPECT_EQ(r.Adapters[s].size(), s == 7 ? 0u : 2u);
            for (const AdapterStat& a : r.Adapters[s]) {
                const Expected& e = adapter[std::make_tuple(sn, s, a.AdapterSN)];
                EXPECT_EQ(a.Pass, e.pass);
                EXPECT_EQ(a.Fail, e.fail);
                const std::map<uint32_t, int> codes(a.ErrCodes.begin(), a.ErrCodes.end());
                EXPECT_EQ(codes, e.codes);
                EXPECT_EQ(a.Limit, 100000u);
                EXPECT_EQ(a.FailCount, uint32_t(s));
            }
        }
    }
    EXPECT_EQ(counted, kSites);
}

// The loader and the operation window write the project texts while report readers (the
// remote service, the windows) read them on their own threads.
TEST(ReporterThreads, ProjectTextsAreWrittenAndReadUnderTheLock) {
    CReporter rep;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; i++) {
            const std::string n = std::to_string(i);
            rep.SetBuildInfo(("v" + n).c_str(), "t", "a", "pc", ("a longer description, number " + n).c_str());
            rep.SetChipTexts("m", ("CHIP-" + n).c_str(), "PKG", "ADP");
            rep.SetChecksumTexts(("0x" + n).c_str(), "CRC32");
            rep.SetFuncMode(i % 2 ? "Program" : "Verify");
            rep.SetCommandSequence(("Erase --> Program --> Verify " + n).c_str());
            if (i % 100 == 0) rep.SetProjectLoaded(("/p/" + n + ".kxp").c_str());
            if (i % 250 == 0) rep.Reset();
            if (i % 300 == 0) rep.ClearStatistic();
        }
        done = true;
    });
    size_t seen = 0;
    while (!done.load()) {
        const ReportProjectTexts t = rep.GetProjectTexts();
        seen += t.ChipName.GetLength() + t.Description.GetLength() + t.CommandSequence.GetLength();
    }
    writer.join();
    EXPECT_EQ(rep.GetProjectTexts().ChipName, "CHIP-1999");
    EXPECT_GE(seen, 0u);
}
