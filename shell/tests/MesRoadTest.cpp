// The MES roads of the operator program, with MES on: the Project button of the main window
// looks the project up by barcode ("Excel MES": typed, "Ambrel": scanned), loads it and
// runs the first MES command in the operation window; the countdown set there is saved
// after every job and comes back after a restart without a look-up; "Veltra" logs the
// operator in, scans the product, downloads its project from the MES FTP server, reports
// every job's result and asks about a failed one. Every MES window is written as a PNG to
// <build>/screenshots/mes-*.png.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "devices/sites/DevMng.h"
#include "foundation/ui/ButtonST.h"
#include "integration/mes/MesBackup.h"
#include "integration/mes/Veltra.h"
#include "integration/mes/tests/FakeScanner.h"
#include "integration/mes/tests/FtpServer.h"
#include "integration/mes/tests/XlsxFixture.h"
#include "integration/mes/ui/MesDialogs.h"
#include "jobs/ui/OperationWnd.h"
#include "jobs/ui/SitePanel.h"
#include "platform/Files.h"
#include "platform/Prompt.h"
#include "project/LoadedProjectLink.h"
#include "project/ProjInfo.h"
#include "shell/MainFrame.h"
#include "shell/MesRoad.h"
#include "shell/OperationHook.h"
#include "shell/QtBridge.h"
#include "shell/tests/QtTestApp.h"
#include "tests/support/TestSupport.h"
#include "console/BenchFlow.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kProgram = 66;

std::string ShotPath(const char* name) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    return fsx::Join(dir, name);
}

void Shot(QWidget& w, const char* name) {
    w.adjustSize();
    w.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.grab().save(QString::fromStdString(ShotPath(name)))) << name;
}

// Workers ask too: the texts are kept under a lock.
class RecordingPrompt : public IPrompt {
public:
    int Ask(unsigned style, const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_texts.push_back(text);
        return SafeAnswer(style);
    }
    bool Told(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::find(m_texts.begin(), m_texts.end(), text) != m_texts.end();
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_texts;
};

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string Hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%llX", (unsigned long long)v);
    return text;
}

class MesRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestApp();
        home = testsupport::ProgramFolder();
        // One program folder for the whole test program: what an earlier test left goes.
        for (const char* stale : {"TessaroCfg.ini", "stamp", "mes", "tmp", "thirdparty", "veltra_reports.log",
                                  "veltra_double.txt"})
            fs::remove_all(fsx::Join(home, stale));
        for (const char* lib : {"libvelbin.so", "libfrostid.so"})
            fs::copy_file(testsupport::BuildDir() + "/bin/" + lib, fsx::Join(home, lib),
                          fs::copy_options::overwrite_existing);
        kestro = fsx::Join(testsupport::BuildDir(), "Kestro");
        fsx::MakeDirs(fsx::Join(home, "mes"));
        ResetDevMng();
        ResetProjInfo();
        GetDevMng().m_setting.Load();   // the defaults (no file), and a record that saves
        SetPrompt(&prompt);
    }
    void TearDown() override {
        if (wnd) wnd->OnExit();
        wnd.reset();
        frame.reset();
        gui.reset();
        link.reset();
        SetPrompt(nullptr);
        ParkViewSink();
        ResetDevMng();
        ResetProjInfo();
        veltra.reset();
        bench.Stop();
    }

    // One single-socket simulated site, connected.
    void Bench() {
        std::string error;
        ASSERT_TRUE(bench.Start({{"127.0.18.2", "MES0001", "Single-1", "", 1, {}}}, false, 64 * 1024, &error))
            << error;
        CDevMng& mng = GetDevMng();
        bench.Attach(mng, 300);
        mng.m_setting.MatchDevTypeEn = 0;
        mng.m_setting.ScanNET = 1;
        mng.m_setting.AutoEn = 0;
        mng.m_setting.SoundEn = 0;
        mng.m_setting.NotifyEn = 0;
        mng.m_setting.SensorInterval = 50;
        std::vector<std::string> only{"MES0001"};
        ASSERT_EQ(benchflow::ScanAndConnect(mng, nullptr, &only), 1);
        bench.Site(0).SetStatusWord(0);
        link = std::make_unique<CLoadedProjectLink>(ProjInfo());
    }
    // A project for the site at path; its buffer checksum.
    uint64_t MakeProject(const std::string& path) {
        benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(kestro);
        spec.ImageSize = 64 * 1024;
        spec.DevType = GetDevMng().GetConnectedDevType().str();
        std::string error;
        fsx::MakeDirs(fsx::DirName(path));
        EXPECT_EQ(benchflow::BuildProject(spec, path, &error), 0) << error;
        // Loaded once without MES, only to read its checksum.
        EXPECT_EQ(ProjInfo().LoadProject(CString(path)), 0);
        return ProjInfo().m_ChipOption.m_bufferChecksum;
    }
    // A table MES's project and look-up tables: machine code, barcode feature and software
    // code in the barcode table, the project file and its checksum in the software-code
    // table; the settings of that MES (first command Program, backup on), saved.
    void TableMes(const char* manu, const std::string& machine, const std::string& feature, const std::string& soft,
                  const std::string& file, const std::string& checksumSuffix) {
        const std::string root = fsx::Join(home, std::string(manu) == "Ambrel" ? "ambrelproj" : "excelproj");
        const uint64_t sum = MakeProject(fsx::Join(root, soft + "/" + file));
        const std::string barcodes = fsx::Join(home, soft + "-barcode.xlsx"), softcodes = fsx::Join(home, soft + "-soft.xlsx");
        const auto T = [](const char* t) { return mestest::Cell(std::string(t)); };
        ASSERT_TRUE(mestest::WriteWorkbook(barcodes, {{T("整机编码"), T("条形码特征"), T("软件编码")}, {machine, feature, soft}}));
        ASSERT_TRUE(mestest::WriteWorkbook(softcodes, {{T("软件编码"), T("工程文件名称"), T("校验码")},
                                                      {soft, file, Hex(sum) + checksumSuffix}}));
        GlbSetting& s = GetDevMng().m_setting;
        s.MESEn = 1;
        s.MESManu = manu;
        s.MESBkEn = 1;
        s.MESFirstBoot = "Program";
        if (s.MESManu == "Ambrel") {
            s.AmbrelBarCode = barcodes;
            s.AmbrelSoftCode = softcodes;
            s.AmbrelProjPath = root;
        } else {
            s.BarCodeTable = barcodes;
            s.SoftCodeTable = softcodes;
            s.ProjRootPath = root;
            ASSERT_NE(s.SaveExcelMes(), 0);
        }
        ASSERT_NE(s.Save(), 0);
    }
    // The main window with its MES road; job commands open the operation window (shown,
    // not modal, so the test drives it).
    void Frame() {
        gui = std::make_unique<CQtDispatcher>();
        FrameHooks hooks;
        hooks.RunOperationWindow = [this](uint32_t code) {
            if (wnd) wnd->OnExit();
            wnd = MakeOperationWindow(code, *gui, nullptr, link->Download());
            wnd->RunModal = [this](QDialog& d) { return AnswerCountdown(d); };
            ++windowsOpened;
            wnd->Open();
            wnd->show();
        };
        frame = std::make_unique<CMainFrame>(hooks);
        frame->RebuildToolBar();
        CShellMes* mes = InstallShellMes(*frame);
        ASSERT_EQ(ShellMes(), mes);
        mes->RunModal = [this](QDialog& d) { return Answer(d); };
        mes->ScannerService = [this]() -> std::unique_ptr<IScannerService> {
            auto s = std::make_unique<mestest::FakeScannerService>(
                scannerCalls, "<scanners><scanner type=\"SNAPI\"><scannerID>1</scannerID></scanner></scanners>");
            scanner = s.get();
            return s;
        };
    }
    // Closes the window and the main window and forgets what a restart forgets: the
    // loaded project with its MES record, and the countdown.
    void Restart() {
        if (wnd) wnd->OnExit();
        wnd.reset();
        frame.reset();
        link.reset();
        GetDevMng().SetCountdown(kProgram, 0, 0);
        ResetProjInfo();
        link = std::make_unique<CLoadedProjectLink>(ProjInfo());
    }
    bool WindowReady(int opened) {
        return PumpUntil([&] { return windowsOpened >= opened && wnd && wnd->InitFinished(); }, 60000) &&
               wnd->InitResult() == 0;
    }
    // Start on the panel; true when the site is idle again.
    bool RunJob() {
        CSitePanel* p = wnd->Panels().at(0);
        p->StartButton()->click();
        PumpUntil([&] { return !wnd->Control().IsAllSitesIdle(); }, 2000);
        return PumpUntil([&] { return wnd->Control().IsAllSitesIdle(); }, 30000) && (PumpUntil([] { return false; }, 150) || true);
    }

    int AnswerCountdown(QDialog& d) {
        auto* c = dynamic_cast<CDlgCountdown*>(&d);
        if (!c) return QDialog::Rejected;
        ++countdownAsked;
        // Asked while the download holds the Start buttons, the setting would be refused.
        if (!wnd->InitFinished()) ++countdownAskedEarly;
        c->LimitBox()->setValue(5);
        c->StartBox()->setValue(0);
        c->OnOk();
        return c->result();
    }

    // The MES windows, answered as the operator would.
    int Answer(QDialog& d) {
        seen.push_back(d.metaObject()->className());
        d.show();
        QCoreApplication::processEvents();
        if (auto* l = dynamic_cast<CDlgAmbrelProjLoader*>(&d)) {
            Shot(d, "mes-ambrel-loader.png");
            l->BarcodeEdit()->setFocus();
            if (scanner) scanner->Emit(barcode);
            PumpUntil([&] { return !d.isVisible(); }, 5000);
        } else if (auto* e = dynamic_cast<CDlgExcelMesProjLoader*>(&d)) {
            Shot(d, "mes-excel-loader.png");
            e->BarcodeEdit()->setText(QString::fromStdString(barcode));
            e->OnOk();
        } else if (auto* info = dynamic_cast<CDlgExcelMESInfo*>(&d)) {
            Shot(d, "mes-record.png");
            for (int i = 0; i < 5; ++i) recordShown.push_back(info->Field(i).toStdString());
            d.accept();
        } else if (auto* login = dynamic_cast<CDlgVeltraLogin*>(&d)) {
            Shot(d, "mes-veltra-login.png");
            login->OnOk();   // empty: refused, stays
            login->OperatorEdit()->setText(QStringLiteral("op1"));
            login->StationEdit()->setText(QStringLiteral("ST01"));
            login->OnOk();
        } else if (auto* scan = dynamic_cast<CDlgVeltraSNScan*>(&d)) {
            if (scans.empty()) {
                d.reject();
            } else {
                scan->SNEdit()->setText(QString::fromStdString(scans.front()));
                scan->ToolEdit()->setText(QStringLiteral("TOOL-7"));
                scan->SN2Edit()->setText(QStringLiteral("B2"));
                scans.pop_front();
                Shot(d, "mes-veltra-scan.png");
                // Enter in each field, as a scanner ends its codes: the last one is OK.
                QMetaObject::invokeMethod(scan->SNEdit(), "returnPressed");
                QMetaObject::invokeMethod(scan->ToolEdit(), "returnPressed");
                QMetaObject::invokeMethod(scan->SN2Edit(), "returnPressed");
            }
        } else if (auto* product = dynamic_cast<CDlgVeltraProductInfo*>(&d)) {
            if (productShown.empty()) Shot(d, "mes-veltra-product.png");
            productShown.push_back(product->Info().toStdString());
            d.accept();
        } else if (auto* report = dynamic_cast<CDlgVeltraErrReport*>(&d)) {
            Shot(d, "mes-veltra-error-report.png");
            const bool retry = !errAnswers.empty() && errAnswers.front() == "retry";
            if (!errAnswers.empty()) errAnswers.pop_front();
            (retry ? report->RetryButton() : report->ReportButton())->click();
        }
        const int r = d.result();
        d.hide();
        return r;
    }

    std::string home, kestro;
    benchflow::SimBench bench;
    std::unique_ptr<CLoadedProjectLink> link;
    std::unique_ptr<CMESVeltraImpl> veltra;   // the Veltra test's MES object
    RecordingPrompt prompt;
    std::unique_ptr<CQtDispatcher> gui;
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<COperationWnd> wnd;
    int windowsOpened = 0;
    int countdownAsked = 0, countdownAskedEarly = 0;
    std::vector<std::string> seen, recordShown, productShown;
    std::string barcode;
    std::deque<std::string> scans, errAnswers;
    mestest::FakeScannerService::Calls scannerCalls;
    mestest::FakeScannerService* scanner = nullptr;
};

