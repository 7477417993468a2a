/*
 * Connects two plug-in libraries to the project, its log and its data buffer. CDlgOption and
 * CDlgSpc each load their library in the constructor, keep a context structure that the library
 * works on, and look up the exported function by name at each call. A failed load leaves the
 * object usable but without a module, which the calls into the library report as an error. The
 * static callbacks fill the context and a chip record from freshly loaded settings and the chip
 * database. CDlgSpc also edits the configuration block in its context and the data buffer without
 * calling the library; GetConfigBlock is the way the edited block gets out.
 */
#include "project/ChipDlgLibs.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/Plugin.h"
#include "foundation/Serial.h"
#include "foundation/Utils.h"
#include "platform/Files.h"
#include "project/ChipDb.h"
#include "project/ProjInfo.h"
#include "project/StdMesCfg.h"

namespace {

// The loaded project's log, as the libraries see it.
class ProjectLog : public IChipDlgLog {
public:
    // The text is passed as an argument, not as the format, so percent signs in a library's
    // message are printed as they are. ProjInfo() is asked at each call, so no project pointer is
    // kept here.
    void Log(int32_t level, const char* text) override { ProjInfo().m_Logger.Log(level, "%s", text ? text : ""); }
};
ProjectLog g_projectLog;

// The loaded project's buffer (or the one set for a window), as the libraries see it.
class BufferView final : public IChipDlgBuffer {
public:
    // The buffer is borrowed: it must outlive this view, and the view does not delete it.
    explicit BufferView(IDataBuffer* buffer) : m_buffer(buffer) {}
    int32_t Read(uint64_t address, uint8_t* out, uint32_t size) override {
        // A partial transfer counts as a failure, as does a missing buffer; some bytes may have
        // been moved by then.
        return m_buffer && m_buffer->Read(address, out, size) == int64_t(size) ? 0 : -1;
    }
    int32_t Write(uint64_t address, const uint8_t* data, uint32_t size) override {
        return m_buffer && m_buffer->Write(address, data, size) == int64_t(size) ? 0 : -1;
    }
    uint64_t Size() override { return m_buffer ? m_buffer->GetSize() : 0; }
    IDataBuffer* m_buffer;
};

// Fills a fixed array of the context or chip record. The result is always terminated: text longer
// than N - 1 bytes is cut, and null becomes an empty string.
template <size_t N>
void CopyText(char (&dest)[N], const char* text) {
    std::snprintf(dest, N, "%s", text ? text : "");
}

void* LoadLibraryLogged(const char* name, CProjInfo& proj) {
    CString error;
    void* module = LoadPlugin(name, &error);
    if (!module) {
        const std::string path = PluginPath(name);
        // The error number is derived, not read from the loader: ENOEXEC means the file is there
        // but did not load, ENOENT that it is not there.
        proj.Log(LOG_ERROR, "Open DLL Failed : %s , ErroNo=%d", path.c_str(), fsx::Exists(path) ? ENOEXEC : ENOENT);
    }
    return module;
}

// <programmer-software folder>/bin/<driver file> with its ".ko" ending replaced.
std::string DriverSibling(const StdMesCfg& cfg, const CString& driver, const char* ext) {
    std::string name = fsx::BaseName(driver.view());
    const size_t dot = name.rfind(".ko");
    // Only an ending is replaced: with ".chk", "foo.ko" becomes "foo.chk", while "foo.ko.1" or a
    // name without ".ko" keeps its full text.
    if (dot != std::string::npos && dot + 3 == name.size()) name = name.substr(0, dot) + ext;
    return fsx::Join(cfg.KestroFile("bin"), name);
}

// Hexadecimal text to bytes in the order written: an even number of digits.
bool HexBytes(const char* text, std::vector<uint8_t>& out) {
    const size_t n = text ? std::strlen(text) : 0;
    // "0A1B" gives the two bytes 0A and 1B; "ABC", an empty text and null are refused. The
    // converted count is then compared with the expected one, so a conversion that stops short
    // fails too.
    if (n == 0 || n % 2 != 0) return false;
    out.resize(n / 2);
    return HexTextToBytes(text, out.data(), out.size()) == int(out.size());
}

}  // namespace

