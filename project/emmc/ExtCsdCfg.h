// The ExtCSD default table "data/eMMC/extcsd_cfg.json" (per chip and adapter, register
// values that master-card making sets when nothing else did) and its application to a
// device configuration.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "project/emmc/ImgFile.h"

class CLogMsg;

struct ExtCsdEntry {
    std::string chip, adapter;
    std::vector<std::pair<uint32_t, uint8_t>> regs;  // ExtCSD byte address (below 512), value
};

class ExtCsdCfg {
public:
    // "<folder>/data/eMMC/extcsd_cfg.json" (the program folder when folder is empty); the
    // list is emptied first. Registers whose address is not an ExtCSD byte index (0 to 511)
    // or whose value is not "0x.." are left out. Returns 0.
    int Load(const std::string& folder, CLogMsg& log);
    // The first entry of that adapter and chip (case-sensitive): 1, else 0.
    int Find(const std::string& chip, const std::string& adapter, ExtCsdEntry& out) const;

    std::vector<ExtCsdEntry> entries;
};

// Sets the entry's registers whose write flag is not yet 1 (162, 167 with the byte after
// it set to 5, 177, 179; others are logged and skipped), then flags bit 8. Returns 0.
int ConfigExtCSDFromEntry(const ExtCsdEntry& entry, ImgDeviceConfig& config, CLogMsg& log);
