// Saving the report of a project that ends: the HTML report (a file of its own or a block
// of the day's log), the JSON report file, and the customer's own report made by the
// custom report library that ReportLib/ReportConfig.json names.
#include <dlfcn.h>
#include <json/json.h>

#include <cstdio>
#include <new>
#include <memory>

#include "devices/sites/DevMng.h"
#include "foundation/HtmlLogWriter.h"
#include "foundation/JsonText.h"
#include "foundation/LogMsg.h"
#include "jobs/reports/CustomReport.h"
#include "jobs/reports/Reporter.h"
#include "platform/Files.h"
#include "platform/Time.h"

namespace {

CString FileStamp() {
    const LocalTime t = GetLocalTime();
    return CString::Formatted("%d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

std::string ReportFilePath(const std::string& title, const char* extension) {
    return fsx::Join(fsx::ProgramFolder(), "log/Report/" + title + "_Report[" + FileStamp().str() + "]." + extension);
}

bool WriteWhole(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
    return std::fclose(f) == 0 && ok;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

}  // namespace

std::string CustomReportLibraryPath(const std::string& customName) {
    if (!fsx::IsPlainBaseName(customName)) return {};
    return fsx::Join(fsx::ProgramFolder(), "ReportLib/lib" + Lower(customName) + ".so");
}

int RunCustomReport(const std::string& jsonReportPath) {
    CDevMng& log = GetDevMng();
    const std::string configPath = fsx::Join(fsx::ProgramFolder(), "ReportLib/ReportConfig.json");
    if (!fsx::Exists(configPath)) {
        log.Log(LOG_WARNING, "%s", "ReportConfig.json Not Exist");
        return -2;
    }
    std::FILE* f = fsx::IsFile(configPath) ? std::fopen(configPath.c_str(), "rb") : nullptr;
    if (!f) return -3;
    std::string config;
    try {
        std::fseek(f, 0, SEEK_END);
        const long length = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        config.resize(length > 0 ? size_t(length) : 0);
        config.resize(std::fread(config.data(), 1, config.size(), f));
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        return -4;
    } catch (const std::length_error&) {
        std::fclose(f);
        return -4;
    }
    std::fclose(f);

    Json::Value root;
    if (!jsontext::Parse(config.c_str(), root)) return -5;
    std::string name;
    if (root.isObject() && root["CustomName"].isString()) name = root["CustomName"].asString();

    // A name that is not a plain file name never reaches a path: it cannot be loaded.
    const std::string libraryPath = CustomReportLibraryPath(name);
    void* library = libraryPath.empty() ? nullptr : dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return -100;
    auto create = reinterpret_cast<NV_CreateCustomReportFn>(dlsym(library, kCustomReportExport));
    if (!create) {
        dlclose(library);
        return -101;
    }
    const int result = create(jsonReportPath.c_str(), config.c_str());
    if (result == 0) {
        // The configuration serves one report: the next save makes one again only when
        // something has written a new configuration meanwhile.
        fsx::RemoveFile(configPath);
        log.Log(LOG_WARNING, "%s", ("Report Save Success, Report=" + jsonReportPath).c_str());
    } else {
        log.Log(LOG_ERROR, "%s", ("Report Save Failed, Report=" + jsonReportPath).c_str());
    }
    dlclose(library);
    return result;
}

int CReporter::SaveReport(const char* projectTitle, int autoSave, int saveAlone, int format, CString& htmlPath) {
    htmlPath.Empty();
    if (autoSave == 0) return 1;
    if (saveAlone == 0) {
        std::shared_ptr<CHtmlLogWriter> main = GetMainLogWriter();
        return main && AppendHtmlReportToLog(main.get()) == 0 ? 0 : -1;
    }

    // The title comes from a project file's name: only its last path piece names a file.
    const std::string title = fsx::BaseName(projectTitle ? projectTitle : "");
    if (!fsx::IsPlainBaseName(title)) return -1;

    const std::string htmlFile = ReportFilePath(title, "html");
    htmlPath = CString(htmlFile);
    // A fresh program folder has no report folder yet: made here, as the log folders are.
    const std::string folder = fsx::Join(fsx::ProgramFolder(), "log/Report");
    if (!fsx::IsDir(folder) && !fsx::MakeDirs(folder)) return -1;
    int htmlResult = -1;
    {
        CHtmlLogWriter writer;
        if (writer.Open(htmlFile.c_str(), 1) == 1 && WriteHtmlReportFile(&writer) == 0) htmlResult = 0;
    }
    if (format != 1) return htmlResult;

    CString json;
    BuildReportJson(json);
    const std::string jsonFile = ReportFilePath(title, "json");
    if (!WriteWhole(jsonFile, json.str())) return -1;

    const int custom = RunCustomReport(jsonFile);
    // The JSON report and the custom report do not make up for a failed HTML report.
    return htmlResult != 0 ? -1 : custom;
}
