/*
 * Holds the one project a process works on: it loads it from a file or an FTP server, hands its
 * records to the other parts and closes it with a report and log events. A load takes m_DataLock
 * exclusively, empties the old records, lets ReadAllTags fill them block by block through
 * m_Reader, and then compares the buffer checksum with the MES. If a step fails after the
 * clearing, everything is cleared again, so a half-read project does not stay behind. Readers
 * share the same lock through ReadLock, while the text variables have a lock of their own. Methods
 * ending in Locked need the exclusive lock to be held already.
 */
#include "project/imports/FileImport.h"
#include "project/ProjInfo.h"

#include <json/writer.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <tuple>

#include <sys/mman.h>
#include <unistd.h>

#include "devices/sites/ModelTable.h"
#include "foundation/GlbSetting.h"
#include "foundation/Serial.h"
#include "platform/Prompt.h"
#include "platform/Files.h"
#include "project/ProjTagReaders.h"
#include "project/ReportProjectInfo.h"

namespace {

// Size in bytes of the stack buffers that LogV and MessageBox format into. Both accept at most
// 2046 characters and refuse longer text.
constexpr int kLogArea = 2048;

// Writes the whole string even when write takes only part of it, and retries a call interrupted by
// a signal. The descriptor stays the caller's, also on failure.
bool WriteAllTo(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    // Back to the start, because the stream opened on this descriptor shares its position and the
    // header must be the first thing read.
    return lseek(fd, 0, SEEK_SET) == 0;
}

// The checksum text an MES loader stored, read as hexadecimal digits followed by the letter
// H ("%I64XH" of the MES side). What does not read as a number is 0, which then fails the
// comparison unless the project's checksum is 0 itself.
uint64_t ParseMesChecksum(const CString& text) {
    // strtoull, not sscanf: a digit run too long for 64 bits is defined (ERANGE) here.
    const char* begin = text.GetString();
    char* end = nullptr;
    // strtoull sets errno only on overflow and does not reset it on success, so an ERANGE left by
    // an earlier call would turn a good number into 0.
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 16);
    // Parsing stops at the first character that is not a hexadecimal digit: "1A2BH" gives 0x1A2B
    // with end at the H. When end equals begin, no digit was found.
    return end == begin || errno == ERANGE ? 0 : uint64_t(value);
}

}  // namespace

const char* FuncModeName(int number) {
    switch (number) {
    case 1: return "BlankCheck";
    case 2: return "Verify";
    case 3: return "Program";
    case 4: return "Erase";
    case 5: return "Secure";
    default: return "Unsupport";
    }
}

// Reads the five texts in the order Serialize writes them. They go into a local object first, so
// on -38 this object keeps the values it had.
int ProjBuildInfo::Deserialize(CSerial& stream) {
    ProjBuildInfo read;
    try {
        // A text read that finds no terminator consumes nothing: the stream ended.
        CString* texts[] = {&read.strBuildVersion, &read.strBuildTime, &read.strAuthor,
                            &read.strDescription, &read.strBuildOn};
        for (CString* t : texts) {
            if (stream.GetLength() == 0) return -38;
            const uint32_t before = stream.GetLength();
            stream >> *t;
            if (stream.GetLength() == before) return -38;
        }
    } catch (CNVException&) {
        return -38;
    }
    *this = read;
    return 0;
}

