/*
 * Turns module queries into checked request and reply exchanges on a serial line, and keeps the
 * module state that decides whether a query is sent at all. A request is encoded as text and sent
 * by the calling thread, which then waits; OnReceived decodes and checks the incoming line, stores
 * it under m_replyLock and wakes the waiter. Request adds the checks on function code, length and
 * module, and the retries. On top, CAutoFProtocal needs a fixed order: Open, then QuerySiteEn to
 * load the enables, then TellDevReady to arm. Before that, ready queries answer "not ready"
 * without using the line.
 */
#include "integration/handlers/FProtocol.h"

#include <unistd.h>

#include <chrono>

// The low bit leaves first, which is why the shift goes right and the polynomial is in its
// reflected form. Empty input returns the start value 0xFFFF.
uint16_t Crc16Modbus(const uint8_t* data, size_t length) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// Function 0x67 without data shows the layout: the bytes 01 67 have the CRC 0xCA41, its low byte
// goes first, and the text becomes 016741CA followed by a CR.
std::string EncodeFFrame(uint8_t function, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame{0x01, function};
    frame.insert(frame.end(), data.begin(), data.end());
    const uint16_t crc = Crc16Modbus(frame.data(), frame.size());
    frame.push_back(uint8_t(crc & 0xFF));
    frame.push_back(uint8_t(crc >> 8));
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : frame) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    text += '\r';
    return text;
}

namespace {
// Lower-case digits are accepted in replies although requests are written in upper case. The
// result -1 marks any other character.
int HexValue(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
}  // namespace

// ---- CModBus ----

CModBus::CModBus() { AddUnique(CDelegate<CModBus>(this, &CModBus::OnReceived), m_receivedEvent); }

CModBus::~CModBus() { Close(); }

// A line that the port already marked with a non-zero status skips decoding and keeps that status.
// Otherwise bad text gives -10, and a wrong length or CRC gives -7. Whatever the outcome, the
// waiter is woken, so a bad line ends the wait at once instead of running into the time-out.
int32_t CModBus::OnReceived(void* arg) {
    const auto* packet = static_cast<const UartPacket*>(arg);
    int status = packet->status;
    std::vector<uint8_t> decoded;
    if (status == 0) {
        if (m_dump) Log(LOG_WARNING, "Get Pack String:%s", std::string(packet->data.begin(), packet->data.end()).c_str());
        bool cr = false;
        int high = -1;
        // Two digits make one byte: '4' sets high to 4, then '1' completes 0x41 and resets high to
        // -1. Reading stops at the CR, so anything behind it is ignored.
        for (uint8_t c : packet->data) {
            if (c == 0x0D) {
                cr = true;
                break;
            }
            const int v = HexValue(c);
            if (v < 0) {
                status = -10;
                break;
            }
            if (high < 0) {
                high = v;
            } else {
                decoded.push_back(uint8_t(high << 4 | v));
                high = -1;
            }
        }
        // A missing CR means a cut line, and a digit still waiting in high means an odd count;
        // "01674" with its CR fails this way.
        if (status == 0 && (!cr || high >= 0)) status = -10;
    }
    if (status == 0) {
        if (decoded.size() > size_t(kMaxFrame)) {
            Log(LOG_ERROR, "%s", "Get uart package larget than 64 Bytes");
            status = -7;
        } else if (decoded.size() < 4) {
            // Not even an address, a function code and a CRC.
            status = -7;
        } else {
            if (m_dump) {
                Log(LOG_WARNING, "%s", "Uart Get A Package");
                HexDump(LOG_WARNING, decoded.data(), uint32_t(decoded.size()), 16);
            }
            const size_t n = decoded.size();
            // The CRC covers everything before the last two bytes. The length test above
            // guarantees at least four bytes, so n - 2 cannot wrap.
            const uint16_t crc = Crc16Modbus(decoded.data(), n - 2);
            const uint16_t got = uint16_t(decoded[n - 2] | decoded[n - 1] << 8);
            if (crc != got) {
                // Both values are printed with the low byte first, in the order they travel on the
                // line: a computed 0xCA41 appears as 0x41CA.
                Log(LOG_ERROR, "Get uart package checksum error, must be 0x%04X, but it is 0x%04X",
                    unsigned((crc & 0xFF) << 8 | crc >> 8), unsigned(decoded[n - 2] << 8 | decoded[n - 1]));
                status = -7;
            }
        }
    }
    {
        // Kind, status, bytes and flag change together under the lock, so the waiter cannot see a
        // half-written reply. On failure m_reply holds the raw text and not decoded bytes, so
        // readers must check the status before they index into it.
        std::lock_guard<std::mutex> lock(m_replyLock);
        m_replyKind = packet->kind;
        m_replyStatus = status;
        if (status == 0) m_reply = decoded;
        else m_reply.assign(packet->data.begin(), packet->data.end());
        m_replySignalled = true;
    }
    m_replyCv.notify_all();
    return 1;   // other subscribers get the line too
}

// The caller must hold m_requestLock, because there is a single reply slot and a second request
// would clear it or take its answer. The return value tells whether a line arrived; status tells
// whether that line was usable.
int CModBus::SendAndWait(uint8_t function, const std::vector<uint8_t>& data, std::vector<uint8_t>& reply,
                         int& status) {
    const std::string text = EncodeFFrame(function, data);
    if (m_dump) Log(LOG_WARNING, "PackStringtoBeSend:%s", text.c_str());
    // A reply that arrived after the previous request gave up must not answer this one.
    {
        std::lock_guard<std::mutex> lock(m_replyLock);
        m_replySignalled = false;
        m_replyStatus = 0;
        m_reply.clear();
    }
    const int sent = Send(reinterpret_cast<const uint8_t*>(text.data()), int(text.size()));
    if (sent < int(text.size())) return -9;
    // A time-out of 0 or less still gets a bound of 60000 ms, so a silent handler cannot hold the
    // request lock forever.
    const int waitMs = m_param.timeoutMs > 0 ? m_param.timeoutMs : kLongestReplyWaitMs;
    std::unique_lock<std::mutex> lock(m_replyLock);
    // The flag is tested before sleeping, so a reply that came between Send and this point is not
    // lost, and a spurious wake-up does not end the wait.
    if (!m_replyCv.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return m_replySignalled; })) {
        Log(LOG_ERROR, "%s", "Wait Uart Response TimeOut");
        return -8;
    }
    m_replySignalled = false;
    status = m_replyStatus;
    reply = m_reply;
    return 0;
}

