#include "integration/handlers/KProtocol.h"
#include "foundation/CrashDump.h"

#include <unistd.h>

#include <algorithm>

uint8_t XorOf(const uint8_t* data, size_t length) {
    uint8_t x = 0;
    for (size_t i = 0; i < length; ++i) x ^= data[i];
    return x;
}

CAutoKProtocal::CAutoKProtocal(const KProtocalCfg& cfg) : m_cfg(cfg) {}

CAutoKProtocal::~CAutoKProtocal() { Close(); }

int CAutoKProtocal::Open(int mode, const void* param) {
    m_mode = mode;
    m_dump = m_cfg.DumpPackEn;
    m_sendCount = m_cfg.SendTryCnt;
    m_moduleDelay = m_cfg.DelayModule;
    if (mode != 1) return -1;
    if (param) m_param = *static_cast<const UartParam*>(param);
    if (m_reader.joinable()) {   // opened again without a Close
        m_closing = 1;
        m_dev.Wake();
        m_reader.join();
    }
    StopWriter();
    const std::string device = UartDevicePath(m_param);
    int r = m_dev.Open(device, *this);
    if (r == -2) {
        Log(LOG_ERROR, "Open com failed ComPort=%s", device.c_str());
        return -2;
    }
    if (r == -5) return -7;
    if (r != 0) return r;
    r = m_dev.Apply(m_param, *this);
    m_dev.Purge();
    m_count = m_expected = 0;
    m_closing = 0;
    m_lineClosed = false;
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        m_queue.clear();
        m_writerStop = false;
    }
    m_reader = std::thread([this] { PrepareThreadForCrashDump(); ReaderLoop(); });
    m_writer = std::thread([this] { PrepareThreadForCrashDump(); WriterLoop(); });
    if (r == 0) m_open = 1;
    return r;
}

int CAutoKProtocal::Close() {
    if (m_mode == 1) {
        StopWriter();
        m_closing = 1;
        m_dev.Wake();
        if (m_reader.joinable()) m_reader.join();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_dev.Close();
        }
        m_open = 0;
    }
    return 0;
}

size_t CAutoKProtocal::QueuedFrames() {
    std::lock_guard<std::mutex> g(m_queueLock);
    return m_queue.size();
}

bool CAutoKProtocal::PostFrame(HostFrame frame) {
    if (!m_dev.IsOpen() || m_lineClosed) return false;
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        if (m_writerStop) return false;
        m_queue.push_back(std::move(frame));
    }
    m_queueWake.notify_all();
    return true;
}

void CAutoKProtocal::StopWriter() {
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        m_writerStop = true;
    }
    m_queueWake.notify_all();
    if (m_writer.joinable()) m_writer.join();
}

bool CAutoKProtocal::PauseUntil(Clock::time_point until) {
    until += std::chrono::milliseconds(m_pauseStretchMs.load());
    std::unique_lock<std::mutex> g(m_queueLock);
    return !m_queueWake.wait_until(g, until, [this] { return m_writerStop; });
}

namespace {
void LogWriteFailure(CLogMsg& log, const std::vector<uint8_t>& bytes, int module, int result, int written) {
    const int length = int(bytes.size());
    if (written == length) return;
    written = written < 0 ? 0 : written;
    if (module > 0)
        log.Log(LOG_ERROR, "Automatic: the done report of module %c failed, %d of %d bytes written, Result=0x%02X",
                char(module + 64), written, length, result & 0xFF);
    else
        log.Log(LOG_ERROR, "Automatic: the command 0x%02X to the handler failed, %d of %d bytes written",
                length > 1 ? bytes[1] : 0, written, length);
}
}  // namespace

void CAutoKProtocal::WriteFrame(const HostFrame& frame) {
    const int length = int(frame.bytes.size());
    if (m_dump) {
        Log(LOG_WARNING, "%s", "======Write To COM=====");
        HexDump(LOG_WARNING, frame.bytes.data(), uint32_t(length), 16);
    }
    const int gap = std::max(0, m_writeGapMs.load());
    const int count = std::max(1, m_sendCount);
    const auto ms = [](int64_t n) { return std::chrono::milliseconds(n); };
    const Clock::time_point start = Clock::now();
    int best = -1;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            // Each repetition keeps its turn, `gap` after the one before it. One that cannot
            // go out within half a gap of its turn (the thread or the line was held up) is
            // left out with the rest: the handler takes a frame that comes after the
            // repetitions' span for a new one, and may already have put in the next chips.
            const Clock::time_point due = start + ms(int64_t(i) * gap);
            if (!PauseUntil(due)) break;
            const int64_t late =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - due).count();
            if (gap > 0 && late > gap / 2) {
                Log(LOG_WARNING, "Automatic: %d of %d writes of a frame left out, the writer came %lld ms after its turn",
                    count - i, count, (long long)late);
                break;
            }
        }
        int written = -1;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_dev.IsOpen()) break;
            written = m_dev.Write(frame.bytes.data(), length, CUartOpt::kWriteWaitMs);
        }
        best = std::max(best, written);
        if (written != length) break;   // a stalled or dead line: no repetition
    }
    LogWriteFailure(*this, frame.bytes, frame.module, frame.result, best);
    // The handler's pause after a frame of the host, before the next one.
    PauseUntil(start + ms(int64_t(count) * gap + std::max(0, m_moduleDelay)));
}

