/*
 * Loads a customer library at run time, asks it which project and CRC belong to a serial number,
 * fetches that project by FTP into tmp/ and sends the job result back. Init must succeed first: it
 * binds the two library functions and the settings that CheckProject and ReportResult depend on. A
 * caller adds a site with AddSiteInfo, CheckProject completes that entry with the project data,
 * and ReportResult later reads the same entry by its alias. One downloaded project is remembered
 * by path and CRC and is shared by the sites, so a repeat of it needs no new download.
 */
#include "integration/mes/Veltra.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "integration/mes/FtpReader.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"

namespace {

// What [FTP] Password holds when the password is kept in veltra.pwd.
constexpr const char* kStoredPassword = "<stored in veltra.pwd>";
constexpr size_t kTextMax = 260;

// The password file: written to a 0600 temporary file and renamed into place.
bool WritePasswordFile(const std::string& path, const std::string& password) {
    // The temporary file lies in the same folder as the target, so the rename stays on one file
    // system and replaces the old file in one step.
    if (!fsx::MakeDirs(fsx::DirName(path))) return false;
    // A fresh file of an unguessable name (mkostemp makes it 0600 and never opens one that
    // is already there, a planted link included).
    std::string temp = path + ".XXXXXX";
    // mkostemp writes the chosen name over the X letters in temp, so the rename and the unlink
    // below use the real name.
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // A short write counts as a failure. The fsync comes before the rename so that after a crash
    // the final name does not stand for data that never reached the disk.
    bool ok = fchmod(fd, 0600) == 0 && write(fd, password.data(), password.size()) == ssize_t(password.size()) &&
              fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even when an earlier
    // step failed.
    ok = close(fd) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    // On failure only the temporary file goes; an existing password file keeps its old content.
    if (!ok) unlink(temp.c_str());
    return ok;
}

// [FTP] Password as the file holds it: the marker means the password file.
CString StoredPassword(const CString& inIni, const std::string& passwordPath) {
    // An unreadable password file gives an empty password, which Init treats as a missing setting.
    // The content of the file is taken whole, with nothing trimmed.
    if (inIni != kStoredPassword) return inIni;
    std::string stored;
    return fsx::ReadFile(passwordPath, stored) ? CString(stored) : CString();
}

}  // namespace

// Clearing the whole field first pads a short text with NULs and removes what the field held
// before. The block must reach at least to offset + width, as nothing here checks it.
void veltra::PutField(char* block, Field f, const CString& text) {
    std::memset(block + f.offset, 0, f.width);
    std::memcpy(block + f.offset, text.GetString(), std::min(size_t(text.GetLength()), f.width));
}

// The length is bounded by the width because a full field has no terminator: a 64-character
// project name in kOutName would otherwise run on into the CRC field at offset 64.
CString veltra::GetField(const char* block, Field f) {
    return CString(block + f.offset, int(strnlen(block + f.offset, f.width)));
}

std::string CMESVeltraImpl::IniPath() { return fsx::Join(fsx::ProgramFolder(), "mes/veltra.ini"); }
std::string CMESVeltraImpl::PasswordPath() { return fsx::Join(fsx::ProgramFolder(), "mes/veltra.pwd"); }
std::string CMESVeltraImpl::LibraryPath() {
    return fsx::Join(fsx::ProgramFolder(), "thirdparty/veltra/libprogramveltra.so");
}

// The downloaded project file does not outlive the object. The function pointers lead into the
// library, so no call through them may follow dlclose.
CMESVeltraImpl::~CMESVeltraImpl() {
    DeleteTempProject();
    if (m_library) dlclose(m_library);
}

void CMESVeltraImpl::Log(int type, const char* format, ...) {
    if (!m_logger) return;
    va_list ap;
    va_start(ap, format);
    m_logger->LogV(type, format, ap);
    va_end(ap);
}

// Clears m_ready but leaves the library loaded, so a later Init skips dlopen and tries only the
// steps after it. The line goes through "%s", so a percent sign in it is not read as a format.
int CMESVeltraImpl::Fail(const char* line) {
    Log(LOG_ERROR, "%s", line);
    m_ready = false;
    return -1;
}

