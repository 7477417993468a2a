/*
 * Creates the project file for an eMMC master card around an image that is built first.
 * MakeEMMCProjectFromImage produces the image and its option stream, then CreateEMMCProject locks
 * and empties the project, records the parameters and lets EMMCCreator::Run write the tags. The
 * target and other imports are only recorded and checked, and the buffer is prepared without
 * loading them. CMCardCreation offers these steps for one project object, and LoadedProjectMaker,
 * registered by InstallMCardCreation, creates it on first use. The project's write lock covers the
 * rebuild, while m_ParamLock guards the pending parameters.
 */
#include "project/create/EMMCCreate.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/BlockMap.h"
#include "project/ChipDb.h"
#include "project/ExtData.h"
#include "project/OptionExtDb.h"
#include "project/create/ChipSettings.h"
#include "project/create/ProjParams.h"
#include "project/emmc/EMMCProject.h"
#include "project/imports/FileImport.h"
#include "project/imports/QuarnelBinding.h"

namespace {

const char* const kStars = "***********************************************************************";
constexpr uint32_t kBlankZero = 0x4000;  // operation-mask bit: the chip's blank value is 0x00
constexpr int kTargetIndex = 0;          // the target file's import index

void Progress(CProjInfo& p, uint32_t done) { p.m_Logger.SetProgress(done, 100); }

int AddStream(CProjFile& file, uint8_t tag, const CSerial& s) { return file.AddData(tag, s.GetBuffer(), s.GetLength()); }

// "<driver>.<ext>" for the chip's driver file "<driver>.ko", in lower case.
std::string DriverFileWith(const ChipInfo& chip, const char* ext) {
    // Given ".xml", a driver file "ABC.ko" becomes "abc.xml"; ext brings its own dot. A name
    // without ".ko" comes back in lower case but otherwise unchanged.
    std::string name = fsx::BaseName(chip.strAlgoFile.str());
    // The character is taken as unsigned because std::tolower is undefined for negative values,
    // which a plain char above 0x7F can be.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    const size_t ko = name.rfind(".ko");
    if (ko != std::string::npos) name.replace(ko, 3, ext);
    return name;
}

// Lets a step log and return in one statement; with a null message only the code is passed on.
int Fail(CProjInfo& proj, int code, const char* message) {
    if (message) proj.Log(2, "%s", message);
    return code;
}

// A fresh project object for the new file; the pending parameters stay (Clear keeps them).
// held: the project's exclusive data lock, kept by the caller until the creation ends.
void StartFresh(CProjInfo& project, const StdMesCfg& cfg, const std::unique_lock<std::shared_timed_mutex>& held) {
    // Saved because the import set is replaced as a whole below. Run reads clearMode when it
    // queues the target, before PrepareBufferEMMC sets it for the new chip, so the value has to
    // survive the reset.
    const uint8_t clearMode = project.m_pImportParas->clearMode;
    project.Clear(held);
    if (project.m_Services.pSites) project.m_Services.pSites->ClearSitesProjectInfo();
    *project.m_pImportParas = FileImportParaSet(cfg.strFileParserDefault);
    project.m_pImportParas->clearMode = clearMode;
    project.m_nGang8 = 0;
    // Run stores a checksum only for chips with nProgType 3, so the total of an earlier project
    // must be removed here.
    project.m_nEMMCChecksum = 0;
    project.m_strAppDir = CString(fsx::ProgramFolder());
}

class EMMCCreator {
public:
    // The request, path, settings and option stream are held by reference and must outlive the
    // object; CreateEMMCProject keeps them alive around Run.
    EMMCCreator(CProjInfo& p, const CreateProjParam& r, const CString& path, const StdMesCfg& cfg, const CSerial& option,
                uint32_t total)
        : proj(p), req(r), path(path), cfg(cfg), kestro(cfg.strKestroPath.str()), file(&p.m_Logger), option(option),
          total(total) {}
    int Run();

private:
    CProjInfo& proj;
    const CreateProjParam& req;
    const CString& path;
    const StdMesCfg& cfg;
    std::string kestro;
    CProjFile file;  // an unfinished file is removed with it
    const CSerial& option;
    uint32_t total;
    ChipInfo chip;
};

int EMMCCreator::Run() {
    // Takes the PartitionTable parameters off the pending list, so a table file is queued as an
    // import before the target is.
    LoadPartitionTable(proj);  // its result does not stop the creation

    const CString& target = req.strTargetFile;
    if (target.IsEmpty()) {
        proj.Log(1, "%s", "Target File Is Not Specified");
    } else {
        // The target is used as a path as it stands; a JSON import list is not unpacked in this
        // kind of creation.
        ParseProjectParameters(proj, kTargetIndex, FIP_FILEPATH, target);
        if (proj.m_pImportParas->clearMode == 1) {
            ParseProjectParameters(proj, kTargetIndex, FIP_BUFFERADDRESS, "10000");
            ParseProjectParameters(proj, kTargetIndex, FIP_FILEFORMAT, "Binary");
        }
    }

    if (OptionExtApp().Open(kestro.c_str()) == 1)
        proj.Log(1, "%s", "\xE6\xB3\xA8\xE6\x84\x8F:\xE6\x89\xBE\xE5\x88\xB0\xE5\xA4\x96\xE9\x83\xA8\xE6\x89\xA9\xE5\xB1\x95"
                          "\xE5\x8C\x85\xEF\xBC\x8C\xE8\x8A\xAF\xE7\x89\x87\xE7\x9A\x84\xE9\x83\xA8\xE5\x88\x86\xE9\x85\x8D"
                          "\xE7\xBD\xAE\xE5\x8F\xAF\xE8\x83\xBD\xE6\x9D\xA5\xE6\xBA\x90\xE8\xAF\xA5\xE9\x85\x8D\xE7\xBD\xAE");
    OptionExtApp().SetKeys(req.strChipName.GetString(), req.strAdapter.GetString());

    proj.Log(0, "%s", kStars);
    proj.Log(0, "%s", "Project For EMMC Creating......");
    proj.Log(0, "DevType      : %s", cfg.strDevType.GetString());
    proj.Log(0, "Chip         : %s", req.strChipName.GetString());
    proj.Log(0, "Adapter      : %s", req.strAdapter.GetString());
    proj.Log(0, "Target File  : %s", target.GetString());
    proj.Log(0, "Quantity     : %d", int(req.nQuantity));
    proj.Log(0, "Function Mode: %s", FuncModeName(req.nFuncMode));
    proj.Log(0, "Project Path : %s", path.GetString());

    // The lookup comes before WriteHeader, so an unknown chip ends the creation before any of the
    // project file is written.
    if (int rc = GetChipInfo(cfg, req.strChipName.GetString(), req.strAdapter.GetString(), chip, &proj.m_Logger))
        return Fail(proj, rc, "Get Chip Information Failed");
    if (int rc = file.WriteHeader(path, kProjReservedEntries, cfg.strDevType, CString()))
        return Fail(proj, rc, "Create Project File Failed. Please Check Whether The Path Is Valid");

    if (int rc = proj.SetBufferPaths()) return Fail(proj, rc, "Prepare Buffer Failed");
    // Returned without a further message, since PrepareBufferEMMC logs each of its failures
    // itself.
    if (int rc = PrepareBufferEMMC(chip, proj, kestro)) return rc;
    // The driver configuration as creation gathers it (defaults and Config parameters).
    CSerial config;
    if (int rc = SetConfigProperties(proj, kestro, chip, config)) return Fail(proj, rc, "Get ConfigData Failed");

    CSerial s;
    chip.Serialize(s);
    if (AddStream(file, TAG_CHIPDATA, s)) return Fail(proj, -1, "Add ChipData Failed");
    // Reads the CHIPDATA bytes back into the project, so memory and file hold the same record; an
    // exception while reading becomes -1.
    try {
        proj.m_ChipData.Deserialize(s);
    } catch (const std::exception&) {
        return Fail(proj, -1, "Serial Chip Information Failed");
    }
    Progress(proj, 20);

    s.ClearBuffer();
    proj.m_SpcBuff.Serialize(s);
    if (AddStream(file, TAG_CONFIG, s)) return Fail(proj, -1, "Add ChipSpcBit Failed");

    // The option stream and the image's checksum total belong together: both are used for
    // nProgType 3 and both are ignored for other chips.
    if (chip.nProgType == 3) {
        if (AddStream(file, TAG_EMMCOPTION, option)) return Fail(proj, -1, "ADD EMMC OPTION Failed");
        proj.m_nEMMCChecksum = total;
    }

    s.ClearBuffer();
    if (int rc = SetOptionProperties(proj, cfg, chip, s)) return Fail(proj, rc, "Get OptionData Failed");
    if (AddStream(file, TAG_OPTION, s)) return Fail(proj, -1, "Add ChipOption Failed");

    if (int rc = AddChipFilesAndDriverTags(proj, file, kestro, chip)) return rc;

    s.ClearBuffer();
    if (int rc = GetSystemInfo(proj, kestro, proj.m_SysCfg, s)) return Fail(proj, rc, "Get SysInfoData Failed");
    if (AddStream(file, TAG_SYSTEM, s)) return Fail(proj, -1, "Get TAG_SYSTEM Failed");

    s.ClearBuffer();
    // Failing to gather the build information only leaves the tag out; failing to write it ends
    // the creation.
    if (WriteProjectInfo(proj, cfg, "StdMES Auto Create For eMMC", s) == 0 && AddStream(file, TAG_PROJINFO, s))
        return Fail(proj, -1, nullptr);

    s.ClearBuffer();
    if (proj.m_Buffer.GetBufferInfoGrowing(s) != 0) return Fail(proj, -38, "Get BufferMap Information Failed");
    if (AddStream(file, TAG_BUFFCFG, s)) return Fail(proj, -1, "Get MULTIVELBIN Failed");

    s.ClearBuffer();
    if (proj.m_pImportParas->WriteMultiFilesTag(s) != 0 || AddStream(file, TAG_MULTIFILESINFO, s))
        return Fail(proj, -1, "Get FILEIMPORT Failed");

    s.ClearBuffer();
    const int alv = proj.m_Buffer.GetAlvData(s, AlvBlockLength(uint32_t(chip.nSectorSize)));
    if (alv != 0) return Fail(proj, alv, "Add CHIPALVBUFF Failed");
    // An empty stream is a normal result, and no tag is written for it.
    if (s.GetLength() > 0 && AddStream(file, TAG_ALVBUFF, s)) return Fail(proj, -1, "Add CHIPALVBUFF Failed");

    s.ClearBuffer();
    // Holds the caller's parameters with the request's values on top, as CreateEMMCProject stored
    // them before Run.
    if (proj.m_CreatePara.Serialize(s) != 0 || AddStream(file, TAG_CREATEPARA, s))
        return Fail(proj, -1, "Add PROJCREATEPARA Failed");

    // The loader needs the buffer block even though the card's data travel in the image.
    if (int rc = AddUserBuffToProj(proj, file)) return Fail(proj, rc, "Get AddUserBuffToProj Failed");

    // Each return above leaves the file unfinished, so it is dropped when the creator goes out of
    // scope.
    if (int rc = file.Finish()) return Fail(proj, rc, "SaveFile Failed");
    Progress(proj, 100);
    return 0;
}

// The installed maker: the loaded project is reached at the first run, not at start-up.
class LoadedProjectMaker : public IMCardProjectMaker {
public:
    int InitProjectEnv(const CreatePara& request, ChipInfo& chip) override { return Maker().InitProjectEnv(request, chip); }
    const IDownloadProject* EnvProject() override { return Maker().EnvProject(); }
    int MakeProjectFromImage(const CreatePara& request, const std::string& imagePath, const std::string& projectPath,
                             CMCardContext& context) override {
        return Maker().MakeProjectFromImage(request, imagePath, projectPath, context);
    }

private:
    CMCardCreation& Maker() {
        // Two threads that arrive together still get one object, and the later one waits until it
        // is complete. If the construction throws, the flag stays unset and the next call tries
        // again.
        std::call_once(m_once, [this] { m_maker = std::make_unique<CMCardCreation>(ProjInfo()); });
        return *m_maker;
    }
    std::once_flag m_once;
    std::unique_ptr<CMCardCreation> m_maker;
};

}  // namespace

