/*
 * Builds a programming project from a request, either as a project file or only inside the project
 * object. CreateProject and InitProjectEnv both load the settings, take the project's write lock,
 * empty the object with StartFresh and fill in the creation record. CreateProject then hands over
 * to Creator::Run, which turns the target into pending import parameters, prepares the buffer from
 * them and writes one tag after another, ending at the first step it treats as fatal.
 * InitProjectEnv runs the settings steps alone. The pending parameters are shared state: the steps
 * take entries off the list, and EndCreation clears what is left.
 */
#include "project/create/CreateProject.h"

#include <unistd.h>

#include <ctime>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "foundation/Serial.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "project/BlockMap.h"
#include "project/ChipDb.h"
#include "foundation/JsonText.h"
#include "project/OptionExtDb.h"
#include "project/create/ChipSettings.h"
#include "project/create/ProjParams.h"
#include "project/imports/FileImport.h"
#include "project/imports/PrepareBuffer.h"

namespace {

const char* const kStars = "***********************************************************************";

constexpr int kImageIndex = 127;      // the target file's import index
constexpr int kPartitionIndex = 126;  // the partition table's

void Progress(CProjInfo& p, uint32_t done) { p.m_Logger.SetProgress(done, 100); }


// Passes on AddData's code; the callers read any non-zero value as a failed write and report their
// own code and message.
int AddStream(CProjFile& file, uint8_t tag, const CSerial& s) { return file.AddData(tag, s.GetBuffer(), s.GetLength()); }

// A text with its terminating NUL.
int AddText(CProjFile& file, uint8_t tag, const CString& text) {
    // The length counts the NUL, so a text of 3 bytes is stored as 4 and an empty text as 1.
    return file.AddData(tag, text.GetString(), uint32_t(text.GetLength() + 1));
}

// Turns the pending FileImport parameters into what buffer preparation consumes.
std::vector<std::pair<CString, CString>> TakeFileImports(CProjInfo& project) {
    // Only the name and the value travel on. The loop runs until no FileImport parameter is left,
    // so this has to come after the code that queues the target file, or that file would not reach
    // the buffer.
    std::vector<std::pair<CString, CString>> out;
    ProjectParameter p;
    while (TakeProjectParameter(project, "FileImport", p)) out.emplace_back(p.strName, p.strValue);
    return out;
}

// Compares the name, ignoring case, with the property name of each id in the table. A name outside
// the table gives -1, which the JSON import logs and skips, so a new property has to be added to
// the table before JSON lists can use it.
int PropertyId(const CString& name) {
    static const int ids[] = {FIP_FILEPATH, FIP_FILEFORMAT, FIP_BUFFERADDRESS, FIP_FILEADDRESS,
                              FIP_LOADLENGTH, FIP_WORDADDRESS, FIP_SWAP};
    for (int id : ids)
        if (name.CompareNoCase(FileImportPropertyName(id)) == 0) return id;
    return -1;
}

}  // namespace

