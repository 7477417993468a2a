#include "project/create/ChipSettings.h"

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/create/ProjParams.h"
#include "project/imports/ChecksumPlugin.h"

namespace {

// Hexadecimal text, two digits a byte; false for an odd count or another character.
bool HexToBytes(const CString& text, std::vector<uint8_t>& out) {
    const std::string& s = text.str();
    out.clear();
    if (s.size() % 2) return false;
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return true;
}

void CopyText(char* to, size_t size, const std::string& from) { snprintf(to, size, "%s", from.c_str()); }

// The common pattern: take the parameters of the kind one by one and apply each.
template <typename Apply>
int ApplyKind(CProjInfo& project, const char* kind, const char* label, int width, Apply apply, bool* applied) {
    ProjectParameter p;
    while (TakeProjectParameter(project, kind, p)) {
        int rc = apply(p.strName, p.strValue);
        if (rc != 0) {
            project.Log(2, "%s Property: %-*s Set Fail, Valued: %s", label, width, p.strName.GetString(), p.strValue.GetString());
            return rc;
        }
        project.Log(0, "%s Property: %-*s Set Pass, Valued: %s", label, width, p.strName.GetString(), p.strValue.GetString());
        if (applied) *applied = true;
    }
    return 0;
}

}  // namespace

std::string ChipDriverFile(const std::string& kestroFolder, const ChipInfo& chip, const char* ext) {
    std::string name = fsx::BaseName(chip.strAlgoFile.str());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(tolower(c)); });
    size_t ko = name.rfind(".ko");
    if (ko != std::string::npos) name.replace(ko, 3, ext);
    return fsx::Join(kestroFolder, "bin/" + name);
}

// --- CDriverConfig -----------------------------------------------------------------------

CDriverConfig::CDriverConfig(CProjInfo& project) : m_proj(project) {
    ctx.abiVersion = KADREL_ABI_VERSION;
    const std::string path = fsx::Join(fsx::ProgramFolder(), "libkadrel.so");
    m_lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_lib) project.Log(2, "Open DLL Failed : %s , ErroNo=%d", path.c_str(), errno);
}

CDriverConfig::~CDriverConfig() {
    if (m_lib) dlclose(m_lib);
}

int CDriverConfig::GetDefaults() {
    auto fn = m_lib ? reinterpret_cast<int (*)(DlgConfigContext*)>(dlsym(m_lib, "GetDlgCfgDefaultValue")) : nullptr;
    if (!fn) return -3;
    return fn(&ctx);
}

int CDriverConfig::SetConfigProperty(const CString& name, const CString& value) {
    std::vector<uint8_t> bytes;
    if (!HexToBytes(value, bytes)) {
        m_proj.Log(2, "%s", "Str2Hex Property Value Is Invalid, Please Check It");
        return -3;
    }
    std::string lower = name.str();
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(tolower(c)); });
    if (lower.find("sramorgchksum") != std::string::npos) {
        uint32_t v = 0;
        for (uint8_t b : bytes) v = v << 8 | b;
        if (v != ctx.sramOrgChecksum) {
            m_proj.Log(2, "%s", "SRAMOrgChkSum Compare Failed, Please Check It First");
            m_proj.Log(2, "SRAMOrgChkSum Current=%08X", ctx.sramOrgChecksum);
            return -101;
        }
        return 0;
    }
    if (lower.find("dramorgchksum") != std::string::npos) {
        if (bytes.size() != 1) {
            m_proj.Log(2, "%s", "DRAMOrgChkSum Property Value Is Invalid, Please Check It");
            return -3;
        }
        if (bytes[0] != ctx.dramOrgChecksum) {
            m_proj.Log(2, "%s", "DRAMOrgChkSum Compare Failed, Please Check It First");
            m_proj.Log(2, "DRAMOrgChkSum Current=%02X", ctx.dramOrgChecksum);
            return -101;
        }
        return 0;
    }
    if (size_t at = lower.find("sram["); at != std::string::npos) {
        long start = -1, end = -1;
        char close = 0;
        // The range must lie inside the block.
        if (sscanf(lower.c_str() + at + 4, "[%ld-%ld%c", &start, &end, &close) != 3 || close != ']' || start < 0 ||
            end > 1023 || end < start || size_t(end - start + 1) != bytes.size()) {
            m_proj.Log(2, "%s", "SRAM Property Value Is Invalid, Please Check It");
            return -3;
        }
        std::memcpy(ctx.config + start, bytes.data(), bytes.size());
        return 0;
    }
    if (size_t at = lower.find("dram["); at != std::string::npos) {
        unsigned long long start = 0, end = 0;
        char close = 0;
        if (sscanf(lower.c_str() + at, "dram[%llx-%llx%c", &start, &end, &close) != 3 || close != ']' || end < start ||
            end - start + 1 != bytes.size()) {
            m_proj.Log(2, "%s", "DRAM Property Value Is Invalid, Please Check It");
            return -3;
        }
        if (m_proj.m_Buffer.Write(start, bytes.data(), bytes.size()) != int64_t(bytes.size())) {
            m_proj.Log(2, "%s", "DRAM Property Value Is Invalid, Please Check It");
            return -3;
        }
        return 0;
    }
    m_proj.Log(2, "Property Name Is Not Support, Please Check It: %s", name.GetString());
    return -3;
}

