// Appending the socket adapters' serial numbers to a workbook the line keeps of its
// adapters: the first sheet's rows from the second on, the date in column B, the adapter
// model in D and the serial number in E. Rows whose D or E hold text are kept as they
// are and skipped; the workbook is read (Workbook.h) and written anew whole
// (libxlsxwriter), the first sheet's other cells kept as text (numbers as numbers).
#pragma once
#include <string>
#include <vector>

#include "platform/CString.h"

struct AdapterExportResult {
    int Ok = 0;                          // 1 when every serial number was written
    std::vector<std::string> Messages;   // what the operator is told, in order
    int FirstRow = -1;                   // 0-based row of the first number written
};

// dateText "%d/%d/%d" (year/month/day); serial numbers as 16 hexadecimal digits.
AdapterExportResult ExportAdapterSNs(const CString& path, const CString& model, const CString& dateText,
                                     const std::vector<CString>& serialNumbers);
// Today's date as the export writes it.
CString ExportDateText();
