// The eMMC part of a site's project download: the options, driver parameters and verify
// information as custom tags, the recycled-chip ExtCSD configuration, and the handlers
// that write each chip's CID and command-response records to the project's eMMC logs.
#include <json/json.h>

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "devices/IDownloadProject.h"
#include "devices/SiteInfo.h"
#include "devices/link/KestroDev.h"
#include "devices/link/Tags.h"
#include "foundation/Serial.h"
#include "platform/Prompt.h"

namespace {

// The context is the project pointer that DownloadEMMCOption registers, so it must be cast back to
// exactly that type. A null context or a project without an eMMC part gives null, and the log
// handlers then drop the record.
IEMMCDownload* EMMCOf(void* context) {
    auto* project = static_cast<const IDownloadProject*>(context);
    return project ? project->GetEMMC() : nullptr;
}

int OnCIDLogTag(CKestroDev*, void* context, uint32_t, uint32_t length, const uint8_t* data) {
    if (IEMMCDownload* e = EMMCOf(context)) e->LogCID(data, length);
    return 0;
}

int OnCmdRespLogTag(CKestroDev*, void* context, uint32_t, uint32_t length, const uint8_t* data) {
    if (IEMMCDownload* e = EMMCOf(context)) e->LogCmdResp(data, length);
    return 0;
}

// Partition codes of the size filters (the eMMC options' table, names without case).
bool FilterPartitionCode(const std::string& name, uint8_t& code) {
    // A name's position is its code, from User 0 to GPP4 7. Enhanced stands apart because its code
    // is 9; 8 is never produced.
    static const char* const kNames[] = {"User", "Boot1", "Boot2", "RPMB", "GPP1", "GPP2", "GPP3", "GPP4"};
    for (uint8_t i = 0; i < 8; ++i)
        if (strcasecmp(kNames[i], name.c_str()) == 0) return code = i, true;
    if (strcasecmp("Enhanced", name.c_str()) == 0) return code = 9, true;
    return false;
}

// A negative number wraps, so -1 becomes 0xFFFFFFFF. Missing members, strings, fractions and
// numbers beyond 32 bits give 0.
uint32_t JsonU32(const Json::Value& v) {
    if (v.isUInt()) return v.asUInt();
    if (v.isInt()) return uint32_t(v.asInt());
    return 0;
}

}  // namespace

// A failure to build or send the options ends the download at once. Later failures of the driver
// parameters or the verify information turn the result into -38, but the remaining blocks are
// still sent.
int CKestroDev::DownloadEMMCOption(const IDownloadProject* project) {
    const char* sn = m_pSite ? m_pSite->SN.GetString() : "";
    IEMMCDownload* emmc = project ? project->GetEMMC() : nullptr;
    CSerial options;
    // Stays -3 when the project has no eMMC part, so that case leaves through the error exit below
    // and emmc is not null after it.
    int r = -3;
    try {
        if (emmc) r = emmc->SerializeToDevice(options);
    } catch (const CNVException&) {
        r = -1;
    }
    if (r != 0) {
        Log(LOG_ERROR, "[Site:%s]Download eMMC Config Error: Get Data", SiteAlias());
        SiteLog(LOG_WARNING, sn, "[Site:%s]Download eMMC Config Error: Get Data", SiteAlias());
        return -38;
    }
    // The log is opened and both handlers are registered before the first command, so records
    // arriving during it are caught. The handlers keep the project pointer, which must stay valid
    // as long as they can be called.
    emmc->OpenCIDLog(project->GetProjName().GetString());
    void* context = const_cast<IDownloadProject*>(project);
    RegisterTagHandler(kTagEMMCCIDLog, context, OnCIDLogTag);
    RegisterTagHandler(kTagEMMCCmdRespLog, context, OnCmdRespLogTag);

    if ((r = CustomDoCmd(kTagEMMCOption, options.GetLength(), options.GetBuffer())) != 0) {
        Log(LOG_ERROR, "[Site:%s]Download eMMC Config Error: Command Execute, ErrCode=%d", SiteAlias(), r);
        SiteLog(LOG_WARNING, sn, "[Site:%s]Download eMMC Config Error: Command Execute, ErrCode=%d", SiteAlias(), r);
        return -38;
    }
    int ret = 0;
    uint8_t drvPara[256];
    emmc->GetDrvPara(drvPara);
    if ((r = CustomDoCmd(kTagEMMCDrvPara, sizeof drvPara, drvPara)) != 0) {
        Log(LOG_ERROR, "[Site:%s]Download eMMC DrverPara Error: Command Execute, ErrCode=%d", SiteAlias(), r);
        SiteLog(LOG_WARNING, sn, "[Site:%s]Download eMMC DrverPara Error: Command Execute, ErrCode=%d", SiteAlias(), r);
        ret = -38;
    }
    uint8_t verify[56];
    // When GetVerifyInfo has nothing to give, the command is skipped and ret stays as it is.
    if (emmc->GetVerifyInfo(verify) && (r = CustomDoCmd(kTagEMMCVerifyInfo, sizeof verify, verify)) != 0) {
        Log(LOG_ERROR, "[Site:%s]Download eMMC VerifyInfo Error: Command Execute, ErrCode=%d", SiteAlias(), r);
        SiteLog(LOG_WARNING, sn, "[Site:%s]Download eMMC VerifyInfo Error: Command Execute, ErrCode=%d", SiteAlias(), r);
        ret = -38;
    }
    CSerial cfg;
    // The result of the recycle configuration is not carried into ret.
    if (emmc->SerializeExtCSDCfg(cfg) == 0 && cfg.GetLength() > 0) DownloadExtCSDRecycleCfg(cfg);
    return ret;
}