// The three chip files are mandatory and the first one that cannot be added ends the step. The
// voltage and timing tags are softer: if their settings fail, or none were applied, the tag is
// left out and the creation goes on; only a failed write of such a tag returns -1. The eMMC
// creation calls this too, so a change here alters both kinds of project file.
int AddChipFilesAndDriverTags(CProjInfo& proj, CProjFile& file, const std::string& kestro, const ChipInfo& chip) {
    auto Fail = [&proj](int code, const char* message) {
        proj.Log(2, "%s", message);
        return code;
    };
    auto AddChipFile = [&](uint8_t tag, const CString& name, const char* message) {
        // AddFile's own code is replaced by -1, so the logged message is what tells one failing
        // file from another.
        return file.AddFile(tag, CString(fsx::Join(kestro, "bin/" + name.str()))) ? Fail(-1, message) : 0;
    };
    CSerial s;
    if (int rc = AddChipFile(TAG_FPGAFILE, chip.strFPGAFile, "Add CHIPFPGAFILE Failed")) return rc;
    // The G8 file is optional. This function raises m_nGang8 but does not lower it, so it relies
    // on StartFresh having set it to 0 before.
    if (!chip.strFPGAFileG8.IsEmpty()) {
        if (int rc = AddChipFile(TAG_FPGAFILEG8, chip.strFPGAFileG8, "Add CHIPFPGAFILEG8 Failed")) return rc;
        proj.m_nGang8 = 1;
    }
    Progress(proj, 50);
    if (int rc = AddChipFile(TAG_ALOGFILE, chip.strAlgoFile, "Add CHIPALGOFILE Failed")) return rc;
    Progress(proj, 60);
    if (int rc = AddChipFile(TAG_APPFILE, chip.strAppFile, "Add CHIPAPPFILE Failed")) return rc;
    Progress(proj, 70);

    bool applied = false;
    // One stream serves both tags and is emptied before each, so that no voltage bytes can end up
    // in the timing tag.
    s.ClearBuffer();
    if (SetDriverVoltageProperties(&applied, proj, proj.m_DrvVoltage, s) == 0 && applied &&
        AddStream(file, TAG_DRVVOLTAGE, s))
        return Fail(-1, "Add CHIPDVRVOLTAGE Failed");
    Progress(proj, 80);
    s.ClearBuffer();
    if (SetDriverTimeProperties(&applied, proj, proj.m_DrvTime, s) == 0 && applied && AddStream(file, TAG_DRVTIME, s))
        return Fail(-1, "Add CHIPDVRTIME Failed");
    Progress(proj, 90);
    return 0;
}

namespace {

// The steps of CreateProject after the settings are loaded; the caller does the way out.
class Creator {
public:
    // Keeps references to the project, request, path and settings, so all four must outlive the
    // object; only the kestro folder is copied.
    Creator(CProjInfo& p, const CreateProjParam& r, const CString& path, const StdMesCfg& cfg)
        : proj(p), req(r), path(path), cfg(cfg), kestro(cfg.strKestroPath.str()), file(&p.m_Logger) {}
    int Run();

private:
    // Returns the code it was given, so a step can log and leave in one statement. A null message
    // leaves the log alone, as the PROJINFO step does.
    int Fail(int code, const char* message) {
        if (message) proj.Log(2, "%s", message);
        return code;
    }
    int AddChipFile(uint8_t tag, const CString& name, const char* message) {
        return file.AddFile(tag, CString(fsx::Join(kestro, "bin/" + name.str()))) ? Fail(-1, message) : 0;
    }

