/*
 * Turns the program's settings files into the members of one record and back. On the way in, the
 * main file is read under the shared profile lock into a private copy, and a Reader then fills the
 * members section by section with a default for every missing key. On the way out, a save loads
 * the file afresh, a Writer lays the members over it, and the result is stored, followed by the
 * second file and the language. A flag set at the end of a load decides whether a save may run at
 * all, so a load has to come first. The small parsers translate the site map and the machine type
 * lists, which are each kept as a single text.
 */
#include "foundation/GlbSetting.h"

#include <mutex>

#include "foundation/LogMsg.h"
#include "foundation/LogFiles.h"
#include "platform/Files.h"
#include "platform/Ini.h"

namespace {

constexpr const char* kCfgName = "TessaroCfg.ini";

// Reads keys the way the settings file is read everywhere: texts kept to 259 characters,
// integers decimal (missing gives the default, not a number or negative gives 0).
class Reader {
public:
    // Keeps a reference, not a copy: the CIniFile must outlive the Reader.
    explicit Reader(const CIniFile& ini) : m_ini(ini) {}

    int Int(const char* section, const char* key, int def) const { return m_ini.GetInt(section, key, def); }

    // Says what a value that ends up empty means: Keep accepts it, Stop makes Text return false,
    // Default puts the default in its place. A missing key takes the default in all three modes,
    // so with a default that is not empty the choice matters only for a key that is present
    // without a value.
    enum class Empty { Keep, Stop, Default };
    // false when the value is empty and Empty::Stop applies (the member is left alone).
    bool Text(const char* section, const char* key, const CString& def, Empty empty, CString& out,
              size_t maxLen = kProfileTextMax) const {
        std::string raw;
        // Only a value from the file is cut to maxLen; the default is used at its full length.
        std::string v = m_ini.Get(section, key, raw) ? ProfileText(raw, maxLen) : def.str();
        if (v.empty()) {
            // Returns before out is assigned, so the caller's member still holds its earlier
            // value.
            if (empty == Empty::Stop) return false;
            if (empty == Empty::Default) v = def.str();
        }
        out = std::move(v);
        return true;
    }

private:
    const CIniFile& m_ini;
};

using Empty = Reader::Empty;

// Writes keys; remembers the first failure.
class Writer {
public:
    // Works on the CIniFile in memory; nothing reaches the disk until the caller saves that
    // object.
    explicit Writer(CIniFile& ini) : m_ini(ini) {}
    bool Int(const char* section, const char* key, int v) { return Put(section, key, std::to_string(v)); }
    // For values stored as unsigned decimals: with a 32-bit int, -1 is written as 4294967295,
    // where Int would write -1.
    bool UInt(const char* section, const char* key, int v) {
        return Put(section, key, std::to_string(static_cast<unsigned>(v)));
    }
    bool Text(const char* section, const char* key, const CString& v) { return Put(section, key, v.str()); }
    bool Put(const char* section, const char* key, const std::string& v) {
        // After the first failure every later Put is refused, so the log names just the key that
        // failed first, and a long run of writes needs a single check of Ok at its end.
        if (!m_ok) return false;
        if (!m_ini.Set(section, key, v)) {
            m_ok = false;
            GlobalLog().Log(LOG_ERROR, "Settings: cannot write [%s] %s", section, key);
        }
        return m_ok;
    }
    bool Ok() const { return m_ok; }

private:
    CIniFile& m_ini;
    bool m_ok = true;
};

CString ProgramPath(const char* tail) { return CString(fsx::Join(fsx::ProgramFolder(), tail)); }

// Meant for the two failing results only: anything other than Unreadable comes out as "is
// malformed", so callers test the result first.
const char* StateText(CIniFile::LoadResult r) {
    return r == CIniFile::LoadResult::Unreadable ? "cannot be read" : "is malformed";
}

// A path starting with '.' is taken from the program folder, not from the working directory. With
// the program in /opt/t, "./sound/error.wav" becomes "/opt/t//./sound/error.wav", which Linux
// resolves to /opt/t/sound/error.wav. Any other text, the empty one included, comes back
// unchanged.
CString AbsoluteSoundPath(const CString& stored) {
    if (!stored.IsEmpty() && stored.str()[0] == '.') return CString(fsx::ProgramFolder() + "//" + stored.str());
    return stored;
}

}  // namespace