// Empties the stream before writing, so whatever the caller had in it is lost. The order of the
// texts is the stored format and must match Deserialize.
int ProjBuildInfo::Serialize(CSerial& stream) const {
    try {
        stream.ClearBuffer();
        stream << strBuildVersion << strBuildTime << strAuthor << strDescription << strBuildOn;
    } catch (CNVException&) {
        return -38;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------

CProjInfo::CProjInfo()
    : m_pFilesInfo(std::make_unique<MultiFilesInfo>()), m_pImportParas(std::make_unique<FileImportParaSet>()) {
    LoadFrostidDll(m_IdGen);
    m_SecurityCfg.Clear();
    // Looks at m_Services on each call, so a site service installed after construction is found.
    // Without one the answer is an empty text, which the reader takes as no site connected.
    m_Reader.m_GetConnectedDevType = [this]() {
        return m_Services.pSites ? m_Services.pSites->GetConnectedDevType() : CString();
    };
    // Loads the settings anew for each check, so a changed matching rule applies to the next load
    // without making this object again.
    m_Reader.m_IsDevTypeCompatible = [](const CString& site, const CString& project) {
        GlbSetting settings;
        settings.Load();
        return IsDevTypeCompatible(site, project, settings.MatchDevTypeEn, settings.OEMCompatible) != 0;
    };
}

CString CProjInfo::GetImportFilePath() const { return m_pFilesInfo->GetImportFilePath(); }
CString CProjInfo::GetFilesInfoText() const { return m_pFilesInfo->ToAddressList(); }

CProjInfo::~CProjInfo() {
    {
        // Waits until the readers have let go of the records. The inner scope releases the lock
        // before the members go, since a mutex must not be destroyed while it is held.
        std::unique_lock<std::shared_timed_mutex> lock(m_DataLock);
        ClearLocked();
    }
    // The main log is closed only when this object's logger opened it.
    if (!m_Logger.LogPath().IsEmpty()) CloseMainLog();
    FreeFrostidDll(m_IdGen);
}

int CProjInfo::LogV(int level, const char* format, va_list ap) {
    char text[kLogArea];
    const int n = vsnprintf(text, sizeof text, format ? format : "", ap);
    // vsnprintf returns the length the full text would have. A text of 2047 characters or more is
    // dropped whole with -3, not logged in part.
    if (n < 0 || n >= kLogArea - 1) return -3;
    m_Logger.Log(level, "%s", text);
    return 0;
}

int CProjInfo::Log(int level, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int r = LogV(level, format, ap);
    va_end(ap);
    return r;
}

int CProjInfo::MessageBox(unsigned flags, const char* format, ...) {
    char text[kLogArea];
    va_list ap;
    va_start(ap, format);
    int n = 0;   // no format: an empty text
    text[0] = '\0';
    if (format) n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0 || n >= kLogArea - 1) return -3;
    // The finished text is passed through "%s", so that a percent sign in it, from a file name for
    // example, is not taken as a format again.
    return m_Logger.MessageBox(flags, "%s", text);
}

int CProjInfo::OpenLogFile(const char* path, CBaseView* sink) { return InitMainLog(&m_Logger, path, sink); }

int CProjInfo::OpenProjectLog(const CString& path) {
    GlbSetting settings;
    settings.Load();
    // LoadProject calls this before it clears the old project, so IsLoaded speaks of the previous
    // project while the log is named after the new one.
    if (settings.CreateNewLogWhenLoadProj != 1 || !IsLoaded()) return 0;
    return ::OpenProjectLog(&m_Logger, fsx::Stem(path.view()).c_str());
}

// --- Variables ----------------------------------------------------------------------

void CProjInfo::SetVariables(const CString& name, const CString& value) {
    // m_VarLock is separate from m_DataLock, so LoadProject can set variables while it holds the
    // data lock.
    std::lock_guard<std::mutex> lock(m_VarLock);
    m_Variables[name] = value;
}

CString CProjInfo::GetVariable(const CString& name) {
    std::lock_guard<std::mutex> lock(m_VarLock);
    return m_Variables[name];
}

// Replaces one name after another in the same text, so a name that comes in with an inserted value
// is expanded too when its turn is still to come.
void CProjInfo::ExpandVariables(CString& text) const {
    std::lock_guard<std::mutex> lock(m_VarLock);
    for (const auto& [name, value] : m_Variables) {
        if (!name.IsEmpty()) text.Replace(name, value);
    }
}

// --- Clearing -----------------------------------------------------------------------

int CProjInfo::Clear() {
    // The mutex is not recursive: code that already holds it must call ClearLocked or the overload
    // taking the held lock, because this call would block on itself.
    std::unique_lock<std::shared_timed_mutex> lock(m_DataLock);
    return ClearLocked();
}

std::unique_lock<std::shared_timed_mutex> CProjInfo::WriteLock() {
    return std::unique_lock<std::shared_timed_mutex>(m_DataLock);
}

int CProjInfo::Clear(const std::unique_lock<std::shared_timed_mutex>& held) {
    // The lock object serves as proof that the caller holds the lock. One that belongs to another
    // CProjInfo, or that has been released, gives -1 and nothing is cleared.
    if (held.mutex() != &m_DataLock || !held.owns_lock()) return -1;
    return ClearLocked();
}

// Brings the project records back to their empty state; the caller must hold m_DataLock
// exclusively. The variables, m_strProjectId and m_strAppDir are not touched. A new record read by
// ReadAllTags needs its reset here, or its values would carry over into the next project.
int CProjInfo::ClearLocked() {
    m_strProjName.Empty();
    m_strProjPath.Empty();
    m_nGang8 = 0;
    m_Header = ProjHeader();
    m_Reader.m_Directory.clear();
    m_ChipData.m_ChipInfo.Reset();
    m_Buffer.Clear();
    m_ChipOption.Reset();
    m_SpcBuff.Reset();
    m_SysCfg.Clear();
    m_ChipSN.Reset();
    m_FactoryMode.Clear();
    m_eMMCOption.clear();
    m_bEMMC = 0;
    m_nEMMCChecksum = 0;
    m_pEMMC->Clear();
    m_ExtCSDCfg.clear();
    m_DrvTime.Reset();
    m_DrvVoltage.Reset();
    m_ChipFiles.Clear();
    m_SecurityCfg.Clear();
    if (ISNProvider* sn = m_Services.pSN) {
        sn->UnloadSNGenerator();
        sn->ResetContext();
    }
    m_BuildInfo.Clear();
    m_MultiFilesInfo.clear();
    m_FileInfo.clear();
    m_pFilesInfo->Reset();
    m_CreatePara.Clear();
    m_ChecksumExt.Reset();
    m_DrvFeatures.Clear();
    m_nOperationCmd.store(0);
    return 0;
}

// --- Loading ------------------------------------------------------------------------

int CProjInfo::ReadAllTags(std::FILE* file) {
    int r = m_Reader.ReadProjectHead(file, m_Header);
    if (r != 0) return r;
    if ((r = m_Reader.ReadDirectory(file, m_Header)) != 0) return r;
    if ((r = ReadBuffCfgTag(file, *this)) != 0) return r;
    if ((r = ReadChipDataTag(file, *this, 0)) != 0) return r;
    if ((r = ReadBufferDataTag(file, *this)) != 0) return r;
    if ((r = ReadOptionTag(*this, file, 1)) != 0) return r;
    if ((r = ReadConfigTag(file, *this)) != 0) return r;
    CProjTagReaders readers(*this);
    // A copy, so that the reference held in the loop stays valid even if a reader changes
    // m_Reader.m_Directory.
    const std::vector<TagEntry> directory = m_Reader.m_Directory;
    // An entry that repeats an earlier one (same tag, block and flags) would only read the
    // same bytes again to the same effect: each is handed on once, so that a directory of
    // many entries on one block costs one read of that block, not one per entry.
    std::set<std::tuple<uint8_t, uint32_t, uint32_t, uint32_t, uint8_t>> dispatched;
    for (size_t i = 0; i < directory.size(); ++i) {
        const TagEntry& e = directory[i];
        // emplace reports false for a key already present, and the && then skips the read. Two
        // entries alike in tag, offset, length, CRC and flags cost one read, while a differing CRC
        // or flag makes the second one count. Name and word are not part of the key. Progress
        // moves on for skipped entries too, so it still ends at the full count.
        if (dispatched.emplace(e.nTag, e.nOffset, e.nLength, e.nCRC, e.nFlags).second &&
            (r = m_Reader.ReadTagsByDispatch(file, e, readers)) != 0)
            return r;
        m_Logger.SetProgress(uint32_t(i + 1), uint32_t(directory.size()));
    }
    return readers.ResumeKeptSNConfig();
}

namespace {

// The password the operator gave for the project being loaded, handed to the reader again
// (it reads the header once more) instead of asking twice.
class CGivenPasswd : public CPasswdInputer {
public:
    explicit CGivenPasswd(CString password) : m_password(std::move(password)) {}
    CString GetPasswd() override { return m_password; }

private:
    CString m_password;
};

// Puts the reader's inputer back whichever way the load ends.
struct InputerScope {
    CPasswdInputer*& slot;
    CPasswdInputer* kept;
    ~InputerScope() { slot = kept; }
};

}  // namespace

// Reads only the header and returns -38 only for a wrong password. Whatever it cannot judge (no
// file, a short header, another magic, no password, nobody to ask) gives 0 and is left for the
// load to report. 'given' is set only when a password was entered and matched.
int CProjInfo::CheckPasswordFirst(const CString& path, std::unique_ptr<CPasswdInputer>& given) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return 0;   // the load itself says why it cannot open the file
    uint8_t b[kProjHeaderSize];
    const bool read = std::fread(b, 1, sizeof(b), f) == sizeof(b);
    std::fclose(f);
    if (!read) return 0;
    ProjHeader header;
    header.FromBytes(b);
    if (!header.HasMagic(ProjKind::Project) || !CProjReader::HasPassword(header) || !m_Reader.m_pPasswdInputer) return 0;
    const CString password = m_Reader.m_pPasswdInputer->GetPasswd();
    if (!CProjReader::CheckPasswordDigest(password, header)) {
        Log(LOG_ERROR, "%s", "Project Password Is Incorrect");
        MessageBox(MB_OK | MB_ICONERROR, "Project Password Is Incorrect\n%s was not loaded; %s", path.GetString(),
                   IsLoaded() ? "the project loaded before stays loaded." : "no project is loaded.");
        return -38;
    }
    given = std::make_unique<CGivenPasswd>(password);
    return 0;
}

