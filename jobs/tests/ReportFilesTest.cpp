// The report files of a two-site run: golden JSON, HTML and text (time fields and host
// name fixed before comparing), the HTML through real parsers, and the text line limit.
// Set TESSARO_UPDATE_GOLDEN=1 to rewrite the golden files under testdata/reports/.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <string>

#include "devices/SiteInfo.h"
#include "devices/sites/DevMng.h"
#include "foundation/HtmlLogWriter.h"
#include "foundation/Serial.h"
#include "foundation/SysLog.h"
#include "jobs/reports/ReportLog.h"
#include "jobs/reports/Reporter.h"
#include "platform/Files.h"
#include "project/imports/FileImport.h"
#include "tests/support/TestSupport.h"

namespace {

AdapterCounter Counter(uint64_t sn, uint32_t current, uint32_t limit, uint32_t fail) {
    return AdapterCounter{current, limit, fail, 0, sn};
}

void Job(CReporter& r, const char* sn, std::vector<uint32_t> codes, std::vector<AdapterCounter> counters) {
    ASSERT_EQ(r.UpdateSite(sn, codes.data(), counters.data(), int(codes.size())), 0);
}

// Two sites: SITE-A (two sockets, a bottom board; socket 1 failed with two error codes;
// socket 2's last chip numbered 17), SITE-B (one socket, no bottom board, an adapter whose
// counters are not available, no serial numbers).
void FillTwoSites(CReporter& r) {
    r.SetProjectLoaded("/work/projects/Demo Board.kxp");
    r.SetBuildInfo("3.2.1", "Nov 02 2026 10h20", "Ana <QA>", "BUILD-PC", "Line 4 & 5");
    r.SetChipTexts("Maker", "W25Q128", "SOP8", "ADP-SOP8");
    r.SetChecksumTexts("0x1234ABCD", "CRC32");
    r.SetFuncMode("Program");
    r.SetCommandSequence("Erase --> Program --> Verify");
    ASSERT_EQ(r.AddSiteRecord("SITE-B", "Beta", 1), 0);
    ASSERT_EQ(r.AddSiteRecord("SITE-A", "Alpha", 2), 0);
    BottomBoardInfo board;
    board.Present = 1;
    std::strcpy(board.Name, "BB-2X");
    board.UID = 0xC0FFEE01ull;
    r.UpdateSiteBottomBoard("SITE-A", board);

    Job(r, "SITE-A", {0x4000, 0x4000}, {Counter(0x5A01, 10, 1000, 0), Counter(0x5A02, 20, 1000, 0)});
    Job(r, "SITE-A", {0x2074, 0x4000}, {Counter(0x5A01, 11, 1000, 1), Counter(0x5A02, 21, 1000, 0)});
    Job(r, "SITE-A", {0x2074, 0}, {Counter(0x5A01, 12, 1000, 2), Counter(0x5A02, 21, 1000, 0)});
    Job(r, "SITE-A", {0x2075, 0x4000}, {Counter(0x5A01, 13, 1000, 3), Counter(0x5A02, 22, 1000, 0)});
    Job(r, "SITE-B", {0x4000}, {Counter(0x5B01, 7, 0xFFFFFFFFu, 0xFFFFFFFFu)});
    // SITE-A numbers its chips: socket 2's last numbered chip took 17 (socket 1 none yet; a
    // later job whose socket 2 took no number leaves 17).
    const int32_t first[2] = {-1, 17}, later[2] = {-1, -1};
    ASSERT_EQ(r.SetSocketSerialNumbers("SITE-A", first, 2), 0);
    ASSERT_EQ(r.SetSocketSerialNumbers("SITE-A", later, 2), 0);
    ASSERT_EQ(r.SetSocketSerialNumbers("SITE-X", first, 2), -3);
}

// Time fields and this PC's host name replaced by fixed texts.
std::string Fixed(std::string text) {
    static const std::regex time(R"(\d{4}/\d{2}/\d{2}( |&nbsp;)\d{2}:\d{2}:\d{2})");
    static const std::regex pcJson(R"(("ExecPC" : ")[^"]*")");
    static const std::regex pcText(R"((ExecPC            : )[^\r\n]*)");
    static const std::regex pcHtml(R"((<td>ExecPC:</td><td>)[^<]*)");
    text = std::regex_replace(text, time, "2026/01/02$0103:04:05");
    text = std::regex_replace(text, pcJson, "$1HOST\"");
    text = std::regex_replace(text, pcText, "$1HOST");
    return std::regex_replace(text, pcHtml, "$1HOST");
}

void ExpectGolden(const std::string& name, const std::string& actual) {
    const std::string path = fsx::Join(testsupport::SourceDir(), "testdata/reports/" + name);
    if (std::getenv("TESSARO_UPDATE_GOLDEN")) {
        ASSERT_TRUE(fsx::WriteFileAtomic(path, actual));
    }
    std::string expected;
    ASSERT_TRUE(fsx::ReadFile(path, expected)) << path;
    EXPECT_EQ(actual, expected) << "differs from " << path;
}

// What the report appended to a file opened from a template: the file without the
// template's head and the closing tail.
std::string Appended(const std::string& file, const std::string& templatePath) {
    std::string text, tmpl;
    EXPECT_TRUE(fsx::ReadFile(file, text));
    EXPECT_TRUE(fsx::ReadFile(templatePath, tmpl));
    const std::string head = tmpl.substr(0, tmpl.size() - CHtmlLogWriter::kTail.size());
    EXPECT_EQ(text.compare(0, head.size(), head), 0);
    EXPECT_GE(text.size(), head.size() + CHtmlLogWriter::kTail.size());
    return text.substr(head.size(), text.size() - head.size() - CHtmlLogWriter::kTail.size());
}

std::string Run(const std::string& command) {
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        const int rc = pclose(p);
        if (rc != 0) out += "\n(exit " + std::to_string(rc) + ")";
    } else {
        out = "cannot run " + command;
    }
    return out;
}

