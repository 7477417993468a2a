/*
 * Loads default ExtCSD register values from a JSON table and applies one entry of it to a device
 * configuration. Load fills the list, Find copies out the first match, and ConfigExtCSDFromEntry
 * writes its values, leaving registers already flagged for writing as they are. A missing or
 * unparsable file is no error: the list stays empty and Find returns 0.
 */
#include "project/emmc/ExtCsdCfg.h"

#include <json/json.h>

#include <cstdio>

#include "foundation/LogMsg.h"
#include "platform/Files.h"
#include "foundation/JsonText.h"
#include "project/emmc/eMMCOption.h"

int ExtCsdCfg::Load(const std::string& folder, CLogMsg& log) {
    entries.clear();
    const std::string path =
        fsx::Join(folder.empty() ? fsx::ProgramFolder() : folder, "data/eMMC/extcsd_cfg.json");
    std::string text;
    if (!fsx::ReadFile(path, text)) return 0;
    log.Log(1, "eMMC Find Extend CSD Default Config");
    log.Log(1, "eMMC ConfigPath:%s", path.c_str());
    Json::Value root;
    if (!jsontext::Parse(text.c_str(), root) || !root.isObject() || !root["Config"].isArray()) return 0;
    for (const Json::Value& c : root["Config"]) {
        if (!c.isObject()) continue;
        ExtCsdEntry e;
        e.chip = jsontext::AsText(c["ChipName"]);
        e.adapter = jsontext::AsText(c["Adapter"]);
        const Json::Value& regs = c["ExtCSD"];
        if (regs.isArray()) {
            for (const Json::Value& r : regs) {
                if (!r.isObject()) continue;
                const Json::Value& a = r["ByteAddr"];
                // The address indexes the 512 write flags: anything else is not a register.
                if (!a.isIntegral() || a.asInt64() < 0 || a.asInt64() >= int64_t(kExtCSDFlagsSize)) continue;
                unsigned value = 0;
                char tail = 0;
                const std::string v = jsontext::AsText(r["Value"]);
                // The extra %c detects trailing text: "0x1F" converts one item and is accepted,
                // "0x1FG" converts two and is dropped. "0x100" fails the range test, and "31"
                // lacks the prefix.
                if (std::sscanf(v.c_str(), "0x%X%c", &value, &tail) != 1 || value > 0xFF) continue;
                e.regs.emplace_back(uint32_t(a.asInt64()), uint8_t(value));
            }
        }
        // An entry is kept even when none of its registers was usable, so Find can still match it.
        entries.push_back(std::move(e));
    }
    return 0;
}

int ExtCsdCfg::Find(const std::string& chip, const std::string& adapter, ExtCsdEntry& out) const {
    for (const ExtCsdEntry& e : entries)
        if (e.adapter == adapter && e.chip == chip) {
            out = e;
            return 1;
        }
    return 0;
}

int ConfigExtCSDFromEntry(const ExtCsdEntry& entry, ImgDeviceConfig& config, CLogMsg& log) {
    log.Log(0, "Config ExtCSD From Database...");
    for (const auto& [addr, value] : entry.regs) {
        // Since the flag is set below, the first of two values for the same address wins.
        if (addr >= kExtCSDFlagsSize || config.writeFlags[addr] == 1) continue;
        uint32_t pos;
        const char* text;
        // The write flags are indexed by register address, but extCSD is a 211-byte block with
        // positions of its own, so each supported address needs a mapping.
        switch (addr) {
        case 162: pos = EXTCSD_RST_N_FUNCTION, text = "Set RST_N_FUNCTION[162] as 0x%02X automatically"; break;
        case 167: pos = EXTCSD_WR_REL_SET, text = "Set WR_REL_SET[167] as 0x%02X automatically"; break;
        case 177: pos = EXTCSD_BOOT_BUS_CONDITIONS, text = "Set BOOT_BUS_CONDITIONS[177] as 0x%02X automatically"; break;
        case 179: pos = EXTCSD_PARTITION_CFG, text = "Set PARTITION_CFG[179] as 0x%02X automatically"; break;
        default:
            log.Log(1, "Not Support ByteAddr[%d]", int(addr));
            continue;
        }
        config.writeFlags[addr] = 1;
        config.extCSD[pos] = value;
        if (addr == 167) config.extCSD[EXTCSD_WR_REL_MARK] = 5;
        log.Log(1, text, value);
    }
    // Set even when every register of the entry was skipped.
    config.flags |= 0x100;
    return 0;
}
