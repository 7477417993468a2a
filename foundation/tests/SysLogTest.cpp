/*
 * Checks CSysLog from the settings file to its two outputs: numbered lines in a file and raw event
 * bytes sent over TCP. The push tests write the settings first, call LoadSetting, which connects,
 * and then Open, which starts the file; Write feeds both outputs. A TestListener in the same
 * process plays the receiving side. The tests share the program folder's log directory and
 * settings path, so they depend on the fixture's reset and must not run at the same time in one
 * folder.
 */
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "foundation/GlbSetting.h"
#include "foundation/SysLog.h"
#include "foundation/tests/NetTestPeer.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

class SysLogTest : public ::testing::Test {
protected:
    // Removing the settings file matters as much as emptying the folder: push settings left by an
    // earlier test would otherwise still be there for the next one.
    void SetUp() override {
        fsx::RemoveTree(dir);
        ASSERT_TRUE(fsx::MakeDirs(dir));
        fsx::RemoveFile(GlbSetting::CfgPath());
    }
    // The port stands under [SysLog] but the address under [AutoSiteMap], so both sections are
    // needed for a connection. Call this before LoadSetting. A failed ASSERT here leaves only this
    // helper; the calling test goes on.
    static void Settings(int enable, int push, int port) {
        std::string text = "[SysLog]\nSysLogEnable=" + std::to_string(enable) + "\nPushMothod=" + std::to_string(push) +
                           "\nPort=" + std::to_string(port) + "\n[AutoSiteMap]\nIPAddr=127.0.0.1\n";
        ASSERT_TRUE(fsx::WriteFileAtomic(GlbSetting::CfgPath(), text));
    }
    static std::string Read(const CString& path) {
        std::string s;
        fsx::ReadFile(path.str(), s);
        return s;
    }
    const std::string dir = fsx::Join(testsupport::ProgramFolder(), "log/SysLog");
};

}  // namespace

TEST_F(SysLogTest, EventLinesAreNumberedFromOne) {
    testsupport::LogCapture log;
    CSysLog s;
    ASSERT_EQ(s.Open("Proj"), 1);
    EXPECT_TRUE(log.Contains("SysLog Output File:" + dir + "/SysLog_Proj_"));
    s.Write("first");
    s.Write("second");
    const std::string text = Read(s.GetFilePath());
    // regex_match has to cover the whole text, so this also rules out a header, a third line or
    // anything after the last \r\n.
    const std::regex line(R"(\[\d{8}-\d\d:\d\d:\d\d\]\[000001\]first\r\n\[\d{8}-\d\d:\d\d:\d\d\]\[000002\]second\r\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_TRUE(std::regex_match(fsx::BaseName(s.GetFilePath().str()), std::regex(R"(SysLog_Proj_\d{8}_\d{6}\.txt)")));

    // A new file starts at 1 again.
    ASSERT_EQ(s.Open("Other"), 1);
    s.Write("x");
    EXPECT_NE(Read(s.GetFilePath()).find("[000001]x\r\n"), std::string::npos);
}

TEST_F(SysLogTest, ConcurrentWritersUseEveryNumberOnce) {
    CSysLog s;
    ASSERT_EQ(s.Open("Proj"), 1);
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&, t] {
            // The 8 threads share one CSysLog with no lock of their own, so numbering and writing
            // must be serialized inside Write. They make 8 * 50 = 400 events.
            for (int i = 0; i < 50; ++i) s.Write(CString::Formatted("event-%d-%d", t, i));
        });
    for (auto& w : writers) w.join();
    const std::string text = Read(s.GetFilePath());
    // The text is split at '\n' below, so each piece still ends in '\r', which the pattern
    // requires.
    const std::regex line(R"(\[\d{8}-\d\d:\d\d:\d\d\]\[(\d{6})\]event-\d-\d+\r)");
    std::set<int> numbers;
    size_t start = 0, count = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        ASSERT_NE(nl, std::string::npos);
        std::smatch m;
        const std::string one = text.substr(start, nl - start);
        // Two writers mixing their bytes within one line would fail this match, so the loop checks
        // for whole lines as well as for numbers.
        ASSERT_TRUE(std::regex_match(one, m, line)) << one;
        numbers.insert(std::stoi(m[1]));
        ++count;
        start = nl + 1;
    }
    EXPECT_EQ(count, 400u);
    // 400 lines with 400 different numbers, the smallest 1 and the largest 400, leave no room for
    // a gap or a repeat.
    EXPECT_EQ(numbers.size(), 400u);
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), 400);
}