// Goes through the text once, collecting characters into alias until a ',' and into handler after
// it. "<1,A><2,B,C><3" gives 1 -> A and 2 -> BC; 3 is dropped because it has no handler. Pairs are
// added to what the map already holds, so a caller who wants only the text's pairs clears it
// first.
void ParseSiteMap(const CString& text, SiteMapTable& map) {
    std::string alias, handler;
    bool open = false, second = false;
    auto store = [&] {
        // Assignment through [] rather than insert is what lets a later pair replace an earlier
        // one with the same alias.
        if (!alias.empty() && !handler.empty()) map[CString(alias)] = CString(handler);
        alias.clear();
        handler.clear();
    };
    for (char c : text.str()) {
        if (c == '<') {
            // A new pair starts; what an unclosed pair held so far is dropped.
            open = true;
            // Without this reset, the alias of the next pair would be collected into handler.
            second = false;
            alias.clear();
            handler.clear();
        } else if (!open) {
            continue;
        } else if (c == ',') {
            second = true;
        } else if (c == '>') {
            store();
            open = false;
        } else {
            (second ? handler : alias) += c;
        }
    }
    // Reached with open still set only when the text ends inside a pair: "<1,A" still gives 1 ->
    // A, while a pair closed by '>' has been stored already.
    if (open) store();
}

// The inverse of ParseSiteMap. Texts that came from the parser hold no '<', ',' or '>', as those
// characters steer it, so they survive being written and read again. Pairs come out in the map's
// order, not in the order of the text they were read from.
CString FormatSiteMap(const SiteMapTable& map) {
    std::string out;
    for (const auto& [alias, handler] : map) out += "<" + alias.str() + "," + handler.str() + ">";
    return CString(out);
}

// Appends to the list without clearing it. For "HX700,,HQ200," start moves 0, 6, 7, 13 and the
// pieces are "HX700", "" and "HQ200"; 13 is the size of the text, so the loop ends without a
// fourth piece. An empty text adds nothing.
void SplitMachTypes(const CString& text, std::vector<CString>& list) {
    const std::string& s = text.str();
    size_t start = 0;
    while (start < s.size()) {
        size_t comma = s.find(',', start);
        if (comma == std::string::npos) {
            list.emplace_back(s.substr(start));
            break;
        }
        list.emplace_back(s.substr(start, comma - start));
        start = comma + 1;
    }
}

GlbSetting::GlbSetting() = default;

std::string GlbSetting::CfgPath() { return fsx::Join(fsx::ProgramFolder(), kCfgName); }
std::string GlbSetting::ExcelMesPath() { return fsx::Join(fsx::ProgramFolder(), "mes/ExcelMes.ini"); }