// The argument fields counts the bytes that must stand between the function code and the CRC.
// QueryModuleReadyExt passes 3 (module, ready, status), so its reply needs at least 2 + 3 + 2 = 7
// bytes. A module of -1 skips the comparison with reply[2]; any other value must be echoed there.
// By the time parse runs, the bytes counted in fields are known to exist.
int CModBus::Request(const Lines& lines, uint8_t function, const std::vector<uint8_t>& data, int module,
                     size_t fields, const Parse& parse) {
    for (int attempt = 0;; ++attempt) {
        int result;
        {
            // The lock covers one attempt and is released before the pause, so another thread's
            // request may run between two attempts.
            std::lock_guard<std::mutex> lock(m_requestLock);
            std::vector<uint8_t> reply;
            int status = 0;
            result = SendAndWait(function, data, reply, status);
            if (result == 0 && status != 0) {
                Log(LOG_ERROR, lines.packageError, status);
                result = status;
            } else if (result == 0) {
                // Status 0 means OnReceived accepted at least four bytes, so the function code can
                // be read without a further length test.
                const uint8_t code = reply[1];
                if (code == function) {
                    // A reply shorter than the fields its function reads is no reply.
                    if (reply.size() < 2 + fields + 2) {
                        Log(LOG_ERROR, lines.packageError, -7);
                        result = -7;
                    } else if (module >= 0 && reply[2] != module) {
                        Log(LOG_ERROR, lines.moduleLine, module, reply[2]);
                        result = -11;
                    } else {
                        result = parse(reply);
                    }
                } else if (code == uint8_t(function + 0x80)) {
                    // An error reply carries the function code plus 0x80, for example 0xE4 for
                    // 0x64. It needs five bytes: address, function, error code and two of CRC; in
                    // a four-byte one reply[2] would already be CRC.
                    if (reply.size() < 5) {
                        Log(LOG_ERROR, lines.packageError, -7);
                        result = -7;
                    } else {
                        Log(LOG_ERROR, lines.errorReply, reply[2]);
                        result = -11;
                    }
                } else {
                    Log(LOG_ERROR, lines.wrongCode, code);
                    result = -10;
                }
            }
        }
        // Every non-zero result is tried again, error replies included. A retryCount of 2 allows
        // three attempts in all, and the result of the last one is returned.
        if (result == 0 || attempt >= m_param.retryCount) return result;
        Log(LOG_WARNING, lines.repeat, attempt + 1);
        if (m_param.retryIntervalMs > 0) usleep(useconds_t(m_param.retryIntervalMs) * 1000);
    }
}

