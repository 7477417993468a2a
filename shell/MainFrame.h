// CMainFrame: the operator's main window: title, menus, the job toolbar, the project bar,
// the log view, the status bar with its clock, the job command table, the restart timer
// and the shutdown sequence on close. Workers reach it only through queued calls.
#pragma once
#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <memory>

#include "shell/Lifecycle.h"
#include "shell/PowerHold.h"
#include "shell/ProjBars.h"

class CLogView;
class QMenu;
class QToolBar;

// What the frame cannot do by itself: the windows of other parts and the outside world.
struct FrameHooks {
    // The operation window of a job code (modal); default: said in the log, not available.
    std::function<void(uint32_t code)> RunOperationWindow;
    // The site manager (modal); default: said in the log, not available.
    std::function<void()> RunSiteManager;
    // Starts the program anew (no arguments); true when it started.
    std::function<bool(const QString& program)> Launcher;
    // The remote-control service runs.
    std::function<bool()> ServerRunning;
    // The password prompt of a caption: the password on OK, empty otherwise (default: the
    // 6-character password window).
    std::function<QString(const QString& caption)> AskPassword;
};

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(FrameHooks hooks = {}, QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Title: the brand's version text, the custom title of custom.ini, "-GUI " + build.
    static QString ComposeTitle(const QString& programFolder);

    void RebuildToolBar();
    // Menu or toolbar command of a job id; an unknown id is logged and shown.
    void OnJobCommand(uint32_t menuId);
    // -3 for an index above 12, else 0.
    int ExecCmd(const JobCmdEntry& entry);
    // 0 when asked to hide a menu that is not there, else 1.
    int ShowAutomaticMenu(bool show);
    void ShowConnectedCount();
    void OnFactoryModeUnprotect();
    void OnRestartSoftware();
    void OnAbout();
    void OnLogFilter();
    // The settings dialog (modal) over the device manager's settings record.
    void OnSettings();
    // Automatic > Connect: the S handler's task (its dialog, for the machine types that
    // take one), then the device manager's connect with it.
    void OnAutoConnect();

    // The messages workers and the start-up send (queued calls).
    void OnAutoScanConnect();   // 0x600
    void OnRestartRequest();    // 0x535
    void OnRefreshProjectInfo();// 0x534
    void OnVeltraLogin();       // 0x51E: the Veltra MES login (the frame's MES road)
    void OnVeltraSNScan();      // 0x51F: the Veltra scan of the first connected site

    CLogView* LogView() const { return m_log; }
    CProjInfoBar* ProjectBar() const { return m_projBar; }
    CProgStatusBar* StatusBar() const { return m_status; }
    QToolBar* JobToolBar() const { return m_toolbar; }
    QMenu* DeviceMenu() const { return m_deviceMenu; }
    const CProjToolBar& ToolBarBuilder() const { return m_builder; }
    bool RestartFlag() const { return m_restart; }
    bool ClockRunning() const { return m_clock.isActive(); }
    FrameHooks& Hooks() { return m_hooks; }
    // The top-level menu with that label (-1 when absent).
    int FindTopMenu(const QString& label) const;
    // The action of a command id anywhere in the menus (null when absent).
    QAction* FindAction(uint32_t id) const;

    // Shutdown steps the frame runs on close; tests may replace it.
    std::unique_ptr<IShutdownSteps> Shutdown;

protected:
    void closeEvent(QCloseEvent*) override;

private:
    int m_answeringListener = 0;
    bool m_showsCount = false;   // the status pane shows the connected count (not a mode)
    class FrameShutdown;
    friend class FrameShutdown;
    void BuildMenus();
    QAction* AddCommand(QMenu* menu, const char* text, uint32_t id, std::function<void()> fn);
    QAction* AddUnavailable(QMenu* menu, const char* text, uint32_t id);

    FrameHooks m_hooks;
    CLogView* m_log;
    CProgStatusBar* m_status;
    QToolBar* m_toolbar;
    QToolBar* m_projDock;
    CProjInfoBar* m_projBar;
    CProjToolBar m_builder;
    QMenu* m_deviceMenu = nullptr;
    QMenu* m_autoMenu = nullptr;
    QAction* m_autoAction = nullptr;   // the Automatic menu's place in the menu bar
    int m_autoPos = -1;                // while hidden: where it goes back
    QTimer m_clock;
    QTimer m_restartTimer;
    CPowerHold m_power;
    bool m_restart = false;
    bool m_closed = false;
};

constexpr const char* kAutomaticMenuEnglish = "Automatic";
constexpr const char* kAutomaticMenuChinese = "自动化";