int GlbSetting::Load() {
    CIniFile ini;
    const std::string path = CfgPath();
    // Every read of the file, for whoever counts a start's reads (TESSARO_DEBUG_TRACE).
    DebugTrace("Settings: read %s", path.c_str());
    CIniFile::LoadResult r;
    {
        // Held for the file access only. The values are taken from the private copy afterwards,
        // and the lock has to be free by then because ReadAll calls LoadExcelMes, which takes the
        // same non-recursive mutex.
        std::lock_guard<std::mutex> hold(ProfileFileLock());
        r = ini.Load(path);
    }
    // Records how reading the file went, not whether its values were accepted: a file with an
    // empty value that must be set counts as Loaded although Load returns -3.
    switch (r) {
    case CIniFile::LoadResult::Ok: m_fileState = FileState::Loaded; break;
    case CIniFile::LoadResult::Missing: m_fileState = FileState::Missing; break;
    case CIniFile::LoadResult::Unreadable: m_fileState = FileState::Unreadable; break;
    case CIniFile::LoadResult::Malformed: m_fileState = FileState::Malformed; break;
    }
    // Both results of an earlier load are withdrawn first, so a reload that fails cannot leave the
    // old permission to save in place.
    m_canSave = false;
    m_loadProblem.Empty();
    // The message is put together before ini is replaced below, since FirstBadLine comes from the
    // object that did the reading.
    if (r == CIniFile::LoadResult::Unreadable || r == CIniFile::LoadResult::Malformed) {
        if (r == CIniFile::LoadResult::Malformed)
            m_loadProblem.Format("Settings: %s is malformed (line %d); using the defaults, the file will not be saved over",
                                 path.c_str(), ini.FirstBadLine());
        else if (fsx::FileSize(path) > kMaxIniFileBytes)
            m_loadProblem.Format("Settings: %s is larger than %lld bytes, not read; using the defaults, the file will not be saved over",
                                 path.c_str(), kMaxIniFileBytes);
        else
            m_loadProblem.Format("Settings: %s %s; using the defaults, the file will not be saved over", path.c_str(),
                                 StateText(r));
        GlobalLog().Log(LOG_ERROR, "%s", m_loadProblem.GetString());
        ini = CIniFile();  // the defaults, as for a missing file
    }
    int rc = ReadAll(ini);
    // Both conditions are needed. ReadAll also returns 0 for a damaged file, because it then works
    // on an empty CIniFile, and saving those defaults would overwrite the operator's file. A
    // missing file does allow saving, which then creates it.
    if (rc == 0 && (r == CIniFile::LoadResult::Ok || r == CIniFile::LoadResult::Missing)) m_canSave = true;
    if (rc != 0)
        GlobalLog().Log(LOG_ERROR, "Settings: %s holds an empty value that must be set; loading stopped there", path.c_str());
    return rc;
}