// Runs in a fixed order: take the pending imports, check their files, choose the blank value, then
// set up and initialize the buffer. The first failure is logged and returned, and the buffer has
// not been initialized if an import is at fault.
int PrepareBufferEMMC(const ChipInfo& chip, CProjInfo& project, const std::string& kestroFolder) {
    QuarnelBinding lib;  // unbound on every way out
    BindQuarnelDll(lib, project.m_Logger);

    FileImportParaSet& imports = *project.m_pImportParas;
    ProjectParameter p;
    while (TakeProjectParameter(project, "FileImport", p)) {
        // SetProperty gets index and value in one text: index 1 with value a.bin becomes
        // "{1}{a.bin}". The log line below shows the parameter's original value instead.
        const CString value = CString::Formatted("{%s}{%s}", p.strFileIndex.GetString(), p.strFileValue.GetString());
        if (int rc = imports.SetProperty(p.strName, value, project.m_Logger)) {
            project.Log(2, "Config Property: %-32s Set Fail, Valued: %s", p.strName.GetString(), p.strValue.GetString());
            return rc;
        }
    }
    // The imports are only recorded (the card's data come with the image): each must name
    // a file that can be read.
    for (const FileImportPara& rec : imports.records) {
        // An import without a path fails like one whose file does not exist: both return -3.
        if (rec.filePath.IsEmpty() || !fsx::IsFile(rec.filePath.str())) {
            project.Log(2, "FilePath Can't Be Opened, Index=%d: %s", rec.fileIndex, rec.filePath.GetString());
            project.Log(2, "%s", "Prepare Buffer Failed");
            return -3;
        }
    }

    // A mask of 0x4001 has the bit set and gives fill 0x00 with clearMode 2; a mask of 0x0001
    // gives 0xFF with clearMode 1. The two values must change together, as both describe the
    // chip's blank state.
    const bool blankZero = (chip.nOpCfgMask & kBlankZero) != 0;
    const uint8_t fill = blankZero ? 0x00 : 0xFF;
    imports.clearMode = blankZero ? 2 : 1;

    project.Log(0, "%s", "Initializing User Buffer...");
    const std::string xml = fsx::Join(kestroFolder, "bin/" + DriverFileWith(chip, ".xml"));
    // The setup, including the fill value, is handed over before Init. A driver without an XML
    // file is no error; an empty path is passed instead.
    project.m_Buffer.SetXmlSetup(uint32_t(chip.nDrvParam), CString(fsx::IsFile(xml) ? xml : std::string()), fill);
    ChipInfoExtSetting ext;
    ext.logger = &project.m_Logger;
    ParseBufferXml(ext, fsx::Join(kestroFolder, "bin/" + DriverFileWith(chip, ".extdata")).c_str(),
                   uint32_t(chip.nDrvParam));

    const uint64_t size = uint32_t(chip.GetBuffSize());
    if (int rc = project.m_Buffer.Init(size)) {
        project.Log(2, "%s", "Buffer Initialize Failed");
        return rc;
    }
    // Only a buffer with blank value 0xFF gets the extra reset; for 0x00 it stays as Init leaves
    // it.
    if (fill == 0xFF) {
        if (int rc = project.m_Buffer.ResetBuffer(size)) {
            project.Log(2, "%s", "Buffer Reset Failed");
            return rc;
        }
    }
    return 0;
}