    CProjInfo& proj;
    const CreateProjParam& req;
    const CString& path;
    const StdMesCfg& cfg;
    std::string kestro;
    CProjFile file;
    ChipInfo chip;
};

int Creator::Run() {
    // Has to come first: the branches below read partitionTableMode, which this call resets and
    // then sets from the pending parameters.
    LoadPartitionTable(proj);  // its result does not stop the creation

    bool json = false;
    const CString& target = req.strTargetFile;
    // An empty target is only warned about, because FileImport parameters that are already pending
    // can still name the files to load.
    if (target.IsEmpty()) {
        proj.Log(1, "%s", "Target File Is Not Specified");
    } else if (proj.m_pImportParas->partitionTableMode) {
        // The partition table is queued at buffer address "0" by LoadPartitionTable, so the image
        // gets its own start, "10000". The format is fixed to Binary for both files.
        ParseProjectParameters(proj, kImageIndex, FIP_FILEPATH, target);
        ParseProjectParameters(proj, kImageIndex, FIP_BUFFERADDRESS, "10000");
        ParseProjectParameters(proj, kImageIndex, FIP_FILEFORMAT, "Binary");
    } else if (int rc = ParseMultiFilesImport(proj, &json, req)) {
        // A bad JSON list ends the creation here, before the chip is looked up or a project file
        // is begun.
        return rc;
    } else if (!json) {
        // For a plain file only the path is queued here; the format and the addresses are left to
        // other pending parameters or to the import code.
        ParseProjectParameters(proj, kImageIndex, FIP_FILEPATH, target);
    }

    if (OptionExtApp().Open(kestro.c_str()) == 1)
        proj.Log(1, "%s", "\xE6\xB3\xA8\xE6\x84\x8F:\xE6\x89\xBE\xE5\x88\xB0\xE5\xA4\x96\xE9\x83\xA8\xE6\x89\xA9\xE5\xB1\x95"
                          "\xE5\x8C\x85\xEF\xBC\x8C\xE8\x8A\xAF\xE7\x89\x87\xE7\x9A\x84\xE9\x83\xA8\xE5\x88\x86\xE9\x85\x8D"
                          "\xE7\xBD\xAE\xE5\x8F\xAF\xE8\x83\xBD\xE6\x9D\xA5\xE6\xBA\x90\xE8\xAF\xA5\xE9\x85\x8D\xE7\xBD\xAE");
    OptionExtApp().SetKeys(req.strChipName.GetString(), req.strAdapter.GetString());

    proj.Log(0, "%s", kStars);
    proj.Log(0, "%s", "Project Creating......");
    proj.Log(0, "DevType      : %s", cfg.strDevType.GetString());
    proj.Log(0, "Chip         : %s", req.strChipName.GetString());
    proj.Log(0, "Adapter      : %s", req.strAdapter.GetString());
    if (json)
        proj.Log(0, "%s", "Target File  : Use Json String as File Imports");
    else
        proj.Log(0, "Target File  : %s", target.GetString());
    proj.Log(0, "Quantity     : %d", int(req.nQuantity));
    proj.Log(0, "Function Mode: %s", FuncModeName(req.nFuncMode));
    proj.Log(0, "Project Path : %s", path.GetString());

    // The lookup comes before WriteHeader, so an unknown chip or adapter ends the creation before
    // any of the project file is written.
    if (int rc = GetChipInfo(cfg, req.strChipName.GetString(), req.strAdapter.GetString(), chip, &proj.m_Logger))
        return Fail(rc, "Get Chip Information Failed");
    if (int rc = file.WriteHeader(path, kProjReservedEntries, cfg.strDevType, CString()))
        return Fail(rc, "Create Project File Failed. Please Check Whether The Path Is Valid");
    Progress(proj, 10);

    // The buffer: imports, with the driver configuration gathered before the first file.
    if (int rc = proj.SetBufferPaths()) return Fail(rc, "Prepare Buffer Failed");
    // Taken only now, after the target has been queued above. The context holds a pointer to this
    // list, so it must stay alive until PrepareBuffer returns.
    auto pending = TakeFileImports(proj);
    CSerial config;
    PrepareContext ctx;
    ctx.buffer = &proj.m_Buffer;
    ctx.config = &proj.m_SpcBuff;
    ctx.imports = proj.m_pImportParas.get();
    ctx.pending = &pending;
    ctx.kestroFolder = kestro;
    ctx.chip = &chip;
    ctx.log = &proj.m_Logger;
    // Captures by reference: chip and config must outlive the PrepareBuffer call that may run it.
    // The config stream itself is not written to the file; the CONFIG tag below is made from
    // m_SpcBuff, to which ctx.config points.
    ctx.configure = [&] { return SetConfigProperties(proj, kestro, chip, config); };
    if (int rc = PrepareBuffer(ctx, chip.nOpCfgMask)) return rc;

    CSerial s;
    chip.Serialize(s);
    if (AddStream(file, TAG_CHIPDATA, s)) return Fail(-1, "Add ChipData Failed");
    // The bytes just written as CHIPDATA are read back into the project, so the record in memory
    // comes from the same data as the one in the file. An exception while reading becomes -1
    // instead of leaving Run.
    try {
        proj.m_ChipData.Deserialize(s);
    } catch (const std::exception&) {
        return Fail(-1, "Serial Chip Information Failed");
    }
    Progress(proj, 20);

    proj.m_SpcBuff.Serialize(s);
    if (AddStream(file, TAG_CONFIG, s)) return Fail(-1, "Add ChipSpcBit Failed");
    Progress(proj, 30);

    s.ClearBuffer();
    // A failure of the settings keeps its own code, while a failed write of the tag becomes -1;
    // the same split holds for the SYSTEM tag below.
    if (int rc = SetOptionProperties(proj, cfg, chip, s)) return Fail(rc, "Get OptionData Failed");
    if (AddStream(file, TAG_OPTION, s)) return Fail(-1, "Add ChipOption Failed");
    Progress(proj, 40);

    if (int rc = AddChipFilesAndDriverTags(proj, file, kestro, chip)) return rc;

    s.ClearBuffer();
    if (int rc = GetSystemInfo(proj, kestro, proj.m_SysCfg, s)) return Fail(rc, "Get SysInfoData Failed");
    if (AddStream(file, TAG_SYSTEM, s)) return Fail(-1, "Get TAG_SYSTEM Failed");

    // The tag exists only in projects that have the extended checksum enabled; otherwise nothing
    // is written for it.
    if (proj.m_ChecksumExt.enabled && AddText(file, TAG_CHECKSUMEXT, proj.m_ChecksumExt.json))
        return Fail(-1, "Save TAG_CHECKSUMEXT error");

    s.ClearBuffer();
    // Build information is not essential: if WriteProjectInfo fails, the tag is skipped and the
    // creation goes on. Only a failed write of the tag ends it, without a message of its own.
    if (WriteProjectInfo(proj, cfg, "StdMES Auto Create", s) == 0 && AddStream(file, TAG_PROJINFO, s))
        return Fail(-1, nullptr);

    s.ClearBuffer();
    if (proj.m_Buffer.GetBufferInfoGrowing(s) != 0) return Fail(-38, "Get BufferMap Information Failed");
    if (AddStream(file, TAG_BUFFCFG, s)) return Fail(-1, "Get MULTIVELBIN Failed");

    s.ClearBuffer();
    if (proj.m_pImportParas->WriteMultiFilesTag(s) != 0 || AddStream(file, TAG_MULTIFILESINFO, s))
        return Fail(-1, "Get FILEIMPORT Failed");

    s.ClearBuffer();
    int alv = proj.m_Buffer.GetAlvData(s, AlvBlockLength(uint32_t(chip.nSectorSize)));
    if (alv != 0) return Fail(alv, "Add CHIPALVBUFF Failed");
    // An empty stream is a normal result and leaves the tag out; a non-zero code from GetAlvData
    // has already ended the creation.
    if (s.GetLength() > 0 && AddStream(file, TAG_ALVBUFF, s)) return Fail(-1, "Add CHIPALVBUFF Failed");

    s.ClearBuffer();
    // CreateProject fills m_CreatePara before Run starts, so the file records the request it was
    // made from.
    if (proj.m_CreatePara.Serialize(s) != 0 || AddStream(file, TAG_CREATEPARA, s))
        return Fail(-1, "Add PROJCREATEPARA Failed");

    if (int rc = AddUserBuffToProj(proj, file)) return Fail(rc, "Get AddUserBuffToProj Failed");

    CString features;
    // The chip has to be set before BuildJson, which produces the text from the object. SetJson
    // then gives that text back to the object, so memory and the tag written below share one text.
    proj.m_DrvFeatures.SetChipInfo(&cfg, chip);
    proj.m_DrvFeatures.BuildJson(features);
    proj.m_DrvFeatures.SetJson(features);
    if (AddText(file, TAG_DRVFEATURES, features)) return Fail(-1, "Add PROJCREATEPARA Failed");

    if (int rc = file.Finish()) return Fail(rc, "SaveFile Failed");
    proj.Log(0, "%s", "Project Created Pass");
    return 0;
}

// Creation starts from an empty project object: nothing of a project loaded before (its
// options, driver settings, configuration block, creation record) leaks into the new one.
// The pending parameters are kept (Clear does not touch them). held: the project's
// exclusive data lock, kept by the caller until the creation ends.
void StartFresh(CProjInfo& project, const StdMesCfg& cfg, const std::unique_lock<std::shared_timed_mutex>& held) {
    // The assignment further down replaces the whole import set, so clearMode is saved first and
    // put back afterwards; without this the new project would fall back to the set's default.
    const uint8_t clearMode = project.m_pImportParas->clearMode;
    project.Clear(held);
    // The sites must not take the new buffer for the project they were given.
    if (project.m_Services.pSites) project.m_Services.pSites->ClearSitesProjectInfo();
    *project.m_pImportParas = FileImportParaSet(cfg.strFileParserDefault);
    project.m_pImportParas->clearMode = clearMode;
    // AddChipFilesAndDriverTags sets this to 1 only for a chip with a G8 file, so the value of an
    // earlier project must not remain.
    project.m_nGang8 = 0;
    project.m_strAppDir = CString(fsx::ProgramFolder());
}

// Runs after success and failure alike, so progress reaches 100 in both cases. Clearing the
// leftover parameters and import records keeps them out of the next creation.
void EndCreation(CProjInfo& project) {
    project.Log(0, "%s", kStars);
    Progress(project, 100);
    ClearProjectParameters(project);
    project.m_pImportParas->records.clear();
}

}  // namespace

