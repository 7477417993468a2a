// The site and query commands of the remote-control service, and the demo answers of the
// ones that have a demo form.
#include <json/json.h>

#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "RmtServer/IceServerApp.h"
#include "devices/link/HostDownload.h"
#include "devices/link/KestroDev.h"
#include "devices/link/Tags.h"
#include "devices/production/JobBookkeeping.h"
#include "devices/sites/DevMng.h"
#include "foundation/LogMsg.h"

namespace {

// A serial-number block this large or larger is not sent to a programmer.
constexpr uint32_t kMaxSNBlock = 0xFC00;

}  // namespace

// Looks only in the connected queue. A miss is logged here and comes back as null, so callers just
// return RMT_FAILED without a message of their own.
SitePtr CIceServerApp::FindConnected(const CString& devSN) {
    SitePtr site = GetDevMng().FindSiteBySN(QUEUE_CONNECTED, devSN);
    if (!site) Output(LOG_ERROR, "ALL", "Can't find DevSN=%s in the connected queue", devSN.GetString());
    return site;
}

// Demo counterpart of FindConnected: same log text on a miss, but it searches the active demo
// sites. Callers call it first and take m_demo.Lock afterwards, when they touch the socket states.
DemoSite* CIceServerApp::FindDemoSite(const CString& devSN) {
    for (DemoSite* s : m_demo.Active())
        if (s->DevSN == devSN) return s;
    Output(LOG_ERROR, "ALL", "Can't find DevSN=%s in the connected queue", devSN.GetString());
    return nullptr;
}

// On success the return value is the number of sites listed in the reply, three strings per site:
// serial number, type name and alias. Zero therefore means that no site was found, not that the
// reply is missing.
int CIceServerApp::HandleSiteScanAndConnect(const RmtData& request, RmtData& reply) {
    std::vector<CString> aliases;
    if (request.DataLen > 0) {
        CSerial s(CharCode);
        int r = LoadRmtData(s, request);
        if (r != 0) return r;
        // GetLength() is what is still unread, so the loop takes aliases until the request is used
        // up; no count precedes them.
        while (s.GetLength() > 0) {
            CString alias;
            s >> alias;
            DebugTrace("Query To Connect:%s\n", alias.GetString());
            aliases.push_back(alias);
        }
    }
    CSerial out(CharCode);
    if (DemoEn) {
        int n = 0;
        CString name;
        {
            // The name is copied under the lock so that the loop below can use it without holding
            // the lock.
            std::lock_guard<std::mutex> g(m_demo.Lock);
            name = m_demo.DevName;
        }
        for (DemoSite* site : m_demo.Active()) {
            // An empty list selects every active demo site; otherwise a site is listed when one of
            // the aliases equals its own.
            bool listed = aliases.empty();
            for (const CString& a : aliases) listed = listed || a == site->Alias;
            if (!listed) continue;
            out << site->DevSN << name << site->Alias;
            ++n;
        }
        StoreRmtData(reply, out);
        return n;
    }
    int r = 0;
    // No request data means a full scan, while a list of aliases connects just those. Data that
    // yields no alias connects nothing, and the reply shows what is connected already.
    if (request.DataLen <= 0) r = GetDevMng().AutoScanAndConnect();
    else if (!aliases.empty()) r = GetDevMng().AutoConnectSites(aliases);
    if (r != 0) return r;
    std::vector<SitePtr> sites = GetDevMng().GetSites(QUEUE_CONNECTED);
    // Every connected site is reported, including ones connected earlier that the request did not
    // name.
    for (const SitePtr& site : sites) out << site->SN << site->Type << site->Alias;
    StoreRmtData(reply, out);
    return int(sites.size());
}