// Returns 0 for text that does not parse, -1 for too many size filters, and otherwise the result
// of the ignore list command; a failed filter command does not show in it.
int CKestroDev::DownloadExtCSDRecycleCfg(const CSerial& jsonText) {
    const char* begin = reinterpret_cast<const char*>(jsonText.GetBuffer());
    std::string text(begin ? begin : "", begin ? jsonText.GetLength() : 0);
    // Cut at the first zero byte, so nothing behind the text's end reaches the parser.
    if (const size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    Json::Value root;
    Json::CharReaderBuilder builder;
    // Deeper nesting makes the parser throw, which the catch below turns into an ordinary parse
    // failure.
    builder["stackLimit"] = 64;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    bool parsed = false;
    try {
        parsed = reader->parse(text.data(), text.data() + text.size(), &root, &errors) && root.isObject();
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed) {
        Log(LOG_WARNING, "[Site:%s] Parser ExtCSD Configure For Recycle Chips Failed", SiteAlias());
        SiteLog(LOG_WARNING, m_pSite ? m_pSite->SN.GetString() : "",
                "[Site:%s] Parser ExtCSD Configure For Recycle Chips Failed", SiteAlias());
        return 0;
    }
    // Ignore list: word 0 the number of entries, then up to 126 addresses; a longer list
    // sends the whole 128-word block.
    uint16_t words[128] = {};
    uint32_t used = 1;
    const Json::Value& ignore = root["IgnoreRegAddr"];
    if (ignore.isArray()) {
        // Holds the length of the list in the file, even when fewer addresses are sent.
        words[0] = uint16_t(ignore.size());
        for (Json::ArrayIndex i = 0; i < ignore.size(); ++i) {
            // With 3 entries used ends at 4 and 8 bytes are sent. With 126 it ends at 127, still
            // exact; entry 127 trips this test and all 256 bytes go out.
            if (used >= 127) {
                used = 128;
                break;
            }
            const Json::Value& e = ignore[i];
            // An entry without a usable address is stored as 0 rather than skipped, so it still
            // agrees with the count in word 0.
            words[i + 1] = uint16_t(e.isObject() ? JsonU32(e["ByteAddr"]) : 0);
            ++used;
        }
    }
    const Json::Value& filters = root["SizeFilter"];
    // Checked before any command is sent, so a refused file does not change the ignore list
    // either.
    if (filters.isArray() && filters.size() > 10) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s", "The Size Filter Array In ExtCSD.cfg Is Larger Than 10, Check Please.");
        return -1;
    }
    CSerial filterStream;
    uint16_t count = 0;
    if (filters.isArray()) {
        for (const Json::Value& f : filters) {
            if (!f.isObject()) continue;
            const uint32_t minSize = JsonU32(f["MinSize"]), maxSize = JsonU32(f["MaxSize"]);
            if (minSize == 0 && maxSize == 0) continue;
            uint8_t code = 0;
            const Json::Value& name = f["PartIdx"];
            // A filter with a missing or unknown partition name is still sent, with 0xFF as its
            // code.
            if (!name.isString() || !FilterPartitionCode(name.asString(), code)) code = 0xFF;
            filterStream << uint16_t(1) << uint16_t(9) << code << minSize << maxSize;
            ++count;
        }
    }
    uint8_t ignoreBytes[256];
    // Low byte first whatever the host's byte order: 0x0102 goes out as 02 01.
    for (uint32_t i = 0; i < 128; ++i) ignoreBytes[2 * i] = uint8_t(words[i]), ignoreBytes[2 * i + 1] = uint8_t(words[i] >> 8);
    const int r = CustomDoCmd(kTagEMMCIgnoreRegs, 2 * used, ignoreBytes);
    if (count != 0) {
        // The count goes in front of the records but is known only after the loop, hence the
        // second stream.
        CSerial payload;
        payload << count;
        payload.SerialInBuff(filterStream.GetLength(), filterStream.GetBuffer());
        CustomDoCmd(kTagEMMCSizeFilter, payload.GetLength(), payload.GetBuffer());
    }
    return r;
}
