/*
 * Runs a simulated programmer as a TCP server on a loopback or other configured address. An accept
 * thread gives each connection its own thread, where Serve reads one command at a time, records
 * it, applies a scripted fault, runs the handler and sends the answer. While a handler runs, it
 * can use its Session to send requests back to the PC over the same connection and wait for their
 * answers. Tests steer and inspect the site from other threads, so the scripts, records and
 * connection lists are shared under m_lock. The last part turns key=value text into the
 * configuration a site is built from.
 */
#include "tools/progsim/SimSite.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tools/progsim/Production.h"

namespace progsim {

// Steady clock, so a change of the system time cannot stretch or cut short a wait. Only
// differences between two readings mean anything.
static uint64_t NowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---- handler registry -------------------------------------------------------------

static std::mutex& RegistryLock() {
    // Built on first use, so a registration made while another source file's globals are
    // initialised already finds a constructed mutex. Registry() relies on the same.
    static std::mutex m;
    return m;
}
static std::map<uint32_t, CommandHandler>& Registry() {
    static std::map<uint32_t, CommandHandler> r;
    return r;
}

void RegisterCommand(uint32_t code, CommandHandler handler) {
    std::lock_guard<std::mutex> lk(RegistryLock());
    // A second registration for the same code replaces the first.
    Registry()[code] = std::move(handler);
}

// Returns a copy, so the handler runs without the registry lock; the result is empty for an
// unknown code.
CommandHandler FindCommand(uint32_t code) {
    std::lock_guard<std::mutex> lk(RegistryLock());
    auto it = Registry().find(code);
    return it == Registry().end() ? CommandHandler() : it->second;
}

// ---- session ----------------------------------------------------------------------

const SiteConfig& Session::Config() const { return m_site.Config(); }

// One blocking round trip: send, then wait up to 60 seconds for the answer. False means the link
// failed, not that the PC refused: a refusal returns true with a non-zero answer->Status. Once
// broken, a session stays broken and later calls fail at once.
bool Session::Request(uint32_t code, std::string_view param, Answer* answer) {
    if (m_broken) return false;
    // Work measures its keep-alive interval from here, so ordinary requests also postpone the next
    // keep-alive.
    m_lastSend = NowMs();
    if (!m_link.SendMessage(EncodeMsg(code, param, false, 0, {}, {}))) {
        m_broken = true;
        return false;
    }
    WireMsg w;
    // A timeout breaks the session too, because an answer arriving late would be taken for the
    // answer to the next request.
    if (m_link.ReadMessage(m_answers, 60000) != 1 || !DecodeMsg(m_answers->View(), &w)) {
        m_broken = true;
        return false;
    }
    if (answer) {
        answer->Status = w.Status;
        answer->Data = w.Data;
    }
    return true;
}

// One-way: sends a message that carries a status and waits for no answer, so true says only that
// it was sent. It leaves m_lastSend alone and so does not postpone a keep-alive.
bool Session::RequestWithStatus(uint32_t code, std::string_view param, uint8_t status) {
    if (m_broken) return false;
    if (!m_link.SendMessage(EncodeMsg(code, param, true, status, {}, {}))) m_broken = true;
    return !m_broken;
}

bool Session::Progress(uint32_t done, uint32_t total) {
    // The total goes first on the wire, the reverse of the parameter order.
    return Request(153, ByteWriter().U32(total).U32(done).Str());
}

bool Session::LogText(uint32_t level, std::string_view text) {
    return Request(154, ByteWriter().U32(level).Text(text).Str());
}

bool Session::ReadBuffer(uint32_t address, uint32_t size, Answer* answer) {
    return Request(151, ByteWriter().U32(address).U32(size).Str(), answer);
}

bool Session::WriteBuffer(uint32_t address, std::string_view data, Answer* answer) {
    return Request(152, ByteWriter().U32(address).U32(uint32_t(data.size())).Bytes(data).Str(), answer);
}

// Sends no count; the number of sockets follows from the parameter length, four bytes per word.
// RunJob passes 2 for a socket that passed and 4 for one that failed.
bool Session::SocketStatus(const std::vector<uint32_t>& words, Answer* answer) {
    ByteWriter w;
    for (uint32_t v : words) w.U32(v);
    return Request(157, w.Str(), answer);
}

bool Session::SendTag(uint32_t tag, std::string_view payload, Answer* answer) {
    return Request(163, ByteWriter().U32(tag).U32(uint32_t(payload.size())).Bytes(payload).Str(), answer);
}

bool Session::ReadFile(const std::string& name, uint32_t offset, uint32_t size, Answer* answer) {
    return Request(159, ByteWriter().Text(name).U32(offset).U32(size).Str(), answer);
}

// Simulates work by sleeping, with progress requests as keep-alives. With ms 1000, KeepAliveMs 300
// and nothing sent before, progress goes out at about 300, 600 and 900 ms. A stop of the site ends
// the wait early and still returns true if the link holds.
bool Session::Work(uint32_t ms, bool keepAlive) {
    uint64_t start = NowMs();
    // Without this, a session that has sent nothing would seem overdue and send a keep-alive on
    // the first pass.
    if (m_lastSend == 0) m_lastSend = start;
    for (;;) {
        uint64_t now = NowMs();
        if (now - start >= ms || m_site.m_stop) break;
        if (keepAlive && now - m_lastSend >= m_site.Config().KeepAliveMs) {
            if (!Progress(uint32_t(now - start), ms)) return false;
        }
        uint64_t left = ms - (now - start);
        // Short naps of at most 20 ms let the loop notice m_stop and a due keep-alive soon.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(left, 20)));
    }
    return !m_broken;
}

// ---- site -------------------------------------------------------------------------

SimSite::SimSite(SiteConfig config) : m_config(std::move(config)) {}

// The threads use this object, so they must be joined before its members are destroyed.
SimSite::~SimSite() { Stop(); }

bool SimSite::Start(std::string* error) {
    auto fail = [&](const char* what) {
        // The text is built before the close below, which may change errno.
        if (error) *error = std::string(what) + " " + m_config.Ip + ":" + std::to_string(m_config.Port) + ": " +
                            std::strerror(errno);
        if (m_listen >= 0) ::close(m_listen);
        m_listen = -1;
        return false;
    };
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_config.Port);
    if (inet_pton(AF_INET, m_config.Ip.c_str(), &addr.sin_addr) != 1) {
        // inet_pton returns 0 for malformed text without setting errno, so a fitting value is set
        // for fail to print.
        errno = EINVAL;
        return fail("bad address");
    }
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return fail("socket");
    int on = 1;
    // Lets a site start again on a port whose earlier connections are still in TIME_WAIT.
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return fail("bind");
    if (::listen(m_listen, 8) != 0) return fail("listen");
    socklen_t len = sizeof(addr);
    // With port 0 the kernel picks a free one; this reads back the port really bound.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // Must be cleared before the thread starts, or AcceptLoop would return at once after an
    // earlier Stop.
    m_stop = false;
    m_acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

// The order matters: the accept thread is joined first so it can add no more connections, then the
// open ones are shut down to wake their readers, and their threads are joined last.
void SimSite::Stop() {
    m_stop = true;
    if (m_acceptThread.joinable()) m_acceptThread.join();
    if (m_listen >= 0) ::close(m_listen);
    m_listen = -1;
    DropConnection();
    std::vector<Connection> threads;
    {
        std::lock_guard<std::mutex> lk(m_lock);
        // Taken out under the lock but joined after it is released: Serve locks m_lock on its way
        // out, so joining while holding it would deadlock.
        threads.swap(m_connThreads);
    }
    for (Connection& c : threads)
        if (c.Thread.joinable()) c.Thread.join();
}

void SimSite::AcceptLoop() {
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // Waits at most 100 ms at a time, so the loop sees m_stop instead of blocking in accept.
        if (::poll(&p, 1, 100) != 1) continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int on = 1;
        // Turns off Nagle's algorithm, so small messages are not held back until earlier data is
        // acknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        AdoptConnection(fd, false);
    }
}