bool Seen(const std::vector<std::string>& seen, const char* cls) {
    return std::find(seen.begin(), seen.end(), cls) != seen.end();
}

}  // namespace

// "Excel MES": the barcode finds the project; its first command opens the Program window,
// which asks for the countdown; two jobs save 2/5 in the backup; after a restart the
// Project button resumes the backup without a look-up and the window shows 2/5 again.
TEST_F(MesRoadTest, ExcelMesLoadsByBarcodeAndItsCountdownSurvivesARestart) {
    Bench();
    TableMes("Excel MES", "M0001", "ABCDE", "SOFT01", "excel.kxp", "H");
    GlbSetting& s = GetDevMng().m_setting;

    // A slow download: the window is up (and pumping) long before its sites are ready.
    progsim::Fault slow;
    slow.DelayMs = 600;
    bench.Site(0).SetFault(progsim::kCmdChipOption, slow);

    Frame();
    barcode = "ABCDEKLMNPQRSTU";
    // The start's scan and connect (0x600) presses the Project button for a table MES.
    frame->OnAutoScanConnect();
    ASSERT_TRUE(WindowReady(1));
    EXPECT_TRUE(Seen(seen, "CDlgExcelMesProjLoader"));
    EXPECT_EQ(wnd->windowTitle(), "Program Operation");
    EXPECT_TRUE(CString(ProjInfo().m_strProjPath).str().find("SOFT01") != std::string::npos);
    ASSERT_TRUE(PumpUntil([&] { return countdownAsked == 1; }, 5000));
    EXPECT_EQ(countdownAskedEarly, 0);
    EXPECT_FALSE(prompt.Told("Sorry, Can't do setting when the site is working"));
    EXPECT_EQ(wnd->CountdownText(), "0/5");
    ASSERT_TRUE(RunJob());
    ASSERT_TRUE(RunJob());
    EXPECT_EQ(wnd->CountdownText(), "2/5");
    CMESBase saved;
    GlbSetting read = s;
    ASSERT_EQ(LoadMESBackup(saved, read), MESBK_OK);
    EXPECT_EQ(saved.MESType, "Excel MES");
    EXPECT_EQ(saved.CommandName, "Program");
    EXPECT_EQ(saved.DoneCount, 2);
    EXPECT_EQ(saved.TotalCount, 5);
    EXPECT_EQ(saved.ExcelSoftCode, "SOFT01");

    // The MES button shows the record.
    ASSERT_TRUE(wnd->MesButton()->isEnabled());
    wnd->MesButton()->click();
    ASSERT_EQ(recordShown.size(), 5u);
    EXPECT_EQ(recordShown[0], "M0001");
    EXPECT_EQ(recordShown[2], "SOFT01");
    EXPECT_EQ(recordShown[3], "excel.kxp");
    Shot(*wnd, "mes-excel-operation.png");

    Restart();
    seen.clear();
    Frame();
    frame->ProjectBar()->OnProject();
    ASSERT_TRUE(WindowReady(2));
    EXPECT_TRUE(seen.empty()) << seen.front();   // no look-up
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(countdownAsked, 1);   // not asked again
    EXPECT_EQ(wnd->CountdownText(), "2/5");
    ASSERT_TRUE(RunJob());
    EXPECT_EQ(wnd->CountdownText(), "3/5");
    ASSERT_EQ(LoadMESBackup(saved, read), MESBK_OK);
    EXPECT_EQ(saved.DoneCount, 3);
}