// Passes the imported files to the report, if one is installed. With multi-file information it
// sends JSON and HTML, with a plain file path or partitions only HTML, and otherwise two empty
// texts.
void CProjInfo::ReportFileImports() {
    IReportProjectInfo* report = GetReportProjectInfo();
    if (!report) return;
    const MultiFilesInfo& files = *m_pFilesInfo;
    std::string json, html;
    if (files.present) {
        Json::Value value(Json::objectValue);
        files.ToJson(value);
        Json::StreamWriterBuilder writer;
        // An empty indentation makes the writer put the JSON on one line.
        writer["indentation"] = "";
        json = Json::writeString(writer, value);
        html = files.HtmlText();
    } else if (!files.filePath.IsEmpty() || !files.partitions.empty()) {
        html = files.FilesHtmlText();
    }
    report->SetFileImports(json, html);
}

int CProjInfo::LoadProject(const CString& path) {
    std::unique_lock<std::shared_timed_mutex> lock(m_DataLock);
    // A FIFO, a device or a socket is never opened: the open waits for a writer, or the
    // read never ends. The loaded project stays.
    struct stat st;
    // stat follows symbolic links, so a link to a FIFO is refused as well. When stat itself fails,
    // the fopen further down reports the reason.
    if (::stat(path.GetString(), &st) == 0 &&
        (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode))) {
        Log(LOG_ERROR, "Open Project Error, ProjName=%s", path.GetString());
        Log(LOG_ERROR, "%s", "ErrMsg=not a regular file (a FIFO, a device or a socket): not read");
        return -7;
    }
    // A wrong password leaves the loaded project as it is: asked before anything of it goes.
    std::unique_ptr<CPasswdInputer> given;
    if (CheckPasswordFirst(path, given) != 0) return -38;
    // Declared after 'given' and therefore destroyed before it: the reader gets its old inputer
    // back before the temporary one is deleted, on every return path.
    InputerScope inputer{m_Reader.m_pPasswdInputer, m_Reader.m_pPasswdInputer};
    if (given) m_Reader.m_pPasswdInputer = given.get();
    if (m_SysLog.LoadSetting() == 0) m_SysLog.ClearLines();
    // Has to run before ClearLocked, because the report and the closing event are made from the
    // name and state of the project that is still loaded.
    SaveReportOnClose(true);
    OpenProjectLog(path);
    ClearLocked();
    if (m_Services.pSites) m_Services.pSites->ClearSitesProjectInfo();
    Log(LOG_NORMAL, "Loading project : %s", path.GetString());

    // The id generator: a plug-in put in place after this object was made is bound now.
    if (!m_IdGen.GetID) {
        FreeFrostidDll(m_IdGen);
        LoadFrostidDll(m_IdGen);
    }

    GlbSetting settings;
    settings.Load();
    int result = 0;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        // Saved at once, since the logging calls below may change errno before strerror uses it.
        const int err = errno;
        Log(LOG_ERROR, "Open Project Error, ProjName=%s", path.GetString());
        Log(LOG_ERROR, "ErrMsg=%.1024s", strerror(err));
        result = -7;
    } else {
        m_strProjName = CString(fsx::Stem(path.view()));
        if (m_strProjName.IsEmpty()) {
            Log(LOG_ERROR, "%s", "Get Project Name Error");
            result = -3;
        }
    }
    if (result == 0) {
        if (IReportProjectInfo* report = GetReportProjectInfo()) {
            report->Reset();
            report->SetProjectLoaded(path);
        }
        m_strAppDir = CString(fsx::ProgramFolder());
        result = ReadAllTags(file);
        if (result == 0) ReportFileImports();
    }
    if (result == 0) {
        // Unique ids: the project's own settings when it has them, else the settings file's.
        if (m_DrvFeatures.IsUIDSupported()) {
            UidSettings uid{0, 1, 1, 0};
            bool use = false;
            if (GetUIDSettings(uid) == 1) {
                Log(LOG_NORMAL, "%s", "The setting of uid  is from project file");
                // Settings found in the project decide alone: if they switch unique ids off, the
                // settings file is not consulted, even when it has them enabled.
                use = uid.nUIDEn == 1;
            } else {
                Log(LOG_NORMAL, "%s", "The setting of uid  is from ini file");
                if (settings.UIDEn != 0) {
                    uid = UidSettings{settings.UIDEn, settings.UIDMODE, settings.EndType, uint32_t(settings.SwapUnit)};
                    use = true;
                }
            }
            if (use) {
                Log(LOG_WARNING, "UID Print Enable, Mode:%d, SwapEn:%s, SwapByte:%d", uid.nUIDMode,
                    uid.nEndType == 1 ? "No" : "Yes", int(uid.nSwapUnit));
                if (m_Services.pUidLog) m_Services.pUidLog->Open(m_strProjName);
            }
        }
        SecurityConfig::SetSystemStamp(m_SysCfg, m_SecurityCfg);
        // Needs the checksum that ReadAllTags put into m_ChipOption. A mismatch counts as a failed
        // load and clears the project.
        result = CheckMESChecksum();
    }
    if (file) std::fclose(file);

    // Placed before the result is tested, so a failed load leaves an event too, written while the
    // records read so far are still there. The id, in hexadecimal, stays in m_strProjectId for the
    // TASKDONE event at closing.
    if (settings.SysLogEnable == 1) {
        m_strProjectId.Format("%llX", (unsigned long long)NextExecutionId(m_IdGen));
        m_SysLog.Open(m_strProjName);
        std::string json;
        if (IReportProjectInfo* report = GetReportProjectInfo()) json = report->BuildProjectInfoJson(m_strProjectId);
        WriteSysEvent("LOADPROJECT", json);
    }

    if (result != 0) {
        ClearLocked();
        Log(LOG_ERROR, "%s", "Load Project Failed");
        return result;
    }
    CString solution;
    // A solution that does not start is logged, but the project stays loaded.
    if (m_DrvFeatures.GetSecuritySolution(solution) && !solution.IsEmpty() && m_Services.pSecurity) {
        m_Services.pSecurity->SetChipName(m_ChipData.m_ChipInfo.strChipName);
        if (!m_Services.pSecurity->Init(solution))
            Log(LOG_ERROR, " execute the security solution of  \"%s\" failed", solution.GetString());
    }
    // Set only here, after every check has passed; during a load and after a failed one the path
    // is empty. The variables likewise change only on success: for a project A12.kxp, $PRJNAME
    // becomes A12.
    m_strProjPath = path;
    SetVariables("$PRJPATH", CString(fsx::DirName(path.view())));
    SetVariables("$PRJNAME", m_strProjName);
    Log(LOG_NORMAL, "%s", "Load Project Successfully");
    return 0;
}

