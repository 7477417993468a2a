/*
 * Checks the HTML log writer by comparing the files it makes, byte for byte, with the template
 * they start from. Open makes the file a copy of the template, and every append goes in front of
 * the closing tail, so the file is a whole document at any time. Appended cuts out what lies
 * between template body and tail; most exact comparisons first switch the time stamp off. The
 * templates are shared by all tests of the run, so a test that removes or replaces one writes it
 * back before it ends.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/HtmlLogWriter.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

const std::string kTail(CHtmlLogWriter::kTail);

std::string Read(const std::string& path) {
    std::string s;
    fsx::ReadFile(path, s);
    return s;
}

std::string Template(bool report = false) {
    return Read((report ? GetReportTemplatePath() : GetLogTemplatePath()).str());
}

std::string LogFile(const char* name) { return fsx::Join(testsupport::ProgramFolder(), name); }

// What the writer appended after the template body (tail of the file stripped).
std::string Appended(const std::string& file, const std::string& tmpl) {
    // With a template of 1000 bytes, a tail of 31 and a file of 1050, the first 969 bytes must
    // equal the template and the next 50 are the added text. These are EXPECT checks because
    // ASSERT does not compile in a function that returns a value.
    EXPECT_GE(file.size(), tmpl.size());
    EXPECT_EQ(file.compare(0, tmpl.size() - kTail.size(), tmpl, 0, tmpl.size() - kTail.size()), 0);
    EXPECT_EQ(file.substr(file.size() - kTail.size()), kTail);
    return file.substr(tmpl.size() - kTail.size(), file.size() - tmpl.size());
}

}  // namespace

// The writer relies on this ending: new text replaces the tail and the tail follows again, so a
// template ending otherwise would have its own content cut.
TEST(HtmlLogWriter, TemplatesEndWithTheClosingTail) {
    EXPECT_EQ(kTail.size(), 31u);
    for (bool report : {false, true}) {
        std::string t = Template(report);
        ASSERT_GT(t.size(), kTail.size());
        EXPECT_EQ(t.substr(t.size() - kTail.size()), kTail);
        for (const char* cls : {"logtime", "lognormal", "logwarning", "logerror", "SectionHeader", "button"})
            EXPECT_NE(t.find(cls), std::string::npos) << cls;
    }
    EXPECT_NE(GetLogTemplatePath().str(), GetReportTemplatePath().str());
    EXPECT_EQ(GetLogTemplatePath().str(), testsupport::ProgramFolder() + "/data/LogTemplet.html");
}

TEST(HtmlLogWriter, ErrorLineAfterTemplate) {
    CHtmlLogWriter w;
    const std::string path = LogFile("a.html");
    ASSERT_EQ(w.Open(path.c_str(), 0), 1);
    EXPECT_EQ(Read(path), Template());
    EXPECT_EQ(w.WriteLog(2, "disk full"), 1);
    std::string added = Appended(Read(path), Template());
    // [\s\S] is needed for the rest, since "." does not match the CR and LF at the end. The stamp
    // in the file goes down to seconds only.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(added, m,
        std::regex(R"(<p class='logtime'> \[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d-E\] &nbsp;</p>([\s\S]*))")))
        << added;
    // Each space of the text becomes "&nbsp" without a semicolon; the one after the stamp has it.
    EXPECT_EQ(m[1].str(), "<p class = 'logerror'>disk&nbspfull</p><br/>\r\n");
}

// The type is compared as a whole, not by its low bits: 0x10000002 contains 2 and is still written
// as a normal line, as are unknown and negative types.
TEST(HtmlLogWriter, ClassesAndLettersByType) {
    struct Case {
        int type;
        const char* cls;
        char letter;
    } cases[] = {{0, "lognormal", 'N'}, {1, "logwarning", 'W'}, {2, "logerror", 'E'},
                 {4, "lognormal", 'N'}, {0x10000002, "lognormal", 'N'}, {-1, "lognormal", 'N'}};
    for (auto& c : cases) {
        CHtmlLogWriter w;
        const std::string path = LogFile("types.html");
        ASSERT_EQ(w.Open(path.c_str(), 0), 1);
        w.WriteLog(c.type, "x");
        std::string added = Appended(Read(path), Template());
        EXPECT_NE(added.find(std::string("-") + c.letter + "] &nbsp;</p>"), std::string::npos) << c.type;
        EXPECT_NE(added.find(std::string("<p class = '") + c.cls + "'>x</p>"), std::string::npos) << c.type;
    }
}

// The text is no format string, so "%d" stays. Markup characters are escaped, yet the "&nbsp" put
// in for a space is not escaped a second time.
TEST(HtmlLogWriter, TextIsPlainAndEscaped) {
    CHtmlLogWriter w;
    const std::string path = LogFile("b.html");
    ASSERT_EQ(w.Open(path.c_str(), 0), 1);
    w.SetTimeStamp(0);
    EXPECT_EQ(w.WriteLog(0, "a b"), 1);
    EXPECT_EQ(w.WriteLog(1, "report%d.bin <script>&"), 1);
    EXPECT_EQ(Appended(Read(path), Template()),
              "<p class = 'lognormal'>a&nbspb</p><br/>\r\n"
              "<p class = 'logwarning'>report%d.bin&nbsp&lt;script&gt;&amp;</p><br/>\r\n");
}

// A text of 2046 characters is the longest accepted. One more and the call returns 0 with the file
// untouched: the line is dropped, not shortened.
TEST(HtmlLogWriter, LengthLimit) {
    CHtmlLogWriter w;
    const std::string path = LogFile("c.html");
    ASSERT_EQ(w.Open(path.c_str(), 0), 1);
    w.SetTimeStamp(0);
    EXPECT_EQ(w.WriteLog(0, std::string(2047, 'x').c_str()), 0);
    EXPECT_EQ(Read(path), Template());
    EXPECT_EQ(w.WriteLog(0, std::string(2046, 'y').c_str()), 1);
    EXPECT_EQ(Appended(Read(path), Template()),
              "<p class = 'lognormal'>" + std::string(2046, 'y') + "</p><br/>\r\n");
}

// WriteText makes one paragraph of the whole text, with the CR LF pair turned into a single
// "&nbsp". It adds no time stamp, and it spells class='lognormal' without the blanks that WriteLog
// has around the equals sign.
TEST(HtmlLogWriter, WriteTextJoinsLines) {
    CHtmlLogWriter w;
    const std::string path = LogFile("d.html");
    ASSERT_EQ(w.Open(path.c_str(), 1), 1);
    EXPECT_EQ(WriteText(&w, "first line\r\nsecond<b>"), 1);
    EXPECT_EQ(Appended(Read(path), Template(true)),
              "<p class='lognormal'>first&nbspline&nbspsecond&lt;b&gt;</p><br/>\r\n");
    EXPECT_EQ(WriteText(nullptr, "x"), 0);
}

TEST(HtmlLogWriter, OpenFailures) {
    CHtmlLogWriter w;
    // Folder missing: the file cannot be created.
    EXPECT_EQ(w.Open(LogFile("no/such/dir/x.html").c_str(), 0), 0);
    EXPECT_EQ(w.AppendHtml("x"), 0);

    // A report needs its template: without it nothing is made.
    const std::string reportTmpl = GetReportTemplatePath().str();
    const std::string savedReport = Read(reportTmpl);
    // Unlike a log, a report has no plain substitute: Open fails and leaves no empty file behind.
    ASSERT_TRUE(fsx::RemoveFile(reportTmpl));
    EXPECT_EQ(w.Open(LogFile("r.html").c_str(), 1), 0);
    EXPECT_FALSE(fsx::Exists(LogFile("r.html")));
    ASSERT_TRUE(fsx::WriteFileAtomic(reportTmpl, savedReport));
}

// A log whose template is missing or does not end with the closing tail (one the first
// append would cut into) is written all the same, as a plain document, and says so.
TEST(HtmlLogWriter, LogWithoutItsTemplateIsPlain) {
    const std::string tmpl = GetLogTemplatePath().str();
    const std::string saved = Read(tmpl);
    const std::string plain = std::string(CHtmlLogWriter::kPlainLog) + kTail;
    const struct {
        const char* what;
        const char* content;  // null: no template file
    } cases[] = {{"missing", nullptr}, {"without the tail", "<html><body>no tail</body></html>"}};
    for (const auto& c : cases) {
        if (c.content) {
            ASSERT_TRUE(fsx::WriteFileAtomic(tmpl, c.content));
        } else {
            ASSERT_TRUE(fsx::RemoveFile(tmpl));
        }
        const std::string path = LogFile("e.html");
        CHtmlLogWriter w;
        ASSERT_EQ(w.Open(path.c_str(), 0), 1) << c.what;
        EXPECT_TRUE(w.PlainTemplate()) << c.what;
        EXPECT_EQ(Read(path), plain) << c.what;
        w.SetTimeStamp(0);
        EXPECT_EQ(w.WriteLog(2, "x < y"), 1) << c.what;
        EXPECT_EQ(Appended(Read(path), plain), "<p class = 'logerror'>x&nbsp&lt;&nbspy</p><br/>\r\n") << c.what;
        // The report template is separate and still there.
        EXPECT_EQ(w.Open(path.c_str(), 1), 1) << c.what;
        // The flag belongs to the latest Open, so opening with a good template clears it on the
        // same writer.
        EXPECT_FALSE(w.PlainTemplate()) << c.what;
    }
    ASSERT_TRUE(fsx::WriteFileAtomic(tmpl, saved));
    CHtmlLogWriter w;
    ASSERT_EQ(w.Open(LogFile("e.html").c_str(), 0), 1);
    EXPECT_FALSE(w.PlainTemplate());
}

TEST(HtmlLogWriter, ReopenTruncates) {
    const std::string path = LogFile("f.html");
    {
        CHtmlLogWriter w;
        ASSERT_EQ(w.Open(path.c_str(), 0), 1);
        // The old file has to be longer than the template; otherwise a reopen that failed to
        // truncate would go unnoticed.
        for (int i = 0; i < 50; ++i) w.WriteLog(0, "some text to make the file longer");
    }
    CHtmlLogWriter w;
    ASSERT_EQ(w.Open(path.c_str(), 0), 1);
    EXPECT_EQ(Read(path), Template());
    // The length counts the whole file, tail included.
    EXPECT_EQ(w.GetLength(), int64_t(Template().size()));
}

// After each append the file is the whole document, ending with exactly one tail; with
// several threads appending at once, no piece is lost or torn.
TEST(HtmlLogWriter, FileCompleteAfterEveryAppend) {
    const std::string path = LogFile("g.html");
    CHtmlLogWriter w;
    ASSERT_EQ(w.Open(path.c_str(), 0), 1);
    w.SetTimeStamp(0);
    for (int i = 0; i < 20; ++i) {
        w.WriteLog(i % 3, ("line " + std::to_string(i)).c_str());
        std::string f = Read(path);
        ASSERT_EQ(f.substr(f.size() - kTail.size()), kTail);
        // "</html>" has 7 characters. Its first occurrence being the last 7 of the file proves
        // that no earlier tail was left in the middle.
        ASSERT_EQ(f.find("</html>"), f.size() - 7);
        ASSERT_EQ(int64_t(f.size()), w.GetLength());
    }

    const int threads = 4, lines = 200;
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([&, t] {
            // The threads share one writer, so the replacing of the tail has to be one step for
            // each append; two interleaved ones would overwrite each other's text.
            for (int i = 0; i < lines; ++i) w.WriteLog(0, ("t" + std::to_string(t) + "-" + std::to_string(i)).c_str());
        });
    for (auto& t : ts) t.join();
    std::string f = Read(path);
    ASSERT_EQ(f.substr(f.size() - kTail.size()), kTail);
    EXPECT_EQ(f.find("</html>"), f.size() - 7);
    // The searched text runs up to the closing tag, so t0-1 cannot be found inside t0-19.
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < lines; ++i)
            ASSERT_NE(f.find("<p class = 'lognormal'>t" + std::to_string(t) + "-" + std::to_string(i) + "</p><br/>\r\n"),
                      std::string::npos);
}

TEST(HtmlLogWriter, MainLogSectionsNeedAMainLog) {
    // The main log is shared by the whole process, so one left open by an earlier test would make
    // these calls return 1.
    CloseMainLog();
    EXPECT_EQ(WriteConfigInfoBegin(), 0);
    EXPECT_EQ(WriteConfigInfoEnd(), 0);
    EXPECT_EQ(WriteAdapterInfoBegin(), 0);
    EXPECT_EQ(WriteAdapterInfoEnd(), 0);
    EXPECT_EQ(WriteMainLogConfigLine("a"), 0);
    EXPECT_EQ(WriteMainLogAdapterLine("a"), 0);
}
