// The production windows: the reporter and its HTML save, the run status docked beside
// its parent, the adapter information of one site, the adapter counters of three
// simulated sites (saved file, serial numbers exported to a workbook), and the adapter
// notification. Every window is written to build/screenshots/.
#include <gtest/gtest.h>

#include <xlsxwriter.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstring>
#include <mutex>
#include <sstream>

#include "devices/sites/DevMng.h"
#include "integration/mes/AdapterSNExport.h"
#include "integration/mes/Workbook.h"
#include "jobs/reports/Reporter.h"
#include "jobs/reports/ui/ProductionWindows.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "shell/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"
#include "console/BenchFlow.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"

namespace {

// Creates the folder on each call, so whichever test saves first finds it there.
std::string ShotPath(const char* name) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    return fsx::Join(dir, name);
}
// The predicate never holds, so PumpUntil is a plain 150 ms run of the event loop that lets the
// window lay out and paint before the grab. ASSERT_TRUE leaves only this helper: the calling test
// goes on, marked as failed.
void Shot(QWidget& w, const char* name) {
    w.show();
    PumpUntil([] { return false; }, 150);
    ASSERT_TRUE(w.grab().save(QString::fromStdString(ShotPath(name))));
}

// Stands in for the message boxes: each question is noted and answered at once with Answer, so no
// test waits for a person. Set Answer before the action that asks.
struct Recorder : IPrompt {
    std::mutex Lock;
    std::vector<std::string> Told;
    int Answer = IDYES;
    int Ask(unsigned, const std::string& text) override {
        std::lock_guard<std::mutex> lk(Lock);
        Told.push_back(text);
        return Answer;
    }
    // Hands over the texts and leaves the list empty, so each check sees just what was asked since
    // the last Take.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lk(Lock);
        return std::exchange(Told, {});
    }
};

// Drops the '\r' of CRLF text so both line endings compare alike. Blank lines are kept and count;
// a closing newline adds none: "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}
// rfind with position 0 can match only at the start of the line, which makes it a prefix test
// worth 1 or 0.
size_t CountStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& l : lines) n += l.rfind(prefix, 0) == 0;
    return n;
}

class ProductionWindows : public ::testing::Test {
protected:
    // TestApp comes first because no widget can be made before the QApplication. The hook notes
    // the path a window wants to open instead of opening it.
    void SetUp() override {
        TestApp();
        ResetDevMng();
        SetPrompt(&prompt);
        SetOpenFileHook([this](const QString& path) { opened.push_back(path); });
    }
    // The hook and the prompt point into this fixture, so both are taken back before it is
    // destroyed. The device manager is reset here too, while the simulated sites in bench still
    // exist.
    void TearDown() override {
        SetOpenFileHook(nullptr);
        SetPrompt(nullptr);
        ResetDevMng();
    }
    // Three sites: eight sockets, eight sockets with a bottom board, one socket.
    void StartSites() {
        std::string error;
        ASSERT_TRUE(bench.Start({{"127.0.16.2", "CNT00001", "Gang", "KX200", 8, {}},
                                 {"127.0.16.3", "CNT00002", "Bottom", "KX100", 8, {{"btmboard", "BtmBoard-QB01"}}},
                                 {"127.0.16.4", "CNT00003", "Single", "", 1, {}}},
                                false, 64 * 1024, &error))
            << error;
        CDevMng& mng = GetDevMng();
        bench.Attach(mng, 300);
        // These settings must be in place before the scan. The bench sites have network addresses,
        // and the exact count of three below leaves no room for another device.
        mng.m_setting.MatchDevTypeEn = 0;
        mng.m_setting.ScanNET = 1;
        mng.m_setting.ScanUSB = 0;
        ASSERT_EQ(mng.AutoScanAndConnect(), 0);
        ASSERT_EQ(mng.GetSiteCount(QUEUE_CONNECTED), 3);
        // Drops whatever connecting asked, so a test's first Take holds only its own prompts.
        prompt.Take();
    }
    Recorder prompt;
    std::vector<QString> opened;
    benchflow::SimBench bench;
};