void CAutoKProtocal::WriterLoop() {
    for (;;) {
        HostFrame frame;
        {
            std::unique_lock<std::mutex> g(m_queueLock);
            m_queueWake.wait(g, [this] { return m_writerStop || !m_queue.empty(); });
            if (m_writerStop) break;
            frame = std::move(m_queue.front());
            m_queue.pop_front();
        }
        WriteFrame(frame);
    }
    // Closing: what is still queued goes out once each, without the pauses, and a line
    // that takes nothing holds the close up only briefly.
    std::deque<HostFrame> rest;
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        rest.swap(m_queue);
    }
    for (const HostFrame& frame : rest) {
        int written = -1;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_dev.IsOpen()) written = m_dev.Write(frame.bytes.data(), int(frame.bytes.size()), kCloseWriteWaitMs);
        }
        LogWriteFailure(*this, frame.bytes, frame.module, frame.result, written);
    }
}

int CAutoKProtocal::QuerySiteEn() { return PostFrame({{0xAA, 0x01, 0xFE, 0x00}, 0, 0}) ? 0 : -1; }

int CAutoKProtocal::TellDevReady(const char*) { return PostFrame({{0xAA, 0x02, 0xFD, 0x00}, 0, 0}) ? 0 : -1; }

int CAutoKProtocal::SetDoneSite(int module, int result, int) {
    HostFrame frame;
    frame.bytes.resize(10);
    frame.bytes[0] = uint8_t(0xF9 + module);
    for (int n = 0; n < 8; ++n) frame.bytes[1 + n] = (uint32_t(result) >> n) & 1u ? 1 : 2;
    frame.bytes[9] = XorOf(frame.bytes.data(), 9);
    frame.module = module;
    frame.result = result;
    const std::vector<uint8_t> bytes = frame.bytes;
    if (PostFrame(std::move(frame))) return 0;
    LogWriteFailure(*this, bytes, module, result, 0);
    return -1;
}

int CAutoKProtocal::FillReadSite(int* bitmap, int words) {
    for (int i = 0; i < words; ++i) bitmap[i] = 0;
    std::lock_guard<std::mutex> lock(m_readyLock);
    for (int m : m_ready) {
        if (m / 32 >= words) {
            Log(LOG_ERROR, "FillReadSite Error, Size=%d, but SiteNum=%d", words, m);
            return 0;
        }
        bitmap[(m - 1) / 32] |= int(1u << ((m - 1) % 32));
    }
    return int(m_ready.size());
}

int CAutoKProtocal::RemoveReady(int module) {
    std::lock_guard<std::mutex> lock(m_readyLock);
    auto it = std::find(m_ready.begin(), m_ready.end(), module);
    if (it == m_ready.end()) return -1;
    m_ready.erase(it);
    Log(LOG_WARNING, "Automatic: Remove Module %c Ready Flag", char(module + 64));
    return 0;
}

std::vector<int> CAutoKProtocal::ReadyList() {
    std::lock_guard<std::mutex> lock(m_readyLock);
    return m_ready;
}

int CAutoKProtocal::GetSiteIndex(const char* alias) {
    // Modules past F have no ready frame and no done byte of their own.
    if (!alias || alias[0] < 'A' || alias[0] >= 'A' + kModules) return -1;
    return alias[0] - 'A' + 1;
}

CString CAutoKProtocal::GetSiteAlias(int index) { return CString(char(index + 64), 1); }

int CAutoKProtocal::GetProtocalVersion() {
    versionMajor = 1;
    versionMinor = 0;
    return 1;
}

void CAutoKProtocal::ReaderLoop() {
    while (ReaderPass() == 0) {
    }
}

