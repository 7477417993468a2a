/*
 * Gives the enabled sockets of a site their serial numbers before a job and records what became of
 * them afterwards. Prepare is the centre: it forgets the last job's numbers, runs the server
 * checks its preset asks for, lets FetchNumbers reserve one number per socket and SendNumbers
 * download them in one payload. A number lives in the site's SNIndex from the fetch on, so that
 * any later failure can hand it back through ReturnSiteSNs. Labels and build records wait in two
 * maps under m_mapLock until the next preparation drops them or RecordJob takes the records for
 * the production record and the server's verdict.
 */
#include "jobs/JobSerialNumbers.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "devices/DlgSiteBase.h"
#include "devices/ProductionProject.h"
#include "devices/link/KestroDev.h"
#include "devices/link/HostDownload.h"
#include "devices/link/Tags.h"
#include "devices/production/UidCheck.h"
#include "devices/sites/DevMng.h"
#include "devices/sites/SiteCommands.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/JsonText.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/snserver/SNClient.h"
#include "project/ChipInfo.h"
#include "project/ProjInfo.h"

namespace {

// Marks a socket that holds no number. Index 0 is therefore a usable number, and tests must
// compare with this value, not with zero.
constexpr int32_t kNoSN = -1;
constexpr uint32_t kCmdProgram = 66;
constexpr uint32_t kCmdVerify = 67;

bool ProjectLoaded() {
    IProductionProject* project = ProductionProject();
    return project && !project->GetProjName().IsEmpty();
}

// A site that reports no adapters still counts as one socket, and the upper bound keeps the loops
// over per-socket arrays inside them: AdpNum 0 gives 1, anything above kMaxSockets gives
// kMaxSockets.
uint32_t SocketCount(const SiteInfo& site) {
    const uint32_t n = site.AdpNum ? site.AdpNum : 1;
    return n > kMaxSockets ? kMaxSockets : n;
}

CString DevText(const SiteInfo& site) {
    return CString::Formatted("%s(%s)", site.SN.GetString(), site.Alias.GetString());
}

// Reads the mode the device object holds at this moment; callers ask again after
// SetMultiDirectMode instead of relying on its return value alone.
bool MultiDirectOn(const CKestroDev& dev) { return dev.m_snMode == SN_MODE_MULTIDIRECT; }

// Two upper-case digits per byte without separators, so 0x0A 0xFF becomes "0AFF". The buffer of
// three holds the two digits and the terminator.
std::string Hex(const uint8_t* p, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X", p[i]);
        out += b;
    }
    return out;
}

}  // namespace

// Walks a number's data: a 32-bit group count, then for each group a 64-bit address, a 32-bit size
// and that many bytes, in the host's byte order. Returns -1 for null or truncated data; groups
// before the break have been logged by then. The walk is made in full even when the details are
// not to be shown, so the return value does not depend on the log setting.
int DumpSNGroups(CLogMsg& log, const uint8_t* data, size_t length, bool always) {
    size_t pos = 0;
    // Moves on only when n bytes are left. As pos never passes length, the subtraction cannot wrap
    // around.
    auto take = [&](void* dst, size_t n) {
        if (length - pos < n) return false;
        if (dst) std::memcpy(dst, data + pos, n);
        pos += n;
        return true;
    };
    uint32_t groups = 0;
    if (!data || !take(&groups, 4)) return -1;
    log.Log(LOG_NORMAL, "===================SN Total Group:%d==================", int(groups));
    const bool detail = always || GetDevMng().m_setting.DumpaSNLogEn == 1;
    for (uint32_t g = 0; g < groups; ++g) {
        uint64_t address = 0;
        uint32_t size = 0;
        // The size comes from the data itself, so it is held against the rest before pos moves. A
        // group count far too large ends here as well, at the first group whose header or bytes
        // are missing.
        if (!take(&address, 8) || !take(&size, 4) || length - pos < size) return -1;
        const uint8_t* bytes = data + pos;
        pos += size;
        if (!detail) continue;
        log.Log(LOG_NORMAL, "<---Group%d: StartAddress=0x%llX,Size=0x%X---->", int(g + 1),
                static_cast<unsigned long long>(address), size);
        // Groups from 256 bytes on are logged as a byte sum only: 256 bytes of 0xFF show
        // 0x0000FF00.
        if (size >= 256) {
            uint32_t sum = 0;
            for (uint32_t i = 0; i < size; ++i) sum += bytes[i];
            log.Log(LOG_NORMAL, "DataSize>256Bytes, Only Show ByteSum=0x%08X", sum);
            continue;
        }
        // Sixteen bytes a row, the last one shorter: a size of 20 gives rows of 16 and 4.
        for (uint32_t i = 0; i < size; i += 16) {
            std::string line;
            char b[4];
            for (uint32_t k = i; k < size && k < i + 16; ++k) {
                std::snprintf(b, sizeof b, "%02X ", bytes[k]);
                line += b;
            }
            log.Log(LOG_NORMAL, "%s", line.c_str());
        }
    }
    log.Log(LOG_NORMAL, "%s", std::string(53, '=').c_str());
    return 0;
}

// A null provider selects the program's shared one.
CJobSerialNumbers::CJobSerialNumbers(CMultiChipSN* provider) : m_sn(provider ? *provider : TheSNProvider()) {}

// Made on the first call and never deleted, so it can still be used while other static objects are
// being destroyed at exit.
CJobSerialNumbers& TheJobSerialNumbers() {
    static CJobSerialNumbers* const serials = new CJobSerialNumbers();
    return *serials;
}