void FillChipDlgChip(const ChipInfo& info, ChipDlgChip& out) {
    // Starts from an empty record so that nothing of an earlier chip remains in a field that is
    // not set below.
    out = ChipDlgChip{};
    CopyText(out.chipName, info.strChipName.GetString());
    CopyText(out.adapterName, info.strAdapter.GetString());
    CopyText(out.maker, info.strManufacture.GetString());
    CopyText(out.chipType, info.strChipType.GetString());
    CopyText(out.driverFile, info.strAlgoFile.GetString());
    CopyText(out.helpFile, info.strHelpFile.GetString());
    out.bufferSize = info.GetBuffSize();
    out.drvParam = info.nDrvParam;
    out.opMask = info.nOpCfgMask;
}

// --- CDlgOption --------------------------------------------------------------------------

CDlgOption::CDlgOption() { m_module = LoadLibraryLogged("Trelvo", ProjInfo()); }

CDlgOption::~CDlgOption() {
    if (m_module) FreeModuleHandle(m_module);
}

int CDlgOption::Show(void* host) {
    m_ctx.logger = &g_projectLog;
    m_ctx.chipInfo = &CDlgOption::LoadChipInfoCallback;
    m_ctx.hostWindow = host;
    CProjInfo& proj = ProjInfo();
    // Names that the caller put into Context() before Show take precedence; the loaded project's
    // chip only fills the empty ones. The callback later searches the database with these names.
    if (!m_ctx.chipName[0]) CopyText(m_ctx.chipName, proj.m_ChipData.m_ChipInfo.strChipName.GetString());
    if (!m_ctx.adapterName[0]) CopyText(m_ctx.adapterName, proj.m_ChipData.m_ChipInfo.strAdapter.GetString());
    if (!m_module) {
        proj.Log(LOG_ERROR, "%s", "Trelvo had not loaded yet");
        return CHIPDLG_NOT_LOADED;
    }
    auto show = reinterpret_cast<PFN_ShowOptionDlg>(PluginSymbol(m_module, "ShowOptionDlg"));
    if (!show) {
        proj.Log(LOG_ERROR, "%s", "Can't Find Function: ShowOptionDlg");
        return 0;
    }
    // Here a result other than 0 means failure, the reverse of ShowDlgConfigContainer, where 0
    // does.
    if (show(&m_ctx) != 0) {
        proj.Log(LOG_ERROR, "%s", "Show Option Dialog failed");
        return CHIPDLG_SHOW_FAILED;
    }
    return 0;
}

int32_t CDlgOption::LoadChipInfoCallback(OptionDlgContext* ctx, ChipDlgChip* chip) {
    StdMesCfg cfg;
    cfg.Load();
    ChipInfo info;
    if (const int r = GetChipInfo(cfg, ctx->chipName, ctx->adapterName, info)) return r;
    // The record is filled before the file check, so the caller has the chip's data even when the
    // result is CHIPDLG_NO_CHECKSUM_LIB. In that case drvParam and checksumLib of the context keep
    // their former values.
    if (chip) FillChipDlgChip(info, *chip);
    int32_t result = 0;
    const std::string checksum = DriverSibling(cfg, info.strAlgoFile, ".chk");
    if (fsx::IsFile(checksum)) {
        ctx->drvParam = info.nDrvParam;
        // The library is named by its absolute path: the process's working directory, which
        // every thread shares, stays as it is.
        CopyText(ctx->checksumLib, checksum.c_str());
    } else {
        char line[1200];
        std::snprintf(line, sizeof line, "Can't Find Checksum Dll, Name=%s", checksum.c_str());
        if (ctx->logger) ctx->logger->Log(LOG_NORMAL, line);
        result = CHIPDLG_NO_CHECKSUM_LIB;
    }
    CopyText(ctx->buildVersion, cfg.GetBuildVer().GetString());
    return result;
}

// --- CDlgSpc -----------------------------------------------------------------------------

CDlgSpc::CDlgSpc(CProjInfo* project) : m_proj(project ? project : &ProjInfo()) {
    CProjInfo& proj = *m_proj;
    const CString dll = proj.GetDriverDllPath();
    const CString xml = proj.GetDriverXmlPath();
    m_module = LoadLibraryLogged("Kadrel", proj);
    // Without the library the context stays empty and m_buffer stays null.
    if (!m_module) return;
    m_buffer = &proj.m_Buffer;
    m_ctx.logger = &g_projectLog;
    m_ctx.owner = this;
    CopyText(m_ctx.driverDll, dll.GetString());
    CopyText(m_ctx.driverXml, xml.GetString());
    // The context gets its own copy of the project's block. Later changes stay in that copy, as no
    // method here writes them back to the project.
    proj.m_SpcBuff.CopyTo(m_ctx.cfgBlock);
}

