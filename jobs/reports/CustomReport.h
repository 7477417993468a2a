// The custom report library: an outside library in the program folder's ReportLib/,
// named by the "CustomName" member of ReportLib/ReportConfig.json ("Name" is
// ReportLib/libname.so, lower case). Its one export makes the customer's report from the
// JSON report just written; the contract is plugins/reportlib/ReportLib.h.
#pragma once
#include <string>

#include "plugins/reportlib/ReportLib.h"

inline constexpr const char* kCustomReportExport = "NV_CreateCustomReport";
using NV_CreateCustomReportFn = decltype(&NV_CreateCustomReport);

// <program folder>/ReportLib/lib<name>.so; empty when the name is not a plain file name.
std::string CustomReportLibraryPath(const std::string& customName);
// Reads ReportLib/ReportConfig.json, runs the library on the JSON report file and removes
// the configuration when the library returns 0. -2 no configuration, -3 it cannot be
// opened, -4 no memory for it, -5 not JSON, -100 the library does not load, -101 it lacks
// the export, else the library's result.
int RunCustomReport(const std::string& jsonReportPath);
