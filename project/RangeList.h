// Range lists: "1,3-7,20" (decimal) or "0-F,20" (hexadecimal, no "0x") name sets of
// numbers such as the algorithm numbers an entry of driver extension data applies to.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct RangeItem {
    uint64_t low = 0;
    uint64_t high = 0;
    bool operator==(const RangeItem&) const = default;
};
using RangeList = std::vector<RangeItem>;

// Appends the ranges of the text to the list. Items are separated by ","; an item is a
// number n ({n, n}) or "a-b" with a <= b. An empty item between commas counts as 0; an
// empty last item adds nothing. An item followed by a comma holds at most 31 characters.
// The first invalid item ends the parse with 0, keeping the ranges appended before it;
// otherwise 1.
int ParseRangeList(const char* text, bool hex, RangeList& out);
// 1 when low <= n <= high for some range, else 0.
int RangeListContains(const RangeList& list, uint64_t n);
// A whole text as one number: decimal digits only, or hexadecimal digits without "0x".
// The empty text is 0. Values accumulate in 64 bits. false for any other character.
bool ParseRangeNumber(const char* text, size_t length, bool hex, uint64_t& out);
