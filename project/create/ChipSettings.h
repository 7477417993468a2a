// Parameter-driven chip settings of a project being created: the pending Config, Option,
// DriverVoltage and DriverTime parameters adjust the chip's defaults, one operation per
// kind. Each takes the parameters of its kind in order, logs a pass or fail line per
// parameter, stops at the first failure (with that parameter's code; the rest of the kind
// stays pending) and writes the outcome into a stream for the project file.
#pragma once
#include <cstdint>
#include <string>

#include "project/ProjInfo.h"
#include "project/StdMesCfg.h"

class CSerial;

// <folder>/bin/<driver file in lower case, ".ko" -> ext>
std::string ChipDriverFile(const std::string& kestroFolder, const ChipInfo& chip, const char* ext);

// Config: the driver-configuration library's (CDlgSpc, project/ChipDlgLibs.h) defaults for the chip's buffer description, then the Config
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