int CreateEMMCProject(const CreateProjParam& request, const CreatePara& params, const CString& projectPath,
                      const CSerial& option, uint32_t checksumTotal, CProjInfo& project) {
    StdMesCfg cfg;
    cfg.Load();
    // Like a load and the other creations, it rebuilds the project's records and buffer: a
    // job's or a download's reader waits until it is done.
    const auto held = project.WriteLock();
    StartFresh(project, cfg, held);
    Progress(project, 0);
    // Copies the whole parameter set first, so its Params list is kept, then overwrites five
    // fields with the request's values. params must not refer to the project's own m_CreatePara,
    // because StartFresh has emptied that by now.
    project.m_CreatePara = params;
    CreatePara& para = project.m_CreatePara;
    para.strChipName = request.strChipName;
    para.strAdapter = request.strAdapter;
    para.strTargetFile = request.strTargetFile;
    para.strFuncMode = FuncModeName(request.nFuncMode);
    para.nQuantity = request.nQuantity;

    int rc = 0;
    {
        EMMCCreator creator(project, request, projectPath, cfg, option, checksumTotal);
        rc = creator.Run();
    }  // an unfinished file is removed here
    if (rc == 0)
        project.Log(0, "%s", "Project for EMMC Created Pass");
    else
        project.Log(0, "Project for EMMC Created Fail, ErrCode=%d", rc);
    project.Log(0, "%s", kStars);
    Progress(project, 100);
    // Done after success and failure alike, so that no pending parameter or import record reaches
    // the next creation.
    ClearProjectParameters(project);
    project.m_pImportParas->records.clear();
    return rc;
}

