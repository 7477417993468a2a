// A serial-number server double: listens on a TCP address, speaks the "CS" packet protocol
// (signature 0x43 0x53, command byte, 32-bit little-endian length, payload, 8-bit sum) and
// serves every command from its configuration, recording what it received. Faults are
// injected per reply command or for the whole connection. Written from the wire format
// alone; it shares no code with the client.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace snsim {

// What a reply of one command suffers.
struct ReplyFault {
    enum Kind { None, BadChecksum, Oversize, Late, Missing } What = None;
    uint32_t LateMs = 0;  // Late: the reply comes this much later
};

struct Config {
    // The payload of the parameters reply (command 49), sent with a NUL after it.
    std::string Parameters =
        "{\n\t\"UIDEn\":\t\"0\",\n\t\"SNTCalc\":\t\"260101\",\n\t\"SNGroup\":\t\"1\",\n\t\"SNInfo\":\t[{\n"
        "\t\t\t\"SNLocation\":\t\"0x0\",\n\t\t\t\"SNLen\":\t\"0x4\"\n\t\t}]\n}";
    // Serial-number checks (command 1): each "%u|" token of the request is answered "1|"
    // when it is a known SNT (given here or recorded from a build-data report), else "0|".
    std::set<uint32_t> KnownSNTs;
    // Checks by UID (command 4): the serial-number data that matches each UID (hex text).
    std::map<std::string, std::vector<uint8_t>> SNDataByUID;
    // UIDs that count as used before the first repeat check (hex text).
    std::set<std::string> UsedUIDs;
    // The result number of an accepted build-data report; a duplicate SNT gets RefusedResult
    // (0: the client takes only "0" for a refusal).
    int InsertResult = 1;
    int RefusedResult = 0;
    // SNTs whose build-data reports are refused (as if another line had recorded them).
    std::set<uint32_t> RefusedSNTs;
};

struct Received {
    int Connection = 0;
    uint8_t Command = 0;
    std::vector<uint8_t> Payload;
};

class Server {
public:
    explicit Server(Config config = Config());
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on address:port (port 0: a free one). true when listening.
    bool Start(const std::string& address = "127.0.0.1", int port = 0);
    void Stop();
    int Port() const { return m_port; }

    // Faults.
    void SetSilent(bool silent) { m_silent = silent; }           // heartbeats go unanswered
    void SetSplitWrites(bool split) { m_split = split; }         // replies written byte by byte
    void SetRefuseRecords(bool refuse) { m_refuse = refuse; }    // every build-data report refused
    void SetReplyFault(uint8_t replyCommand, ReplyFault fault);  // per reply command
    // Sends a packet to the newest connection as it is given (any bytes).
    bool SendRaw(const std::vector<uint8_t>& bytes);
    // Sends a well-formed packet to the newest connection.
    bool SendPacket(uint8_t command, const std::vector<uint8_t>& payload);
    // Closes every client connection.
    void DropClients();

    Config& Settings() { return m_config; }  // change only while no client talks
    std::vector<Received> Log() const;
    // Waits (at most ms) until `count` packets of that command were received; true then.
    bool WaitFor(uint8_t command, size_t count, uint32_t ms) const;
    size_t Count(uint8_t command) const;
    int Connections() const { return m_connections.load(); }
    // SNTs of accepted build-data reports, in order.
    std::vector<uint32_t> Recorded() const;

    static std::vector<uint8_t> Packet(uint8_t command, const std::vector<uint8_t>& payload);

private:
    struct Conn;
    Config m_config;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_split{false};
    std::atomic<bool> m_refuse{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_cv;
    std::vector<std::shared_ptr<Conn>> m_conns;
    std::vector<Received> m_log;
    std::map<uint8_t, ReplyFault> m_faults;
    std::set<uint32_t> m_recorded;
    std::vector<uint32_t> m_recordedOrder;
    std::set<std::string> m_usedUIDs;

    void AcceptLoop();
    void Serve(std::shared_ptr<Conn> c);
    void Handle(Conn& c, uint8_t command, const std::vector<uint8_t>& payload);
    void Reply(Conn& c, uint8_t command, const std::vector<uint8_t>& payload);
    bool Write(Conn& c, const std::vector<uint8_t>& bytes);
    bool SleepUnlessStopped(uint32_t ms);
};

}  // namespace snsim