int CMESVeltraImpl::Init() {
    m_ready = false;
    if (!m_library) {
        const std::string lib = LibraryPath();
        // RTLD_NOW makes an unresolved symbol fail here instead of at the first call during a job;
        // RTLD_LOCAL keeps the library's symbols from serving other libraries.
        m_library = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library) {
            // dlopen gives no error number, so one is chosen: ENOENT when the file is absent,
            // ENOEXEC when it is there but does not load. The dlerror text carries the actual
            // reason.
            const unsigned code = fsx::IsFile(lib) ? unsigned(ENOEXEC) : unsigned(ENOENT);
            Log(LOG_ERROR, "MES Veltra: Load Dll failed, ErrCode=0x%X", code);
            if (const char* why = dlerror()) Log(LOG_ERROR, "%s", why);
            if (m_logger) m_logger->MessageBox(MB_OK | MB_ICONERROR, "MES Veltra: Load Dll failed, ErrCode=0x%X", code);
            return -1;
        }
    }
    m_getRecord = reinterpret_cast<GetRecordFn>(dlsym(m_library, "GETRECORD"));
    if (!m_getRecord) return Fail("MES Veltra: Can't find GetRecord function");
    m_reportResult = reinterpret_cast<ReportResultFn>(dlsym(m_library, "REPORTRESULT"));
    if (!m_reportResult) return Fail("MES Veltra: Can't find ReportResult function");

    const std::string ini = IniPath();
    auto text = [&](const char* section, const char* key) {
        return GetProfileString(ini, section, key, "", kTextMax);
    };
    // The values collect in a local object and reach m_settings only after the last check, so a
    // failed Init leaves the earlier settings as they were, though m_ready is then false.
    VeltraSettings s;
    s.LoopReport = GetProfileInt(ini, "Main", "LoopReport", 0);
    s.ShowProduct = GetProfileInt(ini, "Main", "ShowProduct", 0);
    const int typeNum = GetProfileInt(ini, "ProgType", "TypeNum", 0);
    if (typeNum <= 0) return Fail("MES Veltra: Get TypeNum failed");
    // The names must be present without a gap: with TypeNum=3 and no TypeName2, the log says "Get
    // 2 failed" and Init fails.
    for (int i = 1; i <= typeNum; ++i) {
        const CString name = text("ProgType", CString::Formatted("TypeName%d", i));
        if (name.IsEmpty()) {
            Log(LOG_ERROR, "MES Veltra: Get %d failed", i);
            m_ready = false;
            return -1;
        }
        s.TypeNames.push_back(name);
    }
    if ((s.CurType = text("ProgType", "CurType")).IsEmpty()) return Fail("MES Veltra: Get CurType failed");
    if ((s.Ftp.Host = text("FTP", "Server")).IsEmpty()) return Fail("MES Veltra: Get Server failed");
    if ((s.Ftp.User = text("FTP", "LoginName")).IsEmpty()) return Fail("MES Veltra: Get LoginName failed");
    s.Ftp.Password = StoredPassword(text("FTP", "Password"), PasswordPath());
    if (s.Ftp.Password.IsEmpty()) return Fail("MES Veltra: Get Password failed");
    // Port is not a required key; when it is missing, 0 is passed on.
    s.Ftp.Port = GetProfileInt(ini, "FTP", "Port", 0);
    if ((s.Ftp.RemotePath = text("FTP", "SubDir")).IsEmpty()) return Fail("MES Veltra: Get SubDir failed");
    m_settings = std::move(s);
    m_ready = true;
    return 0;
}

