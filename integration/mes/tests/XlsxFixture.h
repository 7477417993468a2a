// Test workbooks written with libxlsxwriter: a first sheet of strings and numbers.
#pragma once
#include <xlsxwriter.h>

#include <string>
#include <variant>
#include <vector>

namespace mestest {

using Cell = std::variant<std::monostate, std::string, double>;
using Rows = std::vector<std::vector<Cell>>;

// inlineStrings: the constant-memory mode, which stores strings in the cells themselves.
inline bool WriteWorkbook(const std::string& path, const Rows& rows, bool inlineStrings = false,
                          bool secondSheet = false) {
    // Starts from zeroed options, so only the one set below differs from the defaults.
    lxw_workbook_options opt = {};
    opt.constant_memory = inlineStrings ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &opt);
    if (!wb) return false;
    lxw_worksheet* ws = workbook_add_worksheet(wb, "Table");
    // Indexes count from 0 here, while the reader counts from 1: rows[1][0] is A2. Going row by
    // row matters, as constant-memory mode needs rows written in order.
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) {
            // A cell holding neither text nor number is skipped and so is missing from the file.
            const Cell& cell = rows[r][c];
            if (auto* s = std::get_if<std::string>(&cell))
                worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), s->c_str(), nullptr);
            else if (auto* d = std::get_if<double>(&cell))
                worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), *d, nullptr);
        }
    if (secondSheet) {
        lxw_worksheet* other = workbook_add_worksheet(wb, "Other");
        worksheet_write_string(other, 0, 0, "not this one", nullptr);
    }
    // Closing is what writes the file and frees the workbook, so its result decides whether the
    // file was made.
    return workbook_close(wb) == LXW_NO_ERROR;
}

}  // namespace mestest
