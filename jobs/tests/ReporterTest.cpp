// The report model's tables: what a job's socket words count, per site, socket and adapter.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "devices/SiteInfo.h"
#include "jobs/reports/Reporter.h"

namespace {

// Takes the serial number first because tests nearly always give it, while the struct holds it
// last. The fourth field stays 0 here.
AdapterCounter Counter(uint64_t sn, uint32_t current = 0, uint32_t limit = 0, uint32_t fail = 0) {
    return AdapterCounter{current, limit, fail, 0, sn};
}

// Eight sockets, adapter serial numbers 0xA1..0xA8.
struct Job {
    // A word of 0 counts as neither pass nor fail, so a test sets only the sockets it cares about.
    std::vector<uint32_t> codes = std::vector<uint32_t>(8, 0);
    std::vector<AdapterCounter> counters;
    Job() {
        for (uint64_t i = 0; i < 8; i++) counters.push_back(Counter(0xA1 + i));
    }
    // The count is not checked against the vectors. Assigning a shorter list to codes shrinks it:
    // after codes = {0x4000, 0x2074} the count passed here must be at most 2.
    int ReportTo(CReporter& r, const char* sn, int count = 8) const {
        return r.UpdateSite(sn, codes.data(), counters.data(), count);
    }
};

struct Totals {
    // Starts at -1, which no count can be, so a lookup that leaves its outputs alone cannot pass
    // for a total of zero.
    int pass = -1, fail = -1;
    bool operator==(const Totals&) const = default;
};
// Lets a failed comparison print as {pass,fail}. It stays in the same namespace as Totals so that
// GoogleTest finds it by argument-dependent lookup.
std::ostream& operator<<(std::ostream& os, const Totals& t) { return os << "{" << t.pass << "," << t.fail << "}"; }

// Drops the result code, so a test that cares about an unknown site calls GetSiteTotals itself.
Totals SiteTotals(const CReporter& r, const char* sn) {
    Totals t;
    r.GetSiteTotals(sn, t.pass, t.fail);
    return t;
}
Totals SocketTotals(const CReporter& r, const char* sn, int socket) {
    Totals t;
    r.GetSocketTotals(sn, socket, t.pass, t.fail);
    return t;
}

// Returns a copy taken at the time of the call, so later jobs do not show in it and a test must
// ask again. Pointers from CurrentAdapter belong to that copy and are compared only with its own
// entries. A missing site records a failure, yet the test goes on with an empty report.
SiteReport Site(const CReporter& r, const char* sn) {
    for (const SiteReport& s : r.GetSiteReports())
        if (s.SiteSN == sn) return s;
    ADD_FAILURE() << "no site " << sn;
    return {};
}

class Reporter : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts with site S1, eight
    // sockets and no counts. If adding the site fails, the test body is skipped.
    void SetUp() override { ASSERT_EQ(rep.AddSiteRecord("S1", "Alias1", 8), 0); }
    CReporter rep;
};

}  // namespace

TEST(ReporterWords, EachWordCountsAsTheTableSays) {
    // The word 0x6000 is the pass word 0x4000 together with 0x2000, the bit that 0x2074 also has.
    // It must count as one failure under the full word 0x6000, not as a pass and not under a
    // stripped code.
    struct Case {
        uint32_t word;
        int pass, fail;
        bool code;   // counted under its word in the adapter's error codes
    } cases[] = {
        {0x4000, 1, 0, false},   // the one pass word
        {0x2074, 0, 1, true},    // a failure with its code
        {0x6000, 0, 1, true},    // the fail bit decides, whatever else is set
        {0x4001, 0, 0, false},   // not exactly the pass word, no fail bit
        {0x0000, 0, 0, false},   // a socket without a result
        {0x0074, 0, 0, false},   // an unknown code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << c.word);
        // A new report for each word, so the totals below come from exactly one socket result.
        CReporter rep;
        ASSERT_EQ(rep.AddSiteRecord("S1", "A", 1), 0);
        const AdapterCounter counter = Counter(0x77, 5, 100, 2);
        ASSERT_EQ(rep.UpdateSite("S1", &c.word, &counter, 1), 0);
        EXPECT_EQ(SiteTotals(rep, "S1"), (Totals{c.pass, c.fail}));
        EXPECT_EQ(SocketTotals(rep, "S1", 0), (Totals{c.pass, c.fail}));
        const SiteReport site = Site(rep, "S1");
        ASSERT_EQ(site.Adapters[0].size(), 1u);   // the adapter is known even when nothing counted
        const AdapterStat& adp = site.Adapters[0][0];
        EXPECT_EQ(adp.AdapterSN, 0x77u);
        EXPECT_EQ(adp.Pass, c.pass);
        EXPECT_EQ(adp.Fail, c.fail);
        if (c.code) {
            EXPECT_EQ(adp.ErrCodes, (std::map<uint32_t, int32_t>{{c.word, 1}}));
        } else {
            EXPECT_TRUE(adp.ErrCodes.empty());
        }
        // The current adapter must be the entry inside this same copy, hence the comparison of
        // addresses rather than values.
        EXPECT_EQ(site.CurrentAdapter(0), &site.Adapters[0][0]);
    }
}

