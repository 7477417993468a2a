/*
 * Exchanges short summed packets with the AutoApp in both directions and keeps the site table that
 * both directions work on. Open starts the listener and QuerySiteEn then fills the table from the
 * site map; TellDevReady adds the ready data to its rows, reports them and sends the task text.
 * Commands from the AutoApp pass from ListenLoop through Dispatch to the On... handlers, which
 * change the rows that the job side polls. Outgoing commands go through Exchange one at a time
 * under m_linkLock. Where both locks are needed, m_linkLock is taken before m_tableLock, and no
 * network call is made while m_tableLock is held.
 */
#include "integration/handlers/SProtocol.h"
#include "foundation/CrashDump.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "foundation/GlbSetting.h"
#include "foundation/JsonText.h"
#include "platform/Files.h"
#include "platform/Ini.h"

namespace {
// Zero or a negative value returns at once, so a pause setting such as m_settleMs can be switched
// off.
void SleepMs(int ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Reads exactly n bytes within waitMs: n, 0 when the peer closed, -1 on an error or time-out.
int RecvExact(int fd, uint8_t* buffer, int n, uint32_t waitMs) {
    int have = 0;
    // One deadline covers all n bytes, so a peer that sends a byte now and then cannot stretch the
    // wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (have < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        pollfd p{fd, POLLIN, 0};
        const int w = poll(&p, 1, int(left.count()));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        const ssize_t r = ::recv(fd, buffer + have, size_t(n - have), 0);
        // A close after some of the bytes also gives 0; the part already read does not count as a
        // packet.
        if (r == 0) return 0;
        if (r < 0) {
            // Neither case is a failure: the loop goes back to poll with whatever time is left.
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        have += int(r);
    }
    return n;
}

// Splits milliseconds into the two timeval fields: 1500 becomes 1 s and 500000 us. A value of 0
// would mean no time-out at all to the socket layer.
void SetSocketTimeouts(int fd, uint32_t ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}
}  // namespace

// Leaves out the last byte, the sum's own place, so one function serves for building and checking.
// For 53 41 E4 01 00 plus a sum byte it gives 0x79: the total is 0x179 and only the low byte
// stays.
uint8_t SAPacketSum(const uint8_t* packet, int total) {
    uint8_t sum = 0;
    for (int i = 0; i + 1 < total; ++i) sum = uint8_t(sum + packet[i]);
    return sum;
}

// The length field is a single byte, so length must not exceed 255.
std::vector<uint8_t> MakeSAPacket(uint8_t command, const uint8_t* data, int length) {
    std::vector<uint8_t> p{0x53, 0x41, command, uint8_t(length)};
    if (length > 0) p.insert(p.end(), data, data + length);
    // The placeholder has to be in place before the sum is taken, because SAPacketSum skips the
    // last byte.
    p.push_back(0);
    p.back() = SAPacketSum(p.data(), int(p.size()));
    return p;
}

// ---- SProtocalTransport ----

void SProtocalTransport::SetError(const CString& text) {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_error = text;
}

CString SProtocalTransport::ErrorText() const {
    std::lock_guard<std::mutex> lock(m_errorLock);
    return m_error;
}

// m_listLock is not recursive: a trace delegate that called back into a method that traces or
// sends would deadlock.
void SProtocalTransport::Trace(const char* text) {
    std::lock_guard<std::mutex> lock(m_listLock);
    InvokeAll(const_cast<char*>(text), onTrace);
}

// Any earlier listener must have been ended by Stop first, since assigning to a thread that is
// still joinable terminates the process.
int SProtocalTransport::Start() {
    m_ready = false;
    m_stop = false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        SetError(CString::Formatted("Create SktServer Fail, ErrNo=%d", errno));
        return -1;
    }
    const int one = 1;
    // Lets a reopened link bind its port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(listenPort));
    // address must be a numeric IPv4 address; inet_pton resolves no host names.
    inet_pton(AF_INET, address.GetString(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 100) != 0) {
        // Saved first because close may overwrite errno.
        const int e = errno;
        ::close(fd);
        SetError(CString::Formatted("[StdMesTcp]Listen Failed: %d", e));
        return -1;
    }
    // With listenPort 0 the system picks the port, so the real number is read back for ListenPort.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    m_boundPort = ntohs(a.sin_port);
    // Set before the thread starts, because ListenLoop polls this descriptor from its first pass.
    m_listenFd = fd;
    m_listener = std::thread([this] { PrepareThreadForCrashDump(); ListenLoop(); });
    m_ready = true;
    return 0;
}

