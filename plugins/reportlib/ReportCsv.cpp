// The reference custom report library (libreportcsv.so, "CustomName": "ReportCsv"): a CSV
// summary of the JSON report, one line for all sites and one per site.
//
// Configuration members of its own:
//   "OutputFile"  where the summary goes; a relative path is taken from the JSON report's
//                 folder. Without it: the JSON report's path with ".csv" in place of
//                 ".json".
// Results: 0 written; 1 the configuration is not a JSON object; 2 the JSON report cannot
// be read or is not a report; 3 the summary cannot be written.
#include <json/json.h>

#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "plugins/reportlib/ReportLib.h"

namespace {

std::string Folder(const std::string& path) {
    const size_t at = path.find_last_of('/');
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

bool Parse(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    // Nesting past this is refused as unreadable; the library throws past its own limit.
    builder["stackLimit"] = 64;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

// A CSV field: quoted when it holds a comma, a quote or a line break.
std::string Field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string s = "\"";
    for (char c : text) {
        if (c == '"') s += '"';
        s += c;
    }
    return s + "\"";
}

std::string Line(const std::string& sn, const std::string& alias, const Json::Value& stats) {
    return Field(sn) + "," + Field(alias) + "," + std::to_string(stats["Pass"].asUInt()) + "," +
           std::to_string(stats["Fail"].asUInt()) + "," + std::to_string(stats["Total"].asUInt()) + "," +
           Field(stats["YieldRate"].asString()) + "\r\n";
}

}  // namespace

extern "C" int NV_CreateCustomReport(const char* jsonReportPath, const char* configText) {
    Json::Value config;
    if (!configText || !Parse(configText, config) || !config.isObject()) return 1;
    if (!jsonReportPath) return 2;
    std::ifstream in(jsonReportPath, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Json::Value report;
    if (!in || !Parse(text.str(), report) || !report.isObject() || !report["OverallStatistics"].isObject()) return 2;

    const std::string reportPath = jsonReportPath;
    std::string output;
    if (config["OutputFile"].isString() && !config["OutputFile"].asString().empty()) {
        output = config["OutputFile"].asString();
        if (output[0] != '/') output = Folder(reportPath) + output;
    } else {
        const size_t dot = reportPath.rfind(".json");
        output = (dot == std::string::npos ? reportPath : reportPath.substr(0, dot)) + ".csv";
    }

    const Json::Value& overall = report["OverallStatistics"];
    std::string csv = "SiteSN,SiteAlias,Pass,Fail,Total,YieldRate\r\n";
    csv += Line("All", "", overall);
    for (const Json::Value& site : overall["SiteStatistics"])
        csv += Line(site["SiteSN"].asString(), site["SiteAlias"].asString(), site);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << csv;
    out.flush();
    return out ? 0 : 3;
}
