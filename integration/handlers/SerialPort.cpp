/*
 * Carries bytes between a serial line and the subscribers of CUartOpt. Open prepares the device
 * and starts a reader thread, whose passes wait, read and hand the bytes to TakeBytes, which fires
 * the received event for each finished line. Send works on the caller's thread: it fires the sent
 * event, then writes. m_openLock keeps Open and Close apart, m_writeLock keeps the device from
 * being closed under a write, and m_eventLock covers both event lists. Shutting down has a fixed
 * order: set the closing flag, wake the reader, join it, and only then close the device.
 */
#include "integration/handlers/SerialPort.h"
#include "foundation/CrashDump.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

namespace {
// Guards g_portMap, which all ports of the process share.
std::mutex g_mapLock;
std::map<int, std::string> g_portMap;

// Only exact rates match: 9600 gives B9600, while 9601 gives false and leaves speed unset. The
// table is needed because the B constants are codes that need not equal the rate.
bool SpeedOf(int baud, speed_t& speed) {
    static const std::pair<int, speed_t> table[] = {
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
        {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
        {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
        {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    };
    for (const auto& e : table)
        if (e.first == baud) {
            speed = e.second;
            return true;
        }
    return false;
}

int64_t NowMs() {
    // The steady clock keeps a change of the system time from stretching or cutting a write's
    // deadline.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

std::string ComPortDevice(int port) {
    {
        std::lock_guard<std::mutex> lock(g_mapLock);
        auto it = g_portMap.find(port);
        if (it != g_portMap.end()) return it->second;
    }
    // The ttyS devices count from 0, so COM1 is /dev/ttyS0.
    return "/dev/ttyS" + std::to_string(port - 1);
}

std::string UartDevicePath(const UartParam& param) {
    return param.device.empty() ? ComPortDevice(param.port) : param.device;
}

std::string UartLineName(const UartParam& param) {
    return param.device.empty() ? "COM" + std::to_string(param.port) : param.device;
}

// A new mapping takes effect at the next Open; a port already open keeps its device.
void SetComPortDevice(int port, const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mapLock);
    if (path.empty()) g_portMap.erase(port);
    else g_portMap[port] = path;
}

// Edits the state it is given, so the caller should fill tio from the line first: bits not named
// here survive. Both refusals return before tio is touched.
bool UartTermios(const UartParam& p, termios& tio) {
    speed_t speed;
    if (!SpeedOf(p.baud, speed)) return false;
    tcflag_t size;
    switch (p.byteSize) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: return false;
    }
    // Binary mode: no line editing, no translation, no signals.
    tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // The size bits form one field and must be cleared before the new size is ORed in: CS7 put
    // over an old CS8 would still read as CS8. Without HUPCL, closing the port does not drop the
    // modem control lines.
    tio.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    // CREAD turns the receiver on, and CLOCAL makes the line ignore the modem status lines, so a
    // cable without carrier works.
    tio.c_cflag |= size | CREAD | CLOCAL;
    // With both at 0 a read returns at once with whatever is queued; the waiting is done by poll
    // in WaitReadable.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    // Parity was cleared above, so 0 and values above 4 both mean none.
    switch (p.parity) {
        case 1: tio.c_cflag |= PARENB | PARODD; break;
        case 2: tio.c_cflag |= PARENB; break;
        case 3: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;   // mark: the bit is always 1
        case 4: tio.c_cflag |= PARENB | CMSPAR; break;            // space: always 0
        default: break;
    }
    if (p.stopBits != 0) tio.c_cflag |= CSTOPB;
    switch (p.flowMode) {
        case 1:
        case 2: tio.c_cflag |= CRTSCTS; break;
        case 5:
            tio.c_iflag |= IXON | IXOFF;
            tio.c_cc[VSTART] = 0x11;
            tio.c_cc[VSTOP] = 0x13;
            break;
        default: break;
    }
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    return true;
}

// ---- CSerialDevice ----

CSerialDevice::~CSerialDevice() { Close(); }

int CSerialDevice::Open(const std::string& device, CLogMsg& log) {
    Close();
    // O_NOCTTY keeps the line from becoming the process's controlling terminal. O_NONBLOCK keeps
    // open from waiting for a carrier and lets Write see EAGAIN instead of hanging. O_CLOEXEC
    // keeps the descriptor from programs started later.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        log.LogWinError("Open com", uint32_t(errno));
        return -2;
    }
    // Nobody else opens the line while we hold it.
    ioctl(fd, TIOCEXCL);
    m_fd = fd;
    if (tcflush(fd, TCIOFLUSH) != 0) {
        log.Log(LOG_ERROR, "%s", "PurgeComn failed");
        return -4;
    }
    // An earlier Wake leaves this set; without the reset the first WaitReadable would return -1
    // and the new reader would end at once.
    m_woken = false;
    // The pipe gives poll something to watch besides the line. Being non-blocking, it cannot hold
    // up Wake when full.
    if (pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_wake[0] = m_wake[1] = -1;
        log.Log(LOG_ERROR, "%s", "Create read event failed");
        return -5;
    }
    return 0;
}

namespace {
// UNIX98 pseudo-terminal slaves (majors 136..143).
bool IsPseudoTerminal(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}
}  // namespace

int CSerialDevice::Apply(const UartParam& param, CLogMsg& log) {
    const int fd = m_fd.load();
    termios tio{};
    // The chain stops at the first failure, so a closed device also ends as -4.
    bool ok = fd >= 0 && tcgetattr(fd, &tio) == 0 && UartTermios(param, tio);
    if (ok && tcsetattr(fd, TCSANOW, &tio) != 0) {
        // A pseudo-terminal carries no parity bit: the C library reports the parity it
        // dropped as a refusal, though everything else was taken.
        ok = errno == EINVAL && IsPseudoTerminal(fd);
    }
    if (!ok) {
        log.Log(LOG_ERROR, "%s", "SetCommState failed");
        return -4;
    }
    return 0;
}

bool CSerialDevice::Purge() {
    const int fd = m_fd.load();
    return fd >= 0 && tcflush(fd, TCIOFLUSH) == 0;
}

// The deadline is set once for the whole call, not renewed by progress, and is looked at only when
// the device takes no bytes. If 60 of 100 bytes go out and the line then stalls until the
// deadline, the result is 60. A length of 0 or less writes nothing and gives 0.
int CSerialDevice::Write(const uint8_t* data, int length, int waitMs) {
    const int fd = m_fd.load();
    if (fd < 0) return -1;
    int done = 0;
    const int64_t end = NowMs() + waitMs;
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, size_t(length - done));
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A real error ends the loop with the count so far, so a failure on an open device shows
        // as a short count, not as -1.
        if (n < 0 && errno != EAGAIN) break;
        const int64_t left = end - NowMs();
        if (left <= 0) break;
        pollfd pfd{fd, POLLOUT, 0};
        if (poll(&pfd, 1, int(left)) <= 0) break;
    }
    return done;
}

