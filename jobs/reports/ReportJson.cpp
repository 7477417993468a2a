// The JSON documents built from the production record: the report, the task-done and
// project-load events and the project information for remote clients.
#include <json/json.h>

#include <algorithm>
#include <memory>

#include "devices/link/KestroDev.h"
#include "devices/production/AdapterCounters.h"
#include "devices/sites/DevMng.h"
#include "devices/sites/SiteCommands.h"
#include "foundation/SysLog.h"
#include "jobs/reports/ReportFormat.h"
#include "jobs/reports/Reporter.h"
#include "project/ProjInfo.h"

using namespace reportfmt;

namespace {

// A connected site's adapter counters as a report site sees them.
struct LiveCounters {
    // Indexed by socket and zeroed at the start. The values are copied out of the site, so the
    // report does not depend on the device object afterwards.
    AdapterCounter Counters[kMaxSockets] = {};
};

// The builder's default settings give an indented, multi-line document.
CString StyledJson(const Json::Value& root) {
    Json::StreamWriterBuilder builder;
    return CString(Json::writeString(builder, root));
}

// Texts go in raw, since the JSON writer does its own quoting; HTML escaping would corrupt them
// here. jsoncpp keeps members sorted by name, so the order of these assignments does not show in
// the output.
Json::Value ProjectBlock(const ReportProjectTexts& t) {
    Json::Value b(Json::objectValue);
    b["ProjectName"] = t.ProjectName.str();
    b["BuildVersion"] = t.BuildVersion.str();
    b["BuildTime"] = t.BuildTime.str();
    b["TimeWhenLoad"] = t.TimeWhenLoad.str();
    b["CurrentTime"] = t.CurrentTime.str();
    b["BuildOn"] = t.BuildOn.str();
    b["ChipName"] = t.ChipName.str();
    b["Package"] = t.Package.str();
    b["Adapter"] = t.Adapter.str();
    b["CheckSum"] = t.CheckSum.str();
    b["CheckSumType"] = t.CheckSumType.str();
    b["Description"] = t.Description.str();
    b["Author"] = t.Author.str();
    b["FuncMode"] = t.FuncMode.str();
    b["ExecPC"] = t.ExecPC.str();
    b["CommandSequence"] = t.CommandSequence.str();
    return b;
}

// The loaded project's imported files (null when it records none).
Json::Value FileImport(const ReportProjectTexts& t) {
    Json::Value v(Json::nullValue);
    if (t.FileImportJson.empty()) return v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string& text = t.FileImportJson;
    // A failed parse may leave part of a value in v, so it is set back to null and readers see
    // either the whole import or none.
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) v = Json::Value(Json::nullValue);
    return v;
}

// The counters come from the record. When live is null, the three live members of each socket are
// left out rather than written as zero, so a reader can tell missing from none used.
Json::Value SiteStatistics(const SiteReport& site, const LiveCounters* live) {
    Json::Value s(Json::objectValue);
    s["SiteSN"] = site.SiteSN.str();
    s["SiteAlias"] = site.SiteAlias.str();
    s["Pass"] = Json::UInt(site.Pass);
    s["Fail"] = Json::UInt(site.Fail);
    s["Total"] = Json::UInt(site.Pass + site.Fail);
    s["YieldRate"] = Yield(site.Pass, site.Fail).str();
    s["BottomBoard"] = site.BottomBoard.UID == kNoAdapterSN ? std::string("None") : Hex16(site.BottomBoard.UID).str();
    const int sockets = std::min(site.SocketCount, kReportSockets);
    for (int i = 0; i < sockets; i++) {
        Json::Value skt(Json::objectValue);
        int pass = 0, fail = 0;
        CReporter::SumSocket(site, i, pass, fail);
        skt["SKTIdx"] = i + 1;
        skt["Pass"] = Json::UInt(pass);
        skt["Fail"] = Json::UInt(fail);
        // The number of the last chip the socket passed with one (absent without).
        if (site.LastSN[i] >= 0) skt["LastSN"] = Json::Int(site.LastSN[i]);
        if (live) {
            const AdapterCounter& c = live->Counters[i];
            skt["Current"] = Json::UInt(c.Current);
            skt["Limited"] = Json::UInt(c.Limit);
            skt["FailCnt"] = Json::UInt(c.FailCount);
        }
        // Appending to a member that does not exist yet creates it as an array. A socket without
        // adapters therefore has no AdpInfo at all, and in the same way a site without failures
        // has no FailStatus.
        for (const AdapterStat& a : site.Adapters[i]) {
            Json::Value adp(Json::objectValue);
            adp["AdpSN"] = Hex16(a.AdapterSN).str();
            adp["Pass"] = Json::UInt(a.Pass);
            adp["Fail"] = Json::UInt(a.Fail);
            skt["AdpInfo"].append(adp);
        }
        s["SKTStatistics"].append(skt);
    }
    // Flat list with one entry for each socket, adapter and error word: two adapters in a socket
    // with two codes each give four entries. It covers all kReportSockets, so failures recorded
    // beyond SocketCount are included.
    for (int i = 0; i < kReportSockets; i++) {
        int pass = 0, fail = 0;
        CReporter::SumSocket(site, i, pass, fail);
        if (fail <= 0) continue;
        for (const AdapterStat& a : site.Adapters[i]) {
            for (const auto& [word, count] : a.ErrCodes) {
                Json::Value f(Json::objectValue);
                f["SKTIdx"] = i + 1;
                f["ADPSN"] = Hex16(a.AdapterSN).str();
                f["ErrNo"] = CString::Formatted("0x%04X", word).str();
                f["Counter"] = Json::UInt(count);
                f["ErrMsg"] = ErrMsg(word).str();
                s["FailStatus"].append(f);
            }
        }
    }
    return s;
}