CString BuildTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    // localtime_r fills the caller's own struct, so no static buffer is shared between threads.
    // tm_year counts from 1900 and tm_mon from 0: 100 and 0 print as 2000 and 01.
    localtime_r(&now, &t);
    return CString::Formatted("%04d%02d%02d:%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
}

CString ComputerName() {
    // The array starts zeroed and gethostname is told of one byte less, because POSIX does not
    // promise a NUL after a truncated name. The last byte therefore stays 0 and ends the text.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return CString("Unknown");
    return CString(name);
}

int LoadPartitionTable(CProjInfo& project) {
    // Reset on entry, so the mode is on only if a PTBFile parameter is pending for this creation.
    project.m_pImportParas->partitionTableMode = 0;
    int result = 0;
    ProjectParameter p;
    while (TakeProjectParameter(project, "PartitionTable", p)) {
        int rc = 0;
        if (p.strName.CompareNoCase("PTBFile") == 0) {
            rc = ParseProjectParameters(project, kPartitionIndex, FIP_FILEPATH, p.strValue);
            // Each step runs only if the one before it passed, so rc holds the code of the first
            // failure.
            if (!rc) rc = ParseProjectParameters(project, kPartitionIndex, FIP_BUFFERADDRESS, "0");
            if (!rc) rc = ParseProjectParameters(project, kPartitionIndex, FIP_FILEFORMAT, "Binary");
            project.m_pImportParas->partitionTableMode = 1;
        }
        if (rc) {
            project.Log(2, "PartitionTable Property: %-24s Set Fail, Valued: %s", p.strName.GetString(), p.strValue.GetString());
            return rc;
        }
        project.Log(0, "PartitionTable Property: %-32s Set Pass, Valued: %s", p.strName.GetString(), p.strValue.GetString());
        result = rc;
    }
    return result;
}

