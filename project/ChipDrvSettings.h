// Timing and voltage settings a project may carry for the chip driver on the programmer.
// Both are tables of three-word entries set by property name from project parameters,
// stored as project tags DRVTIME / DRVVOLTAGE and sent with host command 28 when present.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "foundation/LogMsg.h"
#include "platform/CString.h"

class CSerial;

// One entry: the value and two words the programmer defines; the system only carries them.
struct DrvEntry {
    int32_t value = 0;
    int32_t word1 = 0;
    int32_t word2 = 0;
};

// The common shape of both records: a versioned table of entries with a name map.
class CChipDrvEntries : public CLogMsg {
public:
    // 1: the project carries the record (set by Deserialize, cleared by Reset).
    uint32_t m_bPresent = 0;
    std::vector<DrvEntry> m_entries;

    // Every entry and the present flag back to 0.
    void Reset();
    // Empties the stream and writes the version word and every entry; returns 1.
    int Serialize(CSerial& stream) const;
    // 1 when read; 0 when the version word differs (nothing else read or changed).
    // A short stream throws CNVException.
    int Deserialize(CSerial& stream);
    // Name (any case) -> 0, or -3 with a log line when the map lacks it.
    int SetProperty(const char* name, const char* value);
    // The version word this program reads and writes.
    uint32_t Version() const { return m_version; }

protected:
    CChipDrvEntries(uint32_t version, size_t count);
    // Entry index of an upper-cased name, or -1.
    int EntryOf(const CString& upperName) const;
    virtual int32_t ParseValue(const char* text) const = 0;

    std::map<CString, int> m_props;  // upper-case name -> property id
    int m_idBase = 0;                // entry = property id - m_idBase

private:
    uint32_t m_version;
};

// Access, program and erase times and time-outs, in the programmer's units.
class CChipDrvTime : public CChipDrvEntries {
public:
    static constexpr uint32_t kVersion = 2;
    static constexpr size_t kCount = 11;
    CChipDrvTime();

protected:
    int32_t ParseValue(const char* text) const override;
};

// Supply and pin voltages in units of 10 mV (3.3 V is 330).
class CChipDrvVoltage : public CChipDrvEntries {
public:
    static constexpr uint32_t kVersion = 1;
    static constexpr size_t kCount = 10;
    CChipDrvVoltage();

protected:
    int32_t ParseValue(const char* text) const override;
};

// The decimal integer at the start of a text: leading blanks and a sign allowed, reading
// stops at the first other character, no digits gives 0 (the classic atoi, without its
// undefined overflow: the value saturates at the 32-bit limits).
int32_t LeadingDecimal(const char* text);
// A voltage text in volts -> units of 10 mV. The value is scaled by 10,000 and truncated
// before the division by 100, which absorbs the representation error of texts like 3.3.
int32_t VoltageTextTo10mV(const char* text);