VeltraSettings CMESVeltraImpl::ReadSettingsFile() {
    const std::string ini = IniPath();
    auto text = [&](const char* section, const char* key) {
        return GetProfileString(ini, section, key, "", kTextMax);
    };
    VeltraSettings s;
    s.LoopReport = GetProfileInt(ini, "Main", "LoopReport", 0);
    s.ShowProduct = GetProfileInt(ini, "Main", "ShowProduct", 0);
    const int typeNum = GetProfileInt(ini, "ProgType", "TypeNum", 0);
    for (int i = 1; i <= typeNum; ++i) {
        const CString name = text("ProgType", CString::Formatted("TypeName%d", i));
        if (name.IsEmpty()) break;
        s.TypeNames.push_back(name);
    }
    s.CurType = text("ProgType", "CurType");
    s.Ftp.Host = text("FTP", "Server");
    s.Ftp.User = text("FTP", "LoginName");
    s.Ftp.Password = StoredPassword(text("FTP", "Password"), PasswordPath());
    s.Ftp.Port = GetProfileInt(ini, "FTP", "Port", 0);
    s.Ftp.RemotePath = text("FTP", "SubDir");
    return s;
}

bool CMESVeltraImpl::SaveSettings() {
    const std::string ini = IniPath();
    if (!fsx::MakeDirs(fsx::DirName(ini))) return false;
    const VeltraSettings& s = m_settings;
    // The chain stops at the first failed write, and keys written before it stay changed. The
    // password file comes before the marker, so the marker is not written unless the password was
    // stored. TypeNum and the type names are not written back.
    return WriteProfileInt(ini, "Main", "LoopReport", s.LoopReport) &&
           WriteProfileInt(ini, "Main", "ShowProduct", s.ShowProduct) &&
           WriteProfileString(ini, "ProgType", "CurType", s.CurType.view()) &&
           WriteProfileString(ini, "FTP", "Server", s.Ftp.Host.view()) &&
           WriteProfileString(ini, "FTP", "LoginName", s.Ftp.User.view()) &&
           WritePasswordFile(PasswordPath(), s.Ftp.Password.str()) &&
           WriteProfileString(ini, "FTP", "Password", kStoredPassword) &&
           WriteProfileInt(ini, "FTP", "Port", s.Ftp.Port) &&
           WriteProfileString(ini, "FTP", "SubDir", s.Ftp.RemotePath.view());
}

CString CMESVeltraImpl::GetTypeName(int index) const {
    if (index < 0 || size_t(index) >= m_settings.TypeNames.size()) return CString::Formatted("Index=%d not support", index);
    return m_settings.TypeNames[size_t(index)];
}

// Returns 0 for an empty alias, else 1. An entry with the same alias is kept as it is and the new
// data is dropped, so a caller that wants to update a site must remove it first.
int CMESVeltraImpl::AddSiteInfo(const MESSiteInfo& info) {
    if (info.SiteAlias.IsEmpty()) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    for (const MESSiteInfo& s : m_sites)
        if (s.SiteAlias == info.SiteAlias) return 1;
    m_sites.push_back(info);
    return 1;
}

// Aliases are unique in the list but serial numbers need not be: the earliest match wins. The
// caller gets a copy, and the inner block releases the lock before the logger is called.
int CMESVeltraImpl::FindSiteInfoBySN(const CString& sn, MESSiteInfo& out) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const MESSiteInfo& s : m_sites)
            if (s.SN == sn) {
                out = s;
                return 1;
            }
    }
    Log(LOG_ERROR, "Can't find SN=%s MESSiteInfo Array, Please check first", sn.GetString());
    return 0;
}

int CMESVeltraImpl::FindSiteInfoByAlias(const CString& siteKey, MESSiteInfo& out) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const MESSiteInfo& s : m_sites)
            if (s.SiteAlias == siteKey) {
                out = s;
                return 1;
            }
    }
    Log(LOG_ERROR, "Can't find SiteAlias=%s in MESSiteInfo Array, Please check first", siteKey.GetString());
    return 0;
}

void CMESVeltraImpl::RemoveSiteInfo(const CString& siteKey) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_sites.begin(); it != m_sites.end(); ++it)
        if (it->SiteAlias == siteKey) {
            // erase invalidates the iterator, so the loop must end here; AddSiteInfo admits an
            // alias once, so there is no second match to look for.
            m_sites.erase(it);
            return;
        }
}

// Path and CRC are cleared together, so CheckProject cannot take a removed file for the current
// project.
void CMESVeltraImpl::DeleteTempProject() {
    if (!m_projectPath.IsEmpty()) fsx::RemoveFile(m_projectPath.str());
    m_projectPath.Empty();
    m_projectCRC = 0;
}