// The flag goes up first so that a woken listener sees it; the shutdowns then end a blocked read
// or poll. The listening descriptor is closed only after the join, so the thread never polls a
// closed number. The join waits for a running command handler, so this must not be called on the
// listener thread or with a lock held that a handler needs. A second call finds nothing left to
// end.
void SProtocalTransport::Stop() {
    m_stop = true;
    m_client.Close();
    const int accepted = m_acceptedFd.load();
    if (accepted >= 0) ::shutdown(accepted, SHUT_RDWR);
    if (m_listenFd >= 0) ::shutdown(m_listenFd, SHUT_RDWR);
    if (m_listener.joinable()) m_listener.join();
    if (m_listenFd >= 0) ::close(m_listenFd);
    m_listenFd = -1;
    m_ready = false;
}

// A pause follows every failed attempt, the last one included, so three failures add 3 x 200 ms at
// the defaults.
int SProtocalTransport::Connect() {
    if (m_client.IsConnected()) return 0;
    m_client.SetTimeouts(socketTimeoutMs, socketTimeoutMs, socketTimeoutMs);
    int err = 0;
    for (int i = 0; i < connectTries; ++i) {
        if (m_client.Connect(address.GetString(), clientPort) == 1) return 0;
        // Taken before Close, which could change errno.
        err = errno;
        m_client.Close();
        SleepMs(connectIntervalMs);
    }
    SetError(CString::Formatted("[StdMesTcp]Connect AutoApp Fail, ErrNo=%d", err));
    return -1;
}

// The onPacket delegates run before the send, so they also see a packet that then fails to go out.
// The list lock is released before the send so that a slow AutoApp does not hold up the listener's
// traces.
int SProtocalTransport::SendPacket(uint8_t command, int length, const uint8_t* data) {
    Trace("[Client]Sending Pck\r\n");
    SAPacketArg arg{MakeSAPacket(command, data, length)};
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        InvokeAll(&arg, onPacket);
    }
    if (m_client.SendAll(int(arg.packet.size()), arg.packet.data()) != int(arg.packet.size())) {
        SetError(CString::Formatted("[StdMesTcp]Send PackMsg Failed, ErrCode=%d", errno));
        return -1;
    }
    Trace("[Client]Send Pck Done\r\n");
    return 0;
}

int SProtocalTransport::RecvAck(uint8_t* status) {
    Trace("[Client]Receving Ack\r\n");
    uint8_t buffer[CNetSocket::kPacketMax];
    const int n = m_client.RecvPacket(buffer);
    int result;
    if (n == 0) {
        SetError("[StdMesTcp]Receive PackMsg Fail, AutoApp Closed");
        result = 0;
    } else if (n < 0) {
        SetError(CString::Formatted("[StdMesTcp]Receive PackMsg Fail, ErrCode=%d", n));
        result = -1;
    } else if (SAPacketSum(buffer, n) != buffer[n - 1]) {
        SetError("[StdMesTcp]Receive PackMsg Fail, PackMsg Format Error");
        result = -1;
    } else {
        SAPacketArg arg{std::vector<uint8_t>(buffer, buffer + n)};
        {
            std::lock_guard<std::mutex> lock(m_listLock);
            InvokeAll(&arg, onPacket);
        }
        // An acknowledgement carries exactly one data byte. With another length *status keeps the
        // caller's value, which is why Exchange presets it to 0xFF, a refusal.
        if (buffer[3] == 1) *status = buffer[4];
        result = 1;
    }
    Trace("[Client]Recevie Ack Done\r\n");
    return result;
}

// Gives -1 when no connection is accepted, as when Dispatch is called directly with a recorded
// packet. MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
// process.
int SProtocalTransport::SendAck(uint8_t command, uint8_t status) {
    const int fd = m_acceptedFd.load();
    if (fd < 0) return -1;
    Trace("[Server]Sending Ack\r\n");
    const std::vector<uint8_t> p = MakeSAPacket(command, &status, 1);
    const ssize_t n = ::send(fd, p.data(), p.size(), MSG_NOSIGNAL);
    Trace("[Server]Send Ack Done\r\n");
    return n == ssize_t(p.size()) ? 0 : -1;
}

