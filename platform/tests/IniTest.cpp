#include <gtest/gtest.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.h"
#include "platform/Ini.h"
#include "tests/support/TestSupport.h"

namespace {

std::string TestFile(const char* name) { return fsx::Join(testsupport::ProgramFolder(), name); }

std::string ReadAll(const std::string& path) {
    std::string s;
    fsx::ReadFile(path, s);
    return s;
}

}  // namespace

TEST(Ini, CaseInsensitiveNamesKeepTheirSpelling) {
    CIniFile ini;
    ASSERT_TRUE(ini.Parse("[SNNET]\nSNNetIP = 10.0.0.1 \nEndType=3\n"));
    EXPECT_EQ(ini.GetString("SNNet", "snnetip"), "10.0.0.1");
    EXPECT_TRUE(ini.HasSection("snnet"));
    ASSERT_TRUE(ini.Set("SNNet", "SNNETIP", "127.0.0.1"));
    ASSERT_TRUE(ini.Set("snnet", "ENDTYPE", "1"));
    // The existing lines are changed in place; no second section or key appears.
    EXPECT_EQ(ini.Text(), "[SNNET]\nSNNetIP=127.0.0.1\nEndType=1\n");
}

TEST(Ini, RoundTripKeepsUnknownKeysCommentsAndOrder) {
    const std::string text =
        "\xEF\xBB\xBF; settings\r\n"
        "top=1\r\n"
        "\r\n"
        "[Log]\r\n"
        "# keep me\r\n"
        "LogSize=10\r\n"
        "Unknown=x y z\r\n"
        "\r\n"
        "; leads into Other\r\n"
        "[Other]\r\n"
        "a=1\r\n";
    CIniFile ini;
    ASSERT_TRUE(ini.Parse(text));
    EXPECT_EQ(ini.Text(), text);
    ASSERT_TRUE(ini.SetInt("log", "logsize", 20));
    ASSERT_TRUE(ini.Set("Log", "LogDay", "7"));
    ASSERT_TRUE(ini.Set("New", "k", "v"));
    EXPECT_EQ(ini.Text(),
              "\xEF\xBB\xBF; settings\r\n"
              "top=1\r\n"
              "\r\n"
              "[Log]\r\n"
              "# keep me\r\n"
              "LogSize=20\r\n"
              "Unknown=x y z\r\n"
              "LogDay=7\r\n"
              "\r\n"
              "; leads into Other\r\n"
              "[Other]\r\n"
              "a=1\r\n"
              "\r\n"
              "[New]\r\n"
              "k=v\r\n");
    const std::string path = TestFile("roundtrip.ini");
    ASSERT_TRUE(ini.Save(path));
    CIniFile back;
    EXPECT_EQ(back.Load(path), CIniFile::LoadResult::Ok);
    EXPECT_EQ(back.Text(), ini.Text());
    EXPECT_EQ(back.GetString("", "top"), "");  // keys before any section are not in a section
    EXPECT_EQ(back.Keys("LOG"), (std::vector<std::string>{"LogSize", "Unknown", "LogDay"}));
    EXPECT_EQ(back.Sections(), (std::vector<std::string>{"Log", "Other", "New"}));
}

TEST(Ini, IntegersInTheProfileManner) {
    CIniFile ini;
    ASSERT_TRUE(ini.Parse("[S]\na=42\nb=-5\nc=abc\nd=12ab\ne=\nf=99999999999\n"));
    struct Case { const char* key; int want; } cases[] = {
        {"a", 42}, {"b", 0}, {"c", 0}, {"d", 12}, {"e", 0}, {"f", 0x7FFFFFFF}, {"missing", 77},
    };
    for (const Case& c : cases) EXPECT_EQ(ini.GetInt("S", c.key, 77), c.want) << c.key;
}

