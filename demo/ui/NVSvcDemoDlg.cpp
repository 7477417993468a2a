/*
 * Runs the main window that drives up to two servers, each through its own component, and shows
 * what they report. Button handlers copy the edit fields into state, check that the service is
 * started or its project loaded, and send a command by name with Cmd, which waits off the window's
 * thread. Callbacks come back separately: the component's thread only queues them, and
 * OnClientDoCmd unpacks them on the window's thread and hands them to the log, a progress bar or a
 * site panel. The usual order is start, load project, scan and connect, initialise, with load and
 * initialise results arriving as callbacks. Since callbacks can be handled while a command waits,
 * rows and panels may vanish in between.
 */
#include "demo/ui/NVSvcDemoDlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <fstream>
#include <new>

#include "demo/ui/DemoWindows.h"
#include "platform/Files.h"

using namespace democlient;

namespace {
// Tags that OnDoCustom handles itself before it looks at the table of custom tags, so a table
// entry with one of these IDs is never reached. kTagUidList has the same value as
// CDlgSite::kTagUid; the two have to stay equal.
constexpr uint32_t kTagIgnored = 0x10000002, kTagUidList = 0x20000300, kTagMargin = 0x20000800;

// Returns the button so that the caller can connect it or keep it. The parent owns it, and the
// "..." browse buttons get a narrow fixed width so that the edit beside them keeps the room.
QPushButton* Button(QWidget* parent, const QString& text, QBoxLayout* into) {
    auto* b = new QPushButton(text, parent);
    if (text == "...") b->setFixedWidth(32);
    into->addWidget(b);
    return b;
}
QString Q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// The order matters: the services must exist before BuildWindow, which stores its widgets in them,
// and the edits must exist before the configured texts are set. The event handlers come after
// both, so a callback finds a complete window.
CNVSvcDemoDlg::CNVSvcDemoDlg(QWidget* parent) : CScrollDialog(parent) {
    setWindowTitle("NVSvcDemo");
    m_cfgPath = fsx::Join(fsx::ProgramFolder(), kDemoCfgFile);
    m_cfg = LoadDemoClientCfg(m_cfgPath);
    for (int i = 0; i < kServices; ++i) m_svc[i] = std::make_unique<Service>();
    m_svc[0]->Port = unsigned(m_cfg.Svc1Port);
    m_svc[1]->Port = unsigned(m_cfg.Svc2Port);
    m_log = new CDlgLog(this);
    BuildWindow();
    EnableScroll();

    m_pathEdit->setText(Q(m_cfg.ServerPath));
    m_svc[0]->ProjEdit->setText(Q(m_cfg.Svc1ProjPath));
    m_svc[1]->ProjEdit->setText(Q(m_cfg.Svc2ProjPath));
    m_svc[0]->AliasEdit->setText(Q(m_cfg.Svc1SitesToConnect));
    m_svc[1]->AliasEdit->setText(Q(m_cfg.Svc2SitesToConnect));
    for (int i = 0; i < kServices; ++i) {
        m_svc[i]->ProjPath = i == 0 ? m_cfg.Svc1ProjPath : m_cfg.Svc2ProjPath;
        m_svc[i]->PortEdit->setText(QString::number(m_svc[i]->Port));
        // The component's thread only copies the callback and queues it for this thread.
        m_svc[i]->Ctrl.SetEventHandler([this, i](const std::string& name, CDemoSerial& payload) {
            // The payload is the component's own, so its bytes are deep-copied here and captured
            // by value; the queued call runs after this handler has returned. The 0 returned below
            // therefore says nothing about how the callback was handled.
            QByteArray bytes(reinterpret_cast<const char*>(payload.Data()), int(payload.GetLength()));
            QMetaObject::invokeMethod(
                this, [this, i, name, bytes] { OnClientDoCmd(i, name, bytes); }, Qt::QueuedConnection);
            return 0;
        });
    }

    std::string error;
    // A failed load is reported but does not stop the window from opening. The tags must be read
    // before any site panel is made, because each panel receives its own copy when it is
    // constructed.
    if (LoadCustomTags(fsx::Join(fsx::ProgramFolder(), kCustomTagFile), m_tags, &error) != 0)
        MessageBox(this, Format("Parse NVSvcCostomTag.json Failed: %s", error.c_str()));
    resize(1010, 900);
}

CNVSvcDemoDlg::~CNVSvcDemoDlg() { Shutdown(); }

// Reached from both closeEvent and the destructor; the flag makes the second call do nothing. It
// is set first so that callbacks still in the queue are dropped by OnClientDoCmd instead of
// touching rows that are going away. The handler is removed before StopServer, so stopping queues
// nothing new.
void CNVSvcDemoDlg::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    for (int i = 0; i < kServices; ++i) {
        ClearSites(i);
        Service& s = *m_svc[i];
        s.Ctrl.SetEventHandler(nullptr);
        if (s.Started) s.Ctrl.StopServer();
        s.Started = 0;
    }
}

