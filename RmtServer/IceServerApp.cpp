/*
 * Runs the remote commands of a client and sends callbacks back to it. A request enters through
 * DispatchCmd, which finds the handler by name in a table and turns whatever it throws into a
 * result code. Handlers unpack the payload with LoadRmtData and pack the answer with StoreRmtData.
 * In the other direction the senders serialize their arguments and pass them to SendCallback,
 * which does not wait, or to CallClientDoCmd, which does. Both use the one registered client
 * proxy, guarded by a recursive lock, and a failed call drops that proxy. At shutdown
 * WaitJobResultsDelivered lets jobs and sent callbacks finish before the client is released.
 */
#include "RmtServer/IceServerApp.h"

#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <new>
#include <thread>

#include "devices/link/CmdMsg.h"
#include "devices/link/KestroDev.h"
#include "devices/sites/DevMng.h"
#include "foundation/LogMsg.h"

namespace {

// Output texts stay below this many characters.
constexpr int kOutputBuffer = 1024;
// Bytes of one socket's text in a status block.
constexpr uint32_t kStatusSlot = 64;
// Device command: the programmer's socket status word.
constexpr uint32_t kCmdQueryStatus = 16;

// The rows of the command table in their order; InitCmdTable attaches the handlers by name, so
// both lists must spell a name the same way.
const char* const kCmdNames[] = {
    "SiteScanAndConnect", "SiteDisconnect",  "LoadProject",          "GetProjectInfo",
    "InitSiteEnv",        "SetAdapterEn",    "GetAdapterEn",         "EnableSN",
    "SetSN",              "DoJob",           "DoCustom",             "DoCustomInThread",
    "CreateProject",      "CreateProjectByTemplate", "SetProjectParamter", "GetProjectInfoExt",
    "QueryStatus",        "GetSktCounter",   "GetSktInfoExt",        "GetErrCode",
    "GetReportJson",      "SetSNStrategy",   "GetVersion",           "SetChipVID",
};

RmtData MakeRmtData(const CSerial& payload) {
    RmtData d;
    d.Ret = 0;
    d.DataLen = int32_t(payload.GetLength());
    const uint8_t* p = payload.GetBuffer();
    if (p && payload.GetLength()) d.Data.assign(p, p + payload.GetLength());
    return d;
}

}  // namespace

// Bytes past DataLen are ignored, while a DataLen of 8 with 5 bytes sent gives RMT_BAD_PAYLOAD.
// The stream is emptied first, so a refused request leaves nothing of an earlier one in it.
int LoadRmtData(CSerial& stream, const RmtData& request) {
    stream.ClearBuffer();
    // The length is checked against the bytes that arrived before anything is allocated.
    if (request.DataLen <= 0 || size_t(request.DataLen) > request.Data.size()) return RMT_BAD_PAYLOAD;
    try {
        stream.SerialInBuff(uint32_t(request.DataLen), request.Data.data());
    } catch (const CNVException&) {
        return RMT_BAD_PAYLOAD;
    } catch (const std::bad_alloc&) {
        return RMT_NO_MEMORY;
    }
    return 0;
}

// DataLen is taken from the bytes really copied, so the two agree, also for an empty stream. Ret
// is left alone, since DispatchCmd sets it from the handler's return value.
void StoreRmtData(RmtData& reply, const CSerial& stream) {
    const uint8_t* p = stream.GetBuffer();
    uint32_t n = stream.GetLength();
    if (p && n) reply.Data.assign(p, p + n);
    else reply.Data.clear();
    reply.DataLen = int32_t(reply.Data.size());
}

// ---- service object ----

CIceServerApp::CIceServerApp() {
    m_demo.Reset();
    InitCmdTable();
}

// The long-command thread and the demo workers are stopped first, as they may use this object's
// members and send callbacks; the client proxy goes last.
CIceServerApp::~CIceServerApp() {
    m_workThread.StopAndWait();
    m_demo.Reset();
    std::lock_guard<std::recursive_mutex> g(m_callbackLock);
    m_client.reset();
}