// Serves one connection at a time and one packet on each; further connections wait in the backlog
// until the current handler has returned.
void SProtocalTransport::ListenLoop() {
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The 200 ms limit makes the loop look at m_stop regularly even when nobody connects.
        const int w = poll(&p, 1, 200);
        if (m_stop) break;
        if (w <= 0) continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        SetSocketTimeouts(fd, socketTimeoutMs);
        m_acceptedFd = fd;
        Trace("[Server]Receive....\r\n");
        uint8_t packet[CNetSocket::kPacketMax];
        // Five bytes are the smallest whole packet: four of header and the sum. With data present
        // the fifth is already the first data byte, so a length of 2 gives want = 7 and two more
        // bytes are read at offset 5.
        int total = RecvExact(fd, packet, 5, socketTimeoutMs);
        if (total == 5) {
            const int want = packet[3] + 5;
            // The length byte comes from the peer and can make want as large as 260; this check
            // keeps the second read inside the buffer.
            if (want > CNetSocket::kPacketMax) {
                total = -1;
            } else if (want > 5) {
                const int r = RecvExact(fd, packet + 5, want - 5, socketTimeoutMs);
                total = r == want - 5 ? want : (r == 0 ? 0 : -1);
            }
        }
        Trace(CString::Formatted("[Server]Receive Done=%d\r\n", total).GetString());
        if (total > 0) {
            Dispatch(packet, total);
        } else if (total == 0) {
            SetError("[StdMesTcp]Connection is closed");
        } else {
            SetError(CString::Formatted("[StdMesTcp]Error occurs, ErrCode=%d", errno));
        }
        Trace(CString::Formatted("[Server]Receive Done ErrMsg=%s\r\n", ErrorText().GetString()).GetString());
        // Cleared before the close so that Stop and SendAck do not pick up a descriptor number
        // that is no longer ours.
        m_acceptedFd = -1;
        ::close(fd);
    }
}

// Answers status 1 for a bad sum and 2 for a command nobody handles; otherwise the handler sends
// the acknowledgement itself. total must be at least 5, as packet[2] and the last byte are read
// unchecked.
void SProtocalTransport::Dispatch(const uint8_t* packet, int total) {
    if (SAPacketSum(packet, total) != packet[total - 1]) {
        SendAck(packet[2], 1);
        return;
    }
    SAPacketArg arg{std::vector<uint8_t>(packet, packet + total)};
    CDelegateList* list = nullptr;
    switch (packet[2]) {
        case 0xE4: list = &onGetSiteEn; break;
        case 0xE6: list = &onSetChipEn; break;
        case 0xE8: list = &onQueryICStatus; break;
        default: break;
    }
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        InvokeAll(&arg, onPacket);
    }
    if (!list || list->empty()) {
        SendAck(packet[2], 2);
        return;
    }
    // Runs without m_listLock: a handler calls SendAck, whose traces take that lock, and may sleep
    // or wait for a whole exchange. The command lists must therefore not change while the listener
    // runs; Open fills them before Start.
    InvokeAll(&arg, *list);
}

// ---- site map ----

bool ParseAutoSiteMap(const CString& text, std::vector<AutoSiteEntry>& rows) {
    // "<A,1> <B,2>" gives the rows A/1 and B/2. A second '<' inside an item starts it afresh, so
    // "<A<B,2>" gives only B/2. Rows are appended, so the caller clears the vector first.
    bool inItem = false;
    std::string item;
    for (char c : text.str()) {
        if (c == '<') {
            inItem = true;
            item.clear();
        } else if (c == '>' && inItem) {
            inItem = false;
            const size_t comma = item.find(',');
            if (comma == std::string::npos || comma == 0 || comma + 1 >= item.size()) return false;
            AutoSiteEntry row;
            row.SiteAlias = item.substr(0, comma);
            // An index that does not start with a number becomes 0, which matches no place in the
            // site-ready packet, as places count from 1.
            row.AutoIndex = atoi(item.substr(comma + 1, 100).c_str());
            rows.push_back(row);
        } else if (inItem) {
            item += c;
        }
    }
    return !inItem;
}