void CNVSvcDemoDlg::closeEvent(QCloseEvent* e) {
    Shutdown();
    e->accept();
}

// ---- the window ----

void CNVSvcDemoDlg::BuildWindow() {
    QWidget* c = Content();
    auto* lay = new QVBoxLayout(c);
    // Ties the content's minimum and maximum size to what the layout needs, so the content cannot
    // be squeezed below its rows when panels are added.
    lay->setSizeConstraint(QLayout::SetMinAndMaxSize);

    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(new QLabel("请选择Tessaro路径：", c));
    m_pathEdit = new QLineEdit(c);
    pathRow->addWidget(m_pathEdit, 1);
    // A cancelled dialog gives an empty name, which leaves both the edit and the saved path as
    // they were. The other browse buttons follow the same rule.
    connect(Button(c, "...", pathRow), &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, QString(), m_pathEdit->text(), "Tessaro EXE (tessaro *.exe)");
        if (f.isEmpty()) return;
        m_pathEdit->setText(f);
        m_cfg.ServerPath = f.toStdString();
        SaveCfg();
    });
    lay->addLayout(pathRow);

    auto* services = new QHBoxLayout;
    services->addWidget(BuildService(0));
    services->addWidget(BuildService(1));
    lay->addLayout(services);

    // Each service gets its own area for site panels, stacked below the two service boxes.
    // ClearSites and CreateSitePanels only touch the area of their service.
    for (int i = 0; i < kServices; ++i) {
        if (i == 1) {
            m_svc2Label = new QLabel("服务器2的站点控制：", c);
            lay->addWidget(m_svc2Label);
        }
        Service& s = *m_svc[i];
        s.PanelArea = new QWidget(c);
        s.PanelLayout = new QVBoxLayout(s.PanelArea);
        s.PanelLayout->setContentsMargins(0, 2, 0, 2);
        s.PanelLayout->setSpacing(4);
        s.PanelLayout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
        lay->addWidget(s.PanelArea);
    }

    auto* bottom = new QHBoxLayout;
    m_logBtn = Button(c, "显示日志窗口", bottom);
    connect(m_logBtn, &QPushButton::clicked, this, &CNVSvcDemoDlg::OnShowLog);
    connect(Button(c, "关于 NVSvcDemo(&A)...", bottom), &QPushButton::clicked, this, [this] {
        CAboutDlg about(this);
        about.exec();
    });
    bottom->addStretch(1);
    lay->addLayout(bottom);
    lay->addStretch(1);
}

