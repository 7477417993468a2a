// CColorListBox: a list of coloured lines (the log view's base). Each line keeps its text
// colour and a white background; a selected line shows the two swapped.
#pragma once
#include <QColor>
#include <QListWidget>

class CColorListBox : public QListWidget {
    Q_OBJECT
public:
    explicit CColorListBox(QWidget* parent = nullptr);
    // Adds a line at the end; its index.
    int AppendString(const QString& text, const QColor& colour);
    // Removes a line; false for an index out of range.
    bool DeleteString(int index);
    QColor LineColour(int index) const;
    QColor LineBackground(int index) const;
    QString LineText(int index) const;
};
