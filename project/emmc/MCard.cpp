/*
 * Drives one master-card run from the creation request to the finished project. MakeMCardAuto
 * takes the process-wide lock, picks a site and passes one CMCardContext through the steps, which
 * must keep their order: the environment step fills the chip record and loads the library, the
 * card read supplies the ExtCSD block, the configuration steps edit it, and the result is sent to
 * the programmer before the library builds the image. The library calls back through plain
 * functions that find the run either in the context pointer or in the global log pointer.
 * Releasing the context undoes the registrations and unloads the library.
 */
#include "project/emmc/MCard.h"

#include <json/json.h>
#include <tinyxml2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <strings.h>

#include "devices/SiteInfo.h"
#include "devices/link/KestroDev.h"
#include "devices/sites/DevMng.h"
#include "foundation/LogMsg.h"
#include "foundation/Plugin.h"
#include "foundation/Serial.h"
#include "foundation/Utils.h"
#include "platform/Files.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"
#include "project/ChipDb.h"
#include "project/StdMesCfg.h"
#include "project/emmc/ExtCsdCfg.h"
#include "project/emmc/eMMCOption.h"

namespace {

std::atomic<IMCardProjectMaker*> g_maker{nullptr};
// The log of the run whose library is bound: the library's callbacks carry no context.
std::atomic<CLogMsg*> g_libraryLog{nullptr};
// One run at a time: the library keeps its state process-wide.
std::mutex g_runLock;

std::string CfgIniPath() { return fsx::Join(fsx::ProgramFolder(), "data/eMMCCfg.ini"); }

// The pointer is loaded once, so the test and the call use the same log. The text goes through
// "%s" so that percent signs in it are not taken as format codes; a null text is logged as an
// empty line.
void OnLibraryLog(const char* text) {
    if (CLogMsg* log = g_libraryLog.load()) log->Log(LOG_NORMAL, "%s", text ? text : "");
}
void OnLibraryProgress(uint32_t done, uint32_t total) {
    if (CLogMsg* log = g_libraryLog.load()) log->SetProgress(done, total);
}

// The context is the CMCardContext that its constructor put in prog.Device. Before MakeMCard has
// set the device there is nothing to send to, and the library gets -1.
int OnLibrarySendTag(void* context, uint32_t tag, uint32_t length, const uint8_t* data) {
    auto* ctx = static_cast<CMCardContext*>(context);
    if (!ctx || !ctx->dev) return -1;
    return ctx->dev->CustomDoCmd(tag, length, data);
}

// The device hands back the Binding address given at registration; this unwraps it and calls the
// library's handler with the library's own context.
int OnBoundTag(CKestroDev*, void* context, uint32_t tag, uint32_t length, const uint8_t* data) {
    auto* b = static_cast<CMCardContext::Binding*>(context);
    return b->handler(b->context, tag, length, data);
}

// Keeps a tag once even when the library registers it again, so ForgetHandlers removes it once.
// The second registration simply overwrites the binding under the same key.
void NoteRegistered(CMCardContext& ctx, uint32_t tag) {
    for (uint32_t t : ctx.registered)
        if (t == tag) return;
    ctx.registered.push_back(tag);
}

int OnLibraryRegisterTag(void* context, uint32_t tag, void* handlerContext, ZembrinTagHandlerFn handler) {
    auto* ctx = static_cast<CMCardContext*>(context);
    if (!ctx || !ctx->dev || !handler) return -1;
    // The binding lives in the run's context (a map keeps its address); the device entry
    // points at it until the run removes it.
    CMCardContext::Binding& b = ctx->bindings[tag];
    b.handler = handler;
    b.context = handlerContext;
    // Noted before the device is asked, so the cleanup covers the tag whatever the registration
    // returns.
    NoteRegistered(*ctx, tag);
    return ctx->dev->RegisterTagHandler(tag, &b, OnBoundTag);
}

// The card's record: taken only at exactly 291 bytes.
int OnCardRecord(CKestroDev*, void* context, uint32_t, uint32_t length, const uint8_t* data) {
    auto* ctx = static_cast<CMCardContext*>(context);
    if (length != kImgCardRecordSize || !data) return -1;
    std::memcpy(ctx->image.cardRecord, data, kImgCardRecordSize);
    // The count is how ReadExtCSDFromSCard learns that a record really arrived; a refused record
    // leaves both the count and the previous bytes unchanged.
    ++ctx->cardRecordsSeen;
    return 0;
}

// F is deduced from the field passed in, so the symbol is cast to the signature that MCardLibrary
// declares for it. A missing export leaves the field null and gives false.
template <typename F>
bool Bind(void* module, const char* name, F& out) {
    out = reinterpret_cast<F>(PluginSymbol(module, name));
    return out != nullptr;
}

// A whole decimal number (digits only) below 2^32.
bool ParseDecimal(const std::string& text, uint32_t& out) {
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum; the check after the
    // loop then turns down values such as 4294967296. On failure out keeps its old value.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFull) return false;
    out = uint32_t(v);
    return true;
}

// A whole hexadecimal number ("1F" or "0x1F") below 2^32.
bool ParseHex(const std::string& text, uint32_t& out) {
    std::string t = text;
    // The prefix is cut only when something follows it, so "0x" alone fails at the x. "0x1F"
    // becomes "1F" and gives 1 * 16 + 15 = 31. Eight digits at most means the shift drops no bits.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    if (t.empty() || t.size() > 8) return false;
    uint32_t v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        v = v << 4 | uint32_t(d);
    }
    out = v;
    return true;
}

