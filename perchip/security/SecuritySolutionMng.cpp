/*
 * Routes security sub-commands to one of three customer flows and turns the handler's block into a
 * reply of fixed size. Init attaches and initialises the flow that the solution name selects;
 * until that succeeds, Handle refuses everything except the signing request. Handlers fill a local
 * vector, and Handle copies it into a new array that passes to the caller. Flow state lives in the
 * client members, while m_initialised gates them all.
 */
#include "perchip/security/SecuritySolutionMng.h"

#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

#include "devices/SecurityCommands.h"
#include "foundation/LogMsg.h"
#include "perchip/security/SecurityCodec.h"
#include "project/ProjInfo.h"

// The chip name must be set before this call, because the Pernix branch passes it on. An unknown
// or null name attaches nothing and returns false.
bool SecuritySolutionMng::Init(const char* solution) {
    const char* name = solution ? solution : "";
    bool ok = false;
    if (::strcasecmp(name, "Ostrel") == 0) {
        // AttachDll reports success as 1 but the initialisers report it as 0, and && keeps a flow
        // from being initialised without its library.
        ok = m_tpm.AttachDll() == 1 && m_tpm.DoInitOnce() == 0;
    } else if (::strcasecmp(name, "Pernix") == 0) {
        ok = m_se.AttachDll() == 1 && m_se.Init(m_chipName) == 0;
    } else if (::strcasecmp(name, "TOLVAN_MET") == 0) {
        ok = m_keys.AttachDll() == 1 && m_keys.Init() == 0;
    }
    if (ok) m_initialised = true;
    GlobalLog().Log(LOG_NORMAL, "Run Init, Rtn = %d", ok ? 1 : 0);
    return ok;
}

// The flag drops first, so IsFlowReady already refuses while the flows are being torn down.
void SecuritySolutionMng::Release() {
    m_initialised = false;
    m_tpm.Release();
    m_se.Release();
    m_keys.Release();
}

bool SecuritySolutionMng::IsFlowReady(SecurityFlow flow) {
    if (!m_initialised) return false;
    switch (flow) {
    case SecurityFlow::TpmCert: return m_tpm.Ready();
    case SecurityFlow::SEIssuing: return m_se.Ready();
    case SecurityFlow::ChipKey: return m_keys.Ready();
    }
    return false;
}

int SecuritySolutionMng::Handle(uint32_t sub, const uint8_t* input, uint32_t n, uint32_t m, const char* siteSN,
                                uint8_t** answer, uint32_t* answerLength) {
    *answer = nullptr;
    *answerLength = 0;
    // The reply size comes from the programmer: checked before anything is allocated.
    if (m == 0 || m > security::kMaxReplySize) {
        GlobalLog().Log(LOG_ERROR, "Security SubCmd=0x%08X: reply size %u is out of range (1..%u)", sub, m,
                        security::kMaxReplySize);
        return -1;
    }
    // Signing belongs to no flow, so it is answered before the table lookup and the readiness
    // check. Its handler allocates the m bytes itself.
    if (sub == seccmd::GetRSAData) {
        int r = security::HandleGetRSAData(input, n, m, answer);
        if (r == 0) *answerLength = m;
        return r;
    }
    const SecuritySubCommand* command = FindSecuritySubCommand(sub);
    if (!command) {
        GlobalLog().Log(LOG_ERROR, "Security SubCmd=0x%08X is not supported", sub);
        return -26;
    }
    if (!IsFlowReady(command->Flow)) {
        GlobalLog().Log(LOG_ERROR, "%s refused: its security flow is not ready", command->Name);
        return -38;
    }
    const std::string site = siteSN ? siteSN : "";
    std::vector<uint8_t> block;
    int r = -1;
    switch (sub) {
    case seccmd::GetTBSData: r = m_tpm.HandleGetTBSData(input, n, block); break;
    case seccmd::GetDeviceCertViaCSR: r = m_tpm.HandleGetDeviceCertViaCSR(input, n, site, block); break;
    case seccmd::GetDeviceCertSN: r = m_tpm.HandleGetDeviceCertSN(input, n, site, block); break;
    case seccmd::GetCACertChain: r = m_tpm.HandleGetCACertChain(block); break;
    case seccmd::GetSpecData: r = m_se.HandleGetSpecData(block); break;
    case seccmd::GetProductData: r = m_se.HandleGetProductData(block); break;
    case seccmd::GetTolvKey: r = m_keys.HandleGetSyncChipKey(input, n, site, block); break;
    // Whatever else the table accepts goes to the issuing library's own command table.
    default: r = m_se.HandleLibraryCommand(sub, input, n, block); break;
    }
    if (r != 0) return r;
    if (block.size() > m) {
        GlobalLog().Log(LOG_ERROR, "%s: the reply of %zu bytes does not fit the %u bytes asked for", command->Name,
                        block.size(), m);
        std::fill(block.begin(), block.end(), 0);
        return -27;
    }
    // A failed allocation becomes a return code here instead of an exception. With m = 64 and a
    // block of 35 bytes, the last 29 bytes stay zero.
    auto* out = new (std::nothrow) uint8_t[m];
    if (!out) return -21;
    std::memset(out, 0, m);
    if (!block.empty()) std::memcpy(out, block.data(), block.size());
    std::fill(block.begin(), block.end(), 0);  // keys do not linger in freed memory
    *answer = out;
    *answerLength = m;
    return 0;
}

int SecuritySolutionMng::WriteProgrammingRecord(int result, const char* socketText, const char* siteSN) {
    return m_tpm.WriteProgrammingRecord(siteSN ? siteSN : "", result, socketText ? socketText : "");
}

// Without a ready key flow the report is dropped silently, and the library's result is not passed
// back.
void SecuritySolutionMng::ReportKeyBurnResult(const char* siteSN, int socketIndex, int /*user*/, int result) {
    if (IsFlowReady(SecurityFlow::ChipKey)) m_keys.ReportKeyBurnResult(siteSN ? siteSN : "", socketIndex, result);
}

SecuritySolutionMng& TheSecuritySolution() {
    static SecuritySolutionMng manager;
    return manager;
}

void InstallSecuritySolution(CProjInfo& project) { project.m_Services.pSecurity = &TheSecuritySolution(); }
