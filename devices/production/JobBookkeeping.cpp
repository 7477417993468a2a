/*
 * Keeps a site's enable bytes, per-socket results and pass and fail counters in step with what the
 * programmer runs, and reports jobs as JSON events. A finished job enters through CountJobResult,
 * which turns the result flags into a status word and counters, commits each counted socket, then
 * passes its result array to LogCmdEvent. From there the data goes through BuildCmdEventJson,
 * which adds the device's label records, to BuildJobEventJson, which writes the text. The
 * functions share the SiteInfo record, and the event must be built before the site's chip-VID
 * record is cleared.
 */
#include "devices/production/JobBookkeeping.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "devices/DeviceProject.h"
#include "devices/link/KestroDev.h"
#include "devices/ProductionProject.h"
#include "devices/production/DefaultTags.h"
#include "devices/production/ProductionSetting.h"
#include "devices/SiteInfo.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/FrostidDll.h"
#include "foundation/GlbSetting.h"
#include "foundation/JsonText.h"
#include "foundation/SysLog.h"

CString GetCmdName(uint32_t command) { return GetCmdNameByIndex(GetCmdIndex(command)); }

// Takes a zero-based index and returns a one-based number: index 0 gives 5 and index 4 gives 1. An
// index past the table falls back to plain index + 1.
uint32_t RemapSktIndex(uint32_t index) {
    static const uint32_t kSwap[kMaxSockets] = {5, 6, 7, 8, 1, 2, 3, 4};
    return index < uint32_t(kMaxSockets) ? kSwap[index] : index + 1;
}

namespace {

// The cap keeps loops inside the kMaxSockets arrays and the two-bit status fields inside 32 bits,
// whatever AdpNum holds.
uint32_t SocketCount(const SiteInfo& site) {
    return site.AdpNum > kMaxSockets ? uint32_t(kMaxSockets) : site.AdpNum;
}

// Both public setters end here. The new mask is compared with the enable bytes rather than with
// AdpEnMask, and sync changes only what is logged. If the environment is not ready, the change is
// kept locally and counts as success without a download.
int ChangeAdpEn(CKestroDev& dev, uint32_t mask, bool sync) {
    SiteInfo* site = dev.Site();
    if (!site) return -38;
    const uint32_t old = GetAdpEn(dev);
    if (mask == 0) return -38;
    if (mask == old) return 0;
    const uint32_t count = SocketCount(*site);
    uint8_t before[kMaxSockets];
    // The copy must be taken before SetAdpEnables overwrites the bytes, because the failure path
    // restores from it.
    CopyAdpEn(*site, before);
    SetAdpEnables(*site, mask, count);
    if (!sync) dev.Log(LOG_NORMAL, "[%s] SetAdpEn AdpEnNew:0x%02X", site->Alias.GetString(), mask);
    int result = 0;
    if (site->EnvReady) {
        if (sync)
            dev.Log(LOG_NORMAL,
                    "Synchronize the Adapter Active Status to Programmer, Previous:0x%02X, Current:0x%02X...",
                    old, mask);
        IProductionProject* project = ProductionProject();
        // A ready site without a loaded project cannot be told: a failure, not a success.
        result = project ? project->DownloadChipOption(dev, mask) : -38;
    }
    if (result != 0) {
        // The programmer still works with the sockets of its last options: the site keeps
        // them too, so that the jobs count what the programmer runs and the next request
        // with this mask tries again.
        {
            // The lock covers only the restore, not the download before it.
            std::lock_guard<std::mutex> g(site->AdpLock);
            std::memcpy(site->AdpEn, before, sizeof(before));
        }
        return result;
    }
    // Reached only on success, so a failed download needs no rollback of AdpEnMask.
    site->AdpEnMask = mask;
    return result;
}

}  // namespace

