// The shell's decisions without windows: the start-up branch, the job command table, the
// toolbar states, the shutdown order, the site grid's fillers and the log filter.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/GlbSetting.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "shell/JobCmdTable.h"
#include "shell/Lifecycle.h"
#include "shell/LogFilter.h"
#include "shell/SiteView.h"

namespace {

// Feeds plain values to the shell's decision functions and compares what comes back, so no window
// has to open. The start-up and job command tests loop over tables of inputs and expected results.
// The shutdown tests pass RunShutdown a recorder that scripts each state and answer and keeps the
// steps in call order, which is then compared as a list. The log test writes records to a real
// file, reads them back as plain lines and hands those lines to the filter. Each test builds its
// own input; they share just small helpers, so they can run in any order.
TEST(StartupPlan, BranchTable) {
    struct Case {
        const char* CmdLine;
        int AutoEn, AutoScan, AutoConnect, WindowEn;
        StartPlan Want;
    };
    // The second field is the main window in server mode. It is true in one row alone, /Server
    // with WindowEn 1, and stays false in the interactive plans.
    const StartPlan scan{StartMode::Interactive, false, SiteStart::ScanAndConnect};
    const StartPlan manager{StartMode::Interactive, false, SiteStart::SiteManager};
    const StartPlan none{StartMode::Interactive, false, SiteStart::None};
    const Case cases[] = {
        {"", 0, 0, 1, 0, scan},
        {"", 0, 0, 0, 0, manager},
        {"", 0, 0, 2, 0, manager},                 // any value but 1 opens the site manager
        {"", 1, 0, 1, 0, scan},                    // AutoEn without automatic scan: the DevScan choice
        {"", 1, 0, 0, 0, manager},
        {"", 1, 1, 1, 0, none},                    // the handler connects the sites later
        {"", 2, 1, 1, 0, scan},                    // exactly 1 only
        {"/Server Port=10000", 0, 0, 1, 0, {StartMode::Server, false, SiteStart::None}},
        {"/Server Port=10000", 0, 0, 1, 1, {StartMode::Server, true, SiteStart::None}},
        {"x/ServerY", 1, 1, 0, 0, {StartMode::Server, false, SiteStart::None}},   // inside a word too
        {"/server", 0, 0, 1, 0, scan},             // case-sensitive
    };
    for (const Case& c : cases) {
        // A new setting for each row, so no value carries over from the row before.
        GlbSetting s;
        s.AutoEn = c.AutoEn, s.AutoScanAndConnect = c.AutoScan, s.AutoConnect = c.AutoConnect, s.WindowEn = c.WindowEn;
        EXPECT_EQ(PlanStartup(c.CmdLine, s), c.Want) << c.CmdLine << " auto " << c.AutoEn << c.AutoScan << c.AutoConnect;
    }
}

TEST(JobCmdTable, IdsMapToTheirJobs) {
    struct Case {
        uint32_t MenuId;
        JobAction Action;
        uint32_t Code;
    };
    const Case cases[] = {
        {ID_JOB_BUFFER, JobAction::None, 0},   {ID_JOB_SELECT, JobAction::None, 0},
        {ID_JOB_ERASE, JobAction::Job, 65},    {ID_JOB_PROGRAM, JobAction::Job, 66},
        {ID_JOB_BLANK, JobAction::Job, 53},    {ID_JOB_VERIFY, JobAction::Job, 67},
        {ID_JOB_READ, JobAction::Job, 61},     {ID_JOB_SECURE, JobAction::Job, 63},
        {ID_JOB_ILLEGAL, JobAction::Job, 68},  {ID_JOB_OPTION, JobAction::None, 0},
        {ID_JOB_CONFIG, JobAction::None, 0},   {ID_JOB_EMMC, JobAction::None, 0},
        {ID_JOB_INFO, JobAction::ChipInfo, 0}, {ID_PROJ_OPEN, JobAction::NotSupported, 0},
        {ID_PROJ_CREATE, JobAction::NotSupported, 0}, {ID_PROJ_SAVE, JobAction::NotSupported, 0},
        {ID_PROJ_DOWNLOAD, JobAction::NotSupported, 0},
    };
    for (const Case& c : cases) {
        // Two lookups in a row: the menu id finds a table entry, then the entry's index, not the
        // id, picks the action and the job code.
        const JobCmdEntry* e = FindJobCmdByMenuId(c.MenuId);
        // Has to be an ASSERT, since the entry is dereferenced on the next line.
        ASSERT_NE(e, nullptr) << c.MenuId;
        const JobCmdTarget t = JobTargetForIndex(e->Index);
        EXPECT_EQ(t.Action, c.Action) << c.MenuId;
        EXPECT_EQ(t.JobCode, c.Code) << c.MenuId;
    }
    // Every index above 12 is refused, the separator's 17 too.
    for (uint32_t index : {13u, 14u, 16u, 17u, 100u, 0xFFFFFFFFu})
        EXPECT_EQ(JobTargetForIndex(index).Action, JobAction::NotSupported) << index;
    // An id that is not in the table gives a null entry, which callers must check before they use
    // it.
    EXPECT_EQ(FindJobCmdByMenuId(32775), nullptr);
    std::string label, tip;
    ASSERT_TRUE(GetButtonLabel(ID_JOB_EMMC, label, tip));
    EXPECT_EQ(label, "eMMC");
    EXPECT_EQ(tip, "eMMC Config...");
    ASSERT_TRUE(GetButtonLabel(ID_JOB_INFO, label, tip));
    EXPECT_EQ(tip, "Information...");
    // Id 0 is what a separator carries in the button states, and it has no label.
    EXPECT_FALSE(GetButtonLabel(0, label, tip));
}

TEST(JobToolbar, StatesFollowTheProjectAndItsFactoryMode) {
    std::vector<JobButtonState> out;
    ToolbarProject none;
    ASSERT_TRUE(GetJobButtonStates(none, out));
    // Without a loaded project the list is not empty: it holds a disabled Buffer button and a
    // separator, whose id is 0.
    EXPECT_EQ(out, (std::vector<JobButtonState>{{ID_JOB_BUFFER, 0}, {0, 0}}));

    ToolbarProject p;
    p.Loaded = true;
    // These are command indexes, not menu ids. Each gives one state at the same position: 0 is
    // Buffer, 17 the separator, 3 Program and 12 Information.
    p.Buttons = {0, 17, 2, 3, 4, 5, 6, 7, 8, 12};
    ASSERT_TRUE(GetJobButtonStates(p, out));
    const std::vector<JobButtonState> open = {{ID_JOB_BUFFER, 0}, {0, 0}, {ID_JOB_ERASE, 1}, {ID_JOB_PROGRAM, 1},
                                              {ID_JOB_BLANK, 1}, {ID_JOB_VERIFY, 1}, {ID_JOB_READ, 0},
                                              {ID_JOB_SECURE, 1}, {ID_JOB_ILLEGAL, 1}, {ID_JOB_INFO, 1}};
    // Buffer and Read are 0 even though the project is open and nothing is protected.
    EXPECT_EQ(out, open);

    // Protected with operation flags 0x22: Program and Verify only.
    p.FactoryRecord = true;
    p.Protected = true;
    p.OpFlags = 0x22;
    ASSERT_TRUE(GetJobButtonStates(p, out));
    // Compared with the open list, Erase, Blank and Secure fall to 0. Illegal and Information keep
    // their 1, so these flags do not touch them.
    const std::vector<JobButtonState> masked = {{ID_JOB_BUFFER, 0}, {0, 0}, {ID_JOB_ERASE, 0}, {ID_JOB_PROGRAM, 1},
                                                {ID_JOB_BLANK, 0}, {ID_JOB_VERIFY, 1}, {ID_JOB_READ, 0},
                                                {ID_JOB_SECURE, 0}, {ID_JOB_ILLEGAL, 1}, {ID_JOB_INFO, 1}};
    EXPECT_EQ(out, masked);
    // Unprotected, the record's flags do not apply.
    p.Protected = false;
    // The factory record and its flags 0x22 are still set here. Only Protected changed, so it
    // alone decides whether the mask applies.
    ASSERT_TRUE(GetJobButtonStates(p, out));
    EXPECT_EQ(out, open);

    // More than 32 entries, an unknown index or no list: nothing changes.
    const std::vector<JobButtonState> before = out;
    ToolbarProject big = p;
    big.Buttons.assign(33, 3);
    EXPECT_FALSE(GetJobButtonStates(big, out));
    // 32 is the largest size accepted. Repeated indexes are not merged: 32 times Program gives 32
    // states.
    big.Buttons.assign(32, 3);
    EXPECT_TRUE(GetJobButtonStates(big, out));
    EXPECT_EQ(out.size(), 32u);
    // The accepted call above replaced the list, so it is put back before the next refusals are
    // checked against it.
    out = before;
    ToolbarProject odd = p;
    // The valid 3 comes before the unknown 18, so a list filled entry by entry before the refusal
    // would show up in the comparison below.
    odd.Buttons = {3, 18};
    EXPECT_FALSE(GetJobButtonStates(odd, out));
    odd.ButtonsKnown = false;
    // A valid index this time, so the refusal can come only from ButtonsKnown being false.
    odd.Buttons = {3};
    EXPECT_FALSE(GetJobButtonStates(odd, out));
    EXPECT_EQ(out, before);
}

// Records the steps and answers the questions as scripted.
class RecordingShutdown : public IShutdownSteps {
public:
    std::vector<std::string> Steps;
    // The defaults describe a shutdown with nothing to ask and no optional step: countdown
    // completed, serial numbers finished, and server, MES, automatic and restart off. The query
    // methods return these flags without recording anything, so Steps holds actions and questions
    // only.
    bool Server = false, NotifyEn = false, Countdown = true, SNUnfinished = false, Mes = false, Auto = false,
         Restart = false;
    std::vector<int> Answers;   // one per question, in order
    void S(const char* s) { Steps.push_back(s); }
    void DetachLogView() override { S("detach"); }
    void AttachLogView() override { S("attach"); }
    void FreeServerOperationWindow() override { S("freeServerWindow"); }
    bool ServerRunning() override { return Server; }
    bool AdapterNotifyEnabled() override { return NotifyEn; }
    void ReleaseAdapterNotify() override { S("adpNotifyPass"); }
    bool CountdownCompleted() override { return Countdown; }
    bool SNJobUnfinished() override { return SNUnfinished; }
    int Ask(unsigned style, const std::string& text) override {
        Steps.push_back("ask:" + text);
        // Only the button type is compared, so the style may carry an icon flag as well.
        EXPECT_EQ(style & MB_TYPEMASK, unsigned(MB_YESNO));
        // A question the test did not script is answered No, which stops the shutdown, so it
        // cannot pass unnoticed where success is expected.
        if (Answers.empty()) return IDNO;
        const int a = Answers.front();
        Answers.erase(Answers.begin());
        return a;
    }
    void UnloadSNGenerator() override { S("unloadSN"); }
    bool MESEnabled() override { return Mes; }
    void QuitExcel() override { S("quitExcel"); }
    void SaveReportOnClose() override { S("saveReport"); }
    void KillTimers() override { S("killTimers"); }
    bool AutomaticEnabled() override { return Auto; }
    void CloseAutomatic() override { S("closeAutomatic"); }
    void ReleaseConnected() override { S("releaseConnected"); }
    void ReleaseScanned() override { S("releaseScanned"); }
    void ClearProject() override { S("clearProject"); }
    void RestorePowerTimeouts() override { S("restorePower"); }
    bool RestartRequested() override { return Restart; }
    void Relaunch() override { S("relaunch"); }
};

// What follows the questions when MES, automatic and restart are off. With them on, quitExcel,
// closeAutomatic and relaunch are added, so that case spells out its whole list.
const std::vector<std::string> kTail = {"unloadSN", "saveReport", "killTimers", "releaseConnected",
                                        "releaseScanned", "clearProject", "restorePower"};

// The first list is taken by value and extended, which leaves kTail unchanged for the next test.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Shutdown, FixedOrderEveryStepOnce) {
    RecordingShutdown s;
    EXPECT_TRUE(RunShutdown(s));
    EXPECT_EQ(s.Steps, Concat({"detach", "freeServerWindow"}, kTail));