TEST_F(Reporter, FailuresAreCountedPerAdapterAndWord) {
    Job job;
    // Four sockets pass, three fail and one has no result. Over four jobs that gives 4 x 4 = 16
    // passes and 3 x 4 = 12 failures.
    job.codes = {0x4000, 0x2074, 0x2075, 0x4000, 0, 0x2074, 0x4000, 0x4000};
    for (int i = 0; i < 3; i++) ASSERT_EQ(job.ReportTo(rep, "S1"), 0);
    // Only the second socket's code changes for the fourth job, so its one adapter ends with two
    // codes, counted 3 and 1, whose sum is its 4 failures.
    job.codes[1] = 0x2075;
    ASSERT_EQ(job.ReportTo(rep, "S1"), 0);

    EXPECT_EQ(SiteTotals(rep, "S1"), (Totals{16, 12}));
    const SiteReport site = Site(rep, "S1");
    EXPECT_EQ(site.Adapters[1][0].ErrCodes, (std::map<uint32_t, int32_t>{{0x2074, 3}, {0x2075, 1}}));
    EXPECT_EQ(site.Adapters[2][0].ErrCodes, (std::map<uint32_t, int32_t>{{0x2075, 4}}));
    const Totals expected[8] = {{4, 0}, {0, 4}, {0, 4}, {4, 0}, {0, 0}, {0, 4}, {4, 0}, {4, 0}};
    for (int s = 0; s < 8; s++) EXPECT_EQ(SocketTotals(rep, "S1", s), expected[s]) << "socket " << s;
}

TEST_F(Reporter, AnAdapterWithoutSerialNumberCountsNowhere) {
    Job job;
    job.codes = {0x4000, 0x2074, 0x4000, 0, 0, 0, 0, 0};
    // Wear values are given along with the missing serial number, to show that they do not create
    // an adapter entry either.
    job.counters[0] = Counter(kNoAdapterSN, 1, 2, 3);
    job.counters[1] = Counter(kNoAdapterSN);
    // With a count of 3, a pass and a failure fall on unnamed adapters and only the third socket's
    // pass is counted.
    ASSERT_EQ(job.ReportTo(rep, "S1", 3), 0);

    EXPECT_EQ(SiteTotals(rep, "S1"), (Totals{1, 0}));   // socket 3 only
    EXPECT_EQ(SocketTotals(rep, "S1", 0), (Totals{0, 0}));
    EXPECT_EQ(SocketTotals(rep, "S1", 1), (Totals{0, 0}));
    const SiteReport site = Site(rep, "S1");
    EXPECT_TRUE(site.Adapters[0].empty());
    EXPECT_TRUE(site.Adapters[1].empty());
    EXPECT_EQ(site.CurrentAdapter(0), nullptr);

    // A socket whose adapter was known loses its current adapter when the next job names none.
    job.counters[0] = Counter(0x55);
    // A count of 1 reports only the first socket. Its pass brings the site total from 1 to 2.
    ASSERT_EQ(job.ReportTo(rep, "S1", 1), 0);
    ASSERT_NE(Site(rep, "S1").CurrentAdapter(0), nullptr);
    job.counters[0] = Counter(kNoAdapterSN);
    ASSERT_EQ(job.ReportTo(rep, "S1", 1), 0);
    // Only the current adapter is dropped. The pass counted earlier for 0x55 stays in the total,
    // and this job's pass word adds nothing, so the total is still 2.
    EXPECT_EQ(Site(rep, "S1").CurrentAdapter(0), nullptr);
    EXPECT_EQ(SiteTotals(rep, "S1"), (Totals{2, 0}));
}

