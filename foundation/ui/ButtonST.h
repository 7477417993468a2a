// CButtonST: a push button that draws itself: flat with a hover edge (default) or the
// classic 3-D look, three pairs of colours (pointer over or pressed, focused, otherwise),
// an optional drop-down menu whose chosen command is handed to its owner, and check-box
// behaviour when made checkable.
#pragma once
#include <QColor>
#include <QPushButton>
#include <functional>

class QMenu;

class CButtonST : public QPushButton {
    Q_OBJECT
public:
    explicit CButtonST(const QString& text = QString(), QWidget* parent = nullptr);

    enum ColourIndex { BK_IN = 0, FG_IN, BK_FOCUS, FG_FOCUS, BK_OUT, FG_OUT };

    // false gives the 3-D look.
    void SetFlat(bool flat);
    bool IsFlat() const { return m_flat; }
    void SetColour(ColourIndex index, const QColor& colour);
    QColor Colour(ColourIndex index) const { return m_colours[index]; }
    // The "out" background (the socket buttons show their state with it).
    void SetOutBkColour(const QColor& colour) { SetColour(BK_OUT, colour); }
    // All six colours back to the palette's button colours.
    void ResetColours();
    void SetDrawBorder(bool on) { m_drawBorder = on; update(); }
    void SetFlatFocus(bool on) { m_flatFocus = on; update(); }
    // Drop-down menu (the button does not own it); owner gets the chosen command id (the
    // QAction's data as int). Null removes the menu.
    void SetDropMenu(QMenu* menu, std::function<void(int)> owner);
    // Default push button of its dialog: a black frame in the 3-D look.
    void SetDefaultButton(bool on) { m_default = on; update(); }

    bool IsMouseOver() const { return m_mouseOver; }
    bool IsMenuShown() const { return m_menuShown; }
    // The background colour the button draws with now (in, focus or out).
    QColor CurrentBackground() const;
    // Runs the menu at the button's bottom-left corner: the chosen command id, or 0 when
    // nothing was chosen. Tests replace the modal run.
    std::function<QAction*(QMenu*, const QPoint&)> RunMenu;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void changeEvent(QEvent*) override;
    bool event(QEvent*) override;
    void nextCheckState() override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    void OnClicked();
    bool Pressed() const;

    bool m_flat = true;
    bool m_mouseOver = false;
    bool m_drawBorder = true;
    bool m_flatFocus = false;
    bool m_default = false;
    bool m_menuShown = false;
    QColor m_colours[6];
    QMenu* m_menu = nullptr;
    std::function<void(int)> m_menuOwner;
    qint64 m_systemPalette = 0;   // the application palette the colours came from
};
