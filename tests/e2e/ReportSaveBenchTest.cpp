// A bench run ends with a saved report: two simulated 8-socket programmers run scripted
// jobs through their site panels with the report installed, then the loaded project is
// closed the way a project load closes it, which saves the HTML and JSON reports under
// log/Report. The totals in the saved JSON equal the panels' counters, per site and per
// socket, and the HTML file holds the same totals.
#include <json/json.h>

#include <chrono>
#include <string>

#include "jobs/reports/Reporter.h"
#include "jobs/tests/SiteJobFixture.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/ProjInfo.h"

using namespace jobtest;

namespace {

class BenchReport : public SiteJobs {
protected:
    void SetUp() override {
        SiteJobs::SetUp();
        if (HasFatalFailure()) return;
        report.Install();
        for (auto& u : sites) ASSERT_EQ(ReporterInstance()->AddSite(u.Site.get()), 0);
        const std::string ini = fsx::Join(testsupport::ProgramFolder(), "TessaroCfg.ini");
        ASSERT_TRUE(WriteProfileInt(ini, "Log", "ReportAutoSave", 1));
        ASSERT_TRUE(WriteProfileInt(ini, "Log", "ReportSaveAlone", 1));
        ASSERT_TRUE(WriteProfileInt(ini, "Log", "ReportSaveFormat", 1));
        reportDir = fsx::Join(testsupport::ProgramFolder(), "log/Report");
        ASSERT_TRUE(fsx::MakeDirs(reportDir));
        GetDevMng().m_setting.ReportAutoSave = 1;
    }
    void TearDown() override {
        ProjInfo().m_strProjName.Empty();
        SiteJobs::TearDown();
    }

    bool RunJobsTogether(uint32_t timeoutMs = 60000) {
        int before[2];
        for (int i = 0; i < 2; ++i) before[i] = sites[i].View.Enabled;
        for (int i = 0; i < 2; ++i)
            if (Panel(i).OnStart() != 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto done = [&](int i) { return sites[i].View.Enabled > before[i]; };
        while (!done(0) || !done(1)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            for (int i = 0; i < 2; ++i) sites[i].Gui->PumpUntil([&] { return done(i); }, 5);
        }
        return true;
    }

    std::string OnlyFile(const std::string& ext) {
        std::vector<std::string> found;
        for (const std::string& name : fsx::ListDir(reportDir))
            if (fsx::Extension(name) == ext) found.push_back(name);
        EXPECT_EQ(found.size(), 1u) << ext;
        return found.empty() ? std::string() : fsx::Join(reportDir, found[0]);
    }

    CReporter report;
    std::string reportDir;
};

TEST_F(BenchReport, SavedReportTotalsEqualTheCounters) {
    constexpr int kRounds = 12;
    for (int r = 0; r < kRounds; ++r)
        for (int i = 0; i < 2; ++i) {
            std::vector<uint32_t> codes(8, 0);
            if ((r + i) % 2 == 0) codes[size_t((r * 3 + i) % 8)] = 0x2074;
            if (r % 5 == i) codes[size_t((r + 6) % 8)] = 0x2075;
            Sim(i).QueueJobCodes(codes);
        }
    uint32_t shownPass[2][8] = {}, shownFail[2][8] = {};
    for (int r = 0; r < kRounds; ++r) {
        ASSERT_TRUE(RunJobsTogether()) << "round " << r;
        for (int i = 0; i < 2; ++i)
            for (int s = 0; s < 8; ++s) {
                const uint32_t state = Site(i).SktResult[s];
                if (state & 2) ++shownPass[i][s];
                else if (state & 4) ++shownFail[i][s];
            }
    }

    // The project ends as a load of the next one ends it.
    ProjInfo().m_strProjName = "Bench Run";
    ProjInfo().SaveReportOnClose(true);

    const std::string jsonPath = OnlyFile(".json");
    const std::string htmlPath = OnlyFile(".html");
    std::string text;
    ASSERT_TRUE(fsx::ReadFile(jsonPath, text));
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(text, root));
    const Json::Value& overall = root["OverallStatistics"];
    ASSERT_EQ(overall["SiteStatistics"].size(), 2u);
    uint32_t allPass = 0, allFail = 0;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("site " + std::to_string(i));
        allPass += Site(i).PassCnt[0];
        allFail += Site(i).FailCnt[0];
        const Json::Value& site = overall["SiteStatistics"][i];   // SIM1, SIM2: key order
        EXPECT_EQ(site["SiteSN"].asString(), Site(i).SN.str());
        EXPECT_EQ(site["Pass"].asUInt(), Site(i).PassCnt[0]);
        EXPECT_EQ(site["Fail"].asUInt(), Site(i).FailCnt[0]);
        EXPECT_EQ(site["Total"].asUInt(), 8u * kRounds);
        ASSERT_EQ(site["SKTStatistics"].size(), 8u);
        uint32_t failures = 0;
        for (int s = 0; s < 8; ++s) {
            EXPECT_EQ(site["SKTStatistics"][s]["Pass"].asUInt(), shownPass[i][s]) << "socket " << s;
            EXPECT_EQ(site["SKTStatistics"][s]["Fail"].asUInt(), shownFail[i][s]) << "socket " << s;
        }
        for (const Json::Value& f : site["FailStatus"]) failures += f["Counter"].asUInt();
        EXPECT_EQ(failures, Site(i).FailCnt[0]);
        EXPECT_GT(Site(i).FailCnt[0], 0u);
    }
    EXPECT_EQ(overall["Pass"].asUInt(), allPass);
    EXPECT_EQ(overall["Fail"].asUInt(), allFail);
    EXPECT_EQ(overall["Total"].asUInt(), 16u * kRounds);

    ASSERT_TRUE(fsx::ReadFile(htmlPath, text));
    const std::string totals = "<tr><td>Pass:</td><td>" + std::to_string(allPass) +
                               "</td></tr>\r\n<tr><td>Fail:</td><td>" + std::to_string(allFail) + "</td></tr>";
    EXPECT_NE(text.find(totals), std::string::npos);
    // Without a custom report configuration the save ends at the JSON file (-2, about
    // which the project logs nothing more).
    EXPECT_TRUE(log.Contains("ReportConfig.json Not Exist"));
    EXPECT_FALSE(log.Contains("Save Report"));
}

}  // namespace