// Once m_clientSet is on, m_client counts even when it is null. Otherwise the result is null when
// the installed client is of another type, so callers have to test it.
CSNClientMng* CJobSerialNumbers::Client() {
    if (m_clientSet) return m_client;
    return dynamic_cast<CSNClientMng*>(GetSNClient());
}

// A function set in m_project takes precedence over the loaded project's chip options; OwnSNConfig
// follows the same pattern.
bool CJobSerialNumbers::AllowsSN() {
    if (m_project.AllowsSN) return m_project.AllowsSN();
    return (ProjInfo().m_ChipData.m_ChipInfo.nOpCfgMask & CHIPOP_SNALLOWED) != 0;
}

bool CJobSerialNumbers::OwnSNConfig() {
    if (m_project.OwnSNConfig) return m_project.OwnSNConfig();
    return ProjInfo().m_ChipSN.m_kind != SNCFG_NONE;
}

// Needs a named generator other than "Disable" that is also bound; a name alone is not enough.
bool CJobSerialNumbers::Enabled() {
    const CString gen = m_sn.GetGeneratorName();
    return !gen.IsEmpty() && gen != "Disable" && m_sn.IsGeneratorBound();
}

void CJobSerialNumbers::TellSNResult(int index, int result) { m_sn.TellSNResult(index, result); }
int CJobSerialNumbers::PutToReuseQueue(int index) { return m_sn.PutToReuseQueue(uint32_t(index)); }
void CJobSerialNumbers::SaveBreakPoint() { m_sn.SaveBreakPoint(); }
// Holds a provider batch until the matching EndJobResults. The batches form a stack, so pairs may
// be nested, and an EndJobResults without a partner does nothing.
void CJobSerialNumbers::BeginJobResults() { m_resultBatches.push_back(std::make_unique<CMultiChipSN::Batch>(m_sn)); }
void CJobSerialNumbers::EndJobResults() {
    if (!m_resultBatches.empty()) m_resultBatches.pop_back();
}

// Each index is cleared as it is collected, so a second call finds nothing and no number is queued
// twice. That lets several error paths call it without keeping track. The result is the provider's
// count of queued numbers, 0 when the site held none.
int CJobSerialNumbers::ReturnSiteSNs(SiteInfo& site) {
    std::vector<uint32_t> indexes;
    for (int32_t& index : site.SNIndex) {
        if (index == kNoSN) continue;
        indexes.push_back(uint32_t(index));
        index = kNoSN;
    }
    if (indexes.empty()) return 0;
    const int queued = m_sn.ReturnSNs(indexes);
    Log(LOG_WARNING, "[Site:%s] %d SN Index(es) of the failed job put back to the reuse queue",
        site.Alias.GetString(), queued);
    return queued;
}

// Reads the chips' UIDs into block and asks the server which of them it has seen before. Returns 0
// when the job may go on, with the sockets to leave out in the two sets, or SN_NO_SERIAL when it
// must stop. On 0 the block has passed the length check, which FetchNumbers depends on when it
// copies UIDs out of it.
int CJobSerialNumbers::CheckRepeatUIDs(SiteInfo& site, std::set<int>& repeated, std::set<int>& unreadable, CSerial& block) {
    CKestroDev* dev = site.pDev;
    block.ClearBuffer();
    const int r = FetchAllSKTChipUID(dev, block);
    const uint8_t* p = block.GetBuffer();
    // Block layout as used here: the UID size in bytes 0 and 1, a success mask in byte 3, then
    // eight slots of that size from byte 4. The size stays 0 when the read failed or the header is
    // incomplete.
    uint16_t size = 0;
    if (r == 0 && block.GetLength() >= 4) std::memcpy(&size, p, 2);
    // Without the UIDs the server cannot check for repeats: the job does not run, so that
    // no chip is programmed unchecked (or without its serial number).
    if (r != 0 || block.GetLength() < 4 || block.GetLength() - 4 < uint32_t(size) * 8) {
        Log(LOG_ERROR, "[Site:%s]The chips' UIDs could not be read for the server's repeat check, Ret=%d",
            site.Alias.GetString(), r);
        return SN_NO_SERIAL;
    }
    // Bit i stands for socket i, counted from 0.
    const uint8_t success = p[3];
    // A chip whose UID could not be read cannot be checked, and its record would reach the
    // server with no UID: it gets no number (its socket is switched off with the others
    // left without one).
    for (uint32_t i = 0; i < SocketCount(site); ++i)
        if (site.AdpEn[i] == 1 && !(success & (1u << i))) {
            Log(LOG_ERROR, "[Site:%s]SKT[%d]: the chip's UID could not be read, no serial number for it",
                site.Alias.GetString(), int(i + 1));
            unreadable.insert(int(i));
        }
    Json::Value root(Json::objectValue), list(Json::arrayValue);
    root["Cur_Dev"] = site.Alias.GetString();
    // Goes through all eight slots, not just the enabled sockets. The slots have a fixed place
    // whether read or not: with a size of 16, socket 2 starts at 4 + 2 * 16 = 36.
    for (int i = 0; i < 8; ++i) {
        if (!(success & (1u << i))) continue;
        Json::Value e(Json::objectValue);
        e["skt_idx"] = i;
        e["UID"] = Hex(p + 4 + size_t(i) * size, size);
        list.append(e);
    }
    // With no UID there is nothing to ask. The enabled sockets are all in the unreadable set by
    // now, so none of them will get a number.
    if (list.empty()) return 0;
    root["List"] = list;
    Json::StreamWriterBuilder w;
    // An empty indentation makes the writer put the whole request on one line.
    w["indentation"] = "";
    const CString json = Json::writeString(w, root).c_str();
    CSNClientMng* client = Client();
    // The request leaves through the device layer, while its answer is collected from the client;
    // both are needed before waiting makes sense.
    if (ServerCheckRepeatUID(*dev, json) != 0 || !client) {
        Log(LOG_ERROR, "[Site:%s]check uid repeat: the request could not be sent", site.Alias.GetString());
        return SN_NO_SERIAL;
    }
    CString reply;
    if (client->WaitRepeatCheck(site.Alias, reply, m_replyWaitMs) != 0) {
        Log(LOG_ERROR, "[Site:%s]check uid repeat: no answer from the server within %u ms", site.Alias.GetString(),
            m_replyWaitMs);
        return SN_NO_SERIAL;
    }
    if (reply.IsEmpty()) {
        Log(LOG_ERROR, "%s", "check uid repeat: server return null");
        return 0;
    }
    Log(LOG_NORMAL, "Client recv check_repeat_json=%s", reply.GetString());
    if (!ReadRepeatedSockets(std::string(reply.GetString(), reply.GetLength()), repeated))
        Log(LOG_ERROR, "%s", "check uid repeat: is not json");
    return 0;
}

