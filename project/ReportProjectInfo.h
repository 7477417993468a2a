// The production report lives above this layer; project code hands it the project
// information texts through this interface. The report installs its implementation at
// start; without one (tests, tools) the texts go nowhere. Operations have empty defaults
// so that an implementation overrides only what it keeps.
#pragma once

class IReportProjectInfo {
public:
    virtual ~IReportProjectInfo() = default;
    // The chip of the project just read: maker, chip name, package and adapter.
    virtual void SetChipTexts(const char* /*maker*/, const char* /*chipName*/,
                              const char* /*package*/, const char* /*adapter*/) {}
    // The buffer checksum of the options just read: its value text and checksum type name.
    virtual void SetChecksumTexts(const char* /*checksum*/, const char* /*checksumType*/) {}
};

// Installs the report's implementation (null removes it); not owned.
void SetReportProjectInfo(IReportProjectInfo* sink);
// The installed implementation, or null.
IReportProjectInfo* GetReportProjectInfo();
