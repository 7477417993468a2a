/*
 * Keeps a client connected to the serial-number server and brings each answer to the thread
 * waiting for it. The transport runs two workers per connection, one receiving packets and one
 * sending and counting heartbeats, and both report through the sink interface. The client notes
 * under m_dataLock what it has asked, sends it, and wakes the waiters through m_dataCv when an
 * answer arrives or the connection ends. Lost connections and overdue answers are posted to a
 * renewer thread, which reconnects if the generation number still names the failed connection.
 */
#include "perchip/snserver/SNClient.h"
#include "foundation/CrashDump.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <json/json.h>

#include "devices/production/ProductionSetting.h"
#include "foundation/GlbSetting.h"
#include "foundation/NetSocket.h"
#include "foundation/JsonText.h"

using Clock = std::chrono::steady_clock;
using namespace snnet;

namespace {

// The thread message on which the renewer connects again.
constexpr uint32_t kMsgRenew = WM_USER + 0x502;
// The thread message on which what waited for the server is sent after a connection.
constexpr uint32_t kMsgConnected = WM_USER + 0x503;

int ThreadNumber() { return int(::gettid()); }

}  // namespace

// --- The connection ------------------------------------------------------------------

struct CSNTcpClient::Session {
    // Numbers the successful connections, so a late report about an old one can be told from the
    // current one.
    uint64_t Generation = 0;
    CNetSocket Sock;
    // Once true it stays true: a session is not used again, and Connect makes a new one.
    std::atomic<bool> Stop{false};
    std::atomic<bool> Connected{false};
    std::mutex BeatLock;
    // Set by the receive worker for each heartbeat, read and cleared by the heartbeat worker once
    // per period.
    bool BeatSeen = false;
    std::mutex WaitLock;  // Stop is set under it, so the heartbeat worker never misses it
    std::condition_variable WaitCv;
    std::thread Recv;
    std::thread Beat;
};

CSNTcpClient::CSNTcpClient(ISNTransportSink* sink) : m_sink(sink) {}

// The workers use this object, so they have to be joined before its members go.
CSNTcpClient::~CSNTcpClient() { Stop(); }

void CSNTcpClient::SetError(const CString& text) {
    std::lock_guard<std::mutex> g(m_lock);
    m_lastError = text;
}

CString CSNTcpClient::GetLastErrorText() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastError;
}

// Stop is tested as well, because EndSession sets it a moment before it clears Connected.
bool CSNTcpClient::IsConnected() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_session && m_session->Connected.load() && !m_session->Stop.load();
}

uint64_t CSNTcpClient::Generation() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_generation;
}

// Ends a session and waits for its workers. The caller must not hold m_lock: a worker on its way
// out may need it in SetError, and the join would then wait for ever.
void CSNTcpClient::Reap(std::shared_ptr<Session>& s) {
    if (!s) return;
    {
        std::lock_guard<std::mutex> g(s->WaitLock);
        s->Stop = true;
    }
    s->WaitCv.notify_all();
    s->Connected = false;
    s->Sock.Close();
    for (std::thread* t : {&s->Recv, &s->Beat}) {
        // A session whose connection attempt failed has no workers to join.
        if (!t->joinable()) continue;
        // A worker never reaps its own session; should it ever, it ends by itself.
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
    s.reset();
}

// m_connectLock keeps Connect and Stop apart for the whole call, while m_lock covers just the move
// of the pointer, so the join runs without it.
void CSNTcpClient::Stop() {
    std::lock_guard<std::mutex> one(m_connectLock);
    std::shared_ptr<Session> old;
    {
        std::lock_guard<std::mutex> g(m_lock);
        old = std::move(m_session);
    }
    Reap(old);
}

int CSNTcpClient::Connect(int port, const char* ip) {
    std::lock_guard<std::mutex> one(m_connectLock);
    std::shared_ptr<Session> old;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // An existing live connection counts as success, even if another address was asked for;
        // whoever wants a different server calls Stop first.
        if (m_session && m_session->Connected.load() && !m_session->Stop.load()) return 0;
        old = std::move(m_session);
    }
    Reap(old);  // a connection that ended by itself: its workers are done or about to be

    auto s = std::make_shared<Session>();
    bool connected = false;
    // At least one attempt is made. Three attempts mean two pauses, before the second and the
    // third.
    const int attempts = m_times.ConnectAttempts > 0 ? m_times.ConnectAttempts : 1;
    for (int i = 0; i < attempts && !connected; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_times.ConnectRetryMs));
        s->Sock.SetTimeouts(m_times.ConnectTimeoutMs, m_times.IoTimeoutMs, m_times.IoTimeoutMs);
        connected = s->Sock.Connect(ip, port) == 1;
        if (!connected) s->Sock.Close();
    }
    if (!connected) {
        SetError(CString::Formatted("[StdMesTcp]Connect AutoApp Fail, ErrNo=%d (%s)", errno,
                                    s->Sock.GetLastErrorText().GetString()));
        return -1;
    }
    m_offLine = false;
    m_sink->OnTransportLog("Create WorkThread");
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Number and session are published together before the workers start, so a worker that
        // fails at once already reports the current generation.
        s->Generation = ++m_generation;
        s->Connected = true;
        m_session = s;
    }
    // Each worker holds its own reference, which keeps the session alive until its loop returns.
    // m_connectLock is still held, so Stop cannot reap the session while these two members are
    // being assigned.
    s->Recv = std::thread([this, s] { PrepareThreadForCrashDump(); RecvLoop(s); });
    s->Beat = std::thread([this, s] { PrepareThreadForCrashDump(); HeartbeatLoop(s); });
    return 0;
}

