// The security sub-commands of device request 164: the one table of codes, their names
// and the flow each needs. The device layer logs and checks readiness with it; the
// security-solution manager dispatches with it.
#pragma once
#include <cstdint>

#include "devices/DeviceProject.h"

struct SecuritySubCommand {
    uint32_t Code;
    const char* Name;     // "SUBCMD_..."
    const char* LogLine;  // "Recv SUBCMD_..."
    SecurityFlow Flow;
};

namespace seccmd {
constexpr uint32_t NandEncode = 0x10000000;
constexpr uint32_t GetRSAData = 0x10000001;
constexpr uint32_t GetTBSData = 0x10000010;
constexpr uint32_t GetDeviceCertViaCSR = 0x10000011;
constexpr uint32_t GetDeviceCertSN = 0x10000012;
constexpr uint32_t GetCACertChain = 0x10000013;
constexpr uint32_t GetDefaultScpAuth = 0x10000014;
constexpr uint32_t GetUpdateScpKey = 0x10000015;
constexpr uint32_t GetDiversifyScpAuth = 0x10000016;
constexpr uint32_t GetRootExternalAuthKey = 0x10000017;
constexpr uint32_t GetRootInternalAuthKey = 0x10000018;
constexpr uint32_t GetRootTransferKey = 0x10000019;
constexpr uint32_t GetSubExternalAuthKey = 0x10000020;
constexpr uint32_t GetSubInternalAuthKey = 0x10000021;
constexpr uint32_t GetSubTransferKey = 0x10000022;
constexpr uint32_t GetEncryptFileData = 0x10000023;
constexpr uint32_t GetDecryptFileData = 0x10000024;
constexpr uint32_t GetMacData = 0x10000025;
constexpr uint32_t GetSpecData = 0x10000026;
constexpr uint32_t GetProductData = 0x10000027;
constexpr uint32_t GetTolvKey = 0x10000028;
}  // namespace seccmd

#define TESSARO_SECCMD(code, name, flow) {code, name, "Recv " name, SecurityFlow::flow}
inline constexpr SecuritySubCommand kSecuritySubCommands[] = {
    TESSARO_SECCMD(seccmd::GetTBSData, "SUBCMD_getTBSData", TpmCert),
    TESSARO_SECCMD(seccmd::GetDeviceCertViaCSR, "SUBCMD_getDeviceCertViaCSR", TpmCert),
    TESSARO_SECCMD(seccmd::GetDeviceCertSN, "SUBCMD_getDeviceCertSN", TpmCert),
    TESSARO_SECCMD(seccmd::GetCACertChain, "SUBCMD_getCACertChain", TpmCert),
    TESSARO_SECCMD(seccmd::GetDefaultScpAuth, "SUBCMD_getDefaultScpAuth", SEIssuing),
    TESSARO_SECCMD(seccmd::GetUpdateScpKey, "SUBCMD_getUpdateScpKey", SEIssuing),
    TESSARO_SECCMD(seccmd::GetDiversifyScpAuth, "SUBCMD_getDiversifyScpAuth", SEIssuing),
    TESSARO_SECCMD(seccmd::GetRootExternalAuthKey, "SUBCMD_getRootExternalAuthKey", SEIssuing),
    TESSARO_SECCMD(seccmd::GetRootInternalAuthKey, "SUBCMD_getRootInternalAuthKey", SEIssuing),
    TESSARO_SECCMD(seccmd::GetRootTransferKey, "SUBCMD_getRootTransferKey", SEIssuing),
    TESSARO_SECCMD(seccmd::GetSubExternalAuthKey, "SUBCMD_getSubExternalAuthKey", SEIssuing),
    TESSARO_SECCMD(seccmd::GetSubInternalAuthKey, "SUBCMD_getSubInternalAuthKey", SEIssuing),
    TESSARO_SECCMD(seccmd::GetSubTransferKey, "SUBCMD_getSubTransferKey", SEIssuing),
    TESSARO_SECCMD(seccmd::GetEncryptFileData, "SUBCMD_getEncryptFileData", SEIssuing),
    TESSARO_SECCMD(seccmd::GetDecryptFileData, "SUBCMD_getDecryptFileData", SEIssuing),
    TESSARO_SECCMD(seccmd::GetMacData, "SUBCMD_getMacData", SEIssuing),
    TESSARO_SECCMD(seccmd::GetSpecData, "SUBCMD_getSpecData", SEIssuing),
    TESSARO_SECCMD(seccmd::GetProductData, "SUBCMD_getProductData", SEIssuing),
    TESSARO_SECCMD(seccmd::GetTolvKey, "SUBCMD_getTolvKey", ChipKey),
};
#undef TESSARO_SECCMD

// The table's entry for a code; null for a code not in it (0x10000000 and 0x10000001
// need no flow and are not in it).
inline const SecuritySubCommand* FindSecuritySubCommand(uint32_t code) {
    for (const SecuritySubCommand& c : kSecuritySubCommands)
        if (c.Code == code) return &c;
    return nullptr;
}