// Makes a single attempt outside Request, because silence here is an answer and not a failure: it
// selects version 1.0.
int CModBus::GetFProtocalVersion(uint8_t* version) {
    std::lock_guard<std::mutex> lock(m_requestLock);
    std::vector<uint8_t> reply;
    int status = 0;
    const int r = SendAndWait(0x63, {}, reply, status);
    // A request that did not go out whole says nothing about the handler, so no version is
    // assumed.
    if (r == -9) return -9;
    const bool answered = r == 0 && status == 0;
    if (answered && reply[1] == 0x63 && reply.size() >= 6) {
        version[1] = reply[2];
        version[0] = reply[3];
        return 0;
    }
    if (answered && reply[1] == 0xE3 && reply.size() >= 5) {
        Log(LOG_ERROR, "GetFProtocalVersion : Sever do command failed, Errcode=0x%02X", reply[2]);
        return -11;
    }
    if (answered && reply[1] != 0x63 && reply[1] != 0xE3) {
        Log(LOG_ERROR, "GetFProtocalVersion : Server function code error, FuncCode=0x%02X", reply[1]);
        return -10;
    }
    // No answer, or none that could be read: a handler of the first version.
    Log(LOG_WARNING, "%s", "Not Support FProtocal Version, Set Version As V1.0");
    // Time-outs, refused lines and replies too short for their code all end here. Version 1.0
    // makes CAutoLink::GetICReady use the plain query 0x65 instead of 0x68.
    version[1] = 1;
    version[0] = 0;
    return 0;
}

// On entry count holds the capacity of enables and on success the number of modules; a failure
// leaves both untouched. The capacity is copied first so that retries compare against the same
// value.
int CModBus::QueryModuleEn(uint8_t* enables, int* count) {
    static const Lines lines{"QueryModuleEn : Uart Package Error, Errcode=%d",
                             "QueryModuleEn : Sever do command failed, Errcode=0x%02X",
                             "QueryModuleEn : Server function code error, FuncCode=0x%02X", nullptr,
                             "QueryModuleEn : Try again, Cnt=%d"};
    const int size = *count;
    return Request(lines, 0x64, {}, -1, 1, [&](const std::vector<uint8_t>& reply) {
        const int n = reply[2];
        // The handler announces its own count, so the length is checked again with it: 6 modules
        // need 2 + 1 + 6 + 2 = 11 bytes. Without this the copy could take CRC bytes for enables or
        // run past the reply.
        if (reply.size() < size_t(2 + 1 + n + 2)) {
            Log(LOG_ERROR, lines.packageError, -7);
            return -7;
        }
        if (n > size) {
            Log(LOG_ERROR, "QueryModuleEn : Need more buffer, Size=%d", n);
            return -1;
        }
        for (int i = 0; i < n; ++i) enables[i] = reply[3 + i];
        *count = n;
        return 0;
    });
}