TEST(Ini, RefusesValuesThatWouldCorruptTheFile) {
    CIniFile ini;
    EXPECT_FALSE(ini.Set("S", "k", "a\nb=evil"));
    EXPECT_FALSE(ini.Set("S", "k=x", "v"));
    EXPECT_FALSE(ini.Set("S]x", "k", "v"));
    EXPECT_FALSE(ini.Set("", "k", "v"));
    EXPECT_FALSE(ini.Set("S", "", "v"));
    EXPECT_FALSE(ini.Set("S", ";k", "v"));
    EXPECT_EQ(ini.Text(), "");
}

TEST(Ini, DuplicateSectionsAndKeysFirstWins) {
    CIniFile ini;
    ASSERT_TRUE(ini.Parse("[A]\nx=1\n[B]\ny=2\n[a]\nx=3\nz=4\n"));
    EXPECT_EQ(ini.GetString("A", "x"), "1");
    EXPECT_EQ(ini.GetString("A", "z"), "4");
    ASSERT_TRUE(ini.RemoveSection("A"));
    EXPECT_EQ(ini.Text(), "[B]\ny=2\n");
}

TEST(Ini, MalformedAndUnreadableFiles) {
    struct Case { const char* text; int badLine; } cases[] = {
        {"[A]\nx=1\n", 0},
        {"[A\nx=1\n", 1},
        {"[A]\njust words\n", 2},
        {"[A]\n=nokey\n", 2},
    };
    for (const Case& c : cases) {
        CIniFile ini;
        EXPECT_EQ(ini.Parse(c.text), c.badLine == 0) << c.text;
        EXPECT_EQ(ini.FirstBadLine(), c.badLine) << c.text;
        // Whatever it is, the text is kept as it was.
        EXPECT_EQ(ini.Text(), c.text);
    }
    CIniFile nul;
    EXPECT_FALSE(nul.Parse(std::string_view("[A]\nx=a\0b\n", 10)));

    CIniFile ini;
    EXPECT_EQ(ini.Load(TestFile("nope.ini")), CIniFile::LoadResult::Missing);
    const std::string dir = TestFile("adir.ini");
    ASSERT_TRUE(fsx::MakeDirs(dir));
    EXPECT_EQ(ini.Load(dir), CIniFile::LoadResult::Unreadable);
    EXPECT_FALSE(WriteProfileString(dir, "S", "k", "v"));

    // A file past the bound is not read (every profile read would read it whole): its
    // values read as missing.
    const std::string big = TestFile("big.ini");
    std::string text = "[S]\nk=v\n";
    while (text.size() <= size_t(kMaxIniFileBytes)) text += "; padding padding padding padding padding\n";
    ASSERT_TRUE(fsx::WriteFileAtomic(big, text));
    EXPECT_EQ(ini.Load(big), CIniFile::LoadResult::Unreadable);
    EXPECT_EQ(GetProfileString(big, "S", "k", "dflt"), "dflt");
}

TEST(Ini, ProfileHelpers) {
    const std::string path = TestFile("profile.ini");
    EXPECT_EQ(GetProfileString(path, "S", "k", "dflt"), "dflt");
    EXPECT_EQ(GetProfileInt(path, "S", "n", 5), 5);
    ASSERT_TRUE(WriteProfileString(path, "S", "k", "hello"));
    ASSERT_TRUE(WriteProfileInt(path, "s", "N", -3));
    EXPECT_EQ(ReadAll(path), "[S]\nk=hello\nN=-3\n");
    EXPECT_EQ(GetProfileString(path, "s", "K", ""), "hello");
    EXPECT_EQ(GetProfileInt(path, "S", "n", 5), 0);  // negative reads as 0

    // Texts are kept to 259 bytes, never cut inside a UTF-8 sequence; quotes are dropped.
    std::string longText(258, 'a');
    longText += "\xC3\xA9xyz";  // 'é' straddles the limit
    ASSERT_TRUE(WriteProfileString(path, "S", "long", longText));
    EXPECT_EQ(GetProfileString(path, "S", "long", "").str(), std::string(258, 'a'));
    EXPECT_EQ(GetProfileString(path, "S", "long", "", 1000).str(), longText);
    ASSERT_TRUE(WriteProfileString(path, "S", "q", "\"  spaced  \""));
    EXPECT_EQ(GetProfileString(path, "S", "q", ""), "  spaced  ");
}