CDlgSpc::~CDlgSpc() {
    // The context's buffer pointer must only ever hold the BufferView made by this class, because
    // it is deleted as one.
    delete static_cast<BufferView*>(m_ctx.buffer);
    if (m_module) FreeModuleHandle(m_module);
}

int CDlgSpc::ShowDlgConfig(void* host) {
    CProjInfo& proj = *m_proj;
    // A caller that wants the form without any driver file has to set showWithoutDriver in the
    // context first; otherwise one of the two paths is enough.
    if (m_ctx.showWithoutDriver == 0 && !m_ctx.driverDll[0] && !m_ctx.driverXml[0]) {
        proj.Log(LOG_ERROR, "%s", "Can't Find XML Or Driver DLL File Under tmp or bin Directory");
        return CHIPDLG_SHOW_FAILED;
    }
    if (!m_module) return CHIPDLG_SHOW_FAILED;
    auto show = reinterpret_cast<PFN_ShowDlgConfigContainer>(PluginSymbol(m_module, "ShowDlgConfigContainer"));
    if (!show) {
        proj.Log(LOG_ERROR, "%s", "Can't Find Function: ShowDlgConfigContainer");
        return 0;
    }
    // The view is made once and keeps the buffer set at that moment, so SetDataBuffer has to come
    // before the first ShowDlgConfig or GetDefaults.
    if (!m_ctx.buffer) m_ctx.buffer = new BufferView(m_buffer);
    m_ctx.hostWindow = host;
    if (show(&m_ctx) == 0) {
        proj.Log(LOG_ERROR, "%s", "Load Controls On Config Dialog Error");
        return CHIPDLG_SHOW_FAILED;
    }
    return 0;
}

int CDlgSpc::GetDefaults() {
    if (!m_module) return CHIPDLG_NOT_LOADED;
    auto fn = reinterpret_cast<PFN_GetDlgCfgDefaultValue>(PluginSymbol(m_module, "GetDlgCfgDefaultValue"));
    if (!fn) {
        m_proj->Log(LOG_ERROR, "%s", "Can't Find Function: GetDlgCfgDefaultValue");
        return CHIPDLG_SHOW_FAILED;
    }
    if (!m_ctx.buffer) m_ctx.buffer = new BufferView(m_buffer);
    m_ctx.hostWindow = nullptr;
    // The library's own result is passed on unchanged, so 1 is success here and not 0.
    return fn(&m_ctx);
}

int32_t CDlgSpc::LoadChipInfoCallback(DlgConfigContext* ctx, ChipDlgChip* chip) {
    StdMesCfg cfg;
    cfg.Load();
    ChipInfo info;
    if (const int r = GetChipInfo(cfg, ctx->chipName, ctx->adapterName, info)) return r;
    if (chip) FillChipDlgChip(info, *chip);
    // The driver's description, else its library (lib<name>.so, as every library here).
    const std::string xml = DriverSibling(cfg, info.strAlgoFile, ".xml");
    // The two candidates differ in letter case: for "Foo.ko" the description is "Foo.xml", but the
    // library is "libfoo.so".
    std::string stem = fsx::Stem(fsx::BaseName(info.strAlgoFile.view()));
    for (char& c : stem) c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string dll = fsx::Join(cfg.KestroFile("bin"), "lib" + stem + ".so");
    // The description wins when both files exist, and driverDll is then left as it was. With
    // neither, the chip record is already filled but the rest of the context is not updated.
    if (fsx::IsFile(xml)) CopyText(ctx->driverXml, xml.c_str());
    else if (fsx::IsFile(dll)) CopyText(ctx->driverDll, dll.c_str());
    else return CHIPDLG_NO_DRIVER_FILE;
    ctx->drvParam = info.nDrvParam;
    CopyText(ctx->helpFile, info.strHelpFile.GetString());
    CopyText(ctx->helpPath, cfg.KestroFile("Device.chm").c_str());
    ctx->bufferSize = info.nBuffSize;
    CopyText(ctx->buildVersion, cfg.GetBuildVer().GetString());
    return 0;
}

