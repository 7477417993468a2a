/*
 * Runs CFTPReader against a real FTP server on the loopback address and checks the bytes,
 * progress, log lines and files it produces. The fixture writes a 70000-byte file into the
 * server's root, starts the server and fills `para` with its port, so a test only has to connect.
 * What the reader logs goes into Capture, and TearDown() searches those lines for the password.
 * The last test takes its reader from the installed factory instead and searches a separate log
 * capture.
 */
#include <algorithm>
#include <unistd.h>
#include <gtest/gtest.h>

#include "FtpServer.h"
#include "integration/mes/FtpReader.h"
#include "platform/Files.h"

namespace {

const char* kUser = "bench";
// The password holds '#', ':' and '@', which also separate the parts of a URL. The tests therefore
// hand it over in FtpPara and don't put it into a URL as it stands.
const char* kPassword = "s3cr#t:P@ss";

// Keeps log lines fully formatted, so a search sees the text with its arguments filled in. The
// first argument of LogV() is ignored.
class Capture : public CLogMsg {
public:
    std::vector<std::string> lines;
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    void LogV(int, const char* format, va_list ap) override {
        CString t;
        t.FormatV(format, ap);
        lines.push_back(t.str());
    }
    void SetProgress(uint32_t done, uint32_t total) override { progress.push_back({done, total}); }
    // A part of a line is enough for a match.
    bool Has(const std::string& s) const {
        for (const auto& l : lines)
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
};

class FtpReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = fsx::Join(fsx::ProgramFolder(), "ftproot");
        ASSERT_TRUE(fsx::MakeDirs(root + "/proj"));
        content.resize(70000);
        // Chunks of 32768 bytes would all look alike with i * 7 alone, since that repeats every
        // 256 bytes. The i / 251 term shifts the pattern: byte 0 is 0, byte 32768 is 130. A
        // repeated or swapped chunk therefore fails the comparison.
        for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + i / 251);
        ASSERT_TRUE(fsx::WriteFileAtomic(root + "/proj/board one.kxp", content));
        server = std::make_unique<mestest::FtpServer>(root, kUser, kPassword);
        // The port stays 0 when the server child printed no port line, so this stops the test
        // before it tries to connect.
        ASSERT_GT(server->Port(), 0);
        para.Host = "127.0.0.1";
        para.User = kUser;
        para.Password = kPassword;
        para.Port = server->Port();
    }
    void TearDown() override {
        // Runs after each test of the fixture, so a new test gets the password check on `log`
        // without asking for it.
        for (const auto& l : log.lines) EXPECT_EQ(std::string::npos, l.find(kPassword)) << l;
    }
    std::string root, content;
    // Held by pointer so that a test can stop the server before the fixture ends.
    std::unique_ptr<mestest::FtpServer> server;
    FtpPara para;
    Capture log;
};

}  // namespace

TEST_F(FtpReaderTest, MemoryReadGoesInChunksWithProgress) {
    CFTPReader reader(&log);
    CString error;
    ASSERT_EQ(0, reader.Connect(para, error)) << error.GetString();
    struct Chunks : IFtpDestination {
        std::vector<size_t> sizes;
        std::string data;
        bool Write(const void* p, size_t n) override {
            sizes.push_back(n);
            data.append(static_cast<const char*>(p), n);
            return true;
        }
    } dest;
    ASSERT_EQ(0, reader.GetFile("/proj/board one.kxp", dest));
    // 70000 = 32768 + 32768 + 4464: full chunks first, then the rest.
    EXPECT_EQ((std::vector<size_t>{32768, 32768, 4464}), dest.sizes);
    EXPECT_TRUE(dest.data == content);
    // Progress is told before each chunk is counted, so it starts at 0 and ends at 65536; there is
    // no closing (70000, 70000) call.
    EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0, 70000}, {32768, 70000}, {65536, 70000}}), log.progress);
    EXPECT_TRUE(log.Has("Begin to download file from FTP server......"));
    EXPECT_TRUE(log.Has("File Path: /proj/board one.kxp"));
    EXPECT_TRUE(log.Has("Download file from FTP server successfully"));
    reader.Close();
    std::string again;
    EXPECT_EQ(0, reader.GetFile("/proj/board one.kxp", again));  // closed: nothing happens
    EXPECT_TRUE(again.empty());
}