TEST_F(Reporter, WearCountersAreTheLastReportedPerAdapter) {
    Job job;
    job.codes[0] = 0x4000;
    job.counters[0] = Counter(0x10, 100, 5000, 1);
    ASSERT_EQ(job.ReportTo(rep, "S1", 1), 0);
    job.counters[0] = Counter(0x10, 101, 5000, 1);
    // The same serial number updates the existing entry: Current goes from 100 to 101 instead of
    // adding up, while Pass rises to 2.
    ASSERT_EQ(job.ReportTo(rep, "S1", 1), 0);
    // Another adapter in the same socket: its own entry, the first keeps its last values.
    job.counters[0] = Counter(0x20, 7, 9000, 0xFFFFFFFF);
    // The value 0xFFFFFFFF must come back unchanged as the failure count, neither clamped nor
    // turned into 0.
    ASSERT_EQ(job.ReportTo(rep, "S1", 1), 0);

    const SiteReport site = Site(rep, "S1");
    ASSERT_EQ(site.Adapters[0].size(), 2u);
    const AdapterStat& first = site.Adapters[0][0];
    const AdapterStat& second = site.Adapters[0][1];
    EXPECT_EQ(first.AdapterSN, 0x10u);
    EXPECT_EQ((std::vector<uint32_t>{first.Current, first.Limit, first.FailCount}),
              (std::vector<uint32_t>{101, 5000, 1}));
    EXPECT_EQ(first.Pass, 2);
    EXPECT_EQ(second.AdapterSN, 0x20u);
    EXPECT_EQ((std::vector<uint32_t>{second.Current, second.Limit, second.FailCount}),
              (std::vector<uint32_t>{7, 9000, 0xFFFFFFFF}));
    EXPECT_EQ(second.Pass, 1);
    // Entries keep the order in which the adapters were first seen, and the current one follows
    // the latest job, here the second entry.
    EXPECT_EQ(site.CurrentAdapter(0), &site.Adapters[0][1]);
    // The socket total spans its adapters: 2 passes from 0x10 and 1 from 0x20.
    EXPECT_EQ(SocketTotals(rep, "S1", 0), (Totals{3, 0}));
}

TEST_F(Reporter, AnAdapterMovedToAnotherSocketIsCountedThereSeparately) {
    Job job;
    job.codes = {0x4000, 0x2074};
    job.counters[0] = Counter(0xAD);
    // First job: 0xAD passes in socket 0 and 0xA2 fails in socket 1.
    ASSERT_EQ(job.ReportTo(rep, "S1", 2), 0);
    job.counters[0] = Counter(0xA1);
    job.counters[1] = Counter(0xAD);
    job.codes = {0x4000, 0x4000};
    // Second job: 0xA1 passes in socket 0 and 0xAD passes in socket 1. Each socket now has two
    // entries, and 0xAD has one in both.
    ASSERT_EQ(job.ReportTo(rep, "S1", 2), 0);

    const SiteReport site = Site(rep, "S1");
    ASSERT_EQ(site.Adapters[0].size(), 2u);
    ASSERT_EQ(site.Adapters[1].size(), 2u);
    EXPECT_EQ(site.Adapters[0][0].AdapterSN, 0xADu);
    EXPECT_EQ(site.Adapters[1][1].AdapterSN, 0xADu);
    EXPECT_EQ(site.Adapters[1][1].Pass, 1);
    // The failure in socket 1 belongs to 0xA2, so 0xAD's entry there has one pass and no failure,
    // although the socket total is {1,1}.
    EXPECT_EQ(site.Adapters[1][1].Fail, 0);
    EXPECT_EQ(SocketTotals(rep, "S1", 0), (Totals{2, 0}));
    EXPECT_EQ(SocketTotals(rep, "S1", 1), (Totals{1, 1}));
    EXPECT_EQ(SiteTotals(rep, "S1"), (Totals{3, 1}));
}

