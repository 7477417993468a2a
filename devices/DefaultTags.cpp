/*
 * Answers device tags by number: status text is accepted with 0 and its data ignored, a board UID
 * goes to OnBtmBoardTag, and other tags give -1.
 */
#include "devices/DefaultTags.h"

#include "devices/KestroDev.h"
#include "devices/SiteCommands.h"
#include "devices/SiteInfo.h"

int DefaultTagHandler(CKestroDev* dev, void* context, uint32_t tag, uint32_t length, const uint8_t* data) {
    auto* site = static_cast<SiteInfo*>(context);
    // The context only has to be non-null; the dispatch does not receive it.
    if (!site) return -38;
    return DispatchDefaultTag(dev, tag, length, data);
}

int DispatchDefaultTag(CKestroDev* dev, uint32_t tag, uint32_t length, const uint8_t* data) {
    switch (tag) {
    case kTagSktStatusText: return 0;
    case kTagBtmBoardUID: return OnBtmBoardTag(dev, nullptr, tag, length, data);
    default: return -1;
    }
}

int ForwardTagToRemote(CKestroDev* dev, uint32_t tag, uint32_t length, const uint8_t* data) { return -1; }
