/*
 * Keeps driver times and voltages as fixed lists of entries, each a value and two further words,
 * under a version number. SetProperty changes one value by name, ignoring letter case: EntryOf
 * finds the index through the table filled by the derived constructor, and the derived ParseValue
 * converts the text, to a whole number for times or to 10 mV units for voltages. Serialize and
 * Deserialize carry the whole list. The stream holds no entry count, so a changed count needs a
 * new version.
 */
#include "project/ChipDrvSettings.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "foundation/Serial.h"

CChipDrvEntries::CChipDrvEntries(uint32_t version, size_t count)
    : m_entries(count), m_version(version) {}

void CChipDrvEntries::Reset() {
    m_bPresent = 0;
    for (auto& e : m_entries) e = DrvEntry{};
}

int CChipDrvEntries::Serialize(CSerial& stream) const {
    stream.ClearBuffer();
    stream << m_version;
    for (const auto& e : m_entries) stream << e.value << e.word1 << e.word2;
    return 1;
}

int CChipDrvEntries::Deserialize(CSerial& stream) {
    uint32_t version = 0;
    stream >> version;
    // Another version leaves the record untouched, but its number has already been taken from the
    // stream.
    if (version != m_version) return 0;
    // Read into a copy so that a short stream leaves the record as it was.
    std::vector<DrvEntry> read(m_entries.size());
    for (auto& e : read) stream >> e.value >> e.word1 >> e.word2;
    m_entries.swap(read);
    m_bPresent = 1;
    return 1;
}

int CChipDrvEntries::EntryOf(const CString& upperName) const {
    auto it = m_props.find(upperName);
    if (it == m_props.end()) return -1;
    // ERASETIME has id 12 with base 10, which gives entry 2. An id outside the list counts as
    // unknown.
    int entry = it->second - m_idBase;
    return entry >= 0 && size_t(entry) < m_entries.size() ? entry : -1;
}

int CChipDrvEntries::SetProperty(const char* name, const char* value) {
    CString key(name ? name : "");
    key.MakeUpper();
    int entry = EntryOf(key);
    if (entry < 0) {
        Log(LOG_ERROR, "Property Name=%s Not Support, Please Check First", name ? name : "");
        return -3;
    }
    m_entries[size_t(entry)].value = ParseValue(value ? value : "");
    return 0;
}

CChipDrvTime::CChipDrvTime() : CChipDrvEntries(kVersion, kCount) {
    static const char* const kNames[kCount] = {
        "ACCESSTIME",     "PROGRAMTIME",    "ERASETIME",      "PROTECTTIME",
        "UNPROTECTTIME",  "LOCKSECURETIME", "PROGRAMTIMEOUT", "ERASETIMEOUT",
        "PROTECTTIMEOUT", "UNPROTECTTIMEOUT", "UNLOCKTIMEOUT"};
    m_idBase = 10;
    for (size_t i = 0; i < kCount; ++i) m_props[kNames[i]] = int(i) + m_idBase;
}

int32_t CChipDrvTime::ParseValue(const char* text) const { return LeadingDecimal(text); }

CChipDrvVoltage::CChipDrvVoltage() : CChipDrvEntries(kVersion, kCount) {
    static const char* const kNames[kCount] = {"VCCR", "VCCE", "VCCP", "VIH",  "VOH",
                                               "VCCS", "VCCH", "VCCL", "VPP1", "VPP2"};
    m_idBase = 0;
    for (size_t i = 0; i < kCount; ++i) m_props[kNames[i]] = int(i);
}

int32_t CChipDrvVoltage::ParseValue(const char* text) const { return VoltageTextTo10mV(text); }

int32_t LeadingDecimal(const char* text) {
    if (!text) return 0;
    errno = 0;
    // Parsing stops at the first non-digit, so "120ms" gives 120 and "abc" gives 0. strtoll
    // saturates on overflow, so the clamps below also cover numbers beyond 64 bits.
    long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

int32_t VoltageTextTo10mV(const char* text) {
    double volts = text ? std::atof(text) : 0.0;
    double scaled = volts * 10000.0;
    if (!std::isfinite(scaled)) return 0;
    if (scaled < 0) {
        // Negative voltages keep their sign (the unsigned form would turn -1 V into a huge
        // positive supply value).
        if (scaled < double(INT64_MIN)) return INT32_MIN;
        // "-1" becomes -10000 and then -100; the division cuts towards zero.
        long long v = (long long)scaled / 100;
        return v < INT32_MIN ? INT32_MIN : int32_t(v);
    }
    if (scaled >= 18446744073709551616.0) return 0;
    // "2.5" becomes 25000 and then 250. Anything finer than 10 mV is cut off, so "1.259" gives
    // 125.
    uint64_t v = uint64_t(scaled);
    return int32_t(uint32_t(v) / 100u);
}