// Both parsers must accept the file without a word: libxml2's HTML parser and the strict
// nesting check over python's html.parser.
void ExpectCleanHtml(const std::string& path) {
    if (fsx::IsFile("/usr/bin/xmllint")) {
        EXPECT_EQ(Run("/usr/bin/xmllint --html --noout '" + path + "' 2>&1"), "") << path;
    }
    const std::string check = fsx::Join(testsupport::SourceDir(), "jobs/tests/HtmlCheck.py");
    EXPECT_EQ(Run("/usr/bin/python3 '" + check + "' '" + path + "' 2>&1"), "") << path;
}

class ReportFiles : public ::testing::Test {
protected:
    void SetUp() override {
        GetDevMng().m_setting.CntInfoEn = 1;   // no site is connected: no live counters
        FillTwoSites(rep);
    }
    CReporter rep;
};

TEST_F(ReportFiles, JsonDocumentsOfTwoSites) {
    CString json;
    ASSERT_EQ(rep.BuildReportJson(json), 0);
    ExpectGolden("TwoSites.json", Fixed(json.str()));

    ASSERT_EQ(rep.BuildTaskDoneJson("1F2E", "SNC7", "ChangeKxp", json), 0);
    ExpectGolden("TwoSites-taskdone.json", json.str());

    CSysLog sysLog;
    sysLog.AddLine("[Config]\r\n");
    sysLog.AddLine("Vcc=3.3V\r\n");
    ASSERT_EQ(rep.BuildProjectInfoJson("1F2E", &sysLog, json), 0);
    ExpectGolden("TwoSites-projectload.json", Fixed(json.str()));

    rep.BuildProjectInfoForServer(json);
    ExpectGolden("TwoSites-server.json", Fixed(json.str()));
}

TEST_F(ReportFiles, HtmlReportFileAndDayLogBlock) {
    const std::string file = fsx::Join(testsupport::ProgramFolder(), "report.html");
    {
        CHtmlLogWriter w;
        ASSERT_EQ(w.Open(file.c_str(), 1), 1);
        ASSERT_EQ(rep.WriteHtmlReportFile(&w), 0);
    }
    ExpectGolden("TwoSites.html", Fixed(Appended(file, GetReportTemplatePath().str())));
    ExpectCleanHtml(file);

    const std::string log = fsx::Join(testsupport::ProgramFolder(), "daylog.html");
    CHtmlLogWriter w;
    ASSERT_EQ(w.Open(log.c_str(), 0), 1);
    ASSERT_EQ(rep.AppendHtmlReportToLog(&w), 0);
    ExpectGolden("TwoSites-daylog.html", Fixed(Appended(log, GetLogTemplatePath().str())));
    // The day's log goes on after the block and stays a clean document.
    ASSERT_EQ(w.WriteLog(LOG_NORMAL, "after-the-report"), 1);
    w.Close();
    ExpectCleanHtml(log);

    EXPECT_EQ(rep.WriteHtmlReportFile(nullptr), -38);
    EXPECT_EQ(rep.AppendHtmlReportToLog(nullptr), -38);
}

