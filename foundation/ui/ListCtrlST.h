// CListCtrlST: a report list whose cells can be edited in place: a line edit with an
// optional decimal or hexadecimal character filter (CListEditST), or a drop-down list
// (CComboBoxST). The hosting window declares the columns once, adds and deletes rows,
// makes chosen columns editable and receives every finished edit through a hook.
#pragma once
#include <QComboBox>
#include <QLineEdit>
#include <QStringList>
#include <QTableWidget>
#include <functional>
#include <vector>

class CListCtrlST;

// The in-place line edit; its parent list ends the edit when it loses the focus.
class CListEditST : public QLineEdit {
    Q_OBJECT
public:
    explicit CListEditST(CListCtrlST* list);
    enum Filter { FILTER_NONE = 0, FILTER_DEC = 1, FILTER_HEX = 2 };
    int m_nMaxLen = -1;
    int m_nFilter = FILTER_NONE;

protected:
    void keyPressEvent(QKeyEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    CListCtrlST* m_list;
};

class CComboBoxST : public QComboBox {
    Q_OBJECT
public:
    explicit CComboBoxST(CListCtrlST* list);

protected:
    void focusOutEvent(QFocusEvent*) override;

private:
    CListCtrlST* m_list;
};

struct ColumnEditInfo {
    int Column = 0;
    int Kind = 0;        // 0 not editable, 1 line edit, 2 drop-down list
    int Filter = 0;      // CListEditST::Filter
    int MaxLen = -1;     // -1 no limit
    QStringList Choices;
};

class CListCtrlST : public QTableWidget {
    Q_OBJECT
public:
    explicit CListCtrlST(QWidget* parent = nullptr);

    // Columns, each as wide as its title + 20 pixels. 1.
    int InsertColumns(const QStringList& titles);
    // One text per column after the last row; 0 (nothing inserted) when the count differs.
    int AddRow(const QStringList& texts);
    // 0 for a row out of range, else 1.
    int DeleteRow(int row);
    // The column becomes editable with the line edit (no filter, 32 characters); 0 for a
    // column out of range.
    int EnableColumnEdit(int column);
    // Kind, filter, limit and choices of a column; false out of range.
    bool SetColumnEdit(int column, int kind, int filter, int maxLen, const QStringList& choices = {});
    // Row height 3/2 of the font's height.
    void AdjustRowHeight();
    // Width of the widest cell or title + 20 pixels.
    void AutoSizeColumn(int column);

    // A double click on a cell: shows that column's editor (nothing for kind 0).
    void BeginEdit(int row, int column);
    void EndEdit();
    void EndComboEdit();

    // hook(row, column, text) after every in-place edit.
    std::function<void(int, int, const QString&)> EditFinished;
    // Tooltip text of a cell; empty: no tip (cut to 80 characters).
    std::function<QString(int, int)> TipText;
    // what 1: the maximum length; what 2: the filter kind (-1 the column's own).
    std::function<int(int what, int row, int column)> EditLimit;

    CListEditST& Edit() { return m_edit; }
    CComboBoxST& Combo() { return m_combo; }
    int CurrentRow() const { return m_curRow; }
    int CurrentColumn() const { return m_curCol; }
    int ColumnCount() const { return int(m_columns.size()); }

protected:
    bool viewportEvent(QEvent*) override;

private:
    QRect CellRect(int row, int column) const;

    CListEditST m_edit;
    CComboBoxST m_combo;
    std::vector<ColumnEditInfo> m_columns;
    QStringList m_titles;
    int m_curRow = -1;
    int m_curCol = 0;
    bool m_ending = false;
};