// "%d" or "%d-%d": the register is the first number. Only an ExtCSD byte index (0 to 511)
// is a register: anything else would index past the write flags.
bool ParseRegAddr(const std::string& text, uint32_t& addr) {
    // "53-52" gives 53 and "167" gives 167, while "512" is refused. The second number is checked
    // for form and range although it is not returned. A leading dash leaves an empty first number,
    // which ParseDecimal refuses.
    const size_t dash = text.find('-');
    uint32_t first = 0, second = 0;
    if (dash == std::string::npos) {
        if (!ParseDecimal(text, first)) return false;
    } else if (!ParseDecimal(text.substr(0, dash), first) || !ParseDecimal(text.substr(dash + 1), second) ||
               second >= kExtCSDFlagsSize) {
        return false;
    }
    if (first >= kExtCSDFlagsSize) return false;
    addr = first;
    return true;
}

// A missing attribute becomes an empty string, which the unit test and the number parsers then
// refuse like any other bad text.
std::string Attr(const tinyxml2::XMLElement* e, const char* name) {
    const char* v = e->Attribute(name);
    return v ? v : "";
}

// The one-byte registers the NVXML step configures: ExtCSD address, block position, name.
struct NvxmlByteReg {
    // addr is the number used in the NVXML file and the index into the write flags; pos is the
    // index of the value in the ExtCSD block. The two index different arrays and must not be
    // swapped.
    uint32_t addr, pos;
    const char* line;
};
// The texts are used as printf formats with an int and an unsigned argument, so a new row needs
// one %d followed by one %X conversion.
constexpr NvxmlByteReg kNvxmlByteRegs[] = {
    {155, EXTCSD_PARTITION_SETTING_COMPLETED, "Config PARTITION_SETTING_COMPLETED[%d] as 0x%02X automatically"},
    {156, EXTCSD_PARTITIONS_ATTRIBUTE, "Config PARTITIONS_ATTRIBUTE[%d] as 0x%02X automatically"},
    {162, EXTCSD_RST_N_FUNCTION, "Config RST_N_FUNCTION[%d] as 0x%02X automatically"},
    {163, EXTCSD_BKOPS_EN, "Config BKOPS_EN[%d] as 0x%02X automatically"},
    {167, EXTCSD_WR_REL_SET, "Config WR_REL_SET[%d] as 0x%02X automatically"},
    {169, EXTCSD_FW_CONFIG, "Config FW_CONFIG[%d] as 0x%02X automatically"},
    {171, EXTCSD_USER_WP, "Config USER_WP[%d] as 0x%02X automatically"},
    {173, EXTCSD_BOOT_WP, "Config BOOT_WP[%d] as 0x%02X automatically"},
    {177, EXTCSD_BOOT_BUS_CONDITIONS, "Config BOOT_BUS_CONDITIONS[%d] as 0x%02X automatically"},
    {178, EXTCSD_BOOT_CONFIG_PROT, "Config BOOT_CONFIG_PROT[%d] as 0x%02X automatically"},
    {179, EXTCSD_PARTITION_CFG, "Config PARTITION_CFG[%d] as 0x%02X automatically"},
};

