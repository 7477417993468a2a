// Project download to a site, step by step, against the simulated programmer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <memory>
#include <string>

#include "devices/sites/DevMng.h"
#include "devices/link/DevNet.h"
#include "devices/link/HostDownload.h"
#include "devices/sites/SiteEnv.h"
#include "devices/SiteInfo.h"
#include "devices/ISNClient.h"
#include "devices/tests/DownloadFixture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/DeviceFakes.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/Identity.h"
#include "tools/progsim/SimSite.h"

using progsim::Command;
using progsim::Fault;
using progsim::Reply;
using progsim::Session;

namespace {

using dltest::SiteDlg;

// Keeps the serial number of each site handed to AddSite. A passing download adds one entry and a
// failing one none, so the tests read the list as the set of sites that finished.
class Reporter : public fakes::FakeReporter {
public:
    int AddSite(const SiteInfo* site) override {
        Added.push_back(site->SN.GetString());
        return 0;
    }
    std::vector<std::string> Added;
};

// The command sequence as text: codes, custom tags as "T" and the tag in hex.
std::string Sequence(const std::vector<progsim::Record>& records) {
    // Entries are joined by single spaces in the order recorded: code 9 followed by a code 163
    // whose tag is 0x20000100 gives "9 T20000100". A code 163 with fewer than four parameter bytes
    // has no tag to read and appears as plain "163".
    std::string out;
    for (const progsim::Record& r : records) {
        if (!out.empty()) out += ' ';
        if (r.Code == 163 && r.Param.size() >= 4) {
            uint32_t tag;
            memcpy(&tag, r.Param.data(), 4);
            // 'T', eight hex digits and the terminator take 10 of the 16 bytes.
            char t[16];
            snprintf(t, sizeof(t), "T%08X", tag);
            out += t;
        } else {
            out += std::to_string(r.Code);
        }
    }
    return out;
}

// Answers the bottom-board queries with the given board (empty name: no board).
progsim::CommandHandler BottomBoard(std::string name) {
    // The name is captured by value because the handler runs long after this function has
    // returned. With a parameter shorter than four bytes the tag stays 0, matches neither query
    // and only the default reply goes back. Other tags, such as the closing T20000005 of a
    // download, get that same default reply, which the download accepts.
    return [name](Session& s, const Command& c) {
        uint32_t tag = 0;
        if (c.Param.size() >= 4) memcpy(&tag, c.Param.data(), 4);
        if (tag == 0x20000100) s.SendTag(tag, progsim::BtmBoardInfoPayload(name.empty() ? 0 : 1, name));
        if (tag == 0x20000502) s.SendTag(tag, progsim::BtmBoardUIDPayload(0x1122334455667788ull));
        return Reply{};
    };
}

// The common end of a full download with the fixture's project. Several entries depend on project
// data: without the application file 12 drops out, and with SNKind 0 the second 24 does, while the
// 24 between 12 and 13 stays.
const char* kTail = "8 12 24 13 17 10 14 28 28 24 T20000005";

// Fixture for one site, its device and a simulated programmer. A test changes the site, project or
// settings, runs a download through dev, then compares what the programmer received (Sent), what
// the dialog was told (dlg), who was reported (reporter) and what was left in the site's fields.
class SiteEnv : public dltest::DownloadSite {
protected:
    void SetUp() override {
        dltest::DownloadSite::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the code below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        site.SN = "SIMENV1";
        site.Alias = "ENV1";
        project.DevType = "KX200";
        // Four low bits set. A download outside automatic mode copies this mask to the site, so
        // tests can tell it from 0xFF, 0x03 or 0.
        project.AdapterMask = 0x0F;
        // The last argument is the file's size in bytes. The two FPGA files are separate steps:
        // the first goes with command 9 and the GANG8 one with 23, so either can be absent without
        // affecting the other.
        project.AddFile(DLFILE_FPGA, "chip.fpga", 300);
        project.AddFile(DLFILE_FPGA_GANG8, "chip_g8.fpga", 200);
        project.AddFile(DLFILE_DRIVER, "chip.ko", 500);
        project.AddFile(DLFILE_APP, "chip.app", 100);
    }
    // Covers everything since the last ClearCommands, so a test with several downloads has to
    // clear in between to see one of them alone.
    std::string Sent() { return Sequence(sim->Commands()); }

    Reporter reporter;
    DownloadSettings settings;
};

}  // namespace

