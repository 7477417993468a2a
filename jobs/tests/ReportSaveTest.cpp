// Saving the report when a project ends: where the files go, the result codes of the
// custom report step, the reference library libreportcsv.so and its one-shot
// configuration, and the two mends (a failed HTML report fails the save; the project
// title names a file only by its last path piece).
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "devices/SiteInfo.h"
#include "devices/sites/DevMng.h"
#include "foundation/HtmlLogWriter.h"
#include "foundation/LogMsg.h"
#include "jobs/reports/Reporter.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

class SaveReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = testsupport::ProgramFolder();
        reportDir = fsx::Join(home, "log/Report");
        libDir = fsx::Join(home, "ReportLib");
        fsx::RemoveTree(reportDir);
        fsx::RemoveTree(libDir);
        ASSERT_TRUE(fsx::MakeDirs(reportDir));
        ASSERT_TRUE(fsx::MakeDirs(libDir));
        ASSERT_TRUE(fsx::ReadFile(GetReportTemplatePath().str(), reportTemplate));
        GetDevMng().m_setting.CntInfoEn = 0;
        ASSERT_EQ(rep.AddSiteRecord("S1", "One", 2), 0);
        const uint32_t codes[2] = {0x4000, 0x2074};
        const AdapterCounter counters[2] = {{5, 100, 0, 0, 0xA1}, {6, 100, 1, 0, 0xA2}};
        ASSERT_EQ(rep.UpdateSite("S1", codes, counters, 2), 0);
        ASSERT_EQ(rep.UpdateSite("S1", codes, counters, 2), 0);
    }
    void TearDown() override {
        // Tests in one process share the program folder: the template comes back.
        fsx::WriteFileAtomic(GetReportTemplatePath().str(), reportTemplate);
    }

    std::vector<std::string> Files(const std::string& ext) const {
        std::vector<std::string> out;
        for (const std::string& name : fsx::ListDir(reportDir))
            if (fsx::Extension(name) == ext) out.push_back(name);
        return out;
    }
    void Config(const std::string& text) const {
        ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(libDir, "ReportConfig.json"), text));
    }
    bool ConfigExists() const { return fsx::Exists(fsx::Join(libDir, "ReportConfig.json")); }
    void Library(const std::string& built, const std::string& as) const {
        std::string bytes;
        ASSERT_TRUE(fsx::ReadFile(fsx::Join(testsupport::BuildDir(), built), bytes)) << built;
        ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(libDir, as), bytes));
    }
    int Save(const char* title = "Demo", int alone = 1, int format = 1) {
        return rep.SaveReport(title, 1, alone, format, htmlPath);
    }

    std::string home, reportDir, libDir, reportTemplate;
    CReporter rep;
    CString htmlPath;
};

TEST_F(SaveReportTest, AutoSaveOffWritesNothing) {
    htmlPath = "stale";
    EXPECT_EQ(rep.SaveReport("Demo", 0, 1, 1, htmlPath), 1);
    EXPECT_TRUE(htmlPath.IsEmpty());
    EXPECT_TRUE(fsx::ListDir(reportDir).empty());
}

// Not alone: the report is a block of the day's log, and nothing else is written even
// with the JSON form asked for.
TEST_F(SaveReportTest, NotAloneAppendsToTheDayLogOnly) {
    Config(R"({"CustomName":"ReportCsv"})");
    EXPECT_EQ(Save("Demo", 0, 1), -1);   // no day log open
    CLogMsg owner;
    ASSERT_EQ(OpenRunMainLog(&owner, nullptr), 0);
    EXPECT_EQ(Save("Demo", 0, 1), 0);
    std::string log;
    ASSERT_TRUE(fsx::ReadFile(GetMainLogPath().str(), log));
    CloseMainLog();
    EXPECT_NE(log.find("<span>+</span>Project Report</p>"), std::string::npos);
    EXPECT_TRUE(htmlPath.IsEmpty());
    EXPECT_TRUE(fsx::ListDir(reportDir).empty());
    EXPECT_TRUE(ConfigExists());
}

TEST_F(SaveReportTest, HtmlAloneWithoutTheJsonForm) {
    EXPECT_EQ(Save("Demo", 1, 0), 0);
    EXPECT_TRUE(std::regex_match(htmlPath.str(), std::regex(reportDir + R"(/Demo_Report\[\d{8}-\d{6}\]\.html)")))
        << htmlPath.str();
    EXPECT_TRUE(fsx::IsFile(htmlPath.str()));
    EXPECT_EQ(Files(".html").size(), 1u);
    EXPECT_TRUE(Files(".json").empty());
}