// Fills the members in the order below and gives up with -3 at the first Stop value that is empty.
// Members above that point then hold new values and those below keep their old ones, so moving a
// line changes what a stopped load leaves behind.
int GlbSetting::ReadAll(const CIniFile& ini) {
    Reader rd(ini);
    const CString appLog = ProgramPath("log");
    const CString appBuffer = ProgramPath("buffer");

    // A missing LogPath gives the log folder under the program folder; a LogPath key with nothing
    // after it ends the load.
    if (!rd.Text("Log", "LogPath", appLog, Empty::Stop, LogPath)) return -3;
    LogSize = rd.Int("Log", "LogSize", kDefaultLogSizeMB);
    LogDay = rd.Int("Log", "LogDay", 100);
    ReportAutoSave = rd.Int("Log", "ReportAutoSave", 1);
    ReportSaveAlone = rd.Int("Log", "ReportSaveAlone", 1);
    CreateNewLogWhenLoadProj = rd.Int("Log", "CreateNewLogWhenLoadProj", 0);
    SaveAdapterInfo = rd.Int("Log", "SaveAdapterInfo", 0);
    ReportSaveFormat = rd.Int("Log", "ReportSaveFormat", 0);

    if (!rd.Text("Buffer", "BuffPath", appBuffer, Empty::Stop, BuffPath)) return -3;

    ScanUSB = rd.Int("DevScan", "ScanUSB", 1);
    ScanNET = rd.Int("DevScan", "ScanNET", 0);
    AutoConnect = rd.Int("DevScan", "AutoConnect", 0);
    rd.Text("DevScan", "NetBroadcastAddr", "255.255.255.255", Empty::Default, NetBroadcastAddr);
    rd.Text("DevScan", "UsbHardwareId", kUsbHardwareIdDefault, Empty::Default, UsbHardwareId);

    BreakPoint = rd.Int("SNCfg", "BreakPoint", 1);
    if (!rd.Text("SNCfg", "SaveSNCfg", "Project", Empty::Stop, SaveSNCfg)) return -3;
    SNCfgInProjectHandle = rd.Int("SNCfg", "SNCfgInProjectHandle", 2);

    SoundEn = rd.Int("Sound", "SoundEn", 1);
    LoopUntilClear = rd.Int("Sound", "LoopUntilClear", 0);
    rd.Text("Sound", "SoundErr", "./sound/error.wav", Empty::Default, SoundErr);
    rd.Text("Sound", "SoundPass", "./sound/pass.wav", Empty::Default, SoundPass);

    AutoEn = rd.Int("Automatic", "AutoEn", 1);
    AutoScanAndConnect = rd.Int("Automatic", "AutoScanAndConnect", 1);
    if (!rd.Text("Automatic", "AutoProtocal", "FProtocal", Empty::Stop, AutoProtocal)) return -3;
    StopWhenErrorSequence = rd.Int("Automatic", "StopWhenErrorSequence", 0);
    OverlapCheckEn = rd.Int("Automatic", "OverlapCheckEn", 0);

    // The two reserved fields have no key, so they are set here to give a repeated load the same
    // result as the first.
    EProtocal.Reserved1 = 0;
    EProtocal.Timeout = rd.Int("EProtocal", "Timeout", 1000);
    EProtocal.Reserved2 = 0;
    EProtocal.DumpPackEn = rd.Int("EProtocal", "DumpPackEn", 0);
    EProtocal.ComPort = rd.Int("EProtocal", "ComPort", 4);
    EProtocal.ActControl = rd.Int("EProtocal", "ActControl", 8);
    EProtocal.BaudRate = rd.Int("EProtocal", "BaudRate", 9600);
    rd.Text("EProtocal", "PlcHost", "127.0.0.1", Empty::Default, EProtocal.PlcHost);
    EProtocal.PlcPort = rd.Int("EProtocal", "PlcPort", 502);

    if (!rd.Text("KProtocal", "Comm", "UART", Empty::Stop, KProtocal.Comm)) return -3;
    KProtocal.CommUartPort = rd.Int("KProtocal", "CommUartPort", 1);
    // Keep, because an empty device is a valid setting that selects the numbered COM port.
    rd.Text("KProtocal", "CommUartDevice", "", Empty::Keep, KProtocal.CommUartDevice);
    KProtocal.DumpPackEn = rd.Int("KProtocal", "DumpPackEn", 1);
    KProtocal.SendTryCnt = rd.Int("KProtocal", "SendTryCnt", 4);
    KProtocal.DelayModule = rd.Int("KProtocal", "DelayModule", 500);

    if (!rd.Text("FProtocal", "Comm", "UART", Empty::Stop, FProtocal.Comm)) return -3;
    FProtocal.CommUartPort = rd.Int("FProtocal", "CommUartPort", 1);
    rd.Text("FProtocal", "CommUartDevice", "", Empty::Keep, FProtocal.CommUartDevice);
    FProtocal.DumpPackEn = rd.Int("FProtocal", "DumpPackEn", 1);
    FProtocal.CommRetryCnt = rd.Int("FProtocal", "CommRetryCnt", 1);
    FProtocal.CommTimeout = rd.Int("FProtocal", "CommTimeout", 1);
    FProtocal.CommRetryTimeWait = rd.Int("FProtocal", "CommRetryTimeWait", 1);
    FProtocal.Baudrate = rd.Int("FProtocal", "Baudrate", 115200);
    FProtocal.ProtocalNegotiationEn = rd.Int("FProtocal", "ProtocalNegotiationEn", 1);

    rd.Text("SProtocal", "IPAddr", "127.0.0.1", Empty::Default, SProtocal.IPAddr);
    CString list;
    // Keep lets the operator empty the list: a missing key gives the three default types, a key
    // without a value gives none.
    rd.Text("SProtocal", "AllMachType", "HX700,HQ200,HX500", Empty::Keep, list);
    // SplitMachTypes only appends, so without this a second Load would hold the three default
    // types twice.
    SProtocal.AllMachType.clear();
    SplitMachTypes(list, SProtocal.AllMachType);
    // The same text variable can be used again, since Text in Keep mode always assigns it.
    rd.Text("SProtocal", "NeedTransTaskDataMachType", "HX700,HQ200,HX500", Empty::Keep, list);
    SProtocal.NeedTransTaskDataMachType.clear();
    SplitMachTypes(list, SProtocal.NeedTransTaskDataMachType);
    rd.Text("SProtocal", "MachType", "HQ200", Empty::Default, SProtocal.MachType);
    SProtocal.Port = rd.Int("SProtocal", "Port", 1000);
    SProtocal.DumpPackEn = rd.Int("SProtocal", "DumpPackEn", 1);

    // The site map is read whole: it is the one value that may grow past 259 characters.
    CString map;
    rd.Text("AutoSiteMap", "SiteMap", "", Empty::Keep, map, std::string::npos);
    // ParseSiteMap adds to the map, so without this an alias deleted from the file would live on
    // after a reload.
    SiteMap.clear();
    ParseSiteMap(map, SiteMap);

    MESEn = rd.Int("MES", "MESEn", 0);
    if (!rd.Text("MES", "MESManu", "Ambrel", Empty::Stop, MESManu)) return -3;
    if (!rd.Text("MES", "MESFirstBoot", "Program", Empty::Stop, MESFirstBoot)) return -3;
    MESBkEn = rd.Int("MES", "MESBkEn", 1);

    rd.Text("Ambrel", "AmbrelBarCode", "", Empty::Keep, AmbrelBarCode);
    rd.Text("Ambrel", "AmbrelSoftCode", "", Empty::Keep, AmbrelSoftCode);
    rd.Text("Ambrel", "AmbrelProjPath", "", Empty::Keep, AmbrelProjPath);
    AmbrelTryWhenFailed = rd.Int("Ambrel", "AmbrelTryWhenFailed", 0);
    AmbrelDelay = rd.Int("Ambrel", "AmbrelDelay", 0);

    SensorInterval = rd.Int("Timer", "SensorInterval", 200);
    SecondMinus = rd.Int("Timer", "SecondMinus", 0);

    rd.Text("OEM", "OEMName", "Norvane", Empty::Default, OEMName);
    OEMCompatible = rd.Int("OEM", "OEMCompatible", 0);
    rd.Text("OEM", "BuildVersion", "", Empty::Keep, BuildVersion);

    WindowEn = rd.Int("OCX", "WindowEn", 0);
    // Run-time state, not a key of the file: every load that gets this far sets it back to 0.
    WindowShown = 0;
    InsertionCheckShowPassWhenICOut = rd.Int("OCX", "InsertionCheckShowPassWhenICOut", 0);

    NotifyEn = rd.Int("ADPNOTIFY", "NotifyEn", 1);
    AbsEn = rd.Int("ADPNOTIFY", "AbsEn", 0);
    AbsValue = rd.Int("ADPNOTIFY", "AbsValue", 40000);
    PercentValue = rd.Int("ADPNOTIFY", "PercentValue", 70);

    UIDEn = rd.Int("UID", "UIDEn", 0);
    UIDMODE = rd.Int("UID", "UIDMODE", 1);
    EndType = rd.Int("UID", "EndType", 0);
    SwapUnit = rd.Int("UID", "SwapUnit", 0);

    MatchDevTypeEn = rd.Int("Project", "MatchDevTypeEn", 1);

    rd.Text("SNNET", "SNNetIP", "127.0.0.1", Empty::Keep, SNNetIP);
    SNNetPort = rd.Int("SNNET", "SNNetPort", 1008);
    SNEnableUid = rd.Int("SNNET", "SNEnableUid", 0);

    SNMode = rd.Int("SNCfg", "SNMode", 0);
    SysLogEnable = rd.Int("SysLog", "SysLogEnable", 0);
    SiteLogEnable = rd.Int("Log", "SiteLogEnable", 0);
    DumpaSNLogEn = rd.Int("Log", "DumpaSNLogEn", 1);
    CntInfoEn = rd.Int("SysLog", "CntInfoEn", 1);

    // The result is not used: the state of the second file affects neither the return value here
    // nor the permission to save the main one.
    LoadExcelMes();

    RemoteEndWaitSec = rd.Int("RemoteServer", "EndWaitSec", 60);

    std::string lang;
    // CurLang is replaced only by a language that is really there. With the key missing or empty
    // the member keeps what it had, unlike the other texts, which would take a default.
    if (ini.Get("Language", "CurLang", lang) && !lang.empty()) {
        rd.Text("Language", "CurLang", "", Empty::Keep, CurLang);
    }
    return 0;
}

