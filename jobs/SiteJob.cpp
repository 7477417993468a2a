#include "jobs/SiteJob.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>

#include "devices/DeviceProject.h"
#include "devices/ProductionProject.h"
#include "devices/IReporter.h"
#include "devices/link/KestroDev.h"
#include "devices/production/AdapterCounters.h"
#include "devices/production/DefaultTags.h"
#include "devices/link/Tags.h"
#include "devices/production/JobBookkeeping.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/GlbSetting.h"
#include "jobs/reports/Reporter.h"
#include "foundation/SysLog.h"
#include "devices/production/ProductionSetting.h"

namespace {

constexpr int32_t kNoSNIndex = -1;

uint32_t SocketCountOf(const SiteInfo& site) {
    const uint32_t n = site.AdpNum ? site.AdpNum : GetSiteAdapterNum(site);
    return n > kMaxSockets ? kMaxSockets : n;
}

bool Done(uint32_t state) { return !(state & SKT_STATE_BUSY) && (state & SKT_STATE_DONE); }

}  // namespace

uint32_t ReportWord(const JobOutcome& outcome, uint32_t socket) {
    if (socket >= kMaxSockets || !Done(outcome.States[socket])) return 0;
    if (outcome.States[socket] & SKT_STATE_PASS) return kJobPassCode;
    const uint32_t code = outcome.Codes[socket];
    return (code & 0x2000u) ? code : JobFailureWord(outcome.Result);
}

void CSiteJob::ReadAdapters(bool reportAutoSave, CReporter* report) {
    SiteInfo& site = *m_site;
    CKestroDev* dev = site.pDev;
    if (!dev) return;
    if (reportAutoSave) {
        // The report keeps the bottom board the site has now; the answers reach the site
        // record through the device layer's tag handlers.
        if (report) report->UpdateSiteBottomBoard(site.SN, BottomBoardOf(site));
        dev->CustomDoCmd(CounterTagFor(&site), 0, nullptr);
        dev->CustomDoCmd(kTagAdapterSN, 0, nullptr);
        return;
    }
    if (!ReporterInstance()) return;
    const uint32_t count = SocketCountOf(site);
    for (uint32_t s = 0; s < count; ++s)
        if (site.AdpEn[s] == 1 && site.AdpCounter[s].AdapterSN == ~0ull) {
            dev->CustomDoCmd(kTagAdapterSN, 0, nullptr);
            return;
        }
}

void CSiteJob::MarkBusy() {
    SiteInfo& site = *m_site;
    for (uint32_t s = 0; s < kMaxSockets; ++s) site.SktResult[s] = site.AdpEn[s] == 1 ? uint32_t(SKT_STATE_BUSY) : 0u;
}

uint32_t CSiteJob::SettleSockets(int result) {
    SiteInfo& site = *m_site;
    const uint32_t count = SocketCountOf(site);
    const bool codesCame = site.pDev && (site.pDev->m_jobReports & JOB_REPORT_RESULT_CODES) != 0;
    uint32_t mask = 0;
    for (uint32_t s = 0; s < count; ++s) {
        if (site.AdpEn[s] != 1 || Done(site.SktResult[s])) continue;
        if (codesCame) {
            // The programmer's own code of the socket stands (the production record has it).
            const uint32_t code = site.SktErrCode[s];
            site.SktResult[s] = (code == 0 || code == kJobPassCode) ? SKT_STATE_PASS : SKT_STATE_FAIL;
        } else if (result != 0) {
            mask |= 1u << s;
            site.SktResult[s] = SKT_STATE_FAIL;
            site.SktErrCode[s] = JobFailureWord(result);
        }
    }
    if (mask == 0) return 0;
    CString line;
    for (uint32_t s = 0; s < count; ++s)
        if (mask & (1u << s)) line.AppendFormat("S[%u]EC=0x%04X ", s + 1, site.SktErrCode[s]);
    m_log.Log(LOG_ERROR, "[Site:%s] Sockets left unfinished by the failed command count as failed: %s",
              site.Alias.GetString(), line.GetString());
    return mask;
}