    RecordingShutdown all;
    all.Mes = all.Auto = all.Restart = true;
    EXPECT_TRUE(RunShutdown(all));
    // The optional steps have fixed places: Excel quits after the serial number unload and before
    // the report is saved, the automatic device closes before the sites are released, and the
    // relaunch comes last.
    EXPECT_EQ(all.Steps, (std::vector<std::string>{"detach", "freeServerWindow", "unloadSN", "quitExcel", "saveReport",
                                                    "killTimers", "closeAutomatic", "releaseConnected",
                                                    "releaseScanned", "clearProject", "restorePower", "relaunch"}));
}

TEST(Shutdown, QuestionsAndTheirNo) {
    // Unfinished countdown, No: nothing is released and the log view comes back.
    RecordingShutdown no;
    no.Countdown = false;
    no.Answers = {IDNO};
    EXPECT_FALSE(RunShutdown(no));
    // The server window is freed before the first question, so it is gone even when the answer is
    // No. Only the log view is restored.
    EXPECT_EQ(no.Steps, (std::vector<std::string>{"detach", "freeServerWindow", std::string("ask:") + kAskCountdownQuit,
                                                   "attach"}));
    // Yes to the countdown, No to the serial numbers.
    RecordingShutdown sn;
    sn.Countdown = false;
    sn.SNUnfinished = true;
    // The second answer is Cancel rather than No, and it ends the shutdown in the same way.
    sn.Answers = {IDYES, IDCANCEL};
    EXPECT_FALSE(RunShutdown(sn));
    EXPECT_EQ(sn.Steps.back(), "attach");
    // The question stands directly before "attach", so no release step ran between the answer and
    // the return.
    EXPECT_EQ(sn.Steps[sn.Steps.size() - 2], std::string("ask:") + kAskSNQuit);
    // Yes to both: the whole order.
    RecordingShutdown yes;
    yes.Countdown = false;
    yes.SNUnfinished = true;
    yes.Answers = {IDYES, IDYES};
    EXPECT_TRUE(RunShutdown(yes));
    EXPECT_EQ(yes.Steps, Concat({"detach", "freeServerWindow", std::string("ask:") + kAskCountdownQuit,
                                 std::string("ask:") + kAskSNQuit},
                                kTail));
    // Server mode asks nothing; it releases a pending adapter notification when enabled.
    RecordingShutdown server;
    server.Server = server.NotifyEn = true;
    // Both states would raise a question outside server mode. No answers are scripted, so a
    // question here would be recorded and answered No, and the test would fail.
    server.Countdown = false;
    server.SNUnfinished = true;
    EXPECT_TRUE(RunShutdown(server));
    EXPECT_EQ(server.Steps, Concat({"detach", "freeServerWindow", "adpNotifyPass"}, kTail));
}