// Fetches the whole project into memory and then reads it like a local file. Unlike LoadProject it
// clears the old project first, so a failed connection or download leaves no project loaded.
int CProjInfo::LoadProjectFromFtp(const CString& url) {
    std::unique_lock<std::shared_timed_mutex> lock(m_DataLock);
    ClearLocked();
    // The sites compare only the buffer checksum text: a project from the server with the
    // same image but other options or files must be downloaded again.
    if (m_Services.pSites) m_Services.pSites->ClearSitesProjectInfo();
    FtpPara para;
    CString remotePath;
    int result = CMESWeb::GetFtpPara(url, para, remotePath);
    std::string data;
    if (result == 0) {
        std::unique_ptr<IFtpReader> reader = CreateFtpReader();
        if (!reader) {
            Log(LOG_ERROR, "%s", "No FTP Reader Available");
            result = -1;
        } else if ((result = reader->Connect(para)) == 0) {
            result = reader->GetFile(remotePath, data);
            reader->Close();
        }
    }
    std::FILE* file = nullptr;
    if (result == 0) {
        Log(LOG_NORMAL, "Loading project : %s", remotePath.GetString());
        m_strProjName = CString(fsx::Stem(remotePath.view()));
        if (m_strProjName.IsEmpty()) {
            Log(LOG_ERROR, "%s", "Get Project Name Error");
            result = -3;
        }
    }
    if (result == 0) {
        // The readers need a file with a size: an anonymous in-memory file holds the bytes.
        const int fd = memfd_create("project", MFD_CLOEXEC);
        // Once fdopen succeeds the stream owns the descriptor and fclose closes it. If any of the
        // three steps fails there is no stream, and the descriptor is closed by hand below.
        if (fd >= 0 && WriteAllTo(fd, data) && (file = fdopen(fd, "rb")) != nullptr) {
            // The in-memory file now holds the bytes; giving the string's memory back avoids
            // keeping a large image twice while the tags are read.
            data.clear();
            data.shrink_to_fit();
        } else {
            if (fd >= 0) close(fd);
            Log(LOG_ERROR, "%s", "No Memory For The Project Read From FTP");
            result = -13;
        }
    }
    if (result == 0) {
        m_strAppDir = CString(fsx::ProgramFolder());
        result = ReadAllTags(file);
        if (result == 0) ReportFileImports();
    }
    if (result == 0) {
        SecurityConfig::SetSystemStamp(m_SysCfg, m_SecurityCfg);
        result = CheckMESChecksum();
    }
    if (file) std::fclose(file);
    if (result != 0) {
        ClearLocked();
        Log(LOG_ERROR, "%s", "Load Project Failed");
        return result;
    }
    m_strProjPath = remotePath;
    SetVariables("$PRJPATH", CString(fsx::DirName(remotePath.view())));
    SetVariables("$PRJNAME", m_strProjName);
    Log(LOG_NORMAL, "%s", "Load Project Successfully");
    return 0;
}

