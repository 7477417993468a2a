// Extra checksum information a checksum plug-in wants shown next to the buffer checksum
// (project tag 102): name/value pairs parsed from the plug-in's JSON.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/CString.h"

struct ChecksumExtend {
    CString json;          // the text the pairs came from
    int32_t enabled = 0;   // 1 when the project carries checksum extension information
    std::vector<std::pair<CString, CString>> pairs;

    void Reset();
    // {"ChecksumToShow":[{"Name":..,"Value":..},...]} -> the pairs; a null member gives no
    // pairs. 1, or 0 when the text does not parse, the member is missing, or it is neither
    // null nor an array of objects.
    int ParseShowJson(const char* text);
    // The pairs as {"ChecksumExtend":[{"Name":..,"Value":..},...]}; 0 when not enabled.
    int ToJson(CString& out) const;
    // Appends "   ([name:value]...)"; 0 and nothing appended when not enabled.
    int Format(CString& text) const;
};