TEST_F(SysLogTest, FileNames) {
    CSysLog s;
    // One byte over the 140 that are kept whole. Such a name is cut to its first 40 bytes, not to
    // 140: the 48 characters compared are "SysLog_" (7), the 40 a's and the "_" before the date.
    const std::string longName = std::string(40, 'a') + std::string(101, 'b');  // 141 bytes
    ASSERT_EQ(s.Open(CString(longName)), 1);
    EXPECT_EQ(fsx::BaseName(s.GetFilePath().str()).substr(0, 48), "SysLog_" + std::string(40, 'a') + "_");
    const std::string exact = std::string(140, 'c');  // 140 bytes: kept whole
    ASSERT_EQ(s.Open(CString(exact)), 1);
    EXPECT_NE(s.GetFilePath().str().find(exact), std::string::npos);
    // A name from a project file cannot lead out of the folder.
    ASSERT_EQ(s.Open("../../evil/x"), 1);
    // The folder part must equal dir exactly, so no '/' of the project name may survive as a
    // separator in the path.
    EXPECT_EQ(fsx::DirName(s.GetFilePath().str()), dir);

}

TEST_F(SysLogTest, FolderIsMadeOnFirstUse) {
    // A fresh program folder has no log folder at all.
    fsx::RemoveTree(fsx::Join(testsupport::ProgramFolder(), "log"));
    CSysLog s;
    ASSERT_EQ(s.Open("Proj"), 1);
    EXPECT_EQ(fsx::DirName(s.GetFilePath().str()), dir);
    s.Write("kept");
    EXPECT_NE(Read(s.GetFilePath()).find("]kept\r\n"), std::string::npos);

    // The folder cannot be made (a file has its name): no file, a log line, and events
    // still go nowhere quietly.
    fsx::RemoveTree(dir);
    ASSERT_TRUE(fsx::WriteFileAtomic(dir, "not a folder"));
    testsupport::LogCapture log;
    EXPECT_EQ(s.Open("Proj"), 0);
    EXPECT_TRUE(log.Contains("Create Sys Log File Failed, Sys Output File Path Not Exist!"));
    // The same object had a file open a moment ago; a failed Open must also drop that old path.
    EXPECT_EQ(s.GetFilePath(), "");
    s.Write("lost");
}

