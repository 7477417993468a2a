// What the production code of the device layer (job bookkeeping, UID lists, the
// automatic-handler glue) reads of the loaded project. The loaded project lives above this
// layer and registers itself here; null means no project is loaded.
#pragma once
#include <cstdint>

#include "foundation/FrostidDll.h"
#include "platform/CString.h"

class CKestroDev;
class CSysLog;
class IUIDLog;
struct DownloadUIDSettings;
using UIDLogSettings = DownloadUIDSettings;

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

    // Name of the customer security solution the driver asks for; empty when none. The
    // solution itself is the project's ISecuritySolution (DeviceProject.h).
    virtual CString GetSecuritySolution() = 0;

    // The project's system-event log; null when it has none.
    virtual CSysLog* GetSysLog() = 0;
    // A new execution id for a command event: the project's id generator.
    virtual uint64_t NextCmdExecId() { return NextExecutionId(FrostidDll{}); }

    // Sends the project's chip options to a device with the given adapter-enable mask in
    // place of the project's own: the download's result.
    virtual int DownloadChipOption(CKestroDev& dev, uint32_t adapterMask) = 0;
    // The chip options' flag word (value 4: the insertion mode asks the programmer to
    // sense chips); 0 without a loaded project.
    virtual uint32_t GetChipOptionFlags() { return 0; }
};

IProductionProject* ProductionProject();
void SetProductionProject(IProductionProject* project);