// Fills the project fields of info from the library's answer. The error text is set when the
// library refuses or the CRC is unreadable, but not when Init is missing.
int CMESVeltraImpl::GetRecord(MESSiteInfo& info, CString& error) {
    if (!m_ready || !m_getRecord) {
        Log(LOG_ERROR, "%s", "MES Veltra: Please Init first");
        return -1;
    }
    using namespace veltra;
    std::vector<char> in(kRecordIn, 0), out(kRecordOut, 0), err(kError, 0);
    PutField(in.data(), kInSN, info.SN);
    PutField(in.data(), kInTool, info.ToolCode);
    PutField(in.data(), kInOperator, m_operator);
    PutField(in.data(), kInSN2, info.SecondBarcode);
    if (m_getRecord(in.data(), out.data(), err.data()) != 1) {
        error = GetField(err.data(), {0, kError});
        Log(LOG_ERROR, "MES Veltra: GetRecord failed, Errmsg=%s", error.GetString());
        return -1;
    }
    info.ProjectName = GetField(out.data(), kOutName);
    info.ProductInfo = GetField(out.data(), kOutInfo);
    const CString crcText = GetField(out.data(), kOutCRC);
    char* end = nullptr;
    const unsigned long long crc = std::strtoull(crcText.GetString(), &end, 16);
    // strtoull alone would accept too much: it skips leading blanks and turns "-1" into a huge
    // value, hence the search for both characters. A non-zero *end means that something other than
    // a hexadecimal digit follows.
    if (crcText.IsEmpty() || !end || *end || crcText.Find('-') >= 0 || crcText.Find(' ') >= 0) {
        error = "Get CRC Checksum Failed";
        Log(LOG_ERROR, "MES Veltra: Get CRC Checksum Failed, GetRecord failed, Errmsg=%s",
            GetField(err.data(), {0, kError}).GetString());
        return -1;
    }
    info.CRC = crc;
    // The CRC field is 8 characters wide, so the mask loses nothing. "1A2B3C" becomes "001A2B3C",
    // the form ReportResult sends back.
    info.CRCText.Format("%08X", unsigned(crc & 0xFFFFFFFFu));
    Log(LOG_NORMAL, "MES Veltra: SN=%s", info.SN.GetString());
    Log(LOG_NORMAL, "MES Veltra: ToolCode=%s", info.ToolCode.GetString());
    Log(LOG_NORMAL, "MES Veltra: SN2=%s", info.SecondBarcode.GetString());
    Log(LOG_NORMAL, "MES Veltra: ProjectName=%s", info.ProjectName.GetString());
    Log(LOG_NORMAL, "MES Veltra: CRC=0x%llX", crc);
    Log(LOG_NORMAL, "MES Veltra: ProductInfo=%s", info.ProductInfo.GetString());
    return 0;
}

