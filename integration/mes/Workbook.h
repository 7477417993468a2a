// Reading the look-up tables of the table MES from .xlsx workbooks: the workbook is a zip
// archive (foundation/ZipArchive.h) of XML parts (tinyxml2). Only the first worksheet is
// read; cells give their text: shared and inline strings as stored, numbers without a
// trailing ".0", booleans as TRUE/FALSE. A legacy .xls file is refused with a clear error.
#pragma once
#include <map>
#include <string>
#include <utility>

#include "platform/CString.h"

// "A1" style cell name; columns 1 to 702 (A to ZZ), empty beyond.
CString ColumnRowToA1(int column, int row);

class COptExcel {
public:
    virtual ~COptExcel() { CloseWorkbook(); }

    // Opens the workbook and reads its first worksheet. False with the reason in
    // LastError() when the file is missing, is an .xls file, or is no readable workbook.
    bool OpenWorkbook(const CString& path);
    // Searches the used range by rows from the cell after its top-left one (so that cell
    // comes last), matching cells whose text holds `text` without regard to ASCII case,
    // and counts the matches in `column`: 0, 1 or 2 (stops at 2). row/col receive the last
    // match counted, so with 2 they name the second one.
    int FindInColumn(const CString& text, int column, int* row, int* col) const;
    // The text of a cell; empty for an empty or missing cell.
    CString GetCellText(int column, int row) const;
    void CloseWorkbook();
    // Every cell read, (row, column) 1-based -> text.
    const std::map<std::pair<int, int>, std::string>& Cells() const { return m_cells; }

    const CString& LastError() const { return m_error; }

private:
    std::map<std::pair<int, int>, std::string> m_cells;  // (row, column) -> text
    int m_minRow = 0, m_maxRow = 0, m_minCol = 0, m_maxCol = 0;
    CString m_error;
};

// Nothing needs starting on this system: kept for the settings page and the main window,
// which start and stop the table reader with the MES type.
inline void StartExcelApp() {}
inline void QuitExcelApp() {}