// Can also be called alone to refresh the five members. The load result is not looked at, so there
// is no log line and the return value is 0 in every case; keys that are not found give empty texts
// and 0.
int GlbSetting::LoadExcelMes() {
    CIniFile ini;
    {
        std::lock_guard<std::mutex> hold(ProfileFileLock());
        ini.Load(ExcelMesPath());
    }
    Reader rd(ini);
    rd.Text("Config", "BarCodeTable", "", Empty::Keep, BarCodeTable);
    rd.Text("Config", "SoftCodeTable", "", Empty::Keep, SoftCodeTable);
    rd.Text("Config", "ProjRootPath", "", Empty::Keep, ProjRootPath);
    TryWhenFailed = rd.Int("Config", "TryWhenFailed", 0);
    Delay = rd.Int("Config", "Delay", 0);
    return 0;
}

// Puts the members into ini, in memory only. Single results are ignored because the Writer
// remembers a failure and Ok reports it at the end. Several members that ReadAll fills have no
// line here, for example OEMName, BuildVersion, MatchDevTypeEn and AllMachType: the file keeps its
// own values for them, and a change made in memory is not stored.
bool GlbSetting::WriteAll(CIniFile& ini) const {
    Writer w(ini);
    w.Text("Log", "LogPath", LogPath);
    w.Int("Log", "LogSize", LogSize);
    w.Int("Log", "LogDay", LogDay);
    w.Int("Log", "ReportAutoSave", ReportAutoSave);
    w.Int("Log", "ReportSaveAlone", ReportSaveAlone);
    w.Int("Log", "SaveAdapterInfo", SaveAdapterInfo);
    w.Int("Log", "CreateNewLogWhenLoadProj", CreateNewLogWhenLoadProj);
    w.Int("Log", "ReportSaveFormat", ReportSaveFormat);

    w.Text("Buffer", "BuffPath", BuffPath);

    w.Int("DevScan", "ScanUSB", ScanUSB);
    w.Int("DevScan", "ScanNET", ScanNET);
    w.Int("DevScan", "AutoConnect", AutoConnect);
    w.Text("DevScan", "NetBroadcastAddr", NetBroadcastAddr);
    w.Text("DevScan", "UsbHardwareId", UsbHardwareId);

    w.Int("SNCfg", "BreakPoint", BreakPoint);
    w.Text("SNCfg", "SaveSNCfg", SaveSNCfg);
    w.Int("SNCfg", "SNCfgInProjectHandle", SNCfgInProjectHandle);

    w.Int("Sound", "SoundEn", SoundEn);
    w.Int("Sound", "LoopUntilClear", LoopUntilClear);
    w.Text("Sound", "SoundErr", SoundErr);
    w.Text("Sound", "SoundPass", SoundPass);

    w.Int("Automatic", "AutoEn", AutoEn);
    w.Int("Automatic", "AutoScanAndConnect", AutoScanAndConnect);
    w.Text("Automatic", "AutoProtocal", AutoProtocal);
    w.Int("Automatic", "StopWhenErrorSequence", StopWhenErrorSequence);
    w.Int("Automatic", "OverlapCheckEn", OverlapCheckEn);

    w.Text("KProtocal", "Comm", KProtocal.Comm);
    w.Int("KProtocal", "CommUartPort", KProtocal.CommUartPort);
    w.Text("KProtocal", "CommUartDevice", KProtocal.CommUartDevice);
    w.Int("KProtocal", "DumpPackEn", KProtocal.DumpPackEn);
    w.Int("KProtocal", "SendTryCnt", KProtocal.SendTryCnt);
    w.Int("KProtocal", "DelayModule", KProtocal.DelayModule);

    w.Int("EProtocal", "Timeout", EProtocal.Timeout);
    w.Int("EProtocal", "DumpPackEn", EProtocal.DumpPackEn);
    w.Int("EProtocal", "ComPort", EProtocal.ComPort);
    w.Int("EProtocal", "ActControl", EProtocal.ActControl);
    w.Int("EProtocal", "BaudRate", EProtocal.BaudRate);
    w.Text("EProtocal", "PlcHost", EProtocal.PlcHost);
    w.Int("EProtocal", "PlcPort", EProtocal.PlcPort);

    w.Text("FProtocal", "Comm", FProtocal.Comm);
    w.Int("FProtocal", "CommUartPort", FProtocal.CommUartPort);
    w.Text("FProtocal", "CommUartDevice", FProtocal.CommUartDevice);
    w.Int("FProtocal", "DumpPackEn", FProtocal.DumpPackEn);
    w.Int("FProtocal", "CommRetryCnt", FProtocal.CommRetryCnt);
    w.Int("FProtocal", "CommTimeout", FProtocal.CommTimeout);
    w.Int("FProtocal", "CommRetryTimeWait", FProtocal.CommRetryTimeWait);
    w.Int("FProtocal", "ProtocalNegotiationEn", FProtocal.ProtocalNegotiationEn);

    w.Text("SProtocal", "IPAddr", SProtocal.IPAddr);
    w.Int("SProtocal", "Port", SProtocal.Port);
    w.Int("SProtocal", "DumpPackEn", SProtocal.DumpPackEn);
    w.Text("SProtocal", "MachType", SProtocal.MachType);

    // An empty map leaves the key in the file as it is.
    if (!SiteMap.empty()) w.Text("AutoSiteMap", "SiteMap", FormatSiteMap(SiteMap));

    w.Int("MES", "MESEn", MESEn);
    w.Int("MES", "MESBkEn", MESBkEn);
    w.Text("MES", "MESManu", MESManu);
    w.Text("MES", "MESFirstBoot", MESFirstBoot);

    w.Text("Ambrel", "AmbrelBarCode", AmbrelBarCode);
    w.Text("Ambrel", "AmbrelSoftCode", AmbrelSoftCode);
    w.Text("Ambrel", "AmbrelProjPath", AmbrelProjPath);
    w.Int("Ambrel", "AmbrelTryWhenFailed", AmbrelTryWhenFailed);
    w.Int("Ambrel", "AmbrelDelay", AmbrelDelay);

    w.Int("Timer", "SensorInterval", SensorInterval);
    w.Int("Timer", "SecondMinus", SecondMinus);

    w.Int("OCX", "WindowEn", WindowEn);

    w.Int("UID", "UIDEn", UIDEn);
    w.Int("UID", "UIDMODE", UIDMODE);
    w.Int("UID", "ENDTYPE", EndType);
    w.UInt("UID", "SwapUnit", SwapUnit);

    w.Int("SNCfg", "SNMode", SNMode);

    w.Text("SNNet", "SNNetIP", SNNetIP);
    w.UInt("SNNet", "SNNetPort", SNNetPort);
    w.Int("SNNet", "SNEnableUid", SNEnableUid);

    w.Int("ADPNOTIFY", "NotifyEn", NotifyEn);
    w.Int("ADPNOTIFY", "AbsEn", AbsEn);
    w.Int("ADPNOTIFY", "AbsValue", AbsValue);
    w.Int("ADPNOTIFY", "PercentValue", PercentValue);
    return w.Ok();
}

