// The driver-configuration library of the programmer software, "libkadrel.so" in the
// program folder: it knows the driver configuration block (1,024 bytes the chip driver on
// the programmer reads) of every chip driver, gives its defaults and shows the driver's
// configuration window. Exports (extern "C"), each taking the context:
//   int GetDlgCfgDefaultValue(DlgConfigContext* ctx)
//       1 = config holds the driver's defaults and the two reference checksums are set.
//   int ShowDlgConfigContainer(DlgConfigContext* ctx)   (optional; windows only)
//       not 0 = the window loaded its controls.
// The library reads the inputs, writes only config and the two reference checksums, and
// keeps no pointer of the context after the call. Paths are absolute UTF-8.
#pragma once
#include <cstdint>

#define KADREL_ABI_VERSION 1u

struct DlgConfigContext {
    uint32_t abiVersion;      // KADREL_ABI_VERSION
    uint8_t config[1024];     // in: 0xFF before the defaults are asked for; out: defaults
    uint32_t cfgRequest;      // 1 when a caller fills the context for its own use
    int32_t driverParam;      // the chip's algorithm number
    uint64_t bufferSize;      // the chip's buffer size
    char chipName[128];
    char adapterName[128];
    char driverXmlPath[1024]; // the driver's buffer description ("" when none)
    char driverDllPath[1024];
    uint32_t sramOrgChecksum; // out: reference checksum of the default configuration block
    uint8_t dramOrgChecksum;  // out: reference checksum of the driver's buffer defaults
    uint8_t reserved[3];
};
