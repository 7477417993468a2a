// The default custom-tag handling: job results, adapter counters and serial numbers,
// status texts, and routing to the remote-control client.
#pragma once
#include <cstdint>

#include "devices/link/Tags.h"

struct SiteInfo;

int DispatchDefaultTag(CKestroDev* dev, uint32_t tag, uint32_t length, const uint8_t* data);