// First makes a row without a handler for each name, then fills in the handlers. A bind whose name
// matches no row has no effect, and a row left without a handler is answered as not supported.
void CIceServerApp::InitCmdTable() {
    for (const char* name : kCmdNames) m_table.push_back({name, nullptr});
    auto bind = [this](const char* name, int (CIceServerApp::*fn)(const RmtData&, RmtData&)) {
        for (auto& e : m_table)
            if (e.Name == name)
                e.Handler = [fn](CIceServerApp& app, const RmtData& rq, RmtData& rp) { return (app.*fn)(rq, rp); };
    };
    bind("SiteScanAndConnect", &CIceServerApp::HandleSiteScanAndConnect);
    bind("SiteDisconnect", &CIceServerApp::HandleSiteDisconnect);
    bind("LoadProject", &CIceServerApp::HandleLoadProject);
    bind("GetProjectInfo", &CIceServerApp::HandleGetProjectInfo);
    bind("InitSiteEnv", &CIceServerApp::HandleInitSiteEnv);
    bind("SetAdapterEn", &CIceServerApp::HandleSetAdapterEn);
    bind("GetAdapterEn", &CIceServerApp::HandleGetAdapterEn);
    bind("EnableSN", &CIceServerApp::HandleEnableSN);
    bind("SetSN", &CIceServerApp::HandleSetSN);
    bind("DoJob", &CIceServerApp::HandleDoJob);
    bind("DoCustom", &CIceServerApp::HandleDoCustom);
    bind("DoCustomInThread", &CIceServerApp::HandleDoCustomInThread);
    bind("CreateProject", &CIceServerApp::HandleCreateProject);
    bind("CreateProjectByTemplate", &CIceServerApp::HandleCreateProjectByTemplate);
    bind("SetProjectParamter", &CIceServerApp::HandleSetProjectParamter);
    bind("GetProjectInfoExt", &CIceServerApp::HandleGetProjectInfoExt);
    bind("QueryStatus", &CIceServerApp::HandleQueryStatus);
    bind("GetSktCounter", &CIceServerApp::HandleGetSktCounter);
    bind("GetSktInfoExt", &CIceServerApp::HandleGetSktInfoExt);
    bind("GetErrCode", &CIceServerApp::HandleGetErrCode);
    bind("GetReportJson", &CIceServerApp::HandleGetReportJson);
    bind("SetSNStrategy", &CIceServerApp::HandleSetSNStrategy);
    bind("GetVersion", &CIceServerApp::HandleGetVersion);
    bind("SetChipVID", &CIceServerApp::HandleSetChipVID);
}

// DispatchCmd stops at the first row with a matching name, so a row added under an existing name
// is not reached.
void CIceServerApp::AddCmd(const char* name, RmtCmdHandler handler) { m_table.push_back({name, std::move(handler)}); }