TEST_F(Reporter, AResultForAnUnknownSiteChangesNothing) {
    Job job;
    job.codes.assign(8, 0x4000);
    // Gives S1 a total of 8 first, so a result wrongly credited to it by the calls below would
    // show as more than 8.
    ASSERT_EQ(job.ReportTo(rep, "S1"), 0);
    EXPECT_EQ(job.ReportTo(rep, "S2"), -3);
    EXPECT_EQ(job.ReportTo(rep, "s1"), -3);   // serial numbers are case-sensitive
    // A null serial number is answered like an unknown site.
    EXPECT_EQ(job.ReportTo(rep, nullptr), -3);
    int pass = 7, fail = 7;
    EXPECT_EQ(rep.GetSiteTotals("S2", pass, fail), -3);
    EXPECT_EQ(rep.GetSocketTotals("S2", 0, pass, fail), -3);
    EXPECT_EQ(SiteTotals(rep, "S1"), (Totals{8, 0}));
    ASSERT_EQ(rep.GetSiteReports().size(), 1u);
}

TEST_F(Reporter, AtMostEightSocketsAreLookedAt) {
    std::vector<uint32_t> codes(9, 0x4000);
    // The same serial number sits in every socket on purpose: sockets are counted separately, so
    // eight passes are expected rather than one.
    std::vector<AdapterCounter> counters(9, Counter(0x1));
    ASSERT_EQ(rep.UpdateSite("S1", codes.data(), counters.data(), 9), 0);
    EXPECT_EQ(SiteTotals(rep, "S1"), (Totals{8, 0}));
    // A negative count is accepted with result 0 and counts nothing, so the total stays at 8.
    ASSERT_EQ(rep.UpdateSite("S1", codes.data(), counters.data(), -1), 0);
    EXPECT_EQ(SiteTotals(rep, "S1"), (Totals{8, 0}));
    int pass = 0, fail = 0;
    // Valid socket indexes are 0 to 7. Index 8 is the first one past the end.
    EXPECT_EQ(rep.GetSocketTotals("S1", 8, pass, fail), -3);
    EXPECT_EQ(rep.GetSocketTotals("S1", -1, pass, fail), -3);
}

TEST_F(Reporter, ASiteIsAddedOnceAndKeepsItsCountsAndFirstAlias) {
    Job job;
    job.codes[0] = 0x4000;
    ASSERT_EQ(job.ReportTo(rep, "S1", 1), 0);
    // Adding a known site again succeeds but takes nothing from the call: the alias, the socket
    // count of 1 and a fresh start are all ignored. A repeated project download therefore does not
    // lose counts.
    EXPECT_EQ(rep.AddSiteRecord("S1", "Renamed", 1), 0);
    const SiteReport site = Site(rep, "S1");
    EXPECT_EQ(site.SiteAlias, "Alias1");
    EXPECT_EQ(site.SocketCount, 8);
    EXPECT_EQ(site.Pass, 1);

    // From a site record: serial number, alias and socket count.
    SiteInfo info;
    // S0 sorts before S1, which is why the site added last is read at index 0 below.
    info.SN = "S0";
    info.Alias = "Zero";
    info.AdpNum = 1;
    EXPECT_EQ(rep.AddSite(&info), 0);
    EXPECT_EQ(rep.AddSite(nullptr), -3);
    const std::vector<SiteReport> all = rep.GetSiteReports();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].SiteSN, "S0");
    EXPECT_EQ(all[0].SiteAlias, "Zero");
    EXPECT_EQ(all[0].SocketCount, 1);
    // What a site holds before a bottom board has been reported: Present is -1, which differs from
    // both 0 and 1, and the UID is the same marker that stands for a missing adapter serial
    // number.
    EXPECT_EQ(all[0].BottomBoard.Present, -1);
    EXPECT_EQ(all[0].BottomBoard.UID, kNoAdapterSN);
    EXPECT_EQ(all[0].Pass + all[0].Fail, 0);
}

TEST(ReporterSites, SitesComeInByteOrderOfTheirSerialNumbers) {
    CReporter rep;
    // The comparison is by byte, not by number or locale: B (0x42) comes before a (0x61), and a10
    // before a9 because 1 is less than 9. The byte 0xC3 must be compared as unsigned, or it would
    // come first instead of last.
    for (const char* sn : {"b", "B", "a10", "a9", "\xC3\xA9", "A"}) ASSERT_EQ(rep.AddSiteRecord(sn, "", 8), 0);
    std::vector<std::string> order;
    for (const SiteReport& s : rep.GetSiteReports()) order.push_back(s.SiteSN.str());
    EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "a10", "a9", "b", "\xC3\xA9"}));
}