// ---- CAutoSProtocal ----

CAutoSProtocal::CAutoSProtocal(std::vector<CString> taskMachTypes) : m_taskMachTypes(std::move(taskMachTypes)) {
    // The command transport stays on loopback; the IPAddr given to Open is used only for the task
    // connection in SendTask.
    m_transport.address = "127.0.0.1";
}

CAutoSProtocal::~CAutoSProtocal() {
    // Joins the listener while all members still exist. The table and the locks its handlers use
    // are declared after m_transport, so they would be destroyed before the transport's own
    // destructor could stop the thread.
    m_transport.Stop();
    m_task.socket.Close();
}

void CAutoSProtocal::LoadStdMesConfig() {
    const std::string path = fsx::Join(fsx::ProgramFolder(), "mes/StdMes.ini");
    m_waitCylinderUp = GetProfileInt(path, "Config", "WaitcylinderUp", 200);
    m_swapSetting = GetProfileInt(path, "Config", "SwapSKT1234_5678", 1);
    const int maxSites = GetProfileInt(path, "Config", "MAXSiteNum", 9);
    // The site-ready packet carries one byte per site and at most 32 of them.
    m_maxSiteNum = maxSites < 1 ? 1 : (maxSites > kMaxSiteNum ? kMaxSiteNum : maxSites);
    if (m_maxSiteNum != maxSites) Log(LOG_WARNING, "MAXSiteNum=%d is out of 1..%d, %d used", maxSites, kMaxSiteNum, m_maxSiteNum);
    // Only the text is read here; QuerySiteEn parses it, so a changed map takes effect after the
    // next Open and query.
    m_siteMap = GetProfileString(GlbSetting::CfgPath(), "AutoSiteMap", "SiteMap", "", std::string::npos);
}

// A null param keeps the settings of the previous Open. The table is left empty until QuerySiteEn,
// and IsOpen turns to 1 only with SetTask.
int CAutoSProtocal::Open(int, const void* param) {
    if (param) {
        const auto& p = *static_cast<const SProtocalParam*>(param);
        m_ipAddr = p.IPAddr;
        m_port = p.Port;
        m_dumpPackEn = p.DumpPackEn;
        m_machType = p.MachType;
    }
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        m_table.clear();
    }
    m_swap = 0;
    LoadStdMesConfig();
    // The old listener must be gone before the delegates are added, because Dispatch reads the
    // command lists without a lock.
    m_transport.Stop();
    AddUnique(CDelegate<CAutoSProtocal>(this, &CAutoSProtocal::OnGetSiteEn), m_transport.onGetSiteEn);
    AddUnique(CDelegate<CAutoSProtocal>(this, &CAutoSProtocal::OnSetChipEn), m_transport.onSetChipEn);
    AddUnique(CDelegate<CAutoSProtocal>(this, &CAutoSProtocal::OnQueryICStatus), m_transport.onQueryICStatus);
    if (m_transport.Start() != 0) {
        Log(LOG_ERROR, "%s", m_transport.ErrorText().GetString());
        m_transport.Stop();
        return -1;
    }
    return 0;
}

// Only marks the link as not connected; the listener goes on serving commands until the next Open
// or the destructor.
int CAutoSProtocal::Close() {
    m_connected = 0;
    return 0;
}

int CAutoSProtocal::IsTaskMachType(const CString& machType) const {
    for (const CString& t : m_taskMachTypes)
        if (t == machType) return 1;
    return 0;
}

// Only stores the text; TellDevReady sends it later. For a machine type outside the list the
// stored text is left unchanged, and the link still counts as connected.
int CAutoSProtocal::SetTask(const char* task) {
    if (IsTaskMachType(m_machType)) {
        Log(LOG_NORMAL, "%s SetTask...", m_machType.GetString());
        m_taskText = task ? task : "";
    }
    m_connected = 1;
    return 0;
}

std::vector<AutoSiteEntry> CAutoSProtocal::Table() {
    std::lock_guard<std::mutex> lock(m_tableLock);
    return m_table;
}

