// What the device layer needs of the loaded project while a programmer's command runs:
// the chip data buffer, file-name variables, the driver configuration block and the
// security-provisioning solution. The loaded project lives above this layer and
// registers itself here; null means no project is loaded.
#pragma once
#include <cstdint>

#include "platform/CString.h"

class IDataBuffer;

// The customer security-provisioning flows.
enum class SecurityFlow { TpmCert, SEIssuing, ChipKey };

class ISecuritySolution {
public:
    virtual ~ISecuritySolution() = default;
    // At a project load: the project's chip, then the solution the project names; Init
    // gives false when the solution could not be started.
    virtual void SetChipName(const char* /*chipName*/) {}
    virtual bool Init(const char* /*solution*/) { return true; }
    // A security solution is loaded and initialised.
    virtual bool IsLoaded() = 0;
    // The flow's client is initialised.
    virtual bool IsFlowReady(SecurityFlow flow) = 0;
    // Runs the handler of a security sub-command: input of n bytes, m answer bytes asked
    // for. 0 with *answer (new[]) and *answerLength set; otherwise a failure code
    // (-21 no memory, -27 short answer, anything else a refusal).
    virtual int Handle(uint32_t subCommand, const uint8_t* input, uint32_t n, uint32_t m, const char* siteSN,
                       uint8_t** answer, uint32_t* answerLength) = 0;
    // Commits of a counted job's chips (result 0 pass, 1 fail): a record with the
    // certificate service (socket text "SKT%d"; its result, -1 when not done) and a
    // key-burn result for the key service.
    virtual int WriteProgrammingRecord(int result, const char* socketText, const char* siteSN) { return -1; }
    virtual void ReportKeyBurnResult(const char* siteSN, int socketIndex, int user, int result) {}
};

class IDeviceProject {
public:
    virtual ~IDeviceProject() = default;
    // The chip data buffer; null when the project has none.
    virtual IDataBuffer* DataBuffer() = 0;
    // Replaces every variable name in text by its value ("$PRJPATH", ...).
    virtual void ExpandVariables(CString& text) = 0;
    // The programmer sent its driver configuration block: the block is marked present and,
    // when block is not null, its 1024 bytes replace the project's.
    virtual void SetDriverConfig(const uint8_t* block) = 0;
    // The security solution object (null when the project has none).
    virtual ISecuritySolution* Security() = 0;
};

IDeviceProject* DeviceProject();
void SetDeviceProject(IDeviceProject* project);
