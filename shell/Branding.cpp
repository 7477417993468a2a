/*
 * Supplies the built-in brand texts, draws the toolbar pictures and icon at run time, and holds
 * the process-wide choice of branding. Callers go through ShellBranding, which hands out the
 * installed object if there is one and the built-in one otherwise. The built-in name and build
 * version ask the device manager's OEM object on every call, so a change there shows the next time
 * a window asks.
 */
#include "shell/Branding.h"

#include <QFont>
#include <QPainter>

#include "devices/sites/DevMng.h"
#include "devices/sites/OEM.h"

namespace {

// Simple drawn pictures: each job's toolbar image is a rounded tile with its initial.
struct ImageStyle {
    int Id;
    const char* Glyph;
    QRgb Colour;
};
constexpr ImageStyle kImages[] = {
    {142, "B", 0x607D8B}, {139, "S", 0x5C6BC0}, {136, "E", 0xE53935}, {137, "P", 0x2E7D32},
    {135, "BC", 0x8D6E63}, {141, "V", 0x1E88E5}, {138, "R", 0x00897B}, {146, "SE", 0x6D4C41},
    {144, "IC", 0xF4511E}, {140, "O", 0x7E57C2}, {149, "C", 0x546E7A}, {145, "i", 0x039BE5},
};

class DefaultBranding : public IShellBranding {
public:
    QString Name() const override {
        const COEMBase* oem = GetDevMng().m_pOEM;
        return oem && !oem->GetName().IsEmpty() ? QString::fromStdString(oem->GetName().str())
                                                : QString::fromLatin1(kMakerBrand);
    }
    QString VersionText() const override { return QStringLiteral("Tessaro"); }
    QString BuildVersion() const override {
        const COEMBase* oem = GetDevMng().m_pOEM;
        if (oem && !oem->GetBuildVersion().IsEmpty()) return QString::fromStdString(oem->GetBuildVersion().str());
        return QStringLiteral("1.0.1268");
    }
    BrandContact Contact() const override {
        return {QStringLiteral("Tessaro Production Programmer"),
                QStringLiteral("Norvane Technology\nIndustrial Park 12\n00000 Sample City"),
                QStringLiteral("https://www.norvane.example"), QStringLiteral("sales@norvane.example")};
    }
    // An id that is not in kImages yields a fully transparent pixmap of the size asked.
    QPixmap Image(int id, const QSize& size) const override {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        const ImageStyle* style = nullptr;
        for (const ImageStyle& s : kImages)
            if (s.Id == id) style = &s;
        if (!style) return pm;
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // Leaves a one-pixel margin along the shorter edge: 32x32 gives a side of 30 at (1, 1) and
        // a glyph 15 pixels high.
        const int side = std::min(size.width(), size.height()) - 2;
        const QRect tile((size.width() - side) / 2, (size.height() - side) / 2, side, side);
        // The table's colours have a zero alpha byte; QColor(QRgb) ignores it and makes them
        // opaque.
        p.setBrush(QColor(style->Colour));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(tile, 5, 5);
        QFont f;
        f.setBold(true);
        f.setPixelSize(side / 2);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(tile, Qt::AlignCenter, QString::fromLatin1(style->Glyph));
        return pm;
    }
    QPixmap Icon() const override { return Image(137, QSize(32, 32)); }
};

DefaultBranding g_default;
IShellBranding* g_branding = nullptr;

}  // namespace

IShellBranding& ShellBranding() { return g_branding ? *g_branding : g_default; }
// Keeps only the pointer, so the object must outlive its use here; null brings the built-in
// branding back.
void SetShellBranding(IShellBranding* branding) { g_branding = branding; }
IShellBranding& DefaultShellBranding() { return g_default; }
