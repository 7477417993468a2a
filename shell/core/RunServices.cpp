#include "shell/core/RunServices.h"

#include <unistd.h>

#include <cstdio>

#include "devices/sites/DevMng.h"
#include "foundation/CrashDump.h"
#include "foundation/LogMsg.h"
#include "integration/handlers/AutoLink.h"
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
    CDevMng& mng = GetDevMng();
    mng.m_setting.Load();
    // The report registers itself with the device layer and the loader when made.
    CReporter::Instance();
    // The loaded project wired into the device layer.
    m_link = std::make_unique<CLoadedProjectLink>(ProjInfo());
    // The loaded project's per-chip services.
    sndata::InstallSerialNumberServices(ProjInfo());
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
#endif
}

void CRunServices::StartMes() {
    if (!m_started || m_mesStarted) return;
    m_mesStarted = true;
    // The customer MES objects the settings choose. Each one is kept by the device manager
    // and the loaded project until End.
#if TESSARO_WITH_MES
    CDevMng& mng = GetDevMng();
    if (mng.m_setting.GetMESManu() == "Veltra" && !mng.m_pMESVeltra) {
        if (CMESVeltraImpl* mes = CreateMESVeltra(&mng)) {
            mng.m_pMESVeltra = mes;
            ProjInfo().m_pMESVeltra = mes;
            m_veltra = mes;
        }
    }
#endif
}

void CRunServices::End() {
    if (!m_started) return;
    m_started = false;
    CDevMng& mng = GetDevMng();
    // The MES objects of this run (a downloaded project file too).
    if (m_veltra) {
        if (ProjInfo().m_pMESVeltra == m_veltra) ProjInfo().m_pMESVeltra = nullptr;
        if (mng.m_pMESVeltra == m_veltra) {
            mng.m_pMESVeltra = nullptr;
            delete m_veltra;
        }
        m_veltra = nullptr;
    }
    m_mesStarted = false;
    // The handler link, then every site: their link errors still reach an open log.
    if (mng.m_pAutomatic) mng.DisconnectAutomatic(0);
    mng.ReleaseAutoSites(0);
    mng.ReleaseAllDev(QUEUE_CONNECTED);
    mng.ReleaseAllDev(QUEUE_SCANNED);
    // Server records that wait go now if they can; the production record is closed.
    sndata::EndSerialNumberServices();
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

const IDownloadProject* CRunServices::Download() const { return m_link ? m_link->Download() : nullptr; }
