// The demo client's windows. With two real server processes of the main program on
// simulated programmers (the progsim executable, found by network discovery: fixed
// discovery ports, hence the lock), and without servers where only the window's own
// handling of callbacks is looked at. Offscreen; the screenshots go to
// <build>/screenshots/ for a person to look at.
#include <gtest/gtest.h>

#include "shell/tests/QtTestApp.h"
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "RmtServer/client/RmtClient.h"
#include "demo/ui/DemoWindows.h"
#include "demo/ui/NVSvcDemoDlg.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"
#include "console/BenchFlow.h"

extern char** environ;
namespace fs = std::filesystem;
using namespace democlient;

namespace {

void Pump(int ms) {
    PumpUntil([] { return false; }, ms);
}

std::string Home() { return testsupport::ProgramFolder(); }
void WriteFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
std::string ShotPath(const char* name) {
    const std::string dir = fsx::Join(testsupport::BuildDir(), "screenshots");
    fsx::MakeDirs(dir);
    return fsx::Join(dir, name);
}

// Message boxes and information windows, answered without an operator.
class Answers {
public:
    Answers() {
        SetMessageHook([this](const QString& text, unsigned style) {
            Messages.push_back(text.toStdString());
            return (style & MB_TYPEMASK) == MB_YESNO ? YesNo : IDOK;
        });
        SetInfoHook([this](const QString& text) { Infos.push_back(text.toStdString()); });
    }
    ~Answers() {
        SetMessageHook(nullptr);
        SetInfoHook(nullptr);
    }
    int Count(const std::string& text) const { return int(std::count(Messages.begin(), Messages.end(), text)); }
    std::vector<std::string> Messages, Infos;
    int YesNo = IDYES;
};

// The log window's lines without their time.
std::vector<std::string> LogTexts(CNVSvcDemoDlg& dlg) {
    std::vector<std::string> out;
    for (const QString& e : dlg.LogWindow()->Entries()) {
        const std::string s = e.toStdString();
        const size_t at = s.find("]:");
        out.push_back(at == std::string::npos ? s : s.substr(at + 2));
    }
    return out;
}
int CountLog(CNVSvcDemoDlg& dlg, const std::string& needle) {
    int n = 0;
    for (auto& t : LogTexts(dlg)) n += t.find(needle) != std::string::npos;
    return n;
}

class Progsim {
public:
    ~Progsim() { Stop(); }
    bool Start(const std::vector<std::string>& sites) {
        std::vector<std::string> args;
        for (auto& s : sites) args.insert(args.end(), {"--site", s});
        m_pid = testsupport::StartProgsim(PROGSIM_EXE, args);
        return m_pid > 0;
    }
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 100 && !(ended = waitpid(m_pid, &status, WNOHANG) == m_pid); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!ended) {   // the next test's progsim needs its addresses
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
};

bool Alive(int pid) { return pid > 0 && kill(pid, 0) == 0; }

// What progsim's chip in a socket reports as its UID.
std::string SimUidHex(const std::string& sn, uint32_t socket) {
    std::string hex;
    for (size_t i = 0; i < 8; ++i) hex += Format("%02X", uint8_t(uint8_t(sn[i % sn.size()]) ^ uint8_t(socket * 0x11 + i)));
    return hex;
}

}  // namespace

