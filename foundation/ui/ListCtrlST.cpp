/*
 * Edits table cells in place with one line edit and one combo box that are moved over the cell in
 * question. BeginEdit, run by a double click, records the cell in m_curRow and m_curCol and shows
 * the editor its column asks for. When that editor loses the focus, EndEdit or EndComboEdit writes
 * the text into the recorded cell, hides the editor and calls EditFinished. InsertColumns has to
 * come first, because AddRow, SetColumnEdit and BeginEdit check against the columns it sets up.
 */
#include "foundation/ui/ListCtrlST.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QToolTip>

// A child of the viewport, so the cell rectangles from visualRect serve as its geometry without
// conversion.
CListEditST::CListEditST(CListCtrlST* list) : QLineEdit(list->viewport()), m_list(list) { hide(); }

void CListEditST::keyPressEvent(QKeyEvent* e) {
    const QString t = e->text();
    // Editing keys, pasting and copying pass; so does everything without a filter.
    if (m_nFilter == FILTER_NONE || t.isEmpty() || e->matches(QKeySequence::Paste) ||
        e->matches(QKeySequence::Copy) || e->key() == Qt::Key_Backspace || !t.at(0).isPrint()) {
        QLineEdit::keyPressEvent(e);
        return;
    }
    // Takes up a limit changed since BeginEdit; a negative one leaves the present limit alone.
    if (m_nMaxLen >= 0) setMaxLength(m_nMaxLen);
    const QChar c = t.at(0);
    static const QString kDec = QStringLiteral("0123456789");
    static const QString kHex = QStringLiteral("0123456789ABCDEFabcdef");
    if (m_nFilter == FILTER_DEC && kDec.contains(c)) {
        QLineEdit::keyPressEvent(e);
    } else if (m_nFilter == FILTER_HEX && kHex.contains(c)) {
        // Hex letters go in as capitals: typing a gives A. Like ordinary typing, insert replaces
        // the selection.
        insert(QString(c.toUpper()));
    }
    // anything else is dropped
}

void CListEditST::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    if (isVisible()) m_list->EndEdit();
}

CComboBoxST::CComboBoxST(CListCtrlST* list) : QComboBox(list->viewport()), m_list(list) { hide(); }

void CComboBoxST::focusOutEvent(QFocusEvent* e) {
    QComboBox::focusOutEvent(e);
    // The open pop-up takes the focus for a while: the edit goes on.
    if (isVisible() && !view()->isVisible()) m_list->EndComboEdit();
}

// The editors are members as well as children of the viewport. Members are destroyed before the
// base class deletes its child widgets, so neither is deleted twice.
CListCtrlST::CListCtrlST(QWidget* parent) : QTableWidget(parent), m_edit(this), m_combo(this) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->hide();
    setStyleSheet(QStringLiteral("QTableWidget::item:selected { background: rgb(90,162,0); color: white; }"));
    connect(this, &QTableWidget::cellDoubleClicked, this, &CListCtrlST::BeginEdit);
    // A single click moves the current row only; the current column changes in BeginEdit.
    connect(this, &QTableWidget::cellClicked, this, [this](int row, int) { m_curRow = row; });
    // Cells slide under an open editor when the list scrolls sideways, so the editor is placed
    // over its cell again.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (m_combo.isVisible()) m_combo.setGeometry(CellRect(m_curRow, m_curCol).adjusted(0, 0, 0, 0));
        if (m_edit.isVisible()) m_edit.setGeometry(CellRect(m_curRow, m_curCol).adjusted(4, 4, -4, -4));
    });
}

int CListCtrlST::InsertColumns(const QStringList& titles) {
    const QFontMetrics fm(horizontalHeader()->font());
    setColumnCount(int(titles.size()));
    setHorizontalHeaderLabels(titles);
    // All columns go back to not editable, so editing must be set up after this call.
    m_columns.clear();
    for (int i = 0; i < titles.size(); i++) {
        setColumnWidth(i, fm.horizontalAdvance(titles[i]) + 20);
        ColumnEditInfo info;
        info.Column = i;
        m_columns.push_back(info);
    }
    m_titles = titles;
    return 1;
}

int CListCtrlST::AddRow(const QStringList& texts) {
    if (texts.size() != qsizetype(m_columns.size())) return 0;
    const int row = rowCount();
    insertRow(row);
    for (int c = 0; c < texts.size(); c++) setItem(row, c, new QTableWidgetItem(texts[c]));
    return 1;
}

int CListCtrlST::DeleteRow(int row) {
    if (row < 0 || row >= rowCount()) return 0;
    removeRow(row);
    return 1;
}

int CListCtrlST::EnableColumnEdit(int column) {
    if (column < 0 || column >= ColumnCount()) return 0;
    return SetColumnEdit(column, 1, 0, 32) ? 1 : 0;
}

bool CListCtrlST::SetColumnEdit(int column, int kind, int filter, int maxLen, const QStringList& choices) {
    if (column < 0 || column >= ColumnCount()) return false;
    m_columns[size_t(column)] = ColumnEditInfo{column, kind, filter, maxLen, choices};
    return true;
}

void CListCtrlST::AdjustRowHeight() {
    // Multiplying first keeps the fraction in whole numbers: a height of 15 gives 45 / 2 = 22.
    verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() * 3 / 2);
}