TEST(SiteGrid, FillersAndPlaces) {
    // Fillers complete the last row of four: 5 sites leave 1 in the second row, so 3 are needed.
    // No sites at all still give a full row of 4.
    const std::pair<int, int> fillers[] = {{0, 4}, {1, 3}, {3, 1}, {4, 0}, {5, 3}, {8, 0}, {9, 3}};
    for (auto [sites, want] : fillers) EXPECT_EQ(CSiteView::FillerCount(sites), want) << sites;
    EXPECT_EQ(CSiteView::PlaceRect(0, 200, 150), QRect(0, 0, 200, 150));
    EXPECT_EQ(CSiteView::PlaceRect(3, 200, 150), QRect(630, 0, 200, 150));
    // Places count from 0, four to a row, with gaps of 10. Place 5 is column 1 of row 1: x = 200 +
    // 10 = 210, y = 150 + 10 = 160.
    EXPECT_EQ(CSiteView::PlaceRect(5, 200, 150), QRect(210, 160, 200, 150));
}

// A main log as the log writer makes it.
std::string Record(const char* stamp, const char* cls, const std::string& text) {
    std::string t;
    // Only blanks and '<' are replaced, so "a <b" becomes "a&nbsp&lt;b". The blank's entity has no
    // semicolon, and line breaks pass through as they are.
    for (char c : text) t += c == ' ' ? std::string("&nbsp") : c == '<' ? std::string("&lt;") : std::string(1, c);
    return std::string("<p class='logtime'> [") + stamp + "] &nbsp;</p><p class = '" + cls + "'>" + t + "</p><br/>\r\n";
}