TEST_F(ProductionWindows, ReporterShowsTheTextSavesHtmlAndClears) {
    CReporter rep;
    rep.SetProjectLoaded("/bench/projects/demo.kxp");
    ASSERT_EQ(rep.AddSiteRecord("RPT00001", "Left", 8), 0);
    std::vector<uint32_t> codes(8, 0x4000);   // every socket passed
    std::vector<AdapterCounter> counters;
    // The last value differs per socket, 0xA1 to 0xA8.
    for (uint64_t i = 0; i < 8; i++) counters.push_back(AdapterCounter{100, 1000, 0, 0, 0xA1 + i});
    ASSERT_EQ(rep.UpdateSite("RPT00001", codes.data(), counters.data(), 8), 0);

    // The second argument decides whether the counts may be cleared from this window: 0 disables
    // Clear, 1 enables it.
    CDlgReporter fromOperation(rep, 0);
    EXPECT_FALSE(fromOperation.ClearEnabled());
    CDlgReporter dlg(rep, 1);
    EXPECT_TRUE(dlg.ClearEnabled());
    EXPECT_TRUE(dlg.Text().contains("RPT00001"));
    Shot(dlg, "reporter.png");

    // A bare name gets ".html"; another extension stays.
    const QString home = QString::fromStdString(testsupport::ProgramFolder());
    EXPECT_EQ(dlg.SaveChosen(home + "/day-report"), home + "/day-report.html");
    EXPECT_TRUE(fsx::Exists((home + "/day-report.html").toStdString()));
    EXPECT_FALSE(fsx::Exists((home + "/day-report").toStdString()));
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Save Reporter Successfully"});
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], home + "/day-report.html");
    EXPECT_EQ(dlg.SaveChosen(home + "/day.htm"), home + "/day.htm");
    // Discards the success message of the second save, so the next check sees the failure alone.
    prompt.Take();
    // A failed save still returns the completed name, so the return value does not tell success.
    // The prompt does, and the open hook stays at the two files that were written.
    EXPECT_EQ(dlg.SaveChosen(home + "/no/such/folder/r"), home + "/no/such/folder/r.html");
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Save Reporter Failed"});
    EXPECT_EQ(opened.size(), 2u);

    // No keeps the counts; Yes clears them.
    int pass = 0, fail = 0;
    prompt.Answer = IDNO;
    dlg.OnClearStatistic();
    rep.GetSiteTotals("RPT00001", pass, fail);
    EXPECT_EQ(pass, 8);
    prompt.Answer = IDYES;
    dlg.OnClearStatistic();
    EXPECT_EQ(prompt.Take(), (std::vector<std::string>{"Are you sure to clear the statistic?",
                                                       "Are you sure to clear the statistic?"}));
    rep.GetSiteTotals("RPT00001", pass, fail);
    EXPECT_EQ(pass, 0);
}

