// Parameter-driven chip settings of a project being created: the pending Config, Option,
// DriverVoltage and DriverTime parameters adjust the chip's defaults, one operation per
// kind. Each takes the parameters of its kind in order, logs a pass or fail line per
// parameter, stops at the first failure (with that parameter's code; the rest of the kind
// stays pending) and writes the outcome into a stream for the project file.
#pragma once
#include <cstdint>
#include <string>

#include "plugins/kadrel/Kadrel.h"
#include "project/ProjInfo.h"
#include "project/StdMesCfg.h"

class CSerial;

// The driver-configuration library (libkadrel.so of the program folder) with its context,
// for one use: loaded by the constructor, freed by the destructor.
class CDriverConfig {
public:
    explicit CDriverConfig(CProjInfo& project);
    ~CDriverConfig();
    CDriverConfig(const CDriverConfig&) = delete;
    CDriverConfig& operator=(const CDriverConfig&) = delete;

    bool Loaded() const { return m_lib != nullptr; }
    // 1 = defaults filled; -3 without the export (or the library), else the library's answer.
    int GetDefaults();
    // One Config parameter: sram[<start>-<end>] (decimal, inside the block), dram[<start>-
    // <end>] (hexadecimal buffer addresses), sramorgchksum, dramorgchksum; the value is
    // hexadecimal text, two digits a byte, in the order written. 0, -3, -13 or -101.
    int SetConfigProperty(const CString& name, const CString& value);
    // Empties the stream and writes the 1,024-byte block; 0.
    int GetConfigBlock(CSerial& stream) const;

    DlgConfigContext ctx{};

private:
    CProjInfo& m_proj;
    void* m_lib = nullptr;
};

// <folder>/bin/<driver file in lower case, ".ko" -> ext>
std::string ChipDriverFile(const std::string& kestroFolder, const ChipInfo& chip, const char* ext);

// Config: the driver's defaults for the chip's buffer description, then the Config
// parameters; the block goes to the stream and into the project. Without a buffer
// description: "No Config Need To Be Set" (warning), 0, nothing changes.
int SetConfigProperties(CProjInfo& project, const std::string& kestroFolder, const ChipInfo& chip, CSerial& stream);
// Option: the chip options' defaults, the Option parameters, then the buffer checksum by the
// chip's checksum plug-in (a failure gives -38, the options are still written).
int SetOptionProperties(CProjInfo& project, const StdMesCfg& cfg, const ChipInfo& chip, CSerial& stream);
// DriverVoltage / DriverTime: the parameters on the project's settings as they stand;
// *applied tells whether any was, and only then the settings are written.
int SetDriverVoltageProperties(bool* applied, CProjInfo& project, CChipDrvVoltage& voltage, CSerial& stream);
int SetDriverTimeProperties(bool* applied, CProjInfo& project, CChipDrvTime& timing, CSerial& stream);
// The SYSTEM record from <folder>/packetcfg.ini; 0, or -38.
int GetSystemInfo(CProjInfo& project, const std::string& kestroFolder, CSysCfg& record, CSerial& stream);