// The commit line is logged before the solution is checked, so it announces an attempt; if one of
// the two error lines follows, nothing was handed over.
void CommitSecurityResult(CLogMsg& log, const CString& siteSN, uint32_t command, uint32_t socket, bool pass) {
    IProductionProject* project = ProductionProject();
    if (!project || command != CMD_PROGRAM) return;
    const CString solution = project->GetSecuritySolution();
    const bool cert = solution.CompareNoCase("Ostrel") == 0;
    const bool key = solution.CompareNoCase("TOLVAN_MET") == 0;
    if (!cert && !key) return;
    log.Log(LOG_NORMAL, "%s", pass ? "Commit ok to server " : "Commit ng to server ");
    IDeviceProject* loaded = DeviceProject();
    ISecuritySolution* security = loaded ? loaded->Security() : nullptr;
    if (!security || !security->IsLoaded()) {
        log.Log(LOG_NORMAL, "%s", "LoadAndInitIsOK is err ");
        return;
    }
    if (!security->IsFlowReady(cert ? SecurityFlow::TpmCert : SecurityFlow::ChipKey)) {
        log.Log(LOG_NORMAL, "%s", "GetInitIsOK is not ok ");
        return;
    }
    // Both calls encode a pass as 0 and a failure as 1. CountJobResult passes a zero-based index,
    // so the first socket is recorded as SKT0.
    if (cert)
        security->WriteProgrammingRecord(pass ? 0 : 1, CString::Formatted("SKT%u", socket), siteSN);
    else
        security->ReportKeyBurnResult(siteSN, int(socket), 0, pass ? 0 : 1);
}

// Rebuilt from the enable bytes on each call, and only the value 1 counts as enabled. Bytes 1, 0,
// 1, 1 give 0x0D.
uint32_t GetAdpEn(const CKestroDev& dev) {
    const SiteInfo* site = dev.Site();
    if (!site) return 0;
    uint32_t mask = 0;
    const uint32_t count = SocketCount(*site);
    for (uint32_t i = 0; i < count; ++i)
        if (site->AdpEn[i] == 1) mask |= 1u << i;
    return mask;
}

// SetAdpEn logs the change even while the environment is not ready, whereas SyncAdpEn logs only
// when a download is about to be tried.
int SetAdpEn(CKestroDev& dev, uint32_t mask) { return ChangeAdpEn(dev, mask, false); }
int SyncAdpEn(CKestroDev& dev, uint32_t mask) { return ChangeAdpEn(dev, mask, true); }

// Overwrites the results of disabled sockets too, since the enables are not consulted. Four
// sockets give the status word 0xFF. Unlike CountJobResult, it makes no security commit and writes
// no event.
int FailAllSktAndCount(CKestroDev& dev, uint32_t command, uint32_t* status, uint32_t* sockets,
                       uint32_t* pass, uint32_t* fail) {
    SiteInfo* site = dev.Site();
    if (!site) return -38;
    const uint32_t count = SocketCount(*site);
    const int index = GetCmdIndex(command);
    uint32_t word = 0;
    for (uint32_t i = 0; i < count; ++i) {
        site->SktResult[i] = SKT_STATE_FAIL;
        word |= 3u << (2 * i);
        if (index >= 0) ++site->FailCnt[index];
    }
    if (status) *status = word;
    if (sockets) *sockets = count;
    // For a code that is not a job command, pass and fail are left as the caller set them.
    if (index >= 0) {
        if (pass) *pass = site->PassCnt[index];
        if (fail) *fail = site->FailCnt[index];
    }
    return 0;
}