// Reads the NVXML file into the context's lists: 0, or -1 with the error text.
int ParseNvxml(CMCardContext& ctx, const std::string& path) {
    // Collects entries without touching the device configuration. Partition sizes are converted
    // here, but register addresses and values stay as text until ConfigExtCSDFromNvxml parses
    // them. Elements of other kinds are skipped.
    tinyxml2::XMLDocument doc;
    if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        char text[1024];
        // The parser gives the line of a fault, not its column.
        std::snprintf(text, sizeof text, "Error Happened At Parsing Nvxml[%d,%d], Message=%s",
                      doc.ErrorLineNum() > 0 ? doc.ErrorLineNum() : 1, 1, doc.ErrorName());
        ctx.error = text;
        return -1;
    }
    const tinyxml2::XMLElement* root = doc.RootElement();
    if (!root || std::strcmp(root->Name(), "eMMC") != 0) {
        ctx.error = "Can't find eMMC Element";
        return -1;
    }
    const tinyxml2::XMLElement* ext = root->FirstChildElement("ExtCSD");
    // A file without an ExtCSD element is valid: the lists stay empty and the configuration is
    // left as it was.
    if (!ext) return 0;
    for (const tinyxml2::XMLElement* e = ext->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const std::string kind = e->Name();
        if (kind == "PartitionSize") {
            const std::string unit = Attr(e, "Unit"), size = Attr(e, "Size");
            uint32_t n = 0;
            if (unit != "KBytes" && unit != "MBytes") {
                ctx.error = "ExtCSD ParationSize's Unit[" + unit + "] is not supported, please check";
                return -1;
            }
            // A size whose KB count does not fit is no size either.
            if (!ParseDecimal(size, n) || (unit == "MBytes" && n > 0xFFFFFFFFu / 1024)) {
                ctx.error = "ExtCSD Get PartitinSize Failed, Size:" + size;
                return -1;
            }
            // Sizes are kept in KB whatever the unit, so 4 MBytes is stored as 4096. The largest
            // MBytes value accepted is 4194303, which gives 4294966272 and still fits 32 bits.
            ctx.nvxmlSizes.push_back({Attr(e, "Name"), unit == "MBytes" ? n * 1024 : n});
        } else if (kind == "Reg") {
            ctx.nvxmlRegs.push_back({Attr(e, "Addr"), Attr(e, "Value"), Attr(e, "Name")});
        }
    }
    return 0;
}

}  // namespace

void SetMCardProjectMaker(IMCardProjectMaker* maker) { g_maker = maker; }
IMCardProjectMaker* GetMCardProjectMaker() { return g_maker.load(); }

CMCardContext::CMCardContext(CLogMsg& l) : log(&l) {
    prog.SendTag = OnLibrarySendTag;
    prog.RegisterTag = OnLibraryRegisterTag;
    prog.Device = this;
}

// Handlers go first because the device's entries lead to functions inside the library, which must
// still be loaded while they can be called. The device has to outlive this object.
CMCardContext::~CMCardContext() {
    ForgetHandlers();
    FreeLibrary();
}

void CMCardContext::ForgetHandlers() {
    // Without a device nothing can have been registered. The device entries are removed before the
    // bindings they point at are cleared.
    if (dev)
        for (uint32_t tag : registered) dev->RemoveTagHandler(tag);
    registered.clear();
    bindings.clear();
}