int CDriverConfig::GetConfigBlock(CSerial& stream) const {
    stream.ClearBuffer();
    stream.SerialInBuff(sizeof ctx.config, ctx.config);
    return 0;
}

// --- The four kinds and SYSTEM --------------------------------------------------------------

int SetConfigProperties(CProjInfo& project, const std::string& kestroFolder, const ChipInfo& chip, CSerial& stream) {
    CDriverConfig cfg(project);
    std::memset(cfg.ctx.config, 0xFF, sizeof cfg.ctx.config);
    const std::string xml = ChipDriverFile(kestroFolder, chip, ".xml");
    if (!fsx::IsFile(xml)) {
        project.Log(1, "%s", "No Config Need To Be Set");
        return 0;
    }
    cfg.ctx.cfgRequest = 1;
    cfg.ctx.driverParam = chip.nDrvParam;
    cfg.ctx.bufferSize = uint32_t(chip.GetBuffSize());
    CopyText(cfg.ctx.chipName, sizeof cfg.ctx.chipName, chip.strChipName.str());
    CopyText(cfg.ctx.adapterName, sizeof cfg.ctx.adapterName, chip.strAdapter.str());
    CopyText(cfg.ctx.driverXmlPath, sizeof cfg.ctx.driverXmlPath, xml);
    int rc = cfg.GetDefaults();
    if (rc != 1) {
        project.Log(2, "%s", "Get Config Default Value Failed");
        return rc == -3 ? -3 : -38;
    }
    rc = ApplyKind(project, "Config", "Config", 32,
                   [&](const CString& n, const CString& v) { return cfg.SetConfigProperty(n, v); }, nullptr);
    if (rc != 0) return rc;
    cfg.GetConfigBlock(stream);
    project.m_SpcBuff.m_bPresent = 1;
    if (stream.GetLength() == CChipSpcBuff::kSize) project.m_SpcBuff.Store(stream.GetBuffer());
    return 0;
}

int SetOptionProperties(CProjInfo& project, const StdMesCfg& cfg, const ChipInfo& chip, CSerial& stream) {
    CChipOption& opt = project.m_ChipOption;
    int rc = opt.LoadDefaults(&cfg, chip);
    if (rc != 0) {
        project.Log(2, "%s", "Get Option Default Value Failed");
        return rc;
    }
    rc = ApplyKind(project, "Option", "Option", 32,
                   [&](const CString& n, const CString& v) { return opt.SetProperty(n.GetString(), v.GetString()); },
                   nullptr);
    if (rc != 0) return rc;

    BufferChecksumState state;
    state.requestedType = opt.m_requestedChecksumType ? opt.m_requestedChecksumType : 1;
    uint8_t block[CChipSpcBuff::kSize];
    project.m_SpcBuff.CopyTo(block);
    uint64_t sum = 0;
    int result = CalcBufferChecksum(cfg, chip, &project.m_Buffer, block, state, &sum, project.m_Logger);
    if (result != 0) {
        project.Log(2, "%s", "Calculate User Buffer Checksum Failed");
        result = -38;
    } else {
        opt.m_bufferChecksum = sum;
        opt.m_checksumType = state.requestedType;
        opt.m_requestedChecksumType = state.requestedType;
        opt.m_secondChecksum = state.secondValue;
        opt.m_checksumName = state.checksumName;
        opt.m_checksumNameCount = int32_t(state.nameCount);
        project.m_ChecksumExt = state.show;
    }
    opt.Serialize(stream);
    return result;
}

int SetDriverVoltageProperties(bool* applied, CProjInfo& project, CChipDrvVoltage& voltage, CSerial& stream) {
    *applied = false;
    int rc = ApplyKind(project, "DriverVoltage", "DriverVoltage", 25,
                       [&](const CString& n, const CString& v) { return voltage.SetProperty(n.GetString(), v.GetString()); },
                       applied);
    if (rc == 0 && *applied) {
        voltage.m_bPresent = 1;
        voltage.Serialize(stream);
    }
    return rc;
}

int SetDriverTimeProperties(bool* applied, CProjInfo& project, CChipDrvTime& timing, CSerial& stream) {
    *applied = false;
    int rc = ApplyKind(project, "DriverTime", "DriverTime", 28,
                       [&](const CString& n, const CString& v) { return timing.SetProperty(n.GetString(), v.GetString()); },
                       applied);
    if (rc == 0 && *applied) {
        timing.m_bPresent = 1;
        timing.Serialize(stream);
    }
    return rc;
}

int GetSystemInfo(CProjInfo& project, const std::string& kestroFolder, CSysCfg& record, CSerial& stream) {
    if (record.Fill(fsx::Join(kestroFolder, "packetcfg.ini"), CString()) != 1) {
        project.Log(2, "%s", "Get System Information Failed");
        return -38;
    }
    record.Serialize(stream);
    return 0;
}
