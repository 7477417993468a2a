/*
 * Applies pending project parameters on top of the chip's settings and serialises the result for
 * the project file. The Config, Option, voltage and time steps share ApplyKind, which takes
 * parameters off the project and hands them to a setter passed as a lambda. SetConfigProperties
 * leaves its block in m_SpcBuff, and SetOptionProperties feeds that block and the data buffer to
 * the checksum, so both must be settled before Option runs. The Set functions return 0 on success,
 * while CDlgSpc::GetDefaults and CSysCfg::Fill report success as 1.
 */
#include "project/create/ChipSettings.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/ChipDlgLibs.h"
#include "project/create/ProjParams.h"
#include "project/imports/ChecksumPlugin.h"

namespace {

// snprintf cuts a text that is too long and still terminates it: size 8 keeps 7 characters. The
// "%s" keeps percent signs in the text from being read as formats.
void CopyText(char* to, size_t size, const std::string& from) { snprintf(to, size, "%s", from.c_str()); }

// The common pattern: take the parameters of the kind one by one and apply each.
template <typename Apply>
int ApplyKind(CProjInfo& project, const char* kind, const char* label, int width, Apply apply, bool* applied) {
    ProjectParameter p;
    // The parameter is already taken off the project when apply sees it, so a refused one is not
    // offered again.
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
    // Lower-casing first lets the search below match ".KO" as well: "dir/Abc.KO" with ext ".xml"
    // gives bin/abc.xml. A name without ".ko" keeps its own ending.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(tolower(c)); });
    size_t ko = name.rfind(".ko");
    if (ko != std::string::npos) name.replace(ko, 3, ext);
    return fsx::Join(kestroFolder, "bin/" + name);
}

// --- The four kinds and SYSTEM --------------------------------------------------------------

int SetConfigProperties(CProjInfo& project, const std::string& kestroFolder, const ChipInfo& chip, CSerial& stream) {
    const std::string xml = ChipDriverFile(kestroFolder, chip, ".xml");
    if (!fsx::IsFile(xml)) {
        // Config parameters asked for a chip without a driver configuration cannot be set:
        // the creation fails rather than make a project without them.
        int refused = 0;
        ProjectParameter p;
        // Unlike ApplyKind, this loop goes on after a refusal, so the log names each Config
        // parameter and none stays pending.
        while (TakeProjectParameter(project, "Config", p)) {
            project.Log(2, "Config Property: %-32s Set Fail, Valued: %s (the chip has no driver configuration %s)",
                        p.strName.GetString(), p.strValue.GetString(), fsx::BaseName(xml).c_str());
            ++refused;
        }
        if (refused) return -3;
        project.Log(1, "%s", "No Config Need To Be Set");
        return 0;
    }
    CDlgSpc cfg(&project);
    cfg.SetDataBuffer(&project.m_Buffer);
    DlgConfigContext& ctx = cfg.Context();
    std::memset(ctx.cfgBlock, 0xFF, sizeof ctx.cfgBlock);
    ctx.enabled = 1;
    ctx.drvParam = chip.nDrvParam;
    ctx.bufferSize = uint32_t(chip.GetBuffSize());
    CopyText(ctx.chipName, sizeof ctx.chipName, chip.strChipName.str());
    CopyText(ctx.adapterName, sizeof ctx.adapterName, chip.strAdapter.str());
    CopyText(ctx.driverXml, sizeof ctx.driverXml, xml);
    int rc = cfg.GetDefaults();
    if (rc != 1) {
        project.Log(2, "%s", "Get Config Default Value Failed");
        return rc == CHIPDLG_NOT_LOADED || rc == CHIPDLG_SHOW_FAILED ? -3 : -38;
    }
    rc = ApplyKind(project, "Config", "Config", 32,
                   [&](const CString& n, const CString& v) { return cfg.SetConfigProperty(n.GetString(), v.GetString()); },
                   nullptr);
    if (rc != 0) return rc;
    if (cfg.GetConfigBlock(stream) != 0) return -38;
    // Reached after the defaults, the parameters and GetConfigBlock have succeeded; an earlier
    // return skips the update of the project's block.
    project.m_SpcBuff.m_bPresent = 1;
    project.m_SpcBuff.Store(stream.GetBuffer());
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
    // A requested type of 0 falls back to type 1; a request for 3 stays 3.
    state.requestedType = opt.m_requestedChecksumType ? opt.m_requestedChecksumType : 1;
    uint8_t block[CChipSpcBuff::kSize];
    project.m_SpcBuff.CopyTo(block);
    uint64_t sum = 0;
    int result = CalcBufferChecksum(cfg, chip, &project.m_Buffer, block, state, &sum, project.m_Logger);
    if (result != 0) {
        project.Log(2, "%s", "Calculate User Buffer Checksum Failed");
        // The plug-in's own code is replaced by -38. The checksum fields keep what LoadDefaults
        // and the parameters gave them, and Serialize below still runs.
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
    // *applied can be true together with a failing rc, when an earlier parameter passed. Nothing
    // is written then, so a caller must look at rc first; values that passed stay set in voltage.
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
    // With no pending parameters the stream is left untouched and rc is 0, which is not an error.
    if (rc == 0 && *applied) {
        timing.m_bPresent = 1;
        timing.Serialize(stream);
    }
    return rc;
}

int GetSystemInfo(CProjInfo& project, const std::string& kestroFolder, CSysCfg& record, CSerial& stream) {
    // The empty password makes Fill leave the digest zero.
    if (record.Fill(fsx::Join(kestroFolder, "packetcfg.ini"), CString()) != 1) {
        project.Log(2, "%s", "Get System Information Failed");
        return -38;
    }
    record.Serialize(stream);
    return 0;
}
