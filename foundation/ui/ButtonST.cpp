/*
 * A push button that paints itself, either flat with a border that appears under the mouse or
 * raised like a classic button, and that can open a menu when clicked. The event handlers only
 * keep the state (mouse over, flat, menu shown) and ask for a repaint; paintEvent derives the
 * colours and edges from that state. A click opens the menu, keeps the button sunk meanwhile and
 * then posts the chosen id to the owner function.
 */
#include "foundation/ui/ButtonST.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

CButtonST::CButtonST(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    ResetColours();
    setAttribute(Qt::WA_Hover);
    connect(this, &QPushButton::clicked, this, &CButtonST::OnClicked);
    // The menu's exec blocks in its own event loop until the menu closes, and returns null when
    // nothing was chosen.
    RunMenu = [](QMenu* menu, const QPoint& at) { return menu->exec(at); };
}

void CButtonST::SetFlat(bool flat) {
    m_flat = flat;
    // Mouse-over is only ever set on a flat button, so it must not survive the change to a raised
    // one.
    if (!flat) m_mouseOver = false;
    update();
}

// A colour set here lasts until the application palette changes, because ResetColours then
// overwrites all six.
void CButtonST::SetColour(ColourIndex index, const QColor& colour) {
    m_colours[index] = colour;
    update();
}

void CButtonST::ResetColours() {
    const QPalette p = QApplication::palette();
    // Remembered so that event() can tell a real change of the system colours from other palette
    // events.
    m_systemPalette = p.cacheKey();
    for (int i : {BK_IN, BK_FOCUS, BK_OUT}) m_colours[i] = p.color(QPalette::Button);
    for (int i : {FG_IN, FG_FOCUS, FG_OUT}) m_colours[i] = p.color(QPalette::ButtonText);
    update();
}

// The owner receives the integer stored as data in the chosen action. A null menu makes the button
// an ordinary one again.
void CButtonST::SetDropMenu(QMenu* menu, std::function<void(int)> owner) {
    m_menu = menu;
    m_menuOwner = std::move(owner);
    update();
}

bool CButtonST::Pressed() const {
    return isDown() || (isCheckable() && isChecked()) || m_menuShown;
}

QColor CButtonST::CurrentBackground() const {
    // The order ranks the states: pressed or lit wins over focus, and focus over the resting
    // colour.
    if ((m_mouseOver && m_flat) || Pressed()) return m_colours[BK_IN];
    if (hasFocus()) return m_colours[BK_FOCUS];
    return m_colours[BK_OUT];
}

void CButtonST::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette pal = palette();
    QRect r = rect();
    const bool pressed = Pressed();
    const bool focused = hasFocus();
    const bool hover = m_flat && m_mouseOver;
    if (!m_flat && (focused || m_default)) {
        p.setPen(Qt::black);
        p.drawRect(r.adjusted(0, 0, -1, -1));
        // The black frame uses up one pixel on each side, so the fill and the edges move inside
        // it.
        r.adjust(1, 1, -1, -1);
    }
    p.fillRect(r, CurrentBackground());
    const QColor hi = pal.color(QPalette::Light), sh = pal.color(QPalette::Mid), dark = pal.color(QPalette::Shadow),
                 light = pal.color(QPalette::Midlight);
    // The second colour is drawn last and therefore owns the two corners that both colours share.
    const auto edge = [&](const QColor& tl, const QColor& br) {
        p.setPen(tl);
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(br);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    };
    if (pressed) {
        if (m_flat) {
            // The same edge with dark and light swapped makes the button look sunk.
            if (m_drawBorder) edge(sh, hi);
        } else {
            p.setPen(sh);
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
    } else if (!m_flat) {
        edge(hi, dark);
        const QRect in = r.adjusted(1, 1, -1, -1);
        p.setPen(light);
        p.drawLine(in.topLeft(), in.topRight());
        p.drawLine(in.topLeft(), in.bottomLeft());
        p.setPen(sh);
        p.drawLine(in.bottomLeft(), in.bottomRight());
        p.drawLine(in.topRight(), in.bottomRight());
    } else if (hover && m_drawBorder) {
        edge(hi, sh);
    }
    if (!text().isEmpty()) {
        QRect tr = rect();
        if (pressed && !isCheckable()) tr.translate(1, 1);
        p.setFont(font());
        const int flags = Qt::AlignCenter | Qt::TextWordWrap;
        if (!isEnabled()) {
            // The light copy must come first, so that the grey text covers it and only a shifted
            // rim remains, which looks engraved.
            p.setPen(hi);
            p.drawText(tr.translated(1, 1), flags, text());
            p.setPen(sh);
            p.drawText(tr, flags, text());
        } else {
            const QColor fg = (hover || pressed) ? m_colours[FG_IN] : focused ? m_colours[FG_FOCUS] : m_colours[FG_OUT];
            p.setPen(fg);
            p.drawText(tr, flags, text());
        }
    }
    if (focused && (!m_flat || m_flatFocus)) {
        QPen pen(pal.color(QPalette::WindowText));
        pen.setStyle(Qt::DotLine);
        p.setPen(pen);
        // The pen covers one pixel beyond the rectangle's width and height, hence 4 against 3: on
        // a button 80 wide the line runs from 3 to 76, three pixels from both sides.
        p.drawRect(rect().adjusted(3, 3, -4, -4));
    }
}