TEST(Ini, ConcurrentProfileWritesAreNotLost) {
    const std::string path = TestFile("concurrent.ini");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                WriteProfileInt(path, "T" + std::to_string(t), "k" + std::to_string(i), i);
        });
    }
    for (auto& th : threads) th.join();
    CIniFile ini;
    ASSERT_EQ(ini.Load(path), CIniFile::LoadResult::Ok);
    for (int t = 0; t < 8; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(ini.GetInt("T" + std::to_string(t), "k" + std::to_string(i), -1), i);
}

// --- A crash between writing the new file and renaming it over the old one -------------
//
// The test program provides rename() itself so that a child can stop right before the
// rename and be killed there; everywhere else it forwards to the C library.
namespace {
int g_stopBeforeRenameFd = -1;  // set in the child only
}

extern "C" int rename(const char* from, const char* to) {
    if (g_stopBeforeRenameFd >= 0) {
        char c = 'r';
        (void)!::write(g_stopBeforeRenameFd, &c, 1);
        for (;;) ::pause();  // killed here
    }
    using Fn = int (*)(const char*, const char*);
    static Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rename"));
    return real(from, to);
}

TEST(Ini, KilledBetweenWriteAndRenameLeavesTheOldFile) {
    const std::string path = TestFile("crash.ini");
    const std::string oldText = "[S]\nk=old\n; comment\n";
    ASSERT_TRUE(fsx::WriteFileAtomic(path, oldText));

    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        g_stopBeforeRenameFd = fds[1];
        WriteProfileString(path, "S", "k", std::string(100000, 'n'));
        ::_exit(3);  // not reached: the rename never returns
    }
    ::close(fds[1]);
    char c = 0;
    ssize_t n = ::read(fds[0], &c, 1);  // bounded: the child either signals or exits
    ::close(fds[0]);
    ASSERT_EQ(n, 1) << "child did not reach the rename";
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The new text was fully written to a temporary file beside the target...
    bool tmpFound = false;
    for (const std::string& name : fsx::ListDir(testsupport::ProgramFolder())) {
        if (name.rfind("crash.ini.tmp", 0) == 0) {
            tmpFound = true;
            EXPECT_GT(fsx::FileSize(fsx::Join(testsupport::ProgramFolder(), name)), 100000);
        }
    }
    EXPECT_TRUE(tmpFound);
    // ...and the settings file is the old one, whole.
    EXPECT_EQ(ReadAll(path), oldText);
    // The next write goes through and gives the whole new file.
    ASSERT_TRUE(WriteProfileString(path, "S", "k", "new"));
    EXPECT_EQ(ReadAll(path), "[S]\nk=new\n; comment\n");
}

TEST(Ini, KilledAtAnyMomentLeavesAWholeFile) {
    // Kill a child that rewrites the file in a loop at arbitrary moments: whatever the
    // moment, the file is one of the complete versions.
    const std::string path = TestFile("loop.ini");
    auto version = [](int i) {
        return "[S]\nk=" + std::string(50000, char('a' + i % 2)) + "\nend=" + std::to_string(i % 2) + "\n";
    };
    ASSERT_TRUE(fsx::WriteFileAtomic(path, version(0)));
    for (int round = 0; round < 5; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            char c = 's';
            (void)!::write(fds[1], &c, 1);
            for (int i = 1; i < 100000; ++i) fsx::WriteFileAtomic(path, version(i));
            ::_exit(0);
        }
        ::close(fds[1]);
        char c = 0;
        ASSERT_EQ(::read(fds[0], &c, 1), 1);
        ::close(fds[0]);
        ::usleep(useconds_t(2000 + round * 3000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        const std::string now = ReadAll(path);
        EXPECT_TRUE(now == version(0) || now == version(1)) << "size " << now.size();
    }
}
