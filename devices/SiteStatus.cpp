#include "devices/SiteStatus.h"

#include "devices/SiteInfo.h"
#include "foundation/LogMsg.h"
#include "foundation/RemoteSink.h"

void SendRemoteSocketStatus(SiteInfo& site, const uint32_t* values, uint32_t count) {
    uint32_t codes = 0;
    if (count >= 1 && count <= kMaxSockets) {
        for (uint32_t i = 0; i < count; i++) {
            if (site.AdpEn[i] == 1) {
                uint32_t v = values[i];
                site.SktResult[i] = v;
                uint32_t code = (v & 1) ? 1 : (v & 2) ? 2 : 3;
                codes |= code << (2 * i);
            } else {
                DebugTrace("Server SKT[%d] InActive", int(i));
                site.SktResult[i] = 0;
            }
        }
    }
    if (IRemoteCallbacks* rc = GetRemoteCallbacks()) rc->SetStatus(site.SN, count, codes);
}
