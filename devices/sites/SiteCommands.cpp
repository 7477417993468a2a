/*
 * Runs the identity, UID and serial-number exchanges over a programmer's command loop, with the
 * device's SiteInfo as the shared store. A query sends a custom command, the tag handler puts the
 * answer into that record, and the query reads it once the command returns. FetchAllSKTChipUID
 * leaves a block there that later GetSKTChipUID calls draw on instead of asking the programmer.
 * The functions at the end apply rules defined elsewhere with the device manager's settings or the
 * device's site.
 */
#include "devices/sites/SiteCommands.h"

#include "devices/sites/DevMng.h"
#include "devices/link/KestroDev.h"
#include "devices/sites/ModelTable.h"
#include "devices/sites/SiteIdentity.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/Utils.h"

int ParseSiteInfo(CSerial& stream, CKestroDev* dev, bool withSD) {
    SiteInfo* site = dev ? dev->Site() : nullptr;
    if (!site) return -3;
    return ParseSiteInfoStream(stream, *site, withSD);
}

int OnBtmBoardTag(CKestroDev* dev, void*, uint32_t tag, uint32_t length, const uint8_t* data) {
    SiteInfo* site = dev ? dev->Site() : nullptr;
    if (!site) return -38;
    return StoreBtmBoardTag(*site, tag, length, data, *dev);
}

int GetBottomBoardInfo(CKestroDev* dev) {
    SiteInfo* site = dev ? dev->Site() : nullptr;
    if (!site) return -1;
    // Both handlers must be in place before the first command, because the code below reads the
    // record as soon as CustomDoCmd returns.
    dev->RegisterTagHandler(kTagBtmBoardInfo, dev, OnBtmBoardTag);
    dev->RegisterTagHandler(kTagBtmBoardUID, dev, OnBtmBoardTag);
    const int r = dev->CustomDoCmd(kTagBtmBoardInfo, 0, nullptr);
    if (r != 0) {
        const char* text = "Get bottom board information failed";
        dev->Log(LOG_ERROR, "[Site:%s]%s", site->Alias.GetString(), text);
        SiteLog(LOG_WARNING, site->SN, "[Site:%s]%s", site->Alias.GetString(), text);
        return r;
    }
    if (site->BtmBoardFlag == 1) {
        // The result is ignored: a board whose UID cannot be read still counts as detected, and
        // the function returns 0.
        dev->CustomDoCmd(kTagBtmBoardUID, 0, nullptr);
        // A UID of all ones means none is known, so no detection is logged.
        if (site->BtmBoardUID != ~0ull) {
            // The length is bounded by the field, so a name that fills it without a NUL is not
            // read past its end.
            const CString name(site->BtmBoardName, int(strnlen(site->BtmBoardName, sizeof(site->BtmBoardName))));
            dev->Log(LOG_NORMAL, "[Site:%s]Detect %s [%llX] in", site->Alias.GetString(), name.GetString(),
                     static_cast<unsigned long long>(site->BtmBoardUID));
            SiteLog(LOG_WARNING, site->SN, "[Site:%s]Detect %s [%llX] in", site->Alias.GetString(),
                    name.GetString(), static_cast<unsigned long long>(site->BtmBoardUID));
        }
    }
    return 0;
}

int MatchBtmBoardType(CKestroDev* dev) {
    SiteInfo* site = dev ? dev->Site() : nullptr;
    if (!site) return -1;
    return MatchBtmBoardType(*site, *dev);
}

int FetchAllSKTChipUID(CKestroDev* dev, CSerial& out) {
    SiteInfo* site = dev ? dev->Site() : nullptr;
    if (!site) return -1;
    dev->m_uidFetch = 1;
    // Dropping the old block first means a failed fetch cannot pass off earlier UIDs as new.
    site->AllUIDReceived = 0;
    site->AllUID.ClearBuffer();
    dev->RegisterTagHandler(kTagAllChipUID, dev, OnBtmBoardTag);
    const uint32_t word = 256;
    const int r = dev->CustomDoCmd(kTagAllChipUID, sizeof(word), &word);
    if (r == 0) {
        // A successful command may bring no block; out is then unchanged and the result is still
        // 0, so callers check the length.
        if (site->AllUID.GetLength()) out.SerialInBuff(site->AllUID.GetLength(), site->AllUID.GetBuffer());
    } else if (!site->AllUIDReceived) {
        dev->Log(LOG_NORMAL, "%s", "Driver not support to fetch UID in one time");
    }
    dev->m_uidFetch = 0;
    return r;
}