TEST(LogFilter, ReadsTheHtmlLogBackAndFiltersBySite) {
    const std::string path = fsx::Join(fsx::ProgramFolder(), "sample.html");
    {
        // Binary mode keeps the \r\n pairs exactly as written. The enclosing block closes the
        // stream, so the file is complete before it is read.
        std::ofstream out(path, std::ios::binary);
        out << "<html><body>\r\n<div>\r\n";
        out << Record("2026/12/17 04:00:00-N", "lognormal", "Software Version : x");
        out << Record("2026/12/17 04:00:01-W", "logwarning", "[Site:Gang-2] adapter <worn>");
        // A paragraph without a stamp or a site tag, which continues the Gang-2 warning above it.
        out << "<p class='lognormal'>&nbsp&nbspcontinued</p>\r\n";
        out << Record("2026/12/17 04:00:02-E", "logerror", "[Site:Single-1] job failed");
        out << Record("2026/12/17 04:00:03-N", "lognormal", "[Site:Gang-21] other site");
        // Records whose text ends with (or holds) a line break span lines of the file.
        out << Record("2026/12/17 04:00:04-N", "lognormal", "[Site:Gang-2]Program Start\n");
        out << Record("2026/12/17 04:00:05-N", "lognormal", "[Site:Gang-2]Program Done\r\nnext\n");
        out << "<hr/>\r\n</div>\r\n</body>\r\n</html>";
    }
    std::vector<std::string> lines;
    ASSERT_TRUE(ReadLogFileLines(path, lines));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], "[2026/12/17 04:00:04-N][Site:Gang-2]Program Start");
    // The \r\n inside the text becomes a single blank, while the break at the end is dropped.
    EXPECT_EQ(lines[6], "[2026/12/17 04:00:05-N][Site:Gang-2]Program Done next");
    // Drops the two records with line breaks. They are tagged Gang-2 too and would raise the
    // filter counts below.
    lines.resize(5);
    EXPECT_EQ(lines[0], "[2026/12/17 04:00:00-N]Software Version : x");
    EXPECT_EQ(lines[1], "[2026/12/17 04:00:01-W][Site:Gang-2] adapter <worn>");
    // Two of the three blanks come from the entities in the file; the reader adds one more to this
    // line without a stamp.
    EXPECT_EQ(lines[2], "   continued");
    // The paragraph's class is no longer in the line, so the level has to come from the text
    // itself: W in the stamp gives 1, E gives 2.
    EXPECT_EQ(LogLineLevel(lines[1]), 1);
    EXPECT_EQ(LogLineLevel(lines[3]), 2);

    // The closing bracket is part of the tag, which keeps "[Site:Gang-21]" from matching.
    const std::vector<ShownLogLine> gang = FilterLogLines(lines, "[Site:Gang-2]", true);
    ASSERT_EQ(gang.size(), 3u);   // the untagged line, Gang-2's line and its continuation
    EXPECT_EQ(gang[0].Text, lines[0]);
    EXPECT_EQ(gang[1], (ShownLogLine{1, lines[1]}));
    // The continuation has neither stamp nor tag. It takes level 1 and its site from the line
    // before it.
    EXPECT_EQ(gang[2], (ShownLogLine{1, lines[2]}));
    const std::vector<ShownLogLine> single = FilterLogLines(lines, "[Site:Single-1]", true);
    // The untagged first line and the site's own line. The continuation is left out here because
    // it follows a Gang-2 line.
    ASSERT_EQ(single.size(), 2u);
    EXPECT_EQ(single[1], (ShownLogLine{2, lines[3]}));
    EXPECT_EQ(FilterLogLines(lines, "", false).size(), 5u);

    // Unfiltered: the last 500 lines of the file.
    std::vector<std::string> many;
    for (int i = 0; i < 620; i++) many.push_back("[2026/12/17 04:00:00-N]line " + std::to_string(i));
    const std::vector<ShownLogLine> last = FilterLogLines(many, "", false);
    ASSERT_EQ(last.size(), 500u);
    // 620 lines less the 500 kept means that the first 120, numbers 0 to 119, are dropped.
    EXPECT_EQ(last.front().Text, many[120]);
    EXPECT_FALSE(ReadLogFileLines(path + ".missing", lines));
}

}  // namespace