TEST_F(ProductionWindows, RunStatusDocksTogglesAndKeepsItsButton) {
    CReporter rep;
    ASSERT_EQ(rep.AddSiteRecord("RUN00001", "Left", 8), 0);
    QWidget owner;
    // Narrow enough to leave room on its right on the (800 pixels wide) test screen.
    owner.setGeometry(10, 100, 150, 480);
    owner.show();
    CDlgRunStatus status(rep, &owner);
    status.DockToParent();
    PumpUntil([] { return false; }, 50);
    // The expected place is read from the live owner in screen coordinates, not from the 10 and
    // 100 set above, so a frame around the owner does not upset the comparison.
    const QPoint ownerTopLeft = owner.mapToGlobal(owner.contentsRect().topLeft());
    EXPECT_EQ(status.x(), ownerTopLeft.x() + owner.contentsRect().width());
    EXPECT_EQ(status.y(), ownerTopLeft.y());
    EXPECT_EQ(status.height(), owner.contentsRect().height());
    // Mend: an owner that leaves no room keeps the run status on its screen.
    owner.setGeometry(100, 100, 700, 480);
    status.DockToParent();
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(owner.screen()->availableGeometry().contains(status.geometry()));
    owner.setGeometry(10, 100, 150, 480);
    status.DockToParent();
    const QString brief = status.Text();
    EXPECT_EQ(status.DetailCaption(), "Detail");
    status.OnDetail();
    EXPECT_EQ(status.DetailCaption(), "Brief");
    EXPECT_NE(status.Text(), brief);
    status.OnDetail();
    EXPECT_EQ(status.DetailCaption(), "Detail");
    EXPECT_EQ(status.Text(), brief);
    const int buttonH = status.DetailButton()->height();
    // Walks through twenty sizes, from 300 x 200 to 433 x 447, with a short run of the event loop
    // after each so the layout is applied. The button's height must not follow the window's.
    for (int i = 0; i < 20; i++) {
        status.resize(300 + i * 7, 200 + i * 13);
        PumpUntil([] { return false; }, 1);
    }
    EXPECT_EQ(status.DetailButton()->height(), buttonH);
    // QRect::bottom() is the last row inside the rectangle, hence the + 1. At a window height of
    // 447 the button ends at 446, one pixel above the edge, and the text box ends two pixels above
    // the button.
    EXPECT_EQ(status.DetailButton()->geometry().bottom() + 1, status.height() - 1);
    EXPECT_EQ(status.TextBox()->geometry().bottom() + 1, status.height() - buttonH - 3);
    status.resize(420, 480);
    Shot(status, "run-status.png");
}

TEST_F(ProductionWindows, AdapterInformationOfOneSite) {
    {
        // With no site connected the constructor itself tells the operator, and an upload returns
        // 1. The block destroys this window before the sites are started.
        CDlgAdpInfo none;
        EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Please connect at least one site first!"});
        EXPECT_EQ(none.OnUpload(), 1);
    }
    StartSites();
    CDlgAdpInfo dlg;
    ASSERT_EQ(dlg.Sites()->count(), 3);
    // The fields show the record as the programmer holds it.
    dlg.Sites()->setCurrentIndex(dlg.Sites()->findText("CNT00001(Gang)"));
    EXPECT_EQ(dlg.OnUpload(), 0);
    // The expected values come from the simulator's own configuration. The next line makes sure
    // that index 0 of the bench is the site chosen in the list.
    const progsim::SimSocketInfo held = progsim::SocketInfoOf(bench.Site(0).Config());
    ASSERT_EQ(bench.Site(0).Config().SN, "CNT00001");
    // The labels are lookup keys and must match the window's captions letter for letter.
    const std::pair<const char*, QString> shown[] = {
        {"Adapter ID:", QString::asprintf("%04X", held.AdapterId)},
        {"Serial String:", QString::fromStdString(held.Serial)},
        {"Adapter Version:", QString::number(held.Version)},
        {"Nuber of Site:", "8"},
        {"Date:", QString::asprintf("%02d%02d%02d", held.Date[0], held.Date[1], held.Date[2])},
        {"Limit Count:", QString::number(held.LimitCount)},
        {"Current Count:", QString::number(held.CurrentCount)},
        {"Fail Count:", QString::number(held.FailCount)},
        {"PD00:", QString::number(held.Pins[0])},
        {"PD47:", QString::number(held.Pins[47])},
        {"PD63:", "NC"},
    };
    for (const auto& [label, text] : shown) EXPECT_EQ(dlg.Field(label), text) << label;
    // Fixed values beside the computed ones: a change that altered the simulator's record would
    // otherwise shift both sides together and go unnoticed.
    EXPECT_EQ(dlg.Field("Serial String:"), "AD0001");
    EXPECT_EQ(dlg.Field("Limit Count:"), "100000");
    Shot(dlg, "adapter-information.png");
    // A pin not connected reads NC, pin 0 reads 0.
    uint8_t record[166] = {};
    record[0] = 0x3C;
    record[1] = 0x12;
    std::memcpy(record + 2, "AB12", 4);
    record[11] = 24, record[12] = 5, record[13] = 9;
    record[38] = record[39] = 0xFF;
    dlg.ShowRecord(record, sizeof(record));
    EXPECT_EQ(dlg.Field("Adapter ID:"), "123C");
    EXPECT_EQ(dlg.Field("Serial String:"), "AB12");
    EXPECT_EQ(dlg.Field("Date:"), "240509");
    EXPECT_EQ(dlg.Field("PD00:"), "NC");
    EXPECT_EQ(dlg.Field("PD01:"), "0");
}

