// The custom report library: what the system hands a customer's report library and what
// it relies on. A library of this kind sits in the program folder's ReportLib/ as
// lib<name>.so (lower case), where <name> is the text member "CustomName" of
// ReportLib/ReportConfig.json; any other members of that file are the library's own.
//
// After the system has written the JSON report of a project that ends, it loads the
// library, calls its one export once, and unloads it. On 0 the system deletes
// ReportConfig.json: a configuration serves one report.
#pragma once

#define NV_REPORTLIB_ABI_VERSION 1

extern "C" {
// jsonReportPath: full path of the JSON report file just written (NUL-terminated UTF-8).
// configText: the whole text of ReportConfig.json (NUL-terminated).
// Returns 0 when the customer's report was made; any other value is the library's own
// failure code and is handed on as the result of the save.
__attribute__((visibility("default"))) int NV_CreateCustomReport(const char* jsonReportPath, const char* configText);
}