// Returns 0 when the whole packet went out, otherwise -1. A failed send does not end the session;
// that is left to the two workers.
int CSNTcpClient::SendPck(uint8_t command, uint32_t length, const uint8_t* payload) {
    std::shared_ptr<Session> s;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Sending works on a copy of the pointer without m_lock, so a slow send does not hold up
        // IsConnected or Stop's move of the session.
        s = m_session;
    }
    if (!s || !s->Connected.load() || s->Stop.load()) {
        SetError("[StdMesTcp]Send PackTransData Failed, not connected");
        return -1;
    }
    // A null payload is accepted for packets of length 0, such as the parameter request.
    if (length && !payload) return -1;
    const std::vector<uint8_t> packet = BuildPacket(command, length, payload);
    if (s->Sock.SendAll(int(packet.size()), packet.data()) != int(packet.size())) {
        // errno is saved first, as the calls that follow may change it.
        const int err = errno;
        SetError(CString::Formatted("[StdMesTcp]Send PackTransData Failed, ErrCode=%d", err));
        m_sink->OnTransportLog(CString::Formatted("Send Packet Failed, ErrCode=%d", err));
        return -1;
    }
    return 0;
}

// Called by a worker when the connection fails. It does not join, since a worker cannot wait for
// itself; the next Connect or Stop does that through Reap.
void CSNTcpClient::EndSession(Session& s, bool offLine, const CString& why) {
    {
        std::lock_guard<std::mutex> g(s.WaitLock);
        // exchange returns the former value, so if both workers fail together, one of them reports
        // and the other leaves quietly.
        if (s.Stop.exchange(true)) return;  // stopped on purpose: nothing to report
    }
    SetError(why);
    s.WaitCv.notify_all();
    s.Connected = false;
    s.Sock.Close();
    // Comes last, when IsConnected already answers false for this session.
    m_sink->OnConnectionLost(s.Generation, offLine, why);
}

void CSNTcpClient::RecvLoop(std::shared_ptr<Session> s) {
    m_sink->OnTransportLog(CString::Formatted("=====Start Recv ThreadID=%d \r\n", ThreadNumber()));
    // One buffer serves all packets, so the payload pointer given to OnPacket is good just until
    // that call returns.
    std::vector<uint8_t> buf(CNetSocket::kSnPacketMax);
    while (!s->Stop.load()) {
        const int r = s->Sock.RecvSnPacket(buf.data());
        // Tested before r is interpreted: an error caused by our own closing of the socket is no
        // lost connection.
        if (s->Stop.load()) break;
        // A timeout is normal on a quiet line and brings the loop back to its test of Stop.
        if (r == CNetSocket::kTimedOut) continue;
        if (r == 0) {
            EndSession(*s, false, "[ClientRecvPck]Receive PackTransData Fail, AutoApp Closed");
            break;
        }
        if (r < 0) {
            // An error, a packet over the receive buffer or one cut off: what follows can
            // no longer be framed, so this connection ends.
            EndSession(*s, false,
                       CString::Formatted("[ClientRecvPck]Receive PackTransData Fail, ErrCode=%d (%s)", errno,
                                          s->Sock.GetLastErrorText().GetString()));
            break;
        }
        if (!CheckPacket(buf.data(), size_t(r))) {
            m_sink->OnTransportLog(
                CString::Formatted("**************recv ByteRead=%d,*********lSerial.GetLength()=%d \r\n", r, r));
            EndSession(*s, false, "[ClientRecvPck]Receive PackTransData Fail, PackTransData Format Error");
            break;
        }
        const uint8_t command = buf[2];
        if (command == HEART_BEAT) {
            std::lock_guard<std::mutex> g(s->BeatLock);
            // Heartbeats end here and are not passed to the sink.
            s->BeatSeen = true;
            continue;
        }
        // The payload lies between the header and one closing byte, hence the extra 1. The handler
        // runs on this thread; while it blocks, no heartbeat is read either, and a long block
        // looks like a silent server.
        m_sink->OnPacket(command, buf.data() + kHeaderSize, uint32_t(r) - uint32_t(kHeaderSize) - 1);
    }
    s->Connected = false;
}

