#include "integration/mes/AdapterSNExport.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "integration/mes/Workbook.h"
#include "platform/Files.h"

namespace {
// Column numbers as the export counts them (0-based): B date, D model, E serial number.
constexpr int kColDate = 1, kColModel = 3, kColSN = 4;

// A kept cell goes back as a number only when its text is exactly how the reader shows a
// number: a text such as a serial number with leading zeros stays text.
bool IsNumberText(const std::string& t) {
    if (t.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (!end || *end != '\0') return false;
    char canonical[64];
    std::snprintf(canonical, sizeof(canonical), "%.15g", v);
    return t == canonical;
}
}  // namespace

CString ExportDateText() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return CString::Formatted("%d/%d/%d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

AdapterExportResult ExportAdapterSNs(const CString& path, const CString& model, const CString& dateText,
                                     const std::vector<CString>& serialNumbers) {
    AdapterExportResult out;
    COptExcel book;
    if (!book.OpenWorkbook(path)) {
        out.Messages.push_back("打开excel表格失败");
        return out;
    }
    // (row, column) 0-based -> text: what the sheet holds, then what the export adds.
    std::map<std::pair<int, int>, std::string> cells;
    for (const auto& [key, text] : book.Cells())
        if (!text.empty()) cells[{key.first - 1, key.second - 1}] = text;
    book.CloseWorkbook();
    const auto filled = [&](int row, int col) { return cells.count({row, col}) != 0; };
    size_t next = 0;
    for (int row = 1; next < serialNumbers.size(); row++) {
        if (filled(row, kColModel) || filled(row, kColSN)) continue;
        cells[{row, kColDate}] = dateText.str();
        cells[{row, kColModel}] = model.str();
        cells[{row, kColSN}] = serialNumbers[next].str();
        if (out.FirstRow < 0) out.FirstRow = row;
        next++;
    }
    // The new workbook is made beside the old one and renamed over it when complete.
    const std::string temp = path.str() + ".part.xlsx";
    lxw_workbook* wb = workbook_new(temp.c_str());
    lxw_worksheet* ws = wb ? workbook_add_worksheet(wb, "Sheet1") : nullptr;
    bool written = ws != nullptr;
    for (const auto& [key, text] : cells) {
        if (!written) break;
        const lxw_error e = IsNumberText(text)
                                ? worksheet_write_number(ws, lxw_row_t(key.first), lxw_col_t(key.second),
                                                         std::strtod(text.c_str(), nullptr), nullptr)
                                : worksheet_write_string(ws, lxw_row_t(key.first), lxw_col_t(key.second),
                                                         text.c_str(), nullptr);
        if (e != LXW_NO_ERROR) {
            const char* what = key.second == kColDate    ? "第%u行写入日期失败"
                               : key.second == kColModel ? "第%u行写入烧录座型号失败"
                                                         : "第%u行写入烧录座序列号失败";
            char text2[128];
            std::snprintf(text2, sizeof(text2), what, unsigned(key.first));
            out.Messages.push_back(text2);
            written = false;
        }
    }
    if (!wb || workbook_close(wb) != LXW_NO_ERROR || !written) {
        std::remove(temp.c_str());
        if (out.Messages.empty()) out.Messages.push_back("打开excel表格失败");
        return out;
    }
    if (std::rename(temp.c_str(), path.GetString()) != 0) {
        std::remove(temp.c_str());
        out.Messages.push_back("打开excel表格失败");
        return out;
    }
    out.Ok = 1;
    return out;
}