int CSerialDevice::WaitReadable(int waitMs) {
    const int fd = m_fd.load();
    // Cleared first so that Read judges by this wait and not by an earlier one.
    m_readable = false;
    if (fd < 0 || m_woken) return -1;
    pollfd pfd[2] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    const int n = poll(pfd, m_wake[0] >= 0 ? 2 : 1, waitMs);
    // A signal that interrupts poll counts as nothing received, so the reader carries on.
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (n == 0) return 0;
    // Tested before the line, so a wake-up wins over waiting data. The byte is never taken out of
    // the pipe.
    if (m_wake[0] >= 0 && (pfd[1].revents & POLLIN)) return -1;
    // Data goes before the hang-up test, so bytes that arrived before the far end closed are still
    // read.
    if (pfd[0].revents & POLLIN) {
        m_readable = true;
        return 1;
    }
    // A hang-up without data: the far end closed (a pseudo-terminal's master, an adapter
    // unplugged). Waiting again would find the same at once, for ever.
    if (pfd[0].revents & (POLLHUP | POLLERR)) return kLineClosed;
    return pfd[0].revents & POLLNVAL ? -1 : 0;
}

int CSerialDevice::Read(uint8_t* buffer, int max) {
    const int fd = m_fd.load();
    if (fd < 0) return -1;
    const bool readable = m_readable;
    // The mark serves one read only: a second read without a new wait that finds nothing gives 0,
    // not kLineClosed.
    m_readable = false;
    const ssize_t n = ::read(fd, buffer, size_t(max));
    if (n > 0) return int(n);
    // Readable but nothing to read is the end of the line's data: its far end is gone.
    if (n == 0) return readable ? kLineClosed : 0;
    if (errno == EIO) return kLineClosed;
    if (errno == EAGAIN || errno == EINTR) return 0;
    return -1;
}