TEST_F(FtpReaderTest, DownloadRenamesIntoPlaceAndMissingFileCreatesNothing) {
    const std::string local = fsx::Join(fsx::ProgramFolder(), "tmp");
    // What is in the folder besides this process's own temporary folder.
    auto ListDir = [](const std::string& dir) {
        std::vector<std::string> names = fsx::ListDir(dir);
        names.erase(std::remove(names.begin(), names.end(), std::to_string(getpid())), names.end());
        return names;
    };
    ASSERT_TRUE(fsx::MakeDirs(local));
    CFTPReader reader(&log);
    CString error;
    ASSERT_EQ(0, reader.Connect(para, error));
    ASSERT_EQ(0, reader.DownloadFile("/proj/board one.kxp", local.c_str()));
    std::string got;
    ASSERT_TRUE(fsx::ReadFile(local + "/board one.kxp", got));
    EXPECT_TRUE(got == content);
    EXPECT_EQ(std::vector<std::string>{"board one.kxp"}, ListDir(local));

    // A link laid where the temporary file used to go (its name was the target's and the
    // process id) is never followed: the file it points at keeps its text.
    const std::string victim = fsx::Join(fsx::ProgramFolder(), "victim.txt");
    ASSERT_TRUE(fsx::WriteFileAtomic(victim, "untouched"));
    const std::string trap = local + "/board one.kxp.part" + std::to_string(getpid());
    ASSERT_EQ(0, symlink(victim.c_str(), trap.c_str()));
    // The target exists from the first download, so this also checks that a second one replaces
    // it.
    ASSERT_EQ(0, reader.DownloadFile("/proj/board one.kxp", local.c_str()));
    std::string victimText;
    ASSERT_TRUE(fsx::ReadFile(victim, victimText));
    EXPECT_EQ(victimText, "untouched");
    ASSERT_TRUE(fsx::ReadFile(local + "/board one.kxp", got));
    EXPECT_TRUE(got == content);
    EXPECT_TRUE(fsx::IsFile(local + "/board one.kxp"));
    // The link has to go before the folder is listed, or it would count as a left-over. That
    // unlink() succeeds also shows the download left the link in place.
    ASSERT_EQ(0, unlink(trap.c_str()));
    EXPECT_EQ(std::vector<std::string>{"board one.kxp"}, ListDir(local));

    log.lines.clear();
    EXPECT_EQ(-1, reader.DownloadFile("/proj/missing.kxp", local.c_str()));
    EXPECT_TRUE(log.Has("FTP Error: Get FTP File Failed (FindFile), Please Check The File Exist"));
    // The failed download leaves the earlier file alone and adds no empty or partial one.
    EXPECT_EQ(std::vector<std::string>{"board one.kxp"}, ListDir(local));
    std::string data;
    EXPECT_EQ(-1, reader.GetFile("/proj/missing.kxp", data));
    reader.Close();
}

TEST_F(FtpReaderTest, WrongPasswordAndNoServerFailCleanly) {
    CFTPReader reader(&log);
    FtpPara wrong = para;
    wrong.Password = std::string(kPassword) + "x";
    CString error;
    EXPECT_EQ(-1, reader.Connect(wrong, error));
    EXPECT_EQ("FTP Error: Get Ftp Connection Failed", error);
    EXPECT_FALSE(reader.IsConnected());
    for (const auto& l : log.lines) EXPECT_EQ(std::string::npos, l.find(wrong.Password.str())) << l;
    // The destructor waits for the server process to end, so nothing listens on the port in `para`
    // when the same reader tries again.
    server.reset();
    EXPECT_EQ(-1, reader.Connect(para, error));
    EXPECT_FALSE(log.lines.empty());
}

TEST_F(FtpReaderTest, ProjectReaderFromUrl) {
    // The loaded project's reader, as the "ftp..." loads use it.
    testsupport::LogCapture capture;
    InstallMesFtpReader();
    const CString url = CString::Formatted("ftp://%s:%s@127.0.0.1:%d/proj/board one.kxp", kUser, "secret", para.Port);
    FtpPara parsed;
    CString path;
    CFTPReader parser(&log);
    // The path keeps its leading slash and its blank, and can go to GetFile() as it is.
    ASSERT_EQ(0, parser.GetFtpPara(url, parsed, path));
    EXPECT_EQ("/proj/board one.kxp", path);
    EXPECT_EQ("secret", parsed.Password);
    parsed.Password = kPassword;
    std::unique_ptr<IFtpReader> reader = CreateFtpReader();
    ASSERT_TRUE(reader);
    ASSERT_EQ(0, reader->Connect(parsed));
    std::string data;
    ASSERT_EQ(0, reader->GetFile(path, data));
    reader->Close();
    EXPECT_TRUE(data == content);
    // Takes the factory out again, so that later tests in this process don't get readers from it.
    SetFtpReaderFactory(nullptr);
    for (const auto& l : capture.Lines()) EXPECT_EQ(std::string::npos, l.find(kPassword)) << l;
}
