// CProjInfo: the loaded project. One object for the whole run (ProjInfo()) holds every
// record read from a project file and the per-project services: the project logger, the
// chip data buffer, the chip record and options, the driver settings, the security records,
// variables such as $PRJPATH, and the answers for remote clients and the job toolbar.
//
// A project is loaded exactly when the project name is not empty. Loading always starts by
// clearing, so a failed load leaves no project at all.
//
// Threads: a project is loaded on one worker while no job runs. The device layer and the
// site jobs read the members directly (the program keeps jobs from running during a load),
// except the chip data buffer: programmers' reads and writes reach it through the device
// view (ProjDownload.h), which holds the shared side of the data lock for each access.
// Remote-control threads may ask while a load runs: the operations marked "data lock"
// take the shared side of the data lock, which a load, a project creation or Clear
// holds exclusively; they
// wait at most m_nLockWaitMs and then answer as for "no project". The services a load
// calls (report, serial numbers, sites) run on the loading thread and must not call them.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "devices/MesRecords.h"
#include "foundation/FrostidDll.h"
#include "foundation/LogMsg.h"
#include "foundation/SysLog.h"
#include "project/ChecksumExtend.h"
#include "project/ChipData.h"
#include "project/ChipDrvSettings.h"
#include "project/ChipOption.h"
#include "project/ChipSN.h"
#include "project/DataBuffer.h"
#include "project/DrvFeatures.h"
#include "project/EMMCHook.h"
#include "project/FactoryMode.h"
#include "project/ProjFile.h"
#include "project/ProjServices.h"
#include "project/SecurityConfig.h"
#include "project/SpcBuff.h"
#include "project/SysCfg.h"

class CBaseView;
class CSerial;

// The build information a project carries (tag PROJINFO): five texts in this order.
struct ProjBuildInfo {
    CString strBuildVersion;
    CString strBuildTime;
    CString strAuthor;
    CString strDescription;
    CString strBuildOn;

    // Reads the five texts; 0, or -38 when the stream ends early (nothing changes then).
    int Deserialize(CSerial& stream);
    // Empties the stream and writes the five texts; 0, or -38.
    int Serialize(CSerial& stream) const;
    void Clear() { *this = ProjBuildInfo(); }
};

// Indexes into the main window's job table (the job toolbar).
enum : int {
    JOBBTN_BUFFER = 0, JOBBTN_ERASE = 2, JOBBTN_PROGRAM = 3, JOBBTN_BLANKCHECK = 4,
    JOBBTN_VERIFY = 5, JOBBTN_READ = 6, JOBBTN_SECURE = 7, JOBBTN_ILLEGAL = 8,
    JOBBTN_OPTION = 9, JOBBTN_CONFIG = 10, JOBBTN_INFO = 12, JOBBTN_SEPARATOR = 17,
};

// "BlankCheck" 1, "Verify" 2, "Program" 3, "Erase" 4, "Secure" 5, else "Unsupport".
const char* FuncModeName(int number);

class MultiFilesInfo;
class FileImportParaSet;

// One pending project parameter of a project being created (kind "Config", "Option",
// "PartitionTable", "DriverVoltage", "DriverTime", "FileImport" or "eMMC"): the property
// name and its value text; FileImport parameters also carry the file index and the file
// value their value text holds ("{index}{value}"). Set and taken in create/ProjParams.h.
struct ProjectParameter {
    CString strKind;
    CString strName;
    CString strValue;
    CString strFileIndex;
    CString strFileValue;
};

class CProjInfo {
public:
    CProjInfo();
    virtual ~CProjInfo();
    CProjInfo(const CProjInfo&) = delete;
    CProjInfo& operator=(const CProjInfo&) = delete;

