/*
 * Paints the whole bar itself: two rectangles that meet at DoneWidth, then the text centred over
 * both.
 */
#include "foundation/ui/TextProgress.h"

#include <QPainter>

CTextProgress::CTextProgress(QWidget* parent) : QProgressBar(parent) { setTextVisible(false); }

void CTextProgress::SetColours(const QColor& text, const QColor& notDone, const QColor& done) {
    m_text = text, m_notDone = notDone, m_done = done;
    update();
}

QString CTextProgress::Text() const { return QStringLiteral("%1%").arg(value()); }

int CTextProgress::DoneWidth() const {
    const int span = maximum() - minimum();
    // An empty range would otherwise divide by zero.
    if (span <= 0) return 0;
    // At 200 pixels, range 0 to 50 and position 10, this gives 200 / 50 * 10 = 40.
    return int(double(width()) / span * (value() - minimum()));
}

void CTextProgress::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int done = DoneWidth();
    p.fillRect(QRect(0, 0, done, height()), m_done);
    p.fillRect(QRect(done, 0, width() - done, height()), m_notDone);
    p.setPen(m_text);
    p.drawText(rect(), Qt::AlignCenter, Text());
}
