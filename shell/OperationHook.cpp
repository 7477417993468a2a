/*
 * Builds the operation window for a job code around the program's site view, remembers it as the
 * current one and runs it modally. The window makes the site panels and hands them to
 * SiteViewGrid, which parks them by site until the view asks for each through its callback. From
 * then on the view owns them.
 */
#include "shell/OperationHook.h"

#include <QPointer>
#include <map>

#include "devices/sites/DevMng.h"

#include "jobs/ui/OperationWnd.h"
#include "jobs/ui/SitePanel.h"
#include "project/ProjInfo.h"
#include "shell/MesRoad.h"
#include "shell/QtBridge.h"
#include "shell/SiteView.h"

namespace {

// A QPointer turns null by itself when the window is destroyed, so no code has to reset it.
QPointer<COperationWnd> g_current;

// The panels are made by the operation window; the site view places them (and fills the
// last row with logo fillers) and deletes them.
class SiteViewGrid : public ISiteGrid {
public:
    // The view makes no panels itself: its callback fetches the parked one with Take, while
    // CreateSitePanels runs.
    explicit SiteViewGrid(QWidget* parent)
        : m_view(new CSiteView([this](const SitePtr& site, QWidget*) -> QWidget* { return Take(site); }, parent)) {}
    QWidget* Widget() override { return m_view; }
    void SetPanels(const std::vector<CSitePanel*>& panels) override {
        // The view deletes the panels of the previous set before the new ones are placed.
        m_view->DeleteSite();
        std::vector<SitePtr> sites;
        for (CSitePanel* p : panels) {
            m_pending[p->Site().get()] = p;
            sites.push_back(p->Site());
        }
        m_view->CreateSitePanels(sites);
        for (auto& [site, panel] : m_pending) delete panel;   // a panel the view did not take
        // The view now owns the panels it took and the rest are deleted, so no pointer may stay in
        // the map.
        m_pending.clear();
    }
    void Clear() override { m_view->DeleteSite(); }
    QSize ContentSize() const override { return m_view->widget()->size(); }

private:
    // Removing the entry passes ownership to the view; left in the map, the panel would be deleted
    // by SetPanels while on show. A site without a parked panel gives null.
    QWidget* Take(const SitePtr& site) {
        auto it = m_pending.find(site.get());
        if (it == m_pending.end()) return nullptr;
        QWidget* panel = it->second;
        m_pending.erase(it);
        return panel;
    }
    CSiteView* m_view;
    std::map<SiteInfo*, CSitePanel*> m_pending;
};

}  // namespace

std::unique_ptr<ISiteGrid> MakeSiteViewGrid(QWidget* parent) { return std::make_unique<SiteViewGrid>(parent); }

std::unique_ptr<COperationWnd> MakeOperationWindow(uint32_t code, IDispatcher& gui, QWidget* parent,
                                                   const IDownloadProject* download,
                                                   std::function<void()> siteManager, CReporter* report) {
    OperationSetup setup;
    setup.Project = download;
    setup.Report = report;
    setup.SetOperationCmd = [](uint32_t command) { ProjInfo().m_nOperationCmd = command; };
    // The grid is made without a parent because the window receives it as a unique_ptr and places
    // it itself.
    auto wnd = std::make_unique<COperationWnd>(code, gui, std::move(setup), parent, MakeSiteViewGrid(nullptr));
    wnd->RunSiteManager = std::move(siteManager);
    // The MES button shows the configured MES's window.
    if (GetDevMng().m_setting.MESEn == 1 && ShellMes())
        wnd->RunMesInfo = [w = wnd.get()] {
            // Looked up again at the press, as the MES object may be gone by then.
            if (CShellMes* mes = ShellMes()) mes->RunMesInfo(w);
        };
    g_current = wnd.get();
    return wnd;
}

void RunOperationWindow(uint32_t code, QWidget* parent, const IDownloadProject* download,
                        std::function<void()> siteManager, CReporter* report) {
    CQtDispatcher gui;   // outlives the window: declared first
    std::unique_ptr<COperationWnd> wnd = MakeOperationWindow(code, gui, parent, download, std::move(siteManager), report);
    wnd->Open();
    // Blocks until the window closes; wnd is then destroyed before the dispatcher it uses.
    wnd->exec();
}

COperationWnd* CurrentOperationWindow() { return g_current; }