// All cases run on the same site and dialog, so the checks after the loop see both the last case's
// values and totals over the four downloads. In these cases 23 goes out exactly where the site has
// 8 sockets.
TEST_F(SiteEnv, SequencePerFamily) {
    struct Case {
        const char* type;
        const char* board;   // bottom-board family: the board the programmer reports
        std::string expected;
        uint8_t sockets;
    } cases[] = {
        {"KX200", nullptr, std::string("9 23 ") + kTail, 8},
        {"", nullptr, std::string("9 ") + kTail, 1},
        {"KX100", "", std::string("9 T20000100 ") + kTail, 1},
        {"KX100", "BtmBoard-QB01", std::string("9 T20000100 T20000502 23 ") + kTail, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        site.Type = c.type;
        // 8 becomes 1 and 1 becomes 8, so the site starts with the wrong count and the later
        // comparison passes only if the download really wrote the right one.
        site.AdpNum = 8 + 1 - c.sockets;   // the other count, so that a change shows
        project.DevType = c.type;
        // The previous case passed and left the project's checksum on the site; if it stayed,
        // DownloadProject would return 0 without sending a command.
        site.LastProjChecksum.Empty();
        sim->ClearCommands();
        dlg.AdapterUpdates.clear();
        // The handler stays in place for later cases, which is why the two rows without a board
        // come first and the row with a named board replaces the handler of the empty one.
        if (c.board) sim->SetHandler(163, BottomBoard(c.board));
        EXPECT_EQ(dev.DownloadProject(&project, &settings), 0);
        EXPECT_EQ(Sent(), c.expected);
        EXPECT_EQ(site.EnvReady, 1u);
        // A null board marks a family that is not asked for one; its socket count is not checked
        // here.
        if (c.board) {
            EXPECT_EQ(site.AdpNum, c.sockets);
            // Exactly one update with the new count: the dialog hears of the change once per
            // download.
            EXPECT_EQ(dlg.AdapterUpdates, std::vector<int>{c.sockets});
        }
    }
    EXPECT_EQ(std::string(site.LastProjChecksum.GetString()), "0x1234ABCD");
    EXPECT_EQ(std::string(site.LastProjName.GetString()), "demo");
    EXPECT_TRUE(dlg.HasLine(0, "Download Project Pass"));
    // PreScans is not cleared between cases, so it holds one entry for each of the four passed
    // downloads, as reporter.Added does below.
    EXPECT_EQ(dlg.PreScans, (std::vector<uint32_t>(4, 66)));
    EXPECT_EQ(site.AdpEnMask, 0x0Fu);
    EXPECT_EQ(reporter.Added.size(), 4u);
}

// The board answers both queries, but its name belongs to no supported board, so the download
// stops before the common tail.
TEST_F(SiteEnv, UnknownBottomBoardFails) {
    site.Type = project.DevType = "KX100";
    sim->SetHandler(163, BottomBoard("BtmBoard-ZZ9"));
    testsupport::LogCapture log;
    EXPECT_EQ(dev.DownloadProject(&project, &settings), -38);
    // Command 9 and both queries go out before the name is matched; the mismatch then keeps 23 and
    // everything after it from being sent.
    EXPECT_EQ(Sent(), "9 T20000100 T20000502");
    EXPECT_TRUE(log.Contains("BtmBoardName=BtmBoard-ZZ9 is not support"));
    EXPECT_TRUE(dlg.HasLine(2, "Download Project Failed: Match BottomBoard Type Failed"));
    EXPECT_EQ(site.EnvReady, 0u);
}

// The checksum stored by a passed download is what makes the next one a no-op. The no-op still
// returns 0 and leaves EnvReady at 1, so a caller cannot tell it from a real download by the
// result.
TEST_F(SiteEnv, SameChecksumSendsNothingUntilTheSitesForget) {
    ASSERT_EQ(dev.DownloadProject(&project, &settings), 0);
    sim->ClearCommands();
    dlg.Lines.clear();
    EXPECT_EQ(dev.DownloadProject(&project, &settings), 0);
    EXPECT_TRUE(sim->Commands().empty());
    EXPECT_TRUE(dlg.Lines.empty());
    EXPECT_EQ(site.EnvReady, 1u);
    EXPECT_FALSE(dev.NeedDownloadProject(&project));

    // The checksum compares without regard to case.
    site.LastProjChecksum = "0x1234abcd";
    EXPECT_FALSE(dev.NeedDownloadProject(&project));

    // A new project load makes every site forget: the same checksum downloads again.
    std::vector<SiteInfo*> sites = {&site};
    EXPECT_EQ(ClearSitesProjectInfo(sites), 0);
    EXPECT_TRUE(site.LastProjName.IsEmpty());
    // With the stored checksum gone the answer turns to true. The checks below show that the
    // dialog already has its "Downloading Project..." line and a last control value of 0 before
    // DownloadProject is called again.
    EXPECT_TRUE(dev.NeedDownloadProject(&project));
    EXPECT_TRUE(dlg.HasLine(0, "Downloading Project..."));
    EXPECT_EQ(dlg.Controls.back(), 0);
    EXPECT_EQ(dev.DownloadProject(&project, &settings), 0);
    // Only the last download is in the list: the first was cleared away and the second sent
    // nothing.
    EXPECT_EQ(Sent(), std::string("9 23 ") + kTail);
}

// A project part that is absent is no error; its command is just left out. Six parts are removed
// here and six entries go from the full sequence: 9, 12, 17, one of the two 28s, the second 24 and
// T20000005.
TEST_F(SiteEnv, MissingFilesAndRecordsAreSkipped) {
    project.Files[DLFILE_FPGA].Empty();
    project.Files[DLFILE_APP].Empty();
    project.Alv.clear();
    project.Voltage = false;
    project.SNKind = 0;
    project.Security = false;
    EXPECT_EQ(dev.DownloadProject(&project, &settings), 0);
    EXPECT_EQ(Sent(), "23 8 24 13 10 14 28");
}

// Refuses one command at a time and checks that the download ends there with the step's own text.
// Command 12 has no text, so its dialog line ends after the colon.
TEST_F(SiteEnv, FailingStepLeavesTheSiteNotReadyWithItsText) {
    struct Case {
        uint32_t code;
        const char* text;
        const char* sent;
    } cases[] = {
        {9, "Config FPGA Failed", "9"},
        {23, "Config BottomBoard FPGA Failed", "9 23"},
        {8, "Config Driver Failed", "9 23 8"},
        {12, "", "9 23 8 12"},
        {13, "Match ChipData Failed", "9 23 8 12 24 13"},
        {17, "Load ALV Failed", "9 23 8 12 24 13 17"},
        {10, "Load Chip Config Failed", "9 23 8 12 24 13 17 10"},
        {14, "Load Driver Option Failed", "9 23 8 12 24 13 17 10 14"},
        {28, "Load Driver Parameters Failed", "9 23 8 12 24 13 17 10 14 28 28"},
        {24, "Load SN Config Failed", "9 23 8 12 24 13 17 10 14 28 28 24"},
    };
    Fault f;
    // Any refusal ends as -38 from DownloadProject; the programmer's status itself, 0x11, is not
    // passed on.
    f.Status = 0x11;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // A site that was ready with another project.
        site.EnvReady = 1;
        // Differs from the project's checksum, so the download really runs, and gives the failure
        // something old to wipe.
        site.LastProjChecksum = "0x0BAD";
        site.LastProjName = "old";
        site.AdpEnMask = 0xFF;
        sim->ClearCommands();
        // Faults stay set until cleared. Without this the fault on 9 from the first case would
        // stop every later case at its first command.
        sim->ClearFaults();
        sim->SetFault(c.code, f);
        dlg.Lines.clear();
        reporter.Added.clear();
        int r = dev.DownloadProject(&project, &settings);
        EXPECT_EQ(r, -38);
        EXPECT_EQ(Sent(), c.sent);
        // The programmer may now hold parts of two projects, so neither the old nor the new one
        // counts as loaded: ready flag, checksum, name and adapter mask are all reset. The empty
        // checksum also makes the next attempt download in full.
        EXPECT_EQ(site.EnvReady, 0u);
        EXPECT_TRUE(site.LastProjChecksum.IsEmpty());
        EXPECT_TRUE(site.LastProjName.IsEmpty());
        EXPECT_EQ(site.AdpEnMask, 0u);
        EXPECT_TRUE(dlg.HasLine(2, std::string("Download Project Failed: ") + c.text));
        EXPECT_TRUE(reporter.Added.empty());
        // The last control value after a failure is 1, against the 0 seen when a download is
        // announced.
        EXPECT_EQ(dlg.Controls.back(), 1);
    }
}

