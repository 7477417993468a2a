// The parts of the loaded project that a running device command reaches (see
// NewProjDeviceView in ProjDownload.h).
#pragma once
#include <cstdint>
#include <functional>

#include "platform/CString.h"

class IDataBuffer;

struct ProjDeviceParts {
    std::function<IDataBuffer*()> Buffer;        // null while no project is loaded
    std::function<void(CString&)> Expand;        // variable expansion
    uint8_t* ConfigBlock = nullptr;              // 1024 bytes
    uint32_t* ConfigPresent = nullptr;
};
