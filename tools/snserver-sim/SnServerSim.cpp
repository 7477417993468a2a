/*
 * Plays the server side of a framed TCP protocol, so that a client can be tested against chosen
 * answers and chosen faults. An accept thread gives each connection its own serving thread, which
 * reads a frame, checks its sum, logs it and hands it to the command switch. Most answers pass
 * through one function that applies the fault set for their reply command; heartbeats and raw
 * sends bypass it. The log, fault table, connection list and recorded numbers share one mutex, and
 * its condition variable wakes both waiting callers and delayed replies. Stopping raises a flag
 * that the loops look at every 100 ms, then joins the threads before closing their sockets.
 */
#include "tools/snserver-sim/SnServerSim.h"

#include "foundation/NetSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>

#include <json/json.h>

namespace snsim {

namespace {

// Does no bounds check: callers make sure that four bytes are there.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void PutLe32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// The closing NUL is part of the payload and counts in its length: "1|" becomes three bytes.
std::vector<uint8_t> Text(const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// Stops at the first NUL, or at the end of the payload when there is none. A start at or past the
// end gives an empty string.
std::string AsText(const std::vector<uint8_t>& p, size_t from = 0) {
    if (from >= p.size()) return {};
    const char* b = reinterpret_cast<const char*>(p.data() + from);
    size_t n = p.size() - from;
    const void* nul = memchr(b, 0, n);
    return std::string(b, nul ? size_t(static_cast<const char*>(nul) - b) : n);
}

bool ParseJson(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    // The reader can throw as well as return false, for instance on too deep nesting; both must
    // end as a plain failure, not escape from a serving thread.
    try {
        return r->parse(text.data(), text.data() + text.size(), &out, &errors);
    } catch (...) {
        return false;
    }
}

std::string Compact(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// Reads exactly n bytes, polling so that a stop is seen within 100 ms. false: closed,
// failed or stopped.
bool ReadAll(int fd, uint8_t* p, size_t n, const std::atomic<bool>& stop) {
    size_t have = 0;
    while (have < n) {
        if (stop.load()) return false;
        pollfd pfd{fd, POLLIN, 0};
        int w = ::poll(&pfd, 1, 100);
        if (w == 0) continue;
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        ssize_t r = ::recv(fd, p + have, n - have, 0);
        if (r == 0) return false;
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return false;
        }
        have += size_t(r);
    }
    return true;
}

}  // namespace

// Shared by the connection list and the serving thread. Fd is closed only in Stop, after that
// thread is joined, so its number can't be reused while the thread still reads from it.
struct Server::Conn {
    int Id = 0;
    int Fd = -1;
    std::mutex WriteLock;
    std::thread Thread;
    std::vector<std::thread> Late;  // late replies on their way (the serving thread only)
    // Late replies leave in the order they were made, as a server answers on one connection.
    std::mutex LateLock;
    std::condition_variable LateCv;
    // Ticket numbers: a late reply takes LateMade as its turn and waits until LateSent reaches it.
    // Only the serving thread touches LateMade; LateSent is guarded by LateLock.
    uint64_t LateMade = 0, LateSent = 0;
};

Server::Server(Config config) : m_config(std::move(config)) {}

Server::~Server() { Stop(); }

// The sum covers signature, command, length and payload, modulo 256. An empty command 3 is 43 53
// 03 00 00 00 00 with the sum 0x99.
std::vector<uint8_t> Server::Packet(uint8_t command, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> p{0x43, 0x53, command};
    PutLe32(p, uint32_t(payload.size()));
    p.insert(p.end(), payload.begin(), payload.end());
    uint8_t sum = 0;
    for (uint8_t b : p) sum = uint8_t(sum + b);
    p.push_back(sum);
    return p;
}

bool Server::Start(const std::string& address, int port) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return false;
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(uint16_t(port));
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(m_listen, 8) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    socklen_t len = sizeof sa;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&sa), &len);
    m_port = ntohs(sa.sin_port);
    // Copied here, so a later change to the configured UIDs has no effect until the next Start.
    // The log and the recorded numbers are not reset.
    m_usedUIDs = m_config.UsedUIDs;
    // Must precede the accept thread, which would otherwise leave its loop at once after an
    // earlier Stop.
    m_stop = false;
    m_acceptor = std::thread(&Server::AcceptLoop, this);
    return true;
}

