/*
 * Decodes what a programmer reports about itself into its SiteInfo record and answers questions
 * from that record. The identity reply is read strictly in stream order, with CNVException
 * carrying a short or malformed stream out to one catch. Bottom-board and UID payloads arrive tag
 * by tag through StoreBtmBoardTag. The board checks and TakeSocketUIDFromAll later work on those
 * stored fields, so the matching tag has to be handled before they can give a useful answer.
 */
#include "devices/sites/SiteIdentity.h"

#include <cstring>

#include "devices/sites/ModelTable.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/JsonText.h"

namespace {
// A NUL-terminated text of the stream; throws when none is left.
void ReadText(CSerial& s, CString& text) {
    // The terminator is looked for before the extraction, so a text cut off by the end of the data
    // throws instead of being taken as complete.
    const uint8_t* p = s.GetBuffer();
    const uint32_t n = s.GetLength();
    const bool wide = s.GetCharset() == SERIAL_CHARSET_UTF16LE;
    bool terminated = false;
    if (p && n) {
        if (!wide) {
            terminated = std::memchr(p, 0, n) != nullptr;
        } else {
            // Whole UTF-16 units are tested, not neighbouring bytes: 41 00 00 42 holds two zero
            // bytes in a row but no terminator. The bound i + 1 < n leaves out an odd last byte.
            for (uint32_t i = 0; i + 1 < n && !terminated; i += 2) terminated = (p[i] | p[i + 1]) == 0;
        }
    }
    if (!terminated) throw CNVException();
    const uint32_t before = s.GetLength();
    s >> text;
    // An extraction that consumed nothing counts as malformed too, otherwise the next field would
    // start at the same place.
    if (s.GetLength() == before) throw CNVException();
}
}  // namespace

bool ApplySDInfoJson(const std::string& json, SiteInfo& site) {
    // The programmer's text: nesting past the reader's bound reads as a text that does not
    // parse, never as an exception.
    Json::Value root;
    if (!jsontext::Parse(json.c_str(), root) || !root.isObject()) return false;
    // A missing key yields a null value, which is neither a string nor numeric, so the field keeps
    // its old content.
    const Json::Value& status = root["SDCardStatus"];
    if (status.isString()) site.SDCardStatus = status.asString();
    const Json::Value& size = root["SDSize"];
    // Other numbers are range-checked before the cast, because converting a double outside
    // uint32_t is undefined. 1024.7 is stored as 1024, while -1 and 4294967296 leave SDSize alone.
    if (size.isUInt()) site.SDSize = size.asUInt();
    else if (size.isNumeric() && size.asDouble() >= 0 && size.asDouble() <= 4294967295.0)
        site.SDSize = uint32_t(size.asDouble());
    return true;
}

int ParseSiteInfoStream(CSerial& s, SiteInfo& site, bool withSD) {
    int result = 0;
    try {
        ReadText(s, site.SN);
        ReadText(s, site.Alias);
        ReadText(s, site.Type);
        ReadText(s, site.EnterMode);
        // Read into a local first: if the extraction throws, the record's State is not touched.
        uint32_t state = 0;
        s >> state;
        site.State = state;
        for (CString* t : {&site.FwVersion, &site.FwDate, &site.SvnVersion, &site.BootVersion,
                           &site.FlashSize, &site.HwVersion})
            ReadText(s, *t);
        for (CString* t : {&site.MAC, &site.IP, &site.NetMask, &site.Gateway, &site.DNS, &site.PCIP,
                           &site.PCName})
            ReadText(s, *t);
        s >> site.DHCP;
        SiteSetting setting;
        // The remaining length selects the layout. Exactly kSiteSettingOldSize bytes means the
        // old, shorter setting with no SD text after it; the members it does not cover keep what
        // SiteSetting starts with.
        if (s.GetLength() == kSiteSettingOldSize) {
            s.SerialOutBuff(kSiteSettingOldSize, &setting);
        } else {
            s.SerialOutBuff(sizeof(setting), &setting);
            if (s.GetLength() > 0) {
                CString sd;
                // The SD text is read even when withSD is false, so an unterminated one still
                // gives -15; withSD only decides whether it is applied.
                ReadText(s, sd);
                // Unreadable SD information leaves the SD fields as they are: the rest of the
                // identity stands.
                if (withSD && !ApplySDInfoJson(sd.str(), site))
                    GlobalLog().Log(LOG_WARNING, "[Site:%s] SN:%s, its SD information is not readable JSON (%d bytes): SD fields kept",
                                    site.Alias.GetString(), site.SN.GetString(), sd.GetLength());
            }
        }
        // Stored last: a throw in the setting or the SD text leaves the record's previous Setting
        // in place.
        site.Setting = setting;
    } catch (const CNVException&) {
        result = -15;
    }
    // Runs after a failed parse as well, using whatever Type the record holds by then.
    site.AdpNum = GetSiteAdapterNum(site);
    return result;
}

