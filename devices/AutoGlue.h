// Records the automatic-handler glue of the device manager exchanges with the handler.
#pragma once
#include <cstdint>

#include "platform/CString.h"

// The adapter enables the handler reports for one of its sites: the handler's name of the
// site (the automatic alias, a value of the settings' site map) and the mask.
struct AutoAdpEn {
    CString AutoAlias;
    uint32_t Mask = 0;
};
