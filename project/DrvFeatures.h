// The driver features of a project (tag 106): a JSON text that says whether the chip
// driver can read chip unique ids, the project's UID settings, and which customer security
// solution the project uses.
//   {"UIDSupport":1, "UIDEn":1, "UIDMODE":2, "ENDTYPE":0, "SwapUnits":4,
//    "SecuritySolution":"..."}
#pragma once
#include <cstdint>

#include "platform/CString.h"
#include "project/ChipInfo.h"

struct StdMesCfg;

// The project's counterparts of the settings of section UID of the settings file.
struct UidSettings {
    int32_t nUIDEn = 0;
    int32_t nUIDMode = 0;
    int32_t nEndType = 0;
    uint32_t nSwapUnit = 0;
};

struct DrvFeatures {
    CString strJson;                       // the feature JSON
    CString strJson2;                      // kept, not read here
    const StdMesCfg* pMesCfg = nullptr;    // set by project creation; not owned
    ChipInfo chip;                         // set by project creation

    void SetJson(const CString& json) { strJson = json; }
    void SetChipInfo(const StdMesCfg* settings, const ChipInfo& info) {
        pMesCfg = settings;
        chip = info;
    }
    // Empty texts, no settings, a reset chip record.
    void Clear() { *this = DrvFeatures(); }

    // 1 when "UIDSupport" is 1 or true; 0 otherwise (also for a text that does not parse).
    int IsUIDSupported() const;
    // 1 when UIDs are supported and all four UID members are numbers (SwapUnits not
    // negative); else 0 with out unchanged.
    int GetUIDSettings(UidSettings& out) const;
    // Empties out; true with the text of "SecuritySolution" when the member exists.
    bool GetSecuritySolution(CString& out) const;
    // The feature JSON of a new project: {"UIDSupport": <from the driver's extension
    // data>} in the styled layout. Returns 1.
    int BuildJson(CString& out) const;
};

// Whether the chip's driver lists its algorithm number under UID support in the driver's
// extension data; false without a settings record.
bool IsUIDSupportedByExtData(const DrvFeatures& features);
