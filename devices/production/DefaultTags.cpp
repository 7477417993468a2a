// The default handling of the custom tags a programmer sends during any command: job
// results, adapter counters and serial numbers, status texts, and the routing of tags to
// the remote-control client. The tags are recorded in the site record; the job's engine
// tells the receivers of a job's results once its verdict is settled.
#include "devices/production/DefaultTags.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devices/link/KestroDev.h"
#include "devices/sites/SiteCommands.h"
#include "devices/SiteInfo.h"
#include "devices/production/UidCheck.h"
#include "devices/link/WireBytes.h"
#include "foundation/RemoteSink.h"

namespace {

constexpr uint32_t kPassCode = kJobPassCode;

void ResetCounters(SiteInfo& site) { std::memset(site.AdpCounter, 0xFF, sizeof(site.AdpCounter)); }

// 0x20000401: u32 count, then count pairs {current, limit}.
int OnCounterFirstForm(SiteInfo& site, uint32_t length, const uint8_t* data) {
    if (length < 4) return -1;
    uint32_t count = GetLE32(data);
    ResetCounters(site);
    site.AdapterCount = std::min<uint32_t>(count, kMaxSockets);
    uint32_t stored = std::min<uint32_t>(count, kMaxSockets);
    for (uint32_t i = 0; i < stored; i++) {
        uint32_t at = 4 + 8 * i;
        if (length < at + 8) return -1;
        site.AdpCounter[i].Current = GetLE32(data + at);
        site.AdpCounter[i].Limit = GetLE32(data + at + 4);
    }
    return 0;
}

// 0x20000403: byte count, one byte and one u16 not used, count records of 64 bytes.
int OnCounterSecondForm(SiteInfo& site, uint32_t length, const uint8_t* data) {
    if (length < 4) return -1;
    uint32_t count = data[0];
    ResetCounters(site);
    site.AdapterCount = std::min<uint32_t>(count, kMaxSockets);
    uint32_t stored = std::min<uint32_t>(count, kMaxSockets);
    for (uint32_t i = 0; i < stored; i++) {
        uint32_t at = 4 + 64 * i;
        if (length < at + 13) return -1;
        AdapterCounter& c = site.AdpCounter[i];
        c.Current = GetLE32(data + at);
        c.Limit = GetLE32(data + at + 4);
        c.FailCount = GetLE32(data + at + 8);
        c.Flag = (c.Flag & 0xFFFFFF00u) | data[at + 12];
    }
    return 0;
}

// 0x20000501: eight u64 adapter serial numbers.
int OnAdapterSN(SiteInfo& site, uint32_t length, const uint8_t* data) {
    for (uint32_t i = 0; i < kMaxSockets; i++) {
        if (length < 8 * (i + 1)) return -1;
        site.AdpCounter[i].AdapterSN = GetLE64(data + 8 * i);
    }
    return 0;
}

// 0x20000402: up to eight u32 error codes in socket order.
int OnJobResult(CKestroDev* dev, SiteInfo& site, uint32_t length, const uint8_t* data) {
    uint32_t k = std::min<uint32_t>(length / 4, kMaxSockets);
    for (uint32_t i = 0; i < k; i++) site.SktErrCode[i] = GetLE32(data + 4 * i);
    if (k < kMaxSockets && length % 4 != 0) return -1;   // a code cut short
    if (k > 0) dev->m_jobReports |= JOB_REPORT_RESULT_CODES;
    CString line;
    line.Format("[Site:%s]", site.Alias.GetString());
    uint32_t mask = 0;
    for (uint32_t i = 0; i < k; i++) {
        if (site.AdpEn[i] == 1) {
            mask |= 1u << i;
            if (site.SktErrCode[i] == 0) site.SktErrCode[i] = kPassCode;
        }
        line.AppendFormat("S[%d]EC=0x%04X ", int(i + 1), site.SktErrCode[i]);
    }
    // What the programmer said is recorded here and told to nobody: the site's job decides
    // each chip's verdict after the command and tells the report and the others then.
    line.AppendFormat("AdpEn:0x%02X", mask);
    dev->Log(LOG_NORMAL, "%s", line.GetString());
    SiteLog(LOG_WARNING, site.SN, "%s", line.GetString());
    return 0;
}

bool ForwardedFirst(uint32_t tag) {
    // A socket's UID is kept as well: the PC's own UID question reads it back.
    return tag == kTagSocketUID || tag == kTagJobResult || tag == kTagAdapterSN || tag == kTagCounter1 ||
           tag == kTagCounter2 || tag == kTagUIDList || tag == kTagSNCheck;
}

}  // namespace

int DefaultTagHandler(CKestroDev* dev, void* context, uint32_t tag, uint32_t length, const uint8_t* data) {
    auto* site = static_cast<SiteInfo*>(context);
    if (!site) return -38;
    if (!ServerRunning) return DispatchDefaultTag(dev, tag, length, data);
    if (ForwardedFirst(tag)) DispatchDefaultTag(dev, tag, length, data);
    if (tag == kTagSktStatusText) {
        // The texts as they came, held to the fields that arrived.
        std::vector<uint8_t> texts(data ? data : nullptr, data ? data + length : nullptr);
        ConvertStatusTexts(texts.data(), uint32_t(texts.size()), 0);
        if (IRemoteCallbacks* rc = GetRemoteCallbacks()) rc->StatusChange(site->SN, length, texts.data());
    }
    if ((tag == kTagCounter1 || tag == kTagCounter2) && site->CounterQuery) {
        // The remote service asked for the counters itself: they stay here.
        int r = DispatchDefaultTag(dev, tag, length, data);
        site->CounterQuery = 0;
        return r;
    }
    return ForwardTagToRemote(dev, tag, length, data);
}

int DispatchDefaultTag(CKestroDev* dev, uint32_t tag, uint32_t length, const uint8_t* data) {
    SiteInfo* site = dev->Site();
    if (length && !data) return -1;
    switch (tag) {
    case kTagSocketUID: return OnBtmBoardTag(dev, nullptr, tag, length, data);
    case kTagUIDList: return OnUIDListTag(*dev, length, data);
    case kTagSNCheck: return OnSNCheckTag(*dev, length, data);
    case kTagSktStatusText: return 0;
    case kTagCounter1: return site ? OnCounterFirstForm(*site, length, data) : -38;
    case kTagJobResult: return site ? OnJobResult(dev, *site, length, data) : -38;
    case kTagCounter2: return site ? OnCounterSecondForm(*site, length, data) : -38;
    case kTagAdapterSN: return site ? OnAdapterSN(*site, length, data) : -38;
    default: return -1;
    }
}