// Rebuilding the table drops the Ready, ChipEn and SiteEn values that had been received. A map
// that fails to parse is logged and gives 0.
int CAutoSProtocal::QuerySiteEn() {
    std::lock_guard<std::recursive_mutex> link(m_linkLock);
    std::vector<AutoAdpEn> list;
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        m_table.clear();
        if (!ParseAutoSiteMap(m_siteMap, m_table)) {
            Log(LOG_ERROR, "%s", "Get GetSiteAutoMap Failed");
            return 0;
        }
        for (AutoSiteEntry& row : m_table) {
            // The alias used by the AutoApp side is the index in decimal, so GetSiteIndex("3")
            // returns 3.
            row.AutoAlias = CString::Formatted("%d", row.AutoIndex);
            AutoAdpEn e;
            e.AutoAlias = row.AutoAlias;
            e.Mask = 0xFF;
            list.push_back(e);
        }
    }
    // Called after m_tableLock is released, so that code reached from here can use methods that
    // take this non-recursive lock, such as GetSiteIndex.
    return ReportAdpEn(list);
}

// Exchanges the two halves of the byte: 0x0F becomes 0xF0. Doing it twice restores the value, so
// the same step serves for bytes sent and received.
uint8_t CAutoSProtocal::Swapped(uint8_t value) {
    if (m_swap) {
        Log(LOG_NORMAL, "%s", "SKT Position Swap");
        return uint8_t(value << 4 | value >> 4);
    }
    Log(LOG_NORMAL, "%s", "SKT Position Not Swap");
    return value;
}

int CAutoSProtocal::ParseSiteReadyJson(const CString& json) {
    Json::Value root;
    if (!jsontext::Parse(json.GetString(), root) || !root.isObject()) return -1;
    const Json::Value& info = root["ProjInfo"];
    const int adapterNum = info.isObject() && info["AdapterNum"].isInt() ? info["AdapterNum"].asInt() : 0;
    // Set before the rows are read, so the site-ready packet built from this JSON already uses the
    // new order. A missing AdapterNum counts as 0 and means no swap.
    m_swap = (m_swapSetting != 0 && adapterNum == 8) ? 1 : 0;
    const Json::Value& sites = root["SiteReady"];
    if (!sites.isArray()) return 0;
    std::lock_guard<std::mutex> lock(m_tableLock);
    for (const Json::Value& s : sites) {
        if (!s.isObject()) continue;
        const CString alias(jsontext::StringOr(s["SiteAlias"]));
        AutoSiteEntry* row = nullptr;
        for (AutoSiteEntry& r : m_table)
            if (r.SiteAlias == alias) row = &r;
        if (!row) {
            Log(LOG_WARNING, "%s站点初始化完成，但是在自动化映射表中没有找到与之匹配的映射项", alias.GetString());
            // Rows handled before the unknown alias keep their new values.
            return -1;
        }
        row->SiteSN = jsontext::StringOr(s["SiteSN"]);
        // The text is hexadecimal: "0F" gives 15.
        row->AdapterInput = int(strtol(jsontext::StringOr(s["SKTRdy"]).c_str(), nullptr, 16));
        row->EnvReady = s["SiteEnvRdy"].isInt() ? s["SiteEnvRdy"].asInt() : 0;
    }
    return 0;
}

