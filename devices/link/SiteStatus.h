// Socket states as the remote client sees them: two bits per socket.
#pragma once
#include <cstdint>

struct SiteInfo;

// Sockets of the site's type: 1, 8, or 0 for a type outside the model table. Defined with
// the model table (devices/sites/SiteUtil.cpp); declared here for the command loop.
uint8_t GetSiteAdapterNum(const SiteInfo& site);

// For count 1 to 8: stores each enabled socket's status word in the site record (0 for a
// disabled socket); nothing for any other count. What a site window does with the
// programmer's socket states before showing them.
void StoreSocketResults(SiteInfo& site, const uint32_t* values, uint32_t count);

// For count 1 to 8: stores the status words as StoreSocketResults does and sends the remote SetStatus callback with the two-bit codes
// (1 inactive, 2 pass, 3 fail, 0 disabled). For any other count the code word is 0.
void SendRemoteSocketStatus(SiteInfo& site, const uint32_t* values, uint32_t count);
