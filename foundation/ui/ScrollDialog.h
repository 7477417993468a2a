// CScrollDialog: a dialog whose content can scroll vertically once scrolling is enabled.
// The content lives in Content(); the scroll bar keeps the range 0 to 200 with a page of
// 50; a line moves the content one vertical step, a page five steps, dragging the thumb by
// the positions moved times the step, and the bottom end 10 pixels a position; the top end
// shows the top of the content.
#pragma once
#include <QDialog>

class QScrollBar;

class CScrollDialog : public QDialog {
    Q_OBJECT
public:
    explicit CScrollDialog(QWidget* parent = nullptr, int flags = 0, int stepV = 5, int stepH = 5);
    void EnableScroll();
    bool ScrollEnabled() const { return m_flags & 1; }
    QWidget* Content() const { return m_content; }
    QScrollBar* VScroll() const { return m_vbar; }
    // How far the content is moved up, in pixels.
    int Offset() const { return -m_content->y(); }
    // One scroll action (QAbstractSlider::SliderAction), as the scroll bar reports it.
    void Scroll(int action);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void MoveTo(int position, int pixelsPerPosition);

    int m_flags;
    int m_stepV;
    int m_stepH;
    QWidget* m_content;
    QScrollBar* m_vbar;
};