// Looks the name up from the front of the table and runs its handler on the caller's thread. An
// unknown name, or a row without a handler, falls out of the loop to the RMT_NOT_SUPPORTED answer
// at the end.
RmtData CIceServerApp::DispatchCmd(const std::string& name, const RmtData& request) {
    RmtData reply;
    reply.Ret = 0;
    reply.DataLen = 0;
    // Clients poll QueryStatus: it would flood the trace.
    if (name != "QueryStatus") DebugTrace("ServerDoCmd=%s\n", name.c_str());
    for (const auto& e : m_table) {
        if (e.Name != name) continue;
        if (!e.Handler) break;
        // Every command answers with a code: whatever a handler throws is caught here, its
        // partial reply is void and the log says why.
        const char* why = nullptr;
        std::string what;
        try {
            reply.Ret = e.Handler(*this, request, reply);
        } catch (const CNVException&) {
            // A payload that ends inside a field.
            reply.Ret = RMT_MALFORMED;
            why = "the payload cannot be read";
        } catch (const Json::Exception& x) {
            // JSON in the payload that cannot be read (too deep, for one).
            reply.Ret = RMT_MALFORMED;
            why = "the payload cannot be read";
            what = x.what();
        } catch (const std::bad_alloc&) {
            reply.Ret = RMT_NO_MEMORY;
            why = "out of memory";
        } catch (const std::exception& x) {
            reply.Ret = RMT_NOT_SUPPORTED;
            why = "an unexpected error";
            what = x.what();
        } catch (...) {
            reply.Ret = RMT_NOT_SUPPORTED;
            why = "an unknown exception";
        }
        if (why) {
            reply.Data.clear();
            reply.DataLen = 0;
            // OutputV drops a text that does not fit its buffer, so a long exception text is cut
            // to help the message get through.
            if (what.size() > 200) what.resize(200);
            Output(LOG_ERROR, "ALL", "Command %s failed: %s%s%s", name.c_str(), why, what.empty() ? "" : " - ",
                   what.c_str());
            GlobalLog().Log(LOG_ERROR, "Command %s failed (Ret=%d): %s%s%s", name.c_str(), reply.Ret, why,
                            what.empty() ? "" : " - ", what.c_str());
        }
        return reply;
    }
    Output(LOG_ERROR, "ALL", "Server Not Support Command=\"%s\" yet", name.c_str());
    reply.Ret = RMT_NOT_SUPPORTED;
    return reply;
}

// Failed requests and the other commands are answered without delay, as is everything outside demo
// mode.
std::chrono::milliseconds CIceServerApp::ReplyDelay(const std::string& name, int ret) const {
    return DemoEn && ret == 0 && name == "QueryStatus" ? kDemoQueryStatusDelay : std::chrono::milliseconds(0);
}

int CIceServerApp::HandleGetVersion(const RmtData&, RmtData& reply) {
    CSerial s(CharCode);
    s << uint32_t(RMT_CMD_VERSION);
    StoreRmtData(reply, s);
    return 0;
}

// Answers with a 4-byte status word: a fixed one in demo mode, otherwise the one read from the
// programmer whose serial number is in the payload. A missing site, a failed device command or an
// answer of another size gives RMT_FAILED.
int CIceServerApp::HandleQueryStatus(const RmtData& request, RmtData& reply) {
    CSerial s(CharCode);
    int r = LoadRmtData(s, request);
    if (r != 0) return r;
    CString sn;
    s >> sn;
    if (DemoEn) {
        // A demo programmer reports a start request; it takes a while (ReplyDelay), which
        // the servant waits out without holding a dispatch thread.
        CSerial out(CharCode);
        out << uint32_t(0x100);
        StoreRmtData(reply, out);
        return 0;
    }
    SitePtr site = GetDevMng().FindSiteBySN(QUEUE_CONNECTED, sn);
    if (!site || !site->pDev) {
        Output(LOG_ERROR, "ALL", "Can't find DevSN=%s in the connected queue", sn.GetString());
        return RMT_FAILED;
    }
    CmdResult result;
    r = site->pDev->DoCmd(kCmdQueryStatus, nullptr, 0, &result);
    if (r != 0) {
        // The result is released after a failed command too, since the device may have filled part
        // of it.
        FreeCmdResult(&result);
        Output(LOG_ERROR, sn.GetString(), "Query Status Failed");
        return RMT_FAILED;
    }
    bool ok = result.DataLen == 4 && result.pData;
    if (ok) {
        CSerial out(CharCode);
        // Copies the device's bytes into the reply as they are; this has to happen before
        // FreeCmdResult below.
        out.SerialInBuff(4, result.pData);
        StoreRmtData(reply, out);
    }
    FreeCmdResult(&result);
    return ok ? 0 : RMT_FAILED;
}

// ---- the client proxy ----

void CIceServerApp::SetClient(const std::shared_ptr<RemoteKestro::ClientPrx>& client) {
    std::shared_ptr<RemoteKestro::ClientPrx> timed;
    if (client) timed = client->ice_invocationTimeout(RMT_CALLBACK_TIMEOUT_MS);
    std::lock_guard<std::recursive_mutex> g(m_callbackLock);
    m_client = timed;
}

