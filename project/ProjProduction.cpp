/*
 * Answers the device layer's questions from the loaded project's records, partly straight from
 * CProjInfo and partly through a CProjDownload built on the same project. A getter that reads
 * those records holds the read lock until its return value is made, and a lock it does not get
 * leads to an empty, zero, false or null answer. The chip VID calls and the UID log pointer go
 * without that lock.
 */
#include "project/ProjProduction.h"

#include "devices/link/KestroDev.h"
#include "project/ProjInfo.h"

CProjProduction::CProjProduction(CProjInfo& project) : m_proj(project), m_download(project) {}

CString CProjProduction::GetProjName() {
    auto lock = m_proj.ReadLock();
    return lock.owns_lock() ? m_download.GetProjName() : CString();
}

CString CProjProduction::GetProjDevType() {
    auto lock = m_proj.ReadLock();
    // IsLoaded is asked only once the lock is owned, so the state cannot change between the check
    // and the read.
    return lock.owns_lock() && m_proj.IsLoaded() ? m_download.GetProjDevType() : CString();
}

int CProjProduction::GetGang8() {
    auto lock = m_proj.ReadLock();
    return lock.owns_lock() ? m_proj.m_nGang8 : 0;
}

CString CProjProduction::GetProjectID() {
    auto lock = m_proj.ReadLock();
    // The identifier outlives a Clear (the closing events use it): only a loaded project has one.
    return lock.owns_lock() && m_proj.IsLoaded() ? m_proj.m_strProjectId : CString();
}

uint64_t CProjProduction::NextCmdExecId() {
    auto lock = m_proj.ReadLock();
    // Without the lock a default FrostidDll stands in, so the caller still gets an id and the
    // project's generator is not touched during a load.
    return NextExecutionId(lock.owns_lock() ? m_proj.m_IdGen : FrostidDll{});
}

CString CProjProduction::GetChipVID(const char* siteSN) { return m_proj.GetChipVID(CString(siteSN)); }
void CProjProduction::ClearChipVID(const char* siteSN) { m_proj.ClearChipVID(CString(siteSN)); }

bool CProjProduction::IsUIDSupported() {
    auto lock = m_proj.ReadLock();
    return lock.owns_lock() && m_download.IsUIDSupported();
}

int CProjProduction::GetUIDSettings(UIDLogSettings& settings) {
    auto lock = m_proj.ReadLock();
    return lock.owns_lock() ? m_download.GetUIDSettings(settings) : 0;
}

// The pointer starts as null and stays so until a service is installed.
IUIDLog* CProjProduction::GetUIDLog() { return m_proj.m_Services.pUidLines; }

CString CProjProduction::GetSecuritySolution() {
    auto lock = m_proj.ReadLock();
    CString solution;
    if (lock.owns_lock()) m_proj.m_DrvFeatures.GetSecuritySolution(solution);
    return solution;
}

CSysLog* CProjProduction::GetSysLog() {
    auto lock = m_proj.ReadLock();
    return lock.owns_lock() && m_proj.IsLoaded() ? &m_proj.m_SysLog : nullptr;
}

int CProjProduction::DownloadChipOption(CKestroDev& dev, uint32_t adapterMask) {
    // The options are taken from the project under its lock; the programmer is talked to
    // after the lock is left, so a load never waits behind a site's command.
    CSerial options;
    {
        auto lock = m_proj.ReadLock();
        if (!lock.owns_lock() || !m_proj.IsLoaded()) return -38;
        // A nonzero build result is returned as it is, before anything is sent.
        if (int r = dev.BuildChipOption(&m_download, adapterMask, options)) return r;
    }
    return dev.SendChipOption(options, adapterMask);
}

uint32_t CProjProduction::GetChipOptionFlags() {
    auto lock = m_proj.ReadLock();
    // A project with no flags set also gives 0, so 0 does not show that no project is loaded.
    if (!lock.owns_lock() || !m_proj.IsLoaded()) return 0;
    return m_proj.m_ChipOption.m_optionFlags;
}