// "Ambrel": the loader registers with the scanner; a scan fills the barcode and looks it up
// at once. A backup of another MES type is not resumed. A barcode of the wrong length loads
// nothing.
TEST_F(MesRoadTest, AmbrelLoadsByAScannedBarcode) {
    Bench();
    TableMes("Ambrel", "M0002", "12345", "AMB7", "ambrel.kxp", "");
    GlbSetting& s = GetDevMng().m_setting;
    // An unfinished "Excel MES" production in the backup: not this MES's.
    CMESBase other;
    other.MESType = "Excel MES";
    ASSERT_EQ(SaveMESBackup(other, s, "Program", 1, 9), MESBK_OK);

    Frame();
    barcode = "ABCDEF1234";   // wrong length: refused
    frame->ProjectBar()->OnProject();
    ASSERT_TRUE(frame->ProjectBar()->WaitIdle(5000));
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(windowsOpened, 0);
    EXPECT_TRUE(prompt.Told("不能识别条形码ABCDEF1234"));

    barcode = "XXXXXX12345YYYYYYYYYYY";
    frame->ProjectBar()->OnProject();
    ASSERT_TRUE(WindowReady(1));
    EXPECT_TRUE(Seen(seen, "CDlgAmbrelProjLoader"));
    EXPECT_EQ(ProjInfo().m_MES.AmbrelSoftCode, "AMB7");
    EXPECT_TRUE(std::find(scannerCalls.log.begin(), scannerCalls.log.end(), "exec:1001") != scannerCalls.log.end());
    ASSERT_TRUE(PumpUntil([&] { return countdownAsked == 1; }, 5000));
    ASSERT_TRUE(RunJob());
    EXPECT_EQ(wnd->CountdownText(), "1/5");
}

