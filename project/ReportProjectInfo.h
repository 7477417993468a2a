// The production report lives above this layer; project code hands it the project
// information texts through this interface, and the loaded project asks it for the event
// data and the report of a project that ends. The report installs its implementation at
// start; without one (tests, tools) the texts go nowhere. Operations have empty defaults
// so that an implementation overrides only what it keeps.
#pragma once
#include <string>

#include "platform/CString.h"

class CLogMsg;

class IReportProjectInfo {
public:
    virtual ~IReportProjectInfo() = default;
    // The chip of the project just read: maker, chip name, package and adapter.
    virtual void SetChipTexts(const char* /*maker*/, const char* /*chipName*/,
                              const char* /*package*/, const char* /*adapter*/) {}
    // The buffer checksum of the options just read: its value text and checksum type name.
    virtual void SetChecksumTexts(const char* /*checksum*/, const char* /*checksumType*/) {}

    // A project load starts: the report of the previous project is dropped.
    virtual void Reset() {}
    // The project at that path was read.
    virtual void SetProjectLoaded(const char* /*path*/) {}
    // The logger the report writes its lines to (the project logger); not owned.
    virtual void SetLogger(CLogMsg* /*log*/) {}
    // The project's imported files as the report shows them: the JSON text of the
    // "FileImport" value ("" when the project records none) and the HTML section.
    virtual void SetFileImports(const std::string& /*json*/, const std::string& /*html*/) {}
    // The build information the project carries (tag PROJINFO).
    virtual void SetBuildInfo(const char* /*version*/, const char* /*time*/, const char* /*author*/,
                              const char* /*buildOn*/, const char* /*description*/) {}
    // The project-load event data (JSON) with the given project id.
    virtual std::string BuildProjectInfoJson(const char* /*projectId*/) { return {}; }
    // The task-done event data (JSON).
    virtual std::string BuildTaskDoneJson(const char* /*projectId*/, const char* /*sncId*/,
                                          const char* /*finishFlag*/) { return {}; }
    // The project information a remote client receives with the extended project info.
    virtual std::string BuildProjectInfoForServer() { return {}; }
    // Saves the report of the project that ends; reportPath receives the file written.
    // 0 saved, -1 failed, other values: nothing to save.
    virtual int SaveReport(const char* /*projectName*/, int /*autoSave*/, int /*saveAlone*/,
                           int /*format*/, CString& /*reportPath*/) { return 1; }
};

// Installs the report's implementation (null removes it); not owned.
void SetReportProjectInfo(IReportProjectInfo* sink);
// The installed implementation, or null.
IReportProjectInfo* GetReportProjectInfo();
