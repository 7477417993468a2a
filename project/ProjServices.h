// Services of the upper layers that the loaded project calls: the serial-number provider
// and production-record builder, the UID log, the security-solution manager and the
// device manager. They live above this layer and install themselves into the loaded
// project (CProjInfo::m_Services); a service not installed (tests, tools) is skipped as
// described at each call. Fakes for tests: tests/support/project/ProjFakes.h.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "devices/DeviceProject.h"  // ISecuritySolution: the security-solution manager
#include "platform/CString.h"
#include "project/SNBuildRecord.h"

class CChipSN;
class CSerial;
class IUIDLog;  // devices/ISNClient.h: the UID log's line writer for the site jobs

// The project's serial-number provider.
class ISNProvider {
public:
    virtual ~ISNProvider() = default;
    // The chip of the loaded project.
    virtual void SetChipName(const char* chipName) = 0;
    // Writes the project's own serial-number configuration as an SNC file at path (with a
    // provider of its own, leaving this one as it is); true when written.
    virtual bool ConvertProjectSNCfg(const CChipSN& cfg, const char* chipName, const char* path) = 0;
    // Loads an SNC file into this provider; true on success.
    virtual bool LoadSNCFile(const char* path) = 0;
    // Binds the generator named by the loaded configuration; true when bound.
    virtual bool LoadSNGenerator() = 0;
    // Collects the generator's configuration into the context; true on success.
    virtual bool SaveSNGerCtrlsValue() = 0;
    // Releases the generator.
    virtual void UnloadSNGenerator() = 0;
    // Releases the configuration buffer and resets the context.
    virtual void ResetContext() = 0;
    // The project names an SNC file instead of carrying a configuration: 0 applied, -1.
    virtual int LoadSNCForSNCMode(const char* path) = 0;

    // Job flow (locked by the provider): the serial-number data of one socket. 0 with the
    // data in out and the index; -44 no serial number; -45 range used up.
    virtual int FetchSN(uint32_t& index, const char* devText, int socket, CSerial& out) = 0;
    // result 1 passed, 0 failed.
    virtual int TellSNResult(int index, int result) = 0;
    virtual bool IsSNScanGenerator() = 0;
    // 0 ready, -47 scan failed, -48 cancelled.
    virtual int FetchScannedSN(const char* devText, int socket) = 0;
};

// The production-record builder of serial numbers.
class ISNDataFileBuilder {
public:
    virtual ~ISNDataFileBuilder() = default;
    virtual void WriteSNBuildData(int socket, const char* devText, const SNBuildRecord& record) = 0;
    // A job's passed chips of one site, (socket, record) each; by default one by one.
    virtual void WriteSNBuildJob(const char* devText, const std::vector<std::pair<int, SNBuildRecord>>& records) {
        for (const auto& r : records) WriteSNBuildData(r.first, devText, r.second);
    }
};

// The UID log of the project.
class IUidLog {
public:
    virtual ~IUidLog() = default;
    // Starts the UID log of the project.
    virtual int Open(const char* projectName) = 0;
};

// What the loaded project needs of the device manager.
class IProjSites {
public:
    virtual ~IProjSites() = default;
    // Every connected site forgets the project it last received.
    virtual void ClearSitesProjectInfo() = 0;
    // Saves the adapter information of the connected sites.
    virtual void SaveAdapterInfo() = 0;
    // The device type of the first connected site; empty when none is connected.
    virtual CString GetConnectedDevType() = 0;
};

struct ProjServices {
    ISNProvider* pSN = nullptr;
    ISNDataFileBuilder* pSNData = nullptr;
    IUidLog* pUidLog = nullptr;
    IUIDLog* pUidLines = nullptr;   // the same UID log as the device layer writes to it
    ISecuritySolution* pSecurity = nullptr;
    IProjSites* pSites = nullptr;
};
