// The client of the plant's serial-number server: CSNTcpClient is the connection (its
// receive and heartbeat workers), CSNClientMng the process's client that handles what the
// server sends and keeps the results for the site jobs and the device layer.
//
// Every wait is bounded by SNClientTimes (the system's values by default; tests shorten
// them). A lost connection (heartbeats missed, the peer closed, a packet that fails its
// sum or is longer than the receive buffer) ends that connection; the client then
// reconnects once and asks for the parameters again.
//
// Replies reach the site that asked: a check (commands 1 and 4) is one request in flight
// per client, owned by the thread that sent it, which collects its answer with
// WaitCheckReply. A repeat check is kept for a device text only while that device asked.
// An insert result names only the device text and the socket, and the server answers the
// records of one connection in the order they came: each result goes to the oldest record
// of that device and socket still unanswered on the connection, and is kept under that
// record's serial-number index, so the reply to an earlier record (one that waited while
// the server was away) is never taken for a later one's. Results nobody collects are kept
// up to a bound, the oldest dropped first.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <chrono>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/ISNClient.h"
#include "foundation/LogMsg.h"
#include "foundation/WorkThread.h"
#include "perchip/snserver/SNPacket.h"
#include "platform/CString.h"

struct SNClientTimes {
    uint32_t HeartbeatMs = 4000;       // a heartbeat is sent and looked for this often
    int MaxMissedBeats = 3;            // more misses than this: the server is off-line
    int ConnectAttempts = 3;
    uint32_t ConnectRetryMs = 200;
    uint32_t ConnectTimeoutMs = 3000;
    uint32_t IoTimeoutMs = 3000;       // the connection's send and receive time-outs
    uint32_t ReconnectDelayMs = 3000;  // a lost connection: wait, then reconnect once
    uint32_t OffLineReportMs = 2000;   // that failed: wait, then say the server is off-line
    uint32_t ReplyWaitMs = 10000;      // a check reply, a repeat check, an insert result
};

// What the connection reports to its owner (on its own workers).
class ISNTransportSink {
public:
    virtual ~ISNTransportSink() = default;
    virtual void OnTransportLog(const CString& text) = 0;
    virtual void OnPacket(uint8_t command, const uint8_t* payload, uint32_t length) = 0;
    // The connection of that generation ended by itself: heartbeats missed (offLine) or
    // the stream broke (why: the reason).
    virtual void OnConnectionLost(uint64_t generation, bool offLine, const CString& why) = 0;
};

class CSNTcpClient {
public:
    explicit CSNTcpClient(ISNTransportSink* sink);
    ~CSNTcpClient();
    CSNTcpClient(const CSNTcpClient&) = delete;
    CSNTcpClient& operator=(const CSNTcpClient&) = delete;

    void SetTimes(const SNClientTimes& times) { m_times = times; }
    // 0 connected (or already connected), -1 failed (reason in GetLastErrorText).
    int Connect(int port, const char* ip);
    // Ends the connection and waits for its workers.
    void Stop();
    // 0 sent, -1 not connected or failed.
    int SendPck(uint8_t command, uint32_t length, const uint8_t* payload);

    bool IsConnected() const;
    bool IsOffLine() const { return m_offLine.load(); }
    uint64_t Generation() const;
    CString GetLastErrorText() const;

    struct Session;

private:
    ISNTransportSink* m_sink;
    SNClientTimes m_times;
    std::mutex m_connectLock;   // one Connect or Stop at a time
    mutable std::mutex m_lock;  // guards m_session and m_lastError
    std::shared_ptr<Session> m_session;
    uint64_t m_generation = 0;
    CString m_lastError;
    std::atomic<bool> m_offLine{false};

    void SetError(const CString& text);
    void RecvLoop(std::shared_ptr<Session> s);
    void HeartbeatLoop(std::shared_ptr<Session> s);
    void EndSession(Session& s, bool offLine, const CString& why);
    static void Reap(std::shared_ptr<Session>& s);
};

// The reply to one check (command 1 answered by 2, command 4 answered by 5).
struct SNCheckReply {
    uint8_t Command = 0;
    CString Text;
    snnet::UIDCheckReply ByUID;  // command 5 only
};

class CSNClientMng : public ISNClient, public ISNTransportSink, public CLogMsg {
public:
    CSNClientMng();
    ~CSNClientMng() override;

    // The process's client, created on first use and registered with the device layer.
    static CSNClientMng& GetInstance();

    void SetTimes(const SNClientTimes& times);
    const SNClientTimes& Times() const { return m_times; }
    // Where the client connects: by default [SNNET] SNNetIP and SNNetPort of the settings.
    void SetEndpoint(const CString& ip, int port);

    // Connects and asks for the parameters; true when connected and asked.
    bool StartClient();
    // Connects again and asks for the parameters again; true when connected.
    bool Reconnect();
    void Stop();

    // ISNClient
    bool InUse() override { return m_enabled.load(); }
    bool IsConnected() override { return m_tcp.IsConnected(); }
    CString GetCheckMode() override;
    void SetPendingCheck(const SNCheckPending& pending) override;
    int SendPck(uint32_t command, uint32_t length, const uint8_t* payload) override;

