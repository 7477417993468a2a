/*
 * Lays out site panels and fillers by place number on one canvas inside a scroll area.
 * CreateSitePanels starts a new list, lets AddSite take each panel from the kept map or the
 * factory, and then fills up the last row. The map outlives such a rebuild, which is how a site
 * gets its old panel back; DeleteSite empties it along with the panels and fillers.
 */
#include "shell/SiteView.h"

#include <QPainter>

#include "platform/Files.h"
#include "shell/Branding.h"

CDlgEmptySite::CDlgEmptySite(bool showLogo, QWidget* parent) : QWidget(parent), m_showLogo(showLogo) {
    if (m_showLogo) m_logo.load(QString::fromStdString(fsx::Join(fsx::ProgramFolder(), "data/logo.png")));
}

void CDlgEmptySite::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(palette().color(QPalette::Mid));
    // The outline pen reaches one pixel past the rectangle's width and height, so without the
    // adjustment the right and bottom edges would be clipped.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    // A missing or unreadable logo draws nothing.
    if (!m_showLogo || m_logo.isNull()) return;
    const QPixmap scaled = m_logo.scaled(size() * 0.8, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawPixmap((width() - scaled.width()) / 2, (height() - scaled.height()) / 2, scaled);
}

CSiteView::CSiteView(PanelFactory factory, QWidget* parent)
    : QScrollArea(parent), m_factory(std::move(factory)), m_canvas(new QWidget) {
    // The logo is the maker's; fillers of other brands stay plain.
    m_showLogo = ShellBranding().Name() == QLatin1String(kMakerBrand);
    setWidget(m_canvas);
    setWidgetResizable(false);
    // Room for one row before any panel exists: 4 x 230 + 3 gaps of 10 = 950 wide, 180 high.
    m_canvas->resize(4 * m_panelSize.width() + 30, m_panelSize.height());
}

CSiteView::~CSiteView() { DeleteSite(); }

int CSiteView::FillerCount(int sites) {
    if (sites <= 0) return 4;
    return sites % 4 == 0 ? 0 : 4 - sites % 4;
}

// Place 5 with 230 x 180 panels is column 1, row 1, so its corner is at (240, 190).
QRect CSiteView::PlaceRect(int k, int w, int h) { return QRect((k % 4) * (w + 10), (k / 4) * (h + 10), w, h); }

void CSiteView::Grow(const QRect& r) {
    // QRect's right() and bottom() are the last pixels inside, hence the + 1. The canvas only ever
    // grows here.
    const QSize need(std::max(m_canvas->width(), r.right() + 1), std::max(m_canvas->height(), r.bottom() + 1));
    if (need != m_canvas->size()) m_canvas->resize(need);
}

QWidget* CSiteView::AddSite(const SitePtr& site) {
    if (!site) return nullptr;
    const int k = int(m_panels.size());
    PanelPlace place{};
    if (auto it = m_kept.find(site.get()); it != m_kept.end()) {
        place = it->second;   // reused at its old place
    } else {
        QWidget* panel = m_factory ? m_factory(site, m_canvas) : nullptr;
        if (!panel) return nullptr;
        panel->setParent(m_canvas);
        const QSize hint = panel->sizeHint();
        const QSize s = hint.isValid() ? hint.expandedTo(panel->minimumSize()) : panel->size();
        // Fillers take the size of the panel made last, so they match the row they complete.
        m_panelSize = s;
        place = {PlaceRect(k, s.width(), s.height()), panel, site.get()};
        m_kept[site.get()] = place;
    }
    m_panels.push_back(place);
    Grow(place.Rect);
    place.Panel->setGeometry(place.Rect);
    place.Panel->show();
    return place.Panel;
}

int CSiteView::CreateSitePanels(const std::vector<SitePtr>& sites) {
    // Made again: kept panels come back at their places, fillers are made anew.
    m_panels.clear();
    for (CDlgEmptySite* f : m_fillers) delete f;
    m_fillers.clear();
    for (const SitePtr& s : sites) AddSite(s);
    const int fillers = FillerCount(int(sites.size()));
    for (int i = 0; i < fillers; i++) {
        // Fillers continue the numbering after the panels: 5 sites with a panel each occupy places
        // 0 to 4, and the 3 fillers go to 5, 6 and 7.
        const int k = int(m_panels.size() + m_fillers.size());
        auto* f = new CDlgEmptySite(m_showLogo, m_canvas);
        const QRect r = PlaceRect(k, m_panelSize.width(), m_panelSize.height());
        m_fillers.push_back(f);
        Grow(r);
        f->setGeometry(r);
        f->show();
    }
    return 0;
}

int CSiteView::DeleteSite() {
    for (PanelPlace& p : m_panels) {
        // Taken out of the map so that the second loop, which frees kept panels missing from the
        // current list, does not delete this one again.
        m_kept.erase(p.Site);
        delete p.Panel;
    }
    m_panels.clear();
    for (auto& [site, place] : m_kept) delete place.Panel;
    m_kept.clear();
    for (CDlgEmptySite* f : m_fillers) delete f;
    m_fillers.clear();
    return 0;
}