int ParseMultiFilesImport(CProjInfo& project, bool* json, const CreateProjParam& request) {
    const CString& text = request.strTargetFile;
    // Only the very first character decides: a text with a blank before the brace is taken as a
    // file path.
    if (!text.str().starts_with("{")) {
        *json = false;
        return 0;
    }
    *json = true;
    project.Log(0, "%s", "Find the target file is Json string, Parser first to find out the files to be imported");
    int result = 0;
    try {
        Json::Value root;
        if (!jsontext::Parse(text.GetString(), root) || !root.isObject()) {
            project.Log(2, "Parser Json String Failed, String:%s", text.GetString());
            result = -1;
        } else {
            const Json::Value& files = root["ImportFile"];
            if (!files.isArray() || files.empty()) {
                project.Log(2, "%s", "\"ImportFile\" Should be a non-empty Array");
                result = -1;
            } else {
                // Counted up before any check, so the first element becomes file index 1 and the
                // log numbers match the positions in the array.
                int k = 0;
                for (const Json::Value& element : files) {
                    ++k;
                    // A missing "File" is read as null, which is accepted: the loop below then
                    // runs zero times, and the element adds no parameters but still uses up its
                    // index.
                    const Json::Value props = element.isObject() ? element["File"] : Json::Value();
                    if (!element.isObject() || !(props.isArray() || props.isNull())) {
                        project.Log(2, "File[%d]: \"File\" Should be Array", k);
                        // Parameters of earlier elements are already queued at this point. The -1
                        // makes Creator::Run return, and EndCreation then clears them.
                        result = -1;
                        break;
                    }
                    // An entry that is not an object gives two empty texts, since JsonCpp does not
                    // allow a member lookup by name on such a value.
                    for (const Json::Value& prop : props) {
                        // Both texts are read as texts; a number is taken in its JSON form.
                        CString name(prop.isObject() ? jsontext::AsText(prop["Property"]) : std::string());
                        CString value(prop.isObject() ? jsontext::AsText(prop["Value"]) : std::string());
                        project.Log(0, "File[%d] Property:%s, Value:%s", k, name.GetString(), value.GetString());
                        int id = PropertyId(name);
                        if (id < 0) {
                            // An unknown property does not fail the import; the remaining ones are
                            // still taken.
                            project.Log(2, "Property:%s not support yet", name.GetString());
                            continue;
                        }
                        // A refused value marks the whole import as failed, but the loop goes on
                        // so that further bad properties show up in the same log.
                        if (ParseProjectParameters(project, k, id, value) != 0) result = -1;
                    }
                }
            }
        }
    } catch (const std::exception&) {
        project.Log(2, "%s", "Catch an exception when handling multi-files import");
        result = -1;
    }
    if (result == -1) project.Log(2, "%s", "Handle multi-files import failed");
    return result;
}