// Stores in three steps: the main file, mes/ExcelMes.ini, then the language. A failure ends it at
// once without undoing earlier steps, so 0 can also mean that the main file is already written.
int GlbSetting::Save() {
    const std::string path = CfgPath();
    // Blocks a save before the first Load, after a damaged file, and after a load that stopped at
    // an empty value, when some members would still hold old or initial contents.
    if (!m_canSave) {
        GlobalLog().Log(LOG_ERROR, "Settings: %s was not loaded successfully; it is not saved over", path.c_str());
        return 0;
    }
    {
        // Start from the file as it is now, so that keys written straight to it since the
        // load (log settings, language, ...) and keys this record does not know survive.
        std::lock_guard<std::mutex> hold(ProfileFileLock());
        CIniFile ini;
        CIniFile::LoadResult r = ini.Load(path);
        // The file may have been damaged since the load, so m_canSave alone is not enough. Missing
        // passes, and the file is then created from the members.
        if (r == CIniFile::LoadResult::Unreadable || r == CIniFile::LoadResult::Malformed) {
            GlobalLog().Log(LOG_ERROR, "Settings: %s %s now; it is not saved over", path.c_str(), StateText(r));
            return 0;
        }
        // On a failure the half-filled ini is simply dropped; the file on disk has not been
        // touched yet.
        if (!WriteAll(ini)) return 0;
        if (!ini.Save(path)) {
            GlobalLog().Log(LOG_ERROR, "Settings: cannot write %s", path.c_str());
            return 0;
        }
    }
    // Must stay outside the block above: SaveExcelMes locks the same mutex, which this thread may
    // not lock twice.
    if (!SaveExcelMes()) return 0;
    // The language is not among the keys of WriteAll, so it gets a write of its own.
    if (WriteCurLang(CurLang) != 0) return 0;
    return 1;
}