TEST_F(ProductionWindows, AdapterCountersSavedAsEightLinesPerSiteAndExported) {
    StartSites();
    const std::string ini = fsx::Join(testsupport::ProgramFolder(), "TessaroCfg.ini");
    // The setting is written before each window is built: "other" leaves the export hidden, "en"
    // shows it.
    WriteProfileString(ini, "Extend", "Func", "other");
    {
        CDlgAdpInfoSimple hidden;
        EXPECT_FALSE(hidden.ExportShown());
    }
    WriteProfileString(ini, "Extend", "Func", "en");
    CDlgAdpInfoSimple dlg;
    EXPECT_TRUE(dlg.ExportShown());
    // On screen: each site's own adapters (one for the single-socket site).
    const std::vector<std::string> screen = Lines(dlg.Text().toStdString());
    EXPECT_EQ(CountStarting(screen, "SiteSN:"), 3u);
    // 8 + 8 + 1 sockets. The bottom board's serial is padded to sixteen digits here, while the
    // saved file below drops its leading zero.
    EXPECT_EQ(CountStarting(screen, "    SKT"), 17u);
    EXPECT_EQ(CountStarting(screen, "BottomBoard : BtmBoard-QB01 [ 0123456789ABCDEF ]"), 1u);
    Shot(dlg, "adapter-counter.png");

    // The file: eight socket lines per site, whatever its adapters.
    const QString home = QString::fromStdString(testsupport::ProgramFolder());
    EXPECT_EQ(dlg.SaveChosen(home + "/counters"), home + "/counters.txt");
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"Save Adapter Counter Pass"});
    std::string file;
    ASSERT_TRUE(fsx::ReadFile((home + "/counters.txt").toStdString(), file));
    const std::vector<std::string> lines = Lines(file);
    EXPECT_EQ(CountStarting(lines, "    SKT"), 24u);
    EXPECT_EQ(CountStarting(lines, "BottomBoard : BtmBoard-QB01 [ 123456789ABCDEF ]"), 1u);
    // Each site's first adapter has the same serial, hence three matches. A socket the
    // single-socket site lacks is filled in as all F with a count of -1, so SKT8 appears that way
    // once.
    EXPECT_EQ(CountStarting(lines, "    SKT1 [ 5A000001 ] Current:1000"), 3u);
    EXPECT_EQ(CountStarting(lines, "    SKT8 [ FFFFFFFFFFFFFFFF ] Current:-1"), 1u);
    // 3 + 3 * 12 = 39: three lines outside the sites, then twelve per site, eight of them sockets.
    EXPECT_EQ(lines.size(), 3u + 3u * (1 + 1 + 8 + 2));

    // Export: the model and the workbook are asked for first.
    EXPECT_EQ(dlg.OnExport(), 0);
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"烧录座型号不能为空, 请先填写好烧录座型号"});
    dlg.Model()->setText("SOP8-A");
    EXPECT_EQ(dlg.OnExport(), 0);
    EXPECT_EQ(prompt.Take(), std::vector<std::string>{"请先选择导出到目的的excel文件"});
    // Rows 1 and 2 hold adapters already (D or E); row 3 only a date in B.
    const std::string book = fsx::Join(testsupport::ProgramFolder(), "adapters.xlsx");
    // This library counts rows and columns from 0. The 42 in row 9 lies outside the exported
    // columns and must survive the export. workbook_close writes the file, so it has to succeed
    // before the export opens it.
    lxw_workbook* wb = workbook_new(book.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
    worksheet_write_string(ws, 0, 4, "SN", nullptr);
    worksheet_write_string(ws, 1, 3, "QFN32", nullptr);
    worksheet_write_string(ws, 2, 4, "00000000DEADBEEF", nullptr);
    worksheet_write_string(ws, 3, 1, "2020/1/1", nullptr);
    worksheet_write_number(ws, 9, 0, 42, nullptr);
    ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
    // The exporter is static and shared by all windows of this class, so it is taken back after
    // the export. It passes the call on and returns the messages through the last argument; a good
    // export leaves none to show.
    CDlgAdpInfoSimple::SetExporter([](const CString& path, const CString& model, const CString& date,
                                      const std::vector<CString>& sns, std::vector<std::string>& messages) {
        AdapterExportResult r = ExportAdapterSNs(path, model, date, sns);
        messages = r.Messages;
        return r.Ok;
    });
    dlg.Workbook()->setText(QString::fromStdString(book));
    EXPECT_EQ(dlg.OnExport(), 1);
    EXPECT_TRUE(prompt.Take().empty());
    CDlgAdpInfoSimple::SetExporter(nullptr);

    COptExcel read;
    ASSERT_TRUE(read.OpenWorkbook(book.c_str())) << read.LastError().GetString();
    // 1-based rows and columns here: the kept rows 2 and 3, the new ones from row 4.
    EXPECT_EQ(read.GetCellText(4, 2), "QFN32");
    EXPECT_EQ(read.GetCellText(5, 3), "00000000DEADBEEF");
    EXPECT_EQ(read.GetCellText(5, 1), "SN");
    EXPECT_EQ(read.GetCellText(1, 10), "42");
    EXPECT_EQ(read.GetCellText(4, 4), "SOP8-A");
    // Serials are exported with sixteen digits, so 5A000001 gains eight zeros.
    EXPECT_EQ(read.GetCellText(5, 4), "000000005A000001");
    // A date alone does not make a row taken: D4 and E4 were empty, so the first new adapter goes
    // there and its date replaces the old one.
    EXPECT_NE(read.GetCellText(2, 4), "2020/1/1");
    EXPECT_EQ(read.GetCellText(2, 4), ExportDateText());
    // Seventeen adapters: rows 4 to 20; a second export goes on after them.
    EXPECT_EQ(read.GetCellText(5, 20), "000000005A000001");
    EXPECT_EQ(read.GetCellText(5, 21), "");
}

