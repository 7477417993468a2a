/*
 * Saves adapter counters to a file and turns a JSON notification document into text for the
 * operator. The notification text grows line by line through Line, so an early return still leaves
 * the lines added so far. The exporter accessor shares nothing with either.
 */
#include "jobs/reports/AdapterCounterFile.h"

#include <json/json.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "devices/production/AdapterCounters.h"
#include "jobs/reports/ReportLog.h"

int SaveAdapterCounterFile(const char* path, const std::vector<SiteInfo*>& sites) {
    CReporterFile file;
    if (file.Open(path) != 0) return -1;
    // The fixed format keeps a percent sign inside a line from being read as a conversion.
    for (const CString& line : BuildCounterFileLines(sites)) file.Print("%s", line.GetString());
    file.Close();
    return 0;
}

namespace {
// One line into the text; 1023 characters or more are dropped.
void Line(CString& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Line(CString& text, const char* format, ...) {
    char buffer[1024] = {};
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buffer, sizeof(buffer), format, ap);
    va_end(ap);
    if (n < 0 || n >= 1023) return;
    text += buffer;
    text += "\r\n";
}
}  // namespace

CString BuildOverWarningText(const std::string& document) {
    CString text;
    const CString stars('*', 73);
    Line(text, "%s", stars.GetString());
    Line(text, "%s", "********************  Adapter Counter Notification   ********************");
    Line(text, "%s", stars.GetString());
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Looking up a member by name needs an object, so any other root stops here with only the
    // banner in the text.
    if (!reader->parse(document.data(), document.data() + document.size(), &root, &errors) || !root.isObject())
        return text;
    const Json::Value& info = root["AdapterInfo"];
    if (!info.isArray()) return text;
    for (const Json::Value& site : info) {
        Line(text, "SiteSN:%-16s , Alias:%s", site["SiteSN"].asString().c_str(), site["SiteAlias"].asString().c_str());
        int k = 0;
        for (const Json::Value& a : site["Adapters"]) {
            // The number is hexadecimal text: "00AB" parses to 171 and prints as AB, without
            // leading zeros.
            const unsigned long long sn = std::strtoull(a["ADPSN"].asString().c_str(), nullptr, 16);
            Line(text, "    SKT%d [ %llX ] Current:%-8d, Limited:%-8d, FailCount:%-8d, Warning:%-6d", ++k, sn,
                 a["CurrentCnt"].asInt(), int(a["LimitCnt"].asInt64()), a["FailCnt"].asInt(), a["MaxNotify"].asInt());
        }
        Line(text, "%s", "\r\n");
    }
    return text;
}

// The static is made on the first call and returned by reference, so assigning to the result
// installs the exporter for later callers.
AdapterSNExportFn& AdapterSNExporter() {
    static AdapterSNExportFn fn;
    return fn;
}