JobOutcome CSiteJob::Snapshot(uint32_t command, int result, bool deviceRan) const {
    const SiteInfo& site = *m_site;
    JobOutcome outcome;
    outcome.Command = command;
    outcome.Result = result;
    outcome.DeviceRan = deviceRan;
    outcome.Sockets = SocketCountOf(site);
    CopyAdpEn(site, outcome.AdpEn);
    std::memcpy(outcome.States, site.SktResult, sizeof(outcome.States));
    std::memcpy(outcome.SNIndex, site.SNIndex, sizeof(outcome.SNIndex));
    if (deviceRan) std::memcpy(outcome.Codes, site.SktErrCode, sizeof(outcome.Codes));
    if (!deviceRan && result != 0) {
        // The handler bins every chip of an enabled socket that did not pass as failed (its
        // done frame has no "not run"): the chips of a job that failed before its command
        // are failed chips for every receiver, counted with the job's failure word.
        for (uint32_t s = 0; s < outcome.Sockets; ++s)
            if (outcome.AdpEn[s] == 1 && !Done(outcome.States[s])) outcome.States[s] = SKT_STATE_FAIL;
    }
    return outcome;
}

void CSiteJob::JudgeSerialNumbers(JobOutcome& outcome, uint32_t waitMs) {
    SiteInfo& site = *m_site;
    const uint32_t count = std::min<uint32_t>(outcome.Sockets, kMaxSockets);
    // The programmer's own socket reports stand only when its command ended and it sent them.
    const bool reported = outcome.Result >= 0 && site.pDev && site.pDev->m_jobReports != 0;
    // Passed chips go to the production record and the server; one wait for the job, and
    // the server's verdict is the chip's verdict everywhere.
    int verdicts[kMaxSockets];
    m_sn.RecordJob(m_site, outcome.SNIndex, outcome.States, count, waitMs, verdicts);
    for (uint32_t s = 0; s < count; ++s) {
        if (outcome.SNIndex[s] == kNoSNIndex) continue;
        if ((outcome.Unfinished >> s) & 1u) {
            // The failed command left the socket busy: whether the number reached the chip
            // is not known, so it is never handed out again.
            outcome.SNFates[s] = SN_FATE_SPENT;
            continue;
        }
        const uint32_t state = outcome.States[s];
        if (Done(state) && (state & SKT_STATE_PASS) && verdicts[s] != 1) {
            if (verdicts[s] < 0)
                m_log.Log(LOG_ERROR, "[Site:%s] SKT%u: no insert result from the serial-number server, the chip fails",
                          site.Alias.GetString(), s + 1);
            else
                m_log.Log(LOG_ERROR, "[Site:%s] SKT%u: the serial-number server refused SN Index=%d, the chip fails",
                          site.Alias.GetString(), s + 1, int(outcome.SNIndex[s]));
            outcome.States[s] = site.SktResult[s] = SKT_STATE_FAIL;
            outcome.Codes[s] = kReportSNServerFailWord;
            // The chip carries its number: it is never handed out again.
            outcome.SNFates[s] = SN_FATE_SPENT;
            continue;
        }
        outcome.SNFates[s] = JudgeSNFate(state, reported);
    }
}

