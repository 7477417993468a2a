/*
 * Turns binary UID and serial-number data from the programmer into text for the logs, the remote
 * client and the serial-number server. A check request is parsed completely, stored with the
 * client as pending and then reduced to checksums that are sent out. A UID list is saved through
 * the project's UID log, and the JSON that comes back feeds the remote callback and the log lines.
 * The server requests return once the packet is sent; their 0 says nothing about the server's
 * answer.
 */
#include "devices/production/UidCheck.h"

#include <json/json.h>

#include <cstring>
#include <memory>
#include <string>

#include "devices/link/KestroDev.h"
#include "devices/ProductionProject.h"
#include "devices/production/ProductionSetting.h"
#include "devices/ISNClient.h"
#include "devices/sites/SiteCommands.h"
#include "devices/SiteInfo.h"
#include "foundation/Checksum.h"
#include "foundation/GlbSetting.h"
#include "foundation/JsonText.h"
#include "foundation/LogMsg.h"
#include "foundation/RemoteSink.h"
#include "foundation/Utils.h"

namespace {

// The head of a UID list: u16 UID size, the active and the success mask, then eight UIDs of
// that size. False when the bytes cannot hold what the head announces.
struct UIDListHead {
    uint16_t Size = 0;
    uint8_t Active = 0;
    uint8_t Success = 0;
};

// The length is tested against 4 first so that length - 4 cannot wrap, and the product is taken in
// 64 bits. A UID size of 12 needs 4 + 8 * 12 = 100 bytes. All eight slots must be there, even
// those of inactive sockets.
bool ReadUIDListHead(const uint8_t* payload, size_t length, UIDListHead& head) {
    if (!payload || length < 4) return false;
    memcpy(&head.Size, payload, 2);
    head.Active = payload[2];
    head.Success = payload[3];
    return uint64_t(head.Size) * kMaxSockets <= length - 4;
}

// A bounded cursor over the payload. The position never passes the end, so the remaining length
// cannot wrap, and a refused Take moves nothing.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : m_p(p), m_n(n) {}
    bool Take(void* out, size_t k) {
        if (m_n - m_pos < k) return false;
        // A null target skips the bytes, for data that was copied by other means.
        if (out) memcpy(out, m_p + m_pos, k);
        m_pos += k;
        return true;
    }
    size_t Pos() const { return m_pos; }

private:
    const uint8_t* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

// Marks where a socket's records lie in the payload, so that the checksum can run over the raw
// bytes. The socket byte lies before Begin and is not part of it.
struct SNCheckBlock {
    uint8_t Socket = 0;
    size_t Begin = 0;   // offset of the record count
    size_t End = 0;     // one past the last record byte
};

// Reads a whole check request; false when a count runs past the payload or a socket
// number is outside 1..8.
bool ParseSNCheck(const uint8_t* payload, size_t length, SNCheckPending& pending, std::vector<SNCheckBlock>& blocks) {
    // On a false return the output lists may be partly filled, so the caller must drop them.
    Reader r(payload, length);
    uint8_t first = 0;
    if (!r.Take(&first, 1) || !r.Take(&pending.ActiveMask, 1)) return false;
    for (int bit = 0; bit < 8; ++bit) {
        // A set bit only says that another block follows; the socket number comes from the block
        // itself. Mask 0x05 means two blocks.
        if (!(pending.ActiveMask & (1u << bit))) continue;
        SNCheckBlock block;
        uint32_t n = 0;
        if (!r.Take(&block.Socket, 1)) return false;
        // CheckText uses this number as an array index, so the range must hold from here on.
        if (block.Socket < 1 || block.Socket > kMaxSockets) return false;
        block.Begin = r.Pos();
        if (!r.Take(&n, 4)) return false;
        // Each record holds at least 12 bytes: a count beyond the payload is refused
        // before anything is reserved for it.
        if (uint64_t(n) * 12 > length - r.Pos()) return false;
        std::vector<SNCheckRecord> records(n);
        for (auto& rec : records) {
            uint32_t m = 0;
            if (!r.Take(&rec.Value, 8) || !r.Take(&m, 4)) return false;
            // Checked before the copy, because assign reads straight from the payload and Take
            // would only notice an overrun afterwards.
            if (m > length - r.Pos()) return false;
            rec.Bytes.assign(payload + r.Pos(), payload + r.Pos() + m);
            r.Take(nullptr, m);
        }
        // A block with one record of 5 bytes spans 4 + 8 + 4 + 5 = 21 bytes from Begin to End.
        block.End = r.Pos();
        // The three lists grow together, so the same position in each means the same block.
        pending.Sockets.push_back(block.Socket);
        pending.Records.push_back(std::move(records));
        blocks.push_back(block);
    }
    return true;
}

// Adds the surrounding quotes and escapes the content, so a quote or backslash in the text cannot
// break the JSON it is put into.
CString JsonQuoted(const CString& text) { return CString(Json::valueToQuotedString(text.GetString())); }

}  // namespace

