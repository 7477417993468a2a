/*
 * Stateless helpers that turn times, counts, ids and status words into report text, and total the
 * failures by message.
 */
#include "jobs/reports/ReportFormat.h"

#include <cstring>

#include "devices/link/KestroDev.h"
#include "jobs/reports/Reporter.h"
#include "platform/Time.h"

namespace reportfmt {

CString Now(const char* separator) {
    const LocalTime t = GetLocalTime();
    return CString::Formatted("%d/%02d/%02d%s%02d:%02d:%02d", t.year, t.month, t.day, separator, t.hour, t.minute,
                              t.second);
}

CString Yield(int pass, int fail) {
    float rate = 0.0f;
    // The zero check avoids a division by zero; 2 passed and 1 failed give 66.667%.
    if (pass + fail != 0) rate = float(static_cast<long double>(pass) * 100.0L / static_cast<long double>(pass + fail));
    return CString::Formatted("%.3f%%", double(rate));
}

CString Hex16(uint64_t value) { return CString::Formatted("%016llX", (unsigned long long)value); }

CString ErrMsg(uint32_t word) { return GetDevErrMsg(uint16_t(word)); }

// The length is capped at 16, so a name that fills the array without a NUL is not read past its
// end.
CString BoardName(const char (&name)[16]) { return CString(name, int(strnlen(name, sizeof(name)))); }

std::map<std::string, int> FailureCounts(const std::vector<SiteReport>& sites) {
    std::map<uint32_t, int> byWord;
    for (const SiteReport& site : sites)
        for (const auto& socket : site.Adapters)
            for (const AdapterStat& a : socket)
                for (const auto& [word, count] : a.ErrCodes) byWord[word] += count;
    std::map<std::string, int> byText;
    // ErrMsg looks at the low 16 bits only, so 0x12001 and 0x2001 share a text and their counts
    // add up here.
    for (const auto& [word, count] : byWord) byText[ErrMsg(word).str()] += count;
    return byText;
}

}  // namespace reportfmt