// These counters are the recorded ones, one entry per adapter, whereas the Current, Limited and
// FailCnt of SiteStatistics are per socket and come from the connected site.
Json::Value SktCounter(const SiteReport& site) {
    Json::Value s(Json::objectValue);
    s["SiteSN"] = site.SiteSN.str();
    s["SiteAlias"] = site.SiteAlias.str();
    s["BottomBoard"] = Hex16(site.BottomBoard.UID).str();
    for (int i = 0; i < kReportSockets; i++) {
        for (const AdapterStat& a : site.Adapters[i]) {
            Json::Value c(Json::objectValue);
            c["SKTIdx"] = i + 1;
            c["AdpSN"] = Hex16(a.AdapterSN).str();
            c["Current"] = Json::UInt(a.Current);
            c["Limited"] = Json::UInt(a.Limit);
            c["FailCnt"] = Json::UInt(a.FailCount);
            s["AdpCounter"].append(c);
        }
    }
    return s;
}

// "OverallStatistics"; live holds the connected counterpart of each site (or none).
Json::Value Overall(const std::vector<SiteReport>& sites, const std::vector<const LiveCounters*>& live) {
    Json::Value o(Json::objectValue);
    int pass = 0, fail = 0;
    for (const SiteReport& s : sites) {
        pass += s.Pass;
        fail += s.Fail;
    }
    o["Pass"] = Json::UInt(pass);
    o["Fail"] = Json::UInt(fail);
    o["Total"] = Json::UInt(pass + fail);
    o["YieldRate"] = Yield(pass, fail).str();
    // live runs parallel to sites but may be shorter; BuildTaskDoneJson passes an empty list, and
    // every site then gets null.
    for (size_t i = 0; i < sites.size(); i++)
        o["SiteStatistics"].append(SiteStatistics(sites[i], i < live.size() ? live[i] : nullptr));
    return o;
}

}  // namespace

// Copies the record under the lock so that callers can format, write files or talk to devices
// without holding it. With stamp set, the new time is also stored in m_info, so a later call
// without stamp hands out the time of the last stamped one.
void CReporter::Snapshot(ReportProjectTexts& info, std::vector<SiteReport>& sites, bool stamp) {
    const CString now = stamp ? Now() : CString();
    std::lock_guard<std::mutex> lock(m_lock);
    if (stamp) m_info.CurrentTime = now;
    info = m_info;
    sites.clear();
    sites.reserve(m_sites.size());
    for (const auto& [key, site] : m_sites) sites.push_back(site);
}