bool CIceServerApp::HasClient() {
    std::lock_guard<std::recursive_mutex> g(m_callbackLock);
    return m_client != nullptr;
}

void CIceServerApp::DropClient(const std::shared_ptr<RemoteKestro::ClientPrx>& failed) {
    // Usually on an Ice thread; the lock is recursive in case Ice reports a failure
    // inside the sender's own call.
    std::lock_guard<std::recursive_mutex> g(m_callbackLock);
    // Compares with the proxy that failed, so a late failure from an earlier client does not drop
    // one registered in the meantime.
    if (m_client == failed) {
        m_client.reset();
        DebugTrace("Callback failed, client dropped\n");
    }
}

// Without a client the callback is silently discarded. Otherwise it is counted as in flight, and
// the count goes down once the client has answered or the call has failed.
void CIceServerApp::SendCallback(const char* name, const CSerial& payload) {
    RmtData data = MakeRmtData(payload);
    std::shared_ptr<RemoteKestro::ClientPrx> prx;
    {
        std::lock_guard<std::recursive_mutex> g(m_callbackLock);
        prx = m_client;
        if (!prx) return;
        // Sent in lock order; the client's answer is not awaited, only counted (the end of
        // the server lets the client take what was sent).
        {
            std::lock_guard<std::mutex> s(m_sentLock);
            // Counted before the call starts, because the answer can arrive on another thread
            // before ClientDoCmdAsync returns and would take the count below zero.
            ++m_inFlight;
        }
        // Shared by the success, failure and throw paths. It captures this, so the service object
        // must outlive the calls in flight.
        auto taken = [this] {
            std::lock_guard<std::mutex> s(m_sentLock);
            if (--m_inFlight == 0) m_sentDone.notify_all();
        };
        try {
            prx->ClientDoCmdAsync(
                name, data, [taken](RmtData) { taken(); },
                [this, prx, taken](std::exception_ptr) {
                    taken();
                    DropClient(prx);
                });
            return;
        } catch (...) {
            // The call could not even be started: its count is taken back here, and the client is
            // dropped below once this scope has released the lock.
            taken();
        }
    }
    DropClient(prx);
}

// Starts the call under the callback lock, which keeps its place among the other callbacks, but
// waits after releasing it, so other threads can send meanwhile. The wait is bounded at 10000 +
// 2000 = 12000 ms. These calls are not part of m_inFlight.
bool CIceServerApp::CallClientDoCmd(const char* name, const CSerial& payload, RmtData& reply) {
    RmtData data = MakeRmtData(payload);
    std::shared_ptr<RemoteKestro::ClientPrx> prx;
    std::future<RmtData> answer;
    {
        std::lock_guard<std::recursive_mutex> g(m_callbackLock);
        prx = m_client;
        if (!prx) return false;
        try {
            // If this throws, the future stays without a state, valid() is false below and the
            // client is dropped like after any other failure.
            answer = prx->ClientDoCmdAsync(name, data);
        } catch (...) {
        }
    }
    // The invocation time-out ends the call; the wait's own bound is a little longer.
    bool ok = answer.valid() &&
              answer.wait_for(std::chrono::milliseconds(RMT_CALLBACK_TIMEOUT_MS + 2000)) == std::future_status::ready;
    if (ok) {
        try {
            // get() rethrows what the call failed with, a time-out included, so a ready future
            // does not yet mean success.
            reply = answer.get();
        } catch (...) {
            ok = false;
        }
    }
    if (!ok) DropClient(prx);
    return ok;
}

// ---- callback senders ----

void CIceServerApp::Output(int level, const char* source, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    OutputV(level, source, format, ap);
    va_end(ap);
}