namespace {

// For blocks of sockets 1 and 3, mode "0" gives "crc|crc|", mode "1" gives "crc|crc|;uid1,uid3,"
// and other modes stop after the semicolon. Checksums follow the block order, UIDs the ascending
// socket number.
CString CheckText(CKestroDev& dev, const uint8_t* payload, const std::vector<SNCheckBlock>& blocks,
                  const CString& mode) {
    CString text;
    // Indexed by the one-based socket number, so entry 0 stays unused.
    bool present[kMaxSockets + 1] = {};
    for (const auto& b : blocks) {
        text.AppendFormat("%u|", Crc32Buffer(b.End - b.Begin, payload + b.Begin));
        present[b.Socket] = true;
    }
    if (mode == "0") return text;
    text += ";";
    if (mode != "1") return text;
    for (uint32_t k = 1; k <= uint32_t(kMaxSockets); ++k) {
        if (!present[k]) continue;
        // This map is looked up by the one-based socket number.
        auto it = dev.m_sktUIDMap.find(k);
        if (it == dev.m_sktUIDMap.end() || it->second.IsEmpty())
            dev.Log(LOG_NORMAL, "%s", "there is no uid, please check");
        else
            text += it->second;
        // The comma is added even when the UID is missing, so later UIDs keep their position: with
        // none for socket 1 the list reads ",uid3,".
        text += ",";
    }
    return text;
}

}  // namespace

// A malformed request is reported as such even when there is no client either. The handler does
// not wait for the server's verdict; 0 means the request went out.
int OnSNCheckTag(CKestroDev& dev, uint32_t length, const uint8_t* payload) {
    ISNClient* client = GetSNClient();
    SNCheckPending pending;
    std::vector<SNCheckBlock> blocks;
    if (!payload || !ParseSNCheck(payload, length, pending, blocks)) {
        dev.Log(LOG_ERROR, "[Site:%s]%s", dev.Site() ? dev.Site()->Alias.GetString() : "",
                "Serial number check request is malformed");
        return -1;
    }
    if (!client) {
        dev.Log(LOG_ERROR, "[Site:%s]%s", dev.Site() ? dev.Site()->Alias.GetString() : "",
                "No serial number server client for the check request");
        return -1;
    }
    // Stored before the request is sent, so the server's answer cannot arrive ahead of it.
    client->SetPendingCheck(pending);
    // The mode is read from the client for every request. The text is sent with its terminating
    // zero, hence the length + 1 below.
    const CString text = CheckText(dev, payload, blocks, client->GetCheckMode());
    dev.Log(LOG_NORMAL, "Calc SNT=%s", text.GetString());
    // A request that did not go out is refused at once: the programmer must not wait for
    // the server's answer to it.
    if (client->SendPck(SNCMD_REQUEST_CHECK_SN, uint32_t(text.GetLength() + 1),
                        reinterpret_cast<const uint8_t*>(text.GetString())) != 0) {
        dev.Log(LOG_ERROR, "%s", "SendCMDToServer REQUEST_CHECH_SN_C2S Failed");
        return -1;
    }
    dev.Log(LOG_NORMAL, "%s", "SendCMDToServer REQUEST_CHECH_SN_C2S");
    return 0;
}