    // The thread that sent a check collects its reply: 0 with the reply, -1 when none came
    // within waitMs (a failure that is logged; the connection is renewed, as the server
    // is out of step) or this thread has no check in flight.
    int WaitCheckReply(SNCheckReply& reply, uint32_t waitMs);
    int WaitCheckReply(SNCheckReply& reply) { return WaitCheckReply(reply, m_times.ReplyWaitMs); }
    // The server's repeat check for that device text (taken out of the table): 0, or -1
    // with a log line when none came within waitMs (the connection is then renewed, so a
    // late answer never passes for the next request's).
    int WaitRepeatCheck(const CString& devText, CString& reply, uint32_t waitMs);
    // The server's insert result for the record of that device text, socket index and
    // serial-number index (its "ProgramIndex"): 0, or -1 with a log line when none came
    // within waitMs, or at once when no such record was sent on this connection.
    int WaitInsertResult(const CString& devText, int socket, uint32_t index, CString& result, uint32_t waitMs);
    // Records sent and not answered yet, and answers not collected yet.
    size_t OutstandingInserts() const;
    size_t UncollectedInsertResults() const;
    // Bounds of both (the oldest is dropped, with a log line).
    static constexpr size_t kMaxOutstandingInserts = 4096;
    static constexpr size_t kMaxUncollectedResults = 256;
    // Called on the client's renewer after every connection made (the parameters asked):
    // what waited for the server is sent then. Set before the client starts.
    void SetOnConnected(std::function<void()> onConnected);
    // Waits for the parameters of the current connection; true when understood (state 1).
    bool WaitParameters(uint32_t waitMs);

    int GetState() const { return m_state.load(); }
    CString GetUIDEn() const;
    uint32_t GetGroupCount() const;
    std::vector<snnet::SNLayoutItem> GetLayout() const;
    SNCheckPending GetPendingCheck() const;
    // The last check reply's text, whoever asked (0 when none was stored since the last take).
    bool TakeLastReplyText(CString& text);
    std::atomic<uint32_t> TotalCount{0};  // the range's Total Number, counted up by the server checks
    CString GetLastErrorText() const { return m_tcp.GetLastErrorText(); }
    uint64_t Generation() const { return m_tcp.Generation(); }

    // ISNTransportSink
    void OnTransportLog(const CString& text) override;
    void OnPacket(uint8_t command, const uint8_t* payload, uint32_t length) override;
    void OnConnectionLost(uint64_t generation, bool offLine, const CString& why) override;

private:
    SNClientTimes m_times;
    CString m_ip;
    int m_port = -1;  // -1: from the settings
    std::atomic<int> m_state{0};
    std::atomic<bool> m_enabled{false};

    mutable std::mutex m_dataLock;  // the parameters, the pending check, the last reply
    std::condition_variable m_dataCv;
    CString m_uidEn = "0";
    uint32_t m_groupCount = 0;
    std::vector<snnet::SNLayoutItem> m_layout;
    SNCheckPending m_pending;
    CString m_strSNCheckRet;
    bool m_replyFlag = false;
    std::map<CString, CString> m_repeatChecks;
    std::set<CString> m_repeatAsked;  // devices whose repeat check is on its way
    struct InsertKey {
        CString Dev;
        int Socket = 0;
        uint32_t Index = 0;
        bool operator<(const InsertKey& o) const {
            if (Socket != o.Socket) return Socket < o.Socket;
            if (Index != o.Index) return Index < o.Index;
            return Dev < o.Dev;
        }
        bool operator==(const InsertKey& o) const { return Socket == o.Socket && Index == o.Index && Dev == o.Dev; }
    };
    // Records sent on the current connection and not answered yet, oldest first.
    std::deque<InsertKey> m_outstanding;
    // Answers not collected yet, and the order they came in (for the bound).
    std::map<InsertKey, CString> m_insertResults;
    std::deque<InsertKey> m_resultOrder;
    // Sends of records one at a time: the outstanding list has the order of the wire.
    std::mutex m_insertSendLock;
    std::function<void()> m_onConnected;
    // Under m_dataLock: how many times the connection ended; a wait for an answer ends as
    // soon as it changes (the answer can no longer come on that connection).
    uint64_t m_lostCount = 0;

    // The one check in flight.
    struct CheckSlot {
        bool Busy = false;
        std::thread::id Owner;
        std::chrono::steady_clock::time_point Deadline;
        uint8_t Command = 0;
        bool Answered = false;
        bool Refused = false;  // the reply did not hold together
        bool Lost = false;     // the connection ended first
        SNCheckReply Reply;
    };
    CheckSlot m_check;  // under m_dataLock

    std::mutex m_startLock;  // one connect at a time
    // Renews lost connections (off the connection's own workers).
    CWorkThread m_renewer;
    std::mutex m_renewLock;
    std::condition_variable m_renewCv;
    bool m_closing = false;

    CSNTcpClient m_tcp;  // last: ended first

    bool ConnectNow(bool askParameters);
    void Endpoint(CString& ip, int& port) const;
    int BeginCheck(uint8_t command);
    void RequestRenewal(const char* why);
    static int32_t RenewProc(MSG msg, void* user);
    void Renew(uint64_t generation, bool offLine);
    bool SleepUnlessClosing(uint32_t ms);
    void OnParameters(const uint8_t* payload, uint32_t length);
    void OnCheckReply(uint8_t command, const uint8_t* payload, uint32_t length);
    void OnInsertResult(const uint8_t* payload, uint32_t length);
    int SendRecord(const uint8_t* payload, uint32_t length);
    void ForgetOrder(const InsertKey& key);  // under m_dataLock
};
