/*
 * Turns range texts into lists of inclusive number pairs and tests membership. The list parser
 * cuts the text at commas, the item parser splits at a dash, and the number parser converts each
 * side; hex "0-F,20" gives {0,15} and {32,32}.
 */
#include "project/RangeList.h"

#include <cstring>

bool ParseRangeNumber(const char* text, size_t length, bool hex, uint64_t& out) {
    uint64_t v = 0;
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (hex && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
        else return false;
        // No overflow check: a value beyond 64 bits wraps.
        v = v * (hex ? 16u : 10u) + d;
    }
    // Written only on success, so a failed parse leaves the caller's value alone.
    out = v;
    return true;
}

static bool ParseItem(const char* item, size_t length, bool hex, RangeItem& out) {
    const char* dash = static_cast<const char*>(memchr(item, '-', length));
    if (!dash) {
        uint64_t n = 0;
        if (!ParseRangeNumber(item, length, hex, n)) return false;
        out = {n, n};
        return true;
    }
    uint64_t a = 0, b = 0;
    // An empty side parses as 0: "-5" becomes {0,5}, while "5-" fails because 0 < 5. A second dash
    // fails as a non-digit.
    size_t left = size_t(dash - item);
    if (!ParseRangeNumber(item, left, hex, a)) return false;
    if (!ParseRangeNumber(dash + 1, length - left - 1, hex, b)) return false;
    if (b < a) return false;
    out = {a, b};
    return true;
}

int ParseRangeList(const char* text, bool hex, RangeList& out) {
    if (!text) return 1;
    const char* p = text;
    for (;;) {
        const char* comma = strchr(p, ',');
        size_t length = comma ? size_t(comma - p) : strlen(p);
        // The last item has no such length limit.
        if (comma && length > 31) return 0;
        if (!comma && length == 0) return 1;  // empty last item (or empty text)
        RangeItem item;
        if (!ParseItem(p, length, hex, item)) return 0;
        out.push_back(item);
        if (!comma) return 1;
        p = comma + 1;
    }
}

int RangeListContains(const RangeList& list, uint64_t n) {
    for (const auto& r : list)
        if (r.low <= n && n <= r.high) return 1;
    return 0;
}