QWidget* CNVSvcDemoDlg::BuildService(int i) {
    Service& s = *m_svc[i];
    auto* box = new QGroupBox(i == 0 ? "服务器1" : "服务器2", Content());
    s.Box = box;
    s.Watch = new QTimer(this);
    s.Watch->setInterval(kWatchMs);
    // The timer is only configured here; OnMonitor starts and stops it. The index is captured
    // rather than a reference, and each handler looks its service up again.
    connect(s.Watch, &QTimer::timeout, this, [this, i] { CheckServer(i); });
    auto* lay = new QVBoxLayout(box);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("连接的服务器端口号：", box));
    s.PortEdit = new QLineEdit(box);
    s.PortEdit->setFixedWidth(70);
    row->addWidget(s.PortEdit);
    s.DemoBox = new QCheckBox("Demo模式", box);
    row->addWidget(s.DemoBox);
    row->addStretch(1);
    lay->addLayout(row);

    row = new QHBoxLayout;
    s.StartBtn = Button(box, "启动服务器", row);
    connect(s.StartBtn, &QPushButton::clicked, this, [this, i] { OnStartStop(i); });
    s.MonitorBtn = Button(box, "打开服务器监测", row);
    connect(s.MonitorBtn, &QPushButton::clicked, this, [this, i] { OnMonitor(i); });
    row->addStretch(1);
    lay->addLayout(row);

    row = new QHBoxLayout;
    row->addWidget(new QLabel("工程文件路径：", box));
    s.ProjEdit = new QLineEdit(box);
    row->addWidget(s.ProjEdit, 1);
    connect(Button(box, "...", row), &QPushButton::clicked, this, [this, i] {
        Service& s = *m_svc[i];
        const QString f = QFileDialog::getOpenFileName(this, QString(), s.ProjEdit->text(), "Norvane Project(*.kxp)");
        if (f.isEmpty()) return;
        s.ProjEdit->setText(f);
        s.ProjPath = f.toStdString();
        (i == 0 ? m_cfg.Svc1ProjPath : m_cfg.Svc2ProjPath) = s.ProjPath;
        SaveCfg();
    });
    connect(Button(box, "LoadProject", row), &QPushButton::clicked, this, [this, i] { OnLoadProject(i); });
    lay->addLayout(row);

    lay->addWidget(new QLabel("需要连接的站点别名(为空则连接所有站点，每个别名后跟|)：", box));
    row = new QHBoxLayout;
    s.AliasEdit = new QLineEdit(box);
    row->addWidget(s.AliasEdit, 1);
    connect(Button(box, "SiteScanAndConnect", row), &QPushButton::clicked, this, [this, i] { OnSiteScanAndConnect(i); });
    lay->addLayout(row);

    row = new QHBoxLayout;
    connect(Button(box, "InitSiteEnv", row), &QPushButton::clicked, this, [this, i] { OnInitSiteEnv(i); });
    connect(Button(box, "站点DoJob", row), &QPushButton::clicked, this, [this, i] { OnSiteDoJob(i); });
    connect(Button(box, "SiteDisconnect", row), &QPushButton::clicked, this, [this, i] { OnSiteDisconnect(i); });
    row->addStretch(1);
    lay->addLayout(row);

    // The project info and serial number controls exist for the first service only. m_sncEdit and
    // m_useSn are created here once, so code that uses them must belong to service 0.
    if (i == 0) {
        row = new QHBoxLayout;
        connect(Button(box, "GetProjectInfo", row), &QPushButton::clicked, this, [this] { OnGetProjectInfo(false); });
        connect(Button(box, "GetProjectInfoExt", row), &QPushButton::clicked, this, [this] { OnGetProjectInfo(true); });
        row->addStretch(1);
        lay->addLayout(row);
        row = new QHBoxLayout;
        row->addWidget(new QLabel("序列号SNC文件选择:", box));
        m_sncEdit = new QLineEdit(box);
        row->addWidget(m_sncEdit, 1);
        connect(Button(box, "...", row), &QPushButton::clicked, this, [this] {
            const QString f = QFileDialog::getOpenFileName(this, QString(), m_sncEdit->text(), "SNC(*.snc)");
            if (!f.isEmpty()) m_sncEdit->setText(f);
        });
        m_useSn = new QCheckBox("使用序列号产生器", box);
        row->addWidget(m_useSn);
        lay->addLayout(row);
    } else {
        lay->addStretch(1);
    }

    s.Bar = new QProgressBar(box);
    s.Bar->setRange(0, 100);
    s.Bar->setValue(0);
    lay->addWidget(s.Bar);
    return box;
}