TEST(DemoClient, TwoServicesOnSimulatedSitesRunAProgramJobAndEndWithTheWindow) {
    TestApp();
    Answers answers;
    const char* const kSN1 = "DMO37001";
    const char* const kSN2 = "DMO37002";
    Progsim sim;
    ASSERT_TRUE(sim.Start({std::string("ip=127.0.37.2,sockets=8,keepalive=200,sn=") + kSN1 + ",alias=DCA1",
                           std::string("ip=127.0.37.3,sockets=8,keepalive=200,sn=") + kSN2 + ",alias=DCA2"}));
    WriteFile(fsx::Join(Home(), "TessaroCfg.ini"),
              "[DevScan]\nScanUSB=0\nScanNET=1\nNetBroadcastAddr=127.255.255.255\n[Log]\nReportAutoSave=0\n");
    // The project, made from the generated programmer-software folder of the build.
    const std::string kestro = fsx::Join(testsupport::BuildDir(), "Kestro");
    fs::copy_file(fsx::Join(testsupport::BuildDir(), "bin/libvelbin.so"), fsx::Join(Home(), "libvelbin.so"),
                  fs::copy_options::overwrite_existing);
    WriteFile(fsx::Join(Home(), "mes/StdMes.ini"), "[Config]\nKestroPath=" + kestro + "\n");
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(kestro);
    spec.ImageSize = 64 * 1024;
    const std::string project = fsx::Join(Home(), "projects/demo.kxp");
    std::string error;
    ASSERT_EQ(benchflow::BuildProject(spec, project, &error), 0) << error;

    // Each service on a port of its own, from the settings file; each connects one site.
    const int port1 = rmtclient::FreeLoopbackPort();
    int port2 = rmtclient::FreeLoopbackPort();
    for (int i = 0; i < 10 && port2 == port1; ++i) port2 = rmtclient::FreeLoopbackPort();
    WriteFile(fsx::Join(Home(), "DemoCfg.ini"),
              Format("[Config]\nServerPath=%s\nSvc1ProjPath=%s\nSvc1SitesToConnect=DCA1|\nSvc2ProjPath=%s\n"
                     "Svc2SitesToConnect=DCA2|\nSvc1Port=%d\nSvc2Port=%d\n",
                     TESSARO_EXE, project.c_str(), project.c_str(), port1, port2));
    WriteFile(fsx::Join(Home(), "NVSvcCostomTag.json"),
              R"({"TagDefine":[{"TagName":"SiteOption","TagID":"0x20000004"},{"TagName":"ReadKey","TagID":"20000700"}]})");

    CNVSvcDemoDlg dlg;
    dlg.resize(1010, 1060);
    dlg.show();
    EXPECT_EQ(dlg.PathEdit()->text().toStdString(), TESSARO_EXE);
    EXPECT_EQ(dlg.Svc(0).PortEdit->text().toInt(), port1);
    ASSERT_EQ(dlg.CustomTags().size(), 2u);

    dlg.OnStartStop(0);
    ASSERT_EQ(dlg.Svc(0).Started, 1) << (answers.Messages.empty() ? "" : answers.Messages.back());
    EXPECT_EQ(dlg.Svc(0).StartBtn->text(), "关闭服务器");
    ASSERT_TRUE(PumpUntil([&] { return CountLog(dlg, "当前协议版本") == 1; }, 5000));
    EXPECT_EQ(LogTexts(dlg).front(), "当前协议版本3.5");
    dlg.OnStartStop(1);
    ASSERT_EQ(dlg.Svc(1).Started, 1);
    EXPECT_EQ(answers.Count("服务器启动成功"), 2);
    const int pid1 = dlg.Svc(0).Ctrl.ServerPid(), pid2 = dlg.Svc(1).Ctrl.ServerPid();
    EXPECT_TRUE(Alive(pid1));
    EXPECT_TRUE(Alive(pid2));

    // Alias texts "DCA1|" and "DCA2|": one site each. The scan (the server's discovery
    // time, about 2 s) runs off the window's thread: the window's timers keep running.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(20);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceTick.restart());
    });
    QElapsedTimer scanning;
    scanning.start();
    sinceTick.start();
    ticker.start();
    for (int i = 0; i < 2; ++i) dlg.OnSiteScanAndConnect(i);
    ticker.stop();
    longestGap = std::max(longestGap, sinceTick.elapsed());   // since the last tick
    const qint64 scanMs = scanning.elapsed();
    std::printf("two scans %lld ms, the window's longest stand-still %lld ms\n", (long long)scanMs, (long long)longestGap);
    // A scan on the window's thread stands it still for the whole scan.
    EXPECT_LT(longestGap * 3, scanMs) << "the window stood still while a scan ran";
    ASSERT_EQ(dlg.Svc(0).Sites.size(), 1u) << (answers.Messages.empty() ? "" : answers.Messages.back());
    ASSERT_EQ(dlg.Svc(1).Sites.size(), 1u) << (answers.Messages.empty() ? "" : answers.Messages.back());
    CDlgSite* panel1 = dlg.Svc(0).Sites[0]->panel;
    CDlgSite* panel2 = dlg.Svc(1).Sites[0]->panel;
    ASSERT_TRUE(panel1 && panel2);
    EXPECT_EQ(panel1->Title()->text().toStdString(), std::string(kSN1) + "(DCA1)-KX200");
    EXPECT_EQ(dlg.Svc(1).Sites[0]->SiteSN, kSN2);
    EXPECT_EQ(panel1->TagBox()->count(), 2);
    EXPECT_EQ(panel2->TagBox()->count(), 0) << "the panels of service 2 get no custom tags";

    // A job before the initialisation is refused on the client.
    panel1->OnDoJob();
    EXPECT_EQ(answers.Messages.back(), "站点工作环境还未初始化，请先初始化");

    for (int i = 0; i < 2; ++i) dlg.OnLoadProject(i);
    ASSERT_TRUE(PumpUntil([&] { return answers.Count("工程加载成功") == 2; }, 30000)) << answers.Messages.back();
    EXPECT_EQ(dlg.Svc(0).ProjectLoaded, 1);
    for (int i = 0; i < 2; ++i) dlg.OnInitSiteEnv(i);
    ASSERT_TRUE(PumpUntil([&] { return answers.Count("所有站点初始工作环境成功") == 2; }, 60000)) << answers.Messages.back();
    EXPECT_EQ(dlg.Svc(0).Sites[0]->InitOK, 1);
    EXPECT_EQ(dlg.Svc(1).Sites[0]->InitOK, 1);
    // The prepared sites run with every socket enabled: the panels' boxes say so.
    EXPECT_EQ(panel1->TickedMask(), 0xFFu);
    EXPECT_EQ(panel2->TickedMask(), 0xFFu);

    // Adapter enables: sockets 1 and 3 set, then read back into cleared boxes (mask 0x05).
    for (int s = 1; s <= 8; ++s) panel1->SocketBox(s)->setChecked(s == 1 || s == 3);
    panel1->OnSetAdapterEn();
    EXPECT_EQ(answers.Messages.back(), "命令执行成功");
    for (int s = 1; s <= 8; ++s) panel1->SocketBox(s)->setChecked(false);
    panel1->OnGetAdapterEn();
    EXPECT_EQ(answers.Messages.back(), "命令执行成功");
    EXPECT_EQ(panel1->TickedMask(), 0x05u);
    for (int s = 1; s <= 8; ++s) panel1->SocketBox(s)->setChecked(true);
    panel1->OnSetAdapterEn();

    // The monitor on and off again: the server's callbacks still come (the job results).
    dlg.OnMonitor(0);
    dlg.OnMonitor(0);
    EXPECT_EQ(dlg.Svc(0).MonitorBtn->text(), "打开服务器监测");
    // Program on both sites: the result word on each panel, the result line in the log.
    panel1->OnDoJob();
    panel2->OnDoJob();
    ASSERT_TRUE(PumpUntil([&] { return !panel1->ResultText()->text().isEmpty() && !panel2->ResultText()->text().isEmpty(); },
                          60000));
    EXPECT_EQ(panel1->ResultText()->text(), "0000AAAA");
    EXPECT_EQ(panel2->ResultText()->text(), "0000AAAA");
    ASSERT_TRUE(PumpUntil([&] { return CountLog(dlg, "PASSCntTotal") == 2; }, 5000));
    EXPECT_EQ(CountLog(dlg, std::string("Site:") + kSN1 + ", AdpCnt:8, AdpStatus:0xAAAA, PASSCntTotal:8, FailCntTotal:0"), 1);
    EXPECT_EQ(CountLog(dlg, "DoJob:Program"), 1) << "the panels of service 2 log nothing";

    // The UID of socket 3 (the first ticked box), labelled with that socket.
    for (int s = 1; s <= 8; ++s) panel1->SocketBox(s)->setChecked(s == 3);
    panel1->OnGetUniqueID();
    ASSERT_TRUE(PumpUntil([&] { return CountLog(dlg, "UID信息结束") == 1; }, 10000)) << answers.Messages.back();
    EXPECT_EQ(CountLog(dlg, "有1个座子的UID被获取\r\nSKT3 UID:" + SimUidHex(kSN1, 3) + " (h)\r\n"), 1);

    // The panel's queries: serial numbers, counters, error codes, socket information.
    panel1->OnSetSN();
    EXPECT_EQ(answers.Messages.back(), "SN设置成功");
    panel1->OnGetSktCounter();
    EXPECT_EQ(answers.Messages.back().rfind("Socket Number: 8\r\nSKT[1] ", 0), 0u) << answers.Messages.back();
    panel1->OnGetErrCode();
    EXPECT_EQ(answers.Messages.back().rfind("Socket Number: 8\r\nSKT[1] ErrCode 0x", 0), 0u) << answers.Messages.back();
    panel1->OnInterfaceCmd();
    ASSERT_EQ(answers.Infos.size(), 1u);
    EXPECT_NE(answers.Infos[0].find("\"SktInfo\""), std::string::npos) << answers.Infos[0];

    // A serial-number generator whose SNC file is not there: nothing is initialised.
    dlg.UseSnGenerator()->setChecked(true);
    dlg.SncEdit()->setText(QString::fromStdString(fsx::Join(Home(), "missing.snc")));
    dlg.OnInitSiteEnv(0);
    EXPECT_EQ(answers.Messages.back(), "SN产生器设置错误");
    dlg.UseSnGenerator()->setChecked(false);
    ASSERT_TRUE(PumpUntil([&] { return CountLog(dlg, "使用SN产生器产生序列号") == 1; }, 2000));

    Pump(200);
    ASSERT_TRUE(dlg.grab().save(QString::fromStdString(ShotPath("demo-client.png"))));
    ASSERT_TRUE(panel1->grab().save(QString::fromStdString(ShotPath("demo-client-site.png"))));
    dlg.OnShowLog();
    EXPECT_EQ(dlg.LogButton()->text(), "关闭日志窗口");
    Pump(200);
    ASSERT_TRUE(dlg.LogWindow()->grab().save(QString::fromStdString(ShotPath("demo-client-log.png"))));

    // The project's information (service 1) drops its site panels.
    dlg.OnGetProjectInfo(true);
    EXPECT_TRUE(dlg.Svc(0).Sites.empty());
    ASSERT_TRUE(PumpUntil([&] { return CountLog(dlg, "BasicInfo: ") == 1; }, 3000));
    EXPECT_EQ(CountLog(dlg, "SocketNum=8"), 1);
    EXPECT_EQ(CountLog(dlg, "CheckSum=0x"), 1);
    dlg.OnSiteDisconnect(1);
    EXPECT_TRUE(dlg.Svc(1).Sites.empty());
    EXPECT_NE(answers.Messages.back(), "站点断开连接失败");
    dlg.OnMonitor(1);
    EXPECT_EQ(dlg.Svc(1).MonitorBtn->text(), "关闭服务器监测");
    // The monitor sees a server that died, tells the operator and stops the service, which
    // then starts again.
    kill(pid2, SIGKILL);
    ASSERT_TRUE(PumpUntil([&] { return answers.Count("服务器2已退出，请重新启动服务器") == 1; }, 5000));
    EXPECT_EQ(dlg.Svc(1).Started, 0);
    EXPECT_EQ(dlg.Svc(1).StartBtn->text(), "启动服务器");
    dlg.OnStartStop(1);
    ASSERT_EQ(dlg.Svc(1).Started, 1) << answers.Messages.back();
    const int pid3 = dlg.Svc(1).Ctrl.ServerPid();
    EXPECT_TRUE(Alive(pid3));
    dlg.OnMonitor(1);
    EXPECT_EQ(dlg.Svc(1).MonitorBtn->text(), "打开服务器监测");
    // Without the monitor, a dead server is found when the service is stopped: stopping
    // it succeeds.
    kill(pid3, SIGKILL);
    siginfo_t ended{};
    waitid(P_PID, id_t(pid3), &ended, WEXITED | WNOWAIT);   // it is gone, not yet collected
    dlg.OnStartStop(1);
    EXPECT_EQ(dlg.Svc(1).Started, 0);
    EXPECT_EQ(answers.Count("服务器2已退出，请重新启动服务器"), 2);

    // Closing the window stops both services.
    dlg.close();
    EXPECT_FALSE(Alive(pid1));
    EXPECT_FALSE(Alive(pid2));
    EXPECT_FALSE(Alive(pid3));
    EXPECT_EQ(dlg.Svc(0).Started, 0);
    EXPECT_EQ(dlg.Svc(1).Started, 0);
}