// --- Closing ------------------------------------------------------------------------

void CProjInfo::OnTaskDone(bool programExit) {
    GlbSetting settings;
    settings.Load();
    if (settings.SysLogEnable == 0) return;
    // Leaving the program is always reported, a project change only when a project was loaded; the
    // first load of a session therefore writes no TASKDONE event.
    const char* flag = programExit ? "ExitApp" : (IsLoaded() ? "ChangeKxp" : nullptr);
    if (!flag) return;
    std::string json;
    if (IReportProjectInfo* report = GetReportProjectInfo()) json = report->BuildTaskDoneJson(m_strProjectId, "", flag);
    WriteSysEvent("TASKDONE", json);
}

void CProjInfo::WriteSysEvent(const char* name, const std::string& data) {
    CString event;
    CSysLog::MakeEventJson(name, CString(data), event);
    // Without event data (no report installed) there is no event to write.
    if (!event.IsEmpty()) m_SysLog.Write(event);
}

void CProjInfo::SaveReportOnClose(bool projectChange) {
    OnTaskDone(!projectChange);
    GlbSetting settings;
    settings.Load();
    if (settings.ReportAutoSave == 0) {
        if (projectChange) Log(LOG_WARNING, "%s", "Report AutoSave Is Not Enabled");
        return;
    }
    if (!IsLoaded()) return;
    CString reportPath;
    // Neither 0 nor -1, so without an installed report no result is logged and no message box
    // appears.
    int r = 1;
    if (IReportProjectInfo* report = GetReportProjectInfo())
        r = report->SaveReport(m_strProjName, settings.ReportAutoSave, settings.ReportSaveAlone,
                               settings.ReportSaveFormat, reportPath);
    if (r == 0 || r == -1) {
        // When the program is closing, the line carries LOG_FILE_ONLY in addition to its level.
        const int type = (r == 0 ? 4 : LOG_ERROR) | (projectChange ? 0 : LOG_FILE_ONLY);
        Log(type, "Save Report %s   %s", r == 0 ? "Pass" : "Fail", reportPath.GetString());
        // A lost report is the operator's to know, not only the log's.
        if (r != 0)
            MessageBox(MB_OK | MB_ICONERROR, "Save Report Fail   %s\nThe production report of this project was not saved.",
                       reportPath.IsEmpty() ? "(the day's log)" : reportPath.GetString());
    }
    if (settings.SaveAdapterInfo == 1 && m_Services.pSites) m_Services.pSites->SaveAdapterInfo();
}

