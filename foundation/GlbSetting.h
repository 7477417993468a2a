// GlbSetting: the in-memory form of the general settings file TessaroCfg.ini in the program
// folder (plus the five Config keys of mes/ExcelMes.ini and the current language).
//
// Loaded once at start-up, read by every subsystem, saved whole by the settings dialogs.
// Member names are the file's key names. A text value is kept to 259 characters (the site
// map excepted: it is read whole, so a long map survives a save and a load).
//
// A file that cannot be read or is malformed gives the defaults, a log line, and a record
// that refuses to save: a save only ever starts from a successful load, so a damaged file
// is never replaced by defaults behind the operator's back.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/CString.h"

class CIniFile;

// Site alias -> the automatic handler's name for that site, ordered by alias.
using SiteMapTable = std::map<CString, CString>;

// Parses the file form "<alias,handler><alias,handler>...": characters outside "<...>" are
// ignored, a second ',' inside a pair is ignored, a pair needs both texts to count, a
// repeated alias takes the later name, an unclosed last pair counts when complete.
void ParseSiteMap(const CString& text, SiteMapTable& map);
CString FormatSiteMap(const SiteMapTable& map);
// Splits at commas keeping empty pieces, but a comma at the very end adds none.
void SplitMachTypes(const CString& text, std::vector<CString>& list);

struct KProtocalCfg {
    CString Comm;
    int CommUartPort = 0;
    CString CommUartDevice;   // a serial device path (a USB-serial line); empty: the COM port
    int DumpPackEn = 0;
    int SendTryCnt = 0;
    int DelayModule = 0;
};

struct FProtocalCfg {
    CString Comm;
    int CommUartPort = 0;
    CString CommUartDevice;   // a serial device path (a USB-serial line); empty: the COM port
    int DumpPackEn = 0;
    int CommRetryCnt = 0;
    int CommTimeout = 0;
    int CommRetryTimeWait = 0;
    int Baudrate = 0;
    int ProtocalNegotiationEn = 0;
};

struct SProtocalCfg {
    CString IPAddr;
    int Port = 0;
    int DumpPackEn = 0;
    CString MachType;
    CString Extra;  // not in the file; the link keeps its own text here
    std::vector<CString> AllMachType;
    std::vector<CString> NeedTransTaskDataMachType;
};

struct EProtocalCfg {
    int Reserved1 = 0;  // not in the file
    int Timeout = 0;
    int Reserved2 = 0;  // not in the file
    int DumpPackEn = 0;
    int ComPort = 0;
    int ActControl = 0;
    int BaudRate = 0;
    // The PLC is reached over Modbus TCP: its address and port.
    CString PlcHost;
    int PlcPort = 0;
};

// The programmers' USB hardware id unless the settings name another.
constexpr const char* kUsbHardwareIdDefault = "USB\\VID_1209&PID_7E55";

class GlbSetting {
public:
    enum class FileState { NotLoaded, Loaded, Missing, Unreadable, Malformed };

    GlbSetting();

    // 0, or -3 when a value that must not be empty is empty (members not yet read keep
    // their values). A missing file gives the defaults and 0; an unreadable or malformed
    // one gives the defaults, a log line and 0, and the record will not save.
    int Load();
    // Non-zero when every write succeeded, 0 at the first failure; 0 without writing when
    // the last Load did not succeed (see the file comment).
    int Save();
    int LoadExcelMes();
    int SaveExcelMes();

    FileState GetFileState() const { return m_fileState; }
    // What the last Load said about a damaged file (the log line), empty when it was read
    // or missing: a front whose log opens later, or a remote client, is told again.
    const CString& LoadProblem() const { return m_loadProblem; }
    bool CanSave() const { return m_canSave; }

    CString GetMESManu() const;
    CString GetMESFirstBoot() const;
    CString GetSoundErrPath() const;
    CString GetSoundPassPath() const;