// Fills project.m_BuildInfo first and serializes from there, so the object holds the new values
// even when writing the stream fails. Any failure code of Serialize becomes -1.
int WriteProjectInfo(CProjInfo& project, const StdMesCfg& cfg, const char* description, CSerial& stream) {
    CIniFile ini;
    ini.Load(cfg.KestroFile("packetcfg.ini"));
    std::string version = ini.GetString("Version", "BuildVer", "");
    // A version text of 200 bytes, for example, is cut to its first 127; a missing entry gives an
    // empty text.
    if (version.size() > 127) version.resize(127);
    ProjBuildInfo& info = project.m_BuildInfo;
    info.strBuildVersion = CString(version);
    info.strBuildTime = BuildTimeText();
    info.strAuthor = ComputerName();
    info.strDescription = description;
    info.strBuildOn = cfg.strDevType;
    return info.Serialize(stream) == 0 ? 0 : -1;
}

// Works in two passes, because AddEntry wants the length of the whole block before the first byte
// is appended.
int AddUserBuffToProj(CProjInfo& project, CProjFile& file) {
    std::vector<BufferRegionInfo> regions;
    project.m_Buffer.GetBufferInfoList(regions);
    uint64_t total = 0;
    // Region ends are inclusive: a region from 0 to 0xFFFF counts 0x10000 bytes.
    for (const auto& r : regions) total += r.end - r.start + 1;
    // AddEntry takes a 32-bit length. A larger total returns -2 before anything is written, where
    // the cast would silently drop the upper bits.
    if (total > 0xFFFFFFFFull) return -2;
    if (int rc = file.AddEntry(uint32_t(total))) return rc;
    constexpr uint64_t kPiece = 0x8000;
    std::vector<uint8_t> piece(kPiece);
    for (const auto& r : regions) {
        // A region from 0 to 0x11FFF goes out as pieces of 0x8000, 0x8000 and 0x2000 bytes. The
        // position advances by what Read delivered, so a short read is continued from where it
        // stopped.
        for (uint64_t at = r.start; at <= r.end;) {
            const uint64_t n = std::min<uint64_t>(kPiece, r.end - at + 1);
            const int64_t got = project.m_Buffer.Read(at, piece.data(), n);
            if (got <= 0) break;
            if (int rc = file.AppendBuffData(piece.data(), uint32_t(got))) return rc;
            at += uint64_t(got);
            // After the highest 64-bit address the sum wraps to 0, which again satisfies at <=
            // r.end, and the loop would start over from address 0.
            if (at == 0) break;  // a region that ends at the top address
        }
    }
    return 0;
}

int CreateProject(const CreateProjParam& request, CProjInfo& project, const CString& projectPath) {
    StdMesCfg cfg;
    cfg.Load();
    // Like a load, the creation rebuilds the project's records and buffer: a job's or a
    // download's reader waits until it is done.
    const auto held = project.WriteLock();
    StartFresh(project, cfg, held);
    Progress(project, 0);
    // The record is filled after StartFresh, which empties it, and before Run, which serializes it
    // into the CREATEPARA tag.
    RecordCreateParameters(project);
    CreatePara& para = project.m_CreatePara;
    para.strChipName = request.strChipName;
    para.strAdapter = request.strAdapter;
    para.strTargetFile = request.strTargetFile;
    para.strFuncMode = FuncModeName(request.nFuncMode);
    para.nQuantity = request.nQuantity;

    int rc = 0;
    {
        Creator creator(project, request, projectPath, cfg);
        rc = creator.Run();
    }  // an unfinished file is removed here
    if (rc != 0) project.Log(0, "Project Created Fail, ErrCode=%d", rc);
    EndCreation(project);
    return rc;
}