// Serves an already connected descriptor on a new thread, which takes over the descriptor: the
// link in Serve closes it.
void SimSite::AdoptConnection(int fd, bool usb) {
    {
        std::vector<Connection> finished;
        std::lock_guard<std::mutex> lk(m_lock);
        // Connections that ended are joined here, so a long-running site keeps no threads.
        for (auto it = m_connThreads.begin(); it != m_connThreads.end();) {
            // Done is set after Serve has returned, past its last use of m_lock, so the join below
            // can hold that lock without a deadlock.
            if (*it->Done) {
                finished.push_back(std::move(*it));
                it = m_connThreads.erase(it);
            } else {
                ++it;
            }
        }
        for (Connection& c : finished) c.Thread.join();
        // Listed under the same lock that covers the thread's creation. Serve needs the lock to
        // remove the entry, so even a connection that ends at once finds it there.
        m_connFds.push_back(fd);
        // Shared by the thread and its list entry, so the flag lives as long as either still needs
        // it.
        auto done = std::make_shared<std::atomic<bool>>(false);
        m_connThreads.push_back(Connection{std::thread([this, fd, done, usb] {
                                               Serve(fd, usb);
                                               *done = true;
                                           }),
                                           done});
    }
}

void SimSite::DropConnection() {
    std::lock_guard<std::mutex> lk(m_lock);
    // Only shuts down; the descriptor still belongs to its link. The blocked read ends, and Serve
    // then removes the entry and closes the socket.
    for (int fd : m_connFds) ::shutdown(fd, SHUT_RDWR);
}