// May be called repeatedly and on a half-bound library: each setter is tested because a failed
// Bind in MakeMCard leaves some of them null.
void CMCardContext::FreeLibrary() {
    if (lib.module) {
        // The library may still hold our record and callbacks: take them back first.
        if (lib.setIProg) lib.setIProg(nullptr);
        if (lib.setLog) lib.setLog(nullptr, 0);
        if (lib.setProgress) lib.setProgress(nullptr, 0);
        FreeModuleHandle(lib.module);
    }
    CLogMsg* mine = log;
    // Clears the global log only if it is still this run's, so releasing a context with a
    // different log does not silence the one in use.
    g_libraryLog.compare_exchange_strong(mine, nullptr);
    // This also puts ready back to 0, so MakeImage refuses to work until MakeMCard has succeeded
    // again.
    lib = MCardLibrary{};
}

std::string GetSiteToMakeMCard() {
    return GetProfileString(CfgIniPath(), "Config", "SiteToMakeMCard", "Site01").str();
}

// Each parameter of kind eMMC decodes to a name and a value separated by a zero byte, for example
// NVXML, 0, path, 0. Entries that do not decode or have no zero byte are skipped, and a later
// entry of the same name replaces an earlier one.
int SetEMMCFiles(const CreatePara& request, std::string& nvmbn, std::string& nvxml, CLogMsg& log) {
    for (const auto& [kind, text] : request.Params) {
        if (strcasecmp(kind.GetString(), "eMMC") != 0) continue;
        CSerial s;
        if (SerialFromBracedText(text, s) != 1) continue;
        const std::string raw(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
        const size_t end = raw.find('\0');
        if (end == std::string::npos) continue;
        const std::string name = raw.substr(0, end);
        const size_t valueEnd = raw.find('\0', end + 1);
        // The closing zero byte is optional: without it the value runs to the end of the data.
        const std::string value = raw.substr(end + 1, valueEnd == std::string::npos ? std::string::npos : valueEnd - end - 1);
        if (name == "NVMBN") {
            nvmbn = value;
            log.Log(LOG_NORMAL, "Set NVMBN File: %s", value.c_str());
        } else if (name == "NVXML") {
            nvxml = value;
            log.Log(LOG_NORMAL, "Set NVXML File: %s", value.c_str());
        }
    }
    if (nvmbn.empty()) log.Log(LOG_NORMAL, "No NVMBN File Selected");
    if (nvxml.empty()) log.Log(LOG_NORMAL, "No NVXML File Selected");
    return 0;
}

// The NVXML path decides the form. When it is given, the target goes in as BIN and any NVMBN path
// is left out; otherwise the target becomes the single entry of Files and NVMBN is written even
// when empty.
std::string MCardImageJson(const std::string& target, const std::string& nvmbn, const std::string& nvxml) {
    Json::Value v(Json::objectValue);
    if (!nvxml.empty()) {
        v["Platform"] = "Semtrel";
        v["BIN"] = target;
        v["NVXML"] = nvxml;
    } else {
        Json::Value file(Json::objectValue);
        file["FilePath"] = target;
        file["LoadAddr"] = "0";
        file["Partition"] = "USER";
        v["Platform"] = "SeperatedBin";
        v["Files"].append(file);
        v["NVMBN"] = nvmbn;
    }
    Json::StreamWriterBuilder w;
    // An empty indentation makes the writer put the document on one line.
    w["indentation"] = "";
    return Json::writeString(w, v);
}

// The numbers are written as strings: the version in decimal, the two identifiers in upper-case
// hexadecimal without a prefix, so 0x1F becomes "1F".
std::string MCardChipJson(const ChipInfo& chip) {
    char number[16];
    Json::Value v(Json::objectValue);
    v["Name"] = chip.strChipName.str();
    v["Type"] = chip.strChipType.str();
    v["Pack"] = chip.strPackage.str();
    v["Manu"] = chip.strManufacture.str();
    v["Adapter"] = chip.strAdapter.str();
    std::snprintf(number, sizeof number, "%d", chip.nVersion);
    v["Version"] = number;
    std::snprintf(number, sizeof number, "%X", uint32_t(chip.nDevID));
    v["ChipID"] = number;
    std::snprintf(number, sizeof number, "%X", uint32_t(chip.nAdapterValue));
    v["SkbID"] = number;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, v);
}