int MakeEMMCProjectFromImage(const CreatePara& params, const std::string& imagePath, const CString& projectPath,
                             const CreateProjParam& request, CMCardContext& context, CProjInfo& project) {
    CSerial option;
    // The image has to come first, since it supplies the option stream and the checksum total
    // passed on below. If it fails, the project object has not been changed yet.
    if (int rc = BuildEMMCImage(context.image, option, imagePath)) return rc;
    return CreateEMMCProject(request, params, projectPath, option, context.image.checksumTotal, project);
}

CreateProjParam CreateRequestOf(const CreatePara& params) {
    CreateProjParam r;
    r.strChipName = params.strChipName;
    r.strAdapter = params.strAdapter;
    r.strTargetFile = params.strTargetFile;
    r.nQuantity = params.nQuantity;
    // Turns the mode text back into its number by comparing it, ignoring case, with the names of
    // modes 1 to 5: the name of mode 3 gives 3. An unknown or empty text leaves the default 0.
    for (int mode = 1; mode <= 5; ++mode)
        if (params.strFuncMode.CompareNoCase(FuncModeName(mode)) == 0) r.nFuncMode = mode;
    return r;
}

CreatePara MCardRequestOf(const CreateProjParam& request, CProjInfo& project) {
    CreatePara para;
    para.strChipName = request.strChipName;
    para.strAdapter = request.strAdapter;
    para.strTargetFile = request.strTargetFile;
    para.strFuncMode = FuncModeName(request.nFuncMode);
    para.nQuantity = request.nQuantity;
    // The list is copied under its lock and not consumed, so the parameters stay pending for the
    // creation itself.
    std::lock_guard<std::mutex> lock(project.m_ParamLock);
    // The kind becomes the key, with name and value packed into one text: name N and value V give
    // "{N}{V}".
    for (const ProjectParameter& p : project.m_PendingParams)
        para.Params.emplace_back(p.strKind, CString::Formatted("{%s}{%s}", p.strName.GetString(), p.strValue.GetString()));
    return para;
}