    // --- Loading and clearing (data lock, exclusive) ---------------------------------
    // 0, or the first failure code: -7 the file cannot be opened, -3 no project name, the
    // container's and the tag readers' codes, -38 MES checksum mismatch.
    int LoadProject(const CString& path);
    // The same for "ftp://user:password@host:port/path", read into memory through the
    // installed FTP reader (-1 without one, or its failure code). Like a local load it
    // makes the connected sites forget their project.
    int LoadProjectFromFtp(const CString& url);
    // Empties every project record. Returns 0.
    int Clear();
    // Report and event lines of the project that ends; projectChange is true when a load
    // replaces it, false at program exit.
    void SaveReportOnClose(bool projectChange);
    // The task-done event of the system-event log.
    void OnTaskDone(bool programExit);

    // --- Logging through the project logger --------------------------------------------
    int Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Asks a protected project's password before the loaded project is let go: -38 (told
    // to the operator) when it is wrong; else 0, with the password kept in given.
    int CheckPasswordFirst(const CString& path, std::unique_ptr<CPasswdInputer>& given);
    int MessageBox(unsigned flags, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // Opens the main HTML log on path for the project logger with the view as sink.
    int OpenLogFile(const char* path, CBaseView* sink);
    // With [Log] CreateNewLogWhenLoadProj 1 and a project still loaded: a new main log for
    // the project at path. 0 otherwise.
    int OpenProjectLog(const CString& path);

    // --- Variables (own lock: site threads expand file names while others ask) --------
    void SetVariables(const CString& name, const CString& value);
    // The value; an unknown name is entered with an empty value.
    CString GetVariable(const CString& name);
    // Replaces every occurrence of each name by its value, in the names' order.
    void ExpandVariables(CString& text) const;

    // --- Getters -----------------------------------------------------------------------
    bool IsLoaded() const { return !m_strProjName.IsEmpty(); }
    // The data file of the project bar ("" when several); the files with their addresses.
    CString GetImportFilePath() const;
    CString GetFilesInfoText() const;
    CString GetProjDevType() const;
    int GetUIDSettings(UidSettings& out) const;
    CString GetDriverXmlPath() const;
    CString GetDriverDllPath() const;
    // The buffer storage folder from [Buffer] BuffPath; 0, or -3 when it is empty.
    int SetBufferPaths();
    // -38 on a mismatch with the MES record of the configured MES kind; 0 otherwise.
    int CheckMESChecksum();

    // --- Remote clients and the job toolbar (data lock, shared) --------------------
    // Empties the stream; buffer checksum text and the chip texts. -38 without a project.
    int GetProjectInfo(CSerial& stream);
    // Appends the extended information; the chip record's serialisation result.
    int GetProjectInfoExt(CSerial& stream);
    // Job command of the creation parameters' function mode; -1 unknown, -2 none.
    int GetFuncModeCmd();
    int GetFactoryModeCmd();
    // 0 when the chip supports the job command, else -1.
    int IsCmdSupported(int cmd);
    // The job toolbar's buttons; false for an operation without a button.
    bool GetJobButtons(std::vector<int>& buttons);
    // {"DevSN":..,"VIDInfo":..}: the VID information of one site; 0, or -1.
    int SetChipVID(const char* json);
    // The VID information of a site ("" when none).
    CString GetChipVID(const CString& devSN) const;
    // Drops the VID information of one site (it serves one job of that site).
    void ClearChipVID(const CString& devSN);

    // --- Serial numbers (forwarded to the provider and the record builder) ------------
    int FetchSN(uint32_t& index, const char* devText, int socket, CSerial& out);
    int TellSNResult(int index, int result);
    bool IsSNScanGenerator();
    int FetchScannedSN(const char* devText, int socket);
    void WriteSNBuildData(int socket, const char* devText, const SNBuildRecord& record);
    void WriteSNBuildJob(const char* devText, const std::vector<std::pair<int, SNBuildRecord>>& records);

    // Shared side of the data lock for code that reads several members at once; waits at
    // most m_nLockWaitMs (owns_lock() false when it did not get it).
    std::shared_lock<std::shared_timed_mutex> ReadLock();
    // Exclusive side of the data lock, as a load holds it, for project creation (create/),
    // which rebuilds the records in place: held for the creation's whole run, so readers
    // wait for it as for a load. Waits without limit, like a load.
    std::unique_lock<std::shared_timed_mutex> WriteLock();
    // Clear for the holder of WriteLock (-1, nothing cleared, for any other lock).
    int Clear(const std::unique_lock<std::shared_timed_mutex>& held);

    // --- Members ---------------------------------------------------------------------
    CLogMsg m_Logger;                  // project logger
    CProjDataMultiBuffer m_Buffer;     // chip data buffer
    ProjHeader m_Header;
    CProjReader m_Reader{&m_Logger};   // container primitives; holds the directory
    CChipData m_ChipData;
    CChipOption m_ChipOption;
    CChipSpcBuff m_SpcBuff;            // driver configuration block
    CFactoryMode m_FactoryMode;
    CChipSN m_ChipSN;
    CSysCfg m_SysCfg;
    CChipDrvVoltage m_DrvVoltage;
    CChipDrvTime m_DrvTime;
    SecurityConfig m_SecurityCfg;
    ProjBuildInfo m_BuildInfo;
    int m_nGang8 = 0;                  // 1: gang-8 adapters (8 sockets each)
    // Records whose readers live elsewhere, kept as their tag payloads: eMMC options
    // (tag EMMCOPTION, with m_bEMMC), ExtCSD configuration, file-import information.
    std::string m_eMMCOption;
    int m_bEMMC = 0;
    uint32_t m_nEMMCChecksum = 0;      // eMMC creation: sum of the verified partition checksums
    std::unique_ptr<IProjEMMCOption> m_pEMMC = NewProjEMMCOption();  // read from the two tags
    std::string m_ExtCSDCfg;
    std::string m_MultiFilesInfo;
    std::string m_FileInfo;
    std::unique_ptr<MultiFilesInfo> m_pFilesInfo;  // the two tags above, read (imports/FileImport.h)
    // Project creation (create/): the pending parameters in the order they were set, and
    // the file imports of the project being created. Neither is touched by Clear or a load.
    std::vector<ProjectParameter> m_PendingParams;  // under m_ParamLock (create/ProjParams.h)
    std::mutex m_ParamLock;  // a remote client may set parameters while a creation takes them
    std::unique_ptr<FileImportParaSet> m_pImportParas;
    CMESBase m_MES;
    CMESVeltra* m_pMESVeltra = nullptr;  // the customer MES object, when there is one (not owned)
    CreatePara m_CreatePara;
    std::mutex m_ScanLock;             // site-job mutex: one serial-number scan at a time
    std::atomic<uint32_t> m_nOperationCmd{0};  // job command of the open operation window
    CChipCfgFiles m_ChipFiles;
    CString m_strProjName;             // file stem; empty = no project
    CString m_strProjPath;             // full path (or the remote path); empty = no project
    CString m_strAppDir;               // program folder, set at every load
    ChecksumExtend m_ChecksumExt;
    DrvFeatures m_DrvFeatures;
    CSysLog m_SysLog;                  // system-event log; keeps the configuration lines
    // Id generator: bound by the constructor, or by a load when it was not; written only
    // under the exclusive data lock after construction.
    FrostidDll m_IdGen;
    CString m_strProjectId;
    ProjServices m_Services;
    // Wait bound of the data lock for readers, in milliseconds.
    int m_nLockWaitMs = 30000;

private:
    friend class CProjTagReaders;
    int ClearLocked();
    int LoadFromFile(std::FILE* file, const CString& path);
    int ReadAllTags(std::FILE* file);
    // Hands the imported files the project records (MULTIFILESINFO, FILEINFO) to the report.
    void ReportFileImports();
    int LogV(int level, const char* format, va_list ap);
    // Wraps the data as the named event and writes it to the system-event log.
    void WriteSysEvent(const char* name, const std::string& data);

    mutable std::shared_timed_mutex m_DataLock;
    mutable std::mutex m_VarLock;
    std::map<CString, CString> m_Variables;
    mutable std::mutex m_VidLock;
    std::map<CString, CString> m_VIDInfo;  // site serial number -> VID JSON
};

// The one loaded project of the process.
CProjInfo& ProjInfo();
// Replaces it by a fresh object (tests).
void ResetProjInfo();