void CNVSvcDemoDlg::FitContent() {
    // The content is as tall as its rows and panels need, at least the window's height.
    QWidget* c = Content();
    // Forces the layout to recalculate now; otherwise sizeHint could still describe the panels
    // from before the last add or remove.
    c->layout()->activate();
    // For example, a hint of 1200 in a window 900 high gives 1200 and the window scrolls, while a
    // hint of 600 gives 900 and the content fills the window.
    c->resize(c->width(), std::max(c->layout()->sizeHint().height(), height()));
}

// Handlers call this first so that text typed but not confirmed still counts. It only changes
// memory and does not save the configuration. Port text that is not a number becomes 0, and a new
// port reaches the component only at the next start.
void CNVSvcDemoDlg::TakeWindowValues(int i) {
    m_cfg.ServerPath = m_pathEdit->text().toStdString();
    Service& s = *m_svc[i];
    s.ProjPath = s.ProjEdit->text().toStdString();
    s.Port = s.PortEdit->text().toUInt();
}

QWidget* CNVSvcDemoDlg::Hold(int i) const { return m_svc[i]->Box; }

// Blocks the calling handler until the answer is there, which is why the lambda may capture the
// request, the reply and the name by reference. The window keeps handling events meanwhile, so
// callers must not hold iterators or row pointers across this call.
long CNVSvcDemoDlg::Cmd(int i, const std::string& name, const CDemoSerial* rq, CDemoSerial* reply) {
    CNvsvc& ctrl = m_svc[i]->Ctrl;
    return RunOffWindowThread(Hold(i), [&] { return ctrl.DoCmd(name, rq, reply); });
}

void CNVSvcDemoDlg::SaveCfg() { SaveDemoClientCfg(m_cfgPath, m_cfg); }

void CNVSvcDemoDlg::Log(const std::string& text, int level) { m_log->PostLog(level, text); }

void CNVSvcDemoDlg::OnShowLog() {
    if (m_log->isVisible()) {
        m_log->hide();
        m_logBtn->setText("显示日志窗口");
    } else {
        m_log->show();
        m_logBtn->setText("关闭日志窗口");
    }
}

// ---- services ----

void CNVSvcDemoDlg::ClearSites(int i) {
    Service& s = *m_svc[i];
    for (auto& row : s.Sites) {
        if (row->panel && row->panel->Busy()) {
            // Its command is still waiting: the panel and its row go once it returns.
            row->panel->hide();
            s.PanelLayout->removeWidget(row->panel);
            row->panel->deleteLater();
            row->panel = nullptr;
            // The panel keeps a raw pointer to its row, so the row is moved aside to stay alive
            // instead of being destroyed with the list. Its panel pointer is cleared first, and
            // the emptied slot left in Sites is dropped by the clear below.
            m_retired.push_back(std::move(row));
            continue;
        }
        delete row->panel;
        row->panel = nullptr;
    }
    s.Sites.clear();
    FitContent();
}

// One button with three outcomes: collect a server that has already ended, stop a running one, or
// start a new one. Started decides between stop and start, and the button text follows it.
void CNVSvcDemoDlg::OnStartStop(int i) {
    TakeWindowValues(i);
    Service& s = *m_svc[i];
    if (s.Started) {
        if (!s.Ctrl.ServerRunning()) {
            // The server ended by itself: stopping only collects it.
            ServerEnded(i);
            return;
        }
        // The sites are disconnected while the server can still answer. If stopping then fails,
        // Started stays 1 and the button can be used to try again, but the site panels are already
        // gone.
        OnSiteDisconnect(i);
        if (RunOffWindowThread(Hold(i), [&s] { return s.Ctrl.StopServer(); }) == 0) {
            MessageBox(this, "服务器关闭成功");
            s.Started = 0;
            s.StartBtn->setText("启动服务器");
        } else {
            MessageBox(this, "服务器关闭失败");
        }
        return;
    }
    if (m_cfg.ServerPath.empty()) {
        MessageBox(this, "请先选择Tessaro的路径");
        return;
    }
    // Port and demo mode must be in the component before StartServer runs, as they are set nowhere
    // else here.
    s.Ctrl.ServerPort = s.Port;
    s.Ctrl.DemoMode = s.DemoBox->isChecked() ? 1 : 0;
    // A copy for the worker: the path's browse button lies outside the service box and can rewrite
    // m_cfg.ServerPath while the start is running.
    const std::string path = m_cfg.ServerPath;
    if (RunOffWindowThread(Hold(i), [&s, &path] { return s.Ctrl.StartServer(path); }) != 0) {
        MessageBox(this, "服务器启动失败");
        return;
    }
    MessageBox(this, "服务器启动成功");
    s.Started = 1;
    s.StartBtn->setText("关闭服务器");
    // Has to follow Started = 1, because GetVersion refuses a service that is not started.
    if (i == 0) GetVersion();
}

