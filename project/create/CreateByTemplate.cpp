/*
 * Builds a project file out of a template and a JSON list of data files. CreateProjectByTemplate
 * clears the project under its write lock, ParseTemplatePara turns the JSON into import records,
 * and TemplateCreator::Run does the rest. Run loads the template's records into the project, fills
 * the buffer from patches and files, computes the checksum over it and writes the tags, some
 * rebuilt from memory and others copied unchanged. The order matters: the directory must be read
 * before tags can be looked up, and the buffer must be complete before the option, buffer-map and
 * data tags are written.
 */
#include "project/create/CreateByTemplate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include <json/value.h>

#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/BlockMap.h"
#include "foundation/JsonText.h"
#include "project/ProjTagReaders.h"
#include "project/create/CreateProject.h"
#include "project/create/ProjParams.h"
#include "project/imports/ChecksumPlugin.h"
#include "project/imports/PrepareBuffer.h"

namespace {

const char* const kStars = "***********************************************************************";

void Progress(CProjInfo& p, uint32_t done) { p.m_Logger.SetProgress(done, 100); }
int AddStream(CProjFile& file, uint8_t tag, const CSerial& s) { return file.AddData(tag, s.GetBuffer(), s.GetLength()); }

// Holds what one creation needs, so that an early return from Run cleans up through the
// destructor. The project and the path are held by reference and must outlive the object.
class TemplateCreator {
public:
    TemplateCreator(CProjInfo& p, const CString& path) : proj(p), path(path), file(&p.m_Logger) {}
    // This body runs before the member file is destroyed, so the template is closed first. A kind
    // with an empty path has nothing to remove.
    ~TemplateCreator() {
        if (tpl) {
            std::fclose(tpl);
            proj.Log(0, "%s", "CloseFile");
        }
        // The template's checksum library and extension data served this creation only.
        for (int kind : {CHIPFILE_CHECKSUM, CHIPFILE_EXTDATA}) {
            const CString f = proj.m_ChipFiles.GetFile(kind);
            if (!f.IsEmpty()) std::remove(f.GetString());
            proj.m_ChipFiles.SetFile(CString(), kind);
        }
    }
    int Run();

private:
    int Fail(int code, const char* message) {
        if (message) proj.Log(2, "%s", message);
        return code;
    }
    // The tag's payload from the template.
    int ReadTag(uint8_t tag, CSerial& s) {
        // Run reuses one stream for several tags, so the previous payload must go first.
        s.ClearBuffer();
        return proj.m_Reader.ReadTagStream(tag, tpl, s);
    }
    bool Has(uint8_t tag) {
        TagEntry e;
        return proj.m_Reader.FindTag(tag, e) >= 0;
    }
    int CopyTag(uint8_t tag) {
        CSerial s;
        if (int rc = ReadTag(tag, s)) return rc;
        return AddStream(file, tag, s);
    }
    // Writes a template tag to a file of the private temporary folder for the chip files.
    int SaveTagFile(uint8_t tag, const char* name, int kind, const char* message) {
        CSerial s;
        if (ReadTag(tag, s)) return Fail(-1, message);
        const CString to(fsx::Join(fsx::ProcessTempFolder(), name));
        // The path is registered before saving because SaveTmpFile is given just the kind, and
        // because the destructor can then remove a file left by a failed save.
        proj.m_ChipFiles.SetFile(to, kind, true);
        return proj.m_ChipFiles.SaveTmpFile(kind, s) ? Fail(-1, message) : 0;
    }