// Merges the callback's JSON into the table, sends one byte per site with command 0x63, and sends
// the task text only if that was acknowledged. A non-zero callback result is returned unchanged.
int CAutoSProtocal::TellDevReady(const char*) {
    int result;
    {
        std::lock_guard<std::recursive_mutex> link(m_linkLock);
        if (!ReadyCallback) return -1;
        CString json;
        result = ReadyCallback(ReadyContext, json);
        if (result != 0) return result;
        result = ParseSiteReadyJson(json);
        if (result != 0) return result;
        Log(LOG_NORMAL, "%s", "\r\nTellAutoSiteReady");
        std::vector<uint8_t> bytes(size_t(m_maxSiteNum), 0);
        {
            std::lock_guard<std::mutex> lock(m_tableLock);
            for (int p = 0; p < m_maxSiteNum; ++p) {
                for (const AutoSiteEntry& row : m_table) {
                    // Indexes count from 1 and places from 0, so the site with index 3 fills
                    // bytes[2]. A place without a row stays 0, and the first matching row wins.
                    if ((row.AutoIndex & 0xFF) != p + 1) continue;
                    uint8_t b = 0;
                    // A site whose environment is not ready reports 0, whatever its adapter input
                    // says.
                    if (row.EnvReady == 1) {
                        b = uint8_t(row.AdapterInput);
                        Log(LOG_WARNING, "Site[%s] EnvInit Ready, Adapter Input=0x%02X", row.SiteAlias.GetString(), b);
                    } else {
                        Log(LOG_WARNING, "Site[%s] EnvInit Fail, Tell AutoApp Not Ready", row.SiteAlias.GetString());
                    }
                    bytes[size_t(p)] = Swapped(b);
                    break;
                }
            }
        }
        result = Exchange(0x63, bytes, "[Error]%s", false, 0);
    }
    // The link lock is already released here: the task text uses a socket of its own and need not
    // block other commands.
    if (result == 0) {
        Log(LOG_NORMAL, "%s Send Task To AutoApp...", m_machType.GetString());
        result = SendTask();
    }
    return result;
}

int CAutoSProtocal::SendTask() {
    m_task.port = m_port;
    m_task.address = m_ipAddr;
    CNetSocket& s = m_task.socket;
    if (!s.IsConnected()) {
        s.SetTimeouts(SProtocalTransport::kSocketTimeoutMs, m_transport.socketTimeoutMs, m_transport.socketTimeoutMs);
        bool connected = false;
        int err = 0;
        for (int i = 0; i < m_taskConnectTries && !connected; ++i) {
            connected = s.Connect(m_task.address.GetString(), m_task.port) == 1;
            if (!connected) {
                err = errno;
                s.Close();
                SleepMs(m_taskConnectIntervalMs);
            }
        }
        if (!connected) {
            Log(LOG_ERROR, "[SProtocal]Connect AutoApp Fail, ErrNo=%d", err);
            return -1;
        }
    }
    // The terminating NUL is sent too, so "ABC" takes 4 bytes and an empty task still sends one.
    const int length = m_taskText.GetLength() + 1;
    const bool sent = s.SendAll(length, m_taskText.GetString()) == length;
    uint8_t answer = 0;
    const bool got = sent && s.RecvByte(&answer) == 1;
    s.Close();
    SleepMs(m_settleMs);
    // The AutoApp accepts with the character '0' (0x30), not with a zero byte.
    if (!got || answer != '0') {
        if (got) Log(LOG_ERROR, "Set Task Data Failed, ErrCode From AutoApp=0x%02X [%c]", answer, answer);
        return -1;
    }
    return 0;
}

int CAutoSProtocal::Exchange(uint8_t command, const std::vector<uint8_t>& data, const char* finalFormat,
                             bool withIndex, int index) {
    // Recursive because callers such as SetDoneSite and TellDevReady already hold it. It also
    // covers the pause at the end, so the next command starts only after m_settleMs.
    std::lock_guard<std::recursive_mutex> link(m_linkLock);
    CString error;
    if (!m_transport.IsReady()) {
        error.Format("NotReady:%s\r\n", m_transport.ErrorText().GetString());
    } else if (m_transport.Connect() != 0) {
        error.Format("Connect To Auto App Fail,ErrMsg=%s", m_transport.ErrorText().GetString());
    } else if (m_transport.SendPacket(command, int(data.size()), data.data()) != 0) {
        error.Format("Send PD%02X Fail, ErrMsg=%s", command, m_transport.ErrorText().GetString());
    } else {
        uint8_t status = 0xFF;
        const int r = m_transport.RecvAck(&status);
        if (r != 1 || status != 0)
            error.Format("Get PD%02X Ack Fail,Ret=%d,ErrCode=%d,ErrMsg=%s", command, r, status,
                         m_transport.ErrorText().GetString());
    }
    // Reached on success and failure alike, so each command gets a fresh connection and a late
    // acknowledgement cannot be taken for the answer to the next one.
    m_transport.CloseClient();
    SleepMs(m_settleMs);
    if (error.IsEmpty()) return 0;
    if (withIndex) Log(LOG_ERROR, finalFormat, index, error.GetString());
    else Log(LOG_ERROR, finalFormat, error.GetString());
    return -1;
}