void CButtonST::enterEvent(QEnterEvent* e) {
    // A flat button never lights up while the left button is held from elsewhere.
    if (m_flat && !(QApplication::mouseButtons() & Qt::LeftButton) && !m_mouseOver) {
        m_mouseOver = true;
        update();
    }
    QPushButton::enterEvent(e);
}

void CButtonST::leaveEvent(QEvent* e) {
    if (m_mouseOver) {
        m_mouseOver = false;
        update();
    }
    QPushButton::leaveEvent(e);
}

void CButtonST::focusOutEvent(QFocusEvent* e) {
    // The light goes out even if the mouse is still over the button; only entering again turns it
    // back on.
    m_mouseOver = false;
    QPushButton::focusOutEvent(e);
    update();
}

void CButtonST::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange && !isEnabled()) {
        m_mouseOver = false;
        if (hasFocus()) {
            // The focus chain is a ring, so it leads back to this button when there is no other
            // widget; then the parent takes the focus.
            if (QWidget* w = nextInFocusChain(); w && w != this) w->setFocus();
            else if (parentWidget()) parentWidget()->setFocus();
        }
    }
    QPushButton::changeEvent(e);
}

bool CButtonST::event(QEvent* e) {
    // The system colours changed (not merely the palette of a window above): the
    // application's palette is no longer the one the colours were taken from.
    if (e->type() == QEvent::ApplicationPaletteChange || e->type() == QEvent::PaletteChange) {
        const bool r = QPushButton::event(e);
        // ResetColours stores the new key, so further events for the same change do nothing.
        if (QApplication::palette().cacheKey() != m_systemPalette) ResetColours();
        return r;
    }
    return QPushButton::event(e);
}

void CButtonST::nextCheckState() {
    QPushButton::nextCheckState();
    update();
}

// Two quick clicks are two clicks.
void CButtonST::mouseDoubleClickEvent(QMouseEvent* e) {
    // Passed on as a press, so the release that follows completes a second click.
    QMouseEvent press(QEvent::MouseButtonPress, e->position(), e->scenePosition(), e->globalPosition(), e->button(),
                      e->buttons(), e->modifiers());
    mousePressEvent(&press);
}

void CButtonST::OnClicked() {
    setFocus();
    // A checkable button only toggles and never opens its menu.
    if (isCheckable() || !m_menu) return;
    m_menuShown = true;
    // Painted at once, so the button is already sunk when RunMenu blocks.
    repaint();
    QAction* chosen = RunMenu ? RunMenu(m_menu, mapToGlobal(rect().bottomLeft())) : nullptr;
    m_menuShown = false;
    repaint();
    if (chosen && m_menuOwner) {
        const int id = chosen->data().toInt();
        // Copied, so the posted call still reaches this owner if SetDropMenu replaces it in the
        // meantime. If the button is destroyed first, Qt drops the call.
        auto owner = m_menuOwner;
        // Posted, as a command message would be.
        QMetaObject::invokeMethod(this, [owner, id] { owner(id); }, Qt::QueuedConnection);
    }
}