void SimSite::SetHandler(uint32_t code, CommandHandler handler) {
    std::lock_guard<std::mutex> lk(m_lock);
    if (!handler) m_handlers.erase(code);   // back to the registered handler
    else m_handlers[code] = std::move(handler);
}

void SimSite::SetFault(uint32_t code, const Fault& fault) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_faults[code] = fault;
}

void SimSite::ClearFaults() {
    std::lock_guard<std::mutex> lk(m_lock);
    m_faults.clear();
}

// Copies the fault out, so ClearFaults or SetFault cannot change it under a command in progress. A
// fault set for the exact code wins over one set for kAnyCommand.
bool SimSite::FindFault(uint32_t code, Fault* fault) const {
    std::lock_guard<std::mutex> lk(m_lock);
    auto it = m_faults.find(code);
    if (it == m_faults.end()) it = m_faults.find(kAnyCommand);
    if (it == m_faults.end()) return false;
    *fault = it->second;
    return true;
}

// A handler set on this site wins over the registered one. The copy is returned with m_lock
// released, which lets a running handler call site methods that take this non-recursive lock.
CommandHandler SimSite::HandlerFor(uint32_t code) const {
    {
        std::lock_guard<std::mutex> lk(m_lock);
        auto it = m_handlers.find(code);
        if (it != m_handlers.end()) return it->second;
    }
    return FindCommand(code);
}

void SimSite::RecordCommand(const Command& c) {
    Record r;
    r.Code = c.Code;
    // The full length is kept even when the next line cuts the stored bytes to RecordLimit.
    r.ParamLen = uint32_t(c.Param.size());
    r.Param.assign(c.Param.substr(0, RecordLimit));
    std::lock_guard<std::mutex> lk(m_lock);
    m_records.push_back(std::move(r));
    m_cv.notify_all();
}

std::vector<Record> SimSite::Commands() const {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_records;
}

std::vector<uint32_t> SimSite::CommandCodes() const {
    std::lock_guard<std::mutex> lk(m_lock);
    std::vector<uint32_t> codes;
    for (const Record& r : m_records) codes.push_back(r.Code);
    return codes;
}