int StoreBtmBoardTag(SiteInfo& site, uint32_t tag, uint32_t length, const uint8_t* data, CLogMsg& log) {
    const char* failure = nullptr;
    CSerial s;
    try {
        if (length && data) s.SerialInBuff(length, data);
        switch (tag) {
        case kTagBtmBoardInfo:
            failure = "Exception occurs, Save bottom board information failed";
            s >> site.BtmBoardFlag;
            s.SerialOutBuff(sizeof(site.BtmBoardName), site.BtmBoardName);
            // The name comes as raw bytes of fixed size, so the last byte is forced to NUL to make
            // it a valid C string.
            site.BtmBoardName[sizeof(site.BtmBoardName) - 1] = 0;
            break;
        case kTagBtmBoardUID:
            failure = "Exception occurs, Save bottom board UID information failed";
            s >> site.BtmBoardUID;
            break;
        case kTagSocketUID:
            failure = "Exception occurs, Save UId failed";
            // Cleared first so that a new reply replaces the old UID instead of being appended to
            // it; an empty payload leaves the buffer empty.
            site.SingleUID.ClearBuffer();
            if (s.GetLength()) site.SingleUID.SerialInBuff(s.GetLength(), s.GetBuffer());
            break;
        case kTagAllChipUID:
            failure = "Exception occurs, Save AllSKT UId failed";
            site.AllUID.ClearBuffer();
            if (s.GetLength()) site.AllUID.SerialInBuff(s.GetLength(), s.GetBuffer());
            // Set for an empty payload too. The block's layout is checked only when
            // TakeSocketUIDFromAll uses it.
            site.AllUIDReceived = 1;
            break;
        case kTagJobResult:
            break;
        default:
            return -1;
        }
    } catch (const CNVException&) {
        log.Log(LOG_ERROR, "[Site:%s]%s", site.Alias.GetString(), failure);
        SiteLog(LOG_WARNING, site.SN, "[Site:%s]%s", site.Alias.GetString(), failure);
    }
    return 0;
}

int MatchBtmBoardType(const SiteInfo& site, CLogMsg& log) {
    // A flag of -1 gives -1 without a log line; only an unknown board name is logged.
    if (site.BtmBoardFlag == -1) return -1;
    if (site.BtmBoardFlag == 0) return 1;
    const CString name = CString(site.BtmBoardName, int(strnlen(site.BtmBoardName, sizeof(site.BtmBoardName))));
    if (name == kBtmBoardQB01 || name == kBtmBoardQB02) return 2;
    log.Log(LOG_ERROR, "BtmBoardName=%s is not support", name.GetString());
    return -1;
}

bool HasEMMCBtmBoard(const SiteInfo& site) {
    return IsBtmBoardModel(site.Type) && site.BtmBoardFlag == 1 &&
           strncmp(site.BtmBoardName, kBtmBoardQB02, sizeof(site.BtmBoardName)) == 0;
}

int TakeSocketUIDFromAll(const SiteInfo& site, uint32_t socket, CSerial& out, CLogMsg& log) {
    const uint8_t* p = site.AllUID.GetBuffer();
    const uint32_t n = site.AllUID.GetLength();
    if (!p || n <= 4) {
        log.Log(LOG_ERROR, "Please Check kTagAllChipUID Execute Successfully, TagDataSize:%d", int(n));
        return -1;
    }
    // Block layout: UID size as a little-endian u16, a mask of active sockets, a mask of
    // successful reads, then eight slots of that size.
    const uint16_t size = uint16_t(p[0] | p[1] << 8);
    const uint8_t active = p[2], success = p[3];
    // This equality keeps the slot copied below inside the block. With size 16 the block must be 4
    // + 128 = 132 bytes; socket 3 then has bit 0x04 and its slot starts at 4 + 2 * 16 = 36.
    if (uint64_t(n - 4) != uint64_t(size) * 8) {
        log.Log(LOG_ERROR, "Please Check kTagAllChipUID Execute Successfully, UIDSize:%d,UIDDataSize:%d",
                int(size), int(n - 4));
        return -1;
    }
    out << size << size;
    if (socket < 1 || socket > 8) return -1;
    const uint8_t bit = uint8_t(1u << (socket - 1));
    if (!(active & bit) || !(success & bit)) {
        log.Log(LOG_ERROR, "Site[%s] SKT[%d] Get UID Failed", site.Alias.GetString(), int(socket));
        return -1;
    }
    if (size > 256) return -1;
    out.SerialInBuff(size, p + 4 + size_t(socket - 1) * size);
    return 0;
}