void Server::Stop() {
    m_stop = true;
    m_cv.notify_all();
    // The acceptor goes first: once it is joined, no connection can be added behind the swap
    // below.
    if (m_acceptor.joinable()) m_acceptor.join();
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
    std::vector<std::shared_ptr<Conn>> conns;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Taken out under the lock but joined outside it, because a serving thread needs m_lock to
        // log a packet and a join under the lock could deadlock.
        conns.swap(m_conns);
    }
    for (auto& c : conns) {
        ::shutdown(c->Fd, SHUT_RDWR);
        if (c->Thread.joinable()) c->Thread.join();
        ::close(c->Fd);
    }
}

void Server::AcceptLoop() {
    int next = 0;
    while (!m_stop.load()) {
        pollfd pfd{m_listen, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_shared<Conn>();
        c->Id = ++next;
        c->Fd = fd;
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_conns.push_back(c);
        }
        // Counted before the thread starts, since Serve takes the count down again when it ends.
        ++m_connections;
        c->Thread = std::thread(&Server::Serve, this, c);
        m_cv.notify_all();
    }
}

void Server::Serve(std::shared_ptr<Conn> c) {
    for (;;) {
        uint8_t head[7];
        if (!ReadAll(c->Fd, head, 7, m_stop)) break;
        if (head[0] != 0x43 || head[1] != 0x53) break;
        const uint32_t n = Le32(head + 3);
        // Bounds the allocation below: a length above 64 MiB ends the connection before memory is
        // reserved for it.
        if (n > (64u << 20)) break;
        // One byte more than the payload, for the checksum that follows it.
        std::vector<uint8_t> rest(size_t(n) + 1);
        if (!ReadAll(c->Fd, rest.data(), rest.size(), m_stop)) break;
        uint8_t sum = 0;
        for (uint8_t b : head) sum = uint8_t(sum + b);
        for (size_t i = 0; i < n; ++i) sum = uint8_t(sum + rest[i]);
        if (sum != rest[n]) break;  // out of step: the double hangs up as well
        rest.pop_back();
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Logged before it is handled, so WaitFor can return while the reply is still unsent.
            m_log.push_back({c->Id, head[2], rest});
        }
        m_cv.notify_all();
        Handle(*c, head[2], rest);
    }
    // The late threads hold a reference to this Conn, so they must end before Serve gives up its
    // share of it.
    for (std::thread& t : c->Late) t.join();
    ::shutdown(c->Fd, SHUT_RDWR);
    --m_connections;
    m_cv.notify_all();
}

bool Server::Write(Conn& c, const std::vector<uint8_t>& bytes) {
    // Held for the whole packet, so that heartbeats, late replies and raw sends from other threads
    // can't mix their bytes, even when written one at a time.
    std::lock_guard<std::mutex> g(c.WriteLock);
    const bool split = m_split.load();
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t chunk = split ? 1 : bytes.size() - done;
        ssize_t r = ::send(c.Fd, bytes.data() + done, chunk, MSG_NOSIGNAL);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        done += size_t(r);
    }
    return true;
}

bool Server::SleepUnlessStopped(uint32_t ms) {
    std::unique_lock<std::mutex> l(m_lock);
    // wait_for returns the predicate's value, so the result is true when the full delay has passed
    // and false when a stop cut it short. Other notifications on m_cv only test the flag again.
    return !m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] { return m_stop.load(); });
}