TEST_F(ProductionWindows, NotificationAndTheAdaptersOverWarning) {
    const std::string doc =
        R"({"AdapterInfo":[{"SiteSN":"NTF00001","SiteAlias":"Left","Adapters":[)"
        R"({"SKT":3,"ADPSN":"000000005A000003","CurrentCnt":75000,"LimitCnt":100000,"FailCnt":2,"MaxNotify":70000},)"
        R"({"SKT":7,"ADPSN":"000000005A000007","CurrentCnt":71000,"LimitCnt":100000,"FailCnt":0,"MaxNotify":70000}]}]})";
    CDlgNotifyInfo notify;
    notify.SetDocument(doc);
    EXPECT_EQ(notify.Message(), "Some Adapters are reached the count of warning");
    notify.OnShowAdapters(false);
    Shot(notify, "adapter-notification.png");
    CDlgAdpersOverWanrning list(doc);
    const std::vector<std::string> lines = Lines(list.Text().toStdString());
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], std::string(73, '*'));
    EXPECT_EQ(lines[3], "SiteSN:NTF00001         , Alias:Left");
    // The list numbers adapters by their place in the array, so SKT 3 and 7 of the document appear
    // as SKT1 and SKT2. Leading zeros of the serial are dropped and the counts padded into
    // columns.
    EXPECT_EQ(lines[4], "    SKT1 [ 5A000003 ] Current:75000   , Limited:100000  , FailCount:2       , Warning:70000 ");
    EXPECT_EQ(lines[5].substr(0, 21), "    SKT2 [ 5A000007 ]");
    Shot(list, "adapters-over-warning.png");
    // Text that cannot be parsed still gives the three heading lines, with no site after them.
    CDlgAdpersOverWanrning broken("{not json");
    EXPECT_EQ(Lines(broken.Text().toStdString()).size(), 3u);
}

}  // namespace