// These refusals come before any command, but they still take away the readiness the site had. A
// missing project gives -38, a closed device -1.
TEST_F(SiteEnv, NoProjectOrClosedDeviceIsAFailure) {
    project.Name.Empty();
    site.EnvReady = 1;
    EXPECT_EQ(dev.DownloadProject(&project, &settings), -38);
    EXPECT_EQ(site.EnvReady, 0u);
    EXPECT_TRUE(dlg.HasLine(2, "Download Project Failed: No Project Loaded"));
    // A null project is handled like one without a name.
    EXPECT_EQ(dev.DownloadProject(nullptr, &settings), -38);

    project.Name = "demo";
    dev.Close();
    site.EnvReady = 1;
    EXPECT_EQ(dev.DownloadProject(&project, &settings), -1);
    EXPECT_EQ(site.EnvReady, 0u);
    EXPECT_TRUE(dlg.HasLine(2, "Download Project Failed: Site Not Connected"));
    // Nothing was cleared in this test, so this covers all three attempts.
    EXPECT_TRUE(sim->Commands().empty());
    EXPECT_TRUE(reporter.Added.empty());
    // The closed device answers false although no project was ever loaded on this site; false
    // therefore does not mean that the site is up to date.
    EXPECT_FALSE(dev.NeedDownloadProject(&project));
}