// The request is a one-byte count followed by that many serial numbers, so one call releases at
// most 255 sites.
int CIceServerApp::HandleSiteDisconnect(const RmtData& request, RmtData&) {
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    uint8_t n = 0;
    s >> n;
    int result = 0;
    for (uint8_t i = 0; i < n; ++i) {
        CString sn;
        s >> sn;
        // A serial number that cannot be released does not stop the loop: the rest are still
        // tried, and the whole command then reports RMT_FAILED.
        if (GetDevMng().ReleaseDev(QUEUE_CONNECTED, sn) != 1) {
            Output(LOG_ERROR, "ALL", "Can't find DevSN=%s in the connected queue", sn.GetString());
            result = RMT_FAILED;
        }
    }
    return result;
}

int CIceServerApp::HandleSetAdapterEn(const RmtData& request, RmtData&) {
    // Held for the whole command, so two clients' masks are applied one after the other, never
    // interleaved.
    std::lock_guard<std::mutex> g(m_adapterEnLock);
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    CString sn;
    uint32_t mask = 0;
    s >> sn >> mask;
    DebugTrace("Call SetAdapterEn SN=%s, AdpEn=0x%08X", sn.GetString(), mask);
    if (DemoEn) {
        DemoSite* site = FindDemoSite(sn);
        if (!site) return RMT_FAILED;
        std::lock_guard<std::mutex> dg(m_demo.Lock);
        // Bit i belongs to socket i: set gives state 2, clear gives 0, and -1 is left alone
        // whatever the mask says. Mask 0x5 on states 0, 2, -1, 0 gives 2, 0, -1, 0.
        for (int i = 0; i < kDemoMaxSockets; ++i)
            if (site->SktState[i] != -1) site->SktState[i] = (mask >> i) & 1 ? 2 : 0;
        return 0;
    }
    SitePtr site = GetDevMng().FindSiteBySN(QUEUE_CONNECTED, sn);
    if (!site || !site->pDev) {
        Output(LOG_ERROR, "ALL", "Can't find DevSN=%s in the connected queue", sn.GetString());
        GetDevMng().Log(LOG_NORMAL, "Can't find DevSN=%s in the connected queue", sn.GetString());
        return RMT_FAILED;
    }
    return SetAdpEn(*site->pDev, mask);
}

int CIceServerApp::HandleGetAdapterEn(const RmtData& request, RmtData& reply) {
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    CString sn;
    s >> sn;
    uint32_t mask = 0;
    if (DemoEn) {
        DemoSite* site = FindDemoSite(sn);
        if (!site) return RMT_FAILED;
        std::lock_guard<std::mutex> g(m_demo.Lock);
        // Any state above 0 counts as enabled, while 0 and -1 do not. States 2, 0, -1, 1 read back
        // as mask 0x9.
        for (int i = 0; i < kDemoMaxSockets; ++i)
            if (site->SktState[i] > 0) mask |= 1u << i;
    } else {
        SitePtr site = FindConnected(sn);
        if (!site || !site->pDev) return RMT_FAILED;
        mask = GetAdpEn(*site->pDev);
    }
    CSerial out(CharCode);
    out << mask;
    StoreRmtData(reply, out);
    return 0;
}

int CIceServerApp::HandleEnableSN(const RmtData& request, RmtData&) {
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    CString sn;
    uint32_t enable = 0;
    s >> sn >> enable;
    SitePtr site = FindConnected(sn);
    if (!site) return RMT_FAILED;
    // A connected record without a device object has no mode to switch, and the command counts as
    // done.
    if (!site->pDev) return 0;
    if (enable == 0) return site->pDev->SetMultiDirectMode(false);
    // Switching on is skipped when the mode is already set, so a repeated enable sends nothing;
    // switching off always goes to the device.
    if (site->pDev->m_snMode == SN_MODE_MULTIDIRECT) return 0;
    return site->pDev->SetMultiDirectMode(true);
}