void CSerialDevice::Wake() {
    // The flag is set before the byte is written, so a reader between two waits sees it on its
    // next call and one already in poll is woken by the pipe. The write's result can be ignored: a
    // full pipe wakes the reader as well.
    m_woken = true;
    if (m_wake[1] >= 0) {
        const char b = 1;
        (void)!::write(m_wake[1], &b, 1);
    }
}

void CSerialDevice::Close() {
    // Swapping in -1 first makes IsOpen false before the descriptor goes, and makes a second Close
    // harmless.
    const int fd = m_fd.exchange(-1);
    if (fd >= 0) {
        // The line is free again for whoever opens it next.
        ioctl(fd, TIOCNXCL);
        ::close(fd);
    }
    for (int& w : m_wake) {
        if (w >= 0) ::close(w);
        w = -1;
    }
}

// ---- CUartOpt ----

CUartOpt::CUartOpt() {
    m_param.baud = 115200;
    m_param.parity = 1;
    m_param.stopBits = 0;
    m_param.byteSize = 8;
    m_param.flowMode = 0;
}

CUartOpt::~CUartOpt() { Close(); }

int CUartOpt::Open(int port) {
    std::lock_guard<std::mutex> lock(m_openLock);
    m_portNumber = port;
    // Close cannot be called here because it would lock m_openLock again. A reader that ended by
    // itself is still joinable too, and assigning a new thread over a joinable one would terminate
    // the program.
    if (m_reader.joinable()) {   // opened again without a Close
        m_closing = 1;
        m_dev.Wake();
        m_reader.join();
    }
    const int r = m_dev.Open(m_param.device.empty() ? ComPortDevice(port) : m_param.device, *this);
    if (r != 0) return r;
    // The record's settings; refused settings leave the port open with the line's own.
    m_dev.Apply(m_param, *this);
    // Purging after the settings throws away bytes taken in under the old ones, before the reader
    // can see them.
    m_dev.Purge();
    // Must come before the thread starts, or its first pass could see the flag and quit.
    m_closing = 0;
    m_reader = std::thread([this] { PrepareThreadForCrashDump(); ReaderLoop(); });
    return 0;
}

int CUartOpt::SetParam(const UartParam* param) {
    // A null pointer, or the object's own record, applies the stored settings again.
    if (param && param != &m_param) m_param = *param;
    if (!m_dev.IsOpen()) {
        Log(LOG_ERROR, "%s", "Please Open Com First");
        return 0;
    }
    return m_dev.Apply(m_param, *this);
}

int CUartOpt::Send(const uint8_t* data, int length) {
    UartPacket sent;
    sent.kind = UartPacket::kSent;
    sent.data.assign(data, data + (length > 0 ? length : 0));
    {
        // Released before the write lock is taken, so a slow write does not hold up the reader's
        // events. The event fires before the open check, so subscribers also see packets that a
        // closed port then refuses.
        std::lock_guard<std::mutex> lock(m_eventLock);
        InvokeAll(&sent, m_sentEvent);
    }
    std::lock_guard<std::mutex> lock(m_writeLock);
    if (m_dump) {
        Log(LOG_WARNING, "%s", "Dump Uart Package To Be Sent");
        HexDump(LOG_WARNING, data, uint32_t(length > 0 ? length : 0), 16);
    }
    if (!m_dev.IsOpen()) return -1;
    return m_dev.Write(data, length, kWriteWaitMs);
}