// Adds the zero-based sockets the server reports as repeated and keeps what the set already holds.
// False means the text is not a JSON object; a missing list is no error and adds nothing. For
// example {"List":[{"skt_idx":2,"Repeat_Ret":1}]} adds 2, while an entry with Repeat_Ret 0, or
// with the value as a string, is passed over.
bool ReadRepeatedSockets(const std::string& reply, std::set<int>& repeated) {
    // The server's reply: nesting past the parser's bound is refused, never thrown.
    Json::Value answer;
    if (!jsontext::Parse(reply.c_str(), answer) || !answer.isObject()) return false;
    // The server's numbers may be any JSON number: one an int cannot hold is no socket.
    const auto socketOf = [](const Json::Value& v) { return jsontext::IsInt(v) && v.asInt() >= 0 && v.asInt() < 64; };
    for (const Json::Value& e : answer["List"])
        if (e.isObject() && e["Repeat_Ret"].isNumeric() && e["Repeat_Ret"].asDouble() > 0 && socketOf(e["skt_idx"]))
            repeated.insert(e["skt_idx"].asInt());
    return true;
}

// Verifies the chips' numbers with the server, then downloads one entry per enabled socket to the
// programmer. The server is asked either by UID or about bytes the programmer reads back, as its
// parameters say. A socket that does not match does not change the return value: it gets an entry
// filled with 0xFF. Errors before the answer go through failAll, which marks every socket as
// failed.
int CJobSerialNumbers::ServerCheckSNByUID(SiteInfo& site) {
    CSNClientMng* client = Client();
    if (!client || !client->InUse()) return 0;
    CKestroDev& dev = *site.pDev;
    // Without the server's answer nothing says the chips hold their numbers: the check
    // fails every socket rather than letting the job pass unchecked.
    const auto failAll = [&](const char* why) {
        Log(LOG_ERROR, "[Site:%s]Verify with the SN server check failed (%s): every socket fails", site.Alias.GetString(),
            why);
        dev.ReportAllSktFail();
        return SN_NO_SERIAL;
    };
    // Off-line is a failure only where the chip allows serial numbers; for other chips there was
    // nothing to verify.
    if (!client->IsConnected()) return AllowsSN() ? failAll("the SN server is off-line") : 0;
    // A connection the client has just made again (a renewal after the server was lost)
    // asks for the parameters anew: the job waits for them, as long as for any reply of the
    // server, instead of failing while they are on their way.
    if (client->GetState() != 1 && !client->WaitParameters(m_replyWaitMs)) {
        Log(LOG_ERROR, "%s", "the network return value is not correct, please check it");
        return failAll("no parameters from the SN server");
    }
    const bool byUID = client->GetUIDEn().CompareNoCase("1") == 0;
    // Emptied before the request goes out, so that no UID of an earlier check remains in the map.
    if (byUID) dev.m_sktUIDMap.clear();
    const std::vector<snnet::SNLayoutItem> layout = client->GetLayout();
    if (byUID) {
        if (RequestServerCheckSNByUID(dev) != 0) return failAll("the request could not be sent");
    } else {
        // The layout goes to the programmer: it reads those bytes back from the chips and
        // asks for their check while this command runs (the device layer's check-request
        // tag sends it to the server from this thread).
        std::vector<SNCheckResult> words;
        // The 64-bit location is split into two words, the low one first: 0x100000020 becomes 0x20
        // and 0x1.
        for (const auto& item : layout)
            words.push_back({{uint32_t(item.Location), uint32_t(item.Location >> 32), item.Length}});
        if (SendSNCheckRet(&dev, words) != 0) return failAll("the layout could not be sent to the programmer");
    }
    SNCheckReply reply;
    if (client->WaitCheckReply(reply, m_replyWaitMs) != 0) {
        Log(LOG_ERROR, "[Site:%s]No verify answer from the SN server within %u ms", site.Alias.GetString(),
            m_replyWaitMs);
        return failAll("no answer, or a refused one");
    }
    Log(LOG_NORMAL, "%s", "write sn data");
    if (!AllowsSN()) {
        Log(LOG_ERROR, "%s", "the driver not support sn verify, please check");
        return 0;
    }
    // One verdict per checked socket, separated by bars: "1|-99|1" gives three tokens. An empty
    // token between two bars is kept, because the tokens are matched by position; a bar at the
    // very end adds none.
    std::vector<std::string> tokens;
    {
        std::string text = reply.Text.str(), token;
        size_t at = 0;
        while (at < text.size()) {
            const size_t bar = text.find('|', at);
            tokens.push_back(text.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
            if (bar == std::string::npos) break;
            at = bar + 1;
        }
    }
    // The sockets checked and their serial-number data: from the server's reply by UID,
    // else the bytes the programmer read back.
    snnet::UIDCheckReply checked = reply.ByUID;
    if (!byUID) {
        const SNCheckPending pending = client->GetPendingCheck();
        checked.Mask = pending.ActiveMask;
        checked.Sockets = pending.Sockets;
        checked.SNData.clear();
        // Packs a socket's read-back records into one byte string: their count, then value, length
        // and bytes of each. Both ways of checking can then share the loop below.
        for (const auto& records : pending.Records) {
            CSerial data;
            data << uint32_t(records.size());
            for (const SNCheckRecord& rec : records) {
                data << rec.Value << uint32_t(rec.Bytes.size());
                data.SerialInBuff(uint32_t(rec.Bytes.size()), rec.Bytes.data());
            }
            checked.SNData.emplace_back(data.GetBuffer(), data.GetBuffer() + data.GetLength());
        }
    }
    // The verdicts and the checked data are dense lists, without gaps for sockets outside the
    // mask, so each has its own cursor. With sockets 0 to 2 enabled and a mask of 0b101, socket 0
    // takes the first verdict, socket 1 none and socket 2 the second.
    size_t nextToken = 0, nextChecked = 0;
    uint32_t counted = 0;
    CSerial entries;
    for (uint32_t s = 0; s < SocketCount(site); ++s) {
        if (site.AdpEn[s] != 1) continue;
        ++counted;
        // Counts up for matched and unmatched sockets alike, so each entry of the payload carries
        // a running number of its own.
        const uint32_t total = ++client->TotalCount;
        bool matched = false;
        if (checked.Mask & (1u << s)) {
            const std::string token = nextToken < tokens.size() ? tokens[nextToken++] : std::string();
            if (token == "-99") Log(LOG_ERROR, "%s", "the count of the pass is too much, please check");
            if (token == "1" && nextChecked < checked.Sockets.size()) {
                matched = true;
                Log(LOG_NORMAL, "skt[%d]match ret pass", int(s + 1));
                const std::vector<uint8_t>& data = checked.SNData[nextChecked];
                // The checked list numbers sockets from 1, the entry from 0: socket 3 is written
                // as 2.
                entries << uint8_t(checked.Sockets[nextChecked] - 1) << total;
                entries.SerialInBuff(uint32_t(data.size()), data.data());
            }
            // Moves on for a refused socket too; otherwise the next one would be sent its
            // neighbour's data.
            if (nextChecked < checked.Sockets.size()) ++nextChecked;
        }
        if (!matched) {
            // An unmatched socket still gets an entry of the usual form, with each layout item
            // filled with 0xFF. The count byte of the payload covers it as well.
            entries << uint8_t(s) << total << uint32_t(layout.size());
            for (const auto& item : layout) {
                entries << item.Location << item.Length;
                const std::vector<uint8_t> blank(item.Length, 0xFF);
                entries.SerialInBuff(item.Length, blank.data());
            }
            Log(LOG_ERROR, "[Site:%s]SKT[%d]:verify failed, is not matched in database", site.Alias.GetString(),
                int(s + 1));
        }
    }
    if (counted != 0) {
        int r = 0;
        if (!MultiDirectOn(dev) && (r = dev.SetMultiDirectMode(true)) != 0) {
            Log(LOG_ERROR, "==================Set SNMultiDirect Mode failed, Ret=%d", r);
            return r;
        }
        Log(LOG_NORMAL, "sn group cnt=%d", int(counted));
        CSerial payload;
        payload << uint8_t(counted);
        payload.SerialInBuff(entries.GetLength(), entries.GetBuffer());
        if (MultiDirectOn(dev)) return dev.DownloadMultiDirectSN(payload);
    }
    return 0;
}

// The two presets are opposite in each of their four switches, which decide about the panel's
// maps, the server checks, the full group dump and the site log entry when all fetches fail.
const CJobSerialNumbers::Keeping CJobSerialNumbers::kPanelSite{true, true, false, false};
const CJobSerialNumbers::Keeping CJobSerialNumbers::kSiteWithoutPanel{false, false, true, true};

// Without a site or a device there is nothing to prepare, which counts as success. Prepare
// dereferences the device unchecked and relies on this test and the one in
// SetMultiSNForRemoteCtrl.
int CJobSerialNumbers::PrepareSN(SiteRef site, uint32_t command) {
    if (!site || !site->pDev) return 0;
    return Prepare(*site, command, kPanelSite);
}

int CJobSerialNumbers::SetMultiSNForRemoteCtrl(SiteInfo& site, uint32_t command) {
    if (!site.pDev) return 0;
    return Prepare(site, command, kSiteWithoutPanel);
}

// Reserves a number for each enabled socket that is neither repeated nor unreadable, and collects
// the download entries in got. A return of 0 does not mean that each socket has one: the caller
// compares got.Fetched with got.Attempted. On an error the site's numbers have already been given
// back. With skipFailures a failed fetch is counted and the next socket tried; without it, the
// first failure ends the round.
int CJobSerialNumbers::FetchNumbers(SiteInfo& site, const std::set<int>& repeated, const std::set<int>& unreadable,
                                     bool skipFailures, const CSerial* uids, const Keeping& keeping, FetchedNumbers& got) {
    CKestroDev& dev = *site.pDev;
    const char* alias = site.Alias.GetString();
    const CString devText = DevText(site);
    const uint32_t count = SocketCount(site);
    // The site's sockets fetch under one hold of the provider; a number leaves for the
    // programmer only once the progress file holds a reservation above it.
    auto batch = std::make_unique<CMultiChipSN::Batch>(m_sn);
    for (uint32_t s = 0; s < count; ++s) {
        if (site.AdpEn[s] != 1) continue;
        // Counted before the sockets are sorted out, so repeated and unreadable ones make Fetched
        // fall short of Attempted. Prepare uses that difference to switch them off.
        ++got.Attempted;
        if (repeated.count(int(s))) {
            Log(LOG_ERROR, "[Site:%s]Server return uid check result,there is a repeat, skt=%d", alias, int(s));
            continue;
        }
        if (unreadable.count(int(s))) continue;
        uint32_t index = 0;
        CSerial data;
        const int r = m_sn.FetchSN(index, devText, int(s), data);
        if (r == SN_RANGE_USED_UP) {
            // Switches the socket off only when a lower one got a number. With one number left and
            // three sockets, socket 0 takes it and 1 and 2 go off; with none left all stay enabled
            // and Prepare reports the used-up range.
            if (got.Fetched != 0) SetAdpEnable(site, s, 0);
            Log(LOG_ERROR, "[Site:%s]SN Max Reach", alias);
            Log(LOG_ERROR, "SN Index up to max=%d, Disable the adapter automatically", int(index));
            continue;
        }
        if (r != 0) {
            if (skipFailures) {
                ++got.Failed;
                continue;
            }
            Log(LOG_WARNING, "[Site:%s]Get SN value failed, ProgramIdx:%d, SKTIdx:%d, DevSN:%s", alias, int(index),
                int(s + 1), site.SN.GetString());
            // The numbers the lower sockets got are not downloaded: they go back.
            ReturnSiteSNs(site);
            return SN_NO_SERIAL;
        }
        // Noted at once, because ReturnSiteSNs finds the numbers to give back only here.
        site.SNIndex[s] = int32_t(index);
        got.Mask |= 1u << s;
        ++got.Fetched;
        // Entry order is socket, index, data; SendNumbers puts the number of entries in front.
        got.Entries << uint8_t(s) << index;
        got.Entries.SerialInBuff(data.GetLength(), data.GetBuffer());
        Log(LOG_NORMAL, "SN Index=%d is fetched, Write at %s SKT[%d]", int(index), alias, int(s + 1));
        DumpSNGroups(*this, data.GetBuffer(), data.GetLength(), keeping.DumpEveryGroup);
        // Without the panel's maps the number goes into the device's map and no build record is
        // kept; TakeRecord then asks the provider for the data again.
        if (!keeping.PanelMaps) {
            UpdateSNUIDMap(&dev, s, int(index), false);
            continue;
        }
        RecordSktLabel(site, int(s), int(index), false);
        {
            // Every number gets its build record (the production record); the chip's UID
            // when the server's check read it.
            SNBuildRecord record;
            record.SNDataLen = data.GetLength();
            record.SNData.assign(data.GetBuffer(), data.GetBuffer() + data.GetLength());
            // The copy has no bounds check of its own. The pointer is set only after
            // CheckRepeatUIDs accepted the block, and a socket without its success bit was skipped
            // above, so the slot exists: size 12, socket 3 starts at 4 + 36 = 40.
            if (uids) {
                uint16_t size = 0;
                std::memcpy(&size, uids->GetBuffer(), 2);
                record.UIDLen = size;
                const uint8_t* uid = uids->GetBuffer() + 4 + size_t(s) * size;
                record.UID.assign(uid, uid + size);
            }
            std::lock_guard<std::mutex> g(m_mapLock);
            m_builds[BuildKey(site.Alias, int(s), index)] = std::move(record);
        }
    }
    // The commit comes before any download, as a number already in a chip could otherwise be
    // handed out again after a restart. The batch is released before the numbers are given back.
    const bool saved = batch->Commit();
    batch.reset();
    if (!saved) {
        Log(LOG_ERROR, "[Site:%s]The serial-number progress could not be saved: no number of this job is used", alias);
        ReturnSiteSNs(site);
        return SN_NO_SERIAL;
    }
    return 0;
}

// Each error path here gives the site's numbers back, so the caller only passes the result on.
// With nothing fetched and no error it returns 0 and leaves the verdict to the caller.
int CJobSerialNumbers::SendNumbers(SiteInfo& site, const FetchedNumbers& got, bool skipFailures,
                                   const Keeping& keeping) {
    CKestroDev& dev = *site.pDev;
    const char* alias = site.Alias.GetString();
    // Only when each attempted fetch failed is the job refused; a single number is enough to go
    // on.
    if (skipFailures && got.Attempted != 0 && got.Failed == got.Attempted) {
        Log(LOG_ERROR, "[Site:%s]All Socket fetch SN Failed", alias);
        if (keeping.AllFailedToSiteLog) SiteLog(LOG_ERROR, site.Alias, "[Site:%s] All Socket fetch SN Failed", alias);
        dev.ReportAllSktFail();
        ReturnSiteSNs(site);
        return SN_NO_SERIAL;
    }
    if (dev.m_transportFail != 0) {
        Log(LOG_ERROR, "[Site:%s]Communication Failed", alias);
        SiteLog(LOG_ERROR, site.Alias, "[Site:%s]Communication Failed", alias);
        ReturnSiteSNs(site);
        return -36;
    }
    if (got.Fetched == 0) return 0;
    CSerial payload;
    payload << uint8_t(got.Fetched);
    payload.SerialInBuff(got.Entries.GetLength(), got.Entries.GetBuffer());
    // With the mode off nothing is sent and -3 takes the path of a failed download, so the numbers
    // are returned.
    const int r = MultiDirectOn(dev) ? dev.DownloadMultiDirectSN(payload) : -3;
    if (r != 0) {
        Log(LOG_ERROR, "[Site:%s]The serial numbers were not downloaded, Ret=%d: they go back", alias, r);
        ReturnSiteSNs(site);
    }
    return r;
}

// Runs the steps before a job in a fixed order and stops at the first one that returns non-zero.
// Verify jobs leave after the offline fetch and the server check; the rest is for Program jobs on
// chips that allow serial numbers. The multi-direct mode is settled before the first fetch, so a
// programmer that refuses it costs no number.
int CJobSerialNumbers::Prepare(SiteInfo& site, uint32_t command, const Keeping& keeping) {
    CKestroDev& dev = *site.pDev;
    const char* alias = site.Alias.GetString();
    if (keeping.PanelMaps) {
        // The panel's maps hold this job's sockets only: the build records of numbers an
        // earlier job did not program are dropped with its labels.
        {
            std::lock_guard<std::mutex> g(m_mapLock);
            m_labels[site.Alias].clear();
            // The prefix includes the text after the alias, so clearing "A1" matches "A1_sktidx="
            // but leaves "A10_sktidx=" alone. It has to agree with the format in BuildKey.
            CString prefix = site.Alias;
            prefix += "_sktidx=";
            for (auto it = m_builds.begin(); it != m_builds.end();)
                it = it->first.Find(prefix) == 0 ? m_builds.erase(it) : std::next(it);
        }
        // Called after the lock's block has ended, since RecordSktLabel takes the same
        // non-recursive mutex and would otherwise block itself.
        if (GetDevMng().m_setting.SysLogEnable == 1) RecordSktLabel(site, 0, 0, true);
    }
    // The site holds no number of an earlier job from here on (those were told or given
    // back when that job's result was handled).
    for (int32_t& index : site.SNIndex) index = kNoSN;
    // Comes after the clearing above, so a site that is not ready does not keep old indexes
    // either.
    if (!ProjectLoaded() || !site.EnvReady) return 0;
    const CString gen = m_sn.GetGeneratorName();
    const bool scanGen = gen == "SNScan";
    const bool scanWithUID = scanGen && m_sn.IsScanWithUID();
    // A scanning generator without UIDs gets nothing from here, neither a fetch nor the server
    // check. From this point on a scanning generator is one that works with UIDs.
    if (scanGen && !scanWithUID) return 0;
    if (const int r = FetchSocketSN(site, command, keeping); r != 0) return r;
    if (command == kCmdVerify && keeping.ServerChecks) {
        const int r = ServerCheckSNByUID(site);
        if (r != 0) return r;
    }
    if (command != kCmdProgram || !AllowsSN()) return 0;

    if (gen.IsEmpty() || gen == "Disable") {
        // A mode left on by an earlier job is switched off, as this job brings no numbers; if it
        // is off already, the programmer is not contacted.
        if (!MultiDirectOn(dev)) return 0;
        const int r = dev.SetMultiDirectMode(false);
        if (r != 0) Log(LOG_ERROR, "Set SNMultiDirect Mode failed, Ret=%d", r);
        return r;
    }
    if (OwnSNConfig()) {
        Log(LOG_ERROR, "%s", "Sorry, The project is configured as SN enabled, Can't used Multi SN");
        return -3;
    }
    if (!MultiDirectOn(dev)) {
        const int r = dev.SetMultiDirectMode(true);
        if (r != 0) {
            Log(LOG_ERROR, "Set SNMultiDirect Mode failed, Ret=%d", r);
            return r;
        }
    }
    if (!keeping.PanelMaps) UpdateSNUIDMap(&dev, 0, 0, true);

    // UIDs: bound to the numbers (scanning generator), or checked for repeats by the server.
    std::set<int> repeated, unreadable;
    CSerial block;
    bool buildRecords = false;   // the UIDs came through the server's repeat check
    if (scanWithUID) {
        FetchAllSKTChipUID(&dev, block);
    } else if (keeping.ServerChecks) {
        CSNClientMng* client = Client();
        if (client && client->IsConnected()) {
            const int r = CheckRepeatUIDs(site, repeated, unreadable, block);
            if (r != 0) return r;
            // Set only after the check returned 0, which guarantees a block long enough for the
            // UID copies in FetchNumbers.
            buildRecords = true;
        }
    }

    FetchedNumbers got;
    const int fetchResult = FetchNumbers(site, repeated, unreadable, scanWithUID, buildRecords ? &block : nullptr,
                                         keeping, got);
    if (fetchResult != 0) return fetchResult;
    const uint32_t count = SocketCount(site);
    const uint32_t attempted = got.Attempted, fetched = got.Fetched, fetchedMask = got.Mask;
    int r = SendNumbers(site, got, scanWithUID, keeping);
    if (r != 0) return r;
    // Tells apart why nobody got a number. The used-up code below is also what a job gets when
    // each enabled socket was reported as a repeat.
    if (fetched == 0 && !unreadable.empty()) {
        Log(LOG_ERROR, "[Site:%s]No socket can take a serial number: the chips' UIDs could not be read", alias);
        return SN_NO_SERIAL;
    }
    if (fetched == 0) return SN_RANGE_USED_UP;
    // Some enabled sockets have no number, so the programmer gets a mask of those that do. With
    // sockets 0 to 2 enabled and 1 repeated, 3 were attempted and 2 fetched, and the mask is
    // 0b101. A scanning generator skips this step.
    if (!scanWithUID && fetched < attempted) {
        if (site.EnvReady) {
            Log(LOG_WARNING, "%s", "Not all the activated adapters needed, disable some adapter automatically");
            IProductionProject* project = ProductionProject();
            r = project ? project->DownloadChipOption(dev, fetchedMask) : -38;
            if (r != 0) {
                ReturnSiteSNs(site);
                return r;
            }
        }
        // The site's own switches follow only after the programmer took the mask, so a failed
        // download leaves them as they were.
        for (uint32_t s = 0; s < count; ++s)
            if (!(fetchedMask & (1u << s))) SetAdpEnable(site, s, 0);
        site.AdpEnMask = fetchedMask;
        RebuildCheckBoxes(site);
    }
    return 0;
}

void CJobSerialNumbers::RebuildCheckBoxes(SiteInfo& site) {
    if (!site.pDlg) return;
    int editable = 0;
    site.pDlg->UpdateAdapters(&editable, &site);
}

// With all false it notes one socket's number and does not touch the device. With all true it
// ignores socket and index and reads the UIDs of the eight slots instead.
void CJobSerialNumbers::RecordSktLabel(SiteInfo& site, int socket, int index, bool all) {
    if (!all) {
        std::lock_guard<std::mutex> g(m_mapLock);
        SktLabelInfo& e = m_labels[site.Alias][socket];
        e.SktNum = socket + 1;
        e.SNLabelId = CString::Formatted("%d", index);
        return;
    }
    CSerial block;
    // Read before the lock is taken, so other users of the maps do not wait for the programmer.
    const int r = site.pDev ? FetchAllSKTChipUID(site.pDev, block) : -1;
    std::lock_guard<std::mutex> g(m_mapLock);
    auto& labels = m_labels[site.Alias];
    uint16_t size = 0;
    if (r == 0 && block.GetLength() >= 4) std::memcpy(&size, block.GetBuffer(), 2);
    // The whole block must be there before a slot is used: a size of 16 needs 4 + 8 * 16 = 132
    // bytes. If the read fails, the socket numbers below are still filled in, just without UIDs.
    if (r == 0 && block.GetLength() >= 4 && block.GetLength() - 4 >= uint32_t(size) * 8) {
        const uint8_t success = block.GetBuffer()[3];
        for (int i = 0; i < 8; ++i)
            if (success & (1u << i)) labels[i].UID = Hex(block.GetBuffer() + 4 + size_t(i) * size, size).c_str();
    }
    for (int i = 0; i < 8; ++i) labels[i].SktNum = i + 1;
}

std::map<int, SktLabelInfo> CJobSerialNumbers::SocketLabels(const SiteRef& site) {
    return site ? SocketLabels(site->Alias) : std::map<int, SktLabelInfo>();
}

// Hands out a copy made under the lock, so the caller can go through it while a job changes the
// map.
std::map<int, SktLabelInfo> CJobSerialNumbers::SocketLabels(const CString& alias) {
    std::lock_guard<std::mutex> g(m_mapLock);
    auto it = m_labels.find(alias);
    return it == m_labels.end() ? std::map<int, SktLabelInfo>() : it->second;
}

// For example "A1_sktidx=0_labid=7". Prepare deletes a site's records by the first part of this
// text, so a change of format has to be made in both places.
CString CJobSerialNumbers::BuildKey(const CString& alias, int socket, uint32_t index) {
    return CString::Formatted("%s_sktidx=%d_labid=%u", alias.GetString(), socket, index);
}

// Copies the record and leaves it in the map, unlike TakeRecord. When there is none, out stays
// untouched.
bool CJobSerialNumbers::FindBuildRecord(const CString& alias, int socket, uint32_t index, SNBuildRecord& out) {
    std::lock_guard<std::mutex> g(m_mapLock);
    auto it = m_builds.find(BuildKey(alias, socket, index));
    if (it == m_builds.end()) return false;
    out = it->second;
    return true;
}

// Moves the record out of the map, so it can be taken once; a later call for the same number falls
// back on the provider's data and has no UID.
SNBuildRecord CJobSerialNumbers::TakeRecord(const SiteInfo& site, int socket, uint32_t index) {
    SNBuildRecord record;
    {
        std::lock_guard<std::mutex> g(m_mapLock);
        auto it = m_builds.find(BuildKey(site.Alias, socket, index));
        if (it != m_builds.end()) {
            record = std::move(it->second);
            m_builds.erase(it);
        }
    }
    if (record.SNData.empty()) {
        // Fetched without a build record (remote job): the number's data again.
        CSerial data;
        // Runs outside the map lock. If the provider has no data, the record goes on with its
        // index alone.
        if (m_sn.QuerySN(index, data) > 0) {
            record.SNData.assign(data.GetBuffer(), data.GetBuffer() + data.GetLength());
            record.SNDataLen = data.GetLength();
        }
    }
    record.Row.ProgramIndex = index;
    return record;
}

void CJobSerialNumbers::WriteRecord(const SiteInfo& site, int socket, uint32_t index) {
    SNBuildRecord record = TakeRecord(site, socket, index);
    if (!ProjInfo().m_Services.pSNData) {
        Log(LOG_ERROR, "[Site:%s] SN Index=%u of SKT%d: no production record installed, not recorded",
            site.Alias.GetString(), index, socket + 1);
        return;
    }
    ProjInfo().WriteSNBuildData(socket, site.Alias, record);
}

// Runs a single socket through RecordJob by building arrays in which the other sockets hold no
// number. For socket 2 the count is 3 and only the last entry is looked at. The result is that
// socket's verdict, or 1 for a null site or a socket out of range.
int CJobSerialNumbers::RecordProgrammed(SiteRef site, int socket, int index, uint32_t waitMs) {
    if (!site || socket < 0 || socket >= kMaxSockets) return 1;
    int32_t indexes[kMaxSockets];
    uint32_t states[kMaxSockets] = {};
    int verdicts[kMaxSockets];
    std::fill(std::begin(indexes), std::end(indexes), kNoSN);
    indexes[socket] = index;
    // The pass bit alone, without busy, which is what RecordJob asks for.
    states[socket] = 2;
    RecordJob(site, indexes, states, uint32_t(socket + 1), waitMs, verdicts);
    return verdicts[socket];
}

// Writes the passed chips to the production record, then waits for the server's word on each. The
// verdicts are 0 when the server answered "0", -1 when no answer came in time, and 1 for the rest:
// another answer, a socket that did not pass, no server connection or no record installed. The
// caller provides room for count verdicts, up to kMaxSockets.
void CJobSerialNumbers::RecordJob(SiteRef site, const int32_t* snIndex, const uint32_t* states, uint32_t count,
                                  uint32_t waitMs, int* verdicts) {
    count = std::min<uint32_t>(count, kMaxSockets);
    // Set before the first return, so the caller can read them on each path.
    for (uint32_t s = 0; s < count; ++s) verdicts[s] = 1;
    if (!site) return;
    std::vector<int> passed;
    for (uint32_t s = 0; s < count; ++s)
        if (snIndex[s] != kNoSN && !(states[s] & SKT_STATE_BUSY) && (states[s] & SKT_STATE_PASS)) passed.push_back(int(s));
    if (passed.empty()) return;
    // Every passed chip reaches the local record; the server's copy waits for the server
    // when it is off-line (logged by the record).
    CSNClientMng* client = Client();
    const bool connected = client && client->IsConnected();
    std::vector<std::pair<int, SNBuildRecord>> records;
    // The build records leave the map here, so a second call for the same job would have to
    // rebuild them without their UIDs.
    for (int s : passed) records.emplace_back(s, TakeRecord(*site, s, uint32_t(snIndex[s])));
    if (!ProjInfo().m_Services.pSNData) {
        for (int s : passed)
            Log(LOG_ERROR, "[Site:%s] SN Index=%u of SKT%d: no production record installed, not recorded",
                site->Alias.GetString(), uint32_t(snIndex[s]), s + 1);
        return;
    }
    // The job's rows in one go: one commit of the record for the whole job.
    ProjInfo().WriteSNBuildJob(site->Alias, records);
    if (!connected) return;
    // One bound for the whole job.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (int s : passed) {
        // Each socket gets what its predecessors left: of 5000 ms, a first wait of 3000 leaves
        // 2000 for the second. Past the deadline the wait is 0, not negative, which as an unsigned
        // value would be enormous.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        CString result;
        if (client->WaitInsertResult(site->Alias, s, uint32_t(snIndex[s]), result,
                                     uint32_t(std::max<int64_t>(0, left.count()))) != 0)
            verdicts[s] = -1;
        else
            verdicts[s] = result == "0" ? 0 : 1;
    }
}

