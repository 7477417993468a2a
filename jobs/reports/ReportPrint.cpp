// The text reports, line by line through IReportlog: the run-status text (brief or
// detailed) and the reporter window's text of all sites.
#include <string>

#include "jobs/reports/ReportFormat.h"
#include "jobs/reports/ReportLog.h"
#include "jobs/reports/Reporter.h"

using namespace reportfmt;

namespace {

const std::string kStars(69, '*');
const std::string kDashes(69, '-');

// Every text is passed as an argument, never as the format, so a percent sign in a description
// prints as it is. Print drops an overlong line whole, so a very long command sequence loses its
// label too.
void Banner(IReportlog& out, const ReportProjectTexts& t) {
    out.Print("%s", kStars.c_str());
    out.Print("%s", "**************     Project Basic Information   **********************");
    out.Print("%s", kStars.c_str());
    out.Print("Project Name      : %s", t.ProjectName.GetString());
    out.Print("Build Version     : %s", t.BuildVersion.GetString());
    out.Print("Build Time        : %s", t.BuildTime.GetString());
    out.Print("Time When Loaded  : %s", t.TimeWhenLoad.GetString());
    out.Print("Current Time      : %s", t.CurrentTime.GetString());
    out.Print("Build On          : %s", t.BuildOn.GetString());
    out.Print("ChipName          : %s", t.ChipName.GetString());
    out.Print("Package           : %s", t.Package.GetString());
    out.Print("Adapter           : %s", t.Adapter.GetString());
    out.Print("CheckSum          : %s", t.CheckSum.GetString());
    out.Print("CheckSum Type     : %s", t.CheckSumType.GetString());
    out.Print("Description       : %s", t.Description.GetString());
    out.Print("Author            : %s", t.Author.GetString());
    out.Print("FuncMode          : %s", t.FuncMode.GetString());
    out.Print("ExecPC            : %s", t.ExecPC.GetString());
    out.Print("Command Sequence  : %s", t.CommandSequence.GetString());
}

void SiteHead(IReportlog& out, const SiteReport& site) {
    out.Print("SiteSN       : %s    SiteAlias : %s", site.SiteSN.GetString(), site.SiteAlias.GetString());
    // The counters are left-aligned in eight places, which keeps the columns in line up to eight
    // digits.
    out.Print("Gross        : Pass=%-8d  Fail=%-8d  Total=%-8d", site.Pass, site.Fail, site.Pass + site.Fail);
    if (site.BottomBoard.UID == kNoAdapterSN)
        out.Print("%s", "Bottom Board : None");
    else
        out.Print("Bottom Board : %s[%016llX]", BoardName(site.BottomBoard.Name).GetString(),
                  (unsigned long long)site.BottomBoard.UID);
}

// One line per socket, numbered from 1, each followed by its adapters. The count is capped at
// kReportSockets, the bound of the per-socket data.
void Sockets(IReportlog& out, const SiteReport& site) {
    const int sockets = std::min(site.SocketCount, kReportSockets);
    for (int i = 0; i < sockets; i++) {
        int pass = 0, fail = 0;
        CReporter::SumSocket(site, i, pass, fail);
        // With the number of the last chip the socket passed with one.
        if (site.LastSN[i] >= 0)
            out.Print("SKT[%d]   Pass=%-8d  Fail=%-8d  Total=%-8d  LastSN=%d", i + 1, pass, fail, pass + fail,
                      int(site.LastSN[i]));
        else
            out.Print("SKT[%d]   Pass=%-8d  Fail=%-8d  Total=%-8d", i + 1, pass, fail, pass + fail);
        for (const AdapterStat& a : site.Adapters[i])
            out.Print("         ADP[%016llX]   Pass=%-8d  Fail=%-8d  Total=%-8d", (unsigned long long)a.AdapterSN,
                      a.Pass, a.Fail, a.Pass + a.Fail);
    }
}

// The heading is printed even when nothing failed. All kReportSockets are looked at, and within a
// failed socket every adapter is named, also one without error codes.
void FailStatus(IReportlog& out, const SiteReport& site) {
    out.Print("%s", "Fail Status:");
    for (int i = 0; i < kReportSockets; i++) {
        int pass = 0, fail = 0;
        CReporter::SumSocket(site, i, pass, fail);
        if (fail <= 0) continue;
        out.Print("SKT[%d]", i + 1);
        for (const AdapterStat& a : site.Adapters[i]) {
            out.Print("    ADP[%016llX]", (unsigned long long)a.AdapterSN);
            for (const auto& [word, count] : a.ErrCodes)
                out.Print("         ErrNo=0x%04X   Counter=%-6d ErrMsg=%s", word, count, ErrMsg(word).GetString());
        }
    }
}

}  // namespace

// A null log is not an error: nothing is printed and the result is 0, as it is in every other
// case.
int CReporter::PrintSiteReport(IReportlog* out, bool detail) {
    if (!out) return 0;
    ReportProjectTexts info;
    std::vector<SiteReport> sites;
    // detail doubles as the stamp flag. Only the detailed text shows the current time, so the
    // brief one leaves the stored time untouched.
    Snapshot(info, sites, detail);
    if (detail) {
        Banner(*out, info);
        for (const SiteReport& site : sites) {
            out->Print("%s", kStars.c_str());
            SiteHead(*out, site);
            Sockets(*out, site);
            out->Print("%s", kDashes.c_str());
            FailStatus(*out, site);
        }
        return 0;
    }
    // The brief text has just the two totals over all sites and one line per failure message, for
    // example "Total Pass: 95", "Total Fail: 5" and then each message with its count.
    int pass = 0, fail = 0;
    for (const SiteReport& site : sites) {
        pass += site.Pass;
        fail += site.Fail;
    }
    out->Print("Total Pass: %-8d", pass);
    out->Print("Total Fail: %-8d", fail);
    for (const auto& [text, count] : FailureCounts(sites)) out->Print("%s:%d", text.c_str(), count);
    return 0;
}

// Differs from the detailed form of PrintSiteReport by the AllSite line ahead of the sites and by
// more separators. It always stamps the current time.
int CReporter::PrintAllSiteReport(IReportlog* out) {
    if (!out) return 0;
    ReportProjectTexts info;
    std::vector<SiteReport> sites;
    // All printing works on this copy, so a slow window or file does not hold up the code that
    // records results.
    Snapshot(info, sites, true);
    Banner(*out, info);
    // The sites are gone through twice because their sum is printed before the first of them.
    int pass = 0, fail = 0;
    for (const SiteReport& site : sites) {
        pass += site.Pass;
        fail += site.Fail;
    }
    out->Print("%s", kStars.c_str());
    out->Print("AllSite: Pass=%-8d  Fail=%-8d  Total=%-8d", pass, fail, pass + fail);
    out->Print("%s", kStars.c_str());
    // Each site is framed by its own star lines above and below, so two neighbouring sites are
    // parted by two of them.
    for (const SiteReport& site : sites) {
        out->Print("%s", kStars.c_str());
        SiteHead(*out, site);
        out->Print("%s", kDashes.c_str());
        Sockets(*out, site);
        out->Print("%s", kDashes.c_str());
        FailStatus(*out, site);
        out->Print("%s", kStars.c_str());
    }
    return 0;
}