void SimSite::ClearCommands() {
    std::lock_guard<std::mutex> lk(m_lock);
    m_records.clear();
}

// Waits until the list holds n records in total, not n new ones; ClearCommands starts the count
// again. False means the time ran out first.
bool SimSite::WaitForCommands(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lk(m_lock);
    return m_cv.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return m_records.size() >= n; });
}

std::string SimSite::ProgrammedData() const {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_programmed;
}

void SimSite::SetProgrammedData(std::string data) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_programmed = std::move(data);
}

std::vector<SimSite::SecurityAnswer> SimSite::SecurityAnswers() const {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_securityAnswers;
}

void SimSite::AddSecurityAnswer(SecurityAnswer answer) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_securityAnswers.push_back(std::move(answer));
}

void SimSite::QueueJobCodes(std::vector<uint32_t> codes) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_jobCodes.push_back(std::move(codes));
}

// Each queued list serves one job, oldest first; with none queued, the configured SocketCodes
// apply and are not used up. RunJob treats sockets beyond the end of the list as passed.
std::vector<uint32_t> SimSite::TakeJobCodes() {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_jobCodes.empty()) return m_config.SocketCodes;
    std::vector<uint32_t> codes = std::move(m_jobCodes.front());
    m_jobCodes.erase(m_jobCodes.begin());
    return codes;
}

void SimSite::SetStatusWord(uint32_t word) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_statusWord = word;
    // A separate flag, so that a word of 0 can be set and still differs from no word set.
    m_statusWordSet = true;
}

void SimSite::QueueStatusWords(std::vector<uint32_t> words) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_statusWords.insert(m_statusWords.end(), words.begin(), words.end());
}

// Queued words come first, unchanged, and use up no start press. Otherwise the set or configured
// word gets the start flag while presses remain: with word 0x10000, startpresses=1 and
// startflag=0x100, two queries give 0x10100, then 0x10000.
uint32_t SimSite::TakeStatusWord() {
    std::lock_guard<std::mutex> lk(m_lock);
    if (!m_statusWords.empty()) {
        const uint32_t word = m_statusWords.front();
        m_statusWords.erase(m_statusWords.begin());
        return word;
    }
    uint32_t word = m_statusWordSet ? m_statusWord : SimStatusWord(m_config);
    ReadStartPresses();
    if (m_startPresses > 0) {
        --m_startPresses;
        word |= m_startFlag;
    }
    return word;
}

// The caller must hold m_lock. The config is read only once, since a second read would refill
// presses already used up. Base 0 accepts decimal and 0x forms.
void SimSite::ReadStartPresses() {
    if (m_pressesRead) return;
    m_pressesRead = true;
    auto presses = m_config.Extra.find("startpresses");
    if (presses != m_config.Extra.end()) m_startPresses = uint32_t(std::strtoul(presses->second.c_str(), nullptr, 0));
    auto flag = m_config.Extra.find("startflag");
    if (flag != m_config.Extra.end()) m_startFlag = uint32_t(std::strtoul(flag->second.c_str(), nullptr, 0));
}

uint32_t SimSite::StartPressesLeft() const {
    std::lock_guard<std::mutex> lk(m_lock);
    // Loads the configured count if no status query has done so yet; otherwise the result would
    // miss it.
    const_cast<SimSite*>(this)->ReadStartPresses();
    return m_startPresses;
}

