#include "shell/ServerWindow.h"

#include <QWidget>

#include "devices/sites/AdapterNotify.h"
#include "devices/sites/DevMng.h"
#include "jobs/DlgSite.h"
#include "jobs/JobServices.h"
#include "jobs/ui/OperationWnd.h"
#include "project/ProjInfo.h"
#include "shell/MainFrame.h"
#include "shell/OperationHook.h"
#include "shell/QtBridge.h"

void ShowBehindOperator(QWidget& window, bool normal) {
    window.setAttribute(Qt::WA_ShowWithoutActivating);   // maps with a user time of 0
    if (normal) window.showNormal();
    else window.show();
    // A window manager puts a newly mapped window on top; this one goes below the window
    // the operator works in.
    window.lower();
}

CServerWindowLink::CServerWindowLink(CMainFrame* frame, const IDownloadProject* project, CReporter* report)
    : m_frame(frame), m_project(project), m_report(report), m_gui(std::make_unique<CQtDispatcher>()) {}

CServerWindowLink::~CServerWindowLink() {
    m_detached = true;
    FreeOnGui();
}

void CServerWindowLink::ShowSiteCtlForServer(uint32_t code) {
    if (m_detached) return;
    RunOnGuiThread(
        [this, code] {
            if (m_detached) return;
            // The operator works in the client's window: the operation window appears but
            // neither takes the focus nor comes up over the window the operator is in.
            if (m_wnd && m_code == code) {
                if (!m_wnd->isVisible()) ShowBehindOperator(*m_wnd);
                return;
            }
            FreeOnGui();
            OperationSetup setup;
            setup.Project = m_project;
            setup.Report = m_report;
            setup.SetOperationCmd = [](uint32_t command) { ProjInfo().m_nOperationCmd = command; };
            // The remote client prepares the sites itself (InitSiteEnv).
            setup.ServerMode = true;
            m_wnd = new COperationWnd(code, *m_gui, std::move(setup), m_frame, MakeSiteViewGrid(nullptr));
            m_code = code;
            m_wnd->Open();
            ShowBehindOperator(*m_wnd);
        },
        kGuiWaitMs);
}

void CServerWindowLink::FreeDlgSiteCtrlForServer() {
    if (m_detached) return;
    RunOnGuiThread(
        [this] {
            if (!m_detached) FreeOnGui();
        },
        kGuiWaitMs);
}

void CServerWindowLink::FreeOnGui() {
    if (!m_wnd) return;
    COperationWnd* wnd = m_wnd;
    m_wnd = nullptr;
    m_code = 0;
    wnd->hide();
    delete wnd;
}

CDlgSite* CServerWindowLink::PanelOf(SiteInfo& site) const {
    if (!m_wnd) return nullptr;
    for (const auto& panel : m_wnd->Control().Panels())
        if (panel->Site().get() == &site) return panel.get();
    return nullptr;
}

int CServerWindowLink::RemoteJobStart(SiteInfo& site, uint32_t code) {
    if (m_detached) return 0;
    int result = 0;
    RunOnGuiThread(
        [&] {
            if (CDlgSite* panel = m_detached ? nullptr : PanelOf(site)) result = panel->OnRemoteJobStart(code);
        },
        kGuiWaitMs);
    return result;
}

void CServerWindowLink::RemoteJobDone(SiteInfo& site, uint32_t code, int result) {
    if (m_detached) return;
    RunOnGuiThread(
        [&] {
            if (CDlgSite* panel = m_detached ? nullptr : PanelOf(site)) panel->OnRemoteJobEnd(code, result);
        },
        kGuiWaitMs);
}

void CServerWindowLink::ProjectLoaded() {
    if (m_detached) return;
    RunOnGuiThread(
        [this] {
            if (m_frame && !m_detached) m_frame->OnRefreshProjectInfo();
        },
        kGuiWaitMs);
}

bool CServerWindowLink::WaitAdpNotifyConfirm(SiteInfo&, uint32_t) {
    if (m_detached) return true;
    // On the calling worker: the notification window is the operator's, on the GUI thread.
    return GetDevMng().WaitAdpNotifyPass(JobWaits().AdpNotifyLimitMs, &m_detached) == CAdpNotify::WAIT_PASS;
}
