// Discovery datagrams as the PC reads them: a programmer's identity reply to a search
// (fixed-size text fields that need not end in a NUL, the settings block) taken into a
// site record and written back, and the reply to a set-configuration request checked
// against what was asked. The input is a list of datagrams: a 16-bit little-endian
// length, then that many bytes.
#include <cstring>

#include "devices/sites/NetDiscovery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    SiteNetInfo asked{};
    bool haveAsked = false;
    while (at + 2 <= size) {
        size_t n = size_t(data[at] | data[at + 1] << 8);
        at += 2;
        n = std::min(n, size - at);
        const uint8_t* datagram = data + at;
        at += n;
        SiteNetInfo info;
        if (!ParseNetInfoReply(datagram, n, info)) continue;
        SiteInfo site;
        SiteFromNetInfo(site, info);
        SiteNetInfo back{};
        NetInfoFromSite(back, site);
        // The round trip through the site record keeps every text field readable.
        (void)NET_FIELD_TEXT(back, SN);
        if (!haveAsked) {
            asked = back;
            haveAsked = true;
            continue;
        }
        SiteInfo target;
        SiteFromNetInfo(target, asked);
        CheckSetConfigReply(uint8_t(n & 1), asked, info, target);
    }
    return 0;
}