    static int ReadCurLang(CString& lang);
    static int WriteCurLang(const CString& lang);

    static std::string CfgPath();       // <program folder>/TessaroCfg.ini
    static std::string ExcelMesPath();  // <program folder>/mes/ExcelMes.ini

    // [Log]
    CString LogPath;
    int LogSize = 0;
    int LogDay = 0;
    int ReportAutoSave = 0;
    int ReportSaveAlone = 0;
    int SaveAdapterInfo = 0;
    int CreateNewLogWhenLoadProj = 0;
    // [Buffer]
    CString BuffPath;
    // [DevScan]
    int ScanUSB = 0;
    int ScanNET = 0;
    int AutoConnect = 0;
    // [SNCfg]
    int BreakPoint = 0;
    CString SaveSNCfg;
    int SNCfgInProjectHandle = 0;
    // [Automatic]
    int AutoEn = 0;
    int AutoScanAndConnect = 0;
    CString AutoProtocal;
    KProtocalCfg KProtocal;
    FProtocalCfg FProtocal;
    SProtocalCfg SProtocal;
    EProtocalCfg EProtocal;
    // [AutoSiteMap]
    SiteMapTable SiteMap;
    // [MES]
    int MESEn = 0;
    int MESBkEn = 0;
    CString MESManu;
    CString MESFirstBoot;
    // [Ambrel]
    CString AmbrelBarCode;
    CString AmbrelSoftCode;
    CString AmbrelProjPath;
    int AmbrelTryWhenFailed = 0;
    int AmbrelDelay = 0;
    // [Config] of mes/ExcelMes.ini
    CString BarCodeTable;
    CString SoftCodeTable;
    CString ProjRootPath;
    int TryWhenFailed = 0;
    int Delay = 0;
    // [ADPNOTIFY]
    int NotifyEn = 0;
    int AbsEn = 0;
    int AbsValue = 0;
    int PercentValue = 0;
    // [Sound]
    int SoundEn = 0;
    int LoopUntilClear = 0;
    CString SoundErr;
    CString SoundPass;
    // [Timer]
    int SensorInterval = 0;
    int SecondMinus = 0;
    // [Automatic]
    int StopWhenErrorSequence = 0;
    int OverlapCheckEn = 0;
    // [OEM]
    CString OEMName;
    int OEMCompatible = 0;
    // [OCX]
    int WindowEn = 0;
    int WindowShown = 0;  // not a setting: 1 while the main window shows in remote mode
    int InsertionCheckShowPassWhenICOut = 0;
    // [Language]
    CString CurLang;
    // [Project]
    int MatchDevTypeEn = 0;
    // [DevScan]
    CString NetBroadcastAddr;
    // The programmers' USB hardware id (enumerator, vendor and product number).
    CString UsbHardwareId = kUsbHardwareIdDefault;
    // [UID]
    int UIDEn = 0;
    int UIDMODE = 1;
    int EndType = 1;  // written as ENDTYPE
    int SwapUnit = 0;
    // [RemoteServer] EndWaitSec: how long the end of the server mode waits for a long
    // command a client started (read only: the settings window does not write it).
    int RemoteEndWaitSec = 60;
    // [SNNET] (written as SNNet)
    CString SNNetIP;
    int SNNetPort = 0;
    // [SysLog], [Log]
    int SysLogEnable = 0;
    int SiteLogEnable = 0;
    int DumpaSNLogEn = 0;
    int CntInfoEn = 0;
    // [Log]
    int ReportSaveFormat = 0;
    // [SNCfg]
    int SNMode = 0;
    // [SNNET]
    int SNEnableUid = 0;
    // [OEM]
    CString BuildVersion;

private:
    FileState m_fileState = FileState::NotLoaded;
    bool m_canSave = false;
    CString m_loadProblem;

    int ReadAll(const CIniFile& ini);
    bool WriteAll(CIniFile& ini) const;
};