int CUartOpt::Close() {
    std::lock_guard<std::mutex> lock(m_openLock);
    m_closing = 1;
    m_dev.Wake();
    // The reader must be gone before the descriptor is closed, or it could go on using a number
    // the system has given to another file. For the same reason Close must not run on the reader
    // thread, which cannot join itself.
    if (m_reader.joinable()) m_reader.join();
    {
        // Waits for a Send in progress, which a stalled line can hold for up to kWriteWaitMs.
        std::lock_guard<std::mutex> write(m_writeLock);
        m_dev.Close();
    }
    // Safe from the reader only after the join; a half line must not be glued to the first one of
    // the next session.
    m_line.clear();
    m_dropLine = false;
    return 0;
}

void CUartOpt::LogWinError(const CString& operation, uint32_t code) {
    const char* text = code ? strerror(int(code)) : nullptr;
    if (text && *text) Log(LOG_ERROR, "COM Error: %s failure: (0x%08X) %s\r\n", operation.GetString(), code, text);
    else Log(LOG_ERROR, "COM Error: %s failure: (0x%08X)\r\n", operation.GetString(), code);
}

int CUartOpt::LineClosed() {
    const std::string line = m_param.device.empty() ? "COM" + std::to_string(m_portNumber) : m_param.device;
    Log(LOG_ERROR, "COM Error: the line of %s was closed, no more replies can arrive", line.c_str());
    // Non-zero, so the reader loop ends. The device stays open until Close or the next Open.
    return -3;
}

void CUartOpt::ReaderLoop() {
    while (ReaderPass() == 0) {
    }
}

int CUartOpt::ReaderPass() {
    if (m_closing) return -2;
    // The 200 ms limit makes an idle reader look at m_closing again regularly.
    const int w = m_dev.WaitReadable(200);
    if (w == CSerialDevice::kLineClosed) return LineClosed();
    if (w < 0) return -2;
    if (w == 0) return 0;
    uint8_t buffer[kPassBufferSize];
    const int n = m_dev.Read(buffer, kPassBufferSize);
    if (n == CSerialDevice::kLineClosed) return LineClosed();
    if (n < 0) return -2;
    if (n == 0) return 0;
    if (m_dump) {
        Log(LOG_WARNING, "GetPackFromUart:Bytes=%d", n);
        HexDump(LOG_WARNING, buffer, uint32_t(n), 16);
    }
    TakeBytes(buffer, n);
    return 0;
}

// A line may span several reads: "AB" and then "C", CR, "D" deliver "ABC" with its CR, and the "D"
// is dropped.
void CUartOpt::TakeBytes(const uint8_t* buffer, int n) {
    for (int i = 0; i < n; ++i) {
        if (m_dropLine) {
            // The rest of an overlong line, up to and with its CR.
            if (buffer[i] == 0x0D) m_dropLine = false;
            continue;
        }
        // The CR is exempt, so 4096 bytes plus a CR are still delivered, while another byte in its
        // place discards the whole line.
        if (m_line.size() >= size_t(kMaxLine) && buffer[i] != 0x0D) {
            Log(LOG_ERROR, "COM Error: a line of more than %d bytes without its CR, dropped", kMaxLine);
            m_line.clear();
            m_dropLine = true;
            continue;
        }
        m_line.push_back(buffer[i]);
        if (buffer[i] == 0x0D) {
            UartPacket packet;
            packet.kind = UartPacket::kReceived;
            // The swap hands the bytes over without a copy and leaves m_line empty.
            packet.data.swap(m_line);
            {
                // Subscribers run on the reader thread with this lock held, so they must not call
                // Send, which takes the same non-recursive mutex.
                std::lock_guard<std::mutex> lock(m_eventLock);
                InvokeAll(&packet, m_receivedEvent);
            }
            m_line.clear();
            // What followed the CR in this read belongs to no request: dropped.
            return;
        }
    }
}