void CSNTcpClient::HeartbeatLoop(std::shared_ptr<Session> s) {
    {
        std::lock_guard<std::mutex> g(s->BeatLock);
        s->BeatSeen = false;
    }
    auto beat = [&] {
        const std::vector<uint8_t> packet = BuildPacket(HEART_BEAT, 0, nullptr);
        // A failed heartbeat is logged and nothing more. Whether the connection is dead is decided
        // by the missing answers.
        if (s->Sock.SendAll(int(packet.size()), packet.data()) != int(packet.size()) && !s->Stop.load())
            m_sink->OnTransportLog(CString::Formatted("Send Packet Failed, ErrCode=%d", errno));
    };
    beat();
    m_sink->OnTransportLog(CString::Formatted("=====Start TimerClock, ThreadID=%d \r\n", ThreadNumber()));
    int misses = 0;
    // Kept as a point in time and advanced by one period each round, so the time spent sending
    // does not add up to a drift.
    auto next = Clock::now() + std::chrono::milliseconds(m_times.HeartbeatMs);
    bool offLine = false;
    while (!s->Stop.load()) {
        {
            std::unique_lock<std::mutex> w(s->WaitLock);
            // The predicate covers early wake-ups, and Stop ends the wait at once instead of after
            // the period.
            s->WaitCv.wait_until(w, next, [&] { return s->Stop.load(); });
        }
        if (s->Stop.load()) break;
        next += std::chrono::milliseconds(m_times.HeartbeatMs);
        bool seen;
        {
            std::lock_guard<std::mutex> g(s->BeatLock);
            // Read and cleared under one lock, so a heartbeat arriving at this moment counts for
            // this period or the next and is not lost.
            seen = s->BeatSeen;
            s->BeatSeen = false;
        }
        if (seen) {
            // Counts misses in a row: a single heartbeat starts the count again.
            misses = 0;
        } else {
            ++misses;
            m_sink->OnTransportLog(CString::Formatted("=====OverTimeCnt=%d=====\r\n", misses));
        }
        // The limit itself is still tolerated: with MaxMissedBeats 3 the fourth miss in a row ends
        // the connection.
        if (misses > m_times.MaxMissedBeats) {
            m_sink->OnTransportLog("Retrying Connect To SN Server...");
            m_offLine = true;
            offLine = true;
            break;
        }
        beat();
    }
    if (offLine) {
        m_sink->OnTransportLog("=====Off-Line, Close Client\r\n");
        EndSession(*s, true, "[Client]The SN server missed its heartbeats");
    }
}

// --- The client ----------------------------------------------------------------------

CSNClientMng::CSNClientMng() : m_tcp(this) {
    // Callback and user data are set before Start, so the thread has them from its first message
    // on.
    m_renewer.SetCallback(&CSNClientMng::RenewProc);
    m_renewer.SetUserData(this);
    m_renewer.Start();
}

// The order matters: m_closing first, so that no further renewals are posted and a pause of the
// renewer ends; then the renewer, so that it cannot connect again; the transport last.
CSNClientMng::~CSNClientMng() {
    {
        std::lock_guard<std::mutex> g(m_renewLock);
        m_closing = true;
    }
    m_renewCv.notify_all();
    m_renewer.Stop();
    m_tcp.Stop();
    // Takes back the global pointer if it is this object and leaves another client's registration
    // alone.
    if (GetSNClient() == this) SetSNClient(nullptr);
}

CSNClientMng& CSNClientMng::GetInstance() {
    static CSNClientMng client;
    // The comma expression makes the registration part of a static initialisation, which runs once
    // even with several threads calling.
    static const bool registered = (SetSNClient(&client), true);
    (void)registered;
    return client;
}

void CSNClientMng::SetTimes(const SNClientTimes& times) {
    m_times = times;
    m_tcp.SetTimes(times);
}

// A port of 0 or more makes Endpoint use these values; a negative port goes back to the production
// settings.
void CSNClientMng::SetEndpoint(const CString& ip, int port) {
    m_ip = ip;
    m_port = port;
}

// Looked up for each connection, so changed settings take effect with the next one.
void CSNClientMng::Endpoint(CString& ip, int& port) const {
    if (m_port >= 0) {
        ip = m_ip;
        port = m_port;
        return;
    }
    const GlbSetting& s = ProductionSetting();
    ip = s.SNNetIP;
    port = s.SNNetPort;
}

// Replaces the connection. StartClient, Reconnect and Renew call it with m_startLock held, so two
// replacements cannot overlap.
bool CSNClientMng::ConnectNow(bool askParameters) {
    m_enabled = true;
    m_state = 0;
    // Joins the old receive worker before the lists are cleared; otherwise it could still match a
    // late answer. m_dataLock must not be held here, since that worker may be waiting for it.
    m_tcp.Stop();
    {
        // Whatever was asked on the old connection will not be answered on the new one.
        std::lock_guard<std::mutex> g(m_dataLock);
        // A check already answered stays collectable, while one still open is marked lost so that
        // its thread stops waiting.
        if (m_check.Busy && !m_check.Answered) m_check.Lost = true;
        m_outstanding.clear();
        m_repeatAsked.clear();
        // Waiters compare this count with the value they saw at the start, which shows them a loss
        // even if a new connection already stands.
        ++m_lostCount;
    }
    m_dataCv.notify_all();
    CString ip;
    int port = 0;
    Endpoint(ip, port);
    if (m_tcp.Connect(port, ip.GetString()) != 0) {
        Log(LOG_ERROR, "%s", m_tcp.GetLastErrorText().GetString());
        m_tcp.Stop();
        return false;
    }
    if (askParameters) {
        Log(LOG_NORMAL, "%s", "[Client]Send CMD GetRequestSNPara \r\n");
        // The result is not looked at here; the answer comes through OnParameters, and
        // WaitParameters waits for it.
        m_tcp.SendPck(GET_REQUEST_SN_PARA_C2S, 0, nullptr);
    }
    {
        std::lock_guard<std::mutex> g(m_renewLock);
        // Posted instead of called: the callback then runs on the renewer thread in a later
        // message and not inside this function, where m_startLock is held.
        if (!m_closing) m_renewer.PostThreadMessage(kMsgConnected, 0, 0);
    }
    return true;
}

void CSNClientMng::SetOnConnected(std::function<void()> onConnected) {
    std::lock_guard<std::mutex> g(m_renewLock);
    m_onConnected = std::move(onConnected);
}