namespace {

CDemoSerial Payload(std::function<void(CDemoSerial&)> fill) {
    CDemoSerial s;
    fill(s);
    return s;
}
void Send(CNVSvcDemoDlg& dlg, int svc, const std::string& name, const CDemoSerial& p) {
    dlg.OnClientDoCmd(svc, name, QByteArray(reinterpret_cast<const char*>(p.Data()), int(p.GetLength())));
}
void AddSite(CNVSvcDemoDlg& dlg, int svc, const std::string& sn, const std::string& type) {
    auto row = std::make_unique<ConnectedSite>();
    row->SiteSN = sn;
    row->DevType = type;
    row->Alias = "A" + sn;
    dlg.Svc(svc).Sites.push_back(std::move(row));
    dlg.CreateSitePanels(svc);
}

}  // namespace

// No servers: the callbacks as the component hands them to the window.
TEST(DemoClientWindow, CallbacksDriveBarsPanelsLogAndMessagesPerService) {
    TestApp();
    Answers answers;
    WriteFile(fsx::Join(Home(), "NVSvcCostomTag.json"), R"({"TagDefine":[{"TagName":"ReadKey","TagID":"0x20000700"}]})");
    CNVSvcDemoDlg dlg;
    AddSite(dlg, 0, "S1", "KX100");
    AddSite(dlg, 0, "S3", "KX200");
    AddSite(dlg, 1, "S2", "KX200");
    CDlgSite* p1 = dlg.PanelOf(0, "S1");
    CDlgSite* p2 = dlg.PanelOf(1, "S2");
    ASSERT_TRUE(p1 && p2);
    EXPECT_EQ(dlg.PanelOf(1, "S1"), nullptr) << "panels are found within their own service";
    EXPECT_EQ(p1->TickedMask(), 0x01u) << "a KX100 site starts with socket 1 ticked";
    EXPECT_EQ(dlg.PanelOf(0, "S3")->TickedMask(), 0u);

    Send(dlg, 0, "SetProgress", Payload([](CDemoSerial& s) { s << "ALL" << uint32_t(50) << uint32_t(200); }));
    Send(dlg, 1, "SetProgress", Payload([](CDemoSerial& s) { s << "ALL" << uint32_t(3) << uint32_t(4); }));
    EXPECT_EQ(dlg.Svc(0).Bar->value(), 25);
    EXPECT_EQ(dlg.Svc(1).Bar->value(), 75);
    Send(dlg, 0, "SetProgress", Payload([](CDemoSerial& s) { s << "S1" << uint32_t(1) << uint32_t(2); }));
    Send(dlg, 1, "SetProgress", Payload([](CDemoSerial& s) { s << "S1" << uint32_t(2) << uint32_t(2); }));
    EXPECT_EQ(p1->Progress()->value(), 50) << "S1 is not a site of service 2";
    Send(dlg, 0, "SetStatus", Payload([](CDemoSerial& s) { s << "S1" << uint32_t(8) << uint32_t(0x4000); }));
    Send(dlg, 1, "SetJobResult", Payload([](CDemoSerial& s) { s << "S2" << "Erase" << uint32_t(8) << uint32_t(0x1F); }));
    EXPECT_EQ(p1->StatusText()->text(), "00004000");
    EXPECT_EQ(p2->ResultText()->text(), "0000001F");
    // Too short: no effect.
    Send(dlg, 1, "SetJobResult", Payload([](CDemoSerial& s) { s << "S2" << "Erase" << uint32_t(8); }));
    EXPECT_EQ(p2->ResultText()->text(), "0000001F");

    // Service 2 ignores UIDFetched and StatusChange; service 1 logs them.
    const std::string status = R"({"SiteSN":"S1","SKTStatus":[{"SKT":1,"Status":"Busy"}]})";
    for (int svc : {1, 0}) {
        Send(dlg, svc, "UIDFetched", Payload([](CDemoSerial& s) { s << "{\"UID\":1}"; }));
        Send(dlg, svc, "StatusChange", Payload([&](CDemoSerial& s) { s << status; }));
        Send(dlg, svc, "Output", Payload([&](CDemoSerial& s) { s << uint8_t(2) << "src" << Format("line of %d", svc); }));
    }
    Pump(50);
    EXPECT_EQ(LogTexts(dlg), (std::vector<std::string>{"line of 1", "{\"UID\":1}", "S1 StatusChange", "SKT1 : Busy", "line of 0"}));

    // Initialisation results: failed sites by serial number, each followed by a blank.
    dlg.Svc(0).Sites[0]->InitOK = 1;
    Send(dlg, 0, "SetInitResult",
         Payload([](CDemoSerial& s) { s << uint8_t(2) << "S1" << uint32_t(7) << "S3" << uint32_t(0xFFFFFFFF); }));
    EXPECT_EQ(answers.Messages.back(), "S1 S3 初始化工作环境失败");
    EXPECT_EQ(dlg.Svc(0).Sites[0]->InitOK, 0);
    Send(dlg, 0, "SetInitResult", Payload([](CDemoSerial& s) { s << uint8_t(1) << "S1" << uint32_t(0); }));
    EXPECT_EQ(answers.Messages.back(), "所有站点初始工作环境成功");
    EXPECT_EQ(dlg.Svc(0).Sites[0]->InitOK, 1);
    Send(dlg, 1, "SetLoadResult", Payload([](CDemoSerial& s) { s << "ALL" << uint32_t(5); }));
    EXPECT_EQ(answers.Messages.back(), "工程加载错误，错误码为5");
    EXPECT_EQ(dlg.Svc(1).ProjectLoaded, 0);

    // A UID list for a site whose panel has no box ticked is labelled socket 1.
    p1->SocketBox(1)->setChecked(false);
    const auto custom = [](const std::string& sn, uint32_t tag, std::vector<uint8_t> data) {
        return Payload([&](CDemoSerial& s) {
            s << sn << tag << uint32_t(data.size());
            s.SerialInBuff(data.data(), data.size());
        });
    };
    dlg.LogWindow()->List()->clear();
    Send(dlg, 0, "DoCustom", custom("S1", 0x20000300, {4, 0, 4, 0, 0xDE, 0xAD, 0xBE, 0xEF}));
    Pump(50);
    EXPECT_EQ(CountLog(dlg, "SKT1 UID:DEADBEEF (h)"), 1);
    Send(dlg, 0, "DoCustom", custom("S1", 0x20000300, {0, 0, 4, 0}));
    Pump(50);
    EXPECT_EQ(answers.Messages.back(), "获取UID错误");

    // Another defined tag's answer goes to a file, once its folder exists.
    Send(dlg, 0, "DoCustom", custom("S1", 0x20000700, {1, 2, 3}));
    Pump(50);
    EXPECT_EQ(CountLog(dlg, "创建Tag返回结果文件失败,文件:" + fsx::Join(Home(), "NVSvcCustomTagTest/ReadKey_0x20000700_RespData_[")), 1);
    fsx::MakeDirs(fsx::Join(Home(), "NVSvcCustomTagTest"));
    Send(dlg, 0, "DoCustom", custom("S1", 0x20000700, {1, 2, 3}));
    Send(dlg, 0, "DoCustom", custom("S1", 0x20000999, {1}));   // no definition: ignored
    Pump(50);
    ASSERT_EQ(fsx::ListDir(fsx::Join(Home(), "NVSvcCustomTagTest")).size(), 1u);
    std::string saved;
    fsx::ReadFile(fsx::Join(fsx::Join(Home(), "NVSvcCustomTagTest"), fsx::ListDir(fsx::Join(Home(), "NVSvcCustomTagTest"))[0]),
                  saved);
    EXPECT_EQ(saved, std::string("\x01\x02\x03", 3));
    EXPECT_EQ(CountLog(dlg, "Tag[0x20000700]返回0x3字节,数据保存到文件:"), 1);

    // A custom tag without a data file asks first; No sends nothing.
    answers.YesNo = IDNO;
    dlg.LogWindow()->List()->clear();
    p1->OnDoCustomCmd();
    EXPECT_EQ(answers.Messages.back(), "确定ReadKey[0x20000700] 不需要传递参数么?");
    Pump(50);
    EXPECT_TRUE(LogTexts(dlg).empty());
    answers.YesNo = IDYES;
    p1->OnDoCustomCmd();   // the service is not started: the command fails
    Pump(50);
    EXPECT_EQ(LogTexts(dlg), (std::vector<std::string>{"Do Tag:0x20000700, DataSize:0x0", "DoCustom ReturnCode:-100"}));
    EXPECT_EQ(answers.Messages.back(), "执行Custom命令错误TagID=0x20000700");

    // With a data file: its bytes are sent without asking; a file that is not there stops.
    const std::string missing = fsx::Join(Home(), "none.bin");
    p1->DataFile()->setText(QString::fromStdString(missing));
    p1->OnDoCustomCmd();
    EXPECT_EQ(answers.Messages.back(), "打开参数Bin失败，请确认文件:" + missing);
    WriteFile(fsx::Join(Home(), "tag.bin"), "abc");
    p1->DataFile()->setText(QString::fromStdString(fsx::Join(Home(), "tag.bin")));
    answers.YesNo = IDNO;
    p1->OnDoCustomCmd();
    Pump(50);
    EXPECT_EQ(CountLog(dlg, "Do Tag:0x20000700, DataSize:0x3"), 1);

    // Commands of a service that is not started are refused without sending.
    dlg.OnSiteScanAndConnect(1);
    EXPECT_EQ(answers.Messages.back(), "请先开启服务器");
    dlg.OnLoadProject(1);
    EXPECT_EQ(answers.Messages.back(), "请先启动服务器");
    dlg.OnInitSiteEnv(1);
    EXPECT_EQ(answers.Messages.back(), "请先加载工程");
    dlg.PathEdit()->clear();
    dlg.OnStartStop(0);
    EXPECT_EQ(answers.Messages.back(), "请先选择Tessaro的路径");
    EXPECT_EQ(dlg.Svc(0).Sites.size(), 2u);

    // The log window keeps its lines while hidden; its button shows and hides it.
    EXPECT_FALSE(dlg.LogWindow()->isVisible());
    dlg.OnShowLog();
    EXPECT_TRUE(dlg.LogWindow()->isVisible());
    EXPECT_EQ(dlg.LogWindow()->Entries().size(), 4);
    dlg.OnShowLog();
    EXPECT_FALSE(dlg.LogWindow()->isVisible());
    EXPECT_EQ(dlg.LogButton()->text(), "显示日志窗口");
}