int CAutoKProtocal::ReaderPass() {
    if (m_closing) return -2;
    const int w = m_dev.WaitReadable(200);
    if (w == CSerialDevice::kLineClosed) return LineClosed();
    if (w < 0) return -2;
    if (w == 0) return 0;
    // Let the rest of a frame arrive before reading.
    if (m_gatherMs > 0) usleep(useconds_t(m_gatherMs) * 1000);
    if (m_closing) return -2;
    uint8_t data[kPassBufferSize];
    const int n = m_dev.Read(data, kPassBufferSize);
    if (n == CSerialDevice::kLineClosed) return LineClosed();
    if (n < 0) {
        Log(LOG_ERROR, "ClearCommError ErrorCode=0x%X", 5u);
        return -3;
    }
    if (n == 0) return 0;
    if (m_dump) {
        Log(LOG_WARNING, "GetUartData, Length=%d,dwBytesRead=%d,InternalHigh=%d", n, n, n);
        HexDump(LOG_WARNING, data, uint32_t(n), 16);
    }
    return TakeBytes(data, n);
}

int CAutoKProtocal::TakeBytes(const uint8_t* data, int n) {
    for (int i = 0; i < n; ++i) {
        if (m_count >= kBufferSize) {
            Log(LOG_ERROR, "ErrMsg: Uart packet size max=%d", kBufferSize);
            return -1;
        }
        m_buffer[m_count++] = data[i];
        if (m_count == 2) {
            if (m_buffer[0] == 0xAA) {
                m_expected = m_buffer[1] + 1;
                if (m_expected < 4) {
                    // Too short to hold a count and its XOR: it could never complete and
                    // would swallow every frame after it.
                    Log(LOG_ERROR, "%s", "Get damaged package");
                    HexDump(LOG_ERROR, m_buffer, 2, 16);
                    Log(LOG_ERROR, "%s", "Get a damaged packet, discard it");
                    m_count = 0;
                    continue;
                }
            } else if (m_buffer[0] < 0xFA) {
                m_count = 0;   // not the start of a frame
                continue;
            } else {
                m_expected = 10;
            }
        }
        if (m_count >= 3 && m_count == m_expected) {
            // Only the bytes before the frame were passed over; what came after it, a
            // ready frame above all, is read on.
            HandleFrame(m_buffer, m_count);
            m_count = 0;
            m_expected = 0;
        }
    }
    return 0;
}

int CAutoKProtocal::LineClosed() {
    m_lineClosed = true;
    Log(LOG_ERROR, "COM Error: the line of %s was closed, the handler link stops reading",
        UartLineName(m_param).c_str());
    return -4;
}

void CAutoKProtocal::HandleFrame(const uint8_t* frame, int length) {
    if (m_dump) {
        Log(LOG_WARNING, "%s", "======Get Data From COM=====");
        HexDump(LOG_WARNING, frame, uint32_t(length), 16);
    }
    const uint8_t x = XorOf(frame, size_t(length - 1));
    // An enables frame must hold exactly as many enable bytes as its count says: a count
    // that disagrees with the length is damage, and would read past the enables.
    const bool countBad = frame[0] == 0xAA && frame[2] != length - 4;
    if (x != frame[length - 1] || countBad) {
        Log(LOG_ERROR, "%s", "Get damaged package");
        HexDump(LOG_ERROR, frame, uint32_t(length), 16);
        if (countBad && x == frame[length - 1])
            Log(LOG_ERROR, "Module count %d does not match the length %d", frame[2], frame[1]);
        else
            Log(LOG_ERROR, "CheckSum should be 0x%02X, but get 0x%X", x, frame[length - 1]);
        Log(LOG_ERROR, "%s", "Get a damaged packet, discard it");
        return;
    }
    if (frame[0] == 0xAA) {
        std::vector<AutoAdpEn> list;
        for (int i = 0; i < frame[2]; ++i) {
            AutoAdpEn e;
            e.AutoAlias = CString(char('A' + i), 1);
            e.Mask = frame[3 + i];
            list.push_back(e);
        }
        if (!list.empty()) ReportAdpEn(list);
        return;
    }
    const int module = frame[0] - 0xF9;
    std::lock_guard<std::mutex> lock(m_readyLock);
    // A ready frame within the span of a frame's repetitions (the send count times the gap
    // after each) after the module's last one repeats it: the chips are the same ones.
    const auto now = std::chrono::steady_clock::now();
    const auto span = std::chrono::milliseconds(int64_t(std::max(m_sendCount, 1)) * m_writeGapMs.load());
    const auto last = m_lastReady[module];
    m_lastReady[module] = now;
    if (last.time_since_epoch().count() != 0 && now - last < span) {
        Log(LOG_WARNING, "Automatic: Module %c Ready repeated, passed over", char(module + 64));
        return;
    }
    if (std::find(m_ready.begin(), m_ready.end(), module) == m_ready.end()) m_ready.push_back(module);
    Log(LOG_WARNING, "Automatic: Get Module %c Ready", char(module + 64));
}
