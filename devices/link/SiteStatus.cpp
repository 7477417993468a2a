/*
 * Keeps a site's latest socket status words in its record and reports them to the remote client,
 * packed into one code word.
 */
#include "devices/link/SiteStatus.h"

#include "devices/SiteInfo.h"
#include "foundation/LogMsg.h"
#include "foundation/RemoteSink.h"

void StoreSocketResults(SiteInfo& site, const uint32_t* values, uint32_t count) {
    if (count < 1 || count > kMaxSockets) return;
    for (uint32_t i = 0; i < count; i++) site.SktResult[i] = site.AdpEn[i] == 1 ? values[i] : 0;
}

void SendRemoteSocketStatus(SiteInfo& site, const uint32_t* values, uint32_t count) {
    StoreSocketResults(site, values, count);
    uint32_t codes = 0;
    if (count >= 1 && count <= kMaxSockets) {
        for (uint32_t i = 0; i < count; i++) {
            if (site.AdpEn[i] == 1) {
                uint32_t v = values[i];
                // Bit 0 wins over bit 1, so a word of 3 gives code 1.
                uint32_t code = (v & 1) ? 1 : (v & 2) ? 2 : 3;
                // Socket 0 with code 2, socket 1 disabled and socket 2 with code 3 give 2 | 3 << 4
                // = 0x32.
                codes |= code << (2 * i);
            } else {
                DebugTrace("Server SKT[%d] InActive", int(i));
            }
        }
    }
    if (IRemoteCallbacks* rc = GetRemoteCallbacks()) rc->SetStatus(site.SN, count, codes);
}