// Does not consult m_canSave, which speaks for the main file only. It judges its own file by
// loading it here, which also carries over keys other than the five written below. Returns 1 when
// stored and 0 otherwise.
int GlbSetting::SaveExcelMes() {
    const std::string path = ExcelMesPath();
    std::lock_guard<std::mutex> hold(ProfileFileLock());
    CIniFile ini;
    CIniFile::LoadResult r = ini.Load(path);
    if (r == CIniFile::LoadResult::Unreadable || r == CIniFile::LoadResult::Malformed) {
        GlobalLog().Log(LOG_ERROR, "Settings: %s %s; it is not saved over", path.c_str(), StateText(r));
        return 0;
    }
    Writer w(ini);
    w.Text("Config", "BarCodeTable", BarCodeTable);
    w.Text("Config", "SoftCodeTable", SoftCodeTable);
    w.Text("Config", "ProjRootPath", ProjRootPath);
    w.Int("Config", "TryWhenFailed", TryWhenFailed);
    w.Int("Config", "Delay", Delay);
    if (!w.Ok()) return 0;
    // The mes folder need not exist yet. The result is not checked, as a folder that could not be
    // made shows up as a failed Save on the next line.
    fsx::MakeDirs(fsx::DirName(path));
    if (!ini.Save(path)) {
        GlobalLog().Log(LOG_ERROR, "Settings: cannot write %s", path.c_str());
        return 0;
    }
    return 1;
}

