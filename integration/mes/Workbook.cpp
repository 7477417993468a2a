#include "integration/mes/Workbook.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/ZipArchive.h"
#include "platform/Files.h"

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

// Element names may carry a namespace prefix ("x:row"); compare the local part.
bool Is(const XMLElement* e, const char* local) {
    const char* v = e->Name();
    const char* colon = std::strchr(v, ':');
    return std::strcmp(colon ? colon + 1 : v, local) == 0;
}

const XMLElement* Child(const XMLNode* parent, const char* local) {
    for (const XMLElement* e = parent ? parent->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
        if (Is(e, local)) return e;
    return nullptr;
}

// The text of every <t> below e, in order (a rich-text string is split into runs).
void CollectText(const XMLElement* e, std::string& out) {
    for (const XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
        if (Is(c, "t")) {
            if (const char* t = c->GetText()) out += t;
        } else if (!Is(c, "rPh")) {  // phonetic hints are not part of the text
            CollectText(c, out);
        }
    }
}

// The largest part of a workbook that is unpacked (as the branding archives bound theirs):
// a workbook a bench reads its data from is far smaller, and a declared size is only a claim.
constexpr int32_t kMaxPartBytes = 64 * 1024 * 1024;
// Deflate cannot pack more than about 1032 bytes into one: a larger claimed ratio is a lie.
constexpr int64_t kMaxDeflateRatio = 1032;

constexpr int kMaxColumn = 16384;
constexpr int kMaxRow = 1048576;

enum class Entry { Missing, Read, Refused };

// One entry of the archive as text. Missing when it is not there or cannot be unpacked;
// Refused, with why, when its declared size is out of bounds (nothing is allocated then).
Entry ReadEntry(ZipArchive* zip, const char* name, std::string& out, std::string* why = nullptr) {
    int index = -1;
    ZipEntry entry{};
    if (FindZipEntry(name, zip, &index, &entry) != kZipSuccess || index < 0) return Entry::Missing;
    if (entry.size < 0 || entry.size > kMaxPartBytes ||
        int64_t(entry.size) > int64_t(std::max<int32_t>(entry.compressedSize, 0)) * kMaxDeflateRatio + 1024) {
        if (why)
            *why = "its part " + std::string(name) + " declares " + std::to_string(entry.size) +
                   " bytes (at most " + std::to_string(kMaxPartBytes) + " are read)";
        return Entry::Refused;
    }
    // One buffer of the entry's size takes the whole entry (minizip fills the buffer);
    // the call after it closes the entry and checks its CRC.
    out.assign(size_t(entry.size), '\0');
    if (entry.size > 0 && UnzipEntry(zip, out.data(), index, uint32_t(entry.size), kUnzipToMemory) != kZipMore)
        return Entry::Missing;
    char probe = 0;
    return UnzipEntry(zip, &probe, index, 1, kUnzipToMemory) == kZipSuccess ? Entry::Read : Entry::Missing;
}

bool ParseXml(const std::string& text, XMLDocument& doc) {
    doc.Parse(text.data(), text.size());
    return !doc.Error() && doc.RootElement();
}

// "B12" -> column 2, row 12: 1. 0 for anything that is no cell name; -1 for a cell past
// the last column (XFD, 16384) or row (1048576) a worksheet can have.
int ParseCellName(const char* name, int& column, int& row) {
    column = 0;
    row = 0;
    const char* p = name;
    bool beyond = false;
    while (std::isalpha(uint8_t(*p))) {
        if (column <= kMaxColumn) column = column * 26 + (std::toupper(uint8_t(*p)) - 'A' + 1);
        beyond = beyond || column > kMaxColumn;
        ++p;
    }
    if (p == name || !std::isdigit(uint8_t(*p))) return 0;
    while (std::isdigit(uint8_t(*p))) {
        if (row <= kMaxRow) row = row * 10 + (*p - '0');
        beyond = beyond || row > kMaxRow;
        ++p;
    }
    if (*p != 0 || row == 0) return 0;
    return beyond ? -1 : 1;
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
    std::string text, why;
    XMLDocument wb(true, tinyxml2::COLLAPSE_WHITESPACE), rels(true, tinyxml2::COLLAPSE_WHITESPACE);
    Entry got = ReadEntry(zip, "xl/workbook.xml", text, &why);
    if (got == Entry::Read && ParseXml(text, wb)) {
        const XMLElement* sheet = Child(Child(wb.RootElement(), "sheets"), "sheet");
        const char* rid = sheet ? sheet->Attribute("r:id") : nullptr;
        if (rid && (got = ReadEntry(zip, "xl/_rels/workbook.xml.rels", text, &why)) == Entry::Read &&
            ParseXml(text, rels)) {
            for (const XMLElement* r = rels.RootElement()->FirstChildElement(); r; r = r->NextSiblingElement()) {
                const char* id = r->Attribute("Id");
                const char* target = r->Attribute("Target");
                if (!id || !target || std::strcmp(id, rid) != 0) continue;
                sheetPart = target[0] == '/' ? std::string(target + 1) : "xl/" + std::string(target);
                break;
            }
        }
    }
    std::vector<std::string> shared;
    XMLDocument sst(true, tinyxml2::COLLAPSE_WHITESPACE);
    if (got != Entry::Refused && (got = ReadEntry(zip, "xl/sharedStrings.xml", text, &why)) == Entry::Read &&
        ParseXml(text, sst)) {
        for (const XMLElement* si = sst.RootElement()->FirstChildElement(); si; si = si->NextSiblingElement()) {
            if (!Is(si, "si")) continue;
            std::string s;
            CollectText(si, s);
            shared.push_back(std::move(s));
        }
    }
    XMLDocument ws(true, tinyxml2::COLLAPSE_WHITESPACE);
    if (got != Entry::Refused) got = ReadEntry(zip, sheetPart.c_str(), text, &why);
    const bool sheetRead = got == Entry::Read && ParseXml(text, ws);
    CloseZipArchive(zip);
    if (got == Entry::Refused) {
        m_error.Format("%s is refused: %s", path.GetString(), why.c_str());
        return false;
    }
    if (!sheetRead) {
        m_error.Format("%s holds no readable worksheet", path.GetString());
        return false;
    }
    auto refuse = [&](const char* cell) {
        m_cells.clear();
        m_error.Format("%s is refused: the cell %.40s%s lies past the last row or column of a worksheet",
                       path.GetString(), cell, std::strlen(cell) > 40 ? "..." : "");
        return false;
    };
    const XMLElement* data = Child(ws.RootElement(), "sheetData");
    int rowNo = 0;
    for (const XMLElement* row = data ? data->FirstChildElement() : nullptr; row; row = row->NextSiblingElement()) {
        if (!Is(row, "row")) continue;
        int r = 0;
        rowNo = row->QueryIntAttribute("r", &r) == tinyxml2::XML_SUCCESS && r > 0 ? r : rowNo + 1;
        if (rowNo > kMaxRow) return refuse(row->Attribute("r") ? row->Attribute("r") : "after the last row");
        int colNo = 0;
        for (const XMLElement* c = row->FirstChildElement(); c; c = c->NextSiblingElement()) {
            if (!Is(c, "c")) continue;
            int col = 0, rr = 0;
            const char* ref = c->Attribute("r");
            const int named = ref ? ParseCellName(ref, col, rr) : 0;
            if (named < 0) return refuse(ref);
            if (named > 0) {
                colNo = col;
            } else if (++colNo > kMaxColumn) {
                return refuse(ref ? ref : "after the last column");
            }
            const char* type = c->Attribute("t");
            const std::string t = type ? type : "n";
            std::string value;
            if (t == "inlineStr") {
                if (const XMLElement* is = Child(c, "is")) CollectText(is, value);
            } else if (const XMLElement* v = Child(c, "v")) {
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
