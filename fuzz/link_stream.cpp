// A programmer's bytes as the PC reads them off its TCP connection: packet framing and
// reassembly, the command loop that serves the programmer's requests until its final
// reply, the custom tags the PC handles (its default tags, the bottom-board and UID tags),
// and the site-information reply of a connect. The first byte picks the exchange; the
// rest is what the programmer sends.
#include <cstring>

#include "FuzzLink.h"
#include "devices/sites/SiteCommands.h"
#include "devices/sites/SiteIdentity.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/Serial.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > fuzzsupport::kMaxLinkInput) return 0;
    static auto* dev = new fuzzsupport::InputNetDev();
    SiteInfo site;
    fuzzsupport::FillFuzzSite(site);
    dev->Feed(&site, data + 1, size - 1);
    switch (data[0] % 5) {
    case 0: {
        // A connect: the identity command, its reply read as the device manager reads it.
        fuzzsupport::ReadIdentity(*dev, site, true);
        break;
    }
    case 1:
        if (GetBottomBoardInfo(dev) == 0) MatchBtmBoardType(dev);
        break;
    case 2: {
        CSerial all, one;
        if (FetchAllSKTChipUID(dev, all) == 0) TakeSocketUIDFromAll(site, 1 + (data[0] >> 5), one, *dev);
        break;
    }
    case 3: {
        // A job: every request and tag the programmer sends while it runs.
        const uint32_t enables = 0xFF;
        dev->DoCmd(CMD_PROGRAM, &enables, sizeof enables, nullptr);
        break;
    }
    case 4: {
        CSerial one;
        GetSKTChipUID(dev, one, 1 + (data[0] >> 5));
        break;
    }
    }
    dev->Close();
    dev->SetSite(nullptr);
    return 0;
}