// Works without a site record: serial number and alias are then empty.
int OnUIDListTag(CKestroDev& dev, uint32_t length, const uint8_t* payload) {
    SiteInfo* site = dev.Site();
    UIDListHead head;
    if (!ReadUIDListHead(payload, length, head)) return -1;
    const uint16_t size = head.Size;
    const uint8_t active = head.Active;
    const uint8_t success = head.Success;

    IProductionProject* project = ProductionProject();
    IUIDLog* uidLog = project ? project->GetUIDLog() : nullptr;
    CString json;
    // The driver's own settings come first and are marked by the flag 1; the global UIDEn switch
    // is consulted only if they are absent or not enabled, and passes 0.
    if (project && uidLog && project->IsUIDSupported()) {
        UIDLogSettings settings;
        const bool fromDrv = project->GetUIDSettings(settings) != 0;
        const CString alias = site ? site->Alias : CString();
        if (fromDrv && settings.Enable == 1)
            json = uidLog->SaveUID(alias, size, active, success, payload + 4, 1, settings);
        else if (ProductionSetting().UIDEn != 0)
            json = uidLog->SaveUID(alias, size, active, success, payload + 4, 0, settings);
    }
    // Nothing saved is not an error: there is no JSON to forward or log.
    if (json.IsEmpty()) return 0;

    const CString sn = site ? site->SN : CString();
    const CString alias = site ? site->Alias : CString();
    // A plain text replacement, so the key, the value and the spaces around the colon must match
    // exactly; otherwise the JSON keeps its value.
    json.Replace("\"SiteSN\" : \"testkeyvalue\"", "\"SiteSN\" : " + JsonQuoted(sn));
    json.Replace("\"SiteAlias\" : \"testkeyvalue\"", "\"SiteAlias\" : " + JsonQuoted(alias));
    if (ServerRunning)
        if (IRemoteCallbacks* remote = GetRemoteCallbacks()) remote->UIDFetched(json);
    dev.Log(LOG_NORMAL, "UIDFetched=%s", json.GetString());

    Json::Value root;
    // Parsed only after the remote callback and the log line, so a -1 from here can follow a JSON
    // that was already passed on.
    if (!jsontext::Parse(json.GetString(), root) || !root.isObject()) return -1;
    const std::string jsonAlias = root["SiteAlias"].isString() ? root["SiteAlias"].asString() : std::string();
    // Without a UIDInfo member the loop does nothing and the result is still 0.
    for (const auto& e : root["UIDInfo"]) {
        if (!e.isObject()) continue;
        CString line = CString::Formatted("[Site:%s] UID-SKT%d:", jsonAlias.c_str(),
                                          jsontext::IntOr(e["SKTIDX"], 0));
        line += "\"";
        line += e["UID"].isString() ? e["UID"].asString().c_str() : "";
        line += "\"";
        dev.Log(LOG_NORMAL, "%s", line.GetString());
        SiteLog(LOG_WARNING, sn, "%s", line.GetString());
    }
    return 0;
}

// The result starts at -1 and becomes 0 only when a client exists, is connected and accepts the
// packet. The outcome is logged either way.
int ServerCheckRepeatUID(CKestroDev& dev, const CString& uid) {
    dev.Log(LOG_WARNING, "%s", "client run ServerCheckRepeatUID");
    int result = -1;
    ISNClient* client = GetSNClient();
    if (client && client->IsConnected() &&
        client->SendPck(SNCMD_CHECK_REPEAT_UID, uint32_t(uid.GetLength() + 1),
                        reinterpret_cast<const uint8_t*>(uid.GetString())) == 0)
        result = 0;
    dev.Log(LOG_WARNING, "client run ServerCheckRepeatUID ret = %d", result);
    return result;
}

// The success mask picks the entries, while the active mask is only passed along as a number. A
// block with no successful socket still gives valid JSON with an empty list.
bool BuildSNCheckByUIDJson(const uint8_t* block, size_t length, CString& json) {
    UIDListHead head;
    if (!ReadUIDListHead(block, length, head)) return false;
    const uint16_t size = head.Size;
    const uint8_t active = head.Active;
    const uint8_t success = head.Success;
    Json::Value root(Json::objectValue);
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < kMaxSockets; ++i) {
        if (!(success & (1u << i))) continue;
        CString hex;
        // Slots are placed by socket index, not packed: with size 12, index 2 starts at 4 + 24 =
        // 28. ReadUIDListHead has already checked that all eight fit.
        BufToHex(block + 4 + size_t(i) * size, size, hex);
        Json::Value e(Json::objectValue);
        e["Index"] = i + 1;
        e["UID"] = hex.MakeUpper().str();
        // Each entry starts with -1 as its match result.
        e["SNMatchRet"] = -1;
        list.append(e);
    }
    root["List"] = list;
    root["SKTActive"] = active;
    Json::StyledWriter writer;
    json = writer.write(root);
    return true;
}

int RequestServerCheckSNByUID(CKestroDev& dev) {
    dev.Log(LOG_WARNING, "%s", "client run RequestServerCheckSNByUID");
    int result = -1;
    ISNClient* client = GetSNClient();
    if (client && client->IsConnected()) {
        CSerial stream;
        // A failed fetch is only logged; whether a request goes out depends on what the stream
        // holds afterwards.
        if (FetchAllSKTChipUID(&dev, stream) != 0)
            dev.Log(LOG_WARNING, "%s", "run FetchAllSKTChipUID failed in RequestServerCheckSNByUID");
        CString json;
        // An empty stream, a block too short for its head or a failed send all leave the result at
        // -1.
        if (stream.GetLength() == 0) {
            dev.Log(LOG_WARNING, "%s", "run RequestServerCheckSNByUID faile");
        } else if (BuildSNCheckByUIDJson(stream.GetBuffer(), stream.GetLength(), json)) {
            DebugTrace("%s", json.GetString());
            if (client->SendPck(SNCMD_CHECK_SN_BY_UID, uint32_t(json.GetLength() + 1),
                                reinterpret_cast<const uint8_t*>(json.GetString())) == 0)
                result = 0;
        }
    }
    dev.Log(LOG_WARNING, "run RequestServerCheckSNByUID ret = %d", result);
    return result;
}