std::shared_ptr<SiteInfo> FindMCardSite(const std::string& alias) {
    const std::vector<SitePtr> sites = GetDevMng().GetSites(QUEUE_CONNECTED);
    // With a single connected site the configured alias is not looked at; with several, the alias
    // must match exactly.
    if (sites.size() == 1) return sites[0];
    for (const SitePtr& s : sites)
        if (s && s->Alias.str() == alias) return s;
    return nullptr;
}

// Null names are looked up as empty strings. When the lookup fails, flag keeps the caller's value,
// so the result must be tested first.
int IsEMMCChip(const char* chipName, const char* adapterName, int& flag) {
    StdMesCfg cfg;
    cfg.Load();
    ChipInfo chip;
    if (GetChipInfo(cfg, chipName ? chipName : "", adapterName ? adapterName : "", chip) != 0) return -1;
    flag = chip.nProgType == 3 ? 1 : 0;
    return 0;
}

int MakeMCard(CKestroDev* dev, CMCardContext& ctx, const CreatePara& request, IMCardProjectMaker& maker) {
    // Set before the library is loaded, because the library's callbacks refuse to work while the
    // context has no device.
    ctx.dev = dev;
    // Must come before EnvProject, which relies on it, and before the chip information is sent,
    // since it fills the chip record.
    int r = maker.InitProjectEnv(request, ctx.chip);
    if (r != 0) return r;
    ctx.makePos = uint32_t(GetProfileInt(CfgIniPath(), "Config", "MakePos", 1));
    r = dev->InitSiteEnvironment(maker.EnvProject());
    if (r != 0) return r;

    // Releases a library left from an earlier call on the same context, so its module handle is
    // not lost when a new one is stored.
    ctx.FreeLibrary();
    MCardLibrary& lib = ctx.lib;
    lib.module = LoadPlugin("Zembrin.dll");
    if (!lib.module) return -1;
    if (!Bind(lib.module, "NV_SeteMMCLog", lib.setLog) || !Bind(lib.module, "NV_SeteMMCProgress", lib.setProgress) ||
        !Bind(lib.module, "NV_SetIProg", lib.setIProg) || !Bind(lib.module, "NV_SetChipInfo", lib.setChipInfo) ||
        !Bind(lib.module, "NV_MMake", lib.make)) {
        ctx.FreeLibrary();
        return -1;
    }
    // The log is published before the callbacks are installed, so that lines the library writes
    // from then on have somewhere to go.
    g_libraryLog = ctx.log;
    lib.setLog(OnLibraryLog, 0);
    lib.setProgress(OnLibraryProgress, 0);
    lib.setIProg(&ctx.prog);
    r = lib.setChipInfo(MCardChipJson(ctx.chip).c_str());

    ImgDeviceConfig& cfg = ctx.image.config;
    // Starts from a default configuration, so values from an earlier use of the context do not
    // carry over. The card read and the configuration steps come after this and must not be moved
    // ahead of it.
    cfg = ImgDeviceConfig{};
    ctx.operation = 2;
    cfg.flags = 0x1F7;
    std::memset(ctx.cfgHeader, 0, sizeof ctx.cfgHeader);
    ctx.cfgHeader[8] = 0;   // u32 0 at offset 8
    ctx.cfgHeader[12] = 1;  // u16 1 at offset 12
    ctx.cfgHeader[20] = 1;
    // The mark is set only when the library accepted the chip information; it is what MakeImage
    // tests before calling the library.
    if (r == 0) lib.ready = 1;
    return r;
}

int ReadExtCSDFromSCard(CKestroDev* dev, CMCardContext& ctx) {
    ctx.extCSDRead = 0;
    ctx.dev = dev;
    ctx.log->Log(LOG_NORMAL, "Scard[%u] Get ExtCSD Information...", ctx.makePos);
    // A command can succeed without a usable record having been delivered, so success needs both a
    // zero result and a count that moved past this value.
    const uint32_t before = ctx.cardRecordsSeen;
    dev->RegisterTagHandler(kMCardReadTag, &ctx, OnCardRecord);
    uint8_t pos[4];
    // The position is sent low byte first: MakePos 1 goes out as 01 00 00 00.
    for (int i = 0; i < 4; ++i) pos[i] = uint8_t(ctx.makePos >> (8 * i));
    const int r = dev->CustomDoCmd(kMCardReadTag, sizeof pos, pos);
    // The handler points at this run: it never stays behind, whatever the outcome.
    dev->RemoveExtCSDTagHandler();
    if (r != 0 || ctx.cardRecordsSeen == before) {
        ctx.log->MessageBox(MB_OK | MB_ICONERROR,
                            "Read Chip Information error.Please check that the programmer is connected and the card "
                            "is put on the SCard1 socket");
        return 0;
    }
    ctx.extCSDRead = 1;
    return 1;
}

