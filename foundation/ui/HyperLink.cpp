/*
 * Derives the label's look from two flags, hovering and visited, which Restyle turns into
 * underline and colour. Entering the label starts the hover and a timer; CheckLeave or Follow ends
 * both. A click goes through Follow, which marks the link visited only when Opener reports
 * success.
 */
#include "foundation/ui/HyperLink.h"

#include <QDesktopServices>
#include <QMessageBox>
#include <QMouseEvent>
#include <QUrl>

CHyperLink::CHyperLink(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setCursor(Qt::PointingHandCursor);
    setTextFormat(Qt::PlainText);
    m_leaveTimer.setInterval(100);
    connect(&m_leaveTimer, &QTimer::timeout, this, &CHyperLink::CheckLeave);
    Opener = [](const QString& url) { return QDesktopServices::openUrl(QUrl(url)); };
    OnOpenFailed = [this](const QString& text) { QMessageBox::warning(this, windowTitle(), text); };
    Restyle();
}

void CHyperLink::SetURL(const QString& url) {
    m_url = url;
    // A text already present stays, so a later address changes the tooltip but not the shown text.
    if (text().isEmpty()) setText(url);
    setToolTip(url);
    adjustSize();
}

void CHyperLink::SetText(const QString& text) {
    setText(text.isEmpty() ? m_url : text);
    adjustSize();
}

void CHyperLink::SetUnderline(int mode) {
    m_underline = mode;
    Restyle();
}

void CHyperLink::SetColours(const QColor& link, const QColor& visited, const QColor& hover) {
    m_link = link, m_visited_c = visited, m_hover = hover;
    Restyle();
}

// Hover takes precedence over visited.
QColor CHyperLink::CurrentColour() const { return m_hovering ? m_hover : m_visited ? m_visited_c : m_link; }

void CHyperLink::Restyle() {
    QFont f = font();
    // A mode other than 1 and -1 gives no underline at all.
    f.setUnderline(m_underline == 1 || (m_underline == -1 && m_hovering));
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, CurrentColour());
    setPalette(p);
    update();
}

void CHyperLink::enterEvent(QEnterEvent* e) {
    if (!m_hovering) {
        m_hovering = true;
        Restyle();
        m_leaveTimer.start();
    }
    QLabel::enterEvent(e);
}

// Every 100 ms while hovered: the pointer gone, the plain look comes back.
void CHyperLink::CheckLeave() {
    if (rect().contains(mapFromGlobal(QCursor::pos())) && underMouse()) return;
    m_hovering = false;
    m_leaveTimer.stop();
    Restyle();
}

void CHyperLink::mouseReleaseEvent(QMouseEvent* e) {
    // Releasing the button outside the label cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) Follow();
    QLabel::mouseReleaseEvent(e);
}

void CHyperLink::Follow() {
    // The hover ends before the opener or the message box runs; it starts again with the next
    // enter event.
    m_hovering = false;
    m_leaveTimer.stop();
    if (Opener && Opener(m_url)) {
        m_visited = true;
    } else if (OnOpenFailed) {
        OnOpenFailed(QStringLiteral("Unable to open hyperlink:\n\n") + m_url);
    }
    Restyle();
}
