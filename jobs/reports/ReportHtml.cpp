// The HTML report: a file of its own opened from the report template, or a collapsed
// block of the day's HTML log. Every piece goes through the writer's AppendHtml, so the
// file is a complete document after each one. All texts from the record are escaped.
#include <string>
#include <vector>

#include "foundation/HtmlLogWriter.h"
#include "jobs/reports/ReportFormat.h"
#include "jobs/reports/Reporter.h"

using namespace reportfmt;

namespace {

// Starts with a space because Row sets it directly behind the tag name; without it the name and
// the attribute would run together.
const char* const kShade = " style=\"background:#DDDDDD;\"";

// Title, Row and TwoColumns insert what they get as it is, so record text has to pass through here
// first. Numbers and hex texts need no escaping.
std::string Esc(const CString& text) { return HtmlEscape(text.view()); }
std::string Num(int value) { return std::to_string(value); }

// A section title (10 pt) over a wide 3 px rule, or a sub-table title (8 pt) over a
// narrower 1 px rule.
std::string Title(const std::string& html, bool sub) {
    // The html argument goes in unescaped so that callers can mix in entities such as those of
    // Nbsp5; they escape the record texts themselves before joining the pieces.
    std::string s = "<table><tr><td style=\"font:";
    s += sub ? "8pt" : "10pt";
    s += " Consolas; font-weight:bold; border:none;\">" + html + "</td></tr></table>\r\n";
    s += sub ? "<hr style=\"height:1px; width:60%; margin-left:0; border:none; background-color:#0189B4;\"/>\r\n"
             : "<hr style=\"height:3px; width:90%; margin-left:0; border:none; background-color:#0189B4;\"/>\r\n";
    return s;
}

// Builds one table row from cells that are already HTML. The shade is set on each cell, not on the
// row, and tag names both the opening and closing element, which is how HeaderRow gets its th
// cells from the same code.
std::string Row(const std::vector<std::string>& cells, bool shaded = false, const char* tag = "td") {
    std::string s = "<tr>";
    for (const std::string& c : cells) {
        s += std::string("<") + tag + (shaded ? kShade : "") + ">" + c + "</" + tag + ">";
    }
    return s + "</tr>\r\n";
}

std::string HeaderRow(const std::vector<std::string>& cells) { return Row(cells, false, "th"); }

// The rows come out in the order given, since the pairs are held in a vector. Labels are literals
// and go in as they stand; values must already be escaped.
std::string TwoColumns(const std::vector<std::pair<const char*, std::string>>& rows) {
    std::string s = "<table>\r\n";
    for (const auto& [label, value] : rows) s += Row({label, value});
    return s + "</table>\r\n";
}

std::string Nbsp5() { return "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"; }

// The title row of the report with the time it was made.
std::string HeaderTitle() {
    // The result of Now is inserted without Esc: escaping it would turn the entity passed to it
    // into visible text.
    return "<table><tr><td style=\"font:12pt Consolas; font-weight:bold; border:none;\">Project Report " +
           Now("&nbsp;").str() + "</td></tr></table>\r\n<hr/>\r\n";
}

std::string BasicInformation(const ReportProjectTexts& t) {
    return Title("Project Basic Information", false) +
           TwoColumns({{"Project Name:", Esc(t.ProjectName)},
                       {"Build Version:", Esc(t.BuildVersion)},
                       {"Build Time:", Esc(t.BuildTime)},
                       {"Time When Loaded:", Esc(t.TimeWhenLoad)},
                       {"Current Time:", Esc(t.CurrentTime)},
                       {"Build On:", Esc(t.BuildOn)},
                       {"ChipName:", Esc(t.ChipName)},
                       {"Package:", Esc(t.Package)},
                       {"Adapter:", Esc(t.Adapter)},
                       {"CheckSum:", Esc(t.CheckSum)},
                       {"CheckSum Type:", Esc(t.CheckSumType)},
                       {"Description:", Esc(t.Description)},
                       {"Author:", Esc(t.Author)},
                       {"FuncMode:", Esc(t.FuncMode)},
                       {"ExecPC:", Esc(t.ExecPC)},
                       {"Command Sequence:", Esc(t.CommandSequence)}});
}

// The total and the yield are worked out here from the two counters, so they cannot disagree with
// them: pass 95 and fail 5 give a total of 100.
std::string Totals(int pass, int fail) {
    return TwoColumns({{"Pass:", Num(pass)}, {"Fail:", Num(fail)}, {"Total:", Num(pass + fail)},
                       {"YieldRate:", Yield(pass, fail).str()}});
}

// Sums the counters of all sites, so sites with 40/2 and 55/3 give pass 95, fail 5 and total 100.
// The failure table is left out when the map is empty; otherwise its rows follow the map's order,
// sorted by message text.
std::string Overall(const std::vector<SiteReport>& sites, const std::map<std::string, int>& failures) {
    int pass = 0, fail = 0;
    for (const SiteReport& s : sites) {
        pass += s.Pass;
        fail += s.Fail;
    }
    std::string h = Title("Overall Statistics", false) + Totals(pass, fail);
    if (!failures.empty()) {
        h += Title("All Failure Information", true);
        h += "<table class=\"subtbl\">\r\n" + HeaderRow({"ErrMsg", "Counter"});
        for (const auto& [text, count] : failures) h += Row({HtmlEscape(text), Num(count)}, true);
        h += "</table>\r\n";
    }
    return h;
}

std::string AdapterName(uint64_t sn) { return "ADP[" + Hex16(sn).str() + "]"; }

// Three blocks for one site: its totals with the bottom board, a table of sockets with their
// adapters, and the error codes of the sockets that failed.
std::string SiteStatistics(const SiteReport& site) {
    std::string h = Title("SiteSN:" + Esc(site.SiteSN) + Nbsp5() + "SitiAlias:" + Esc(site.SiteAlias) + " " + Nbsp5() +
                              "Statistics",
                          false);
    const BottomBoardInfo& b = site.BottomBoard;
    // kNoAdapterSN as UID marks a site without a bottom board, and then neither its name nor its
    // number is shown.
    const std::string board =
        b.UID == kNoAdapterSN ? std::string("None") : Esc(BoardName(b.Name)) + "[" + Hex16(b.UID).str() + "]";
    h += TwoColumns({{"Pass:", Num(site.Pass)},
                     {"Fail:", Num(site.Fail)},
                     {"Total:", Num(site.Pass + site.Fail)},
                     {"YieldRate:", Yield(site.Pass, site.Fail).str()},
                     {"Bottom Board:", board}});

    h += Title("SKT Statistics", true);
    // A site whose chips were numbered gets a column with each socket's last number.
    const bool numbered = site.HasSerialNumbers();
    // Header, socket and adapter rows all pass through here, so they keep the same number of
    // cells: six when the site is numbered, five when it is not. A row added to this table must do
    // the same or its columns shift.
    const auto cells = [numbered](std::vector<std::string> row, std::string last) {
        if (numbered) row.push_back(std::move(last));
        return row;
    };
    h += "<table class=\"subtbl\">\r\n" +
         HeaderRow(cells({"SKT Index", "AdapterSN", "Pass", "Failed", "Total"}, "Last SN"));
    // The site's own socket count is capped at kReportSockets, the bound the other loops use for
    // the per-socket data.
    const int sockets = std::min(site.SocketCount, kReportSockets);
    for (int i = 0; i < sockets; i++) {
        // Both start at zero for each socket, so nothing carries over from the one before.
        int pass = 0, fail = 0;
        CReporter::SumSocket(site, i, pass, fail);
        // Sockets are counted from 0 in the record and from 1 in the report, so index 0 reads
        // SKT[1]. A negative LastSN means no number and leaves the cell empty. The shaded row sums
        // up the socket; its adapters follow unshaded.
        h += Row(cells({"SKT[" + Num(i + 1) + "]", "", Num(pass), Num(fail), Num(pass + fail)},
                       site.LastSN[i] >= 0 ? Num(site.LastSN[i]) : std::string()),
                 true);
        for (const AdapterStat& a : site.Adapters[i])
            h += Row(cells({"", AdapterName(a.AdapterSN), Num(a.Pass), Num(a.Fail), Num(a.Pass + a.Fail)}, ""));
    }
    h += "</table>\r\n";

    h += Title("Fail Status", true);
    h += "<table class=\"subtbl\">\r\n" + HeaderRow({"SKT Index", "AdapterSN", "ErrNo", "Counter", "ErrMsg"});
    // Runs over every recorded socket, not just the first SocketCount: with a count of 4, failures
    // held at index 5 are still listed, as SKT[6].
    for (int i = 0; i < kReportSockets; i++) {
        int pass = 0, fail = 0;
        CReporter::SumSocket(site, i, pass, fail);
        if (fail <= 0) continue;
        h += Row({"SKT[" + Num(i + 1) + "]", "", "", "", ""}, true);
        for (const AdapterStat& a : site.Adapters[i]) {
            // An adapter without error codes would only add a heading with nothing below it.
            if (a.ErrCodes.empty()) continue;
            h += Row({"", AdapterName(a.AdapterSN), "", "", ""}, true);
            for (const auto& [word, count] : a.ErrCodes)
                h += Row({"", "", CString::Formatted("0x%04X", word).str(), Num(count), Esc(ErrMsg(word))});
        }
    }
    return h + "</table>\r\n";
}

// One flat table with a row per adapter across all sockets; the socket is not named. The board's
// UID is printed as hex in every case, also when it is kNoAdapterSN.
std::string AdaptersInformation(const SiteReport& site) {
    std::string h = Title("SiteSN:" + Esc(site.SiteSN) + Nbsp5() + "SitiAlias:" + Esc(site.SiteAlias) + Nbsp5() +
                              "Adapters Information" + Nbsp5() + "BtmBoard:" + Hex16(site.BottomBoard.UID).str(),
                          false);
    h += "<table class=\"subtbl\">\r\n" + HeaderRow({"AdapterSN", "Current Counter", "Total Counter", "Fail Counter"});
    for (int i = 0; i < kReportSockets; i++)
        for (const AdapterStat& a : site.Adapters[i])
            h += Row({AdapterName(a.AdapterSN), Num(int(a.Current)), Num(int(a.Limit)), Num(int(a.FailCount))}, true);
    return h + "</table>\r\n";
}

}  // namespace

