// The services of one run of the program, built and installed in one place: the operator
// program (either mode), its server mode with or without a window and the console bench
// start them the same way; each front (windows, Ice servant, console) adds only itself.
//
// Start, in this order: the crash dump, this program's stale temporary files removed, the
// settings (TessaroCfg.ini, read here once per start: the fronts use the record read here
// and read the file no more), the report, the loaded project's link into the device layer,
// the loaded project's per-chip services (serial-number provider and production record
// with the checkpointer of its log, UID log, security solutions), the handler links by
// protocol name, the eMMC master-card project maker, the FTP reader of project loads and
// the adapter counter window's workbook export. StartMes, once the front's log is open (an
// MES that cannot start says why there): the customer MES objects the settings choose.
// End runs in the reverse order: the MES objects, the handler link, the sites released,
// the production record closed and its checkpointer stopped, the loaded project cleared,
// the serial-number generator unloaded, the link removed. The log the services write to is
// closed by the front after End.
#pragma once
#include <memory>

class CJobSerialNumbers;
namespace sndata {
class CWalCheckpointer;
}
class CLoadedProjectLink;
class CMESVeltra;
class CReporter;
class IDownloadProject;

struct RunServiceOptions {
    // The crash dump handler (tests that start the services in a test program leave it off).
    bool CrashDump = true;
    // Removes the temporary files and folders that ended instances of this program left.
    bool CleanStaleTemp = true;
};

class CRunServices {
public:
    explicit CRunServices(RunServiceOptions options = {});
    ~CRunServices();
    CRunServices(const CRunServices&) = delete;
    CRunServices& operator=(const CRunServices&) = delete;

    // Builds and installs the services; a second call does nothing.
    void Start();
    // The MES objects the settings choose ([MES] MESManu "Veltra" with MESEn); a second call
    // does nothing. Call after Start, once the front's log is open.
    void StartMes();
    // Ends what Start and StartMes made, in the reverse order; a second call does nothing.
    // Whatever a front ran on the services (the server's long commands) has ended first.
    void End();
    // For a front whose work did not end within its bound and still uses the services (the
    // loaded project, the sites): the process ends now with code, after a log line saying
    // why, without ending or freeing anything under that work (static objects included).
    // What a kill leaves (temporary files) the next start removes.
    [[noreturn]] void EndProcessKeepingServices(int code, const char* why);

    bool Started() const { return m_started; }
    // The loaded project as downloads see it (null before Start and after End).
    const IDownloadProject* Download() const;
    // The report of the run, as the fronts use it (made by Start).
    CReporter& Report() const;
    // Where the serial numbers of remote jobs come from: the job flow's serial numbers.
    CJobSerialNumbers& JobSerialNumbers() const;
    // The Veltra MES object of this run (null when none).
    CMESVeltra* Veltra() const { return m_veltra.get(); }
    // The checkpointer of the production record's log (null before Start and after End).
    const sndata::CWalCheckpointer* RecordCheckpointer() const { return m_checkpointer.get(); }
    // How many stale temporary files and folders Start removed.
    int RemovedTempEntries() const { return m_removedTemp; }

private:
    RunServiceOptions m_options;
    bool m_started = false;
    bool m_mesStarted = false;
    std::unique_ptr<CLoadedProjectLink> m_link;
    // The production record's log checkpoints, off the job workers: from Start to End.
    std::unique_ptr<sndata::CWalCheckpointer> m_checkpointer;
    // The one owner of the Veltra MES object: made by StartMes, freed by End. The device
    // manager and the loaded project only point at it (cleared before it goes).
    std::unique_ptr<CMESVeltra> m_veltra;
    int m_removedTemp = 0;
};