// The monitor watches the server process: one that ends is reported and the service
// stopped, so it can be started again. The server's callbacks reach the window whether
// the monitor is on or off.
void CNVSvcDemoDlg::OnMonitor(int i) {
    Service& s = *m_svc[i];
    s.MonitorOn = s.MonitorOn ? 0 : 1;
    if (s.MonitorOn) {
        Log(Format("服务器%d监测已打开", i + 1));
        s.Watch->start();
        // Checks at once instead of waiting for the first timer tick, so a server that ended
        // earlier is reported immediately.
        CheckServer(i);
    } else {
        s.Watch->stop();
        Log(Format("服务器%d监测已关闭", i + 1));
    }
    s.MonitorBtn->setText(s.MonitorOn ? "关闭服务器监测" : "打开服务器监测");
}

// Returns false only when it has just found a started server gone. A service that was never
// started counts as fine, so the monitor may be switched on before the server.
bool CNVSvcDemoDlg::CheckServer(int i) {
    Service& s = *m_svc[i];
    if (!s.Started || s.Ctrl.ServerRunning()) return true;
    ServerEnded(i);
    return false;
}

void CNVSvcDemoDlg::ServerEnded(int i) {
    Service& s = *m_svc[i];
    // Collects the ended process and forgets its connection.
    s.Ctrl.StopServer();
    // Cleared before the message box is shown, so timer ticks that arrive while it is open see a
    // stopped service and do not report the same end again.
    s.Started = 0;
    s.StartBtn->setText("启动服务器");
    ClearSites(i);
    const std::string text = Format("服务器%d已退出，请重新启动服务器", i + 1);
    Log(text, 2);
    MessageBox(this, text);
}

void CNVSvcDemoDlg::GetVersion() {
    TakeWindowValues(0);
    Service& s = *m_svc[0];
    if (!s.Started) {
        MessageBox(this, "请先开启服务器");
        return;
    }
    // Asking for the version also discards the first service's site panels; a new scan is needed
    // to get them back.
    ClearSites(0);
    CDemoSerial reply;
    const long r = Cmd(0, "GetVersion", nullptr, &reply);
    if (r != 0) {
        Log(Format("获取服务器协议版本失败  ErrCode:%d", int(r)));
        return;
    }
    try {
        uint32_t v = 0;
        reply >> v;
        Log(VersionLine(v));
    } catch (const CDemoSerialError&) {
        MessageBox(this, "获取服务器协议版本失败");
    }
}

void CNVSvcDemoDlg::OnLoadProject(int i) {
    TakeWindowValues(i);
    Service& s = *m_svc[i];
    if (!s.Started) {
        MessageBox(this, "请先启动服务器");
        return;
    }
    if (s.ProjPath.empty()) {
        MessageBox(this, "请先选择工程文件");
        return;
    }
    CDemoSerial rq;
    rq << s.ProjPath;
    // Reset before the command goes out. The result arrives as a SetLoadResult callback, possibly
    // while Cmd is still waiting, and a reset afterwards would wipe it out. A return of 0 from Cmd
    // means only that loading has begun.
    s.ProjectLoaded = 0;
    if (Cmd(i, "LoadProject", &rq, nullptr) != 0) MessageBox(this, "启动工程加载失败");
}