int GetSKTChipUID(CKestroDev* dev, CSerial& out, uint32_t socket) {
    SiteInfo* site = dev ? dev->Site() : nullptr;
    if (!site) return -1;
    if (site->AllUIDReceived != 1) {
        // Only a UID that arrives for this question is handed back.
        site->SingleUID.ClearBuffer();
        // The UID tag is one of the default tags: the command's default handler stores it.
        const int r = dev->CustomDoCmd(kTagSocketUID, sizeof(socket), &socket);
        if (r != 0) {
            dev->Log(LOG_WARNING, "%s", "Driver not support to fetch Unique ID");
            return r;
        }
        if (!site->SingleUID.GetLength()) {
            // The programmer ended the question without a UID: there is nothing to hand back.
            dev->Log(LOG_ERROR, "Site[%s] SKT[%d] Get UID Failed", site->Alias.GetString(), int(socket));
            return -1;
        }
        out.SerialInBuff(site->SingleUID.GetLength(), site->SingleUID.GetBuffer());
        return 0;
    }
    // The block fetched earlier answers for this socket, with no new command sent.
    return TakeSocketUIDFromAll(*site, socket, out, *dev);
}

int SendSNCheckRet(CKestroDev* dev, const std::vector<SNCheckResult>& results) {
    if (!dev) return -1;
    CSerial s;
    try {
        // The count goes first, then three values per result: two results give 2 followed by six
        // values.
        s << uint32_t(results.size());
        for (const SNCheckResult& r : results) s << r.Values[0] << r.Values[1] << r.Values[2];
    } catch (const CNVException&) {
        // Nothing was sent: the programmer is still waiting for the server's answer.
        dev->Log(LOG_ERROR, "%s", "Send SN Check Result Failed: no memory for the results");
        return -21;
    }
    return dev->CustomDoCmd(kTagSNCheck, s.GetLength(), s.GetBuffer());
}

void UpdateSNUIDMap(CKestroDev* dev, uint32_t socketIndex, int snIndex, bool all) {
    if (!dev) return;
    if (all) {
        CSerial block;
        if (FetchAllSKTChipUID(dev, block) == 0 && block.GetLength() > 4) {
            const uint8_t* p = block.GetBuffer();
            // The size of one UID is stored low byte first: bytes 0x0C, 0x00 give 12.
            const uint16_t size = uint16_t(p[0] | p[1] << 8);
            const uint8_t active = p[2];
            // Eight equal slots must follow the 4-byte header exactly, which keeps every read
            // below inside the block. With size 12 the block is 100 bytes; any other length leaves
            // the UID texts as they were.
            if (block.GetLength() - 4 == uint32_t(size) * 8) {
                for (uint32_t i = 0; i < 8; ++i) {
                    // Bit i stands for socket index i: 0x05 updates records 0 and 2, and the
                    // others keep their earlier text.
                    if (!(active & (1u << i))) continue;
                    CString hex;
                    BufToHex(p + 4 + size_t(i) * size, size, hex);
                    dev->m_sktLabelMap[i].UID = hex;
                }
            }
        }
        // Socket numbers are set even when the fetch failed.
        for (uint32_t i = 0; i < 8; ++i) dev->m_sktLabelMap[i].SktNum = i + 1;
        return;
    }
    // A single-socket update sets only number and label, leaving the UID text alone; index 2
    // becomes socket number 3.
    SktLabel& rec = dev->m_sktLabelMap[socketIndex];
    rec.SktNum = socketIndex + 1;
    rec.Label = CString::Formatted("%d", snIndex);
}

int IsDevTypeCompatible(const char* candidate, const char* reference) {
    const GlbSetting& s = GetDevMng().m_setting;
    return IsDevTypeCompatible(candidate, reference, s.MatchDevTypeEn, s.OEMCompatible);
}

void AddElapsedTime(ElapsedTime& total, ElapsedTime& add) {
    AddElapsedTime(total, add, GetDevMng().m_setting.SecondMinus);
}

bool IsSiteFWVersionAtLeast(const CString& version, CKestroDev* dev) {
    // The cast selects the overload taking a site record; without a device that record is null.
    return IsSiteFWVersionAtLeast(version, dev ? static_cast<const SiteInfo*>(dev->Site()) : nullptr);
}