TEST_F(SiteEnv, TypeMismatchAndUnsupportedFamily) {
    // With matching on, the project's type is compared with the site's before the first command,
    // so a mismatch leaves the programmer untouched.
    settings.MatchDevTypeEn = 1;
    project.DevType = "KX300";
    EXPECT_EQ(dev.DownloadProject(&project, &settings), -38);
    EXPECT_TRUE(dlg.HasLine(2, "Site type mismatch, The project is suit for KX300"));
    EXPECT_TRUE(sim->Commands().empty());
    EXPECT_EQ(site.EnvReady, 0u);

    // Without type matching any project goes; a site type outside every family does not.
    settings.MatchDevTypeEn = 0;
    // The command sequence is chosen by the site's type, not the project's: the project is still
    // for KX300, yet the message names KQ999.
    site.Type = "KQ999";
    testsupport::LogCapture log;
    EXPECT_EQ(dev.DownloadProject(&project, &settings), -38);
    EXPECT_TRUE(log.Contains("KQ999 is not support"));
    EXPECT_TRUE(dlg.HasLine(2, "Download Project Failed: KQ999 is not support"));
    EXPECT_TRUE(sim->Commands().empty());
}

// In automatic mode the site's own adapter mask goes into the option command in place of the
// project's, and the site keeps it afterwards.
TEST_F(SiteEnv, AutomaticModeSendsTheSiteMaskAndKeepsTheProjects) {
    settings.AutoEn = 1;
    site.AdpEnMask = 0x03;
    EXPECT_EQ(dev.DownloadProject(&project, &settings), 0);
    auto opt = progsim::GetDownloadState(*sim).Last[14];
    CSerial expected;
    // The expected bytes are the same project serialized with mask 0x03. Had the download used the
    // project's 0x0F, the payload of command 14 would differ.
    project.SerializeChipOption(expected, 0x03);
    EXPECT_EQ(opt, std::string(reinterpret_cast<const char*>(expected.GetBuffer()), expected.GetLength()));
    // The project is shared by all sites of a run, so a site's mask must not stay behind in it.
    EXPECT_EQ(project.AdapterMask, 0x0Fu);
    EXPECT_EQ(site.AdpEnMask, 0x03u);

    // A site with every adapter disabled takes the project's mask for the download; a
    // failed option download changes no mask at all.
    testsupport::LogCapture log;
    site.AdpEnMask = 0;
    // The first download passed; without this the second would be skipped and never reach the
    // fault on 14.
    site.LastProjChecksum.Empty();
    Fault f;
    f.Status = 2;
    sim->SetFault(14, f);
    EXPECT_EQ(dev.DownloadProject(&project, &settings), -38);
    EXPECT_TRUE(log.Contains("Automatic Enabled, But the Adapter is all disabled, Used the config in the project"));
    EXPECT_EQ(project.AdapterMask, 0x0Fu);
    EXPECT_EQ(site.AdpEnMask, 0u);
    sim->ClearFaults();
    // No need to empty the checksum here: the failed download left none. This time the project's
    // mask is written to the site, 0 becoming 0x0F.
    EXPECT_EQ(dev.DownloadProject(&project, &settings), 0);
    EXPECT_EQ(site.AdpEnMask, 0x0Fu);
    EXPECT_TRUE(log.Contains("Automatic enabled, But all the adapters are disabled, Used the config in the project"));
}

TEST_F(SiteEnv, UniqueIdsOverlapCheckAndSerialNumberServer) {
    // Looks for the first tag command of exactly 12 bytes, laid out as tag, length and a four-byte
    // value. The result is 64 bits wide so that -1 for "not sent" cannot be confused with a value:
    // 0xFFFFFFFF would come back as 4294967295.
    auto wordOf = [&](uint32_t tag) {
        for (const progsim::Record& r : sim->Commands()) {
            uint32_t t, len, v;
            if (r.Code != 163 || r.Param.size() != 12) continue;
            memcpy(&t, r.Param.data(), 4);
            memcpy(&len, r.Param.data() + 4, 4);
            memcpy(&v, r.Param.data() + 8, 4);
            if (t == tag && len == 4) return int64_t(v);
        }
        return int64_t(-1);
    };
    // UIDFromProject selects whose enable flag and mode count. Row 1 takes the project's mode 3,
    // row 3 the settings' mode 2; in row 4 the settings are disabled, so no tag goes out although
    // the project enables it. Without support nothing is sent, whatever the rest says.
    struct Case {
        bool supported;
        int fromProject;
        int projectEnable, projectMode, iniEn, iniMode;
        int64_t uidMode;   // -1: no UID tag
    } cases[] = {
        {true, 1, 1, 3, 1, 2, 3},
        {true, 1, 0, 3, 1, 2, -1},
        {true, 0, 1, 3, 1, 2, 2},
        {true, 0, 1, 3, 0, 2, -1},
        {false, 1, 1, 3, 1, 2, -1},
    };
    for (const Case& c : cases) {
        // The pointer difference is the index of the row, since the rows have no name to show in a
        // failure message.
        SCOPED_TRACE(&c - cases);
        project.UIDSupported = c.supported;
        project.UIDFromProject = c.fromProject;
        project.UID.Enable = c.projectEnable;
        project.UID.Mode = c.projectMode;
        settings.UIDEn = c.iniEn;
        settings.UIDMode = c.iniMode;
        site.LastProjChecksum.Empty();
        sim->ClearCommands();
        EXPECT_EQ(dev.DownloadProject(&project, &settings), 0);
        EXPECT_EQ(wordOf(0x20000301), c.uidMode);
    }

    settings.OverlapCheckEn = 1;
    settings.SNServerInUse = true;
    // Keeps the UID tag out of the sequence checked below, so that only the two new features add
    // to it.
    project.UIDSupported = false;
    site.LastProjChecksum.Empty();
    sim->ClearCommands();
    EXPECT_EQ(dev.DownloadProject(&project, &settings), 0);
    // The overlap check comes first. The serial-number server then adds a third 24 followed by its
    // own tag, and the device notes mode 4.
    EXPECT_EQ(Sent(), std::string("9 23 ") + kTail + " T20000600 24 T20000120");
    EXPECT_EQ(wordOf(0x20000600), 1);
    EXPECT_EQ(wordOf(0x20000120), 1);
    EXPECT_EQ(dev.m_snMode, 4u);
}

