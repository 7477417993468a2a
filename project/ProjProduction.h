// The loaded project as the device layer's production code reads it
// (devices/ProductionProject.h): command events, UID lists, adapter-enable changes and the
// automatic handler's questions. A view over a CProjInfo; the caller owns it and makes it
// the device layer's project with SetProductionProject.
//
// Threads: site jobs, remote clients and the handler ask at any time. Every answer that
// reads the project's records takes the shared side of the project's data lock (bounded
// by CProjInfo::m_nLockWaitMs) and answers as for "no project" when it does not get it;
// a chip-option download builds its stream under it and sends after leaving it, so the
// options sent are one project's and a load never waits for a programmer. The chip-VID records and the system-event
// log have locks of their own. None of this may be asked from the loading thread (the
// services a load calls), which holds the lock exclusively.
#pragma once
#include "devices/ProductionProject.h"
#include "project/ProjDownload.h"

class CProjInfo;

class CProjProduction : public IProductionProject {
public:
    explicit CProjProduction(CProjInfo& project);

    CString GetProjName() override;
    CString GetProjDevType() override;
    int GetGang8() override;
    CString GetProjectID() override;
    CString GetChipVID(const char* siteSN) override;
    void ClearChipVID(const char* siteSN) override;
    bool IsUIDSupported() override;
    int GetUIDSettings(UIDLogSettings& settings) override;
    // The UID log installed as the project's service (ProjServices::pUidLines).
    IUIDLog* GetUIDLog() override;
    CString GetSecuritySolution() override;
    // The project's system-event log while a project is loaded.
    CSysLog* GetSysLog() override;
    // From the project's id generator (the id plug-in when the project object or a load
    // bound it); the process's own ids while a load holds the project.
    uint64_t NextCmdExecId() override;
    // -38 without a loaded project (nothing is sent).
    int DownloadChipOption(CKestroDev& dev, uint32_t adapterMask) override;
    uint32_t GetChipOptionFlags() override;

private:
    CProjInfo& m_proj;
    CProjDownload m_download;   // the records as a download reads them
};