// Works in three steps: refresh and copy the live counters, take a snapshot of the record, then
// pair the two by serial number and build the document.
int CReporter::BuildReportJson(CString& out) {
    // The connected counterparts of the report's sites are asked for their bottom board
    // and adapter counters before anything of the record is read: no device command runs
    // under the reporter lock.
    std::vector<std::pair<CString, LiveCounters>> live;
    // With the setting off, live stays empty and the report holds recorded data only.
    if (GetDevMng().m_setting.CntInfoEn == 1) {
        std::vector<CString> keys;
        {
            // The inner scope releases the lock before the device commands and before Snapshot,
            // which locks the same non-recursive mutex and would otherwise hang.
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& [key, site] : m_sites) keys.push_back(site.SiteSN);
        }
        const std::vector<SitePtr> connected = GetDevMng().GetSites(QUEUE_CONNECTED);
        for (const CString& key : keys) {
            for (const SitePtr& site : connected) {
                if (!site || site->SN.CompareNoCase(key) != 0) continue;
                // Only a site with a device that is not released is asked. For the others the
                // counters they already hold are copied as they are.
                if (site->pDev && !IsSiteReleased(*site)) {
                    GetBottomBoardInfo(site->pDev);
                    site->pDev->CustomDoCmd(CounterTagFor(site.get()), 0, nullptr);
                }
                LiveCounters c;
                std::copy(std::begin(site->AdpCounter), std::end(site->AdpCounter), c.Counters);
                // Stored under the report's own serial number, not the device's. The two were
                // matched without regard to case, while the lookup further down compares exactly.
                live.emplace_back(key, c);
                break;
            }
        }
    }

    ReportProjectTexts info;
    std::vector<SiteReport> sites;
    // The record may have changed while the devices were asked; a site that is new since then
    // simply finds no live counters.
    Snapshot(info, sites, false);
    // Holds pointers into live, in the order of sites, so live must not grow or be reordered from
    // here until the document is built.
    std::vector<const LiveCounters*> liveOf;
    for (const SiteReport& s : sites) {
        const LiveCounters* found = nullptr;
        for (const auto& [key, c] : live)
            if (key == s.SiteSN) found = &c;
        liveOf.push_back(found);
    }

    Json::Value root(Json::objectValue);
    root["ReportTime"] = Now().str();
    root["BasicInformation"] = ProjectBlock(info);
    root["FileImport"] = FileImport(info);
    root["OverallStatistics"] = Overall(sites, liveOf);
    // Stays null when there are no sites; the first append turns it into an array.
    root["SktCounter"] = Json::Value(Json::nullValue);
    for (const SiteReport& s : sites) root["SktCounter"].append(SktCounter(s));
    out = StyledJson(root);
    return 0;
}

// Null ids or a null flag become empty texts, so the three members are always present. No device
// is asked, so the statistics carry recorded counters only.
int CReporter::BuildTaskDoneJson(const char* projectId, const char* sncId, const char* finishFlag, CString& out) {
    ReportProjectTexts info;
    std::vector<SiteReport> sites;
    Snapshot(info, sites, false);
    Json::Value root(Json::objectValue);
    root["ProjectID"] = projectId ? projectId : "";
    root["SNCID"] = sncId ? sncId : "";
    root["FinishFlag"] = finishFlag ? finishFlag : "";
    root["OverallStatistics"] = Overall(sites, {});
    out = StyledJson(root);
    return 0;
}

int CReporter::BuildProjectInfoJson(const char* projectId, CSysLog* sysLog, CString& out) {
    CString config;
    // Without a log, Config is still written, as an empty text.
    if (sysLog) sysLog->JoinLines(config);
    Json::Value root(Json::objectValue);
    const ReportProjectTexts texts = GetProjectTexts();
    root["BasicInformation"] = ProjectBlock(texts);
    root["Config"] = config.str();
    root["FileImport"] = FileImport(texts);
    root["ProjectID"] = projectId ? projectId : "";
    root["SKT1Pos"] = "LB";
    out = StyledJson(root);
    return 0;
}

// The same texts as ProjectBlock but directly at the root, without ProjectName, CurrentTime and
// CommandSequence. A new project text has to be added in both places if both documents should
// carry it.
void CReporter::BuildProjectInfoForServer(CString& out) {
    const ReportProjectTexts t = GetProjectTexts();
    Json::Value root(Json::objectValue);
    root["BuildVersion"] = t.BuildVersion.str();
    root["BuildTime"] = t.BuildTime.str();
    root["TimeWhenLoad"] = t.TimeWhenLoad.str();
    root["BuildOn"] = t.BuildOn.str();
    root["ChipName"] = t.ChipName.str();
    root["Package"] = t.Package.str();
    root["Adapter"] = t.Adapter.str();
    root["CheckSum"] = t.CheckSum.str();
    root["CheckSumType"] = t.CheckSumType.str();
    root["Description"] = t.Description.str();
    root["Author"] = t.Author.str();
    root["FuncMode"] = t.FuncMode.str();
    root["ExecPC"] = t.ExecPC.str();
    root["FileImport"] = FileImport(t);
    out = StyledJson(root);
}

// Supplies the loaded project's own log as the source of Config.
std::string CReporter::BuildProjectInfoJson(const char* projectId) {
    CString out;
    BuildProjectInfoJson(projectId, &ProjInfo().m_SysLog, out);
    return out.str();
}

// The result of the inner call is not needed, since it returns 0 in every case.
std::string CReporter::BuildTaskDoneJson(const char* projectId, const char* sncId, const char* finishFlag) {
    CString out;
    BuildTaskDoneJson(projectId, sncId, finishFlag, out);
    return out.str();
}

std::string CReporter::BuildProjectInfoForServer() {
    CString out;
    BuildProjectInfoForServer(out);
    return out.str();
}

// Counts on a copy from GetSiteReports, so the result is a picture of one moment and does not
// follow later changes.
std::map<std::string, int> CReporter::CollectFailureCounts() const { return FailureCounts(GetSiteReports()); }