TEST_F(SysLogTest, MakeEventJson) {
    CString out = "unchanged";
    EXPECT_EQ(CSysLog::MakeEventJson("X", "{\"b\":1,\"a\":[1,2]}", out), 0);
    const std::string& t = out.str();
    // The positions in the text show the member order, which parsing into a Json::Value would
    // hide.
    size_t d = t.find("\"EData\""), n = t.find("\"EName\""), s = t.find("\"ESender\""), e = t.find("\"ETime\"");
    ASSERT_NE(d, std::string::npos);
    EXPECT_LT(d, n);
    EXPECT_LT(n, s);
    EXPECT_LT(s, e);
    EXPECT_NE(t.find('\n'), std::string::npos);  // styled: one member per line
    Json::Value v;
    Json::Reader().parse(t, v);
    EXPECT_EQ(v["EName"].asString(), "X");
    EXPECT_EQ(v["EData"]["a"][1].asInt(), 2);
    // The zeroed last byte stays out of gethostname's reach, because a name that is cut short need
    // not come back terminated.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    EXPECT_EQ(v["ESender"].asString(), host);
    EXPECT_TRUE(std::regex_match(v["ETime"].asString(), std::regex(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d-\d{1,3})")));

    // Data that does not parse, an empty name and empty data all leave the output as it was, yet
    // the result is still 0. A caller can't tell from the return value that no event was made.
    for (auto [name, data] : {std::pair{"X", "not json {"}, {"", "{}"}, {"X", ""}}) {
        CString keep = "unchanged";
        EXPECT_EQ(CSysLog::MakeEventJson(name, data, keep), 0);
        EXPECT_EQ(keep, "unchanged") << name << " " << data;
    }
}

TEST_F(SysLogTest, PushReachesALocalListener) {
    TestListener peer;
    Settings(1, 1, peer.Port());
    CSysLog s;
    // LoadSetting itself makes the connection, so the peer can accept before any file is open.
    ASSERT_EQ(s.LoadSetting(), 0);
    const int conn = peer.Accept();
    ASSERT_GE(conn, 0);
    ASSERT_EQ(s.Open("Proj"), 1);
    CString ev;
    CSysLog::MakeEventJson("LOADPROJECT", "{\"name\":\"Proj\"}", ev);
    s.Write(ev);
    s.Write("second");
    // The bytes of each event as written, nothing between them.
    EXPECT_EQ(TestListener::ReadUpTo(conn, size_t(ev.GetLength()) + 6), ev.str() + "second");
    // The number and time stamp belong to the file only; the pushed bytes above carry neither
    // these nor a line end.
    EXPECT_NE(Read(s.GetFilePath()).find("[000002]second"), std::string::npos);

    // A second load keeps the connection in use.
    ASSERT_EQ(s.LoadSetting(), 0);
    // No second connection within 100 ms means that the first one was kept, and "third" then
    // arrives on the old descriptor.
    EXPECT_EQ(peer.Accept(100), -1);
    s.Write("third");
    EXPECT_EQ(TestListener::ReadUpTo(conn, 5), "third");
}

TEST_F(SysLogTest, PushOnlyWhenEnabled) {
    TestListener peer;
    Settings(0, 1, peer.Port());
    CSysLog s;
    ASSERT_EQ(s.LoadSetting(), 0);
    // SysLogEnable=0 wins over the push setting of 1, while the file output below works
    // regardless.
    EXPECT_EQ(peer.Accept(100), -1);  // nothing connected
    ASSERT_EQ(s.Open("Proj"), 1);
    s.Write("still in the file");
    EXPECT_NE(Read(s.GetFilePath()).find("[000001]still in the file"), std::string::npos);
}

TEST_F(SysLogTest, PushPeerFailures) {
    int port;
    {
        // The inner scope closes the listener but leaves its port number behind, giving a port
        // where nothing listens and the connect is refused.
        TestListener gone;
        port = gone.Port();
    }
    Settings(1, 1, port);
    CSysLog s;
    EXPECT_EQ(s.LoadSetting(), -1);
    EXPECT_EQ(s.GetLastErrorText(), CString::Formatted("Connect IP:127.0.0.1, Port:%d Failed", port));
    ASSERT_EQ(s.Open("Proj"), 1);
    s.Write("file only");
    EXPECT_NE(Read(s.GetFilePath()).find("[000001]file only"), std::string::npos);

    // A peer that never accepts: the connect gives up after its (shortened) time-out.
    TestListener full(0);
    // The sockets must stay alive here: they occupy the listener's queue of pending connections.
    // With backlog 0 it fills after very few, and the first connect that fails shows that it is
    // full.
    std::vector<std::unique_ptr<CNetSocket>> fillers;
    for (int i = 0; i < 8; ++i) {
        auto f = std::make_unique<CNetSocket>();
        f->SetTimeouts(200, 200, 200);
        bool ok = f->Connect("127.0.0.1", full.Port()) == 1;
        fillers.push_back(std::move(f));
        if (!ok) break;
    }
    Settings(1, 1, full.Port());
    CSysLog stalled;
    // Has to come before LoadSetting, which does the connecting.
    stalled.SetConnectTimeout(200);
    EXPECT_EQ(stalled.LoadSetting(), -1);

    // A peer that goes away: events keep going to the file.
    auto peer = std::make_unique<TestListener>();
    Settings(1, 1, peer->Port());
    CSysLog p;
    ASSERT_EQ(p.LoadSetting(), 0);
    // The connection must be accepted first, since the listener's destructor closes only
    // descriptors that Accept has stored.
    ASSERT_GE(peer->Accept(), 0);
    ASSERT_EQ(p.Open("Proj"), 1);
    peer.reset();  // closes the accepted connection
    // A send just after the peer closed can still succeed, so one event might not meet the
    // failure; several do. Number 5 on the last shows that none was skipped in the file.
    for (int i = 0; i < 5; ++i) p.Write(CString::Formatted("ev%d", i));
    EXPECT_NE(Read(p.GetFilePath()).find("[000005]ev4"), std::string::npos);
}

TEST_F(SysLogTest, KeptLines) {
    CSysLog s;
    s.AddLine("a\r\n");
    s.AddLine("b\r\n");
    CString out = "x";
    EXPECT_EQ(s.JoinLines(out), 0);
    // JoinLines appends to what the text already holds, here "x". Each line's \r\n comes out as
    // the two characters backslash and r, so the result has no real line break.
    EXPECT_EQ(out, "xa\\rb\\r");
    s.ClearLines();
    CString none;
    s.JoinLines(none);
    EXPECT_EQ(none, "");
}