void CNVSvcDemoDlg::OnSiteScanAndConnect(int i) {
    TakeWindowValues(i);
    Service& s = *m_svc[i];
    if (!s.Started) {
        MessageBox(this, "请先开启服务器");
        return;
    }
    const std::string aliasText = s.AliasEdit->text().toStdString();
    (i == 0 ? m_cfg.Svc1SitesToConnect : m_cfg.Svc2SitesToConnect) = aliasText;
    SaveCfg();
    ClearSites(i);
    CDemoSerial rq = ScanRequest(SplitAliases(aliasText)), reply;
    // The return value doubles as the count: negative is an error, 0 means no site, and a positive
    // number tells ReadScanReply how many sites to unpack.
    const long n = Cmd(i, "SiteScanAndConnect", &rq, &reply);
    if (n < 0) {
        MessageBox(this, "连接站点出错");
        return;
    }
    if (n == 0) {
        MessageBox(this, "没有站点被连接");
        return;
    }
    try {
        for (auto& site : ReadScanReply(reply, int(n))) {
            // Rows are allocated one by one so that their addresses stay the same when the vector
            // grows; each panel keeps such an address.
            auto row = std::make_unique<ConnectedSite>();
            row->SiteSN = site.SiteSN;
            row->DevType = site.DevType;
            row->Alias = site.Alias;
            s.Sites.push_back(std::move(row));
        }
    } catch (const CDemoSerialError&) {
        // No panels exist yet at this point, so the rows can be dropped without going through
        // ClearSites.
        s.Sites.clear();
        MessageBox(this, "获取连接站点信息错误");
        return;
    }
    CreateSitePanels(i);
}

void CNVSvcDemoDlg::CreateSitePanels(int i) {
    Service& s = *m_svc[i];
    for (auto& row : s.Sites) {
        if (row->panel) continue;
        // Only panels of the first service get the log and the custom tags; those of the second
        // get nullptr and an empty list.
        auto* panel = new CDlgSite(row.get(), &s.Ctrl, i == 0 ? m_log : nullptr,
                                   i == 0 ? m_tags : std::vector<CustomTagDef>{}, s.PanelArea);
        row->panel = panel;
        s.PanelLayout->addWidget(panel, 0, Qt::AlignHCenter);
        panel->show();
    }
    FitContent();
    // The socket boxes show the sockets the server's sites have enabled.
    ShowAdapterEnables(i, false);
}

void CNVSvcDemoDlg::ShowAdapterEnables(int i, bool preparedOnly) {
    // Each ask runs off the window's thread while the window goes on: the sites may be
    // cleared meanwhile, so the panels are held by guarded pointers.
    std::vector<QPointer<CDlgSite>> panels;
    // The panels are collected before the first ask, because a loop over Sites itself would break
    // if the list were cleared during a wait. With preparedOnly, rows whose InitOK is still 0 are
    // left out.
    for (auto& row : m_svc[i]->Sites)
        if (row->panel && (!preparedOnly || row->InitOK)) panels.emplace_back(row->panel);
    for (const QPointer<CDlgSite>& p : panels)
        if (p) p->ShowAdapterEnables();
}

// Returns 0 without sending anything when the box is not ticked, so the caller can treat "not
// wanted" and "accepted" alike; any other value stops the initialisation.
int CNVSvcDemoDlg::SetSNStrategy() {
    if (!m_useSn->isChecked()) return 0;
    Log("使用SN产生器产生序列号");
    CDemoSerial rq;
    rq << SNStrategyJson(m_sncEdit->text().toStdString());
    return int(Cmd(0, "SetSNStrategy", &rq, nullptr));
}

void CNVSvcDemoDlg::OnInitSiteEnv(int i) {
    Service& s = *m_svc[i];
    // The strategy goes to the server only once a project is loaded, and before InitSiteEnv. The
    // outcome for each site comes later in the SetInitResult callback.
    if (i == 0 && s.ProjectLoaded && SetSNStrategy() != 0) {
        MessageBox(this, "SN产生器设置错误");
        return;
    }
    if (!s.ProjectLoaded) {
        MessageBox(this, "请先加载工程");
        return;
    }
    if (s.Sites.empty()) {
        MessageBox(this, "没有站点被连接，请先建立连接");
        return;
    }
    CDemoSerial rq;
    if (Cmd(i, "InitSiteEnv", &rq, nullptr) != 0) MessageBox(this, "初始化站点工作环境失败");
}

