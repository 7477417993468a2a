#include "shell/OEMShellBranding.h"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <QStringList>

#include "devices/sites/DevMng.h"
#include "shell/core/OEMBranding.h"

namespace {

COEMBranding* Edition() { return AsBranding(GetDevMng().m_pOEM); }

QString Q(const CString& s) { return QString::fromStdString(s.str()); }

// "<blank>line\r\n" lines as the About box shows them: one per line, no margins.
QString AddressLines(const CString& block) {
    QStringList lines;
    for (const QString& l : Q(block).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) lines << l.trimmed();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

QString COEMShellBranding::Name() const {
    COEMBranding* oem = Edition();
    return oem ? Q(oem->GetName()) : DefaultShellBranding().Name();
}

QString COEMShellBranding::VersionText() const {
    COEMBranding* oem = Edition();
    return oem ? Q(oem->GetVersionText()) : DefaultShellBranding().VersionText();
}

QString COEMShellBranding::BuildVersion() const {
    // An empty [OEM] BuildVersion shows the program's own, as without an edition.
    return DefaultShellBranding().BuildVersion();
}

BrandContact COEMShellBranding::Contact() const {
    COEMBranding* oem = Edition();
    OEMContactInfo info;
    if (!oem || oem->GetContactInfo(info) != 1) return DefaultShellBranding().Contact();
    return {Q(info.productName), AddressLines(info.postalAddress), Q(info.webAddress), Q(info.mailAddress)};
}

QPixmap COEMShellBranding::Image(int id, const QSize& size) const {
    COEMBranding* oem = Edition();
    if (!oem || size.isEmpty()) return DefaultShellBranding().Image(id, size);
    // Keyed pixels take the grey of this UI's button faces.
    oem->SetFaceGrey(QApplication::palette().color(QPalette::Button).red());
    const OEMBitmap bm = oem->GetImage(id, size.width(), size.height());
    if (bm.IsNull() || bm.width <= 0 || bm.height <= 0 || bm.pixels.size() < size_t(bm.width) * size_t(bm.height) * 4)
        return DefaultShellBranding().Image(id, size);   // the edition has told the operator
    QImage img(bm.width, bm.height, QImage::Format_ARGB32_Premultiplied);
    const uint8_t* p = bm.pixels.data();
    for (int y = 0; y < bm.height; y++) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < bm.width; x++, p += 4) row[x] = qRgba(p[2], p[1], p[0], p[3]);
    }
    return QPixmap::fromImage(img);
}

QPixmap COEMShellBranding::Icon() const {
    COEMBranding* oem = Edition();
    if (!oem) return DefaultShellBranding().Icon();
    const OEMIcon icon = oem->GetIcon();
    QPixmap pm;
    if (!icon.iconFile.empty() && pm.loadFromData(icon.iconFile.data(), uint(icon.iconFile.size()))) return pm;
    // The program's own icon (the maker's edition), or an icon file that could not be read.
    return DefaultShellBranding().Icon();
}