// The initialization takes Config and Option parameters off the pending list, but the creation
// that follows needs them again. The list is therefore copied before the call and put back
// afterwards, whatever the result.
int CMCardCreation::InitProjectEnv(const CreatePara& request, ChipInfo& chip) {
    std::vector<ProjectParameter> pending;
    {
        std::lock_guard<std::mutex> lock(m_project.m_ParamLock);
        pending = m_project.m_PendingParams;
    }
    // The lock is released during the call, and parameters queued meanwhile are replaced by the
    // saved list. The leading :: is needed because this member hides the free function of the same
    // name.
    const int rc = ::InitProjectEnv(CreateRequestOf(request), m_project, chip);
    std::lock_guard<std::mutex> lock(m_project.m_ParamLock);
    m_project.m_PendingParams = std::move(pending);
    return rc;
}

int CMCardCreation::MakeProjectFromImage(const CreatePara& request, const std::string& imagePath,
                                         const std::string& projectPath, CMCardContext& context) {
    return MakeEMMCProjectFromImage(request, imagePath, CString(projectPath), CreateRequestOf(request), context,
                                    m_project);
}

// Calling this again registers the same object, as the static is constructed only once.
void InstallMCardCreation() {
    // Never freed: a run on a worker may still use it while the process exits.
    static LoadedProjectMaker* const maker = new LoadedProjectMaker;
    SetMCardProjectMaker(maker);
}
