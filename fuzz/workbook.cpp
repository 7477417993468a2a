// MES workbooks (.xlsx): either the bytes as the file (stored entries get their CRC
// repaired), or the parts of a workbook separated by "|||" packed into a valid archive so
// the XML reading behind the zip is reached.
#include "FuzzSupport.h"
#include "integration/mes/Workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::vector<uint8_t> file;
    if (data[0] & 1) {
        static const char* names[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/workbook.xml",
                                      "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet2.xml"};
        std::vector<std::pair<std::string, std::string>> entries;
        const auto parts = fuzzsupport::Split(data + 1, size - 1, "|||", 5);
        for (size_t i = 0; i < parts.size(); ++i) entries.push_back({names[i], parts[i]});
        file = fuzzsupport::StoredZip(entries);
    } else {
        file.assign(data + 1, data + size);
        fuzzsupport::RepairStoredZipCrcs(file);
    }
    const std::string path = fuzzsupport::WriteScratch("book.xlsx", file.data(), file.size());
    COptExcel x;
    if (x.OpenWorkbook(CString(path))) {
        int row = 0, col = 0;
        x.FindInColumn("A", 1, &row, &col);
        x.GetCellText(1, 1);
    }
    return 0;
}
