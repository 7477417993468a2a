// What the production code of the device layer (job bookkeeping, UID lists, the
// automatic-handler glue) reads of the loaded project. The loaded project lives above this
// layer and registers itself here; null means no project is loaded.
#pragma once
#include <cstdint>

#include "platform/CString.h"

class CKestroDev;
class CSysLog;
class IUIDLog;
struct UIDLogSettings;

class IProductionProject {
public:
    virtual ~IProductionProject() = default;
    // File title; empty when no project is loaded.
    virtual CString GetProjName() = 0;
    // Device type the project was made for.
    virtual CString GetProjDevType() = 0;
    // Non-zero for a gang-8 project.
    virtual int GetGang8() = 0;
    // The project's identifier text for events.
    virtual CString GetProjectID() = 0;

    // The chip-VID record a remote client set for a site (empty when none) and dropping it.
    virtual CString GetChipVID(const char* siteSN) = 0;
    virtual void ClearChipVID(const char* siteSN) = 0;

    // Whether the chip driver reads unique ids, and the driver's own UID settings (1 when
    // it gives them, else 0 with the record untouched).
    virtual bool IsUIDSupported() = 0;
    virtual int GetUIDSettings(UIDLogSettings& settings) = 0;
    virtual IUIDLog* GetUIDLog() = 0;

    // Name of the customer security solution the driver asks for; empty when none.
    virtual CString GetSecuritySolution() = 0;
    // The security solution is loaded and initialised; its certificate and key clients
    // are initialised.
    virtual bool SecurityLoaded() = 0;
    virtual bool CertClientReady() = 0;
    virtual bool KeyClientReady() = 0;
    // Records one chip's result (0 pass, 1 fail) with the certificate service; its result.
    virtual int WriteProgrammingRecord(int result, const char* socketText, const char* siteSN) = 0;
    // Reports one chip's key-burn result (0 pass, 1 fail) to the key service.
    virtual void ReportKeyBurnResult(const char* siteSN, int socketIndex, int user, int result) = 0;

    // The project's system-event log; null when it has none.
    virtual CSysLog* GetSysLog() = 0;

    // Sends the project's chip options to a device with the given adapter-enable mask in
    // place of the project's own: the download's result.
    virtual int DownloadChipOption(CKestroDev& dev, uint32_t adapterMask) = 0;
};

IProductionProject* ProductionProject();
void SetProductionProject(IProductionProject* project);