int CIceServerApp::HandleSetSN(const RmtData& request, RmtData&) {
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    CString sn;
    s >> sn;
    SitePtr site = FindConnected(sn);
    if (!site) return RMT_FAILED;
    if (!site->pDev) return 0;
    // HandleEnableSN has to have put the device into this mode first; otherwise the block is
    // refused before its size is looked at.
    if (site->pDev->m_snMode != SN_MODE_MULTIDIRECT) {
        Output(LOG_ERROR, "ALL", "Please enable the SN for %s first", sn.GetString());
        return RMT_FAILED;
    }
    // With the serial number read, everything left in s is the block itself. The limit is
    // exclusive: 64511 bytes are sent, 64512 are refused.
    const uint32_t size = s.GetLength();
    if (size < kMaxSNBlock) return site->pDev->DownloadMultiDirectSN(s);
    // Too large for one command: not sent, reported, refused.
    const uint8_t* b = s.GetBuffer();
    // The size is at least kMaxSNBlock here, so stepping back 8 bytes from the end stays inside
    // the block.
    const uint8_t* e = b + size - 8;
    Output(LOG_ERROR, "ALL", "Multi Set SN DataSize=%d", int(size));
    Output(LOG_ERROR, "ALL", "BYTE[0-7]=%02X %02X %02X %02X %02X %02X %02X %02X", b[0], b[1], b[2], b[3], b[4],
           b[5], b[6], b[7]);
    Output(LOG_ERROR, "ALL", "Last BYTE[0-7]=%02X %02X %02X %02X %02X %02X %02X %02X", e[0], e[1], e[2], e[3],
           e[4], e[5], e[6], e[7]);
    return RMT_FAILED;
}

// ---- custom tags ----

namespace {

// Travels by pointer in the message's wParam. It has no destructor, so whoever frees it must
// delete Data (an array) first and then the struct.
struct CustomRequest {
    CString DevSN;
    uint32_t Tag = 0;
    uint32_t Length = 0;
    uint8_t* Data = nullptr;
};

constexpr uint32_t TMSG_ICEDOCUSTOMINTHREAD = WM_USER + 0x307;

// Starting a site's worker and posting its one message is one step for all callers.
std::mutex& StartLock(const void* worker) {
    // Sixteen locks are shared out by address: a worker at 0x1230 gives 0x123, which is 291, and
    // 291 % 16 is slot 3. Two workers may land on the same slot; they then merely wait for each
    // other.
    static std::mutex locks[16];
    return locks[(reinterpret_cast<uintptr_t>(worker) >> 4) % 16];
}

}  // namespace

// Sends one tag to a real site on the calling thread. Every nonzero device result is folded into
// RMT_FAILED, so the device's own code does not reach the caller.
int CIceServerApp::SendCustomTag(uint32_t tag, const CString& devSN, uint32_t length, const uint8_t* data) {
    if (DemoEn) {
        Output(LOG_ERROR, devSN.GetString(), "Not Support CustomTag=0x%08X In DemoMode", tag);
        return RMT_FAILED;
    }
    SitePtr site = FindConnected(devSN);
    if (!site || !site->pDev) return RMT_FAILED;
    return site->pDev->CustomDoCmd(tag, length, data) == 0 ? 0 : RMT_FAILED;
}