void CNVSvcDemoDlg::OnSiteDoJob(int) { MessageBox(this, "请点击站点控制区域中站点的命令执行按钮"); }

void CNVSvcDemoDlg::OnSiteDisconnect(int i) {
    Service& s = *m_svc[i];
    if (!s.Started) {
        MessageBox(this, "请先开启服务器");
        return;
    }
    std::vector<std::string> sns;
    // Serial numbers are copied out first, since the rows may change while the command waits. The
    // panels are cleared afterwards whatever the server answers.
    for (auto& row : s.Sites) sns.push_back(row->SiteSN);
    CDemoSerial rq = DisconnectRequest(sns);
    if (Cmd(i, "SiteDisconnect", &rq, nullptr) == -1) MessageBox(this, "站点断开连接失败");
    ClearSites(i);
}

void CNVSvcDemoDlg::OnGetProjectInfo(bool ext) {
    Service& s = *m_svc[0];
    if (!s.ProjectLoaded) {
        MessageBox(this, "请先执行LoadProject加载工程");
        return;
    }
    ClearSites(0);
    CDemoSerial reply;
    // The same flag picks the command and the way its reply is read; the two must agree, as the
    // replies are unpacked by ProjectInfoLines according to ext.
    if (Cmd(0, ext ? "GetProjectInfoExt" : "GetProjectInfo", nullptr, &reply) != 0) {
        MessageBox(this, "执行GetProjectInfo出现错误");
        return;
    }
    try {
        for (auto& line : ProjectInfoLines(reply, ext)) Log(line);
    } catch (const CDemoSerialError&) {
    }
}

// ---- callbacks ----

CDlgSite* CNVSvcDemoDlg::PanelOf(int i, const std::string& siteSN) const {
    for (auto& row : m_svc[i]->Sites)
        if (row->SiteSN == siteSN) return row->panel;
    return nullptr;
}

void CNVSvcDemoDlg::OnClientDoCmd(int i, const std::string& name, const QByteArray& bytes) {
    if (m_shutDown) return;
    Service& s = *m_svc[i];
    // Fields must be read in exactly the order the server packed them; a short payload throws and
    // ends the handling. Names that match no branch are ignored.
    CDemoSerial p(bytes.constData(), size_t(bytes.size()));
    try {
        if (name == "Output") {
            uint8_t level = 0;
            std::string source, text;
            p >> level >> source >> text;
            Log(text, level);
        } else if (name == "UIDFetched") {
            if (i != 0) return;
            std::string json;
            p >> json;
            Log(json);
        } else if (name == "SetProgress") {
            std::string site;
            uint32_t done = 0, total = 0;
            p >> site >> done >> total;
            if (site == "ALL") {
                s.Bar->setRange(0, 100);
                // Multiplied in 64 bits: with done = 50,000,000 and total = 200,000,000 the
                // product 5,000,000,000 would not fit in 32 bits, and the result is 25. A total of
                // 0 shows 0 instead of dividing by it.
                s.Bar->setValue(total ? int(uint64_t(done) * 100 / total) : 0);
            } else if (CDlgSite* panel = PanelOf(i, site)) {
                panel->OnProgress(done, total);
            }
        } else if (name == "SetStatus" || name == "SetJobResult") {
            std::string site, job;
            uint32_t count = 0, bits = 0;
            p >> site;
            // SetJobResult carries one more string than SetStatus. It is read only to reach the
            // count and bits behind it.
            if (name == "SetJobResult") p >> job;
            p >> count >> bits;
            if (CDlgSite* panel = PanelOf(i, site)) {
                if (name == "SetStatus")
                    panel->OnStatus(count, bits);
                else
                    panel->OnJobResult(count, bits);
            }
        } else if (name == "SetLoadResult") {
            std::string all;
            uint32_t result = 0;
            p >> all >> result;
            s.ProjectLoaded = result == 0 ? 1 : 0;
            MessageBox(this, result == 0 ? std::string("工程加载成功") : Format("工程加载错误，错误码为%d", int(result)));
        } else if (name == "SetJobResultExt") {
            Log(JobResultExtLine(p));
        } else if (name == "StatusChange") {
            if (i != 0) return;
            std::string json;
            p >> json;
            OnStatusChange(json);
        } else if (name == "SetInitResult") {
            auto results = ReadInitResults(p);
            // Results are matched by serial number. One without a row changes nothing here but
            // still appears in the message.
            for (auto& [sn, r] : results)
                for (auto& row : s.Sites)
                    if (row->SiteSN == sn) row->InitOK = r == 0 ? 1 : 0;
            // A prepared site has the project's sockets enabled: the boxes follow.
            ShowAdapterEnables(i, true);
            MessageBox(this, InitResultMessage(results));
        } else if (name == "DoCustom") {
            std::string site;
            uint32_t tag = 0, length = 0;
            p >> site >> tag >> length;
            // The length the server names must be there before anything is made for it.
            if (length > p.GetLength()) {
                Log(Format("DoCustom Tag:0x%08X from %s: length %u but %u bytes sent, ignored", tag, site.c_str(),
                           length, unsigned(p.GetLength())));
                return;
            }
            // A length of 0 gives an empty block, which is still passed on.
            std::vector<uint8_t> data(length);
            p.SerialOutBuff(data.data(), length);
            OnDoCustom(i, site, tag, data);
        }
    } catch (const CDemoSerialError&) {
        // too short for its fields: the callback has no further effect
    } catch (const std::bad_alloc&) {
        Log("Callback " + name + " ignored: out of memory");
    }
}