// Unlike Reconnect, this also sets the UID switch back to "0". Reconnect keeps the last known
// value until the server sends new parameters.
bool CSNClientMng::StartClient() {
    std::lock_guard<std::mutex> g(m_startLock);
    {
        std::lock_guard<std::mutex> d(m_dataLock);
        m_uidEn = CString("0");
    }
    return ConnectNow(true);
}

bool CSNClientMng::Reconnect() {
    std::lock_guard<std::mutex> g(m_startLock);
    return ConnectNow(true);
}

// A stop made here is silent: Stop is set in the session before its workers notice, so EndSession
// reports nothing and no renewal is posted.
void CSNClientMng::Stop() {
    std::lock_guard<std::mutex> g(m_startLock);
    m_tcp.Stop();
}

CString CSNClientMng::GetCheckMode() { return GetUIDEn(); }

CString CSNClientMng::GetUIDEn() const {
    std::lock_guard<std::mutex> g(m_dataLock);
    return m_uidEn;
}

uint32_t CSNClientMng::GetGroupCount() const {
    std::lock_guard<std::mutex> g(m_dataLock);
    return m_groupCount;
}

std::vector<SNLayoutItem> CSNClientMng::GetLayout() const {
    std::lock_guard<std::mutex> g(m_dataLock);
    return m_layout;
}

void CSNClientMng::SetPendingCheck(const SNCheckPending& pending) {
    std::lock_guard<std::mutex> g(m_dataLock);
    m_pending = pending;
}

SNCheckPending CSNClientMng::GetPendingCheck() const {
    std::lock_guard<std::mutex> g(m_dataLock);
    return m_pending;
}

// Hands each text out once. BeginCheck discards an uncollected one, and a check reply collected
// through WaitCheckReply is no longer offered here.
bool CSNClientMng::TakeLastReplyText(CString& text) {
    std::lock_guard<std::mutex> g(m_dataLock);
    if (!m_replyFlag) return false;
    text = m_strSNCheckRet;
    m_replyFlag = false;
    return true;
}

namespace {

// "Cur_Dev" of a JSON text; empty when there is none.
CString CurDevOf(const CString& text) {
    Json::Value root;
    if (!jsontext::Parse(text.GetString(), root) || !root.isObject()) return CString();
    return CString(jsontext::AsText(root["Cur_Dev"]));
}

}  // namespace

// Requests whose answers have to be matched are registered before they are sent, because the
// answer can arrive before the send returns. The remaining commands go straight to the transport.
int CSNClientMng::SendPck(uint32_t command, uint32_t length, const uint8_t* payload) {
    // The command is one byte in the packet; a larger number would turn into another command.
    if (command > 0xFF || !m_tcp.IsConnected()) return -1;
    const uint8_t cmd = uint8_t(command);
    if (cmd == REQUEST_CHECH_SN_C2S || cmd == REQUEST_SN_CHECK_BY_UID_C2S) {
        if (BeginCheck(cmd) != 0) return -1;
        const int r = m_tcp.SendPck(cmd, length, payload);
        if (r != 0) {
            std::lock_guard<std::mutex> g(m_dataLock);
            // Nothing was sent, so no answer is owed: the slot is freed, and threads waiting for
            // it in BeginCheck are woken.
            m_check = CheckSlot();
            m_dataCv.notify_all();
        }
        return r;
    }
    if (cmd == WRITE_SN_BUILD_DATA_C2S) return SendRecord(payload, length);
    if (cmd == CHECK_REPEAT_UID_C2S) {
        // An answer left from an earlier request of this device is not this request's.
        const CString dev = CurDevOf(PayloadText(payload, length));
        {
            std::lock_guard<std::mutex> g(m_dataLock);
            m_repeatChecks.erase(dev);
            // OnPacket accepts an answer for a device in this set and drops others.
            m_repeatAsked.insert(dev);
        }
        const int r = m_tcp.SendPck(cmd, length, payload);
        if (r != 0) {
            std::lock_guard<std::mutex> g(m_dataLock);
            // Undone after a failed send, so that a stray answer is not accepted for it.
            m_repeatAsked.erase(dev);
        }
        return r;
    }
    return m_tcp.SendPck(cmd, length, payload);
}

