#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "FtpServer.h"
#include "integration/mes/Veltra.h"
#include "platform/Files.h"

namespace {

const char* kPassword = "Veltra#pw";

// Records the formatted log lines and counts message boxes without showing one, so a test can
// check what the operator would have been told.
class Capture : public CLogMsg {
public:
    std::vector<std::string> lines;
    int boxes = 0;
    void LogV(int, const char* format, va_list ap) override {
        CString t;
        t.FormatV(format, ap);
        lines.push_back(t.str());
    }
    // The comma operator counts the box and then answers 1; the text of the box is dropped.
    int MessageBoxV(unsigned, const char*, va_list) override { return ++boxes, 1; }
    void SetProgress(uint32_t, uint32_t) override {}
    // Matches part of a line, so a test can name the fixed text and leave out a varying tail such
    // as an error code.
    bool Has(const std::string& s) const {
        for (const auto& l : lines)
            if (l.find(s) != std::string::npos) return true;
        return false;
    }
};

std::string Home() { return fsx::ProgramFolder(); }

void InstallDouble() {
    // copy_file does not create missing folders, so the target's folder has to exist first.
    fsx::MakeDirs(fsx::DirName(CMESVeltraImpl::LibraryPath()));
    // Without overwrite_existing the copy throws when an earlier test has already installed the
    // library.
    std::filesystem::copy_file(VELTRA_DOUBLE, CMESVeltraImpl::LibraryPath(),
                               std::filesystem::copy_options::overwrite_existing);
}

// An ASSERT returns only from this helper, which is why it is void; the calling test goes on and
// fails at its next own check.
void WriteIni(const std::string& text) { ASSERT_TRUE(fsx::MakeDirs(Home() + "/mes") && fsx::WriteFileAtomic(CMESVeltraImpl::IniPath(), text)); }

// InitFailures cuts lines out of this text by exact match, so changing a key, a value or a line
// end here means changing its table too. TypeNum must equal the number of TypeName entries.
std::string Ini(int port, const char* password = kPassword) {
    return "[Main]\nLoopReport=3\nShowProduct=1\n[ProgType]\nTypeNum=2\nTypeName1=Flash\nTypeName2=Eeprom\n"
           "CurType=Flash\n[FTP]\nServer=127.0.0.1\nLoginName=mes\nPassword=" +
           std::string(password) + "\nPort=" + std::to_string(port) + "\nSubDir=projects\n";
}

// The double's answer to GETRECORD.
void Answer(const std::string& result, const std::string& name, const std::string& crc,
            const std::string& info = "line1\\r\\nline2", const std::string& err = "", const std::string& report = "") {
    // The position of a line gives its meaning, so empty values still take up a line. The default
    // info holds backslash characters rather than real line breaks, which would push the error and
    // report values down.
    ASSERT_TRUE(fsx::WriteFileAtomic(Home() + "/veltra_double.txt",
                                     result + "\n" + name + "\n" + crc + "\n" + info + "\n" + err + "\n" + report + "\n"));
}

std::string Kept(const char* name) {
    std::string b;
    fsx::ReadFile(Home() + "/" + name, b);
    return b;
}

// substr throws when the offset lies past the end, so the layout test asserts the block's size
// before it cuts fields out.
std::string Field(const std::string& block, size_t offset, size_t width) { return block.substr(offset, width); }

MESSiteInfo Scan(const char* sn, const char* site) {
    MESSiteInfo s;
    s.SN = sn;
    s.ToolCode = "TOOL-7";
    s.SecondBarcode = "B2";
    s.SiteAlias = site;
    return s;
}

}  // namespace