void CNVSvcDemoDlg::OnStatusChange(const std::string& json) {
    for (auto& line : StatusChangeLines(json)) Log(line);
}

void CNVSvcDemoDlg::OnDoCustom(int, const std::string& siteSN, uint32_t tag, const std::vector<uint8_t>& data) {
    if (tag == kTagIgnored) return;
    if (tag == kTagUidList) {
        m_uidSiteSN = siteSN;
        // The block is captured by value because the caller's vector is gone by the time the
        // queued call runs. The site's serial number travels through m_uidSiteSN.
        QMetaObject::invokeMethod(this, [this, data] { OnUidList(data); }, Qt::QueuedConnection);
        return;
    }
    if (tag == kTagMargin) {
        QMetaObject::invokeMethod(this, [this, data] { OnMarginTest(data); }, Qt::QueuedConnection);
        return;
    }
    // The loop goes on after a match, so several entries with the same tag each write the data. A
    // file that cannot be created ends it, and a tag with no entry is dropped silently.
    for (const CustomTagDef& def : m_tags) {
        if (def.TagID != tag) continue;
        const std::string path = CustomRespFile(fsx::ProgramFolder(), def, GetLocalTime());
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        if (!f) {
            Log(Format("创建Tag返回结果文件失败,文件:%s", path.c_str()));
            return;
        }
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
        Log(Format("Tag[0x%08X]返回0x%X字节,数据保存到文件:%s", tag, unsigned(data.size()), path.c_str()));
    }
}

void CNVSvcDemoDlg::OnUidList(const std::vector<uint8_t>& block) {
    // Socket 1 is the fallback when the panel is gone or no box is ticked (FirstTickedSocket gives
    // 0). With sockets 3 and 5 ticked, the list is formatted for socket 3.
    int socket = 1;
    if (CDlgSite* panel = PanelOf(0, m_uidSiteSN))
        if (int first = panel->FirstTickedSocket()) socket = first;
    UidListLog out = FormatUidList(block, socket);
    // A non-empty Message replaces the listing: it is shown in a box and no lines are logged.
    if (!out.Message.empty()) {
        MessageBox(this, out.Message);
        return;
    }
    for (auto& line : out.Lines) Log(line);
}

void CNVSvcDemoDlg::OnMarginTest(const std::vector<uint8_t>& block) {
    for (auto& line : FormatMarginTest(block)) Log(line);
}