// The site must already be in the list under this serial number. Once it is found, any failure
// removes it again, so the caller has to add it anew before another try.
int CMESVeltraImpl::CheckProject(const CString& sn) {
    MESSiteInfo info;
    if (!FindSiteInfoBySN(sn, info)) return -1;
    CString error;
    if (GetRecord(info, error) != 0) {
        RemoveSiteInfo(info.SiteAlias);
        return -1;
    }
    // The project name comes from outside: its file name alone names the local file under
    // tmp/, and a name that climbs out of the MES folder is refused.
    const std::string name = info.ProjectName.str();
    const std::string fileName = fsx::BaseName(name);
    bool climbs = false;
    // Splits at both kinds of slash and compares whole pieces: "a/../b" is refused for its middle
    // piece, while "a..b" passes this test.
    for (size_t i = 0; i <= name.size();) {
        const size_t sep = name.find_first_of("/\\", i);
        const std::string piece = name.substr(i, sep == std::string::npos ? std::string::npos : sep - i);
        if (piece == "..") climbs = true;
        if (sep == std::string::npos) break;
        i = sep + 1;
    }
    if (climbs || !fsx::IsPlainBaseName(fileName)) {
        Log(LOG_ERROR, "MES Veltra: ProjectName=%s is not a valid project file name", info.ProjectName.GetString());
        RemoveSiteInfo(info.SiteAlias);
        return -1;
    }
    // Removal comes first because AddSiteInfo would keep the old entry and drop the updated one.
    auto replace = [&](const CString& path) {
        info.ProjectPath = path;
        RemoveSiteInfo(info.SiteAlias);
        AddSiteInfo(info);
    };
    // Both the file name and the CRC must match; the folder part of the project name is not
    // compared.
    if (!m_projectPath.IsEmpty() && fileName == fsx::BaseName(m_projectPath.view()) && info.CRC == m_projectCRC) {
        Log(LOG_NORMAL, "%s", "Project not changed");
        replace(m_projectPath);
        return 1;
    }
    // The old project goes before the download starts. If the download then fails, no project is
    // remembered and the next check fetches again, even for the project that was there before.
    DeleteTempProject();
    const std::string folder = fsx::Join(fsx::ProgramFolder(), "tmp");
    CFTPReader reader(m_logger);
    CString ftpError;
    int rc = fsx::MakeDirs(folder) ? reader.Connect(m_settings.Ftp, ftpError) : -1;
    if (rc == 0) {
        // The remote path keeps the folders of the name while the local one drops them: with
        // SubDir "prj", the name "a/b.x" is fetched from "/prj/a/b.x" and expected as b.x under
        // tmp.
        const CString remote = CString::Formatted("/%s/%s", m_settings.Ftp.RemotePath.GetString(), name.c_str());
        rc = reader.DownloadFile(remote, CString(folder));
        reader.Close();
    }
    if (rc != 0) {
        RemoveSiteInfo(info.SiteAlias);
        return -1;
    }
    m_projectPath = CString(fsx::Join(folder, fileName));
    m_projectCRC = info.CRC;
    replace(m_projectPath);
    return 0;
}

// Project name and CRC text come from the entry that CheckProject stored; without that call they
// go out empty. The entry stays in the list afterwards. The error text is set only when the
// library refuses the report.
int CMESVeltraImpl::ReportResult(const CString& siteKey, int result, CString& error) {
    MESSiteInfo info;
    if (!FindSiteInfoByAlias(siteKey, info)) return -1;
    if (!m_ready || !m_reportResult) {
        Log(LOG_ERROR, "%s", "MES Veltra: Please Init first");
        return -1;
    }
    using namespace veltra;
    std::vector<char> block(kReport, 0), err(kError, 0);
    PutField(block.data(), kRepSN, info.SN);
    PutField(block.data(), kRepTool, info.ToolCode);
    PutField(block.data(), kRepOperator, m_operator);
    // Just the value 1 counts as a pass; every other result is sent as "0".
    PutField(block.data(), kRepResult, result == 1 ? "1" : "0");
    PutField(block.data(), kRepStation, m_station);
    PutField(block.data(), kRepSN2, info.SecondBarcode);
    PutField(block.data(), kRepName, info.ProjectName);
    PutField(block.data(), kRepCRC, info.CRCText);
    if (m_reportResult(block.data(), err.data()) != 1) {
        error = GetField(err.data(), {0, kError});
        Log(LOG_ERROR, "MES Veltra: ReportResult failed, Errmsg=%s", error.GetString());
        return -1;
    }
    return 0;
}

// The caller owns the returned object and must delete it.
CMESVeltraImpl* CreateMESVeltra(CLogMsg* logger) {
    auto* mes = new CMESVeltraImpl(logger);
    if (mes->Init() != 0) {
        delete mes;
        return nullptr;
    }
    return mes;
}

bool CVeltraReportRule::ShouldReport(const CString& siteKey, bool passed, const std::function<bool()>& askRetry) {
    // A site seen for the first time starts at 0, as the map creates its entry here.
    int& failures = m_failures[siteKey];
    if (passed) {
        failures = 0;
        return true;
    }
    ++failures;
    // With a loopReport of 3, failures one and two ask the operator and the third is reported
    // without asking, since 3 < 3 is false. With 1 or less no question is asked. A refused retry
    // or an empty askRetry also leads to the report and resets the count.
    if (failures < m_loopReport && askRetry && askRetry()) return false;
    failures = 0;
    return true;
}