// --- Getters ------------------------------------------------------------------------

CString CProjInfo::GetProjDevType() const { return m_Header.GetDevType(); }

// 0 means that the driver does not support unique ids, and 'out' is left as it was. LoadProject
// takes 1 as the sign that the project brings its own settings.
int CProjInfo::GetUIDSettings(UidSettings& out) const {
    if (!m_DrvFeatures.IsUIDSupported()) return 0;
    return m_DrvFeatures.GetUIDSettings(out);
}

namespace {
// The driver's description ("<stem>.xml") or library ("lib<stem>.so", lower case) in the
// private temporary folder, else in the program folder's bin/; empty when in neither.
CString DriverSideFile(const CString& driver, bool library) {
    if (driver.IsEmpty()) return CString();
    const std::string base = fsx::BaseName(driver.view());
    // Keeps the name from leading out of the two folders searched below.
    if (!fsx::IsPlainBaseName(base)) return CString();
    std::string name = fsx::Stem(base);
    if (library) {
        // Only the library name is lowered: a driver file AB12.alg is looked up as AB12.xml and as
        // libab12.so. The cast is needed because tolower is undefined for negative char values.
        for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
        name = "lib" + name + ".so";
    } else {
        name += ".xml";
    }
    std::string path = fsx::Join(fsx::ProcessTempFolder(), name);
    if (fsx::IsFile(path)) return CString(path);
    path = fsx::Join(fsx::Join(fsx::ProgramFolder(), "bin"), name);
    if (fsx::IsFile(path)) return CString(path);
    return CString();
}
}  // namespace

