// Controls that add nothing to their Qt base: a read-only text window's edit and the font
// of the project bar.
#pragma once
#include <QFont>
#include <QPlainTextEdit>

class CMyEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
};

using CFontST = QFont;