int InitProjectEnv(const CreateProjParam& request, CProjInfo& project, ChipInfo& chip) {
    StdMesCfg cfg;
    cfg.Load();
    // Like a load, the creation rebuilds the project's records and buffer: a job's or a
    // download's reader waits until it is done.
    const auto held = project.WriteLock();
    StartFresh(project, cfg, held);
    Progress(project, 0);
    RecordCreateParameters(project);
    CreatePara& para = project.m_CreatePara;
    para.strChipName = request.strChipName;
    para.strAdapter = request.strAdapter;
    para.strTargetFile = request.strTargetFile;
    para.strFuncMode = FuncModeName(request.nFuncMode);
    para.nQuantity = request.nQuantity;
    const std::string kestro = cfg.strKestroPath.str();
    OptionExtApp().Open(kestro.c_str());
    OptionExtApp().SetKeys(request.strChipName.GetString(), request.strAdapter.GetString());

    project.Log(0, "%s", kStars);
    project.Log(0, "%s", "Init Project Environment......");
    project.Log(0, "DevType      : %s", cfg.strDevType.GetString());
    project.Log(0, "Chip         : %s", request.strChipName.GetString());
    project.Log(0, "Adapter      : %s", request.strAdapter.GetString());
    project.Log(0, "Target File  : %s", request.strTargetFile.GetString());
    project.Log(0, "Quantity     : %d", int(request.nQuantity));
    project.Log(0, "Function Mode: %s", FuncModeName(request.nFuncMode));

    int rc = GetChipInfo(cfg, request.strChipName.GetString(), request.strAdapter.GetString(), chip, &project.m_Logger);
    // From here on each block runs only while rc is 0, so the first failure skips the rest yet
    // still reaches the common logging at the end.
    if (rc != 0) {
        project.Log(2, "%s", "Get Chip Information Failed");
    } else {
        CSerial s;
        chip.Serialize(s);
        try {
            project.m_ChipData.Deserialize(s);
        } catch (const std::exception&) {
            project.Log(2, "%s", "Serial Chip Information Failed");
            rc = -1;
        }
    }
    if (rc == 0) {
        const std::string bin = fsx::Join(kestro, "bin");
        auto set = [&](const CString& name, int kind) {
            // A chip without one of these files leaves that kind unset instead of pointing it at
            // the bin folder itself.
            if (!name.IsEmpty()) project.m_ChipFiles.SetFile(CString(fsx::Join(bin, name.str())), kind);
        };
        // The application is the fixed burn.app here, whereas the project file takes the one named
        // by the chip record.
        project.m_ChipFiles.SetFile(CString(fsx::Join(bin, "burn.app")), CHIPFILE_APP);
        set(chip.strAlgoFile, CHIPFILE_DRIVER);
        set(chip.strFPGAFile, CHIPFILE_FPGA);
        set(chip.strFPGAFileG8, CHIPFILE_FPGA_G8);
        // This stream and the ones in the blocks below are scratch space: nothing writes them to a
        // file, and the calls are made for what they leave in the project.
        CSerial s;
        rc = SetConfigProperties(project, kestro, chip, s);
        Progress(project, 30);
    }
    if (rc == 0) {
        CSerial s;
        rc = SetOptionProperties(project, cfg, chip, s);
        Progress(project, 70);
    }
    if (rc == 0) {
        CSerial s;
        bool applied = false;
        SetDriverVoltageProperties(&applied, project, project.m_DrvVoltage, s);
        Progress(project, 80);
        s.ClearBuffer();
        SetDriverTimeProperties(&applied, project, project.m_DrvTime, s);
        Progress(project, 90);
        s.ClearBuffer();
        GetSystemInfo(project, kestro, project.m_SysCfg, s);
        s.ClearBuffer();
        rc = WriteProjectInfo(project, cfg, "Only Used In Memory", s);
    }
    // The pending parameters stay: the caller's own creation consumes the rest (eMMC).
    if (rc != 0) project.Log(0, "Project Created Fail, ErrCode=%d", rc);
    project.Log(0, "%s", kStars);
    Progress(project, 100);
    return rc;
}