// "Veltra": login at start, the scan, the project from the MES FTP server, the product
// window and the first command; each job's result goes to the MES with the login's
// operator and station; a failed job is asked about: "重试" keeps it unreported, "是"
// reports it; after a reported job the next product is scanned.
TEST_F(MesRoadTest, VeltraScansDownloadsReportsAndAsksAboutFailures) {
    Bench();
    const std::string ftpRoot = fsx::Join(home, "ftproot");
    const uint64_t sum = MakeProject(fsx::Join(ftpRoot, "projects/veltra.kxp"));
    mestest::FtpServer ftp(ftpRoot, "mesuser", "s3cret!");
    ASSERT_GT(ftp.Port(), 0);
    fsx::MakeDirs(fsx::DirName(CMESVeltraImpl::LibraryPath()));
    fs::copy_file(VELTRA_DOUBLE, CMESVeltraImpl::LibraryPath(), fs::copy_options::overwrite_existing);
    fsx::MakeDirs(fsx::Join(home, "tmp"));
    ASSERT_TRUE(fsx::WriteFileAtomic(CMESVeltraImpl::IniPath(),
                                     "[Main]\nLoopReport=3\nShowProduct=1\n[ProgType]\nTypeNum=1\nTypeName1=Flash\n"
                                     "CurType=Flash\n[FTP]\nServer=127.0.0.1\nLoginName=mesuser\nPassword=s3cret!\nPort=" +
                                         std::to_string(ftp.Port()) + "\nSubDir=projects\n"));
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(home, "veltra_double.txt"),
                                     "1\nveltra.kxp\n" + Hex(uint32_t(sum)) + "\nModel X\\r\\nLot 42\n\n\n"));
    GlbSetting& s = GetDevMng().m_setting;
    s.MESEn = 1;
    s.MESManu = "Veltra";
    s.MESBkEn = 1;
    s.MESFirstBoot = "Program";
    ASSERT_NE(s.Save(), 0);
    // The test owns the MES object, as the run's services do; the device manager and the
    // project point at it.
    veltra.reset(CreateMESVeltra(&GetDevMng()));
    CMESVeltraImpl* mes = veltra.get();
    ASSERT_NE(mes, nullptr);
    GetDevMng().m_pMESVeltra = mes;
    ProjInfo().m_pMESVeltra = mes;

    scans = {"SN0001"};
    Frame();   // posts the login
    ASSERT_TRUE(WindowReady(1));
    EXPECT_TRUE(Seen(seen, "CDlgVeltraLogin"));
    EXPECT_TRUE(Seen(seen, "CDlgVeltraSNScan"));
    EXPECT_EQ(mes->Operator(), "op1");
    EXPECT_EQ(mes->Station(), "ST01");
    EXPECT_TRUE(prompt.Told("请输入操作人员名"));
    ASSERT_EQ(productShown.size(), 1u);
    EXPECT_EQ(productShown[0], "Model X\nLot 42");
    EXPECT_TRUE(fs::exists(fsx::Join(home, "tmp/veltra.kxp")));
    EXPECT_EQ(ProjInfo().m_strProjPath.str(), mes->ProjectPath().str());

    // A pass: reported; then the next product's scan (same project: the window stays).
    scans = {"SN0002"};
    ASSERT_TRUE(RunJob());
    ASSERT_TRUE(PumpUntil([&] { return Slurp(fsx::Join(home, "veltra_reports.log")).find("SN0001\t1\top1\tST01") != std::string::npos; }, 5000))
        << Slurp(fsx::Join(home, "veltra_reports.log"));
    ASSERT_TRUE(PumpUntil([&] { return scans.empty(); }, 5000));
    Shot(*wnd, "mes-veltra-operation.png");
    // The MES button: the first site's product.
    wnd->MesButton()->click();
    ASSERT_EQ(productShown.size(), 2u);
    EXPECT_EQ(productShown[1], "Model X\nLot 42");

    // Two failures: "重试" keeps the first unreported (and no scan follows), "是" reports
    // the second.
    bench.Site(0).QueueJobCodes({0x2074});
    errAnswers = {"retry"};
    ASSERT_TRUE(RunJob());
    PumpUntil([] { return false; }, 300);
    EXPECT_EQ(Slurp(fsx::Join(home, "veltra_reports.log")).find("SN0002"), std::string::npos);
    EXPECT_EQ(wnd->Panels().at(0)->Controller()->MesErrorCount(), 1);
    bench.Site(0).QueueJobCodes({0x2074});
    errAnswers = {"report"};
    // The next product is unknown to the MES: the operator is told, nothing loads.
    ASSERT_TRUE(fsx::WriteFileAtomic(fsx::Join(home, "veltra_double.txt"), "0\n\n\n\nno such SN\n\n"));
    scans = {"SN0404"};
    ASSERT_TRUE(RunJob());
    ASSERT_TRUE(PumpUntil([&] { return Slurp(fsx::Join(home, "veltra_reports.log")).find("SN0002\t0\top1\tST01") != std::string::npos; }, 5000));
    EXPECT_EQ(wnd->Panels().at(0)->Controller()->MesErrorCount(), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string("CDlgVeltraErrReport")), 2);
    ASSERT_TRUE(PumpUntil([&] { return prompt.Told("MES Veltra: no project for SN SN0404 (see the log)"); }, 5000));
    EXPECT_EQ(windowsOpened, 1);
}
