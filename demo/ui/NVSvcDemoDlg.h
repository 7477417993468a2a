// CNVSvcDemoDlg: the demo client's main window. Two services, each with its own component
// (a server process on its own port), project, site list, progress bar and site panels;
// the window sends the project, scan, initialisation, disconnection, version,
// project-information and serial-number-strategy commands and shows the callbacks.
// Callbacks arrive on a thread of the component: they are copied and handled here by a
// queued call, so that they never wait for this thread (it may be inside a command).
#pragma once
#include <QByteArray>
#include <memory>
#include <string>
#include <vector>

#include "demo/core/DemoLogic.h"
#include "demo/core/Nvsvc.h"
#include "demo/ui/DlgSite.h"
#include "foundation/ui/ScrollDialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTimer;
class QPushButton;
class QVBoxLayout;

namespace democlient {

class CDlgLog;

class CNVSvcDemoDlg : public CScrollDialog {
    Q_OBJECT
public:
    static constexpr int kServices = 2;

    struct Service {
        int Started = 0, ProjectLoaded = 0, MonitorOn = 0;
        std::vector<std::unique_ptr<ConnectedSite>> Sites;
        democlient::CNvsvc Ctrl;
        std::string ProjPath;
        unsigned Port = 60000;
        QProgressBar* Bar = nullptr;
        QLineEdit* AliasEdit = nullptr;
        QLineEdit* ProjEdit = nullptr;
        QLineEdit* PortEdit = nullptr;
        QCheckBox* DemoBox = nullptr;
        QPushButton* StartBtn = nullptr;
        QPushButton* MonitorBtn = nullptr;
        QWidget* PanelArea = nullptr;
        QWidget* Box = nullptr;   // the service's group of buttons
        QTimer* Watch = nullptr;  // the monitor's look at the server process
        QVBoxLayout* PanelLayout = nullptr;
    };

    explicit CNVSvcDemoDlg(QWidget* parent = nullptr);
    ~CNVSvcDemoDlg() override;

    Service& Svc(int i) { return *m_svc[i]; }
    CDlgLog* LogWindow() const { return m_log; }
    const std::vector<democlient::CustomTagDef>& CustomTags() const { return m_tags; }
    const democlient::DemoClientCfg& Config() const { return m_cfg; }
    QLineEdit* PathEdit() const { return m_pathEdit; }
    QLineEdit* SncEdit() const { return m_sncEdit; }
    QCheckBox* UseSnGenerator() const { return m_useSn; }
    QPushButton* LogButton() const { return m_logBtn; }

    // The buttons (i: service 0 or 1).
    void OnStartStop(int i);
    void OnMonitor(int i);
    // The monitor's look: false (and the service stopped, the operator told) when the
    // started server process has ended.
    bool CheckServer(int i);
    static constexpr int kWatchMs = 500;
    void OnLoadProject(int i);
    void OnSiteScanAndConnect(int i);
    void OnInitSiteEnv(int i);
    void OnSiteDoJob(int i);
    void OnSiteDisconnect(int i);
    void OnGetProjectInfo(bool ext);
    void OnShowLog();
    void GetVersion();
    int SetSNStrategy();
    void ClearSites(int i);
    // A panel for every row of service i without one (after a site scan).
    void CreateSitePanels(int i);
    // Each panel of service i (preparedOnly: of a site prepared) shows its site's socket enables.
    void ShowAdapterEnables(int i, bool preparedOnly);

    // One callback of service i, on this thread (what the component's event posts).
    void OnClientDoCmd(int i, const std::string& name, const QByteArray& payload);
    // The panel of a site of service i, nullptr when none matches.
    CDlgSite* PanelOf(int i, const std::string& siteSN) const;

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildWindow();
    QWidget* BuildService(int i);
    // A command of service i, off the window's thread (its buttons are disabled meanwhile).
    long Cmd(int i, const std::string& name, const CDemoSerial* rq, CDemoSerial* reply);
    QWidget* Hold(int i) const;
    void ServerEnded(int i);
    std::vector<std::unique_ptr<ConnectedSite>> m_retired;   // rows of panels cleared while busy
    void TakeWindowValues(int i);
    void SaveCfg();
    void Log(const std::string& text, int level = 0);
    void FitContent();
    void OnDoCustom(int i, const std::string& siteSN, uint32_t tag, const std::vector<uint8_t>& data);
    void OnUidList(const std::vector<uint8_t>& block);
    void OnMarginTest(const std::vector<uint8_t>& block);
    void OnStatusChange(const std::string& json);
    void Shutdown();

    democlient::DemoClientCfg m_cfg;
    std::string m_cfgPath;
    std::vector<democlient::CustomTagDef> m_tags;
    std::unique_ptr<Service> m_svc[kServices];
    std::string m_uidSiteSN;
    CDlgLog* m_log = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QLineEdit* m_sncEdit = nullptr;
    QCheckBox* m_useSn = nullptr;
    QPushButton* m_logBtn = nullptr;
    QLabel* m_svc2Label = nullptr;
    bool m_shutDown = false;
};

}  // namespace democlient