// Switching to the server takes two commands at the very end, 24 and then T20000120. A refusal of
// either undoes the readiness of a site that has already received the whole project, under the
// same dialog text.
TEST_F(SiteEnv, RefusedSerialNumberServerModeLeavesTheSiteNotReady) {
    settings.SNServerInUse = true;
    project.SNKind = 0;   // command 24 then carries only the multi-direct mode
    // Fetched before the handler for 163 is replaced, so that the replacement can pass on all the
    // tags it does not refuse.
    const progsim::CommandHandler builtin = progsim::FindCommand(163);
    struct Case {
        const char* name;
        bool refuseMode;   // else the programmer refuses the server tag
        const char* sent;
    } cases[] = {
        {"multi-direct mode refused", true, "9 23 8 12 24 13 17 10 14 28 28 T20000005 24"},
        {"server tag refused", false, "9 23 8 12 24 13 17 10 14 28 28 T20000005 24 T20000120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        site.EnvReady = 1;
        site.LastProjChecksum.Empty();
        sim->ClearCommands();
        sim->ClearFaults();
        Fault f;
        f.Status = 0x21;
        if (c.refuseMode) sim->SetFault(24, f);
        sim->SetHandler(163, [&](Session& s, const Command& cmd) {
            uint32_t tag = 0;
            if (cmd.Param.size() >= 4) memcpy(&tag, cmd.Param.data(), 4);
            // Only the server tag is refused. Refusing every 163 would already hit T20000005 and
            // stop the download too early to test this step.
            if (!c.refuseMode && tag == 0x20000120) {
                Reply refused;
                refused.Status = 0x21;
                return refused;
            }
            return builtin(s, cmd);
        });
        EXPECT_EQ(dev.DownloadProject(&project, &settings), -38);
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(site.EnvReady, 0u);
        EXPECT_TRUE(site.LastProjChecksum.IsEmpty());
        EXPECT_TRUE(dlg.HasLine(2, "Download Project Failed: Set Server SN Mode Failed"));
    }
}

// The whole ordinary sequence is sent and accepted first; the eMMC options are missed only after
// it, with no further command sent.
TEST_F(SiteEnv, EMMCSiteFailsWithoutItsOptions) {
    site.Type = project.DevType = "KX200C";
    EXPECT_EQ(dev.DownloadProject(&project, &settings), -38);
    EXPECT_TRUE(dlg.HasLine(2, "Download Project Failed: Load eMMC Option Failed"));
    EXPECT_EQ(Sent(), std::string("9 23 ") + kTail);
}

// Unlike DownloadProject, this call ignores the stored checksum: both rounds send the full
// sequence with nothing cleared on the site in between.
TEST_F(SiteEnv, InitSiteEnvironmentAlwaysDownloads) {
    testsupport::LogCapture log;
    site.AdpEnMask = 0x01;
    for (int i = 0; i < 2; i++) {
        sim->ClearCommands();
        EXPECT_EQ(dev.InitSiteEnvironment(&project), 0);
        EXPECT_EQ(Sent(), std::string("9 23 ") + kTail);
    }
    // Neither the 0x01 the site had nor the project's 0x0F: after this call all eight adapter bits
    // are set.
    EXPECT_EQ(site.AdpEnMask, 0xFFu);
    EXPECT_EQ(site.EnvReady, 1u);
    EXPECT_TRUE(log.Contains("Initialize Site Environment Successfully"));
    // The outcome goes to the log only; the download dialog stays silent, in contrast to
    // DownloadProject.
    EXPECT_TRUE(dlg.Lines.empty());

    Fault f;
    f.Status = 1;
    sim->SetFault(10, f);
    EXPECT_EQ(dev.InitSiteEnvironment(&project), -38);
    EXPECT_EQ(site.EnvReady, 0u);
    EXPECT_EQ(site.AdpEnMask, 0u);
    EXPECT_TRUE(log.Contains("Load Chip Config Failed"));
}

namespace {
// Stands in for the automation side of InitSites: it records each text passed to TellDevReady and
// answers with a value the test chooses. The other calls return fixed values.
class FakeHandler : public IAutomatic {
public:
    CString GetProtocol() const override { return "KProtocal"; }
    int Close() override { return 0; }
    int IsOpen() override { return 1; }
    int QuerySiteEn() override { return 0; }
    int TellDevReady(const char* text) override {
        Told.push_back(text);
        return Answer;
    }
    int SetTask(const char*) override { return 0; }
    int GetICReady(const char*, int&, int&) override { return 0; }
    int RemoveReady(const char*) override { return 0; }
    int GetSiteIndex(const char*) override { return 0; }
    int SetDoneSite(int, int, int) override { return 0; }
    std::vector<std::string> Told;
    // Neither 0 nor -38, so a test can see whether a result came from the handler or from the
    // sites.
    int Answer = 5;
};
// A placeholder that leaves the string alone; the test looks at the context handed over with it.
int ReadyJson(void*, CString&) { return 0; }
}  // namespace

TEST_F(SiteEnv, InitSitesDownloadsEverySiteThenTellsTheHandler) {
    // A second site whose programmer refuses the driver.
    progsim::SiteConfig cfg;
    cfg.Ip = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the device below is built with sim2.Port() once
    // the programmer has started.
    cfg.Port = 0;
    progsim::SimSite sim2(cfg);
    ASSERT_TRUE(sim2.Start());
    Fault f;
    f.Status = 4;
    sim2.SetFault(8, f);
    SiteInfo site2;
    site2.IP = "127.0.0.1";
    site2.SN = "SIMENV2";
    site2.Alias = "ENV2";
    site2.Type = "KX200";
    auto* dev2 = new CDevNet(sim2.Port());
    site2.pDev = dev2;
    ASSERT_TRUE(dev2->Open(&site2));
    // InitSites receives only SiteInfo pointers and reaches the device through pDev, so the
    // fixture's site has to be linked as well.
    site.pDev = &dev;

    testsupport::LogCapture log;
    FakeHandler handler;
    int ctx = 0;
    // The failing site first: neither the site after it nor the handler's answer hides it.
    std::vector<SiteInfo*> sites = {&site2, &site};
    // The handler is told once even though a site failed, but its answer 5 does not replace the
    // -38. The next two calls show the same with an answer of 0 and with no handler.
    EXPECT_EQ(InitSites(sites, &project, GlobalLog(), &settings, &handler, ReadyJson, &ctx), -38);
    EXPECT_EQ(handler.Told, std::vector<std::string>{""});
    EXPECT_EQ(handler.ReadyContext, &ctx);
    EXPECT_TRUE(log.Contains("SIMENV1[ENV1] Initialized: Pass"));
    EXPECT_TRUE(log.Contains("SIMENV2[ENV2] Initialized: Fail"));
    EXPECT_EQ(reporter.Added, std::vector<std::string>{"SIMENV1"});
    handler.Answer = 0;
    EXPECT_EQ(InitSites(sites, &project, GlobalLog(), &settings, &handler, ReadyJson, &ctx), -38);
    EXPECT_EQ(InitSites(sites, &project, GlobalLog(), &settings), -38);

    // Every site ready: the handler's answer is the result.
    sim2.ClearFaults();
    handler.Answer = 5;
    EXPECT_EQ(InitSites(sites, &project, GlobalLog(), &settings, &handler, ReadyJson, &ctx), 5);
    EXPECT_EQ(site2.EnvReady, 1u);
    EXPECT_EQ(InitSites(sites, &project, GlobalLog(), &settings), 0);

    // Without a project nothing runs.
    sim->ClearCommands();
    project.Name.Empty();
    // An unloaded project counts as nothing to do and gives 0 here, whereas DownloadProject on a
    // single device reports it as -38.
    EXPECT_EQ(InitSites(sites, &project, GlobalLog(), &settings), 0);
    EXPECT_TRUE(sim->Commands().empty());

    // The site's link to the fixture's device is dropped. The second device was allocated here, so
    // it is closed, unlinked and deleted before its programmer stops.
    site.pDev = nullptr;
    dev2->Close();
    site2.pDev = nullptr;
    delete dev2;
    sim2.Stop();
    progsim::ClearDownloadState(sim2);
}

// The sites of one InitSites get the chip files read once: here the same site twice
// through the settings' own cache, and again after a file changed.
TEST_F(SiteEnv, InitSitesReadsEachChipFileOnce) {
    // With 0 the files just written are kept at once. The manager's cache in the next test needs a
    // pause before it does so.
    settings.ChipFiles = std::make_shared<ChipFileCache>(0);
    const std::vector<SiteInfo*> sites = {&site};
    site.pDev = &dev;
    EXPECT_EQ(InitSites(sites, &project, GlobalLog(), &settings), 0);
    EXPECT_EQ(settings.ChipFiles->FilesRead(), 4u) << "both FPGA files, driver, application";
    // Makes the site forget the project; otherwise the unchanged checksum could keep the next run
    // from needing the files at all, and the count of 4 would prove nothing.
    ClearSitesProjectInfo(sites);
    EXPECT_EQ(InitSites(sites, &project, GlobalLog(), &settings), 0);
    EXPECT_EQ(settings.ChipFiles->FilesRead(), 4u);
    project.AddFile(DLFILE_DRIVER, "chip.ko", 501);
    ClearSitesProjectInfo(sites);
    EXPECT_EQ(InitSites(sites, &project, GlobalLog(), &settings), 0);
    // Only the rewritten driver is read again, 4 + 1 = 5; the other three still come from the
    // cache.
    EXPECT_EQ(settings.ChipFiles->FilesRead(), 5u);
    const progsim::DownloadState state = progsim::GetDownloadState(*sim);
    // Three downloads sent the driver three times, though it was read from disk only twice. The
    // last payload has the new size, so no stale copy was sent.
    EXPECT_EQ(state.Count.at(8), 3u);
    EXPECT_EQ(state.Last.at(8).size(), 501u);
    site.pDev = nullptr;
}

TEST(DevMngInitAllSites, DownloadsTheConnectedSitesAndHandsTheHandlerTheReadyJson) {
    progsim::SiteConfig cfg;
    cfg.Ip = "127.0.0.1";
    cfg.Port = 0;
    progsim::SimSite sim(cfg);
    ASSERT_TRUE(sim.Start());
    // The manager is a single shared object; resetting it keeps sites queued by earlier tests out
    // of InitAllSites.
    ResetDevMng();
    CDevMng& mng = GetDevMng();
    // The test deletes neither the site nor its device. Both are in the manager's hands after
    // AppendSite, and no pointer to them is used after the final reset.
    auto* site = new SiteInfo;
    site->IP = "127.0.0.1";
    site->SN = "SIMMNG1";
    site->Alias = "MNG1";
    site->Type = "KX200";
    site->State = SITE_STATE_NET_CONNECTED;
    site->pDev = new CDevNet(sim.Port());
    ASSERT_TRUE(site->pDev->Open(site));
    ASSERT_EQ(mng.AppendSite(QUEUE_CONNECTED, site), 0);
    dltest::FakeDownloadProject project;
    project.DevType = "KX200";
    FakeHandler handler;
    handler.Answer = 0;
    mng.m_pAutomatic = &handler;

    EXPECT_EQ(mng.InitAllSites(&project), 0);
    EXPECT_EQ(site->EnvReady, 1u);
    // InitAllSites supplies the manager's own static callback and passes the manager as its
    // context, so the handler can ask for the ready text later.
    EXPECT_EQ(handler.ReadyCallback, &CDevMng::SiteReadyJsonCallback);
    EXPECT_EQ(handler.ReadyContext, &mng);
    EXPECT_EQ(handler.Told.size(), 1u);
    EXPECT_FALSE(sim.Commands().empty());

    // Without this the site would still hold the project's checksum and the fault set below might
    // never be met.
    EXPECT_EQ(mng.ClearSitesProjectInfo(), 0);
    EXPECT_TRUE(site->LastProjChecksum.IsEmpty());

    // A site that fails stays the answer even when the handler answers 0.
    Fault f;
    f.Status = 4;
    sim.SetFault(13, f);
    EXPECT_EQ(mng.InitAllSites(&project), -38);
    EXPECT_EQ(site->EnvReady, 0u);
    EXPECT_EQ(handler.Told.size(), 2u);

    sim.ClearFaults();
    // Chip files older than the settling time are kept from one download to the next.
    project.AddFile(DLFILE_DRIVER, "mng.ko", 70000);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    for (int round = 0; round < 2; ++round) {
        mng.ClearSitesProjectInfo();
        EXPECT_EQ(mng.InitAllSites(&project), 0);
    }
    // This driver is the only file ever added to the project, and the earlier runs had none. Two
    // rounds therefore send it twice, as the count for command 8 shows, but read it once.
    EXPECT_EQ(mng.ChipFiles()->FilesRead(), 1u);
    EXPECT_EQ(progsim::GetDownloadState(sim).Count.at(8), 2u);
    // The handler is a local object, so the manager must let go of it before the test returns.
    mng.m_pAutomatic = nullptr;
    ResetDevMng();
    sim.Stop();
    progsim::ClearDownloadState(sim);
}

namespace {
class RemoteLines : public fakes::FakeRemote {
public:
    // Lines for the site (the log module also forwards every error line to "ALL").
    void Output(const char* target, int level, const char* text) override {
        if (std::string(target) == "ALL") return;
        // The base's lock guards the list, so that calls from several threads cannot damage it.
        std::lock_guard<std::mutex> lk(Lock);
        Lines.push_back(std::string(target) + "|" + std::to_string(level) + "|" + text);
    }
    std::vector<std::string> Lines;
};
}  // namespace

TEST_F(SiteEnv, RemoteClientHearsTheOutcome) {
    // Never passed to the device: existing during the downloads is enough for it to receive their
    // lines.
    RemoteLines remote;
    EXPECT_EQ(dev.DownloadProject(&project, &settings), 0);
    sim->SetFault(9, Fault{0x10});
    site.LastProjChecksum.Empty();
    EXPECT_EQ(dev.DownloadProject(&project, &settings), -38);
    settings.MatchDevTypeEn = 1;
    project.DevType = "KX300";
    EXPECT_EQ(dev.DownloadProject(&project, &settings), -38);
    // Three downloads give four lines. The type mismatch sends its own message and then the
    // general failure line with an empty reason. The fault on 9 is still set for the third
    // download but plays no part, since the mismatch is found before any command.
    EXPECT_EQ(remote.Lines, (std::vector<std::string>{
                                "SIMENV1|0|Download Project Pass",
                                "SIMENV1|2|Download Project Failed: Config FPGA Failed",
                                "SIMENV1|2|Site type mismatch, The project is suit for KX300",
                                "SIMENV1|2|Download Project Failed: ",
                            }));
}

// The serial-number server client that the serial-number subsystem registers decides
// whether a download ends by putting the programmer into multi-direct and server
// serial-number mode, whoever starts the download.
TEST(SNServerDownload, TheRegisteredClientInUseSwitchesTheProgrammer) {
    // Only InUse varies. IsConnected stays false even in the rows that expect the switch, so the
    // mode depends on use and not on a live connection.
    class Client : public ISNClient {
    public:
        bool InUse() override { return Use; }
        bool IsConnected() override { return false; }
        CString GetCheckMode() override { return "0"; }
        void SetPendingCheck(const SNCheckPending&) override {}
        int SendPck(uint32_t, uint32_t, const uint8_t*) override { return 0; }
        bool Use = false;
    };
    progsim::SiteConfig cfg;
    cfg.Ip = "127.0.0.1";
    cfg.Port = 0;
    progsim::SimSite sim(cfg);
    ASSERT_TRUE(sim.Start());
    ResetDevMng();
    CDevMng& mng = GetDevMng();
    auto* site = new SiteInfo;
    site->IP = "127.0.0.1";
    site->SN = "SIMSNS1";
    site->Alias = "SNS1";
    site->Type = "KX200";
    site->State = SITE_STATE_NET_CONNECTED;
    site->pDev = new CDevNet(sim.Port());
    ASSERT_TRUE(site->pDev->Open(site));
    ASSERT_EQ(mng.AppendSite(QUEUE_CONNECTED, site), 0);
    dltest::FakeDownloadProject project;
    project.DevType = "KX200";
    project.SNKind = 0;   // command 24 then carries only the multi-direct mode

    struct Case {
        const char* name;
        bool registered;
        bool inUse;
        bool throughManager;   // else the site's own download with the settings file's values
    } cases[] = {
        {"no client", false, false, true},
        {"client not in use", true, false, true},
        {"client in use", true, true, true},
        {"client in use, the site's own download", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        client.Use = c.inUse;
        SetSNClient(c.registered ? &client : nullptr);
        site->LastProjChecksum.Empty();
        sim.ClearCommands();
        // Forgets the modes and tags of the previous case, so that the values read below can only
        // come from this download.
        progsim::ClearDownloadState(sim);
        const int r = c.throughManager ? mng.InitAllSites(&project) : site->pDev->DownloadProject(&project);
        // The client lives for one round of the loop. It is unregistered before the checks because
        // the ASSERT below can leave the test early and would otherwise leave a dangling pointer
        // behind.
        SetSNClient(nullptr);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(site->EnvReady, 1u);
        const std::string sent = Sequence(sim.Commands());
        const std::string server = "T20000005 24 T20000120";
        const progsim::DownloadState st = progsim::GetDownloadState(sim);
        if (c.inUse) {
            // Guards the subtraction in the next check: both sizes are unsigned, and a shorter
            // sequence would wrap around to a huge offset.
            ASSERT_GE(sent.size(), server.size()) << sent;
            EXPECT_EQ(sent.substr(sent.size() - server.size()), server) << sent;
            EXPECT_EQ(st.SNMode, 4u);
            // The value is a 32-bit 1, low byte first. The explicit length 4 is needed because the
            // string would otherwise end at the first zero byte.
            EXPECT_EQ(st.Tags.at(progsim::kTagServerSNMode), std::string("\x01\0\0\0", 4));
            EXPECT_EQ(site->pDev->m_snMode, 4u);
        } else {
            EXPECT_EQ(sent.find("T20000120"), std::string::npos) << sent;
            EXPECT_EQ(st.SNMode, 0u);
            EXPECT_EQ(site->pDev->m_snMode, 0u);
        }
    }
    ResetDevMng();
    sim.Stop();
    progsim::ClearDownloadState(sim);
}