int CModBus::QueryModuleReady(uint8_t module, uint8_t* ready) {
    static const Lines lines{"QueryModuleReady : Uart Package Error, Errcode=%d",
                             "QueryModuleReady : Sever do command failed, Errcode=0x%02X",
                             "QueryModuleReady : Sever function code error, FuncCode=0x%02X",
                             "QueryModuleReady : Sever do command failed, Query module[0x%02X] but return 0x%02X ",
                             "QueryModuleReady : Try again, Cnt=%d"};
    // The module number is passed twice, once as the data byte to send and once as the echo
    // expected in reply[2].
    return Request(lines, 0x65, {module}, module, 2, [&](const std::vector<uint8_t>& reply) {
        *ready = reply[3];
        return 0;
    });
}

int CModBus::QueryModuleReadyExt(uint8_t* icStatus, uint8_t module, uint8_t* ready) {
    static const Lines lines{"QueryModuleReadyExt : Uart Package Error, Errcode=%d",
                             "QueryModuleReadyExt : Sever do command failed, Errcode=0x%02X",
                             "QueryModuleReadyExt : Sever function code error, FuncCode=0x%02X",
                             "QueryModuleReady : Sever do command failed, Query module[0x%02X] but return 0x%02X ",
                             "QueryModuleReadyExt : Try again, Cnt=%d"};
    return Request(lines, 0x68, {module}, module, 3, [&](const std::vector<uint8_t>& reply) {
        *ready = reply[3];
        *icStatus = reply[4];
        return 0;
    });
}

int CModBus::SetModuleReady(uint8_t module, uint8_t value) {
    static const Lines lines{"SetModuleReady : Uart Package Error, Errcode=%d",
                             "SetModuleReady : Sever do command failed, Errcode=0x%02X",
                             "SetModuleReady : Sever function code error, FuncCode=0x%02X",
                             "SetModuleReady : Sever do command failed, Query module[0x%02X] but return 0x%02X ",
                             "SetModuleReady : Try again, Cnt=%d"};
    // Nothing is read beyond the echoed module, so a matching echo is the whole confirmation.
    return Request(lines, 0x66, {module, value}, module, 1, [](const std::vector<uint8_t>&) { return 0; });
}

int CModBus::SetModuleInitReady() {
    static const Lines lines{"SetModuleInitReady :  Uart Package Error, Errcode=%d",
                             "SetModuleInitReady : Sever do command failed, Errcode=0x%02X",
                             "SetModuleInitReady : Sever function code error, FuncCode=0x%02X", nullptr,
                             "SetModuleInitReady : Try again, Cnt=%d"};
    // No fields and no echo are required, so a four-byte reply with the right function code is
    // enough.
    return Request(lines, 0x67, {}, -1, 0, [](const std::vector<uint8_t>&) { return 0; });
}

// ---- CAutoFProtocal ----

int FReplyTimeoutFloorMs(int baud) {
    // Six bytes (address, function, module, value and two of CRC) take two digits each, and the CR
    // makes 13 characters.
    constexpr int kLongestRequestChars = 2 * 6 + 1;                          // SetModuleReady
    constexpr int kLongestReplyChars = 2 * (3 + 32 + 2) + 1;   // QueryModuleEn of 32 modules
    constexpr int kBitsPerChar = 11;                                         // start, 8 data, parity, stop
    constexpr int kTurnRoundMs = 20;
    if (baud <= 0) return CModBus::kLongestReplyWaitMs;
    const int64_t bits = int64_t(kLongestRequestChars + kLongestReplyChars) * kBitsPerChar * 1000;
    // The division rounds up. At 9600 baud, 13 + 75 = 88 characters are 968 bits, which take 100.8
    // ms, counted as 101, and the result is 121 ms.
    return int((bits + baud - 1) / baud) + kTurnRoundMs;
}

CAutoFProtocal::CAutoFProtocal(const FProtocalCfg& cfg) : m_cfg(cfg) {}