int CIceServerApp::HandleCustom(const RmtData& request, bool inThread) {
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    CString sn;
    uint32_t tag = 0, len = 0;
    try {
        s >> sn >> tag >> len;
    } catch (const CNVException&) {
        return RMT_MALFORMED;   // a header cut short sends nothing
    }
    // The announced length must match the unread bytes exactly: a length of 4 with 3 or 5 bytes
    // left is refused. The memcpy further down relies on this check.
    if (len != s.GetLength()) {
        Output(LOG_ERROR, sn.GetString(), "CustomTag=0x%08X Parameter Fail", tag);
        return RMT_FAILED;
    }
    // A result of 1 means that there is no demo answer and the command goes on; anything else is
    // final. Outside demo mode it is always 1.
    r = DemoCustomTag(sn, tag);
    if (r != 1) return r;
    if (!inThread) return SendCustomTag(tag, sn, len, s.GetBuffer());

    // The site's custom-command worker sends it; its result reaches nobody.
    SitePtr site = GetDevMng().FindSiteBySN(QUEUE_CONNECTED, sn);
    if (!site) {
        Output(LOG_ERROR, "ALL", "Can't find DevSN=%s in the connected queue", sn.GetString());
        return RMT_FAILED;
    }
    CWorkThread& worker = site->RmtCustomWorker;
    // Stays locked until the message is posted or the worker is stopped again, so another request
    // cannot start or stop this worker in between.
    std::lock_guard<std::mutex> g(StartLock(&worker));
    worker.SetCallback(&CIceServerApp::CustomThreadProc);
    worker.SetUserData(site.get());
    if (worker.Start() != 1) {
        Output(LOG_ERROR, "ALL", "CustomInWorkThread::Work thread for %s create failed", sn.GetString());
        return RMT_FAILED;
    }
    auto* rq = new (std::nothrow) CustomRequest;
    uint8_t* copy = len ? new (std::nothrow) uint8_t[len] : nullptr;
    if (!rq || !copy) {
        delete rq;
        delete[] copy;
        worker.Stop();
        Output(LOG_ERROR, "ALL", "allocate fail");
        return RMT_FAILED;
    }
    // The bytes must be copied because s ends with this call, while the worker may read them
    // later.
    memcpy(copy, s.GetBuffer(), len);
    rq->DevSN = sn;
    rq->Tag = tag;
    rq->Length = len;
    rq->Data = copy;
    // A successful post hands rq and its data to CustomThreadProc, which frees them. Only a failed
    // post leaves them to be freed here.
    if (!worker.PostThreadMessage(TMSG_ICEDOCUSTOMINTHREAD, reinterpret_cast<uintptr_t>(rq))) {
        delete[] rq->Data;
        delete rq;
        worker.Stop();
        Output(LOG_ERROR, "ALL", "Post thread msg failed, TMSG_ICEDOCUSTOMINTHREAD");
        return RMT_FAILED;
    }
    return 0;
}

// Runs on the site's worker. It finds the site again through the serial number in the request;
// userData is only tested for null.
int32_t CIceServerApp::CustomThreadProc(MSG msg, void* userData) {
    CIceServerApp& app = GetIceServerApp();
    auto* rq = reinterpret_cast<CustomRequest*>(msg.wParam);
    // Tested before rq is used, since wParam is known to hold a CustomRequest only for this
    // message.
    if (msg.message != TMSG_ICEDOCUSTOMINTHREAD) return 1;
    if (!userData) app.Output(LOG_ERROR, "ALL", "Do Custom Thread Normal: Parameter Invalid");
    else if (rq) app.SendCustomTag(rq->Tag, rq->DevSN, rq->Length, rq->Data);
    // The request is freed on the error path too, because the poster gave up ownership.
    if (rq) {
        delete[] rq->Data;
        delete rq;
    }
    return 1;
}

int CIceServerApp::HandleDoCustom(const RmtData& request, RmtData&) { return HandleCustom(request, false); }
int CIceServerApp::HandleDoCustomInThread(const RmtData& request, RmtData&) { return HandleCustom(request, true); }

// ---- queries ----