// A chip and adapter without an entry in the table is no error: the configuration stays as it is
// and 0 is returned.
int ConfigExtCSDFromDB(CMCardContext& ctx, const std::string& folder) {
    ExtCsdCfg table;
    table.Load(folder, *ctx.log);
    ExtCsdEntry entry;
    if (!table.Find(ctx.chip.strChipName.str(), ctx.chip.strAdapter.str(), entry)) return 0;
    return ConfigExtCSDFromEntry(entry, ctx.image.config, *ctx.log);
}

// Needs the record from ReadExtCSDFromSCard, which serves as the starting block. An empty path or
// a file without entries returns 0 and keeps what the default table set. After a failure in the
// loops the configuration may be partly changed, so it must not be sent.
int ConfigExtCSDFromNvxml(CMCardContext& ctx, const std::string& path) {
    if (path.empty()) return 0;
    CLogMsg& log = *ctx.log;
    ctx.nvxmlSizes.clear();
    ctx.nvxmlRegs.clear();
    if (ParseNvxml(ctx, path) != 0) return -1;
    if (ctx.nvxmlSizes.empty() && ctx.nvxmlRegs.empty()) return 0;

    // The NVXML description replaces whatever the default table set: it starts again from
    // the card's own block with nothing marked for writing.
    ImgDeviceConfig& cfg = ctx.image.config;
    std::memcpy(cfg.extCSD, ctx.image.cardRecord + kCardRecordExtCSDOffset, kExtCSDBlockSize);
    std::memset(cfg.writeFlags, 0, sizeof cfg.writeFlags);
    log.Log(LOG_NORMAL,
            "===Config ExtCSD From NVXML Automatically, Need To Connect Programmer And Put The Device In Socket====");

    for (const NvxmlReg& reg : ctx.nvxmlRegs) {
        uint32_t addr = 0, value = 0;
        if (!ParseRegAddr(reg.addr, addr)) {
            ctx.error = "Format ExtCSD Reg Addr Failed, Addr:" + reg.addr;
            log.Log(LOG_ERROR, "%s", ctx.error.c_str());
            return -1;
        }
        if (!ParseHex(reg.value, value)) {
            ctx.error = "Format ExtCSD Reg Value Failed, Value:" + reg.value;
            log.Log(LOG_ERROR, "%s", ctx.error.c_str());
            return -1;
        }
        if (cfg.writeFlags[addr] == 1) continue;  // the first value of a register stays
        const NvxmlByteReg* byteReg = nullptr;
        for (const NvxmlByteReg& b : kNvxmlByteRegs)
            if (b.addr == addr) byteReg = &b;
        if (byteReg) {
            cfg.writeFlags[addr] = 1;
            cfg.extCSD[byteReg->pos] = uint8_t(value);
            if (addr == 167) cfg.extCSD[EXTCSD_WR_REL_MARK] = 5;
            log.Log(LOG_NORMAL, byteReg->line, int(addr), unsigned(uint8_t(value)));
        } else if (addr == 53) {
            cfg.writeFlags[addr] = 1;
            // The 16-bit value takes two bytes, low byte first: 0x1234 is stored as 34, then 12.
            // The write is marked at the higher address, 53.
            cfg.extCSD[EXTCSD_EXT_PARTITIONS_ATTRIBUTE] = uint8_t(value);
            cfg.extCSD[EXTCSD_EXT_PARTITIONS_ATTRIBUTE + 1] = uint8_t(value >> 8);
            log.Log(LOG_NORMAL, "Config EXT_PARTITIONS_ATTRIBUTE[53:52] as 0x%04X automatically", value & 0xFFFF);
        } else if (addr == 139) {
            // The file names this four-byte field by its highest address, 139, while the write is
            // marked at its lowest, 136. The value 0x12345678 is stored as 78 56 34 12.
            for (int i = 0; i < 4; ++i) cfg.extCSD[EXTCSD_ENH_START_ADDR + i] = uint8_t(value >> (8 * i));
            cfg.writeFlags[136] = 1;
        } else {
            ctx.error = "Not Support Addr:" + reg.addr + " Value:" + reg.value;
            log.Log(LOG_ERROR, "Not Support Addr:%s Value:%s", reg.addr.c_str(), reg.value.c_str());
            return -1;
        }
    }

    for (const NvxmlPartitionSize& p : ctx.nvxmlSizes) {
        CString message;
        if (p.name.size() == 4 && p.name.compare(0, 3, "GPP") == 0 && p.name[3] >= '1' && p.name[3] <= '4') {
            // Turns the digit into an index from 0 to 3: GPP1 gives 0 and GPP4 gives 3. The name
            // test above guarantees that range.
            const int n = p.name[3] - '1';
            const uint32_t mb = p.kb / 1024;
            if (!SetGppSize(cfg.extCSD, n, mb)) {
                log.Log(LOG_ERROR, "Config GPP%d Size Failed, Size:%u MBytes", n + 1, mb);
                ctx.error = "Config " + p.name + " Size Failed";
                return -1;
            }
            // Each GPP size field is three bytes wide, so the marks for GPP1 to GPP4 fall at 143,
            // 146, 149 and 152. As with RPMB and BOOT, the mark is set after the size has been
            // accepted.
            cfg.writeFlags[143 + 3 * n] = 1;
            log.Log(LOG_NORMAL, "Config GPP%d Size as %u MBytes automatically", n + 1, mb);
        } else if (p.name == "RPMB") {
            if (!SetRpmbSize(cfg.extCSD, p.kb, message)) {
                log.Log(LOG_ERROR, "Config RMPB Size Failed, Size:%u KBytes", p.kb);
                log.Log(LOG_ERROR, "%s", message.GetString());
                ctx.error = message.str();
                return -1;
            }
            cfg.writeFlags[168] = 1;
            log.Log(LOG_NORMAL, "Config RPMB Size as %u KBytes automatically", p.kb);
        } else if (p.name == "BOOT") {
            if (!SetBootSize(cfg.extCSD, p.kb, message)) {
                log.Log(LOG_ERROR, "Config BOOT Size Failed, Size:%u KBytes", p.kb);
                log.Log(LOG_ERROR, "%s", message.GetString());
                ctx.error = message.str();
                return -1;
            }
            cfg.writeFlags[226] = 1;
            log.Log(LOG_NORMAL, "Config BOOT Size as %uKBytes automatically", p.kb);
        } else {
            ctx.error = "Config ExtCSD PartitionSize [" + p.name + "] is not supported";
            log.Log(LOG_ERROR, "%s", ctx.error.c_str());
            return -1;
        }
    }
    // MakeMCard's starting value 0x1F7 already holds this bit; the OR makes sure of it whatever
    // the flags were before this step.
    cfg.flags |= 0x100;
    return 0;
}