// Acts only for a Verify job with the scanning generator, a project with its own serial-number
// settings and no server connection; otherwise it returns 0 at once. With a connection, the
// verdict is left to the server.
int CJobSerialNumbers::FetchSocketSN(SiteInfo& site, uint32_t command, const Keeping& keeping) {
    if (command != kCmdVerify || m_sn.GetGeneratorName() != "SNScan" || !OwnSNConfig()) return 0;
    CSNClientMng* client = Client();
    if (client && client->IsConnected()) return 0;
    CKestroDev& dev = *site.pDev;
    const uint32_t serverMode = 1;
    dev.CustomDoCmd(kTagServerSNMode, sizeof serverMode, &serverMode);
    CSerial block;
    FetchAllSKTChipUID(&dev, block);
    // The same round as a Program job's: one batch, the indices recorded (each number's
    // fate is judged after the job), the numbers given back when they do not reach the
    // programmer.
    FetchedNumbers got;
    const int r = FetchNumbers(site, {}, {}, m_sn.IsScanWithUID(), nullptr, keeping, got);
    if (r != 0) return r;
    if (got.Fetched != 0 && !MultiDirectOn(dev)) {
        // The programmer takes no numbers this way: the job verifies without them.
        ReturnSiteSNs(site);
        return 0;
    }
    return SendNumbers(site, got, m_sn.IsScanWithUID(), keeping);
}