void Server::Reply(Conn& c, uint8_t command, const std::vector<uint8_t>& payload) {
    ReplyFault fault;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_faults.find(command);
        if (it != m_faults.end()) fault = it->second;
    }
    std::vector<uint8_t> p = Packet(command, payload);
    switch (fault.What) {
    case ReplyFault::Missing:
        return;
    case ReplyFault::Late:
        // On a thread of its own: the connection goes on serving (heartbeats included).
        c.Late.emplace_back([this, &c, p, ms = fault.LateMs, turn = c.LateMade++] {
            const bool go = SleepUnlessStopped(ms);
            std::unique_lock<std::mutex> l(c.LateLock);
            // Bounded: the reply before it is at most its own delay away.
            c.LateCv.wait_for(l, std::chrono::milliseconds(ms + 5000), [&] { return c.LateSent >= turn || m_stop.load(); });
            if (go && !m_stop.load()) Write(c, p);
            // A reply whose wait ran out may finish after a later one; the maximum keeps the
            // counter from going back. It also advances when nothing was written, so that the next
            // in line isn't held up.
            c.LateSent = std::max(c.LateSent, turn + 1);
            l.unlock();
            c.LateCv.notify_all();
        });
        return;
    case ReplyFault::BadChecksum:
        p.back() = uint8_t(p.back() + 1);
        break;
    case ReplyFault::Oversize: {
        // Announces one byte more than the client's largest packet, and sends it all.
        const uint32_t n = uint32_t(CNetSocket::kSnPacketMax) - 7;
        std::vector<uint8_t> big(payload);
        big.resize(n, 0x20);
        p = Packet(command, big);
        break;
    }
    case ReplyFault::None:
        break;
    }
    Write(c, p);
}

void Server::Handle(Conn& c, uint8_t command, const std::vector<uint8_t>& payload) {
    switch (command) {
    case 3:  // heartbeat
        // Written directly, not through Reply, so a fault set for command 3 has no effect here;
        // only SetSilent does.
        if (!m_silent.load()) Write(c, Packet(3, {}));
        break;
    case 48:  // parameters
        Reply(c, 49, Text(m_config.Parameters));
        break;
    // With 12 known and 7 not, "12|7|;..." is answered "1|0|". Empty tokens are skipped and get no
    // answer.
    case 1: {  // serial-number check: "%u|" tokens, then optionally ";" and UIDs
        std::string text = AsText(payload);
        const size_t semi = text.find(';');
        if (semi != std::string::npos) text.resize(semi);
        std::string answer;
        std::stringstream ss(text);
        std::string token;
        while (std::getline(ss, token, '|')) {
            if (token.empty()) continue;
            const uint32_t snt = uint32_t(strtoul(token.c_str(), nullptr, 10));
            bool known;
            {
                std::lock_guard<std::mutex> g(m_lock);
                known = m_config.KnownSNTs.count(snt) || m_recorded.count(snt);
            }
            answer += known ? "1|" : "0|";
        }
        Reply(c, 2, Text(answer));
        break;
    }
    case 4: {  // check by UID: block of the sockets whose UID has data, then the text
        Json::Value root;
        std::vector<uint8_t> entries;
        uint8_t mask = 0;
        std::string answer;
        // The object test comes before the lookup, as indexing another kind of value by name is an
        // error in JsonCpp. Unusable input still gets a reply, with no entries and an empty text.
        if (ParseJson(AsText(payload), root) && root.isObject() && root["List"].isArray()) {
            for (const Json::Value& e : root["List"]) {
                const int s = e["Index"].isInt() ? e["Index"].asInt() : 0;
                if (s < 1 || s > 8 || !e["UID"].isString()) continue;
                // The socket number is written even when no data follows. With data AA BB for
                // socket 1 and none for socket 3, the entries are 01 AA BB 03, the mask is 0x01
                // and the text is "1|0|".
                entries.push_back(uint8_t(s));
                auto it = m_config.SNDataByUID.find(e["UID"].asString());
                if (it != m_config.SNDataByUID.end()) {
                    mask = uint8_t(mask | (1u << (s - 1)));
                    entries.insert(entries.end(), it->second.begin(), it->second.end());
                    answer += "1|";
                } else {
                    answer += "0|";
                }
            }
        }
        std::vector<uint8_t> p;
        // The length counts the zero byte and the mask besides the entries, but not the text after
        // them: 4 + 2 = 6 in that example.
        PutLe32(p, uint32_t(entries.size() + 2));
        p.push_back(0);
        p.push_back(mask);
        p.insert(p.end(), entries.begin(), entries.end());
        std::vector<uint8_t> t = Text(answer);
        p.insert(p.end(), t.begin(), t.end());
        Reply(c, 5, p);
        break;
    }
    case 6: {  // repeated UIDs
        Json::Value root, out(Json::objectValue), list(Json::arrayValue);
        if (!ParseJson(AsText(payload), root) || !root.isObject() || !root["List"].isArray()) break;
        out["Cur_Dev"] = root["Cur_Dev"];
        for (const Json::Value& e : root["List"]) {
            Json::Value r(Json::objectValue);
            r["skt_idx"] = e["skt_idx"];
            const std::string uid = e["UID"].isString() ? e["UID"].asString() : std::string();
            std::lock_guard<std::mutex> g(m_lock);
            r["Repeat_Ret"] = m_usedUIDs.count(uid) ? 1 : 0;
            // Inserted at once, so a UID that stands twice in one list is reported as repeated the
            // second time.
            m_usedUIDs.insert(uid);
            list.append(r);
        }
        out["List"] = list;
        Reply(c, 7, Text(Compact(out)));
        break;
    }
    case 65: {  // one programmed serial number: u32 n, u32 m, data, UID, JSON
        if (payload.size() < 8) break;
        // Widened to 64 bits so that the sum below can't wrap: in 32 bits, n = 0xFFFFFFF8 and m =
        // 0 would add up to 0 and pass the check.
        const uint64_t n = Le32(payload.data()), m = Le32(payload.data() + 4);
        if (8 + n + m > payload.size()) break;
        // The number is the CRC-32 of the data block, and command 1 later finds it in m_recorded.
        // The UID block is only skipped.
        const uint32_t snt = uint32_t(crc32(0L, payload.data() + 8, uInt(n)));
        Json::Value root;
        // Without usable JSON the report still counts; the echoed fields are then null.
        if (!ParseJson(AsText(payload, size_t(8 + n + m)), root) || !root.isObject()) root = Json::objectValue;
        bool fresh = false;
        if (!m_refuse.load()) {
            std::lock_guard<std::mutex> g(m_lock);
            // fresh stays false for a refused number and for one already recorded. KnownSNTs is
            // not consulted, so a number known only from there is accepted once.
            if (!m_config.RefusedSNTs.count(snt))
                fresh = m_recorded.insert(snt).second;
            if (fresh) m_recordedOrder.push_back(snt);
        }
        Json::Value out(Json::objectValue);
        out["Cur_Dev"] = root["Cur_Dev"];
        out["SktIdx"] = root["SocketIndex"];
        out["InsertResult"] = fresh ? m_config.InsertResult : m_config.RefusedResult;
        Reply(c, 8, Text(Compact(out)));
        break;
    }
    default:  // 64 (a new production record) and anything else: recorded, not answered
        break;
    }
}