// The order of the fields is the wire layout: operation, flags, ExtCSD block, write flags, key.
// Together they make up the 763 bytes of kMCardConfigSize, so adding or moving a field changes
// what the programmer receives.
std::string MCardConfigStream(CMCardContext& ctx) {
    ctx.operation = 2;
    const ImgDeviceConfig& cfg = ctx.image.config;
    CSerial s;
    s << ctx.operation << cfg.flags;
    s.SerialInBuff(kExtCSDBlockSize, cfg.extCSD);
    s.SerialInBuff(kExtCSDFlagsSize, cfg.writeFlags);
    const uint8_t key[kRpmbKeySize] = {};  // no key in this flow
    s.SerialInBuff(kRpmbKeySize, key);
    return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
}

// The header block follows only after the configuration was accepted; the code of the first
// failing command is returned.
int LoadConfigToProgrammer(CMCardContext& ctx, CKestroDev* dev) {
    const std::string stream = MCardConfigStream(ctx);
    int r = dev->CustomDoCmd(kMCardConfigTag, uint32_t(stream.size()), stream.data());
    if (r != 0) return r;
    return dev->CustomDoCmd(kMCardHeaderTag, kEMMCHeaderSize, ctx.cfgHeader);
}

int MakeImage(CMCardContext& ctx, const std::string& imagePath, const std::string& json) {
    if (!ctx.lib.ready || !ctx.lib.make) {
        ctx.log->Log(LOG_ERROR, "Need to Initialize the Programmer first!");
        return -1;
    }
    // The library takes the description first and the image path second, the reverse of this
    // function's own parameters.
    return ctx.lib.make(json.c_str(), imagePath.c_str());
}