void SimSite::Serve(int fd, bool usb) {
    {
        // Declared first so that it is destroyed last: the socket closes only after the cleanup at
        // the end of this block.
        WireLink link(fd);
        if (usb) link.SetFirstSlice(kUsbFirstSlice);
        MsgBuffer bytes;     // kept across commands
        MsgBuffer answers;   // the PC's answers to requests, kept across commands
        bool held = false;   // a PC connected this site over this connection
        // Corrects the shared count on every way out of the loop, when the PC leaves without
        // command 25.
        struct Unhold {
            bool& held;
            std::atomic<int>& count;
            ~Unhold() {
                if (held) --count;
            }
        } unhold{held, *m_held};
        while (!m_stop) {
            int r = link.ReadMessage(&bytes, 200);
            // No message within 200 ms: go round again, which checks m_stop.
            if (r == -2) continue;
            if (r != 1) break;
            Command c;
            c.Raw = bytes.View();
            WireMsg w;
            if (!DecodeMsg(c.Raw, &w)) break;
            c.Code = w.Cmd;
            c.Param = w.Param;
            // Recorded before faults are looked up, so commands that are dropped or left
            // unanswered still appear in Commands().
            if (KeepRecords) RecordCommand(c);
            // The held flag makes a connection count once: commands 15, 15, 25 change the count by
            // +1, 0 and -1.
            if (c.Code == 15 && !held) {
                held = true;
                ++*m_held;
            } else if (c.Code == 25 && held) {
                held = false;
                --*m_held;
            }

            Fault f;
            bool faulty = FindFault(c.Code, &f);
            if (faulty && f.Drop) break;
            if (faulty && f.Silent) {
                // Say nothing; wait for the PC to give up (it closes) or for the stop.
                bool closed = false;
                // Incoming bytes are read and thrown away, because recv reports the close only
                // once they are drained.
                while (!m_stop && !closed) {
                    if (!link.WaitReadable(100)) continue;
                    char tmp[4096];
                    ssize_t n = ::recv(fd, tmp, sizeof(tmp), 0);
                    closed = n <= 0;
                }
                break;
            }
            // A new session per command, while the two buffers are reused.
            Session session(*this, link, &bytes, &answers);
            Reply reply;
            // A command without a handler is answered with a default Reply.
            if (CommandHandler h = HandlerFor(c.Code)) reply = h(session, c);
            if (session.Broken()) break;
            // The handler wants no answer sent, so the faults below, which shape the answer, are
            // skipped as well.
            if (reply.None) continue;
            if (faulty) {
                // The handler has already run here, so a delayed or falsified answer does not undo
                // what the command did. A negative f.Status keeps the handler's own status.
                if (f.DelayMs && !session.Work(f.DelayMs, f.DelayKeepAlive)) break;
                if (f.Status >= 0) reply.Status = uint8_t(f.Status);
                if (!f.GarbageBefore.empty() && !link.SendAll(f.GarbageBefore)) break;
            }
            std::string out = EncodeMsg(0, {}, true, reply.Status, reply.Message, reply.Data);
            FrameOptions options;
            if (faulty) {
                options.LengthDelta = f.LengthDelta;
                options.TotalOverride = f.TotalOverride;
                if (f.DropMidFrame) {
                    uint16_t seq = 1;
                    std::string frames = BuildFrames(out, seq, options);
                    // Sends the first half of the framed bytes, 50 of 100 for example, then leaves
                    // the loop so the connection closes in mid-message.
                    link.SendAll(std::string_view(frames).substr(0, frames.size() / 2));
                    break;
                }
            }
            if (!link.SendMessage(out, options)) break;
        }
        // The entry must go before the link closes: the system may reuse the number for a new
        // socket, which DropConnection would then shut down by mistake.
        std::lock_guard<std::mutex> lk(m_lock);
        for (auto it = m_connFds.begin(); it != m_connFds.end(); ++it) {
            if (*it == fd) {
                m_connFds.erase(it);
                break;
            }
        }
    }   // the link closes the socket here, after it left the list
}

// ---- configuration ----------------------------------------------------------------

static bool ParseU64(const std::string& text, uint64_t* v) {
    try {
        size_t used = 0;
        *v = std::stoull(text, &used, 0);
        // Refuses trailing text such as "12ab". Base 0 reads "0x10" as 16 and "010" as 8; empty or
        // oversized text throws and ends up in the catch.
        return used == text.size();
    } catch (...) {
        return false;
    }
}