// The loaded project's imported files (the project layer's JSON and HTML of its
// MULTIFILESINFO record) fill "FileImport" in every document and the HTML report's section.
TEST_F(ReportFiles, ImportedFilesOfTheProjectAreReported) {
    FileImportParaSet set;
    CLogMsg quiet;
    set.clearMode = 2;
    ASSERT_EQ(set.SetProperty("FilePath", "{0}{/data/fw <5>.hex}", quiet), 0);
    ASSERT_EQ(set.SetProperty("BufferAddress", "{0}{0x40}", quiet), 0);
    CSerial tag;
    ASSERT_EQ(set.WriteMultiFilesTag(tag), 0);
    MultiFilesInfo files;
    ASSERT_EQ(files.ReadMultiFilesTag(tag), 1);
    Json::Value value(Json::objectValue);
    files.ToJson(value);
    rep.SetFileImports(Json::FastWriter().write(value), files.HtmlText());

    CString text;
    ASSERT_EQ(rep.BuildReportJson(text), 0);
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(text.str(), root));
    EXPECT_EQ(root["FileImport"], value);
    EXPECT_EQ(root["FileImport"]["Version"].asString(), "1.0");
    ASSERT_EQ(rep.BuildProjectInfoJson("1F2E", nullptr, text), 0);
    ASSERT_TRUE(Json::Reader().parse(text.str(), root));
    EXPECT_EQ(root["FileImport"], value);
    rep.BuildProjectInfoForServer(text);
    ASSERT_TRUE(Json::Reader().parse(text.str(), root));
    EXPECT_EQ(root["FileImport"], value);

    const std::string file = fsx::Join(testsupport::ProgramFolder(), "imports.html");
    {
        CHtmlLogWriter w;
        ASSERT_EQ(w.Open(file.c_str(), 1), 1);
        ASSERT_EQ(rep.WriteHtmlReportFile(&w), 0);
    }
    std::string html;
    ASSERT_TRUE(fsx::ReadFile(file, html));
    EXPECT_NE(html.find("Original Files Imported"), std::string::npos);
    EXPECT_NE(html.find("/data/fw &lt;5&gt;.hex"), std::string::npos) << html;
    EXPECT_LT(html.find("Basic Information"), html.find("Original Files Imported"));
    ExpectCleanHtml(file);
}

TEST_F(ReportFiles, TextReports) {
    CReportText detail, brief, all;
    ASSERT_EQ(rep.PrintSiteReport(&detail, true), 0);
    ASSERT_EQ(rep.PrintSiteReport(&brief, false), 0);
    ASSERT_EQ(rep.PrintAllSiteReport(&all), 0);
    ExpectGolden("TwoSites-detail.txt", Fixed(detail.Text().str()));
    ExpectGolden("TwoSites-brief.txt", brief.Text().str());
    ExpectGolden("TwoSites-all.txt", Fixed(all.Text().str()));
}

// An adapter or bottom-board id is written one way in every document of the report: all
// sixteen digits, leading zeros kept, so the id an operator reads in one place is found in
// every other (the JSON, the HTML file, the day log's block and both text reports).
TEST_F(ReportFiles, EveryAdapterAndBoardIdIsWrittenWithAllSixteenDigits) {
    std::map<std::string, std::string> docs;
    CString json;
    ASSERT_EQ(rep.BuildReportJson(json), 0);
    docs["json"] = json.str();
    const std::string file = fsx::Join(testsupport::ProgramFolder(), "ids.html");
    {
        CHtmlLogWriter w;
        ASSERT_EQ(w.Open(file.c_str(), 1), 1);
        ASSERT_EQ(rep.WriteHtmlReportFile(&w), 0);
    }
    ASSERT_TRUE(fsx::ReadFile(file, docs["html"]));
    const std::string log = fsx::Join(testsupport::ProgramFolder(), "ids-daylog.html");
    {
        CHtmlLogWriter w;
        ASSERT_EQ(w.Open(log.c_str(), 0), 1);
        ASSERT_EQ(rep.AppendHtmlReportToLog(&w), 0);
    }
    ASSERT_TRUE(fsx::ReadFile(log, docs["daylog"]));
    CReportText detail, all;
    ASSERT_EQ(rep.PrintSiteReport(&detail, true), 0);
    ASSERT_EQ(rep.PrintAllSiteReport(&all), 0);
    docs["detail"] = detail.Text().str();
    docs["all"] = all.Text().str();

    // The ids of the two sites (ReportFiles' fixture): board C0FFEE01, adapters 5A01, 5A02, 5B01.
    static const std::regex hexRun("[0-9A-F]+");
    for (const auto& [name, text] : docs) {
        SCOPED_TRACE(name);
        std::map<std::string, int> seen;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), hexRun); it != std::sregex_iterator(); ++it) {
            const std::string run = it->str();
            for (const char* id : {"C0FFEE01", "5A01", "5A02", "5B01"}) {
                const std::string tail(id);
                if (run.size() < tail.size() || run.compare(run.size() - tail.size(), tail.size(), tail) != 0) continue;
                EXPECT_EQ(run, std::string(16 - tail.size(), '0') + tail);
                ++seen[tail];
            }
        }
        EXPECT_EQ(seen.size(), 4u) << "every id appears";
    }
}