CAutoFProtocal::~CAutoFProtocal() { Close(); }

// Clears the armed state, so the ready queries stay off until TellDevReady succeeds on the new
// connection. With a null param the parameters already held stay in use.
int CAutoFProtocal::Open(int mode, const void* param) {
    m_armed = 0;
    m_open = 0;
    m_mode = mode;
    if (param) m_param = *static_cast<const UartParam*>(param);
    // A reply cannot arrive sooner than the line carries it: a shorter time-out (the
    // setting's default of 1 ms) would fail every request.
    const int floorMs = FReplyTimeoutFloorMs(m_param.baud);
    // A time-out of 0 is left alone, since SendAndWait gives it the long bound.
    if (m_param.timeoutMs > 0 && m_param.timeoutMs < floorMs) {
        Log(LOG_WARNING, "CommTimeout=%d ms is shorter than a reply takes at %d baud, %d ms used", m_param.timeoutMs,
            m_param.baud, floorMs);
        m_param.timeoutMs = floorMs;
    }
    m_dump = m_cfg.DumpPackEn;
    m_bus.m_dump = m_cfg.DumpPackEn;
    if (mode != 1) return -1;
    m_bus.m_param.device = m_param.device;
    const int r = m_bus.Open(m_param.port);
    if (r != 0) return r;
    m_bus.SetParam(&m_param);
    m_open = 1;
    if (m_cfg.ProtocalNegotiationEn) {
        Log(LOG_NORMAL, "%s", "Negotiate the Protocal Version");
        // The result is not used: once the port is open, Open reports success even if the
        // negotiation fails.
        GetProtocalVersion();
    } else {
        Log(LOG_NORMAL, "%s", "Use FProtocal Version:1.0");
        versionMajor = 1;
        versionMinor = 0;
    }
    return r;
}

// Can run more than once, as a failed CreateHandler calls it and the destructor calls it again.
// The port is touched only if the last Open was given mode 1.
int CAutoFProtocal::Close() {
    if (m_mode == 1) {
        m_bus.Close();
        m_open = 0;
    }
    return 0;
}

// Drops the module list and disarms, so after a renegotiation both QuerySiteEn and TellDevReady
// are needed before ready queries reach the line again.
int CAutoFProtocal::GetProtocalVersion() {
    std::lock_guard<std::recursive_mutex> lock(m_slotLock);
    m_modules.clear();
    if (m_dump) Log(LOG_WARNING, "%s", "GetProtocalVersion Start ");
    m_armed = 0;
    uint8_t version[2] = {0, 0};
    const int r = m_bus.GetFProtocalVersion(version);
    if (r == 0) {
        versionMinor = version[0];
        versionMajor = version[1];
        Log(LOG_NORMAL, "FProtocal Version:V%d.%d", versionMajor, versionMinor);
    }
    if (m_dump) Log(LOG_WARNING, "GetProtocalVersion End Ret=%d", r);
    return r;
}

// Must come before TellDevReady, because it disarms even when the query fails. The position in the
// list is what ModuleEnabled later looks up, so the order of the reply must be kept.
int CAutoFProtocal::QuerySiteEn() {
    std::lock_guard<std::recursive_mutex> lock(m_slotLock);
    m_modules.clear();
    if (m_dump) Log(LOG_WARNING, "%s", "QuerySiteEn Start ");
    m_armed = 0;
    uint8_t enables[32];
    int count = 32;
    int r = m_bus.QueryModuleEn(enables, &count);
    if (r == 0) {
        for (int i = 0; i < count; ++i) {
            AutoAdpEn e;
            e.AutoAlias = CString(char('A' + i), 1);
            e.Mask = enables[i];
            m_modules.push_back(e);
        }
        // The result of the report replaces that of the query, but the list stays loaded if the
        // report fails. The report runs with m_slotLock held; the lock is recursive, so a receiver
        // calling back into this link on the same thread does not block itself.
        if (!m_modules.empty()) r = ReportAdpEn(m_modules);
    }
    if (m_dump) Log(LOG_WARNING, "QuerySiteEn End Ret=%d", r);
    return r;
}

