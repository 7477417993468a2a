#include "integration/mes/Workbook.h"

#include <tinyxml.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/ZipArchive.h"
#include "platform/Files.h"

namespace {

// Element names may carry a namespace prefix ("x:row"); compare the local part.
bool Is(const TiXmlElement* e, const char* local) {
    const char* v = e->Value();
    const char* colon = std::strchr(v, ':');
    return std::strcmp(colon ? colon + 1 : v, local) == 0;
}

const TiXmlElement* Child(const TiXmlNode* parent, const char* local) {
    for (const TiXmlElement* e = parent ? parent->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
        if (Is(e, local)) return e;
    return nullptr;
}

// The text of every <t> below e, in order (a rich-text string is split into runs).
void CollectText(const TiXmlElement* e, std::string& out) {
    for (const TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (Is(c, "t")) {
            if (const char* t = c->GetText()) out += t;
        } else if (!Is(c, "rPh")) {  // phonetic hints are not part of the text
            CollectText(c, out);
        }
    }
}

// One entry of the archive as text; false when it is missing or cannot be unpacked.
bool ReadEntry(ZipArchive* zip, const char* name, std::string& out) {
    int index = -1;
    ZipEntry entry{};
    if (FindZipEntry(name, zip, &index, &entry) != kZipSuccess || index < 0) return false;
    // One buffer of the entry's size takes the whole entry (minizip fills the buffer);
    // the call after it closes the entry and checks its CRC.
    if (entry.size < 0) return false;
    out.assign(size_t(entry.size), '\0');
    if (entry.size > 0 && UnzipEntry(zip, out.data(), index, uint32_t(entry.size), kUnzipToMemory) != kZipMore)
        return false;
    char probe = 0;
    return UnzipEntry(zip, &probe, index, 1, kUnzipToMemory) == kZipSuccess;
}

bool ParseXml(const std::string& text, TiXmlDocument& doc) {
    doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !doc.Error() && doc.RootElement();
}

// "B12" -> column 2, row 12; false for anything else.
bool ParseCellName(const char* name, int& column, int& row) {
    column = 0;
    row = 0;
    const char* p = name;
    while (std::isalpha(uint8_t(*p))) column = column * 26 + (std::toupper(uint8_t(*p++)) - 'A' + 1);
    if (p == name || !std::isdigit(uint8_t(*p))) return false;
    while (std::isdigit(uint8_t(*p))) row = row * 10 + (*p++ - '0');
    return *p == 0 && row > 0 && column > 0;
}

// A stored number as Excel shows its value as text: integers without ".0", others with up
// to 15 significant digits.
std::string NumberText(const std::string& v) {
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (v.empty() || !end || *end || !std::isfinite(d)) return v;
    char buf[64];
    if (d == std::floor(d) && std::fabs(d) < 1e15)
        std::snprintf(buf, sizeof buf, "%lld", (long long)d);
    else
        std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

}  // namespace

CString ColumnRowToA1(int column, int row) {
    if (column < 1 || column > 702) return CString();
    const char letter = char('A' + (column - 1) % 26);
    if (column <= 26) return CString::Formatted("%c%d", letter, row);
    return CString::Formatted("%c%c%d", char('A' + (column - 1) / 26 - 1), letter, row);
}

bool COptExcel::OpenWorkbook(const CString& path) {
    CloseWorkbook();
    std::string head;
    if (!fsx::IsFile(path.str())) {
        m_error.Format("The workbook %s does not exist", path.GetString());
        return false;
    }
    if (std::FILE* f = std::fopen(path, "rb")) {
        char b[8] = {};
        head.assign(b, std::fread(b, 1, sizeof b, f));
        std::fclose(f);
    }
    static const char kOle[8] = {char(0xD0), char(0xCF), char(0x11), char(0xE0),
                                 char(0xA1), char(0xB1), char(0x1A), char(0xE1)};
    if (head == std::string(kOle, 8) || CString(fsx::Extension(path.view())).CompareNoCase(".xls") == 0) {
        m_error.Format("%s is an Excel 97-2003 (.xls) workbook; only .xlsx workbooks can be read, "
                       "save it as .xlsx", path.GetString());
        return false;
    }
    ZipArchive* zip = OpenZipArchive(path);
    if (!zip) {
        m_error.Format("%s is not an .xlsx workbook", path.GetString());
        return false;
    }
    // The first sheet of the workbook, through its relationship; sheet1.xml when the
    // workbook does not say.
    std::string sheetPart = "xl/worksheets/sheet1.xml";
    std::string text;
    TiXmlDocument wb, rels;
    if (ReadEntry(zip, "xl/workbook.xml", text) && ParseXml(text, wb)) {
        const TiXmlElement* sheet = Child(Child(wb.RootElement(), "sheets"), "sheet");
        const char* rid = sheet ? sheet->Attribute("r:id") : nullptr;
        if (rid && ReadEntry(zip, "xl/_rels/workbook.xml.rels", text) && ParseXml(text, rels)) {
            for (const TiXmlElement* r = rels.RootElement()->FirstChildElement(); r; r = r->NextSiblingElement()) {
                const char* id = r->Attribute("Id");
                const char* target = r->Attribute("Target");
                if (!id || !target || std::strcmp(id, rid) != 0) continue;
                sheetPart = target[0] == '/' ? std::string(target + 1) : "xl/" + std::string(target);
                break;
            }
        }
    }
    std::vector<std::string> shared;
    TiXmlDocument sst;
    if (ReadEntry(zip, "xl/sharedStrings.xml", text) && ParseXml(text, sst)) {
        for (const TiXmlElement* si = sst.RootElement()->FirstChildElement(); si; si = si->NextSiblingElement()) {
            if (!Is(si, "si")) continue;
            std::string s;
            CollectText(si, s);
            shared.push_back(std::move(s));
        }
    }
    TiXmlDocument ws;
    const bool sheetRead = ReadEntry(zip, sheetPart.c_str(), text) && ParseXml(text, ws);
    CloseZipArchive(zip);
    if (!sheetRead) {
        m_error.Format("%s holds no readable worksheet", path.GetString());
        return false;
    }
    const TiXmlElement* data = Child(ws.RootElement(), "sheetData");
    int rowNo = 0;
    for (const TiXmlElement* row = data ? data->FirstChildElement() : nullptr; row; row = row->NextSiblingElement()) {
        if (!Is(row, "row")) continue;
        int r = 0;
        rowNo = row->QueryIntAttribute("r", &r) == TIXML_SUCCESS && r > 0 ? r : rowNo + 1;
        int colNo = 0;
        for (const TiXmlElement* c = row->FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (!Is(c, "c")) continue;
            int col = 0, rr = 0;
            const char* ref = c->Attribute("r");
            if (ref && ParseCellName(ref, col, rr)) {
                colNo = col;
            } else {
                ++colNo;
            }
            const char* type = c->Attribute("t");
            const std::string t = type ? type : "n";
            std::string value;
            if (t == "inlineStr") {
                if (const TiXmlElement* is = Child(c, "is")) CollectText(is, value);
            } else if (const TiXmlElement* v = Child(c, "v")) {
                const std::string raw = v->GetText() ? v->GetText() : "";
                if (t == "s") {
                    const long i = std::strtol(raw.c_str(), nullptr, 10);
                    if (i >= 0 && size_t(i) < shared.size()) value = shared[size_t(i)];
                } else if (t == "b") {
                    value = raw == "1" ? "TRUE" : "FALSE";
                } else if (t == "n") {
                    value = NumberText(raw);
                } else {
                    value = raw;  // "str" (formula text), "e" (error text)
                }
            }
            m_cells[{rowNo, colNo}] = value;
            if (m_cells.size() == 1) {
                m_minRow = m_maxRow = rowNo;
                m_minCol = m_maxCol = colNo;
            } else {
                m_minRow = std::min(m_minRow, rowNo);
                m_maxRow = std::max(m_maxRow, rowNo);
                m_minCol = std::min(m_minCol, colNo);
                m_maxCol = std::max(m_maxCol, colNo);
            }
        }
    }
    m_error.Empty();
    return true;
}

int COptExcel::FindInColumn(const CString& text, int column, int* row, int* col) const {
    if (m_cells.empty()) return 0;
    const std::string needle = Lower(text.str());
    // Cells in search order: by rows from the one after the top-left cell, wrapping round
    // so that the top-left cell is the last one looked at.
    std::vector<std::pair<int, int>> order;
    for (const auto& [key, value] : m_cells)
        if (Lower(value).find(needle) != std::string::npos) order.push_back(key);
    const std::pair<int, int> first{m_minRow, m_minCol};
    if (!order.empty() && order.front() == first) {
        order.erase(order.begin());
        order.push_back(first);
    }
    int count = 0;
    for (const auto& [r, c] : order) {
        if (c != column) continue;
        if (row) *row = r;
        if (col) *col = c;
        if (++count == 2) break;
    }
    return count;
}

CString COptExcel::GetCellText(int column, int row) const {
    const auto it = m_cells.find({row, column});
    return it == m_cells.end() ? CString() : CString(it->second);
}

void COptExcel::CloseWorkbook() {
    m_cells.clear();
    m_minRow = m_maxRow = m_minCol = m_maxCol = 0;
}
