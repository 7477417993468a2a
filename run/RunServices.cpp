#include "run/RunServices.h"

#include <unistd.h>

#include <cstdio>

#include "devices/sites/DevMng.h"
#include "foundation/CrashDump.h"
#include "foundation/LogMsg.h"
#include "integration/handlers/AutoLink.h"
#include "jobs/JobSerialNumbers.h"
#include "jobs/reports/AdapterCounterFile.h"
#include "jobs/reports/Reporter.h"
#include "perchip/security/SecuritySolutionMng.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/snserver/SNDataFile.h"
#include "perchip/uidlog/UIDLog.h"
#include "platform/Files.h"
#include "project/LoadedProjectLink.h"
#include "project/ProjInfo.h"
#include "project/create/EMMCCreate.h"
#if TESSARO_WITH_MES
#include "integration/mes/AdapterSNExport.h"
#include "integration/mes/FtpReader.h"
#include "integration/mes/Veltra.h"
#endif

CRunServices::CRunServices(RunServiceOptions options) : m_options(options) {}

CRunServices::~CRunServices() { End(); }

void CRunServices::Start() {
    if (m_started) return;
    m_started = true;
    // A crash from here on leaves its dump and a line in the log.
    if (m_options.CrashDump) InstallUnhandledExceptionHandler();
    // What killed instances of this program left (never a running instance's).
    if (m_options.CleanStaleTemp) m_removedTemp = fsx::RemoveStaleTempFiles();
    // The log module's state is made before the loaded project's object, so it outlives
    // it at exit (the project closes its log while it goes).
    GetMainLogPath();
    // The settings, read once for the whole start: every front uses this record.
    GetDevMng().m_setting.Load();
    // The report registers itself with the device layer and the loader when made.
    CReporter::Instance();
    // The loaded project wired into the device layer.
    m_link = std::make_unique<CLoadedProjectLink>(ProjInfo());
    // The loaded project's per-chip services.
    sndata::InstallSerialNumberServices(ProjInfo());
    // The production record's log is checkpointed on a thread of its own, never by the
    // job that commits its chips.
    m_checkpointer = std::make_unique<sndata::CWalCheckpointer>();
    m_checkpointer->Start();
    sndata::ProductionRecord().SetCheckpointer(m_checkpointer.get());
    fsx::MakeDirs(fsx::ProgramFolder() + "/log/UID");   // where the UID log writes
    InstallUIDLog(ProjInfo());
    InstallSecuritySolution(ProjInfo());
    // Handler links by protocol name.
    InstallHandlerFactory();
    // eMMC master-card runs create their projects in the loaded project.
    InstallMCardCreation();
#if TESSARO_WITH_MES
    // Project loads from "ftp://..." paths.
    InstallMesFtpReader();
    // The adapter counter window's export of adapter serial numbers to a workbook.
    AdapterSNExporter() = [](const CString& path, const CString& model, const CString& date,
                             const std::vector<CString>& sns, std::vector<std::string>& messages) {
        AdapterExportResult r = ExportAdapterSNs(path, model, date, sns);
        messages = r.Messages;
        return r.Ok;
    };
#endif
}

void CRunServices::StartMes() {
    if (!m_started || m_mesStarted) return;
    m_mesStarted = true;
    // The customer MES objects the settings choose: owned here until End, the device
    // manager and the loaded project point at them.
#if TESSARO_WITH_MES
    CDevMng& mng = GetDevMng();
    if (mng.m_setting.GetMESManu() == "Veltra" && !mng.m_pMESVeltra) {
        if (CMESVeltraImpl* mes = CreateMESVeltra(&mng)) {
            m_veltra.reset(mes);
            mng.m_pMESVeltra = mes;
            ProjInfo().m_pMESVeltra = mes;
        }
    }
#endif
}

void CRunServices::End() {
    if (!m_started) return;
    m_started = false;
    CDevMng& mng = GetDevMng();
    // The MES objects of this run (a downloaded project file too): nothing points at them
    // once they go.
    if (m_veltra) {
        if (ProjInfo().m_pMESVeltra == m_veltra.get()) ProjInfo().m_pMESVeltra = nullptr;
        if (mng.m_pMESVeltra == m_veltra.get()) mng.m_pMESVeltra = nullptr;
        m_veltra.reset();
    }
    m_mesStarted = false;
    AdapterSNExporter() = nullptr;
    // The handler link, then every site: their link errors still reach an open log.
    if (mng.m_pAutomatic) mng.DisconnectAutomatic(0);
    mng.ReleaseAutoSites(0);
    mng.ReleaseAllDev(QUEUE_CONNECTED);
    mng.ReleaseAllDev(QUEUE_SCANNED);
    // Server records that wait go now if they can; the production record is closed.
    sndata::EndSerialNumberServices();
    // The record is closed (its log copied and synced): its checkpointer stops.
    sndata::ProductionRecord().SetCheckpointer(nullptr);
    if (m_checkpointer) m_checkpointer->Stop();
    m_checkpointer.reset();
    ProjInfo().Clear();
    TheSNProvider().UnloadSNGenerator();
    m_link.reset();
}

void CRunServices::EndProcessKeepingServices(int code, const char* why) {
    GetDevMng().Log(LOG_ERROR, "The program ends without ending its services: %s", why ? why : "");
    DebugTrace("Tessaro: ends without ending its services: %s\n", why ? why : "");
    // Log records are flushed as they are written; what stdio still buffers goes out too.
    std::fflush(nullptr);
    _exit(code);
}

CReporter& CRunServices::Report() const { return CReporter::Instance(); }

CJobSerialNumbers& CRunServices::JobSerialNumbers() const { return TheJobSerialNumbers(); }

const IDownloadProject* CRunServices::Download() const { return m_link ? m_link->Download() : nullptr; }
