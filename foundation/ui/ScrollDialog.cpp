/*
 * Scrolls by shifting the content widget against the bar's position. Each action of the bar
 * reaches Scroll, which picks a target position and a pixel factor for MoveTo; until EnableScroll
 * is called, actions are ignored.
 */
#include "foundation/ui/ScrollDialog.h"

#include <QScrollBar>

CScrollDialog::CScrollDialog(QWidget* parent, int flags, int stepV, int stepH)
    : QDialog(parent), m_flags(flags), m_stepV(stepV), m_stepH(stepH) {
    m_content = new QWidget(this);
    m_vbar = new QScrollBar(Qt::Vertical, this);
    m_vbar->hide();
    connect(m_vbar, &QScrollBar::actionTriggered, this, &CScrollDialog::Scroll);
}

void CScrollDialog::EnableScroll() {
    m_flags |= 1;
    m_vbar->setRange(0, 200);
    m_vbar->setPageStep(50);
    m_vbar->setValue(0);
    m_vbar->show();
    // Lays out the bar at once; the handler does not read its event, so null will do.
    resizeEvent(nullptr);
}

void CScrollDialog::resizeEvent(QResizeEvent*) {
    const int bar = ScrollEnabled() ? m_vbar->sizeHint().width() : 0;
    m_vbar->setGeometry(width() - bar, 0, bar, height());
    // The content grows with the dialog but keeps its height when the dialog gets smaller.
    m_content->resize(width() - bar, std::max(m_content->height(), height()));
}

void CScrollDialog::MoveTo(int position, int pixelsPerPosition) {
    const int old = m_vbar->value();
    // Going from position 10 to 12 at 5 pixels moves the content up by 10.
    m_content->move(m_content->x(), m_content->y() + (old - position) * pixelsPerPosition);
    m_vbar->blockSignals(true);
    m_vbar->setValue(position);
    m_vbar->blockSignals(false);
}

void CScrollDialog::Scroll(int action) {
    if (!ScrollEnabled()) return;
    const int pos = m_vbar->value();
    const int max = m_vbar->maximum();
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: MoveTo(std::min(pos + 1, max), m_stepV); break;
    case QAbstractSlider::SliderSingleStepSub: MoveTo(std::max(pos - 1, 0), m_stepV); break;
    // A page counts as one position, not the bar's 50, but moves five steps: 25 pixels with a step
    // of 5.
    case QAbstractSlider::SliderPageStepAdd: MoveTo(std::min(pos + 1, max), 5 * m_stepV); break;
    case QAbstractSlider::SliderPageStepSub: MoveTo(std::max(pos - 1, 0), 5 * m_stepV); break;
    // During this signal value() is still the old position, while sliderPosition() is already the
    // new one.
    case QAbstractSlider::SliderMove: MoveTo(m_vbar->sliderPosition(), m_stepV); break;
    case QAbstractSlider::SliderToMinimum:
        // The top end shows the top of the content, whatever steps led away from it.
        MoveTo(0, 10);
        m_content->move(m_content->x(), 0);
        break;
    case QAbstractSlider::SliderToMaximum: MoveTo(max, 10); break;
    default: break;
    }
}