void CListCtrlST::AutoSizeColumn(int column) {
    if (column < 0 || column >= columnCount()) return;
    const QFontMetrics fm(font());
    int w = QFontMetrics(horizontalHeader()->font()).horizontalAdvance(m_titles.value(column));
    for (int r = 0; r < rowCount(); r++)
        if (const QTableWidgetItem* i = item(r, column)) w = std::max(w, fm.horizontalAdvance(i->text()));
    setColumnWidth(column, w + 20);
}

QRect CListCtrlST::CellRect(int row, int column) const { return visualRect(model()->index(row, column)); }

void CListCtrlST::BeginEdit(int row, int column) {
    if (row < 0 || row >= rowCount() || column < 0 || column >= ColumnCount()) return;
    m_curRow = row;
    m_curCol = column;
    // This reference is used across the EditLimit calls, so that hook must not call InsertColumns,
    // which rebuilds m_columns.
    const ColumnEditInfo& info = m_columns[size_t(column)];
    const QRect cell = CellRect(row, column);
    const QString text = item(row, column) ? item(row, column)->text() : QString();
    if (info.Kind == 1) {
        int maxLen = info.MaxLen;
        if (EditLimit) {
            const unsigned hook = unsigned(EditLimit(1, row, column));
            // Compared as unsigned, -1 is the largest value and so means no limit from that side:
            // hook -1 with column 32 gives 32, hook 8 with column -1 gives 8, and both -1 give -1.
            maxLen = int(std::min(hook, unsigned(info.MaxLen)));
        }
        int filter = info.Filter;
        if (EditLimit) {
            const int f = EditLimit(2, row, column);
            if (f != -1) filter = f;
        }
        m_edit.m_nMaxLen = maxLen;
        m_edit.m_nFilter = filter;
        m_edit.setMaxLength(maxLen < 0 ? 32767 : maxLen);
        m_edit.setGeometry(cell.adjusted(4, 4, -4, -4));
        // Set after the limit, so a longer cell text is cut to it.
        m_edit.setText(text);
        m_edit.show();
        m_edit.selectAll();
        m_edit.setFocus();
    } else if (info.Kind == 2) {
        // The same combo box serves each drop-down column, so the previous choices must go first.
        m_combo.clear();
        const QFontMetrics fm(m_combo.font());
        int widest = 0;
        for (const QString& c : info.Choices) {
            m_combo.addItem(c);
            widest = std::max(widest, fm.horizontalAdvance(c));
        }
        if (columnWidth(column) < widest + 40) setColumnWidth(column, widest + 40);
        // The first choice that starts with the cell's text is picked, ignoring case: "re" finds
        // "Red". An empty cell matches the first choice, and a text without a match also falls
        // back to it.
        int pick = 0;
        for (int i = 0; i < info.Choices.size(); i++)
            if (info.Choices[i].startsWith(text, Qt::CaseInsensitive)) {
                pick = i;
                break;
            }
        m_combo.setCurrentIndex(pick);
        // The column may just have been widened, so the rectangle is read again.
        const QRect c2 = CellRect(row, column);
        // The height is kept between 24 and 100: a 20-pixel row gives 24, a 130-pixel row 100.
        m_combo.setGeometry(c2.left(), c2.top(), columnWidth(column), std::min(100, std::max(c2.height(), 24)));
        m_combo.show();
        m_combo.setFocus();
    }
    viewport()->update();
}

void CListCtrlST::EndEdit() {
    // Hiding an editor that has the focus can raise another focus-out; the flag keeps that from
    // ending the same edit twice.
    if (m_ending) return;
    m_ending = true;
    const QString text = m_edit.text();
    // The row may have been deleted during the edit; then no cell is written, but the hook still
    // runs.
    if (m_curRow >= 0 && m_curRow < rowCount()) {
        if (!item(m_curRow, m_curCol)) setItem(m_curRow, m_curCol, new QTableWidgetItem);
        item(m_curRow, m_curCol)->setText(text);
        AutoSizeColumn(m_curCol);
    }
    m_edit.hide();
    // The cell already holds the new text here, and m_ending is still set, so a focus change
    // caused by the hook cannot re-enter.
    if (EditFinished) EditFinished(m_curRow, m_curCol, text);
    m_ending = false;
}

void CListCtrlST::EndComboEdit() {
    if (m_ending) return;
    m_ending = true;
    const QString text = m_combo.currentText();
    if (m_curRow >= 0 && m_curRow < rowCount()) {
        if (!item(m_curRow, m_curCol)) setItem(m_curRow, m_curCol, new QTableWidgetItem);
        item(m_curRow, m_curCol)->setText(text);
    }
    // Unlike EndEdit, this leaves the column width alone, since BeginEdit has already fitted it to
    // the widest choice.
    m_combo.hide();
    if (EditFinished) EditFinished(m_curRow, m_curCol, text);
    m_ending = false;
}

bool CListCtrlST::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* he = static_cast<QHelpEvent*>(e);
        const QModelIndex idx = indexAt(he->pos());
        QString tip = (TipText && idx.isValid()) ? TipText(idx.row(), idx.column()) : QString();
        if (tip.isEmpty()) {
            QToolTip::hideText();
        } else {
            QToolTip::showText(he->globalPos(), tip.left(80), viewport());
        }
        // Handled even without a tip, so the base class shows none of its own.
        return true;
    }
    return QTableWidget::viewportEvent(e);
}
