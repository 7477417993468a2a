// Small formatting pieces the report builders share (not for use outside reports/).
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/CString.h"

struct SiteReport;

namespace reportfmt {

// Local time now, "%d/%02d/%02d %02d:%02d:%02d"; with the separator given in place of the
// blank between date and time.
CString Now(const char* separator = " ");
// pass * 100 / (pass + fail) as "%.3f%%" (0.000% without results).
CString Yield(int pass, int fail);
// "%016llX" of a 64-bit value: every adapter and bottom-board id of the report is written
// this one way, all sixteen digits, so an id reads and searches the same everywhere.
CString Hex16(uint64_t value);
// The message text of a socket status word.
CString ErrMsg(uint32_t word);
// A NUL-padded board name as text.
CString BoardName(const char (&name)[16]);

// Failures of the sites by message text: the counts per status word summed over sites,
// sockets and adapters, then words that give the same text summed.
std::map<std::string, int> FailureCounts(const std::vector<SiteReport>& sites);

}  // namespace reportfmt
