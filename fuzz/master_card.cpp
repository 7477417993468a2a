// The master card's tags as the PC reads them off the programmer link: the card-record
// read (the programmer answers the read tag with the card's 291-byte record, any number
// of times, in any length, amid other requests), then the device configuration built from
// what was read. The input is what the programmer sends.
#include "FuzzLink.h"
#include "foundation/LogMsg.h"
#include "project/emmc/MCard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fuzzsupport::kMaxLinkInput) return 0;
    static auto* dev = new fuzzsupport::InputNetDev();
    static CLogMsg log;
    SiteInfo site;
    fuzzsupport::FillFuzzSite(site);
    site.Type = "KX200C";
    dev->Feed(&site, data, size);
    {
        CMCardContext ctx(log);
        if (ReadExtCSDFromSCard(dev, ctx) == 1) (void)MCardConfigStream(ctx);
        // Whatever the run registered on the device goes with it.
    }
    dev->Close();
    dev->SetSite(nullptr);
    return 0;
}