TEST_F(Reporter, TheBottomBoardIsReplacedOnlyByAnotherUID) {
    BottomBoardInfo board;
    board.Present = 1;
    std::strcpy(board.Name, "QB01");
    board.UID = 0x1234;
    // The first board is stored because its UID differs from the marker a new site starts with.
    rep.UpdateSiteBottomBoard("S1", board);
    rep.UpdateSiteBottomBoard("nobody", board);   // ignored
    EXPECT_EQ(std::string(Site(rep, "S1").BottomBoard.Name), "QB01");

    BottomBoardInfo renamed = board;
    std::strcpy(renamed.Name, "QB02");
    renamed.Present = 0;
    // The UID is still 0x1234, so the whole update is dropped, including the new name and the
    // Present value of 0.
    rep.UpdateSiteBottomBoard("S1", renamed);
    BottomBoardInfo kept = Site(rep, "S1").BottomBoard;
    EXPECT_EQ(std::string(kept.Name), "QB01");
    EXPECT_EQ(kept.Present, 1);

    BottomBoardInfo other = renamed;
    // Changing only the UID is enough for the same name and Present value to be taken over now.
    other.UID = 0x5678;
    rep.UpdateSiteBottomBoard("S1", other);
    kept = Site(rep, "S1").BottomBoard;
    EXPECT_EQ(std::string(kept.Name), "QB02");
    EXPECT_EQ(kept.Present, 0);
    EXPECT_EQ(kept.UID, 0x5678u);
    ASSERT_EQ(rep.GetSiteReports().size(), 1u);

    // The site record's fields, as the job worker hands them over.
    SiteInfo info;
    info.BtmBoardFlag = 1;
    // The name fills the field with no room for a closing zero, so the check below compares 16
    // bytes with memcmp instead of reading it as a C string.
    std::memcpy(info.BtmBoardName, "DBK05-ABCDEFGHIJ", 16);   // all 16 bytes used
    info.BtmBoardUID = 0xCAFE;
    const BottomBoardInfo copy = BottomBoardOf(info);
    EXPECT_EQ(copy.Present, 1);
    EXPECT_EQ(std::memcmp(copy.Name, "DBK05-ABCDEFGHIJ", 16), 0);
    EXPECT_EQ(copy.UID, 0xCAFEu);
}