CString CProjInfo::GetDriverXmlPath() const { return DriverSideFile(m_ChipData.m_ChipInfo.strAlgoFile, false); }
CString CProjInfo::GetDriverDllPath() const { return DriverSideFile(m_ChipData.m_ChipInfo.strAlgoFile, true); }

int CProjInfo::SetBufferPaths() {
    GlbSetting settings;
    settings.Load();
    if (settings.BuffPath.IsEmpty()) {
        Log(LOG_ERROR, "%s", "Buffer Path Is Not Set");
        return -3;
    }
    m_Buffer.SetBufferFolder(settings.BuffPath);
    return 0;
}

// Compares the project's buffer checksum with the one the configured MES supplies. Any other MES
// setting gives 0 without a comparison; a mismatch is logged, shown to the operator and returned
// as -38.
int CProjInfo::CheckMESChecksum() {
    GlbSetting settings;
    settings.Load();
    const CString kind = settings.GetMESManu();
    const uint64_t mine = m_ChipOption.m_bufferChecksum;
    uint64_t theirs = 0;
    bool compareLow = false;
    if (kind == "Ambrel" || kind == "Excel MES") {
        theirs = ParseMesChecksum(kind == "Ambrel" ? m_MES.AmbrelChecksum : m_MES.ExcelChecksum);
    } else if (kind == "Veltra") {
        if (!m_pMESVeltra) return -38;
        theirs = m_pMESVeltra->GetRecordChecksum();
        compareLow = true;
    } else {
        return 0;
    }
    // One kind of MES is compared by the low 32 bits only: 0x100001234 here and 0x1234 there match
    // for it, but differ for the other two, which compare all 64 bits.
    const bool same = compareLow ? uint32_t(theirs) == uint32_t(mine) : theirs == mine;
    if (same) return 0;
    const char* fmt = "校验码不匹配，文件中的校验码为0x%llX,数据库中的为0x%llX";
    Log(LOG_ERROR, fmt, (unsigned long long)mine, (unsigned long long)theirs);
    MessageBox(0, fmt, (unsigned long long)mine, (unsigned long long)theirs);
    return -38;
}