// Only a MESEn of exactly 1 counts as enabled; with 0, 2 or a negative value the caller gets an
// empty text while the member keeps its setting.
CString GlbSetting::GetMESManu() const { return MESEn == 1 ? MESManu : CString(); }
CString GlbSetting::GetMESFirstBoot() const { return MESEn == 1 ? MESFirstBoot : CString(); }
// The path is worked out on each call and the member stays as stored, so a save writes the
// relative text back and the program folder can be moved.
CString GlbSetting::GetSoundErrPath() const { return AbsoluteSoundPath(SoundErr); }
CString GlbSetting::GetSoundPassPath() const { return AbsoluteSoundPath(SoundPass); }

// Static: reads the file itself, not the CurLang member of a record, so it works before any Load
// and sees a language written since.
int GlbSetting::ReadCurLang(CString& lang) {
    lang = GetProfileString(CfgPath(), "Language", "CurLang", "English");
    // The default passed above covers a missing key; this covers a key that is present but empty.
    if (lang.IsEmpty()) lang = "English";
    return 0;
}

// Returns 0 for success and -1 for failure, the opposite sense of Save, which is why Save compares
// the result with 0. An empty language is accepted here, and ReadCurLang later answers "English"
// for it.
int GlbSetting::WriteCurLang(const CString& lang) {
    return WriteProfileString(CfgPath(), "Language", "CurLang", lang.str()) ? 0 : -1;
}