TEST(ReporterProject, LoadAndResetFillAndEmptyTheTexts) {
    CReporter rep;
    // Here the computer name comes before the description. The texts read back below are distinct,
    // so two swapped arguments would be noticed.
    rep.SetBuildInfo("7.1.2", "2026/12/01", "Ann", "BENCH-PC", "a project");
    rep.SetChipTexts("Maker", "CHIP-X", "TSOP48", "ADP-48");
    rep.SetChecksumTexts("0x0001ABCD", "CRC32");
    rep.SetFuncMode("Program");
    rep.SetCommandSequence("Erase --> Program --> Verify");
    rep.SetProjectLoaded("/projects/one.kxp");
    ASSERT_EQ(rep.AddSiteRecord("S1", "A1", 8), 0);

    ReportProjectTexts t = rep.GetProjectTexts();
    EXPECT_EQ(t.ProjectName, "/projects/one.kxp");
    EXPECT_EQ(t.BuildVersion, "7.1.2");
    EXPECT_EQ(t.BuildTime, "2026/12/01");
    EXPECT_EQ(t.Author, "Ann");
    EXPECT_EQ(t.BuildOn, "BENCH-PC");
    EXPECT_EQ(t.Description, "a project");
    EXPECT_EQ(t.ChipName, "CHIP-X");
    EXPECT_EQ(t.Package, "TSOP48");
    EXPECT_EQ(t.Adapter, "ADP-48");
    EXPECT_EQ(t.CheckSum, "0x0001ABCD");
    EXPECT_EQ(t.CheckSumType, "CRC32");
    // The time comes from the clock, so only its form is checked.
    EXPECT_TRUE(std::regex_match(t.TimeWhenLoad.str(), std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)")))
        << t.TimeWhenLoad.str();
    // One byte less than the array is offered, so the zeroed last byte ends the name even if
    // gethostname does not.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    // A host name of up to 63 characters is reported. From 64 on, the text is expected to be empty
    // rather than cut short.
    EXPECT_EQ(t.ExecPC, std::strlen(host) < 64 ? host : "");

    rep.Reset();
    t = rep.GetProjectTexts();
    EXPECT_EQ(t.Package, "TSOP48");   // until the next chip record
    // Collected by pointer, so one loop covers these texts without copying them. Package is left
    // out because it outlives the reset.
    for (const CString* text : {&t.BuildVersion, &t.ProjectName, &t.BuildTime, &t.BuildOn, &t.Author, &t.Description,
                                &t.ChipName, &t.Adapter, &t.CheckSum, &t.CheckSumType, &t.TimeWhenLoad,
                                &t.CurrentTime, &t.FuncMode, &t.ExecPC, &t.CommandSequence})
        EXPECT_TRUE(text->IsEmpty()) << text->str();
    EXPECT_TRUE(rep.GetSiteReports().empty());   // a new project starts without sites
}

// Clearing the statistics zeroes the counts but keeps the sites: jobs that finish after a
// clear are counted (the sites are added again only by the next project download).
TEST_F(Reporter, JobsAfterAClearKeepCounting) {
    rep.SetFuncMode("Program");
    rep.SetCommandSequence("Program --> Verify");
    rep.SetChipTexts("", "CHIP", "PKG", "ADP");
    BottomBoardInfo board;
    board.Present = 1;
    board.UID = 0x99;
    // The bottom board describes the site and is not a count, so it must outlive the clear below.
    rep.UpdateSiteBottomBoard("S1", board);
    Job job;
    job.codes = {0x4000, 0x2074};
    ASSERT_EQ(job.ReportTo(rep, "S1", 2), 0);
    const int32_t numbers[2] = {41, -1};
    // Stored so that the clear has serial numbers to remove. The check after this shows that they
    // were really there.
    ASSERT_EQ(rep.SetSocketSerialNumbers("S1", numbers, 2), 0);
    EXPECT_EQ(Site(rep, "S1").LastSN[0], 41);

    // Narrower than Reset: counts, adapters, serial numbers, mode and command sequence go, while
    // the site, its alias, its board and the chip name stay.
    EXPECT_EQ(rep.ClearStatistic(), 0);
    EXPECT_EQ(SiteTotals(rep, "S1"), (Totals{0, 0}));
    SiteReport site = Site(rep, "S1");
    EXPECT_FALSE(site.HasSerialNumbers()) << "the last serial numbers go with the counts";
    EXPECT_EQ(site.SiteAlias, "Alias1");
    EXPECT_EQ(site.BottomBoard.UID, 0x99u);
    for (int s = 0; s < kReportSockets; s++) {
        EXPECT_TRUE(site.Adapters[s].empty());
        EXPECT_EQ(site.CurrentAdapter(s), nullptr);
    }
    const ReportProjectTexts t = rep.GetProjectTexts();
    EXPECT_TRUE(t.FuncMode.IsEmpty());
    EXPECT_TRUE(t.CommandSequence.IsEmpty());
    EXPECT_EQ(t.ChipName, "CHIP");

    // No site is added between the clear and this job. The result 0 shows that S1 is still known,
    // and {1,1} that counting began again from zero.
    EXPECT_EQ(job.ReportTo(rep, "S1", 2), 0);
    EXPECT_EQ(SiteTotals(rep, "S1"), (Totals{1, 1}));
    EXPECT_EQ(SocketTotals(rep, "S1", 1), (Totals{0, 1}));
}

TEST(ReporterInstance, TheProcessReportIsTheDeviceLayersAndTheLoadersReport) {
    CReporter& one = CReporter::Instance();
    EXPECT_EQ(&one, &CReporter::Instance());
    // One object serves both interfaces. The casts give its address as each base type, which is
    // what the two lookups return.
    EXPECT_EQ(ReporterInstance(), static_cast<IReporter*>(&one));
    EXPECT_EQ(GetReportProjectInfo(), static_cast<IReportProjectInfo*>(&one));

    // A report of a test takes the places over while it lives and hands them back empty.
    {
        // The inner block matters: the report gives up its places when it is destroyed at the
        // closing brace.
        CReporter local;
        local.Install();
        EXPECT_EQ(ReporterInstance(), static_cast<IReporter*>(&local));
    }
    // The places are now empty; the earlier holder does not come back by itself.
    EXPECT_EQ(ReporterInstance(), nullptr);
    EXPECT_EQ(GetReportProjectInfo(), nullptr);
    // Puts the process report back, so that tests running later in the same process find it in
    // place.
    one.Install();
}