void CIceServerApp::OutputV(int level, const char* source, const char* format, va_list ap) {
    char text[kOutputBuffer];
    int n = vsnprintf(text, sizeof text, format ? format : "", ap);
    // vsnprintf returns the length the whole text needs: 1023 characters still fit with the
    // closing zero, while 1024 or more are dropped whole rather than sent cut.
    if (n < 0 || n >= kOutputBuffer) return;
    CSerial s(CharCode);
    s << uint8_t(level) << CString(source) << CString(text);
    SendCallback("Output", s);
}

void CIceServerApp::Output(const char* target, int level, const char* text) {
    // The text goes in as an argument of "%s", so percent signs in it are not taken as format
    // directives.
    Output(level, target ? target : "ALL", "%s", text ? text : "");
}

void CIceServerApp::SetProgress(const char* site, uint32_t done, uint32_t total) {
    // Passes on only what makes a valid fraction: a total of 0 or a done count above the total
    // sends nothing, while done equal to total is sent.
    if (total == 0 || done > total) return;
    CSerial s(CharCode);
    s << CString(site) << done << total;
    SendCallback("SetProgress", s);
}

void CIceServerApp::SetStatus(const char* siteSN, uint32_t socketCount, uint32_t codes) {
    if (socketCount == 0) return;
    CSerial s(CharCode);
    s << CString(siteSN) << socketCount << codes;
    SendCallback("SetStatus", s);
}

void CIceServerApp::SetJobResult(const char* siteSN, const char* job, uint32_t socketCount, uint32_t codes) {
    if (socketCount == 0) return;
    CSerial s(CharCode);
    s << CString(siteSN) << CString(job) << socketCount << codes;
    SendCallback("SetJobResult", s);
}

void CIceServerApp::SetJobResultExt(const char* siteSN, const char* job, uint32_t socketCount, uint32_t codes,
                                    uint32_t passTotal, uint32_t failTotal) {
    if (socketCount == 0) return;
    CSerial s(CharCode);
    s << CString(siteSN) << CString(job) << socketCount << codes << passTotal << failTotal;
    SendCallback("SetJobResultExt", s);
}

// One finished job gives two callbacks, the short result first and then the one with the totals;
// with no sockets neither is sent.
void CIceServerApp::LocalJobResult(const char* siteSN, const char* job, uint32_t socketCount, uint32_t codes,
                                   uint32_t passTotal, uint32_t failTotal) {
    SetJobResult(siteSN, job, socketCount, codes);
    SetJobResultExt(siteSN, job, socketCount, codes, passTotal, failTotal);
}

void CIceServerApp::SetLoadResult(const char* source, uint32_t result) {
    CSerial s(CharCode);
    s << CString(source) << result;
    SendCallback("SetLoadResult", s);
}

void CIceServerApp::SetCreateProjResult(const char* source, uint32_t result) {
    CSerial s(CharCode);
    s << CString(source) << result;
    SendCallback("SetCreateProjResult", s);
}

void CIceServerApp::SetInitResult(const CSerial& stream) { SendCallback("SetInitResult", stream); }

int CIceServerApp::UIDFetched(const char* json) {
    // The UID list goes out in the system code page whatever the remote charset.
    CSerial s(SERIAL_CHARSET_ANSI);
    s << CString(json);
    SendCallback("UIDFetched", s);
    return 0;
}

// The block is a count byte followed by 64 bytes of text for each socket, so two sockets need 1 +
// 2 * 64 = 129 bytes. The texts become a JSON list with sockets numbered from 1. A count of 0
// still sends the serial number, without a list.
int CIceServerApp::StatusChange(const char* siteSN, const uint8_t* block, uint32_t length) {
    Json::Value root;
    root["SiteSN"] = siteSN ? siteSN : "";
    if (!block || length < 1) return -1;
    uint32_t n = block[0];
    if (uint64_t(1) + uint64_t(n) * kStatusSlot > length) return -1;
    for (uint32_t i = 0; i < n; ++i) {
        const char* slot = reinterpret_cast<const char*>(block + 1 + i * kStatusSlot);
        // The length is bounded by the slot, so a text that fills all 64 bytes without a closing
        // zero does not run into the next socket's.
        std::string text(slot, strnlen(slot, kStatusSlot));
        Json::Value skt;
        skt["SKT"] = i + 1;
        skt["Status"] = text.empty() ? std::string("No Message") : text;
        root["SKTStatus"].append(skt);
    }
    Json::StyledWriter writer;
    CSerial s(CharCode);
    s << CString(writer.write(root).c_str());
    SendCallback("StatusChange", s);
    return 0;
}