// Checks and stores one setting. A key not listed here is no error: it goes to Extra as unchecked
// text, so a misspelt key passes silently.
bool ApplySiteKey(SiteConfig& site, const std::string& key, const std::string& value, std::string* error) {
    uint64_t n = 0;
    auto number = [&](uint64_t max) {
        if (!ParseU64(value, &n) || n > max) {
            if (error) *error = "bad value for " + key + ": " + value;
            return false;
        }
        return true;
    };
    if (key == "ip") {
        in_addr a{};
        if (inet_pton(AF_INET, value.c_str(), &a) != 1 || (ntohl(a.s_addr) >> 24) != 127) {
            if (error) *error = "ip must be a loopback address 127.x.x.x: " + value;
            return false;
        }
        site.Ip = value;
    } else if (key == "port") {
        if (!number(65535)) return false;
        site.Port = uint16_t(n);
    } else if (key == "sockets" || key == "type") {
        if (!number(8) || (n != 1 && n != 8)) {
            // Replaces the general message number() may have written with one that names the two
            // allowed values.
            if (error) *error = key + " must be 1 or 8: " + value;
            return false;
        }
        site.Sockets = uint32_t(n);
    } else if (key == "sn") {
        site.SN = value;
    } else if (key == "alias") {
        site.Alias = value;
    } else if (key == "fw") {
        site.Firmware = value;
    } else if (key == "model") {
        site.Model = value;
    } else if (key == "keepalive") {
        if (!number(60000)) return false;
        site.KeepAliveMs = uint32_t(n);
    } else if (key == "chipsize") {
        // The limit itself is allowed: a chip of 2^32 bytes ends at address 0xFFFFFFFF, which
        // still fits the 32-bit addresses of buffer requests.
        if (!number(uint64_t(1) << 32)) return false;
        site.ChipSize = n;
    } else if (key == "slice") {
        if (!number(1u << 24) || n == 0) return false;
        site.SliceSize = uint32_t(n);
    } else if (key == "failstatus") {
        if (value != "0" && value != "1") {
            if (error) *error = "failstatus must be 0 or 1: " + value;
            return false;
        }
        site.FailStatusOnSocketFail = value == "1";
    } else if (key == "codes") {
        // The new list replaces the old one. Items are split at colons: "0:0x2164" lets socket 0
        // pass and fails socket 1 with 0x2164.
        site.SocketCodes.clear();
        std::stringstream ss(value);
        std::string item;
        while (std::getline(ss, item, ':')) {
            if (!ParseU64(item, &n) || n > 0xFFFFFFFFu) {
                if (error) *error = "bad socket code: " + item;
                return false;
            }
            site.SocketCodes.push_back(uint32_t(n));
        }
    } else {
        site.Extra[key] = value;
    }
    return true;
}

// Also strips "\r", so files with Windows line ends load; text of nothing but blanks becomes
// empty.
static std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Appends to *sites and stops at the first bad line. Sites read up to then stay in the list, the
// last perhaps half filled, so the caller must heed a false result.
bool LoadSiteConfigs(const std::string& path, std::vector<SiteConfig>* sites, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return false;
    }
    std::string line;
    int lineNo = 0;
    SiteConfig* current = nullptr;
    while (std::getline(in, line)) {
        lineNo++;
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line == "[site]") {
            sites->emplace_back();
            // Growing the vector may move its elements, so the pointer is taken afresh after each
            // emplace_back.
            current = &sites->back();
            current->Alias = "Site" + std::to_string(sites->size());
            continue;
        }
        // Splits at the first "=", so a value may contain more of them. A "#" after the start of a
        // line belongs to the value.
        size_t eq = line.find('=');
        if (!current || eq == std::string::npos) {
            if (error) *error = path + ":" + std::to_string(lineNo) + ": expected [site] or key=value";
            return false;
        }
        std::string e;
        if (!ApplySiteKey(*current, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), &e)) {
            if (error) *error = path + ":" + std::to_string(lineNo) + ": " + e;
            return false;
        }
    }
    return true;
}

}  // namespace progsim