TEST(Veltra, InitFailures) {
    Capture log;
    {
        CMESVeltraImpl mes(&log);
        // Has to run before InstallDouble(), as the missing library is the condition under test.
        EXPECT_EQ(-1, mes.Init());  // no library
        EXPECT_TRUE(log.Has("MES Veltra: Load Dll failed, ErrCode=0x"));
        EXPECT_EQ(1, log.boxes);
    }
    InstallDouble();
    struct Case {
        std::string from, to, line;
    };
    const std::string good = Ini(21);
    // Each case spoils one entry of a good ini and names the log line expected for it. With
    // TypeNum=2 and no TypeName2 the message carries the index: "Get 2 failed".
    const Case cases[] = {
        {"TypeNum=2", "TypeNum=0", "MES Veltra: Get TypeNum failed"},
        {"TypeName2=Eeprom\n", "", "MES Veltra: Get 2 failed"},
        {"CurType=Flash\n", "", "MES Veltra: Get CurType failed"},
        {"Server=127.0.0.1\n", "", "MES Veltra: Get Server failed"},
        {"LoginName=mes\n", "", "MES Veltra: Get LoginName failed"},
        {std::string("Password=") + kPassword + "\n", "", "MES Veltra: Get Password failed"},
        {"SubDir=projects\n", "", "MES Veltra: Get SubDir failed"},
    };
    for (const Case& c : cases) {
        std::string ini = good;
        // If the text is not in the ini, find gives npos and replace throws, so a case that no
        // longer fits Ini() cannot pass unnoticed.
        ini.replace(ini.find(c.from), c.from.size(), c.to);
        WriteIni(ini);
        // Drops the lines of the previous case, so that a match can only come from this one.
        log.lines.clear();
        EXPECT_EQ(nullptr, CreateMESVeltra(&log)) << c.line;
        EXPECT_TRUE(log.Has(c.line)) << c.line;
    }
    std::string noPort = good;
    // 8 is the length of "Port=21" with its line end.
    noPort.replace(noPort.find("Port=21\n"), 8, "");
    WriteIni(noPort);
    std::unique_ptr<CMESVeltraImpl> mes(CreateMESVeltra(&log));
    ASSERT_TRUE(mes);
    // Port is the one FTP entry that may be absent: it reads as 0 and creation still succeeds.
    EXPECT_EQ(0, mes->Settings().Ftp.Port);
    EXPECT_EQ(3, mes->Settings().LoopReport);
    // The index counts from 0 while the ini keys count from 1, so index 1 gives TypeName2. An
    // index past the end gives a text, not a failure.
    EXPECT_EQ("Eeprom", mes->GetTypeName(1));
    EXPECT_EQ("Index=2 not support", mes->GetTypeName(2));
    EXPECT_EQ("Flash", mes->GetCurType());
}

TEST(Veltra, PasswordKeptInAPrivateFile) {
    InstallDouble();
    WriteIni(Ini(2121, "legacy-plain"));
    Capture log;
    std::unique_ptr<CMESVeltraImpl> mes(CreateMESVeltra(&log));
    ASSERT_TRUE(mes);
    EXPECT_EQ("legacy-plain", mes->Settings().Ftp.Password);  // an older plain value still reads
    mes->Settings().Ftp.Password = kPassword;
    mes->Settings().Ftp.RemotePath = "other/dir";
    ASSERT_TRUE(mes->SaveSettings());
    std::string ini;
    ASSERT_TRUE(fsx::ReadFile(CMESVeltraImpl::IniPath(), ini));
    // Neither the new password nor the old plain one may remain in the ini after a save.
    EXPECT_EQ(std::string::npos, ini.find(kPassword));
    EXPECT_EQ(std::string::npos, ini.find("legacy-plain"));
    struct stat st {};
    ASSERT_EQ(0, stat(CMESVeltraImpl::PasswordPath().c_str(), &st));
    // The mask drops the file type bits that st_mode also holds, leaving read and write for the
    // owner alone.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // A restart reads both back.
    std::unique_ptr<CMESVeltraImpl> again(CreateMESVeltra(&log));
    ASSERT_TRUE(again);
    EXPECT_EQ(kPassword, again->Settings().Ftp.Password);
    EXPECT_EQ("other/dir", again->Settings().Ftp.RemotePath);
    for (const auto& l : log.lines) EXPECT_EQ(std::string::npos, l.find(kPassword)) << l;

    // The temporary file the password goes through has no name another user could plant a
    // link at beforehand: the link's target stays untouched.
    const std::string target = CMESVeltraImpl::PasswordPath() + ".target";
    ASSERT_TRUE(fsx::WriteFileAtomic(target, "other's file"));
    const std::string guessed = CMESVeltraImpl::PasswordPath() + ".tmp" + std::to_string(getpid());
    // symlink fails when the name already exists, so this also shows that the first save left no
    // file of that name behind.
    ASSERT_EQ(0, symlink(target.c_str(), guessed.c_str()));
    again->Settings().Ftp.Password = "changed";
    ASSERT_TRUE(again->SaveSettings());
    std::string text;
    ASSERT_TRUE(fsx::ReadFile(target, text));
    EXPECT_EQ("other's file", text);
    // The save must still reach the real password file with the link in place.
    ASSERT_TRUE(fsx::ReadFile(CMESVeltraImpl::PasswordPath(), text));
    EXPECT_EQ("changed", text);
}

