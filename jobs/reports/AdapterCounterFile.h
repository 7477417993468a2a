// Texts of the adapter windows: the saved adapter counter file and the list of the
// adapters over their warning threshold (from the notification document).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/CString.h"

struct SiteInfo;

// Writes the counter file (BuildCounterFileLines) line by line; 0, or -1 when the file
// cannot be made.
int SaveAdapterCounterFile(const char* path, const std::vector<SiteInfo*>& sites);

// The text of the adapters-over-warning window (CR-LF lines): the banner, then per site
// of the document's "AdapterInfo" its SN and alias, its adapters numbered 1, 2, ... and a
// blank line. A document that does not parse gives the banner only.
CString BuildOverWarningText(const std::string& document);

// Writes adapter serial numbers to a workbook for the adapter counter window: 1 when all
// were written; messages for the operator. The run's services install it (the workbook
// code lives above this library); empty: the window says the workbook cannot be opened.
using AdapterSNExportFn = std::function<int(const CString& path, const CString& model, const CString& date,
                                            const std::vector<CString>& sns, std::vector<std::string>& messages)>;
AdapterSNExportFn& AdapterSNExporter();
