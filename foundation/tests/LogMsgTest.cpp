/*
 * Exercises the logger from formatting to its outputs: the attached view, the remote callbacks,
 * the main HTML log with its rotation, and the per-site text files. A CLogMsg line is stamped once
 * and handed to the view and the remote side, while the file gets the bare text and its own stamp.
 * The main log, view, callbacks, server mode and log settings are shared by the whole process, so
 * the fixture resets them around each test. Settings written to the ini file count only after
 * LoadLogSetting, and day folders must exist before site logs can be opened.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "foundation/HtmlLogWriter.h"
#include "foundation/LogFiles.h"
#include "foundation/LogMsg.h"
#include "foundation/RemoteSink.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "platform/Time.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::LogCapture;

// Records what the logger forwards. The callbacks lock because lines may come from several
// threads; the tests read the vectors without the lock, which works as long as they log from their
// own thread only.
struct FakeRemote : IRemoteCallbacks {
    std::mutex lock;
    std::vector<std::tuple<std::string, int, std::string>> outputs;
    std::vector<std::tuple<std::string, uint32_t, uint32_t>> progress;
    void Output(const char* target, int level, const char* text) override {
        std::lock_guard<std::mutex> g(lock);
        outputs.emplace_back(target, level, text);
    }
    void SetProgress(const char* target, uint32_t done, uint32_t total) override {
        std::lock_guard<std::mutex> g(lock);
        progress.emplace_back(target, done, total);
    }
    // The tests here do not look at the remaining callbacks, so these only return fixed results.
    void SetStatus(const char*, uint32_t, uint32_t) override {}
    void StatusChange(const char*, uint32_t, const uint8_t*) override {}
    int UIDFetched(const char*) override { return 0; }
    int DoCustom(const char*, uint32_t, const uint8_t*, uint32_t, uint8_t**, uint32_t*) override { return -1; }
    void SetChecksumExt_Json(const char*) override {}
};

std::string Home() { return testsupport::ProgramFolder(); }

std::string Read(const std::string& path) {
    std::string s;
    fsx::ReadFile(path, s);
    return s;
}

// Replaces the whole file, so keys from an earlier call are gone. Nothing changes in the logger
// until LoadLogSetting is called.
void WriteIni(const std::string& text) {
    ASSERT_TRUE(fsx::WriteFileAtomic(Home() + "/TessaroCfg.ini", text));
}

// Sets a folder's times back by the given number of seconds.
void Age(const std::string& path, long seconds) {
    // Call this after the folder's contents are made, since creating an entry in a folder sets its
    // modification time to now again.
    struct utimbuf t;
    t.actime = t.modtime = time(nullptr) - seconds;
    ASSERT_EQ(utime(path.c_str(), &t), 0);
}

class LogMsgTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    // Runs before and after each test, so nothing passes between tests in either direction, nor
    // from other suites into these.
    void Reset() {
        CloseMainLog();
        GlobalLog().SetTimeStamp(1);
        ServerRunning = 0;
        SetLogClosing(0);
        // The FakeRemote objects are locals of the test bodies and are gone by the time of
        // TearDown, so their address must not stay registered.
        SetRemoteCallbacks(nullptr);
        fsx::RemoveFile(Home() + "/TessaroCfg.ini");
        // With the file gone, this load puts the default root, size limit and retention back in
        // place of what the last test had set.
        LoadLogSetting();
    }
    // A main log file in the program folder, with the view attached.
    std::string OpenMain(CLogMsg& owner, CBaseView* view, const char* name = "main.html") {
        std::string path = Home() + "/" + name;
        EXPECT_EQ(InitMainLog(&owner, path.c_str(), view), 0);
        return path;
    }
};

// Groups 1 to 7 are the date and time down to milliseconds, 8 is the letter and 9 the text. Since
// "." matches no CR or LF, a full match also means exactly one line. A stamp such as [2024/03/07
// 10:20:30.123-N] is 27 characters long.
const std::regex kStamped(R"(\[(\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})-([NWE])\](.*)\r\n)");

}  // namespace

TEST_F(LogMsgTest, LineFormatAndLetters) {
    LogCapture view;
    struct Case {
        int type;
        char letter;
    } cases[] = {{0, 'N'}, {1, 'W'}, {2, 'E'}, {3, 'N'}, {4, 'N'}};
    for (auto& c : cases) {
        view.Clear();
        LocalTime before = GetLocalTime();
        GlobalLog().Log(c.type, "%s", "x");
        auto lines = view.Lines();
        ASSERT_EQ(lines.size(), 1u);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[0], m, kStamped)) << lines[0];
        EXPECT_EQ(m[8].str()[0], c.letter);
        EXPECT_EQ(m[9].str(), "x");
        // Not an equality, because the year may turn between reading the clock and logging.
        EXPECT_GE(std::stoi(m[1].str()), before.year);
        // 27 characters of stamp, one of text and the CR LF.
        EXPECT_EQ(m[0].length(), 27u + 1 + 2);
    }
}

TEST_F(LogMsgTest, TimeStampOffGivesBlanks) {
    LogCapture view;
    GlobalLog().SetTimeStamp(0);
    EXPECT_EQ(GlobalLog().GetTimeStamp(), 0);
    GlobalLog().Log(1, "%s", "x");
    ASSERT_EQ(view.Lines().size(), 1u);
    // With the stamp off, 23 blanks take its place, not 27, so the text starts in another column
    // than on stamped lines.
    EXPECT_EQ(view.Lines()[0], std::string(23, ' ') + "x\r\n");
}

// The limit counts the prefix: stamp or blanks and text together may have 2046 characters. With a
// stamp 2019 fit and 2020 do not; with blanks it is 2023 and 2024. A longer line is dropped for
// every output, the file included, though the file does not hold this prefix.
TEST_F(LogMsgTest, LengthLimitEverywhere) {
    LogCapture view;
    FakeRemote remote;
    SetRemoteCallbacks(&remote);
    ServerRunning = 1;
    CLogMsg owner;
    std::string path = OpenMain(owner, &view);
    for (int stamp : {1, 0}) {
        GlobalLog().SetTimeStamp(stamp);
        const size_t prefix = stamp ? 27 : 23;
        view.Clear();
        remote.outputs.clear();
        // Each text has a letter of its own because the file keeps growing over both rounds, and a
        // search must not hit another line.
        std::string tooLong(2047 - prefix, stamp ? 'a' : 'b');
        std::string fits(2046 - prefix, stamp ? 'c' : 'd');
        GlobalLog().Log(0, "%s", tooLong.c_str());
        EXPECT_TRUE(view.Lines().empty());
        EXPECT_TRUE(remote.outputs.empty());
        EXPECT_EQ(Read(path).find(tooLong), std::string::npos);
        GlobalLog().Log(0, "%s", fits.c_str());
        ASSERT_EQ(view.Lines().size(), 1u);
        // The CR LF is added after the limit was checked, so a delivered line can have 2048
        // characters.
        EXPECT_EQ(view.Lines()[0].size(), 2046u + 2);
        EXPECT_EQ(remote.outputs.size(), 1u);  // the remote side applies its own limit
        EXPECT_NE(Read(path).find(fits), std::string::npos);
    }
}

TEST_F(LogMsgTest, PercentSignsArriveAsFormatted) {
    LogCapture view;
    FakeRemote remote;
    SetRemoteCallbacks(&remote);
    ServerRunning = 1;
    CLogMsg owner;
    std::string path = OpenMain(owner, &view);
    // The percent signs come in through an argument. If any output took the finished line as a
    // format again, it would read arguments that do not exist.
    GlobalLog().Log(0, "saved %s", "report%d.bin %s");
    ASSERT_EQ(view.Lines().size(), 1u);
    EXPECT_NE(view.Lines()[0].find("]saved report%d.bin %s\r\n"), std::string::npos);
    ASSERT_EQ(remote.outputs.size(), 1u);
    EXPECT_EQ(std::get<0>(remote.outputs[0]), "ALL");
    // The remote side receives the very line of the view, with stamp and CR LF, addressed to
    // "ALL".
    EXPECT_EQ(std::get<2>(remote.outputs[0]), view.Lines()[0]);
    EXPECT_NE(Read(path).find("'lognormal'>saved&nbspreport%d.bin&nbsp%s</p>"), std::string::npos);
}

TEST_F(LogMsgTest, FileOnlyLinesAndFileLogFlag) {
    LogCapture view;
    FakeRemote remote;
    SetRemoteCallbacks(&remote);
    ServerRunning = 1;
    CLogMsg owner;
    std::string path = OpenMain(owner, &view);
    GlobalLog().SetTimeStamp(0);
    // The file-only flag keeps the line from view and remote side alike. It also makes the
    // combined type differ from plain LOG_ERROR, which is why the file shows N and lognormal.
    GlobalLog().Log(LOG_FILE_ONLY | LOG_ERROR, "%s", "fileonly");
    EXPECT_TRUE(view.Lines().empty());
    EXPECT_TRUE(remote.outputs.empty());
    std::string f = Read(path);
    // The stamp is there although it is switched off on the logger: that switch governs the line
    // for view and remote, not the stamp the file writer adds.
    EXPECT_NE(f.find("-N] &nbsp;</p><p class = 'lognormal'>fileonly</p>"), std::string::npos);

    CLogMsg quiet;
    // Takes only the file away from this logger. The counts of 1 below are its own line, since the
    // file-only line before reached neither view nor remote.
    quiet.EnableLog(0);
    quiet.Log(2, "%s", "viewonly");
    EXPECT_EQ(Read(path).find("viewonly"), std::string::npos);
    EXPECT_EQ(view.Lines().size(), 1u);
    EXPECT_EQ(remote.outputs.size(), 1u);
}

// Forwarding of lines needs ServerRunning at exactly 1 and the log not closing. Progress goes out
// in modes 1 and 2 and ignores the closing flag. The local view gets both in every case, mode 0
// included.
TEST_F(LogMsgTest, RemoteForwardingFollowsModeAndClosing) {
    LogCapture view;
    FakeRemote remote;
    SetRemoteCallbacks(&remote);
    struct Case {
        int running, closing;
        size_t outputs, progress;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 1, 1}, {1, 1, 0, 1}, {2, 0, 0, 1}};
    for (auto& c : cases) {
        remote.outputs.clear();
        remote.progress.clear();
        view.Clear();
        ServerRunning = c.running;
        SetLogClosing(c.closing);
        GlobalLog().Log(0, "%s", "line");
        GlobalLog().SetProgress(3, 10);
        // Progress of 0 out of 0 is swallowed, so one report, the 3 of 10, is expected below.
        GlobalLog().SetProgress(0, 0);  // nothing at all
        EXPECT_EQ(remote.outputs.size(), c.outputs) << c.running << c.closing;
        EXPECT_EQ(remote.progress.size(), c.progress) << c.running << c.closing;
        EXPECT_EQ(view.Lines().size(), 1u);
        ASSERT_EQ(view.Progress().size(), 1u);
        EXPECT_EQ(view.Progress()[0], std::make_pair(3u, 10u));
    }
}

TEST_F(LogMsgTest, HexDumpGroups) {
    LogCapture view;
    GlobalLog().SetTimeStamp(0);
    uint8_t data[20];
    // The values run from F0 to FF and then wrap to 00 to 03, as the sum is cut to one byte.
    for (int i = 0; i < 20; ++i) data[i] = uint8_t(0xF0 + i);
    struct Case {
        int perLine;
        std::vector<size_t> groups;
    } cases[] = {{0, {16, 4}}, {16, {16, 4}}, {-1, {16, 4}}, {15, {15, 5}}, {8, {8, 8, 4}}};
    for (auto& c : cases) {
        view.Clear();
        GlobalLog().HexDump(0, data, 20, c.perLine);
        auto lines = view.Lines();
        ASSERT_EQ(lines.size(), c.groups.size()) << c.perLine;
        // Each byte takes three characters, two digits and a blank, so a full line has 23 + 48 + 2
        // = 73. The blank after the last byte stays.
        for (size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i].size(), 23 + 3 * c.groups[i] + 2) << c.perLine;
    }
    // The view still holds the lines of the last case, eight bytes wide.
    EXPECT_EQ(view.Lines()[0], std::string(23, ' ') + "F0 F1 F2 F3 F4 F5 F6 F7 \r\n");
    view.Clear();
    // A null pointer or a length of 0 logs nothing at all, not even an empty line.
    GlobalLog().HexDump(0, nullptr, 20, 0);
    GlobalLog().HexDump(0, data, 0, 0);
    EXPECT_TRUE(view.Lines().empty());
}

TEST_F(LogMsgTest, MessageBoxAndWinErrorTexts) {
    LogCapture view;
    GlobalLog().SetTimeStamp(0);
    // Here the limit applies to the message alone: 2047 characters are refused with -3, a result
    // no button has.
    EXPECT_EQ(GlobalLog().MessageBox(MB_OK, "%s", std::string(2047, 'q').c_str()), -3);
    EXPECT_EQ(GlobalLog().MessageBox(MB_YESNO, "%s", "continue?"), IDNO);
    // Drops whatever the boxes logged, so that the count of two below covers the LogWinError lines
    // only.
    view.Clear();
    GlobalLog().LogWinError("Open port", 2);
    GlobalLog().LogWinError("Open port", 0);
    auto lines = view.Lines();
    ASSERT_EQ(lines.size(), 2u);
    // Only the beginning is compared, because the system's own wording for the code follows it.
    // Code 0 has no such wording, and its line ends at the bracket.
    EXPECT_EQ(lines[0].rfind(std::string(23, ' ') + "Open port failure: (0x00000002) ", 0), 0u);
    EXPECT_EQ(lines[1], std::string(23, ' ') + "Open port failure: (0x00000000)\r\n");
}

// InitMainLog makes the given logger the owner of the file. GetLogFilePath answers with the path
// for the owner and with an empty text for another logger.
TEST_F(LogMsgTest, MainLogOpenCloseAndFailure) {
    LogCapture view;
    CLogMsg owner, other;
    std::string path = OpenMain(owner, &view);
    EXPECT_EQ(GetLogFilePath(&owner), path);
    EXPECT_EQ(GetLogFilePath(&other), "");
    EXPECT_EQ(GetMainLogPath(), path);
    EXPECT_EQ(Read(path), Read(GetLogTemplatePath().str()));

    // A path that cannot be created: -1, reported, no main log; the view still gets lines.
    std::string bad = Home() + "/missing/dir/x.html";
    // The open log is closed before the new one is tried, so a failure leaves no main log at all.
    // Later lines do not fall back to the first file.
    EXPECT_EQ(InitMainLog(&other, bad.c_str(), &view), -1);
    EXPECT_TRUE(view.Contains("Sorry,Open Log File Error, Log Path=" + bad));
    EXPECT_EQ(GetMainLogWriter(), nullptr);
    EXPECT_EQ(GetMainLogPath(), "");
    size_t before = Read(path).size();
    GlobalLog().Log(0, "%s", "after failure");
    EXPECT_EQ(Read(path).size(), before);
    EXPECT_TRUE(view.Contains("after failure"));

    // An empty path closes the file and attaches the view only.
    OpenMain(owner, &view);
    EXPECT_EQ(InitMainLog(&owner, "", &view), 0);
    EXPECT_EQ(GetMainLogWriter(), nullptr);

    // Closing detaches the view as well, so the line after it arrives nowhere.
    CloseMainLog();
    view.Clear();
    GlobalLog().Log(0, "%s", "after close");
    EXPECT_TRUE(view.Lines().empty());
}

TEST_F(LogMsgTest, ReopenSwitchesFile) {
    LogCapture view;
    CLogMsg owner, project;
    std::string first = OpenMain(owner, &view);
    GlobalLog().Log(0, "%s", "in first");
    std::string second = Home() + "/second.html";
    // Takes no view because the attached one stays; the owner, however, changes to the logger
    // passed in.
    ReopenMainLog(&project, second.c_str());
    EXPECT_EQ(GetLogFilePath(&project), second);
    GlobalLog().Log(0, "%s", "in second");
    EXPECT_NE(Read(first).find("in&nbspfirst"), std::string::npos);
    EXPECT_EQ(Read(first).find("in&nbspsecond"), std::string::npos);
    EXPECT_NE(Read(second).find("in&nbspsecond"), std::string::npos);

    std::string bad = Home() + "/missing/x.html";
    // There is no result to look at. A failure shows as a message in the view and as a missing
    // writer, and the second file is not kept open either.
    ReopenMainLog(&project, bad.c_str());
    EXPECT_TRUE(view.Contains("Sorry,Open Log File Error, Log Path=" + bad));
    EXPECT_EQ(GetMainLogWriter(), nullptr);
}

// Parking sets the view aside without forgetting it. Lines logged meanwhile are lost for the view,
// not delivered on restore.
TEST_F(LogMsgTest, ParkAndRestoreView) {
    LogCapture view;
    ParkViewSink();
    GlobalLog().Log(0, "%s", "while parked");
    EXPECT_TRUE(view.Lines().empty());
    RestoreViewSink();
    GlobalLog().Log(0, "%s", "restored");
    ASSERT_EQ(view.Lines().size(), 1u);
    ParkViewSink();
    CloseMainLog();  // drops the parked sink too
    RestoreViewSink();
    GlobalLog().Log(0, "%s", "gone");
    EXPECT_EQ(view.Lines().size(), 1u);
}

// Each section is written as begin, lines, end, in this order. Begin opens two nested div
// elements, the inner one hidden, and End closes both, so a missing End would leave the rest of
// the log inside the hidden block.
TEST_F(LogMsgTest, MainLogSections) {
    LogCapture view;
    CLogMsg owner;
    std::string path = OpenMain(owner, &view);
    EXPECT_EQ(WriteConfigInfoBegin(), 1);
    EXPECT_EQ(WriteMainLogConfigLine("Vcc = 3.3V <default>"), 1);
    EXPECT_EQ(WriteConfigInfoEnd(), 1);
    EXPECT_EQ(WriteAdapterInfoBegin(), 1);
    EXPECT_EQ(WriteMainLogAdapterLine("Socket 1: 12/100"), 1);
    EXPECT_EQ(WriteAdapterInfoEnd(), 1);
    std::string f = Read(path);
    std::regex config(
        R"(<div id = "configinfo">\r\n<p class='logtime'>\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\] &nbsp;</p>)"
        R"(<p class = 'SectionHeader button'><span>\+</span>Chip Config</p><br/>\r\n<div style = "display:none; ">\r\n)");
    EXPECT_TRUE(std::regex_search(f, config));
    EXPECT_NE(f.find("<p class='lognormal'>Vcc&nbsp=&nbsp3.3V&nbsp&lt;default&gt;</p><br/>\r\n"
                     "<tr><td><hr/></td></tr>\r\n</div>\r\n</div>\r\n"),
              std::string::npos);
    // The adapter section is indented with five tabs, and the config section is not; both texts
    // are compared exactly.
    EXPECT_NE(f.find("\t\t\t\t\t<div id = \"AdapterInformation\">\r\n\t\t\t\t\t<p class='logtime'>["), std::string::npos);
    // The tail right behind the section shows that the file is complete after the last write.
    EXPECT_NE(f.find("<p class='lognormal'>Socket&nbsp1:&nbsp12/100</p><br/>\r\n"
                     "\t\t\t\t\t<tr><td><hr/></td></tr>\r\n\t\t\t\t\t</div>\r\n\t\t\t\t\t</div>\r\n"
                     + std::string(CHtmlLogWriter::kTail)),
              std::string::npos);
}

TEST_F(LogMsgTest, LoadLogSetting) {
    // No settings file: the defaults, the size the same as the settings window shows.
    EXPECT_EQ(LoadLogSetting(), 0);
    EXPECT_EQ(GetLogRootPath(), Home() + "/log");
    EXPECT_EQ(GetLogSizeLimit(), uint64_t(kDefaultLogSizeMB) * 1048576u);
    EXPECT_EQ(GetLogRetentionDays(), 0);

    // Lower-case names work as well. The size is given in megabytes of 1048576 bytes, so 5 becomes
    // 5242880.
    WriteIni("[log]\nlogpath=/var/tmp/tessaro-logs\nLogSize=5\nLogDay=7\n");
    EXPECT_EQ(LoadLogSetting(), 0);
    EXPECT_EQ(GetLogRootPath(), "/var/tmp/tessaro-logs");
    EXPECT_EQ(GetLogSizeLimit(), 5u * 1048576u);
    EXPECT_EQ(GetLogRetentionDays(), 7);

    WriteIni("[Log]\nLogPath=\nLogSize=0\nLogDay=1\n");
    // An empty path rejects the file as a whole: the LogSize of 0 in it is not taken either, and
    // root and limit stay as loaded before.
    EXPECT_EQ(LoadLogSetting(), -3);
    EXPECT_EQ(GetLogRootPath(), "/var/tmp/tessaro-logs");
    EXPECT_EQ(GetLogSizeLimit(), 5u * 1048576u);

    WriteIni("[Log]\nLogPath=./logs\nLogSize=0\n");
    EXPECT_EQ(LoadLogSetting(), 0);
    EXPECT_EQ(GetLogSizeLimit(), 0u);
    // The key is absent this time, so the retention falls back to 0 and does not keep the 7 loaded
    // earlier.
    EXPECT_EQ(GetLogRetentionDays(), 0);
}

// Does without the fixture on purpose, since its reset calls LoadLogSetting and would fill in the
// root this test needs to be empty.
TEST(LogMsgNoSettings, DayFolderBeforeTheSettingsAreReadGoesUnderTheProgramFolder) {
    // The root cannot be unset again, so the test is of use only when it comes before any load of
    // the settings in the process.
    if (!GetLogRootPath().IsEmpty()) GTEST_SKIP() << "log settings already read in this process";
    ASSERT_TRUE(fsx::MakeDirs(Home() + "/log"));
    CString day;
    EXPECT_EQ(CreateLogDayDir("2024-03-07", day), 0);
    EXPECT_EQ(day, Home() + "/log/2024-03-07");
    EXPECT_TRUE(fsx::IsDir(Home() + "/log/2024-03-07"));
    // Joining an empty root with the day would give this path in the root of the file system.
    EXPECT_FALSE(fsx::Exists("/2024-03-07"));
}

TEST_F(LogMsgTest, DayFolders) {
    WriteIni("[Log]\nLogPath=./logs\n");
    ASSERT_EQ(LoadLogSetting(), 0);
    CString day;
    // The root does not exist yet: the parent is missing.
    EXPECT_EQ(CreateLogDayDir("2024-03-05", day), -40);
    // A relative root is joined to the program folder as plain text, so the "./" stays in the
    // path.
    EXPECT_EQ(day, Home() + "/./logs/2024-03-05");
    EXPECT_EQ(GetSiteLogFolder(), day);
    ASSERT_TRUE(fsx::MakeDirs(Home() + "/logs"));
    EXPECT_EQ(CreateLogDayDir("2024-03-05", day), 0);
    EXPECT_TRUE(fsx::IsDir(Home() + "/logs/2024-03-05"));
    EXPECT_EQ(CreateLogDayDir("2024-03-05", day), 0);  // existing is fine

    const std::string abs = Home() + "/abs";
    // An absolute root is used as it is, without the program folder in front.
    ASSERT_TRUE(fsx::MakeDirs(abs));
    WriteIni("[Log]\nLogPath=" + abs + "\n");
    ASSERT_EQ(LoadLogSetting(), 0);
    EXPECT_EQ(CreateLogDayDir("2024-03-06", day), 0);
    EXPECT_EQ(day, abs + "/2024-03-06");
    EXPECT_EQ(GetSiteLogFolder(), day);
}

TEST_F(LogMsgTest, PurgeOldDayFolders) {
    const std::string root = Home() + "/purge";
    WriteIni("[Log]\nLogPath=" + root + "\nLogDay=0\n");
    ASSERT_EQ(LoadLogSetting(), 0);
    EXPECT_EQ(PurgeOldLogDirs(), 0);  // retention 0: nothing is even listed

    const long day = 86400;
    // Age is the folder's modification time in whole days, not the date in its name: 2024-01-09 is
    // kept because it was just touched. Under a limit of 3, an age of 3 days and 600 seconds
    // counts as 3 and stays, and 4 days and 600 seconds counts as 4 and goes. The 600 seconds keep
    // the test away from the day boundary.
    struct Entry {
        const char* name;
        long age;
        bool kept;
    } entries[] = {
        {"2024-01-03", 3 * day + 600, true},    // exactly 3 whole days
        {"2024-01-02", 4 * day + 600, false},   // 4 days
        {"2024-01-01", 40 * day, false},
        {"2024-01-09", 0, true},
        {".2024-01-01", 40 * day, true},        // hidden
        {"backup", 40 * day, true},             // not a day folder
        {"2024-1-1", 40 * day, true},
    };
    for (auto& e : entries) {
        // The folders are not empty, so the purge has to delete recursively.
        ASSERT_TRUE(fsx::MakeDirs(root + "/" + e.name + "/sub"));
        ASSERT_TRUE(fsx::WriteFileAtomic(root + "/" + e.name + "/sub/f.txt", "x"));
    }
    // A loop of its own after all contents are made, as making them would have renewed the times.
    for (auto& e : entries) Age(root + "/" + e.name, e.age);
    // It has a day's name and is old enough, but it is a plain file and has to survive.
    ASSERT_TRUE(fsx::WriteFileAtomic(root + "/2023-12-31", "a file, not a folder"));
    Age(root + "/2023-12-31", 40 * day);

    EXPECT_EQ(PurgeOldLogDirs(), 0);
    for (auto& e : entries) EXPECT_TRUE(fsx::Exists(root + "/" + e.name)) << e.name;  // LogDay 0

    WriteIni("[Log]\nLogPath=" + root + "\nLogDay=3\n");
    ASSERT_EQ(LoadLogSetting(), 0);
    EXPECT_EQ(PurgeOldLogDirs(), 0);
    for (auto& e : entries) EXPECT_EQ(fsx::Exists(root + "/" + e.name), e.kept) << e.name;
    EXPECT_TRUE(fsx::IsFile(root + "/2023-12-31"));

    WriteIni("[Log]\nLogPath=" + Home() + "/nowhere\nLogDay=3\n");
    ASSERT_EQ(LoadLogSetting(), 0);
    // A missing root is an error, -38, only when there is a retention; with 0 above, the call
    // returned before looking.
    EXPECT_EQ(PurgeOldLogDirs(), -38);
}

TEST_F(LogMsgTest, RunMainLogInTodaysFolder) {
    LogCapture view;
    CLogMsg owner;
    // No folder is prepared here: this call makes both the log root and the folder of the day.
    ASSERT_EQ(OpenRunMainLog(&owner, &view), 0);
    std::string path = GetMainLogPath().str();
    EXPECT_TRUE(std::regex_match(path, std::regex(Home() + R"(/log/\d{4}-\d\d-\d\d/log_\d\d-\d\d-\d\d\.html)")))
        << path;
    EXPECT_EQ(GetLogFilePath(&owner), path);
    EXPECT_EQ(fsx::DirName(path), GetSiteLogFolder().str());
    GlobalLog().Log(1, "%s", "started");
    EXPECT_NE(Read(path).find("<p class = 'logwarning'>started</p>"), std::string::npos);

    // The project log goes into the same day folder; separators in the title are dropped.
    CLogMsg project;
    // Each slash becomes an underscore, so "../chip/x" turns into ".._chip_x" and cannot lead out
    // of the day folder.
    ASSERT_EQ(OpenProjectLog(&project, "../chip/x"), 0);
    std::string proj = GetMainLogPath().str();
    EXPECT_EQ(fsx::DirName(proj), fsx::DirName(path));
    EXPECT_TRUE(std::regex_match(fsx::BaseName(proj), std::regex(R"(log_\.\._chip_x_\d\d-\d\d-\d\d\.html)"))) << proj;

    // Opening again (a restart, or the same project loaded again) within one second never
    // truncates the log before it: each open gets a file of its own.
    std::string first = GetMainLogPath().str();
    ASSERT_EQ(OpenProjectLog(&project, "../chip/x"), 0);
    ASSERT_EQ(OpenProjectLog(&project, "../chip/x"), 0);
    std::string third = GetMainLogPath().str();
    EXPECT_NE(third, first);
    EXPECT_TRUE(fsx::IsFile(first));
    // The run log follows the same rule. Its first file must still hold the line "started",
    // whatever second these two calls fall into.
    ASSERT_EQ(OpenRunMainLog(&owner, &view), 0);
    ASSERT_EQ(OpenRunMainLog(&owner, &view), 0);
    EXPECT_NE(GetMainLogPath().str(), path);
    EXPECT_NE(Read(path).find("started"), std::string::npos);

    // A log root that cannot be made.
    ASSERT_TRUE(fsx::WriteFileAtomic(Home() + "/plainfile", "x"));
    // The root would lie below a plain file, so no folder can be made there, not even by root.
    WriteIni("[Log]\nLogPath=" + Home() + "/plainfile/logs\n");
    view.Clear();
    EXPECT_EQ(OpenRunMainLog(&owner, &view), -1);
    EXPECT_TRUE(view.Contains("Sorry, Can't Find Log Path " + Home() + "/plainfile/logs/"));
}

// Past the size limit the next line goes to "log_HH-MM-SS.html" beside the file in use (it
// holds HTML like the first), the next piece of the run's log; a name that exists already
// is never overwritten.
TEST_F(LogMsgTest, RotationPastSizeLimit) {
    WriteIni("[Log]\nLogSize=1\n");
    ASSERT_EQ(LoadLogSetting(), 0);
    LogCapture view;
    CLogMsg owner;
    ASSERT_TRUE(fsx::MakeDirs(Home() + "/day"));
    std::string first = Home() + "/day/log_first.html";
    ASSERT_EQ(InitMainLog(&owner, first.c_str(), &view), 0);
    EXPECT_EQ(GetMainLogPieces(), std::vector<std::string>{first});
    // Exactly at the limit: no rotation yet; this line takes the file past it.
    auto w = GetMainLogWriter();
    // The length includes the tail and this append adds exactly the given number of bytes, which
    // brings the file to the limit itself.
    w->AppendHtml(std::string(size_t(1048576 - w->GetLength()), 'z'));
    ASSERT_EQ(w->GetLength(), 1048576);
    // The size is checked before the line is written, and only a larger file rotates. At exactly
    // 1048576 bytes the line still goes in, and the next one finds the file too big.
    GlobalLog().Log(0, "%s", "last of first");
    EXPECT_EQ(GetMainLogPath(), first);

    // Files that a rotation in the next seconds would be named after.
    std::set<std::string> taken;
    // The new name comes from the clock, so the names of this second and the next two are occupied
    // to make a clash certain while the test is quick.
    time_t now = time(nullptr);
    for (int i = 0; i < 3; ++i) {
        LocalTime t = ToLocalTime(now + i);
        std::string name = CString::Formatted("%s/day/log_%02d-%02d-%02d.html", Home().c_str(), t.hour, t.minute, t.second).str();
        ASSERT_TRUE(fsx::WriteFileAtomic(name, "older log"));
        taken.insert(name);
    }
    // A second logger, to show that the one whose line sets off the rotation becomes the owner of
    // the new file.
    CLogMsg writer;
    writer.Log(0, "%s", "first of rotated");
    std::string rotated = GetMainLogPath().str();
    EXPECT_NE(rotated, first);
    EXPECT_EQ(GetLogFilePath(&writer), rotated);
    // The optional number is what is added to the name when the plain one is taken.
    EXPECT_TRUE(std::regex_match(rotated, std::regex(Home() + R"(/day/log_\d\d-\d\d-\d\d(_\d+)?\.html)"))) << rotated;
    // The pieces are listed in the order they were written, with the file in use last.
    EXPECT_EQ(GetMainLogPieces(), (std::vector<std::string>{first, rotated}));
    EXPECT_EQ(taken.count(rotated), 0u);
    for (auto& t : taken) EXPECT_EQ(Read(t), "older log");
    std::string r = Read(rotated);
    EXPECT_NE(r.find("first&nbspof&nbsprotated"), std::string::npos);
    EXPECT_EQ(r.substr(r.size() - 31), std::string(CHtmlLogWriter::kTail));
    std::string f = Read(first);
    EXPECT_NE(f.find("last&nbspof&nbspfirst"), std::string::npos);
    EXPECT_EQ(f.find("first&nbspof&nbsprotated"), std::string::npos);
    EXPECT_EQ(f.substr(f.size() - 31), std::string(CHtmlLogWriter::kTail));
}

namespace {

// Writes a file until the disk has no room left.
void FillDisk(const std::string& path) {
    // A write may store only part of a block before the disk is full. The loop goes on until one
    // stores nothing, so no room is left at the end.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
}

// The file is one whole document: it ends with the tail, which appears once.
void ExpectWholeDocument(const std::string& path, const char* when) {
    const std::string f = Read(path);
    ASSERT_GE(f.size(), CHtmlLogWriter::kTail.size()) << when;
    EXPECT_EQ(f.substr(f.size() - CHtmlLogWriter::kTail.size()), std::string(CHtmlLogWriter::kTail)) << when;
    EXPECT_EQ(f.find("</html>"), f.size() - 7) << when;
}

}  // namespace

// The main log on a disk that fills up: lines that find no room are lost, but the file
// stays a whole document, and once there is room again the log goes on in it; a rotation
// that finds no room for the next file keeps the file in use and is tried again, said once.
// Runs in a private mount namespace on a 2 MiB tmpfs (needs root).
TEST_F(LogMsgTest, FullDiskLosesLinesButTheLogResumes) {
    const std::string disk = Home() + "/disk";
    ASSERT_TRUE(fsx::MakeDirs(disk));
    // The private namespace keeps the small disk invisible to other processes, and MS_PRIVATE is
    // needed because mounts may otherwise still propagate out of it. Without the rights for this,
    // the test is skipped, not failed.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0)
        GTEST_SKIP() << "a small tmpfs in a private mount namespace needs root: " << std::strerror(errno);
    LogCapture view;
    CLogMsg owner;
    const std::string first = disk + "/log_first.html";
    const std::string filler = disk + "/filler";
    ASSERT_EQ(InitMainLog(&owner, first.c_str(), &view), 0);
    GlobalLog().Log(0, "%s", "before the disk filled");
    FillDisk(filler);
    // tmpfs hands out whole pages of usually 4096 bytes, so the log's last page may have room
    // after the disk is full. Six lines of more than 1500 bytes exceed that, and the last one
    // surely finds none.
    const std::string pad(1500, 'p');
    for (int i = 0; i < 6; ++i) GlobalLog().Log(0, "while full %d %s", i, pad.c_str());
    ExpectWholeDocument(first, "while the disk is full");
    // The writer's own length must agree with the file after failed writes, since the place of the
    // next append depends on it.
    EXPECT_EQ(int64_t(Read(first).size()), GetMainLogWriter()->GetLength());
    EXPECT_EQ(Read(first).find("while&nbspfull&nbsp5"), std::string::npos);
    ASSERT_TRUE(fsx::RemoveFile(filler));
    GlobalLog().Log(0, "%s", "room again");
    ExpectWholeDocument(first, "after room returned");
    EXPECT_NE(Read(first).find("before&nbspthe&nbspdisk&nbspfilled"), std::string::npos);
    EXPECT_NE(Read(first).find("room&nbspagain"), std::string::npos);

    // Past the size limit with the disk full: no next file, the log stays in this one.
    WriteIni("[Log]\nLogSize=1\n");
    ASSERT_EQ(LoadLogSetting(), 0);
    auto w = GetMainLogWriter();
    // One byte more than the limit allows, so each of the following lines asks for a rotation. The
    // disk of 2 MiB has room for this file.
    ASSERT_EQ(w->AppendHtml(std::string(size_t(1048576 - w->GetLength()) + 1, 'z')), 1);
    FillDisk(filler);
    view.Clear();
    // Every line tries to rotate and fails, but only the first failure is reported; otherwise each
    // line would bring a message of its own.
    for (int i = 0; i < 3; ++i) GlobalLog().Log(0, "no room to rotate %d", i);
    EXPECT_EQ(GetMainLogPath(), first);
    // It is the same writer object, so the log was not closed and reopened in between.
    EXPECT_EQ(GetMainLogWriter(), w);
    int said = 0;
    for (const std::string& line : view.Lines()) said += line.find("Sorry,Open Log File Error") != std::string::npos;
    EXPECT_EQ(said, 1);
    EXPECT_EQ(fsx::ListDir(disk).size(), 2u);  // no empty file left by the failed tries
    ASSERT_TRUE(fsx::RemoveFile(filler));
    GlobalLog().Log(0, "%s", "rotated at last");
    const std::string rotated = GetMainLogPath().str();
    EXPECT_NE(rotated, first);
    EXPECT_NE(Read(rotated).find("rotated&nbspat&nbsplast"), std::string::npos);
    ExpectWholeDocument(rotated, "the next piece");
    ExpectWholeDocument(first, "the first piece");
    EXPECT_EQ(GetMainLogPieces(), (std::vector<std::string>{first, rotated}));
    // Closes the log file on the small disk before the disk is detached.
    CloseMainLog();
    ::umount2(disk.c_str(), MNT_DETACH);
}

// Several threads log while the main log rotates: every line lands in exactly one file,
// and every file is a complete document.
TEST_F(LogMsgTest, RotationUnderConcurrentLogging) {
    WriteIni("[Log]\nLogSize=1\n");
    ASSERT_EQ(LoadLogSetting(), 0);
    ASSERT_TRUE(fsx::MakeDirs(Home() + "/rot"));
    CLogMsg owner;
    std::string first = Home() + "/rot/log_start.html";
    ASSERT_EQ(InitMainLog(&owner, first.c_str(), nullptr), 0);
    // The padding alone comes to 4 * 700 * 400 = 1120000 bytes, more than the limit of 1048576, so
    // at least one rotation is certain.
    const int threads = 4, lines = 700;
    const std::string pad(400, 'p');
    std::vector<std::thread> ts;
    for (int t = 0; t < threads; ++t)
        ts.emplace_back([&, t] {
            // Each thread has its own logger, so it is the shared main log that has to cope with
            // several callers during the switch.
            CLogMsg me;
            for (int i = 0; i < lines; ++i) me.Log(0, "L%d-%d-%s", t, i, pad.c_str());
        });
    for (auto& t : ts) t.join();
    std::string all;
    auto names = fsx::ListDir(Home() + "/rot");
    EXPECT_GE(names.size(), 2u);
    for (auto& n : names) {
        std::string f = Read(Home() + "/rot/" + n);
        ASSERT_EQ(f.substr(f.size() - 31), std::string(CHtmlLogWriter::kTail)) << n;
        all += f;
    }
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < lines; ++i) {
            // The dash at the end keeps L1-7 from matching L1-70. The second search, starting one
            // character further on, shows that no line was written to both the old and the new
            // file.
            std::string needle = "'lognormal'>L" + std::to_string(t) + "-" + std::to_string(i) + "-";
            size_t at = all.find(needle);
            ASSERT_NE(at, std::string::npos) << needle;
            ASSERT_EQ(all.find(needle, at + 1), std::string::npos) << needle;
        }
}

TEST_F(LogMsgTest, SiteLogs) {
    WriteIni("[Log]\nLogPath=" + Home() + "/sl\n");
    ASSERT_EQ(LoadLogSetting(), 0);
    ASSERT_TRUE(fsx::MakeDirs(Home() + "/sl"));
    CString day;
    // Site logs go into the day folder made last, so this has to come before the first
    // OpenSiteLog.
    ASSERT_EQ(CreateLogDayDir("2024-03-05", day), 0);
    LogCapture view;

    // Without a name or without a key no file is made, and a line for a key that is not open is
    // dropped silently.
    OpenSiteLog("SN01", "");  // no name: nothing
    OpenSiteLog("", "Chip");
    SiteLog(0, "SN01", "%s", "dropped");
    EXPECT_TRUE(fsx::ListDir(day.str()).empty());

    OpenSiteLog("SN01", "AT/24C02");
    auto names = fsx::ListDir(day.str());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(AT_24C02-SiteLog-\d\d-\d\d-\d\d-SN01\.txt)"))) << names[0];
    const std::string path = day.str() + "/" + names[0];
    // The key alone identifies an open site log. A second open with another name changes nothing
    // until the key is closed.
    OpenSiteLog("SN01", "Other");  // keeps the first file
    EXPECT_EQ(fsx::ListDir(day.str()).size(), 1u);

    SiteLog(1, "SN01", "pass %d%%", 100);
    // The switch on the global logger holds for site lines too, so the first line has a stamp and
    // the next one 23 blanks.
    GlobalLog().SetTimeStamp(0);
    // The same limit as for the other logs, prefix included: 2023 characters fit behind the 23
    // blanks, and the next line with 2024 is dropped.
    SiteLog(2, "SN01", "%s", std::string(2046 - 23, 'k').c_str());
    SiteLog(2, "SN01", "%s", std::string(2047 - 23, 'm').c_str());
    SiteLog(0, "SN02", "%s", "no such site");
    std::string f = Read(path);
    std::smatch m;
    std::string firstLine = f.substr(0, f.find("\r\n") + 2);
    ASSERT_TRUE(std::regex_match(firstLine, m, kStamped)) << f;
    EXPECT_EQ(m[8].str(), "W");
    EXPECT_EQ(m[9].str(), "pass 100%");
    // Comparing all that follows the first line also proves that neither the long line nor the one
    // for SN02 came into this file.
    EXPECT_EQ(f.substr(firstLine.size()), std::string(23, ' ') + std::string(2046 - 23, 'k') + "\r\n");
    EXPECT_TRUE(view.Lines().empty());  // site lines reach nothing else

    CloseSiteLog("SN01");
    SiteLog(0, "SN01", "%s", "after close");
    EXPECT_EQ(Read(path).find("after close"), std::string::npos);
    // Closing a key twice, or an empty key, has no effect.
    CloseSiteLog("SN01");
    CloseSiteLog("");

    // Reopening after close starts a new file for the key (same second: same name).
    OpenSiteLog("SN01", "Chip");
    SiteLog(0, "SN01", "%s", "again");
    CloseSiteLog("SN01");
}

TEST_F(LogMsgTest, SiteLogWithoutFolderSwallowsLines) {
    OpenSiteLog("SN09", "Chip");  // no day folder was ever made in this process
    SiteLog(0, "SN09", "%s", "lost");
    CloseSiteLog("SN09");
    EXPECT_FALSE(fsx::Exists("/Chip-SiteLog"));
}

TEST_F(LogMsgTest, DebugTraceOnlyWhenAskedFor) {
    // The variable may be set in the environment of the run, so it is removed first to test the
    // silent case.
    unsetenv("TESSARO_DEBUG_TRACE");
    testing::internal::CaptureStderr();
    DebugTrace("hidden %d", 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Takes effect at once, so the variable is looked up while the process runs and not only at
    // its start.
    setenv("TESSARO_DEBUG_TRACE", "1", 1);
    testing::internal::CaptureStderr();
    DebugTrace("shown %d%%", 2);
    // The prefix has at least 21 characters, which brings this line to 2061 or more, and it is
    // dropped whole.
    DebugTrace("%s", std::string(2040, 'x').c_str());  // too long with its prefix
    std::string err = testing::internal::GetCapturedStderr();
    unsetenv("TESSARO_DEBUG_TRACE");
    // The full match allows one line only. Unlike the log stamp, the time here has no leading
    // zeros, and the line ends with LF alone.
    EXPECT_TRUE(std::regex_match(err, std::regex(R"(\[Tessaro-MSG:\d{1,2}:\d{1,2}:\d{1,2}\.\d{1,3}\]shown 2%\n)"))) << err;
}