int CIceServerApp::HandleGetSktCounter(const RmtData& request, RmtData& reply) {
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    CString sn;
    s >> sn;
    // In demo mode the counters go out through DoCustom and this reply stays empty.
    r = DemoCustomTag(sn, kTagCounter1);
    if (r != 1) return r;
    SitePtr site = GetDevMng().FindSiteBySN(QUEUE_CONNECTED, sn);
    if (site) site->CounterQuery = 1;   // the answer stays in the record
    // The counters are read from the site record after this call returns, so the reply must not be
    // built before it.
    r = SendCustomTag(kTagCounter1, sn, 0, nullptr);
    if (r != 0 || !site) return RMT_FAILED;
    CSerial out(CharCode);
    // The cap keeps the loop within kMaxSockets entries. Two adapters give five numbers: 2, then
    // current and limit for each.
    uint32_t n = std::min<uint32_t>(site->AdapterCount, kMaxSockets);
    out << n;
    for (uint32_t i = 0; i < n; ++i) out << site->AdpCounter[i].Current << site->AdpCounter[i].Limit;
    StoreRmtData(reply, out);
    return 0;
}

namespace {

std::string BuildSktInfoJson(const SiteInfo& site) {
    Json::Value root;
    uint32_t n = std::min<uint32_t>(site.AdapterCount, kMaxSockets);
    root["AdapterCnt"] = Json::UInt(n);
    Json::Value list(Json::arrayValue);
    for (uint32_t i = 0; i < n; ++i) {
        const AdapterCounter& c = site.AdpCounter[i];
        Json::Value e;
        // Index counts from 1, although the array counts from 0.
        e["Index"] = Json::UInt(i + 1);
        // The 64-bit number is written as text, since many JSON readers hold numbers as doubles
        // and would lose digits. It is padded to 16 hex digits: 0x1A2B becomes "0000000000001A2B".
        e["ID"] = CString::Formatted("%016llX", (unsigned long long)c.AdapterSN).GetString();
        e["CurrentCnt"] = Json::UInt(c.Current);
        e["LimitedCnt"] = Json::UInt(c.Limit);
        e["FailCnt"] = Json::UInt(c.FailCount);
        list.append(e);
    }
    root["SktInfo"] = list;
    return Json::StyledWriter().write(root);
}

}  // namespace

int CIceServerApp::HandleGetSktInfoExt(const RmtData& request, RmtData& reply) {
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    CString sn;
    s >> sn;
    r = DemoCustomTag(sn, kTagCounter2);
    if (r != 1) return r;
    // Stays null in demo mode, which ends in RMT_FAILED below unless DemoCustomTag has already
    // answered.
    SitePtr site = DemoEn ? nullptr : GetDevMng().FindSiteBySN(QUEUE_CONNECTED, sn);
    if (site) site->CounterQuery = 1;
    r = SendCustomTag(kTagCounter2, sn, 0, nullptr);
    // Asked for before the JSON is built, which shows the adapter serial numbers. Its result is
    // ignored: only the counter query decides whether the command fails.
    SendCustomTag(kTagAdapterSN, sn, 0, nullptr);
    if (r != 0 || !site) return RMT_FAILED;
    std::string json = BuildSktInfoJson(*site);
    reply.Data.assign(json.begin(), json.end());
    // The terminating zero is part of the reply and counts in DataLen: 100 characters of JSON give
    // 101.
    reply.Data.push_back(0);
    reply.DataLen = int32_t(reply.Data.size());
    return 0;
}

int CIceServerApp::HandleGetErrCode(const RmtData& request, RmtData& reply) {
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    CString sn;
    s >> sn;
    CSerial out(CharCode);
    if (DemoEn) {
        DemoSite* site = FindDemoSite(sn);
        if (!site) return RMT_FAILED;
        std::lock_guard<std::mutex> g(m_demo.Lock);
        // The configured number is forced into 0 to kDemoMaxSockets, so a negative setting yields
        // an empty list instead of a huge unsigned count.
        uint32_t n = uint32_t(std::min(std::max(m_demo.SocketNumPerSite, 0), kDemoMaxSockets));
        out << n;
        for (uint32_t i = 0; i < n; ++i) out << uint32_t(site->SktErr[i]);
    } else {
        SitePtr site = FindConnected(sn);
        if (!site) return RMT_FAILED;
        // Answered from the codes already in the site record; nothing is sent to the device. The
        // count comes from AdpNum, not from AdapterCount as in the counter queries.
        uint32_t n = std::min<uint32_t>(site->AdpNum, kMaxSockets);
        out << n;
        for (uint32_t i = 0; i < n; ++i) out << site->SktErrCode[i];
    }
    StoreRmtData(reply, out);
    return 0;
}

