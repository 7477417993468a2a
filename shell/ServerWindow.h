// The main window's side of remote jobs in server mode with a window ([OCX] WindowEn=1):
// the remote-control service's workers reach the operation window the frame shows for
// remote jobs (ShowSiteCtlForServer, FreeDlgSiteCtrlForServer), its site panels (job start
// and end), the project bar, and the adapter-notification wait. Every call runs on the GUI
// thread and waits for it, bounded; once the window is gone (Detach) calls do nothing.
#pragma once
#include <QPointer>
#include <atomic>
#include <memory>

#include "jobs/IServerWindow.h"

class CMainFrame;
class COperationWnd;
class CQtDispatcher;
class CReporter;
class IDownloadProject;

class QWidget;

// Shows a window of the server while the operator works in a remote client's window: the
// window neither takes the focus nor comes up over the operator's window (the window
// manager stacks it below; the operator raises it when wanted). normal: showNormal().
void ShowBehindOperator(QWidget& window, bool normal = false);

class CServerWindowLink : public IServerWindow {
public:
    // report: the run's production report (null: the program's own).
    CServerWindowLink(CMainFrame* frame, const IDownloadProject* project, CReporter* report = nullptr);
    ~CServerWindowLink() override;

    void ShowSiteCtlForServer(uint32_t code) override;
    void FreeDlgSiteCtrlForServer() override;
    int RemoteJobStart(SiteInfo& site, uint32_t code) override;
    void RemoteJobDone(SiteInfo& site, uint32_t code, int result) override;
    void ProjectLoaded() override;
    bool WaitAdpNotifyConfirm(SiteInfo& site, uint32_t code) override;

    // The operation window shown for remote jobs (GUI thread; null when none).
    COperationWnd* OperationWindow() const { return m_wnd; }
    // From now on nothing reaches the window (the window's loop has ended).
    void Detach() { m_detached = true; }
    // Detach, and free the operation window (GUI thread).
    void Close() {
        Detach();
        FreeOnGui();
    }

    // How long a worker waits for the GUI thread.
    static constexpr uint32_t kGuiWaitMs = 10000;

private:
    void FreeOnGui();
    class CDlgSite* PanelOf(SiteInfo& site) const;

    QPointer<CMainFrame> m_frame;
    const IDownloadProject* m_project;
    CReporter* m_report;
    std::unique_ptr<CQtDispatcher> m_gui;
    COperationWnd* m_wnd = nullptr;   // GUI thread only
    uint32_t m_code = 0;
    std::atomic<bool> m_detached{false};
};