// Has the numbers scanned for a Program job, one enabled socket after the other. A failed scan
// ends the round; a cancelled one is logged and the next socket follows, so the return value is
// that of the last socket scanned. The refusals come before the scan lock, so a refused job does
// not wait for another site's scan.
int CJobSerialNumbers::PreScanSN(SiteRef siteRef, uint32_t command) {
    if (!siteRef || m_sn.GetGeneratorName() != "SNScan" || !ProjectLoaded()) return 0;
    SiteInfo& site = *siteRef;
    for (int32_t& index : site.SNIndex) index = kNoSN;
    if (command != kCmdProgram || !AllowsSN()) return 0;
    if (OwnSNConfig()) {
        Log(LOG_ERROR, "%s", "Sorry, The project is configured as SN enabled, Can't used Multi SN");
        return -3;
    }
    const CString devText = DevText(site);
    int r = 0;
    std::lock_guard<std::mutex> scan(ProjInfo().m_ScanLock);  // one site scans at a time
    for (uint32_t s = 0; s < SocketCount(site); ++s) {
        if (site.AdpEn[s] != 1) continue;
        r = m_sn.FetchScannedSN(devText, int(s));
        if (r == SN_SCAN_FAILED) {
            Log(LOG_ERROR, "Fetching SN Scan failed, Adapter Index=%d, DevSN=%s", int(s + 1), site.SN.GetString());
            break;
        }
        if (r == SN_SCAN_CANCELLED)
            Log(LOG_WARNING, "Cancel fetching SN Scan, Adapter Index=%d, DevSN=%s", int(s + 1), site.SN.GetString());
    }
    return r;
}