// ---- demo answers ----

int CIceServerApp::DemoCustomTag(const CString& devSN, uint32_t tag) {
    if (!DemoEn) return 1;
    // kTagSiteOption is accepted with no further action, and two tags get made-up data. The rest
    // return 1, which sends the caller on to its normal path.
    switch (tag) {
    case kTagSiteOption: return 0;
    case kTagCounter1: return DemoSktCounter(devSN, tag);
    case kTagAdapterSN: return DemoFetchUID(devSN, tag);
    default: return 1;
    }
}

int CIceServerApp::DemoSktCounter(const CString& devSN, uint32_t tag) {
    if (!FindDemoSite(devSN)) return RMT_FAILED;
    int n = 0;
    {
        // Only the count is read under the lock, which is released again before DoCustom runs.
        std::lock_guard<std::mutex> g(m_demo.Lock);
        n = std::min(std::max(m_demo.SocketNumPerSite, 0), kDemoMaxSockets);
    }
    CSerial s(0);
    // Same order as the reply of HandleGetSktCounter: the count, then current and limit per
    // socket. Two sockets give 2, 1000, 20000, 1000, 20000.
    s << uint32_t(n);
    for (int i = 0; i < n; ++i) s << uint32_t(1000) << uint32_t(20000);
    return DoCustom(devSN.GetString(), tag, s.GetBuffer(), s.GetLength(), nullptr, nullptr);
}

int CIceServerApp::DemoFetchUID(const CString& devSN, uint32_t tag) {
    if (!FindDemoSite(devSN)) return RMT_FAILED;
    srand(unsigned(time(nullptr)));
    uint8_t ids[64];
    // The remainder is 0 to 254, so a byte of 0xFF never occurs. All 64 bytes are filled whatever
    // the number of sockets.
    for (uint8_t& b : ids) b = uint8_t(rand() % 255);
    return DoCustom(devSN.GetString(), tag, ids, sizeof ids, nullptr, nullptr);
}

int CIceServerApp::SendSktTextSlots(const CString& devSN, uint32_t count, const char* text) {
    if (count > uint32_t(kDemoMaxSockets)) count = kDemoMaxSockets;
    // One count byte, then a 64-byte slot per socket, all with the same text. A count of 2 makes
    // 129 bytes with slots at offsets 1 and 65. The zero fill pads shorter texts.
    std::vector<uint8_t> block(1 + size_t(count) * 64, 0);
    block[0] = uint8_t(count);
    CSerial t(CharCode);
    t << CString(text);
    // The encoded text without its terminator, cut to leave room for one.
    std::vector<uint8_t> enc(t.GetBuffer(), t.GetBuffer() + t.GetLength());
    size_t term = CharCode == 2 ? 2 : 1;
    // The size test keeps the unsigned subtraction from wrapping when the encoded text is shorter
    // than its terminator.
    enc.resize(enc.size() >= term ? enc.size() - term : 0);
    // With 62 or 63 bytes of text, the zero fill supplies the two-byte or one-byte terminator: for
    // CharCode 1, a 70-byte text is cut to 63 and the slot's last byte stays zero. The even 62
    // also avoids splitting a two-byte unit.
    size_t room = CharCode == 2 ? 62 : CharCode == 1 ? 63 : 64;
    if (enc.size() > room) enc.resize(room);
    for (uint32_t i = 0; i < count; ++i) memcpy(&block[1 + size_t(i) * 64], enc.data(), enc.size());
    return DoCustom(devSN.GetString(), kTagSktStatusText, block.data(), uint32_t(block.size()), nullptr, nullptr);
}