int CAutoFProtocal::TellDevReady(const char*) {
    if (m_dump) Log(LOG_WARNING, "%s", "TellDevReady Start");
    std::lock_guard<std::recursive_mutex> lock(m_slotLock);
    const int r = m_bus.SetModuleInitReady();
    // A failed request leaves the armed state as it was.
    if (r == 0) m_armed = 1;
    if (m_dump) Log(LOG_WARNING, "TellDevReady End: Ret=%d", r);
    return r;
}

// Callers hold m_slotLock. Site numbers start at 10, so index 12 looks at entry 2; a number
// outside the loaded list counts as disabled.
bool CAutoFProtocal::ModuleEnabled(int index) {
    const int i = index - 10;
    return m_armed && i >= 0 && i < int(m_modules.size()) && m_modules[size_t(i)].Mask != 0;
}

// A disabled or unarmed site is a normal answer, 0 with ready cleared, and costs no exchange. If
// the query itself fails, ready is left as the caller set it.
int CAutoFProtocal::GetICReadySite(int index, char* ready) {
    std::lock_guard<std::recursive_mutex> lock(m_slotLock);
    if (!ModuleEnabled(index)) {
        *ready = 0;
        return 0;
    }
    if (m_dump) Log(LOG_WARNING, "GetICReadySite Start: SiteIdx=0x%02X", index);
    uint8_t r = 0;
    const int ret = m_bus.QueryModuleReady(uint8_t(index), &r);
    if (ret == 0) *ready = char(r);
    if (m_dump) Log(LOG_WARNING, "GetICReadySite End: SiteIdx=0x%02X,Ret=%d", index, ret);
    return ret;
}

// For a disabled site icStatus is not written, so the caller should preset it, as
// CAutoLink::GetICReady does with 255.
int CAutoFProtocal::GetICReadySiteWithICStatus(int index, char* ready, char* icStatus) {
    std::lock_guard<std::recursive_mutex> lock(m_slotLock);
    if (!ModuleEnabled(index)) {
        *ready = 0;
        return 0;
    }
    if (m_dump) Log(LOG_WARNING, "GetICReadySite Start: SiteIdx=0x%02X", index);
    uint8_t r = 0;
    uint8_t s = 0;
    const int ret = m_bus.QueryModuleReadyExt(&s, uint8_t(index), &r);
    if (ret == 0) {
        *ready = char(r);
        *icStatus = char(s);
    }
    if (m_dump) Log(LOG_WARNING, "GetICReadySite End: SiteIdx=0x%02X,Ret=%d", index, ret);
    return ret;
}

// Just the low byte of the result is sent, so 0x1FF goes out as 0xFF. Unlike the ready queries,
// this does not look at the armed state or the enables.
int CAutoFProtocal::SetDoneSite(int index, int result, int) {
    if (m_dump) Log(LOG_WARNING, "SetDoneSite Start: SiteIdx=0x%02X", index);
    std::lock_guard<std::recursive_mutex> lock(m_slotLock);
    const int r = m_bus.SetModuleReady(uint8_t(index), uint8_t(result & 0xFF));
    if (m_dump) Log(LOG_WARNING, "SetDoneSite End: SiteIdx=0x%02X, Ret=%d", index, r);
    return r;
}

// The first character alone decides: "A" gives 10 and "Z" gives 35. Null, empty and lower-case
// aliases give -1, which the alias-based callers treat as an unknown site.
int CAutoFProtocal::GetSiteIndex(const char* alias) {
    if (!alias || alias[0] < 'A' || alias[0] > 'Z') return -1;
    return alias[0] - 'A' + 10;
}

// The inverse of GetSiteIndex for 10 to 35: 10 + 55 is 65, the code of 'A'.
CString CAutoFProtocal::GetSiteAlias(int index) { return CString(char(index + 55), 1); }