// Older reports that were not taken go first. With the swap on, site 3 and result 0x0F are sent as
// 53 41 67 02 03 F0 F0, the last byte being the sum.
int CAutoSProtocal::SetDoneSite(int index, int result, int) {
    std::lock_guard<std::recursive_mutex> link(m_linkLock);
    RetryPendingDone();
    Log(LOG_WARNING, "Auto JobDone, SiteIdx:%d, Result:0x%02X", index, result);
    const std::vector<uint8_t> data{uint8_t(index), Swapped(uint8_t(result))};
    if (Exchange(0x67, data, "SktIdx[%d] AutoSetResult Fail, %s\r\n", true, index) == 0) {
        // Drops an older result still kept for this site, which would otherwise be sent after the
        // newer one.
        m_pendingDone.erase(index);
        return 0;
    }
    // The chips' result stays with the link until the AutoApp takes it.
    if (m_pendingDone.empty()) m_retryAt = std::chrono::steady_clock::now();
    // The result is kept unswapped, since Swapped is applied at each sending. When it is the first
    // one kept, the retry time is set to now, so the next call tries again without a wait.
    m_pendingDone[index] = result;
    Log(LOG_ERROR, "Automatic: the done report of site %d failed, kept for a retry, Result=0x%02X", index,
        result & 0xFF);
    return -1;
}

// Runs only when a report or a ready query calls it; there is no timer behind it. Failed passes
// are followed by waits of 100, 200, 400 ms and so on up to 5000, and a pass that sends everything
// returns to 100.
void CAutoSProtocal::RetryPendingDone() {
    if (m_pendingDone.empty() || std::chrono::steady_clock::now() < m_retryAt) return;
    for (auto it = m_pendingDone.begin(); it != m_pendingDone.end();) {
        const std::vector<uint8_t> data{uint8_t(it->first), Swapped(uint8_t(it->second))};
        if (Exchange(0x67, data, "SktIdx[%d] AutoSetResult Fail, %s\r\n", true, it->first) != 0) {
            m_retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_retryBackOffMs);
            m_retryBackOffMs = std::min(m_retryBackOffMs * 2, 5000);
            // Stopping here means an absent AutoApp costs one failed exchange per pass, not one
            // for each kept site.
            return;
        }
        Log(LOG_WARNING, "Automatic: the done report of site %d was written again, Result=0x%02X", it->first,
            it->second & 0xFF);
        it = m_pendingDone.erase(it);
    }
    m_retryBackOffMs = 100;
}

// Without data it only closes the client connection and reports success. The site index takes the
// first data byte, which leaves at most 254 of the 255 for the message.
int CAutoSProtocal::PostMsgToAutomatic(int index, const void* data, int len) {
    if (!data || len <= 0) {
        m_transport.CloseClient();
        return 0;
    }
    Log(LOG_WARNING, "Auto JobDone, SiteIdx:%d", index);
    std::vector<uint8_t> bytes{uint8_t(index)};
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + len);
    return Exchange(0x70, bytes, "SktIdx[%d] PostMsg to Automatic Fail, %s\r\n", true, index);
}

// An index without a row leaves *ready as the caller set it and still returns 0, so the caller
// must preset it. Reading does not clear the flag; RemoveReady does.
int CAutoSProtocal::GetICReadySite(int index, char* ready) {
    std::lock_guard<std::recursive_mutex> link(m_linkLock);
    RetryPendingDone();
    std::lock_guard<std::mutex> lock(m_tableLock);
    for (const AutoSiteEntry& row : m_table)
        if ((row.AutoIndex & 0xFF) == index) {
            *ready = char(row.Ready);
            break;
        }
    return 0;
}

// Both values are read under one table lock, so they belong to the same chip-ready command.
int CAutoSProtocal::GetICReadySiteWithICStatus(int index, char* ready, char* icStatus) {
    std::lock_guard<std::recursive_mutex> link(m_linkLock);
    RetryPendingDone();
    std::lock_guard<std::mutex> lock(m_tableLock);
    for (const AutoSiteEntry& row : m_table)
        if ((row.AutoIndex & 0xFF) == index) {
            *ready = char(row.Ready);
            *icStatus = char(row.ChipEn);
            break;
        }
    return 0;
}