// The remote sink's form of the call: same data in another argument order, with the result code
// dropped.
void CIceServerApp::StatusChange(const char* siteSN, uint32_t length, const uint8_t* data) {
    StatusChange(siteSN, data, length);
}

void CIceServerApp::SetChecksumExt_Json(const char* json) {
    CSerial s(CharCode);
    s << CString(json);
    SendCallback("SetChecksumExt_Json", s);
}

// Blocks until the client answers or the call fails. The client's own Ret is returned even when it
// is an error, so -1 can come from either side.
int CIceServerApp::DoCustom(const char* siteSN, uint32_t tag, const uint8_t* data, uint32_t length,
                            uint8_t** answer, uint32_t* answerLength) {
    CSerial s(CharCode);
    s << CString(siteSN) << tag << length;
    if (data && length) s.SerialInBuff(length, data);
    RmtData reply;
    if (!CallClientDoCmd("DoCustom", s, reply)) return -1;
    // The client's DataLen counts only as far as the bytes that came with it.
    uint32_t n = 0;
    // A DataLen of 100 with 20 bytes received counts as 20, and a negative one as no data, so the
    // copy below stays within the reply.
    if (reply.DataLen > 0) n = uint32_t(std::min<size_t>(size_t(reply.DataLen), reply.Data.size()));
    // Without data the caller's answer and answerLength are left untouched, so they must be
    // initialized before the call.
    if (n == 0) return reply.Ret;
    if (!answer || !answerLength) {
        DebugTrace("The client answered a custom command with data, but the caller gave no place for it\n");
        return RMT_FAILED;
    }
    // The caller owns this block and releases it with delete[]. The plain form of new would throw
    // instead of leading to the code below.
    uint8_t* buf = new (std::nothrow) uint8_t[n];
    if (!buf) {
        DebugTrace("The client answered a custom command with %u bytes, but no memory could be had for them\n", n);
        return RMT_NO_MEMORY;
    }
    memcpy(buf, reply.Data.data(), n);
    *answer = buf;
    *answerLength = n;
    return reply.Ret;
}

CIceServerApp& GetIceServerApp() {
    // Constructed on the first call, and C++ makes that safe when several threads arrive together.
    static CIceServerApp app;
    return app;
}

// The two waits run one after the other, so the whole takes about jobMs + sendMs at most. Jobs
// come first because their ends send further callbacks.
bool CIceServerApp::WaitJobResultsDelivered(uint32_t jobMs, uint32_t sendMs) {
    using namespace std::chrono;
    const auto jobsEnd = steady_clock::now() + milliseconds(jobMs);
    // Covers both the workers of connected sites and those of the demo sites; it is polled every
    // 20 ms until none runs or the time is up.
    auto running = [this] {
        for (const SitePtr& site : GetDevMng().GetSites(QUEUE_CONNECTED))
            if (site->RmtJobWorker.IsRunning()) return true;
        for (DemoSite* demo : m_demo.Active())
            if (demo->Worker.IsRunning()) return true;
        return false;
    };
    bool ended = true;
    while (running()) {
        if (steady_clock::now() >= jobsEnd) {
            ended = false;
            break;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    std::unique_lock<std::mutex> g(m_sentLock);
    // The wait comes before the test of ended, so callbacks already sent get their time even when
    // a job overran; the result is then false all the same.
    return m_sentDone.wait_for(g, milliseconds(sendMs), [this] { return m_inFlight == 0; }) && ended;
}