    CProjInfo& proj;
    const CString& path;
    CProjFile file;
    std::FILE* tpl = nullptr;
};

int TemplateCreator::Run() {
    const CString& tplPath = proj.m_CreatePara.strTemplatePath;
    proj.Log(0, "Loading project template: %s", tplPath.GetString());
    tpl = std::fopen(tplPath.GetString(), "rb");
    if (!tpl) {
        // errno is kept at once, since the logging call may change it before strerror reads it.
        const int err = errno;
        proj.Log(2, "Open Project template Error, ProjName=%s", tplPath.GetString());
        proj.Log(2, "ErrMsg=%s", strerror(err));
        return -7;
    }
    // The template through the loader's readers: header, directory, buffer description,
    // chip (with the sector size of the chip database), data-write map.
    proj.m_strProjName = CString(fsx::Stem(tplPath.view()));
    // These readers build on one another: the directory needs the header, and the tag readers need
    // the directory.
    if (int rc = proj.m_Reader.ReadTemplateHead(tpl, proj.m_Header)) return rc;
    if (int rc = proj.m_Reader.ReadDirectory(tpl, proj.m_Header)) return rc;
    if (int rc = ReadBuffCfgTag(tpl, proj)) return rc;
    if (int rc = ReadChipDataTag(tpl, proj, 1)) return rc;
    std::string writeMap;
    if (Has(TAG_DATAWRITEMAP)) {
        CSerial s;
        if (int rc = ReadTag(TAG_DATAWRITEMAP, s)) return rc;
        // Copying by length keeps an unterminated payload within bounds; the next assignment then
        // cuts at the first NUL, so the bytes A B 0 C give "AB".
        writeMap.assign(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
        writeMap = writeMap.c_str();  // up to its NUL
    }
    proj.m_strProjName.Empty();  // no project is loaded by a creation

    Progress(proj, 0);
    CreatePara& para = proj.m_CreatePara;
    // strTemplatePath is left alone because tplPath refers to it. The record goes into the project
    // file later as TAG_CREATEPARA.
    para.strChipName.Empty();
    para.strAdapter.Empty();
    para.strTargetFile.Empty();
    para.strFuncMode.Empty();
    para.nQuantity = 999999;

    ChipInfo& chip = proj.m_ChipData.m_ChipInfo;
    const CString devType = proj.m_Header.GetDevType();
    proj.Log(0, "%s", kStars);
    proj.Log(0, "%s", "Project Creating By Template......");
    proj.Log(0, "DevType      : %s", devType.GetString());
    proj.Log(0, "Chip         : %s", chip.strChipName.GetString());
    proj.Log(0, "Adapter      : %s", chip.strAdapter.GetString());
    proj.Log(0, "Project Path : %s", path.GetString());

    if (int rc = file.WriteHeader(path, kProjReservedEntries, devType, CString()))
        return Fail(rc, "Create Project File Failed. Please Check Whether The Path Is Valid");
    Progress(proj, 10);

    CSerial s;
    proj.m_ChipData.Serialize(s);
    if (AddStream(file, TAG_CHIPDATA, s)) return Fail(-1, "Create Project File Failed. Get ChipData Failed");
    Progress(proj, 20);

    // The configuration must be loaded by now, as both PrepareBuffer and the checksum calculation
    // take it from m_SpcBuff.
    if (int rc = ReadConfigTag(tpl, proj)) return rc;
    proj.m_SpcBuff.Serialize(s);
    if (AddStream(file, TAG_CONFIG, s)) return Fail(-1, "Create Project File Failed. Get SpecialBit Failed");

    // The checksum library is required because the calculation below runs it from the saved file;
    // the extension data is optional.
    if (!Has(TAG_TPLDATA1)) return Fail(-1, "Create Project File Failed. Can't Find Checksum Tag");
    if (int rc = SaveTagFile(TAG_TPLDATA1, "Tmplate.chk", CHIPFILE_CHECKSUM, "Create Project File Failed. Save Checksum File Failed"))
        return rc;
    if (Has(TAG_TPLDATA2)) {
        if (int rc = SaveTagFile(TAG_TPLDATA2, "Tmplate.extdata", CHIPFILE_EXTDATA,
                                 "Create Project File Failed. Save ExtData File Failed"))
            return rc;
    }

    // The buffer: the template's patches, then the files, through its data-write map.
    CSerial patches;
    // A patch tag that cannot be read counts as absent and does not stop the creation. The lambda
    // below captures both locals by reference, so they must live until PrepareBuffer returns.
    const bool hasPatches = Has(TAG_BUFFPATCH) && ReadTag(TAG_BUFFPATCH, patches) == 0;
    PrepareContext ctx;
    ctx.buffer = &proj.m_Buffer;
    ctx.config = &proj.m_SpcBuff;
    ctx.imports = proj.m_pImportParas.get();
    StdMesCfg cfg;
    cfg.Load();
    ctx.kestroFolder = cfg.strKestroPath.str();
    ctx.chip = &chip;
    ctx.log = &proj.m_Logger;
    ctx.templateMode = true;
    ctx.extDataPath = proj.m_ChipFiles.GetFile(CHIPFILE_EXTDATA).str();
    ctx.dataWriteMap = writeMap;
    ctx.afterParsers = [&] {
        if (hasPatches) ApplyBufferPatches(proj, patches);  // its result does not matter
    };
    if (int rc = PrepareBuffer(ctx, chip.nOpCfgMask)) return rc;
    Progress(proj, 30);

    // The template's options come in first and their checksum fields are then replaced, since they
    // must describe the buffer just filled.
    if (int rc = ReadOptionTag(proj, tpl, 0)) return rc;
    CChipOption& opt = proj.m_ChipOption;
    BufferChecksumState state;
    state.requestedType = opt.m_requestedChecksumType ? opt.m_requestedChecksumType : 1;
    uint8_t block[CChipSpcBuff::kSize];
    proj.m_SpcBuff.CopyTo(block);
    uint64_t sum = 0;
    if (int rc = CalcBufferChecksumFile(proj.m_ChipFiles.GetFile(CHIPFILE_CHECKSUM).str(), chip, &proj.m_Buffer, block,
                                        state, &sum, proj.m_Logger))
        return Fail(rc, "Calculate Checksum Failed");
    opt.m_bufferChecksum = sum;
    opt.m_checksumType = state.requestedType;
    opt.m_secondChecksum = state.secondValue;
    opt.m_checksumName = state.checksumName;
    opt.m_checksumNameCount = int32_t(state.nameCount);
    proj.m_ChecksumExt = state.show;
    opt.Serialize(s);
    if (AddStream(file, TAG_OPTION, s)) return Fail(-1, "Create Project File Failed. Get ChipOption Failed");
    Progress(proj, 40);

    // Copied without a Has test, so the read result decides whether the creation goes on; tags
    // guarded by Has may be missing from the template.
    if (int rc = CopyTag(TAG_FPGAFILE)) return rc;
    // A chip that names this second file needs the matching tag as well. CreateProjectByTemplate
    // has reset m_nGang8 to 0, so it becomes 1 just for such chips.
    if (!chip.strFPGAFileG8.IsEmpty()) {
        if (!Has(TAG_FPGAFILEG8)) return Fail(-1, "Can't Find Gang8FPGA Config");
        if (CopyTag(TAG_FPGAFILEG8)) return Fail(-1, "Add Gang8FPGA Config Failed");
        proj.m_nGang8 = 1;
    }
    Progress(proj, 50);
    if (int rc = CopyTag(TAG_ALOGFILE)) return rc;
    Progress(proj, 60);
    if (int rc = CopyTag(TAG_APPFILE)) return rc;
    Progress(proj, 70);
    if (Has(TAG_DRVVOLTAGE))
        if (int rc = CopyTag(TAG_DRVVOLTAGE)) return rc;
    Progress(proj, 80);
    if (Has(TAG_DRVTIME))
        if (int rc = CopyTag(TAG_DRVTIME)) return rc;
    Progress(proj, 90);
    if (Has(TAG_SYSTEM))
        if (int rc = CopyTag(TAG_SYSTEM)) return rc;

    // The + 1 stores the terminating NUL with the text: 20 characters of JSON make 21 bytes.
    if (proj.m_ChecksumExt.enabled &&
        file.AddData(TAG_CHECKSUMEXT, proj.m_ChecksumExt.json.GetString(), uint32_t(proj.m_ChecksumExt.json.GetLength() + 1)))
        return Fail(-1, "Save TAG_CHECKSUMEXT error");

    if (Has(TAG_PROJINFO)) {
        if (int rc = ReadTag(TAG_PROJINFO, s)) return rc;
        ProjBuildInfo info;
        if (int rc = info.Deserialize(s)) return rc;
        // These three fields must describe the new project; the others keep the template's values.
        info.strBuildTime = BuildTimeText();
        info.strAuthor = ComputerName();
        info.strDescription = "This project is created by template automatically";
        proj.m_BuildInfo = info;
        info.Serialize(s);
        if (int rc = AddStream(file, TAG_PROJINFO, s)) return rc;
    }

    s.ClearBuffer();
    // The map is taken from the live buffer and not copied from the template, because
    // PrepareBuffer has put new data into it.
    if (proj.m_Buffer.GetBufferInfoGrowing(s) != 0) return Fail(-38, "Get BufferMap Information Failed");
    if (int rc = AddStream(file, TAG_BUFFCFG, s)) return rc;
    s.ClearBuffer();
    if (int rc = proj.m_pImportParas->WriteMultiFilesTag(s)) return rc;
    if (int rc = AddStream(file, TAG_MULTIFILESINFO, s)) return rc;
    s.ClearBuffer();
    if (int rc = proj.m_Buffer.GetAlvData(s, AlvBlockLength(uint32_t(chip.nSectorSize)))) return rc;
    if (s.GetLength() > 0)
        if (int rc = AddStream(file, TAG_ALVBUFF, s)) return rc;
    s.ClearBuffer();
    if (int rc = proj.m_CreatePara.Serialize(s)) return rc;
    if (int rc = AddStream(file, TAG_CREATEPARA, s)) return rc;
    if (int rc = AddUserBuffToProj(proj, file)) return rc;
    if (int rc = CopyTag(TAG_DRVFEATURES)) return rc;
    // Reached once the tags above have been added; an earlier return skips Finish, and the
    // incomplete output is dropped with the creator.
    return file.Finish();
}

}  // namespace

int ParseTemplatePara(CProjInfo& project, FileImportParaSet& set, const CString& text, CreatePara& para) {
    // The old records go at once, so a parse failure leaves the set empty and not with the files
    // of an earlier creation.
    set.records.clear();
    Json::Value root;
    if (!jsontext::Parse(text.GetString(), root) || !root.isObject()) {
        project.Log(2, "%s", "Parser TemplatePara Failed");
        return -1;
    }
    if (!root.isMember("TemplatePath")) {
        project.Log(2, "%s", "Parser TemplatePara Failed, Can't Find \"TemplatePath\"");
        return -1;
    }
    para.strTemplatePath = CString(jsontext::AsText(root["TemplatePath"]));
    if (!root.isMember("ImportFile")) {
        project.Log(2, "%s", "Parser TemplatePara Failed, Can't Find \"ImportFile\"");
        return -1;
    }
    const Json::Value& files = root["ImportFile"];
    // A null "ImportFile" is accepted as an empty list; an object or a text is refused.
    if (!files.isArray() && !files.isNull()) {
        project.Log(2, "%s", "Parser TemplatePara Failed, \"ImportFile\" Should be Array");
        return -1;
    }
    FileImportParaSet parsed(CString("Auto"));
    // The assignment at the end replaces the whole set, so both modes are carried over here.
    parsed.clearMode = set.clearMode;
    parsed.partitionTableMode = set.partitionTableMode;
    int32_t index = 0;
    for (const Json::Value& element : files) {
        // A record for every element, also one without properties.
        parsed.SetById(FIP_BUFFERADDRESS, index, "0");
        // The type test comes first because looking up a key in a Json::Value that is neither
        // object nor null is an error. A missing "File" gives null, and the element keeps just its
        // default record.
        const Json::Value props = element.isObject() ? element["File"] : Json::Value();
        if (props.isArray()) {
            for (const Json::Value& prop : props) {
                const CString name(prop.isObject() ? jsontext::AsText(prop["Property"]) : std::string());
                const CString value(prop.isObject() ? jsontext::AsText(prop["Value"]) : std::string());
                // The match ignores case, so "filepath" works like "FilePath". An unknown name is
                // logged and skipped without failing the parse; when a property is repeated, the
                // later value is set last.
                int id = -1;
                for (int p : {FIP_FILEPATH, FIP_FILEFORMAT, FIP_BUFFERADDRESS, FIP_FILEADDRESS, FIP_LOADLENGTH,
                              FIP_WORDADDRESS, FIP_SWAP})
                    if (name.CompareNoCase(FileImportPropertyName(p)) == 0) id = p;
                if (id < 0) {
                    project.Log(2, "Property Name:%s Not Support", name.GetString());
                    continue;
                }
                parsed.SetById(id, index, value);
            }
        }
        // Malformed elements count too, so the index equals the position in the array: in [{..},
        // 5, {..}] the third element has index 2.
        ++index;
    }
    set = parsed;
    return 0;
}

int CreateProjectByTemplate(CProjInfo& project, const CString& projectPath, const CString& templateParameters) {
    // Creation starts from an empty project object; the creation record's parameters stay.
    StdMesCfg cfg;
    cfg.Load();
    // Like a load, the creation rebuilds the project's records and buffer: a job's or a
    // download's reader waits until it is done.
    const auto held = project.WriteLock();
    // Saved because Clear resets the records that hold them. Both are put back before parsing,
    // which copies clearMode into the new set.
    auto params = project.m_CreatePara.Params;
    const uint8_t clearMode = project.m_pImportParas->clearMode;
    project.Clear(held);
    if (project.m_Services.pSites) project.m_Services.pSites->ClearSitesProjectInfo();
    project.m_CreatePara.Params = std::move(params);
    project.m_pImportParas->clearMode = clearMode;
    project.m_nGang8 = 0;
    project.m_strAppDir = CString(fsx::ProgramFolder());
    project.Log(0, "%s", "Create Project By Template");

    int rc = ParseTemplatePara(project, *project.m_pImportParas, templateParameters, project.m_CreatePara);
    if (rc != 0) return rc;
    {
        TemplateCreator creator(project, projectPath);
        rc = creator.Run();
        if (rc == 0)
            project.Log(0, "%s", "Project Created Pass");
        else
            project.Log(0, "Project Created Fail, ErrCode=%d", rc);
    }  // the template is closed and an unfinished file removed here
    project.Log(0, "%s", kStars);
    Progress(project, 100);
    // Parameters and import records serve one creation, so they are dropped after a failed run as
    // well as after a good one.
    ClearProjectParameters(project);
    project.m_pImportParas->records.clear();
    return rc;
}