// Gives each test a logged-in client whose ini points at a running server, and checks after each
// one that the password was never logged.
class VeltraFtp : public ::testing::Test {
protected:
    void SetUp() override {
        InstallDouble();
        root = Home() + "/ftproot";
        ASSERT_TRUE(fsx::MakeDirs(root + "/projects"));
        ASSERT_TRUE(fsx::WriteFileAtomic(root + "/projects/board.kxp", "project bytes"));
        // Lies inside the server's root but above the projects folder, so a name that climbs would
        // find a real file there.
        ASSERT_TRUE(fsx::WriteFileAtomic(root + "/evil.kxp", "outside"));
        server = std::make_unique<mestest::FtpServer>(root, "mes", kPassword);
        ASSERT_GT(server->Port(), 0);
        // The server's port is known only once it runs, so the ini is written after the server
        // starts and before the client reads it.
        WriteIni(Ini(server->Port()));
        mes.reset(CreateMESVeltra(&log));
        ASSERT_TRUE(mes);
        // Both names come back in the report block: the user at offset 100, the station at 117.
        mes->SetLogin("Alice", "ST-09");
    }
    void TearDown() override {
        for (const auto& l : log.lines) EXPECT_EQ(std::string::npos, l.find(kPassword)) << l;
    }
    std::string root;
    std::unique_ptr<mestest::FtpServer> server;
    Capture log;
    // Declared after log, so it is destroyed first and the log it was given outlives it.
    std::unique_ptr<CMESVeltraImpl> mes;
};

// CheckProject gives 0 after a download, 1 when the project is unchanged and -1 on failure.
TEST_F(VeltraFtp, CheckProjectResults) {
    ASSERT_EQ(1, mes->AddSiteInfo(Scan("SN-1", "Site1")));
    Answer("1", "board.kxp", "00C0FFEE");
    EXPECT_EQ(0, mes->CheckProject("SN-1"));  // downloaded
    const std::string local = Home() + "/tmp/board.kxp";
    EXPECT_EQ(local, mes->ProjectPath().str());
    std::string bytes;
    ASSERT_TRUE(fsx::ReadFile(local, bytes));
    EXPECT_EQ("project bytes", bytes);
    // The CRC text is read as hexadecimal, so "00C0FFEE" gives 0xC0FFEE, while the record keeps
    // the text with its leading zeros.
    EXPECT_EQ(0xC0FFEEu, mes->GetRecordChecksum());
    MESSiteInfo rec;
    ASSERT_EQ(1, mes->FindSiteInfoByAlias("Site1", rec));
    EXPECT_EQ("00C0FFEE", rec.CRCText);
    EXPECT_EQ("line1\\r\\nline2", rec.ProductInfo);
    EXPECT_EQ(local, rec.ProjectPath.str());

    EXPECT_EQ(1, mes->CheckProject("SN-1"));  // same name and CRC
    EXPECT_TRUE(log.Has("Project not changed"));
    Answer("1", "board.kxp", "00C0FFEF");
    EXPECT_EQ(0, mes->CheckProject("SN-1"));  // same name, new CRC: again

    Answer("0", "", "", "", "no such SN");
    EXPECT_EQ(-1, mes->CheckProject("SN-1"));
    EXPECT_TRUE(log.Has("MES Veltra: GetRecord failed, Errmsg=no such SN"));
    EXPECT_EQ(0, mes->FindSiteInfoByAlias("Site1", rec));  // the failure drops the record

    mes->AddSiteInfo(Scan("SN-2", "Site2"));
    // "XYZ" is not a hexadecimal number, so the check fails although the project exists on the
    // server.
    Answer("1", "board.kxp", "XYZ");
    EXPECT_EQ(-1, mes->CheckProject("SN-2"));
    EXPECT_TRUE(log.Has("MES Veltra: Get CRC Checksum Failed"));

    mes->AddSiteInfo(Scan("SN-3", "Site3"));
    // The CRC is valid here; what fails is the download, and that drops the record as well.
    Answer("1", "missing.kxp", "1");
    EXPECT_EQ(-1, mes->CheckProject("SN-3"));
    EXPECT_EQ(0, mes->FindSiteInfoByAlias("Site3", rec));
}