int MakeMCardAuto(const CreatePara& request, const std::string& projectPath, CLogMsg* log) {
    CLogMsg& mng = log ? *log : GetDevMng();
    // A second caller does not wait for the running one: it gets -1 at once. The lock is declared
    // before the context, so it is still held while the context releases the library.
    std::unique_lock<std::mutex> run(g_runLock, std::try_to_lock);
    if (!run.owns_lock()) {
        mng.Log(LOG_ERROR, "Another Master Card Is Being Made");
        return -1;
    }
    SitePtr site;  // held for the whole run, the context's release included
    CMCardContext ctx(mng);
    // One fixed name is enough, since the lock allows a single run at a time within the process.
    const std::string imagePath = fsx::Join(fsx::ProcessTempFolder(), "MCardAuto.emimg");
    site = FindMCardSite(GetSiteToMakeMCard());
    StdMesCfg settings;
    settings.Load();
    std::string nvmbn, nvxml;
    SetEMMCFiles(request, nvmbn, nvxml, mng);
    const std::string json = MCardImageJson(request.strTargetFile.str(), nvmbn, nvxml);

    // The maker is fetched once, so installing another one during the run takes effect from the
    // next run.
    IMCardProjectMaker* maker = GetMCardProjectMaker();
    if (!site || !site->pDev || IsSiteReleased(*site)) return -1;
    if (!maker) {
        mng.Log(LOG_ERROR, "eMMC Project Creation Is Not Available");
        return -1;
    }
    CKestroDev* dev = site->pDev;
    int r = MakeMCard(dev, ctx, request, *maker);
    if (r != 0) {
        mng.Log(LOG_ERROR, "Prepare MCard Making Environment Failed");
        return r;
    }
    if (!ReadExtCSDFromSCard(dev, ctx)) {
        mng.Log(LOG_ERROR, "Read MCard Information Failed");
        return -1;
    }
    // The default table goes first because an NVXML description with entries restarts from the
    // card's block and would otherwise be overwritten.
    ConfigExtCSDFromDB(ctx, settings.strKestroPath.str());
    if (!nvxml.empty()) {
        r = ConfigExtCSDFromNvxml(ctx, nvxml);
        if (r != 0) {
            mng.Log(LOG_ERROR, "Config ExtCSD From NVXML Failed: %s", ctx.error.c_str());
            return r;
        }
    }
    mng.Log(LOG_NORMAL, "Load Config To Programmer...");
    // The library's image build comes after this, so the programmer already holds the
    // configuration when the card is worked on.
    r = LoadConfigToProgrammer(ctx, dev);
    if (r != 0) {
        mng.Log(LOG_ERROR, "Load Config To Programmer Failed, Ret:%d", r);
        return r;
    }
    mng.Log(LOG_NORMAL, "Load Config To Programmer Done, Ret:%d", r);
    r = MakeImage(ctx, imagePath, json);
    if (r != 0) {
        mng.Log(LOG_ERROR, "Make Master Card Failed");
        return r;
    }
    // The context is passed on still open, so the maker can use the image records gathered during
    // the run; they are released when this function returns.
    r = maker->MakeProjectFromImage(request, imagePath, projectPath, ctx);
    if (r != 0) mng.Log(LOG_ERROR, "eMMC Create Project Failed");
    return r;
}
