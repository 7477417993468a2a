// The security-solution manager: which customer flow the loaded project uses, and the
// handlers of device request 164's sub-commands (the table is devices/SecurityCommands.h).
#pragma once
#include <atomic>
#include <string>

#include "devices/DeviceProject.h"
#include "perchip/security/SecurityFlows.h"

class CProjInfo;

class SecuritySolutionMng : public ISecuritySolution {
public:
    SecuritySolutionMng() = default;
    SecuritySolutionMng(const SecuritySolutionMng&) = delete;
    SecuritySolutionMng& operator=(const SecuritySolutionMng&) = delete;
    ~SecuritySolutionMng() override { Release(); }

    void SetChipName(const char* chipName) override { m_chipName = chipName ? chipName : ""; }
    // "Ostrel", "Pernix" or "TOLVAN_MET" (any case): attaches and initialises that flow.
    bool Init(const char* solution) override;
    void Release();
    bool IsLoaded() override { return m_initialised; }
    bool IsFlowReady(SecurityFlow flow) override;
    // Checks the reply size, runs the sub-command's handler and answers exactly m bytes:
    // the handler's block at the start, zeros after it.
    int Handle(uint32_t subCommand, const uint8_t* input, uint32_t n, uint32_t m, const char* siteSN,
               uint8_t** answer, uint32_t* answerLength) override;
    int WriteProgrammingRecord(int result, const char* socketText, const char* siteSN) override;
    void ReportKeyBurnResult(const char* siteSN, int socketIndex, int user, int result) override;

    security::TpmCertClient& Tpm() { return m_tpm; }
    security::SEIssuingClient& SE() { return m_se; }
    security::ChipKeyClient& Keys() { return m_keys; }

private:
    security::TpmCertClient m_tpm;
    security::SEIssuingClient m_se;
    security::ChipKeyClient m_keys;
    std::atomic<bool> m_initialised{false};
    std::string m_chipName;
};

// The process's manager; it outlives every job worker that calls it.
SecuritySolutionMng& TheSecuritySolution();
// Gives it to the loaded project (as its ISecuritySolution).
void InstallSecuritySolution(CProjInfo& project);