int CDlgSpc::SetConfigProperty(const char* name, const char* value) {
    CProjInfo& proj = *m_proj;
    std::vector<uint8_t> bytes;
    // The value is decoded before the name is looked at, so a malformed value gives -3 whatever
    // the name. The name is then matched in lower case by substring, and the first branch that
    // fits decides.
    if (!HexBytes(value, bytes)) {
        proj.Log(LOG_ERROR, "%s", "Str2Hex Property Value Is Invalid, Please Check It");
        return -3;
    }
    std::string lower = name ? name : "";
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const auto has = [&lower](const char* part) { return lower.find(part) != std::string::npos; };
    if (has("sramorgchksum")) {
        uint32_t v = 0;
        // The first byte written is the most significant: "1234" gives 0x12 and then 0x1234. The
        // checksum properties only compare with the context and change nothing.
        for (uint8_t b : bytes) v = (v << 8) | b;
        if (v != m_ctx.sramChecksum) {
            proj.Log(LOG_ERROR, "%s", "SRAMOrgChkSum Compare Failed, Please Check It First");
            proj.Log(LOG_ERROR, "SRAMOrgChkSum Current=%08X", m_ctx.sramChecksum);
            return -101;
        }
        return 0;
    }
    if (has("dramorgchksum")) {
        if (bytes.size() != 1) {
            proj.Log(LOG_ERROR, "%s", "DRAMOrgChkSum Property Value Is Invalid, Please Check It");
            return -3;
        }
        if (bytes[0] != m_ctx.dramChecksum) {
            proj.Log(LOG_ERROR, "%s", "DRAMOrgChkSum Compare Failed, Please Check It First");
            proj.Log(LOG_ERROR, "DRAMOrgChkSum Current=%02X", m_ctx.dramChecksum);
            return -101;
        }
        return 0;
    }
    if (has("sram[")) {
        int start = 0, end = -1;
        char tail = 0;
        // The bounds are decimal and inclusive. "sram[0-3]" yields 0, 3 and the closing bracket,
        // and so needs a value of exactly four bytes, eight digits.
        const int n = lower.size() > 4 ? std::sscanf(lower.c_str() + 4, "[%d-%d%c", &start, &end, &tail) : 0;
        // The range must name a part of the 1,024-byte block.
        if (n != 3 || tail != ']' || start < 0 || end < start || end > 1023) {
            proj.Log(LOG_ERROR, "%s", "SRAM Property Range Is Invalid, Please Check It");
            return -3;
        }
        if (bytes.size() != size_t(end - start + 1)) {
            proj.Log(LOG_ERROR, "%s", "SRAM Property Value Is Invalid, Please Check It");
            return -3;
        }
        std::memcpy(m_ctx.cfgBlock + start, bytes.data(), bytes.size());
        return 0;
    }
    if (has("dram[")) {
        unsigned long long start = 0, end = 0;
        const char* at = std::strstr(lower.c_str(), "dram[");
        // The bounds are hexadecimal here, unlike those of "sram[": "dram[1000-1001]" with "A55A"
        // puts A5 at 0x1000 and 5A at 0x1001.
        if (std::sscanf(at, "dram[%llx-%llx]", &start, &end) != 2 || end < start ||
            bytes.size() != end - start + 1) {
            proj.Log(LOG_ERROR, "%s", "DRAM Property Value Is Invalid, Please Check It");
            return -3;
        }
        if (!m_buffer || m_buffer->Write(start, bytes.data(), bytes.size()) != int64_t(bytes.size())) {
            proj.Log(LOG_ERROR, "%s", "DRAM Write Failed, Please Check It");
            return -38;
        }
        return 0;
    }
    proj.Log(LOG_ERROR, "Property Name Is Not Support, Please Check It: %s", name ? name : "");
    return -3;
}

int CDlgSpc::GetConfigBlock(CSerial& stream) const {
    stream.ClearBuffer();
    stream.SerialInBuff(sizeof m_ctx.cfgBlock, m_ctx.cfgBlock);
    // The stream was emptied first, so its length must equal the block size exactly; any other
    // length means the block was not fully stored.
    return stream.GetLength() == sizeof m_ctx.cfgBlock ? 0 : -38;
}
