// CSiteView: the operation window's grid of site panels, four to a row, 10 pixels apart,
// the last row filled up with logo fillers. The panels themselves come from a factory
// (the operation window's); a site whose panel still exists keeps it and its place.
#pragma once
#include <QRect>
#include <QScrollArea>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "devices/sites/DevMng.h"

// The logo filler of an empty grid place; it shows the maker's logo ("data/logo.png" in
// the program folder) for the maker's brand only.
class CDlgEmptySite : public QWidget {
    Q_OBJECT
public:
    CDlgEmptySite(bool showLogo, QWidget* parent);
    bool ShowsLogo() const { return m_showLogo; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_showLogo;
    QPixmap m_logo;
};

class CSiteView : public QScrollArea {
    Q_OBJECT
public:
    using PanelFactory = std::function<QWidget*(const SitePtr& site, QWidget* parent)>;
    explicit CSiteView(PanelFactory factory, QWidget* parent = nullptr);
    ~CSiteView() override;

    // Fillers for a site count: 4 with no site, none for a multiple of 4, else up to the
    // row's end.
    static int FillerCount(int sites);
    // Grid place k of panels w x h.
    static QRect PlaceRect(int k, int w, int h);

    // One panel per site in order, then the fillers. 0.
    int CreateSitePanels(const std::vector<SitePtr>& sites);
    // The site's panel (made, or the one it already has) placed; null when none was made.
    QWidget* AddSite(const SitePtr& site);
    // Every panel and filler goes. 0.
    int DeleteSite();
    // Show-logo flag of new fillers (set from the brand: the maker's shows the logo).
    void SetShowLogo(bool on) { m_showLogo = on; }
    bool ShowLogo() const { return m_showLogo; }

    int PanelCount() const { return int(m_panels.size()); }
    int FillerWidgets() const { return int(m_fillers.size()); }
    QWidget* Panel(int k) const { return m_panels[size_t(k)].Panel; }
    QRect PanelRect(int k) const { return m_panels[size_t(k)].Rect; }
    QRect FillerRect(int k) const { return m_fillers[size_t(k)]->geometry(); }
    QSize PanelSize() const { return m_panelSize; }

private:
    struct PanelPlace {
        QRect Rect;
        QWidget* Panel;
        SiteInfo* Site;
    };
    void Grow(const QRect& r);

    PanelFactory m_factory;
    QWidget* m_canvas;
    QSize m_panelSize{230, 180};
    std::vector<PanelPlace> m_panels;
    std::vector<CDlgEmptySite*> m_fillers;
    // A site's panel, kept while the site record still points to it.
    std::map<SiteInfo*, PanelPlace> m_kept;
    bool m_showLogo = true;
};