namespace {

// The sections both forms share, each one append.
int AppendSections(CHtmlLogWriter& w, const ReportProjectTexts& info, const std::vector<SiteReport>& sites,
                   const std::map<std::string, int>& failures) {
    // The first append that fails ends the report with -1, and later sections are not tried. The
    // caller still has to close the divisions it opened.
    if (!w.AppendHtml(BasicInformation(info))) return -1;
    // The loaded project's imported files, as the project layer lays them out.
    if (!info.FileImportHtml.empty() && !w.AppendHtml(info.FileImportHtml)) return -1;
    if (!w.AppendHtml(Overall(sites, failures))) return -1;
    // Two passes over the sites, so that all statistics stand together before the first adapter
    // table.
    for (const SiteReport& s : sites)
        if (!w.AppendHtml(SiteStatistics(s))) return -1;
    for (const SiteReport& s : sites)
        if (!w.AppendHtml(AdaptersInformation(s))) return -1;
    return 0;
}

}  // namespace

// Needs a writer that is already open; a null one gives -38. The record is copied by Snapshot
// first, and the failure counts come from that same copy, so totals and failure table match even
// if production goes on while the file is written.
int CReporter::WriteHtmlReportFile(CHtmlLogWriter* writer) {
    if (!writer) return -38;
    ReportProjectTexts info;
    std::vector<SiteReport> sites;
    Snapshot(info, sites, true);
    const std::map<std::string, int> failures = FailureCounts(sites);
    if (!writer->AppendHtml("<div class=\"projectreport\">\r\n" + HeaderTitle())) return -1;
    // Kept rather than returned at once, because the closing append below must run first.
    const int r = AppendSections(*writer, info, sites, failures);
    // The division is closed even after a failed section, so the file stays well formed.
    if (!writer->AppendHtml("</div>\r\n")) return -1;
    return r;
}

int CReporter::AppendHtmlReportToLog(CHtmlLogWriter* writer) {
    if (!writer) return -38;
    ReportProjectTexts info;
    std::vector<SiteReport> sites;
    Snapshot(info, sites, true);
    const std::map<std::string, int> failures = FailureCounts(sites);
    // Opens two divisions: the outer one holds the time and the section header, the inner one
    // starts hidden and holds the report itself.
    std::string head = "<div class=\"projectreport\">\r\n<p class=\"logtime\">[" + Now().str() +
                       "]&nbsp;</p><p class=\"SectionHeader button\"><span>+</span>Project Report</p>\r\n"
                       "<div style=\"display:none;\">\r\n" +
                       HeaderTitle();
    if (!writer->AppendHtml(head)) return -1;
    const int r = AppendSections(*writer, info, sites, failures);
    // Closes both divisions from the head, also after a failed section; otherwise whatever the log
    // gets next would end up inside the hidden block.
    if (!writer->AppendHtml("</div>\r\n</div>\r\n")) return -1;
    return r;
}
