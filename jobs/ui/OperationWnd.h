// COperationWnd: the operation window of one job command over its controller
// (CDlgSiteCtl): the loaded project (device, checksum, project file, the command's steps),
// the all-site totals and the countdown, the preparation of the sites while they take the
// project, one site panel (CSitePanel) per connected site in a grid, and the Setting menu
// (Reset Counter, Set Countdown, Reporter: refused while a site works; Serial Number
// Config), Exit and Site Manager (refused while a site works), Show Status (the run-status
// window docked beside the window, or wherever it covers no panel, refreshed after every
// job) and MES (through a hook).
// CDlgCountdown is its "Countdown Setting" window.
//
// GUI thread only. The controller's workers reach the window through the dispatcher given
// at construction, which must outlive the window.
#pragma once
#include <QDialog>
#include <functional>
#include <memory>
#include <vector>

#include "jobs/OperationCtl.h"
#include "jobs/reports/ui/ProductionWindows.h"

class CButtonST;
class CSitePanel;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;

// The grid that holds the panels (the operator program gives its site view).
class ISiteGrid {
public:
    virtual ~ISiteGrid() = default;
    virtual QWidget* Widget() = 0;
    // The panels in site order; the grid owns them from now on.
    virtual void SetPanels(const std::vector<CSitePanel*>& panels) = 0;
    // Every panel goes.
    virtual void Clear() = 0;
    // The size that shows every panel (the window shows at most two rows of it).
    virtual QSize ContentSize() const = 0;
};

// Four panels to a row, 10 pixels apart, in a scroll area.
std::unique_ptr<ISiteGrid> MakePlainSiteGrid(QWidget* parent);

class COperationWnd : public QDialog, public IOperationView {
    Q_OBJECT
public:
    // grid null: the plain grid.
    COperationWnd(uint32_t command, IDispatcher& gui, OperationSetup setup, QWidget* parent = nullptr,
                  std::unique_ptr<ISiteGrid> grid = nullptr);
    ~COperationWnd() override;

    // Opens the window's work: the panels, the sites' preparation and the countdown.
    void Open();

    CDlgSiteCtl& Control() { return *m_ctl; }
    const std::vector<CSitePanel*>& Panels() const { return m_panels; }
    // The site manager's modal run (none: the Site Manager button stays hidden).
    std::function<void()> RunSiteManager;
    // Runs the window's modal windows (countdown); tests replace it.
    std::function<int(QDialog&)> RunModal;
    // The MES information window of the configured MES (none: the MES button is disabled).
    std::function<void()> RunMesInfo;
    // Given to every new panel for its "Init Site Environment".
    std::function<void(CDlgSite&)> InitSite;

    // Panels of closed windows still waiting on a programmer are freed from the GUI
    // thread's loop once their poll cycle is over (CDlgSiteCtl::FinishClosedPanels).
    static void FinishClosedPanelsLater();
    static constexpr int kClosedPanelLookMs = 50;

    // Commands.
    void OnExit();
    void OnResetCounter();
    void OnSetCountdown();
    void OnSiteManager();
    void OnShowStatus();   // docks the run-status window and shows or hides it
    void OnReporter();     // the reporter without Clear Statistic, refused while a site works
    void OnSNConfig();     // the serial-number configuration of the loaded project's provider
    void OnMesInfo();

    // What the window shows.
    QString TotalText(const QString& which) const;   // "Pass", "Fail", "Total"
    QString CountdownText() const;
    QString InitText() const;
    bool InitFinished() const { return m_initDone; }
    int InitResult() const { return m_initResult; }
    QString ProjectText(int field) const;   // 0 device, 1 checksum, 2 project file
    QPushButton* ExitButton() const { return m_exit; }
    CButtonST* SettingButton() const { return m_setting; }
    QMenu* SettingMenu() const { return m_settingMenu; }
    QMenu* SequenceMenu() const { return m_sequenceMenu; }
    QPushButton* StatusButton() const { return m_status; }
    QPushButton* MesButton() const { return m_mes; }
    CDlgRunStatus* RunStatus() const { return m_runStatus; }
    // Where the run status docks: beside the window, or wherever it covers no panel and
    // no button of it.
    CDlgRunStatus::DockArea RunStatusArea() const;

    // IOperationView
    void ShowTitle(const CString& title) override;
    void ShowTotals(const OperationTotals& totals) override;
    void ShowCountdown(const CString& text) override;
    ISiteView* CreateSiteView(const SiteRef& site) override;
    void SiteViewsDeleted() override;
    void InitDone(int result) override;
    bool ShowAdapterNotification(const CString& json) override;
    void CloseAdapterNotification() override;

protected:
    void reject() override;
    void closeEvent(QCloseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void ShowProjectInfo();
    void AttachPanels();
    void FitToPanels();
    void InitStarted();
    // The header after the initialisation: ready, or how many of the window's programmers
    // do not answer now.
    void ShowReadiness();
    int m_answeringListener = 0;
    void DockRunStatus();

    uint32_t m_command;
    std::unique_ptr<ISiteGrid> m_grid;
    std::vector<CSitePanel*> m_panels;   // owned by the grid once placed
    std::vector<CSitePanel*> m_made;     // made for the controller, not yet placed
    QLabel* m_device;
    QLabel* m_checksum;
    QLabel* m_project;
    QLabel* m_pass;
    QLabel* m_fail;
    QLabel* m_total;
    QLabel* m_countdown;
    QLabel* m_initText;
    QProgressBar* m_initBar;
    CButtonST* m_sequence;
    CButtonST* m_setting;
    QMenu* m_sequenceMenu;
    QMenu* m_settingMenu;
    QPushButton* m_status;
    QPushButton* m_mes;
    QPushButton* m_siteManager;
    QPushButton* m_exit;
    QDialog* m_notify = nullptr;
    CReporter* m_report;   // the run's production report
    CDlgRunStatus* m_runStatus = nullptr;   // a child: hidden until Show Status
    bool m_initDone = false;
    int m_initResult = -1;
    bool m_closing = false;
    bool m_countdownPending = false;   // ask for the countdown once the sites are ready
    std::unique_ptr<CDlgSiteCtl> m_ctl;   // last: goes first, with its panels' jobs
};

// "Countdown Setting": the command's countdown limit (0 disables it) and start value.
class CDlgCountdown : public QDialog {
    Q_OBJECT
public:
    CDlgCountdown(CDlgSiteCtl& ctl, QWidget* parent = nullptr);
    QSpinBox* LimitBox() const { return m_limit; }
    QSpinBox* StartBox() const { return m_start; }
    QString CurrentText() const;
    // "OK": sets the countdown and closes, or keeps the window open when it was refused.
    // The controller's result (0 set).
    int OnOk();

private:
    CDlgSiteCtl& m_ctl;
    QSpinBox* m_limit;
    QSpinBox* m_start;
    QLabel* m_current;
};