TEST_F(VeltraFtp, ProjectNameThatClimbsIsRefused) {
    for (const char* name : {"../evil.kxp", "..", "sub/../../evil.kxp", "..\\evil.kxp"}) {
        // Added again on each turn because a failed check drops the record. Otherwise later names
        // would fail for want of a record and not for the name.
        mes->AddSiteInfo(Scan("SN-1", "Site1"));
        Answer("1", name, "1");
        EXPECT_EQ(-1, mes->CheckProject("SN-1")) << name;
    }
    // Where "../evil.kxp" would land if it were joined to the local tmp folder.
    EXPECT_FALSE(fsx::Exists(Home() + "/evil.kxp"));
    // Nothing but this process's own temporary folder.
    std::vector<std::string> left = fsx::IsDir(Home() + "/tmp") ? fsx::ListDir(Home() + "/tmp") : std::vector<std::string>{};
    left.erase(std::remove(left.begin(), left.end(), std::to_string(getpid())), left.end());
    EXPECT_TRUE(left.empty());
}

TEST_F(VeltraFtp, BlockLayoutsAndTheSixtyFourCharacterCut) {
    const std::string longSN(70, 'S');
    // 55 + 9 characters make exactly 64.
    const std::string name64 = std::string(55, 'p') + "board.kxp";  // fills its field: no terminator
    ASSERT_EQ(64u, name64.size());
    ASSERT_TRUE(fsx::WriteFileAtomic(root + "/projects/" + name64, "long name"));
    MESSiteInfo scan = Scan(longSN.c_str(), "Site1");
    // 40 characters for a field of 36, so the last four must be cut.
    scan.ToolCode = std::string(40, 'T').c_str();
    mes->AddSiteInfo(scan);
    Answer("1", name64, "ABCDEF01", std::string(300, 'i'));
    ASSERT_EQ(0, mes->CheckProject(longSN.c_str()));

    const std::string in = Kept("getrecord.bin");
    // 64 serial + 36 tool code + 16 user + 64 second barcode = 180, which puts the fields at 0,
    // 64, 100 and 116.
    ASSERT_EQ(180u, in.size());
    EXPECT_EQ(std::string(64, 'S'), Field(in, 0, 64));
    EXPECT_EQ(std::string(36, 'T'), Field(in, 64, 36));
    EXPECT_EQ(std::string("Alice") + std::string(11, '\0'), Field(in, 100, 16));
    EXPECT_EQ(std::string("B2") + std::string(62, '\0'), Field(in, 116, 64));

    MESSiteInfo rec;
    ASSERT_EQ(1, mes->FindSiteInfoByAlias("Site1", rec));
    EXPECT_EQ(name64, rec.ProjectName.str());  // read with its width, not into the CRC after it
    // The 300 characters of the answer are cut to 256.
    EXPECT_EQ(256, rec.ProductInfo.GetLength());
    EXPECT_EQ(Home() + "/tmp/" + name64, mes->ProjectPath().str());

    CString error;
    ASSERT_EQ(0, mes->ReportResult("Site1", 1, error));
    const std::string rep = Kept("report.bin");
    // 64 + 36 + 16 + 1 + 16 + 64 + 64 + 19 = 280. The single result character at 116 leaves the
    // fields after it at odd offsets: 117, 133, 197 and 261.
    ASSERT_EQ(280u, rep.size());
    EXPECT_EQ(std::string(64, 'S'), Field(rep, 0, 64));
    EXPECT_EQ(std::string(36, 'T'), Field(rep, 64, 36));
    EXPECT_EQ("Alice", Field(rep, 100, 16).substr(0, 5));
    EXPECT_EQ("1", Field(rep, 116, 1));
    EXPECT_EQ(std::string("ST-09") + std::string(11, '\0'), Field(rep, 117, 16));
    EXPECT_EQ("B2", Field(rep, 133, 64).substr(0, 2));
    EXPECT_EQ(name64, Field(rep, 197, 64));
    EXPECT_EQ(std::string("ABCDEF01") + std::string(11, '\0'), Field(rep, 261, 19));

    // Reporting the same site again works, so a successful report leaves the record in place.
    ASSERT_EQ(0, mes->ReportResult("Site1", 0, error));
    EXPECT_EQ("0", Field(Kept("report.bin"), 116, 1));
    Answer("1", name64, "ABCDEF01", "", "", "fail");
    EXPECT_EQ(-1, mes->ReportResult("Site1", 1, error));
    EXPECT_EQ("report refused", error);
    EXPECT_EQ(-1, mes->ReportResult("NoSite", 1, error));
    EXPECT_TRUE(log.Has("Can't find SiteAlias=NoSite in MESSiteInfo Array, Please check first"));
}