JobTally CSiteJob::Tell(const JobOutcome& outcome) {
    SiteInfo& site = *m_site;
    JobTally tally;
    const uint32_t command = outcome.Command;
    const int index = GetCmdIndex(command);
    const uint32_t count = std::min<uint32_t>(outcome.Sockets, kMaxSockets);
    for (uint32_t s = 0; s < count; ++s) {
        if (outcome.AdpEn[s] == 1) tally.ActiveMask |= 1u << s;
        const uint32_t state = outcome.States[s];
        if (!Done(state)) continue;
        const bool pass = (state & SKT_STATE_PASS) != 0;
        tally.StatusWord |= (pass ? 2u : 3u) << (2 * s);
    }
    if (index < 0) return tally;

    const bool numbered = m_sn.Enabled();
    if (numbered) m_sn.BeginJobResults();
    JobEventSocket events[kMaxSockets];
    const std::map<int, SktLabelInfo> labels = m_sn.SocketLabels(m_site);
    for (uint32_t s = 0; s < count; ++s) {
        const uint32_t state = outcome.States[s];
        if (numbered && outcome.SNIndex[s] != kNoSNIndex) SettleSerialNumber(s, outcome.SNIndex[s], outcome.SNFates[s]);
        auto label = labels.find(int(s));
        if (label != labels.end()) {
            events[s].UID = label->second.UID.str();
            events[s].SNLabel = label->second.SNLabelId.str();
        } else if (site.pDev) {
            auto own = site.pDev->m_sktLabelMap.find(s);
            if (own != site.pDev->m_sktLabelMap.end()) {
                events[s].UID = own->second.UID.str();
                events[s].SNLabel = own->second.Label.str();
            }
        }
        // A socket that ended neither passed nor failed did not take part.
        events[s].Result = !Done(state) ? "INACTIVE" : (state & SKT_STATE_PASS) ? "PASS" : "FAIL";
        if (!Done(state)) continue;
        const bool pass = (state & SKT_STATE_PASS) != 0;
        if (pass) {
            ++site.PassCnt[index];
            ++tally.Passed;
            tally.PassMask |= 1u << s;
        } else {
            ++site.FailCnt[index];
            ++tally.Failed;
        }
    }
    // The production report counts what the counters counted.
    if (IReporter* reporter = ReporterInstance()) {
        uint32_t words[kMaxSockets] = {};
        for (uint32_t s = 0; s < count; ++s) words[s] = ReportWord(outcome, s);
        reporter->UpdateSite(site.SN, words, site.AdpCounter, int(count));
    }
    if (numbered) {
        if (command == CMD_PROGRAM) m_sn.SaveBreakPoint();
        m_sn.EndJobResults();
    }
    // The security results after the serial-number fates, outside the provider's lock: the
    // loaded project's lock is taken there, and a project being cleared holds that one
    // while it takes the provider's.
    for (uint32_t s = 0; s < count; ++s) {
        const uint32_t state = outcome.States[s];
        if (Done(state)) CommitSecurityResult(m_log, site.SN, command, s, (state & SKT_STATE_PASS) != 0);
    }
    IProductionProject* project = ProductionProject();
    if (ProductionSetting().SysLogEnable == 1) {
        CString data, event;
        if (BuildJobEventJson(site, command, count, outcome.AdpEn, events, data))
            CSysLog::MakeEventJson("CMDDONE", data, event);
        m_log.Log(LOG_NORMAL, "[Site:%s]EventName %s, OutJson=%s", site.Alias.GetString(), "CMDDONE", event.GetString());
        CSysLog* sysLog = project ? project->GetSysLog() : nullptr;
        if (sysLog && !event.IsEmpty()) sysLog->Write(event);
        // A chip VID set by a remote client serves one job of its own site.
        if (project) project->ClearChipVID(site.SN);
    }
    return tally;
}

void CSiteJob::SettleSerialNumber(uint32_t socket, int32_t snIndex, uint8_t fate) {
    switch (fate) {
    case SN_FATE_USED:
        m_sn.TellSNResult(snIndex, 1);
        return;
    case SN_FATE_REUSE:
        if (m_sn.PutToReuseQueue(snIndex) == 1)
            m_log.Log(LOG_WARNING, "SN Index=%d program failed, Put it to the reused queue", snIndex);
        else
            m_log.Log(LOG_WARNING, "SN Index=%d program failed, Discards it", snIndex);
        break;
    default:
        // The chip may carry the number (its outcome is not known, or it failed after): the
        // number is never handed out again.
        m_log.Log(LOG_WARNING, "SN Index=%d of SKT%u: the chip's outcome is not known, the number is spent", snIndex,
                  socket + 1);
        break;
    }
    m_sn.TellSNResult(snIndex, 0);
    m_site->SNIndex[socket] = kNoSNIndex;
}