int CAutoSProtocal::RemoveReady(int index) {
    std::lock_guard<std::recursive_mutex> link(m_linkLock);
    std::lock_guard<std::mutex> lock(m_tableLock);
    // ChipEn stays as it was; only the ready flag is taken back.
    for (AutoSiteEntry& row : m_table)
        if ((row.AutoIndex & 0xFF) == index) row.Ready = 0;
    return 0;
}

int CAutoSProtocal::GetSiteIndex(const char* alias) {
    std::lock_guard<std::mutex> lock(m_tableLock);
    for (const AutoSiteEntry& row : m_table)
        if (row.AutoAlias == alias) return row.AutoIndex;
    // Not in the table: no site of the AutoApp (index 0 would be one).
    return -1;
}

int CAutoSProtocal::GetProtocalVersion() {
    versionMajor = 1;
    versionMinor = 0;
    return 1;
}

int32_t CAutoSProtocal::OnGetSiteEn(void* arg) {
    const auto& p = static_cast<SAPacketArg*>(arg)->packet;
    Log(LOG_NORMAL, "%s", "GetSiteEn Form AutoApp");
    const int length = p[3];
    if (length == 0) {
        m_transport.SendAck(0xE4, 1);
        return 1;
    }
    // Acknowledged before the table is touched, so the AutoApp does not wait for the lock.
    m_transport.SendAck(0xE4, 0);
    Log(LOG_NORMAL, "%s", "Automatic Set Site Enable");
    {
        std::lock_guard<std::mutex> lock(m_tableLock);
        // Data byte i belongs to site i + 1: a length of 3 covers sites 1 to 3 from p[4] to p[6].
        // Sites beyond the length keep their value.
        for (int i = 0; i < length; ++i)
            for (AutoSiteEntry& row : m_table)
                if ((row.AutoIndex & 0xFF) == i + 1) row.SiteEn = Swapped(p[size_t(4 + i)]);
    }
    m_siteEnReceived = 1;
    return 1;
}

int32_t CAutoSProtocal::OnSetChipEn(void* arg) {
    const auto& p = static_cast<SAPacketArg*>(arg)->packet;
    if (p[3] != 2) {
        m_transport.SendAck(0xE6, 1);
        return 1;
    }
    m_transport.SendAck(0xE6, 0);
    const int index = p[4];
    const uint8_t chipEn = p[5];
    Log(LOG_NORMAL, "\r\nAutoSetChipEn, SiteIdx=%d, ChipEn=0x%02X, Wait=%dms", index, chipEn, m_waitCylinderUp);
    // The acknowledgement is already out, and Ready is set only after this wait, so polling cannot
    // see the site too early. The table lock is taken afterwards to keep pollers running, but the
    // listener takes no other command meanwhile.
    SleepMs(m_waitCylinderUp);
    std::lock_guard<std::mutex> lock(m_tableLock);
    for (AutoSiteEntry& row : m_table)
        if ((row.AutoIndex & 0xFF) == index) {
            row.ChipEn = Swapped(chipEn);
            row.Ready = 1;
            Log(LOG_WARNING, "SiteIdx:%d ChipReady", index);
            break;
        }
    return 1;
}

int32_t CAutoSProtocal::OnQueryICStatus(void* arg) {
    const auto& p = static_cast<SAPacketArg*>(arg)->packet;
    if (p[3] != 1) {
        m_transport.SendAck(0xE8, 1);
        return 1;
    }
    m_transport.SendAck(0xE8, 0);
    const int index = p[4];
    Log(LOG_NORMAL, "\r\nAutoQueryICStatus, SiteIdx=%d", index);
    // The answer goes out as a command of its own, 0x68, after the acknowledgement: index, count
    // and eight zero status bytes, ten in all. The number of zeros must stay in step with
    // m_icStatusCount.
    std::vector<uint8_t> data{uint8_t(index), uint8_t(m_icStatusCount)};
    data.insert(data.end(), 8, 0);
    Exchange(0x68, data, "SktIdx[%d] AutoTellICStatus Fail, %s\r\n", true, index);
    return 1;
}