// Sends one production record and notes it as unanswered. The payload starts with two 4-byte
// lengths, then the two blocks of those lengths, then the JSON text. A record whose key cannot be
// read from that text is not sent, since its answer could not be matched.
int CSNClientMng::SendRecord(const uint8_t* payload, uint32_t length) {
    // Which record it is: "Cur_Dev", "SocketIndex" and "ProgramIndex" of its JSON text.
    InsertKey key;
    bool known = false;
    if (payload && length >= 8) {
        auto le32 = [](const uint8_t* p) {
            return uint64_t(p[0]) | uint64_t(p[1]) << 8 | uint64_t(p[2]) << 16 | uint64_t(p[3]) << 24;
        };
        // Lengths 16 and 20 put the text at 8 + 36 = 44. The sum is made in 64 bits, so two large
        // lengths cannot wrap to a position inside the payload.
        const uint64_t jsonAt = 8 + le32(payload) + le32(payload + 4);
        Json::Value root;
        if (jsonAt < length && jsontext::Parse(PayloadText(payload + jsonAt, size_t(length - jsonAt)).GetString(), root) &&
            root.isObject() && jsontext::IsInt(root["SocketIndex"]) && root["ProgramIndex"].isNumeric() &&
            root["ProgramIndex"].isConvertibleTo(Json::uintValue)) {
            key.Dev = CString(jsontext::AsText(root["Cur_Dev"]));
            key.Socket = root["SocketIndex"].asInt();
            key.Index = root["ProgramIndex"].asUInt();
            known = true;
        }
    }
    if (!known) {
        Log(LOG_ERROR, "%s", "[Client]A production record without device, socket and index was not sent");
        return -1;
    }
    // Held across noting and sending, so that m_outstanding has the order of the records on the
    // wire. OnInsertResult depends on it when it takes the oldest match.
    std::lock_guard<std::mutex> one(m_insertSendLock);
    bool dropped = false;
    {
        std::lock_guard<std::mutex> g(m_dataLock);
        // An answer left from an earlier send of the same record is not this send's.
        if (m_insertResults.erase(key)) ForgetOrder(key);
        if (m_outstanding.size() >= kMaxOutstandingInserts) {
            // The list is bounded. A thread waiting for the record removed here finds that it is
            // no longer owed and stops waiting once it wakes.
            m_outstanding.pop_front();
            dropped = true;
        }
        m_outstanding.push_back(key);
    }
    if (dropped)
        Log(LOG_ERROR, "[Client]%zu production records wait for the SN server's answer: the oldest is given up",
            kMaxOutstandingInserts);
    const int r = m_tcp.SendPck(WRITE_SN_BUILD_DATA_C2S, length, payload);
    if (r != 0) {
        std::lock_guard<std::mutex> g(m_dataLock);
        // Tested first, because a connection that ended during the send has already emptied the
        // list.
        if (!m_outstanding.empty() && m_outstanding.back() == key) m_outstanding.pop_back();
    }
    return r;
}

// Keeps m_resultOrder in step with m_insertResults after a result is removed by key. The caller
// holds m_dataLock.
void CSNClientMng::ForgetOrder(const InsertKey& key) {
    auto it = std::find(m_resultOrder.begin(), m_resultOrder.end(), key);
    if (it != m_resultOrder.end()) m_resultOrder.erase(it);
}

size_t CSNClientMng::OutstandingInserts() const {
    std::lock_guard<std::mutex> g(m_dataLock);
    return m_outstanding.size();
}

size_t CSNClientMng::UncollectedInsertResults() const {
    std::lock_guard<std::mutex> g(m_dataLock);
    return m_insertResults.size();
}

// Claims the single check slot for the calling thread, waiting up to ReplyWaitMs for another
// thread's check to finish. After 0 the same thread has to send and then collect with
// WaitCheckReply, since the slot remembers its thread.
int CSNClientMng::BeginCheck(uint8_t command) {
    std::unique_lock<std::mutex> l(m_dataLock);
    const auto until = Clock::now() + std::chrono::milliseconds(m_times.ReplyWaitMs);
    while (m_check.Busy) {
        const auto now = Clock::now();
        // The same thread starting a new check shows that it gave up its former one, so there is
        // no need to wait for the deadline.
        const bool mine = m_check.Owner == std::this_thread::get_id();
        if (m_check.Answered || m_check.Lost) {
            // The answer is already here or cannot come any more, so the slot can be reused
            // without a renewal. Another thread's result stays until its deadline to give it time
            // to collect.
            if (mine || now >= m_check.Deadline) break;  // never collected: dropped
        } else if (mine || now >= m_check.Deadline) {
            // A check nobody collected is still owed an answer: a reply arriving now could
            // be taken for this request's, so the connection is renewed first.
            m_check = CheckSlot();
            l.unlock();
            Log(LOG_ERROR, "[Client]The SN server did not answer an earlier check within %u ms, check not sent",
                m_times.ReplyWaitMs);
            RequestRenewal("an earlier check was not answered");
            return -1;
        }
        // Reached when the slot still belongs to another thread whose own deadline has not passed.
        if (now >= until) {
            l.unlock();
            Log(LOG_ERROR, "[Client]Another site's check still waits for the SN server, check not sent");
            return -1;
        }
        // Wakes at the earlier of the two limits: with 5000 ms left for this thread and 2000 ms
        // for the slot it looks again after 2000 ms, or sooner when notified.
        m_dataCv.wait_until(l, std::min(until, m_check.Deadline));
    }
    m_check = CheckSlot();
    m_check.Busy = true;
    m_check.Owner = std::this_thread::get_id();
    m_check.Command = command;
    m_check.Deadline = Clock::now() + std::chrono::milliseconds(m_times.ReplyWaitMs);
    // A text left from an earlier check must not pass for the answer to this one.
    m_replyFlag = false;
    return 0;
}