// Every outcome of the custom report step; the HTML and JSON files are written first in
// each case.
TEST_F(SaveReportTest, CustomReportResultCodes) {
    struct Case {
        const char* name;
        const char* config;   // null: no ReportConfig.json
        bool configIsFolder;
        int expected;
        bool configKept;
    };
    // Nested past the reader's bound: not JSON it reads (the library's own reader throws).
    const std::string deep = R"({"CustomName":"ReportCsv","x":)" + std::string(1100, '[') + std::string(1100, ']') + "}";
    const Case cases[] = {
        {"no configuration", nullptr, false, -2, false},
        {"configuration not a file", nullptr, true, -3, true},
        {"not JSON", "{\"CustomName\": ", false, -5, true},
        {"nested too deep", deep.c_str(), false, -5, true},
        {"no CustomName", R"({"Other":1})", false, -100, true},
        {"library not there", R"({"CustomName":"Missing"})", false, -100, true},
        {"name with a path", R"({"CustomName":"../libreportcsv"})", false, -100, true},
        {"no export", R"({"CustomName":"Frostid"})", false, -101, true},
        {"library's own failure", R"({"CustomName":"ReportCsv","OutputFile":"no/such/folder/x.csv"})", false, 3,
         true},
    };
    Library("bin/ReportLib/libreportcsv.so", "libreportcsv.so");
    Library("bin/libfrostid.so", "libfrostid.so");
    size_t saves = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fsx::RemoveTree(fsx::Join(libDir, "ReportConfig.json"));
        if (c.config) Config(c.config);
        if (c.configIsFolder) {
            ASSERT_TRUE(fsx::MakeDirs(fsx::Join(libDir, "ReportConfig.json")));
        }
        EXPECT_EQ(Save(), c.expected);
        ++saves;
        EXPECT_EQ(ConfigExists(), c.configKept);
        // Two saves within one second share a name: at least one file, at most one each.
        EXPECT_GE(Files(".html").size(), 1u);
        EXPECT_LE(Files(".json").size(), saves);
        EXPECT_EQ(Files(".json").empty(), false);
    }
}

// The reference library writes its summary where its configuration says, the save
// removes the configuration, and the next save has none.
TEST_F(SaveReportTest, ReferenceLibraryServesOneReport) {
    Library("bin/ReportLib/libreportcsv.so", "libreportcsv.so");
    Config(R"({"CustomName":"ReportCsv","OutputFile":"summary.csv"})");
    testsupport::LogCapture view;
    ASSERT_EQ(Save(), 0);
    EXPECT_FALSE(ConfigExists());
    std::string csv;
    ASSERT_TRUE(fsx::ReadFile(fsx::Join(reportDir, "summary.csv"), csv));
    EXPECT_EQ(csv, "SiteSN,SiteAlias,Pass,Fail,Total,YieldRate\r\nAll,,2,2,4,50.000%\r\nS1,One,2,2,4,50.000%\r\n");
    ASSERT_EQ(Files(".json").size(), 1u);
    EXPECT_TRUE(view.Contains("Report Save Success, Report=" + fsx::Join(reportDir, Files(".json")[0])));

    EXPECT_EQ(Save(), -2);
    EXPECT_TRUE(view.Contains("ReportConfig.json Not Exist"));
}

// Mend: a fresh program folder has no report folder; the save makes it. A report folder
// that cannot be made fails both forms.
TEST_F(SaveReportTest, MissingReportFolderIsMadeAndAnUnmakeableOneFailsBothForms) {
    fsx::RemoveTree(reportDir);
    EXPECT_EQ(Save("Demo", 1, 0), 0);
    EXPECT_TRUE(fsx::IsDir(reportDir));
    EXPECT_EQ(Files(".html").size(), 1u);
    fsx::RemoveTree(reportDir);
    ASSERT_TRUE(fsx::WriteFileAtomic(reportDir, "not a folder"));
    EXPECT_EQ(Save("Demo", 1, 0), -1);
    EXPECT_EQ(Save("Demo", 1, 1), -1);
}

// Mend: the JSON file and the custom report are still made after a failed HTML report,
// but the save reports the failure (it used to take the custom report's 0).
TEST_F(SaveReportTest, FailedHtmlReportFailsTheSaveEvenWhenTheOtherFormsAreWritten) {
    Library("bin/ReportLib/libreportcsv.so", "libreportcsv.so");
    Config(R"({"CustomName":"ReportCsv"})");
    ASSERT_TRUE(fsx::RemoveFile(GetReportTemplatePath().str()));
    EXPECT_EQ(Save(), -1);
    ASSERT_EQ(Files(".json").size(), 1u);
    EXPECT_EQ(Files(".csv").size(), 1u);
    EXPECT_FALSE(ConfigExists());
    Config(R"({"CustomName":"ReportCsv"})");
    EXPECT_EQ(Save("Demo", 1, 0), -1);
}

// Mend: a project title names a report file only by its last path piece; one with no
// plain name left writes nothing.
TEST_F(SaveReportTest, ProjectTitleIsReducedToAPlainFileName) {
    struct Case {
        const char* title;
        int expected;
        const char* stem;
    };
    const Case cases[] = {
        {"../../escape", 0, "escape"}, {"sub/dir\\Board", 0, "Board"}, {"..", -1, nullptr}, {"a/", -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        fsx::RemoveTree(reportDir);
        ASSERT_TRUE(fsx::MakeDirs(reportDir));
        EXPECT_EQ(Save(c.title, 1, 0), c.expected);
        const std::vector<std::string> html = Files(".html");
        if (!c.stem) {
            EXPECT_TRUE(html.empty());
            EXPECT_TRUE(htmlPath.IsEmpty());
            continue;
        }
        ASSERT_EQ(html.size(), 1u);
        EXPECT_EQ(html[0].rfind(std::string(c.stem) + "_Report[", 0), 0u) << html[0];
        EXPECT_EQ(fsx::DirName(htmlPath.str()), reportDir);
    }
    EXPECT_FALSE(fsx::Exists(fsx::Join(home, "escape_Report")));
    for (const std::string& name : fsx::ListDir(fsx::Join(home, "log")))
        EXPECT_EQ(name.find("_Report["), std::string::npos) << name;
}

}  // namespace