// Each call adds to the running counters, so a finished job must be counted once; a second call
// would also repeat the commits and the event.
int CountJobResult(CKestroDev& dev, uint32_t command, uint32_t* sockets, uint32_t* status, uint32_t* pass,
                   uint32_t* fail) {
    SiteInfo* site = dev.Site();
    if (!site) return -38;
    const uint32_t count = SocketCount(*site);
    if (sockets) *sockets = count;
    const int index = GetCmdIndex(command);
    uint32_t word = 0;
    // Without a counter index only the status word is produced: no counting, commit or event, and
    // pass and fail stay untouched.
    if (index < 0) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t flags = site->SktResult[i];
            // Busy outranks an older pass or fail flag, so a socket still working keeps status 0.
            if (flags & SKT_STATE_BUSY) continue;
            if (flags & SKT_STATE_PASS) word |= 2u << (2 * i);
            else if (flags & SKT_STATE_FAIL) word |= 3u << (2 * i);
        }
        if (status) *status = word;
        return 0;
    }
    // Every socket starts inactive: an enabled socket that took no part in the job is
    // neither a pass nor a failure.
    int32_t results[kMaxSockets];
    for (auto& r : results) r = SKT_RESULT_INACTIVE;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t flags = site->SktResult[i];
        if (flags & SKT_STATE_BUSY) continue;
        bool passed;
        // Pass is tested first and wins if both flags are set.
        if (flags & SKT_STATE_PASS) passed = true;
        else if (flags & SKT_STATE_FAIL) passed = false;
        else continue;   // no result at all
        results[i] = passed ? SKT_RESULT_PASS : SKT_RESULT_FAIL;
        // Socket index 0 passed and index 1 failed gives 2 | (3 << 2) = 0x0E.
        word |= (passed ? 2u : 3u) << (2 * i);
        if (passed) ++site->PassCnt[index];
        else ++site->FailCnt[index];
        CommitSecurityResult(dev, site->SN, site->CurCmd, i, passed);
    }
    if (status) *status = word;
    if (pass) *pass = site->PassCnt[index];
    if (fail) *fail = site->FailCnt[index];
    // Sent after the loop because the event needs the results of all sockets; start 0 makes it the
    // done event.
    LogCmdEvent(dev, command, 0, results);
    return 0;
}

// Returns 0 on every path, so a caller cannot tell whether an event was written. With logging off
// it leaves before the VID record is cleared.
int LogCmdEvent(CKestroDev& dev, uint32_t command, int start, const int32_t* results) {
    if (ProductionSetting().SysLogEnable != 1) return 0;
    SiteInfo* site = dev.Site();
    IProductionProject* project = ProductionProject();
    CString data;
    // Building the text reads the chip-VID record for the swap and the ICVID values, so this must
    // come before ClearChipVID below.
    if (!BuildCmdEventJson(dev, command, data, start == 0, results)) return 0;
    CString event;
    CSysLog::MakeEventJson(start ? "StartDoCmd" : "CMDDONE", data, event);
    CSysLog* log = project ? project->GetSysLog() : nullptr;
    if (log && !event.IsEmpty()) log->Write(event);
    // A chip VID set by a remote client serves one job of its own site.
    if (!start && project && site) project->ClearChipVID(site->SN);
    return 0;
}