// Collects the answer to the check this thread started. reply is written on success alone; a
// timeout, a lost connection and a refused reply all give -1.
int CSNClientMng::WaitCheckReply(SNCheckReply& reply, uint32_t waitMs) {
    std::unique_lock<std::mutex> l(m_dataLock);
    if (!m_check.Busy || m_check.Owner != std::this_thread::get_id()) {
        l.unlock();
        Log(LOG_ERROR, "%s", "[Client]No SN check of this site waits for the server");
        return -1;
    }
    const bool done = m_dataCv.wait_for(l, std::chrono::milliseconds(waitMs),
                                        [&] { return m_check.Answered || m_check.Lost; });
    // The result is copied and the slot freed in one locked step whatever the outcome, so a failed
    // check does not block the next.
    const CheckSlot slot = m_check;
    m_check = CheckSlot();
    if (slot.Answered && !slot.Refused) m_replyFlag = false;
    l.unlock();
    // Threads waiting in BeginCheck for the slot can go on.
    m_dataCv.notify_all();
    if (!done) {
        Log(LOG_ERROR, "[Client]The SN server did not answer the check within %u ms", waitMs);
        // The late answer would otherwise arrive on the same connection and be taken for the next
        // check's.
        RequestRenewal("a check was not answered");
        return -1;
    }
    if (slot.Lost) {
        Log(LOG_ERROR, "%s", "[Client]The connection to the SN server ended before it answered the check");
        return -1;
    }
    if (slot.Refused) return -1;  // logged when it came
    reply = slot.Reply;
    return 0;
}

