// The plant MES as the operator meets it, when [MES] MESEn is 1: the Project button's road
// ("Ambrel" and "Excel MES": resume the MES backup, else the loader window and its table
// look-up; "Veltra": the serial-number scan), the first MES command after a load, the
// Veltra login at start and its scan (the frame's 0x51E and 0x51F), the Veltra hooks
// around every job (report, error question, scan for the next job), the MES backup of the
// countdown, and the operation window's MES button.
//
// One object per main window, a child of it, installed by the start-up; it installs itself
// as the job flow's MES hooks until it goes.
#pragma once
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "jobs/MesJobHooks.h"

class CMainFrame;
class CMESVeltraImpl;
class CProjInfoBar;
class IScannerService;
class QDialog;
class QWidget;

class CShellMes : public QObject, public IMesJobHooks {
    Q_OBJECT
public:
    explicit CShellMes(CMainFrame& frame);
    ~CShellMes() override;

    // The Project button: true when the MES road took it (MES on, not "Standard MES").
    bool OnProject(CProjInfoBar& bar);
    // The bar's worker after a load with result (0 loaded): with a customer MES, the
    // product window (Veltra, when asked for) and the first MES command.
    void AfterLoad(int result);
    // 0x51E: the Veltra login, then the scan for the first connected site.
    void OnVeltraLogin();
    // 0x51F: the Veltra scan of the first connected site; a new project loads.
    void OnVeltraSNScan();
    // The operation window's MES button.
    void RunMesInfo(QWidget* parent);

    // IMesJobHooks
    void ReportJob(const SiteRef& site, int result, std::atomic<int>& errCount) override;
    bool ScanForNextJob(const SiteRef& site) override;
    int SaveBreakpoint(const CString& command, int current, int limit) override;
    bool CountdownFromMes(int& current, int& limit) override;

    // Runs an MES window modally (GUI thread); tests answer here. Default: exec().
    std::function<int(QDialog&)> RunModal;
    // The Ambrel loader's scanner service (null: the keyboard-wedge default).
    std::function<std::unique_ptr<IScannerService>()> ScannerService;
    // How long a job worker waits for the operator's answer to an MES window.
    uint32_t AnswerWaitMs = 30u * 60u * 1000u;

private:
    CMESVeltraImpl* Veltra() const;
    // Runs a window on the GUI thread from any thread; -1 when it did not run in time.
    int RunOnGui(const std::function<int()>& fn);
    // Once every site is idle: the operation window closes and the Veltra project loads.
    void CloseWindowAndLoad(int triesLeft);

    QPointer<CMainFrame> m_frame;
};

// The main window's MES road (null when none is installed).
CShellMes* ShellMes();
// Makes the frame's MES road (a child of the frame) and, with the Veltra MES made, posts
// the frame its login.
CShellMes* InstallShellMes(CMainFrame& frame);
