// CTextProgress: a progress bar that paints its own position as "N%" over a done part and
// a not-done part in colours its owner sets.
#pragma once
#include <QColor>
#include <QProgressBar>

class CTextProgress : public QProgressBar {
    Q_OBJECT
public:
    explicit CTextProgress(QWidget* parent = nullptr);
    void SetColours(const QColor& text, const QColor& notDone, const QColor& done);
    // "%d%%" of the position.
    QString Text() const;
    // Width in pixels of the done part for the present size, range and position.
    int DoneWidth() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_text{Qt::black}, m_notDone{Qt::lightGray}, m_done{Qt::blue};
};