// Waits for the answer by device, so several devices can wait at the same time. An answer is
// collected once and then removed.
int CSNClientMng::WaitRepeatCheck(const CString& devText, CString& reply, uint32_t waitMs) {
    const auto start = Clock::now();
    std::unique_lock<std::mutex> l(m_dataLock);
    const uint64_t lost = m_lostCount;
    const bool answered = m_dataCv.wait_for(l, std::chrono::milliseconds(waitMs), [&] {
        // The wait also ends when the connection is lost. The second count outside tells the cases
        // apart, and an answer that came before the loss is still delivered.
        return m_repeatChecks.count(devText) != 0 || m_lostCount != lost;
    }) && m_repeatChecks.count(devText) != 0;
    if (!answered) {
        const bool ended = m_lostCount != lost;
        l.unlock();
        const long long waited = (long long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (ended) {
            Log(LOG_ERROR, "[Client]No repeat-UID answer for %s: the connection to the SN server ended after %lld ms",
                devText.GetString(), waited);
            return -1;
        }
        Log(LOG_ERROR, "[Client]No repeat-UID answer for %s from the SN server within %lld ms", devText.GetString(),
            waited);
        // Its answer may still come and would be taken for the device's next request.
        if (m_tcp.IsConnected()) RequestRenewal("a repeat-UID check was not answered");
        return -1;
    }
    auto it = m_repeatChecks.find(devText);
    reply = it->second;
    m_repeatChecks.erase(it);
    return 0;
}

// Waits for the result of one record, identified by device, socket and index. A result already
// stored is returned even if the connection has ended since.
int CSNClientMng::WaitInsertResult(const CString& devText, int socket, uint32_t index, CString& result,
                                   uint32_t waitMs) {
    const auto start = Clock::now();
    const InsertKey key{devText, socket, index};
    std::unique_lock<std::mutex> l(m_dataLock);
    const uint64_t lost = m_lostCount;
    // This test and the next one read shared containers and need m_dataLock, which the wait holds
    // whenever it evaluates them.
    auto present = [&] { return m_insertResults.count(key) != 0; };
    auto owed = [&] { return std::find(m_outstanding.begin(), m_outstanding.end(), key) != m_outstanding.end(); };
    // Neither answered nor on the list: no answer could be matched to this record, so the call
    // returns at once instead of using up its time.
    if (!present() && !owed()) {
        l.unlock();
        Log(LOG_ERROR, "[Client]No insert result for %s socket %d SN Index=%u: its record was not sent to the SN server",
            devText.GetString(), socket, index);
        return -1;
    }
    // Not connected: the answer cannot come.
    const bool answered = present() || (m_tcp.IsConnected() && m_dataCv.wait_for(l, std::chrono::milliseconds(waitMs), [&] {
        // Ends for three reasons: the result is here, the connection was replaced or lost, or the
        // record was given up as the oldest. present() afterwards decides which result to report.
        return present() || m_lostCount != lost || !owed();
    }) && present());
    if (!answered) {
        // IsConnected takes the transport's m_lock while m_dataLock is held. The transport
        // therefore must not call the sink with m_lock held, or the two could block each other.
        const bool ended = m_lostCount != lost || !m_tcp.IsConnected();
        l.unlock();
        const long long waited = (long long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (ended) {
            Log(LOG_ERROR, "[Client]No insert result for %s socket %d: the connection to the SN server ended (waited %lld ms)",
                devText.GetString(), socket, waited);
            return -1;
        }
        Log(LOG_ERROR, "[Client]No insert result for %s socket %d from the SN server within %lld ms",
            devText.GetString(), socket, waited);
        if (m_tcp.IsConnected()) RequestRenewal("an insert result did not come");
        return -1;
    }
    auto it = m_insertResults.find(key);
    result = it->second;
    m_insertResults.erase(it);
    ForgetOrder(key);
    return 0;
}

// Waits for state 1, parameters taken over. State 0 means none yet and state 2 a message that
// could not be read; both let the wait run to its end.
bool CSNClientMng::WaitParameters(uint32_t waitMs) {
    std::unique_lock<std::mutex> l(m_dataLock);
    return m_dataCv.wait_for(l, std::chrono::milliseconds(waitMs), [&] { return m_state.load() == 1; });
}

void CSNClientMng::OnTransportLog(const CString& text) {
    {
        std::lock_guard<std::mutex> g(m_renewLock);
        // The workers can still log while the destructor stops them; those lines are left out.
        if (m_closing) return;
    }
    Log(LOG_WARNING, "%s", text.GetString());
}

// Runs on the receive worker, so handlers store the answer and notify but do not wait. Commands
// not listed are ignored.
void CSNClientMng::OnPacket(uint8_t command, const uint8_t* payload, uint32_t length) {
    switch (command) {
    case SEND_SN_CHECK_RET_S2C:
        OnTransportLog("[Client]Receving SEND_SN_CHECK_RET_S2C \r\n");
        OnCheckReply(command, payload, length);
        break;
    case SN_CHECK_Ret_BY_UID_S2C:
        OnTransportLog("[Client]Receving SN_CHECK_Ret_BY_UID_S2C \r\n");
        OnCheckReply(command, payload, length);
        break;
    case CHECK_REPEAT_UID_S2C: {
        OnTransportLog("[Client]Receving CHECK_REPEAT_UID_S2C \r\n");
        const CString text = PayloadText(payload, length);
        Json::Value root;
        // An answer that cannot be read is dropped without waking anybody; the waiting thread then
        // runs into its own timeout.
        if (!jsontext::Parse(text.GetString(), root) || !root.isObject() || !root.isMember("List")) break;
        const CString dev(jsontext::AsText(root["Cur_Dev"]));
        bool asked;
        {
            std::lock_guard<std::mutex> g(m_dataLock);
            // erase tells whether the device had asked, and uses the request up, so a second
            // answer to it is dropped.
            asked = m_repeatAsked.erase(dev) != 0;
            if (asked) m_repeatChecks[dev] = text;
        }
        if (!asked) {
            Log(LOG_WARNING, "[Client]A repeat-UID answer for %s that no site asked for was dropped", dev.GetString());
            break;
        }
        m_dataCv.notify_all();
        break;
    }
    case SERVER_INSERT_DB_RESULT_S2C: {
        OnTransportLog("[Client]Receving SERVER_INSERT_DB_RESULT_S2C \r\n");
        OnInsertResult(payload, length);
        break;
    }
    case SEND_PARA_S2C:
        OnTransportLog("[Client]Receving SEND_PARA_S2C \r\n");
        OnParameters(payload, length);
        break;
    default:
        break;
    }
}

// The answer names device and socket but its program index is not read from it, so it goes to the
// oldest open record of that pair: with indexes 7 and 8 open on one socket, the first answer
// belongs to 7 and the second to 8.
void CSNClientMng::OnInsertResult(const uint8_t* payload, uint32_t length) {
    Log(LOG_NORMAL, "%s", "[Client]HandleInsertDBResult");
    Json::Value root;
    if (!jsontext::Parse(PayloadText(payload, length).GetString(), root) || !root.isObject() ||
        !root["SktIdx"].isInt() || !root.isMember("InsertResult"))
        return;
    const CString dev(jsontext::AsText(root["Cur_Dev"]));
    const int socket = root["SktIdx"].asInt();
    const CString value(jsontext::AsText(root["InsertResult"]));
    bool matched = false;
    InsertKey key;
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> g(m_dataLock);
        // The oldest record of that device and socket still unanswered on this connection.
        for (auto it = m_outstanding.begin(); it != m_outstanding.end(); ++it) {
            if (it->Socket != socket || it->Dev != dev) continue;
            key = *it;
            m_outstanding.erase(it);
            matched = true;
            break;
        }
        if (matched) {
            // second is true for a new key alone, so a replaced result does not enter the order
            // list twice.
            if (m_insertResults.insert_or_assign(key, value).second) m_resultOrder.push_back(key);
            // Uncollected results are bounded; the oldest go first, and the order list shrinks
            // along with the map.
            while (m_insertResults.size() > kMaxUncollectedResults && !m_resultOrder.empty()) {
                dropped += m_insertResults.erase(m_resultOrder.front());
                m_resultOrder.pop_front();
            }
        }
    }
    if (!matched) {
        Log(LOG_WARNING, "[Client]An insert result for %s socket %d that no record waits for was dropped",
            dev.GetString(), socket);
        return;
    }
    // A refusal is logged but stored like any other result, so the waiting thread gets "0" and
    // judges it itself.
    if (value == "0")
        Log(LOG_WARNING, "[Client]The SN server refused the record of %s socket %d SN Index=%u", dev.GetString(), socket,
            key.Index);
    if (dropped)
        Log(LOG_WARNING, "[Client]%zu insert result(s) nobody collected were dropped", dropped);
    m_dataCv.notify_all();
}

void CSNClientMng::OnParameters(const uint8_t* payload, uint32_t length) {
    // Stays at 2 if the message cannot be parsed; the former parameters then remain in place.
    m_state = 2;
    SNParameters p;
    if (!ParseParameters(payload, length, p)) {
        Log(LOG_ERROR, "[Client]Recv CMD GetRequestSNPara Call Back, Ret =%d \r\n", 0);
        return;
    }
    // Logged first: whoever waits for state 1 finds the line already there.
    Log(LOG_NORMAL, "[Client]Recv CMD GetRequestSNPara Call Back, Ret =%d \r\n", 1);
    {
        std::lock_guard<std::mutex> g(m_dataLock);
        m_uidEn = p.UIDEn;
        m_groupCount = p.GroupCount;
        m_layout = p.Layout;
        // Set under the lock together with the values: a thread that sees 1 in WaitParameters
        // finds the new parameters, and it cannot miss the wake-up between its test and its wait.
        m_state = 1;
    }
    m_dataCv.notify_all();
}

// Serves both kinds of check. The reply is read before the lock is taken, then placed in the check
// slot if a check is still open.
void CSNClientMng::OnCheckReply(uint8_t command, const uint8_t* payload, uint32_t length) {
    SNCheckReply reply;
    reply.Command = command;
    bool refused = false;
    if (command == SEND_SN_CHECK_RET_S2C) {
        Log(LOG_NORMAL, "%s", "HandleSNCheckRet");
        reply.Text = PayloadText(payload, length);
    } else {
        Log(LOG_NORMAL, "%s", "HandleUIDCheckRet");
        CString why;
        if (ParseUIDCheckReply(payload, length, reply.ByUID, why)) {
            reply.Text = reply.ByUID.Text;
        } else {
            Log(LOG_ERROR, "[Client]SN_CHECK_Ret_BY_UID_S2C refused: %s", why.GetString());
            // A reply that cannot be read still answers the check, so the waiting thread fails at
            // once instead of running into its timeout.
            refused = true;
        }
    }
    bool taken = false;
    {
        std::lock_guard<std::mutex> g(m_dataLock);
        if (!refused) {
            // Stored even when no check is open, so TakeLastReplyText can still deliver the text
            // after the warning below.
            m_strSNCheckRet = reply.Text;
            m_replyFlag = true;
        }
        if (m_check.Busy && !m_check.Answered && !m_check.Lost) {
            m_check.Answered = true;
            m_check.Refused = refused;
            m_check.Reply = reply;
            taken = true;
        }
    }
    m_dataCv.notify_all();
    if (!taken) Log(LOG_WARNING, "%s", "[Client]A check reply that no site waits for was dropped");
}

// Runs on a worker of the connection that failed. Connecting again from here would make that
// worker wait for its own end, so the renewal is posted to the renewer.
void CSNClientMng::OnConnectionLost(uint64_t generation, bool offLine, const CString& why) {
    {
        std::lock_guard<std::mutex> g(m_renewLock);
        if (!m_closing) Log(offLine ? LOG_WARNING : LOG_ERROR, "[Client]Connection to the SN server ended: %s",
                            why.GetString());
    }
    {
        std::lock_guard<std::mutex> g(m_dataLock);
        // The same steps as in ConnectNow, done here already so that waiting threads learn of the
        // loss now and not after the renewal's delay.
        if (m_check.Busy && !m_check.Answered) m_check.Lost = true;
        m_outstanding.clear();
        m_repeatAsked.clear();
        ++m_lostCount;
    }
    m_dataCv.notify_all();
    {
        std::lock_guard<std::mutex> g(m_renewLock);
        if (m_closing) return;
    }
    // The first value is 1 after missed heartbeats, 0 after other losses and 2 for a renewal asked
    // for by RequestRenewal; the second carries the generation.
    m_renewer.PostThreadMessage(kMsgRenew, offLine ? 1 : 0, intptr_t(generation));
}

// Asks for a new connection although the present one may look alive, because an answer is overdue
// on it. Several requests for one connection do no harm: if generation 4 is reported twice, the
// first renewal connects as 5, and the second finds 5 instead of 4 and returns.
void CSNClientMng::RequestRenewal(const char* why) {
    {
        std::lock_guard<std::mutex> g(m_renewLock);
        if (m_closing) return;
    }
    Log(LOG_WARNING, "[Client]Renewing the connection to the SN server: %s", why);
    m_renewer.PostThreadMessage(kMsgRenew, 2, intptr_t(m_tcp.Generation()));
}

int32_t CSNClientMng::RenewProc(MSG msg, void* user) {
    auto* self = static_cast<CSNClientMng*>(user);
    if (msg.message == kMsgRenew) self->Renew(uint64_t(msg.lParam), msg.wParam == 1);
    if (msg.message == kMsgConnected) {
        std::function<void()> onConnected;
        {
            std::lock_guard<std::mutex> g(self->m_renewLock);
            if (self->m_closing) return 0;
            // Copied so that the callback runs without m_renewLock. It can then send or cause a
            // renewal, which takes that lock again.
            onConnected = self->m_onConnected;
        }
        if (onConnected) onConnected();
    }
    return 0;
}

// Returns true when the time has passed and false as soon as the client is closing, so the
// destructor does not have to wait for a pause to end.
bool CSNClientMng::SleepUnlessClosing(uint32_t ms) {
    std::unique_lock<std::mutex> l(m_renewLock);
    return !m_renewCv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_closing; });
}

// Runs on the renewer thread. The delay comes before the reconnection, and m_startLock is taken
// after it, so a start or reconnect by another thread is not held up by the pause.
void CSNClientMng::Renew(uint64_t generation, bool offLine) {
    if (m_tcp.Generation() != generation) return;  // a newer connection exists already
    (void)offLine;
    if (!SleepUnlessClosing(m_times.ReconnectDelayMs)) return;
    {
        std::lock_guard<std::mutex> g(m_startLock);
        // Asked again, because StartClient or Reconnect may have connected during the pause, and
        // that connection must not be torn down.
        if (m_tcp.Generation() != generation) return;
        if (ConnectNow(true)) return;
    }
    // m_startLock is free again here. The off-line line appears after a further pause, unless the
    // client closes in the meantime.
    if (!SleepUnlessClosing(m_times.OffLineReportMs)) return;
    Log(LOG_ERROR, "%s", "SN Network Status: Off-Line, Attention Please");
}
