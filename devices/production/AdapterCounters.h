// Adapter counters of the connected sites: refreshing them from the programmers and
// writing them out, as a block of the main log and as the file data/Sockets.data in the
// program folder (for an F-protocol handler's side).
#pragma once
#include <cstdint>
#include <vector>

#include "platform/CString.h"

class CKestroDev;
class CLogMsg;
struct SiteInfo;

constexpr const char* kAdapterInfoTitle =
    "********************  Adapter Counter Information   ********************";

// The counter tag a site is asked with: 0x20000403 from firmware "V0.75" on (plain text
// comparison), else 0x20000401 (also without a site record).
uint32_t CounterTagFor(const SiteInfo* site);
// Asks one site for its bottom board, its adapter counters and its adapter serial
// numbers; failures leave the record's previous values.
void RefreshSiteCounters(CKestroDev& dev);

// The text of Sockets.data (CR-LF lines): title block, then per site its SN and alias,
// its bottom board and one line per reported adapter, and an empty line.
CString BuildSocketsDataText(const std::vector<SiteInfo*>& sites);
// The lines of the saved adapter counter file: title block, then per site its SN and
// alias, its bottom board, always eight socket lines (serial numbers and UID without
// leading zeros) and the line "\r\n" (printed, a blank line).
std::vector<CString> BuildCounterFileLines(const std::vector<SiteInfo*>& sites);
// The lines of the main log's adapter block: title block, then per site its SN and alias,
// its bottom board and all eight sockets.
std::vector<CString> BuildAdapterInfoLines(const std::vector<SiteInfo*>& sites);

// Refreshes the sites and writes the adapter block to the main log; 1.
int SaveAdapterInfo(const std::vector<SiteInfo*>& sites, CLogMsg& log);
// With an F-protocol handler and [ADPNOTIFY] AdpInfoSaveUnderAutoMode set in the settings
// file: refreshes the sites and rewrites <program folder>/data/Sockets.data as a whole
// (temporary file and rename). 0.
int SaveSocketsData(const std::vector<SiteInfo*>& sites, const CString& protocol, CLogMsg& log);