// Works without a loaded project: the project id is then empty, no VID record applies and the
// execution id comes from NextExecutionId. When done is given, it needs an entry for every index
// below count.
bool BuildJobEventJson(const SiteInfo& site, uint32_t command, uint32_t count, const uint8_t* enables,
                       const JobEventSocket* done, CString& out) {
    IProductionProject* project = ProductionProject();

    Json::Value vidInfo(Json::arrayValue);
    bool swap = false;
    const CString vidText = project ? project->GetChipVID(site.SN) : CString();
    if (!vidText.IsEmpty()) {
        Json::Value vid;
        // Text that does not parse to an object leaves the list empty and the swap off, so the
        // event is still written, with empty ICVID values.
        if (jsontext::Parse(vidText.GetString(), vid) && vid.isObject()) {
            if (vid["VIDInfo"].isArray()) vidInfo = vid["VIDInfo"];
            // The record is a remote client's text: numbers are compared as doubles, which
            // never throw for a value no integer holds.
            if (vid["Swap"].isNumeric()) swap = vid["Swap"].asDouble() != 0;
        }
    }

    count = std::min<uint32_t>(count, kMaxSockets);
    Json::Value root(Json::objectValue);
    root["SiteSN"] = site.SN.str();
    root["ProjectID"] = project ? project->GetProjectID().str() : std::string();
    root["SNCID"] = "";
    root["Command"] = GetCmdName(command).str();
    const uint64_t execId = project ? project->NextCmdExecId() : NextExecutionId(FrostidDll{});
    root["CmdExecID"] = CString::Formatted("%llX", (unsigned long long)execId).str();
    Json::Value skts(Json::arrayValue);
    uint32_t mask = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (enables[i] != 1) continue;
        mask |= 1u << i;
        // The swap changes only the reported number, and is ignored for a single socket. Index 2
        // is reported as 7, yet its adapter serial number, done fields and mask bit still go by
        // index 2.
        const uint32_t skt = (swap && count > 1) ? RemapSktIndex(i) : i + 1;
        Json::Value s(Json::objectValue);
        s["Skt"] = skt;
        s["AdpSN"] = CString::Formatted("%016llX", (unsigned long long)site.AdpCounter[i].AdapterSN).str();
        std::string icvid;
        // The lookup uses the reported number, after any swap, and the first matching entry wins.
        for (const auto& v : vidInfo)
            if (v.isObject() && v["SKT"].isNumeric() && v["SKT"].asDouble() == double(skt) && v["VID"].isString()) {
                icvid = v["VID"].asString();
                break;
            }
        s["ICVID"] = icvid;
        if (done) {
            if (done[i].UID) s["UID"] = *done[i].UID;
            if (done[i].SNLabel) s["SNLabel"] = *done[i].SNLabel;
            if (done[i].Result) s["Result"] = *done[i].Result;
        }
        skts.append(s);
    }
    root["SKTInfo"] = skts;
    // Bits follow the index, not the swapped number: indexes 0 and 2 give 0x05 either way.
    root["AdapterEn"] = CString::Formatted("0x%02X", mask).str();
    Json::StyledWriter writer;
    out = writer.write(root);
    return true;
}

bool BuildCmdEventJson(CKestroDev& dev, uint32_t command, CString& out, bool done, const int32_t* results) {
    SiteInfo* site = dev.Site();
    if (!site) return false;
    JobEventSocket sockets[kMaxSockets];
    if (done) {
        // The device's own record: done fields only for sockets that have a label entry.
        for (uint32_t i = 0; i < kMaxSockets; ++i) {
            // This map is keyed by the zero-based socket index.
            auto it = dev.m_sktLabelMap.find(i);
            if (it == dev.m_sktLabelMap.end()) continue;
            // A done event without a result array reports its labelled sockets as INACTIVE.
            const int32_t r = results ? results[i] : SKT_RESULT_INACTIVE;
            sockets[i].UID = it->second.UID.str();
            sockets[i].SNLabel = it->second.Label.str();
            sockets[i].Result = r == SKT_RESULT_PASS ? "PASS" : r == SKT_RESULT_FAIL ? "FAIL" : "INACTIVE";
        }
    }
    return BuildJobEventJson(*site, command, SocketCount(*site), site->AdpEn, done ? sockets : nullptr, out);
}

// Negative results are folded into -38, while a positive status is passed on unchanged. The
// caller's word is written only when 0 is returned.
int QueryStatusWord(CKestroDev& dev, uint32_t& word) {
    CmdResult reply;
    int result = dev.DoCmd(16, nullptr, 0, &reply);
    if (result == 0) {
        if (reply.DataLen == 4 && reply.pData) std::memcpy(&word, reply.pData, 4);
        else result = -38;
    } else if (result < 0) {
        result = -38;
    }
    // Runs on every path, and only after the word has been copied out of the reply.
    FreeCmdResult(&reply);
    return result;
}