// A DoCustom callback whose length is more than the bytes sent is refused before anything
// is made for it (a length of 4 GiB would otherwise be allocated), and says so.
TEST(DemoClientWindow, ACustomCallbackLongerThanItsPayloadIsIgnored) {
    TestApp();
    CNVSvcDemoDlg dlg;
    for (uint32_t length : {0xFFFFFFF0u, 5u}) {
        Send(dlg, 0, "DoCustom", Payload([&](CDemoSerial& s) {
                 s << "S1" << uint32_t(0x20000700) << length << uint32_t(7);
             }));
    }
    Pump(50);
    EXPECT_EQ(CountLog(dlg, "length 4294967280 but 4 bytes sent, ignored"), 1);
    EXPECT_EQ(CountLog(dlg, "length 5 but 4 bytes sent, ignored"), 1);
}

TEST(DemoClientWindow, ABrokenCustomTagFileIsReportedAndLeavesNoTags) {
    TestApp();
    Answers answers;
    WriteFile(fsx::Join(Home(), "NVSvcCostomTag.json"), R"({"TagDefine":[{"TagName":)");
    CNVSvcDemoDlg dlg;
    EXPECT_TRUE(dlg.CustomTags().empty());
    ASSERT_FALSE(answers.Messages.empty());
    EXPECT_EQ(answers.Messages[0].rfind("Parse NVSvcCostomTag.json Failed: ", 0), 0u) << answers.Messages[0];
    EXPECT_GT(answers.Messages[0].size(), std::string("Parse NVSvcCostomTag.json Failed: ").size());
}
