// The default custom-tag handling: job results, adapter counters and serial numbers,
// status texts, and routing to the remote-control client.
#pragma once
#include <cstdint>

#include "devices/link/Tags.h"

struct SiteInfo;

// Code of a passed socket in the job-result tag as the site record keeps it (the
// programmer sends 0; an enabled socket's 0 is stored as this).
constexpr uint32_t kJobPassCode = 0x4000;

int DispatchDefaultTag(CKestroDev* dev, uint32_t tag, uint32_t length, const uint8_t* data);