void Server::SetReplyFault(uint8_t replyCommand, ReplyFault fault) {
    std::lock_guard<std::mutex> g(m_lock);
    m_faults[replyCommand] = fault;
}

bool Server::SendRaw(const std::vector<uint8_t>& bytes) {
    std::shared_ptr<Conn> c;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_conns.empty()) return false;
        // The shared pointer keeps the Conn alive after the lock is released, and the write
        // happens outside m_lock so that a slow client doesn't block the other users of it.
        c = m_conns.back();
    }
    return Write(*c, bytes);
}

bool Server::SendPacket(uint8_t command, const std::vector<uint8_t>& payload) {
    return SendRaw(Packet(command, payload));
}

// Only shuts the sockets down: each serving thread then sees the end of its stream and finishes by
// itself, while the entries stay in the list until Stop.
void Server::DropClients() {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& c : m_conns) ::shutdown(c->Fd, SHUT_RDWR);
}

std::vector<Received> Server::Log() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_log;
}

size_t Server::Count(uint8_t command) const {
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    for (const Received& r : m_log) n += r.Command == command;
    return n;
}

// Counts over the whole log, not from the moment of the call: with two such packets already
// received, waiting for the next one takes a count of 3.
bool Server::WaitFor(uint8_t command, size_t count, uint32_t ms) const {
    std::unique_lock<std::mutex> l(m_lock);
    return m_cv.wait_for(l, std::chrono::milliseconds(ms), [&] {
        size_t n = 0;
        for (const Received& r : m_log) n += r.Command == command;
        return n >= count;
    });
}

// Kept apart from the m_recorded set, which finds duplicates but sorts by value and so loses the
// order of arrival.
std::vector<uint32_t> Server::Recorded() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_recordedOrder;
}

}  // namespace snsim