// A report without sites: zero totals, no site arrays, no counter array.
TEST(ReportFilesEmpty, NoSites) {
    CReporter rep;
    CString json;
    ASSERT_EQ(rep.BuildReportJson(json), 0);
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(json.str(), root));
    const Json::Value& overall = root["OverallStatistics"];
    EXPECT_EQ(overall["Pass"].asUInt(), 0u);
    EXPECT_EQ(overall["Total"].asUInt(), 0u);
    EXPECT_EQ(overall["YieldRate"].asString(), "0.000%");
    EXPECT_FALSE(overall.isMember("SiteStatistics"));
    EXPECT_TRUE(root["SktCounter"].isNull());
    EXPECT_TRUE(root.isMember("SktCounter"));
    EXPECT_TRUE(root["FileImport"].isNull());

    // A site without sockets has no socket array; without failures no fail array.
    ASSERT_EQ(rep.AddSiteRecord("S0", "Zero", 0), 0);
    ASSERT_EQ(rep.BuildReportJson(json), 0);
    ASSERT_TRUE(Json::Reader().parse(json.str(), root));
    const Json::Value& site = root["OverallStatistics"]["SiteStatistics"][0];
    EXPECT_FALSE(site.isMember("SKTStatistics"));
    EXPECT_FALSE(site.isMember("FailStatus"));
    EXPECT_EQ(site["BottomBoard"].asString(), "None");
    EXPECT_EQ(root["SktCounter"][0]["BottomBoard"].asString(), "FFFFFFFFFFFFFFFF");
}

// Words with one message text are one failure line with their summed count, and yields
// are rounded as a float: 2 of 3 is 66.667%.
TEST(ReportFilesFailures, SameMessageMergedAndYield) {
    CReporter rep;
    ASSERT_EQ(rep.AddSiteRecord("S1", "One", 3), 0);
    const uint32_t codes[3] = {0x2001, 0x2002, 0x4000};
    const uint32_t more[3] = {0x4000, 0x6000, 0};
    AdapterCounter counters[3] = {Counter(1, 0, 0, 0), Counter(2, 0, 0, 0), Counter(3, 0, 0, 0)};
    ASSERT_EQ(rep.UpdateSite("S1", codes, counters, 3), 0);
    ASSERT_EQ(rep.UpdateSite("S1", more, counters, 3), 0);
    const auto failures = rep.CollectFailureCounts();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.at("Undefined Error Message"), 3);
    CReportText brief;
    rep.PrintSiteReport(&brief, false);
    EXPECT_EQ(brief.Text().str(),
              "Total Pass: 2       \r\nTotal Fail: 3       \r\nUndefined Error Message:3\r\n");

    ASSERT_EQ(rep.AddSiteRecord("S2", "Two", 1), 0);
    const uint32_t pass[1] = {0x4000}, fail[1] = {0x2074};
    rep.UpdateSite("S2", pass, counters, 1);
    rep.UpdateSite("S2", pass, counters, 1);
    rep.UpdateSite("S2", fail, counters, 1);
    CString json;
    rep.BuildReportJson(json);
    Json::Value root;
    ASSERT_TRUE(Json::Reader().parse(json.str(), root));
    EXPECT_EQ(root["OverallStatistics"]["SiteStatistics"][1]["YieldRate"].asString(), "66.667%");
}

// A formatted line of 2047 characters or more is dropped whole; one shorter goes out with
// CR-LF. A file that cannot be made gives -1 and takes no lines.
TEST(ReportLog, LineLimitAndFile) {
    CReportText text;
    text.Print("%s", std::string(2046, 'x').c_str());
    text.Print("%s", std::string(2047, 'y').c_str());
    text.Print("%s%d", std::string(2045, 'z').c_str(), 12);
    EXPECT_EQ(text.Text().str(), std::string(2046, 'x') + "\r\n");

    const std::string path = fsx::Join(testsupport::ProgramFolder(), "counters.txt");
    {
        CReporterFile file;
        ASSERT_EQ(file.Open(path.c_str()), 0);
        file.Print("SKT%d [ %s ]", 1, "00AB");
        std::string now;
        ASSERT_TRUE(fsx::ReadFile(path, now));   // flushed at once
        EXPECT_EQ(now, "SKT1 [ 00AB ]\r\n");
    }
    CReporterFile bad;
    EXPECT_EQ(bad.Open(fsx::Join(testsupport::ProgramFolder(), "no/such/folder/x.txt").c_str()), -1);
    bad.Print("%s", "nowhere");
    EXPECT_FALSE(bad.IsOpen());
}

}  // namespace