// Waits at most m_nLockWaitMs for a writer such as a running load. The lock returned may not be
// held, so the caller must test owns_lock before touching the records.
std::shared_lock<std::shared_timed_mutex> CProjInfo::ReadLock() {
    std::shared_lock<std::shared_timed_mutex> lock(m_DataLock, std::defer_lock);
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer of this compiler does not see a shared lock taken against the
    // steady clock (pthread_rwlock_clockrdlock) and would report every access under it as
    // a race; against the system clock the lock is taken through a call it watches.
    (void)lock.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(m_nLockWaitMs));
#else
    (void)lock.try_lock_for(std::chrono::milliseconds(m_nLockWaitMs));
#endif
    return lock;
}

// --- Serial numbers -----------------------------------------------------------------

int CProjInfo::FetchSN(uint32_t& index, const char* devText, int socket, CSerial& out) {
    // Without a serial number service, fetching is an error (-44), while the calls below that
    // report a result or fetch a scanned number return 0.
    return m_Services.pSN ? m_Services.pSN->FetchSN(index, devText, socket, out) : -44;
}

int CProjInfo::TellSNResult(int index, int result) {
    return m_Services.pSN ? m_Services.pSN->TellSNResult(index, result) : 0;
}

bool CProjInfo::IsSNScanGenerator() { return m_Services.pSN && m_Services.pSN->IsSNScanGenerator(); }

int CProjInfo::FetchScannedSN(const char* devText, int socket) {
    return m_Services.pSN ? m_Services.pSN->FetchScannedSN(devText, socket) : 0;
}

void CProjInfo::WriteSNBuildData(int socket, const char* devText, const SNBuildRecord& record) {
    if (m_Services.pSNData) m_Services.pSNData->WriteSNBuildData(socket, devText, record);
}

void CProjInfo::WriteSNBuildJob(const char* devText, const std::vector<std::pair<int, SNBuildRecord>>& records) {
    if (m_Services.pSNData) m_Services.pSNData->WriteSNBuildJob(devText, records);
}

// --- The process's loaded project ---------------------------------------------------

namespace {
// Created on first use, which keeps it independent of the order in which other static objects are
// initialised.
std::unique_ptr<CProjInfo>& Holder() {
    static std::unique_ptr<CProjInfo> holder = std::make_unique<CProjInfo>();
    return holder;
}
}  // namespace

CProjInfo& ProjInfo() { return *Holder(); }

void ResetProjInfo() {
    // The old object is destroyed before the new one is made, so its destructor closes the main
    // log and frees the id generator before the new constructor loads the generator. References
    // obtained from ProjInfo earlier are invalid afterwards, and no other thread may call ProjInfo
    // while the holder is empty.
    Holder().reset();
    Holder() = std::make_unique<CProjInfo>();
}