TEST_F(VeltraFtp, SecondScanKeepsTheUnreportedRecord) {
    EXPECT_EQ(0, mes->AddSiteInfo(Scan("SN-0", "")));  // no site key: not kept
    EXPECT_EQ(1, mes->AddSiteInfo(Scan("SN-1", "Site1")));
    // Returns 1 although the new scan is not kept: Site1 still holds SN-1, as the failed check of
    // SN-2 shows.
    EXPECT_EQ(1, mes->AddSiteInfo(Scan("SN-2", "Site1")));
    Answer("1", "board.kxp", "1");
    EXPECT_EQ(-1, mes->CheckProject("SN-2"));
    EXPECT_TRUE(log.Has("Can't find SN=SN-2 MESSiteInfo Array, Please check first"));
    // The scan command clears the project first, so it always downloads.
    EXPECT_EQ(0, mes->CheckProject("SN-1"));
    EXPECT_EQ(1, mes->CheckProject("SN-1"));
    // Removes the downloaded file and also makes the next check download again, although name and
    // CRC are the same.
    mes->DeleteTempProject();
    EXPECT_FALSE(fsx::Exists(Home() + "/tmp/board.kxp"));
    EXPECT_EQ(0, mes->CheckProject("SN-1"));
}

TEST(Veltra, FailedJobsAskUntilTheLoopReportCount) {
    CVeltraReportRule rule(3);
    int asked = 0;
    // The callback's answer means "try again": true holds the report back, false lets it go out.
    // Both callbacks count how often they were asked.
    auto retry = [&] { return ++asked, true; };
    auto yes = [&] { return ++asked, false; };
    // With a count of 3, failures one and two ask and are held back; the third goes out unasked,
    // so asked stays at 2.
    EXPECT_FALSE(rule.ShouldReport("S1", false, retry));
    EXPECT_FALSE(rule.ShouldReport("S1", false, retry));
    EXPECT_TRUE(rule.ShouldReport("S1", false, retry));  // the third is reported without asking
    EXPECT_EQ(2, asked);
    EXPECT_FALSE(rule.ShouldReport("S1", false, retry));  // counting again
    EXPECT_TRUE(rule.ShouldReport("S2", false, yes));    // "yes" reports at once
    EXPECT_FALSE(rule.ShouldReport("S2", false, retry));
    EXPECT_TRUE(rule.ShouldReport("S1", true, retry));   // a pass is reported at once
    asked = 0;
    EXPECT_FALSE(rule.ShouldReport("S1", false, retry));
    EXPECT_EQ(1, asked);
    CVeltraReportRule never(0);
    // With a count of 0 the first failure is reported, even though the callback would choose
    // another try.
    EXPECT_TRUE(never.ShouldReport("S1", false, retry));
}
