// The "Veltra" customer MES: the customer's library (thirdparty/veltra/
// libprogramveltra.so, bound by its exported names GETRECORD and REPORTRESULT) tells which
// project and CRC belong to a scanned serial number, and takes each job's result. A project
// that differs from the one on the bench is downloaded from the MES FTP server into tmp/.
// Settings: mes/veltra.ini. The FTP password is never written there in the clear: the file
// holds a marker and the password sits in mes/veltra.pwd (mode 0600); a plain value left
// by an older version is still read.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devices/MesRecords.h"
#include "foundation/LogMsg.h"

// The MES state of one site, keyed by its site key (the site alias).
struct MESSiteInfo {
    CString SN;
    CString ToolCode;
    CString SecondBarcode;
    CString SiteAlias;
    CString ProjectPath;
    uint64_t CRC = 0;
    CString ProductInfo;
    CString ProjectName;
    CString CRCText;  // "%08X" of the CRC's low 32 bits
};

// Block layouts of the customer library (fixed-width fields, zero-filled by the caller).
namespace veltra {
constexpr size_t kRecordIn = 180, kRecordOut = 328, kReport = 280, kError = 256;
struct Field {
    size_t offset, width;
};
constexpr Field kInSN{0, 64}, kInTool{64, 36}, kInOperator{100, 16}, kInSN2{116, 64};
constexpr Field kOutName{0, 64}, kOutCRC{64, 8}, kOutInfo{72, 256};
constexpr Field kRepSN{0, 64}, kRepTool{64, 36}, kRepOperator{100, 16}, kRepResult{116, 1},
    kRepStation{117, 16}, kRepSN2{133, 64}, kRepName{197, 64}, kRepCRC{261, 19};
// Copies text into a field, cut to its width (no terminator when it fills the field).
void PutField(char* block, Field f, const CString& text);
// A field read with its width: up to the first NUL or the field's end.
CString GetField(const char* block, Field f);
}  // namespace veltra

struct VeltraSettings {
    int LoopReport = 0;
    int ShowProduct = 0;
    std::vector<CString> TypeNames;
    CString CurType;
    FtpPara Ftp;  // Host, User, Password, Port, RemotePath = SubDir
};

class CMESVeltraImpl : public CMESVeltra {
public:
    using GetRecordFn = int (*)(char* in, char* out, char* error);
    using ReportResultFn = int (*)(char* block, char* error);

    explicit CMESVeltraImpl(CLogMsg* logger) : m_logger(logger) {}
    ~CMESVeltraImpl() override;

    int Init();
    bool SaveSettings();
    // The settings file as it stands, without the library and without requiring any key:
    // missing keys give their defaults, type names stop at the first missing one. The
    // settings window uses it when no initialised object exists.
    static VeltraSettings ReadSettingsFile();
    // 1 project unchanged, 0 a new project was downloaded to ProjectPath(), -1 failure.
    int CheckProject(const CString& sn);
    int ReportResult(const CString& siteKey, int result, CString& error);
    void DeleteTempProject();

    int AddSiteInfo(const MESSiteInfo& info);
    int FindSiteInfoBySN(const CString& sn, MESSiteInfo& out);
    int FindSiteInfoByAlias(const CString& siteKey, MESSiteInfo& out);
    void RemoveSiteInfo(const CString& siteKey);

    CString GetTypeName(int index) const;
    CString GetCurType() const { return m_settings.CurType; }
    uint64_t GetRecordChecksum() const override { return m_projectCRC; }

    VeltraSettings& Settings() { return m_settings; }
    bool IsReady() const { return m_ready; }
    const CString& Operator() const { return m_operator; }
    const CString& Station() const { return m_station; }
    void SetLogin(const CString& op, const CString& station) {
        m_operator = op;
        m_station = station;
    }
    const CString& ProjectPath() const { return m_projectPath; }
    uint64_t ProjectCRC() const { return m_projectCRC; }
    CString LastSN, LastSecondBarcode, LastToolCode;

    static std::string IniPath();       // <program folder>/mes/veltra.ini
    static std::string PasswordPath();  // <program folder>/mes/veltra.pwd
    static std::string LibraryPath();   // <program folder>/thirdparty/veltra/libprogramveltra.so

private:
    void Log(int type, const char* format, ...) __attribute__((format(printf, 3, 4)));
    int GetRecord(MESSiteInfo& info, CString& error);
    int Fail(const char* line);

    CLogMsg* m_logger;
    std::mutex m_lock;  // guards m_sites
    std::vector<MESSiteInfo> m_sites;
    void* m_library = nullptr;
    bool m_ready = false;
    GetRecordFn m_getRecord = nullptr;
    ReportResultFn m_reportResult = nullptr;
    VeltraSettings m_settings;
    CString m_operator, m_station;
    CString m_projectPath;
    uint64_t m_projectCRC = 0;
};

// Makes and initialises the object; null when Init fails.
CMESVeltraImpl* CreateMESVeltra(CLogMsg* logger);

// The job-end rule for reporting results: a passed job is reported at once; a failed job
// adds to its site's count of consecutive failures, and while the count stays below
// loopReport the operator is asked first (askRetry true: "retry", the result stays
// unreported). Otherwise the count starts again and the result is reported.
class CVeltraReportRule {
public:
    explicit CVeltraReportRule(int loopReport) : m_loopReport(loopReport) {}
    bool ShouldReport(const CString& siteKey, bool passed, const std::function<bool()>& askRetry);

private:
    int m_loopReport;
    std::map<CString, int> m_failures;
};
