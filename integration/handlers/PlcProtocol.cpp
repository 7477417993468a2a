/*
 * Drives a handler through the D registers of its PLC over Modbus TCP, in three layers that share
 * one connection. CAutoPlcProtocal keeps the module list and the done reports that failed;
 * CPLCSerial knows the register layout and turns each exchange into block reads and writes;
 * CModbusPlcControl carries those out with libmodbus. Open has to succeed once, after which the
 * next read or write restores a lost connection. QuerySiteEn has to fill the module list before a
 * ready query finds a module enabled. Locks are taken from the outside in: slot, then write or
 * query, then control.
 */
#include "integration/handlers/PlcProtocol.h"

#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

// ---- CModbusPlcControl ----

namespace {
// "D826" -> 826; -1 for another name.
int RegisterOf(const char* device) {
    if (!device || (device[0] != 'D' && device[0] != 'd')) return -1;
    char* end = nullptr;
    const long n = strtol(device + 1, &end, 10);
    // The end check refuses trailing text such as "D826x", and the range is that of a 16-bit
    // Modbus address.
    return (end && *end == '\0' && n >= 0 && n <= 0xFFFF) ? int(n) : -1;
}
}  // namespace

CModbusPlcControl::CModbusPlcControl(CString host, int port) : m_host(std::move(host)), m_port(port) {}

CModbusPlcControl::~CModbusPlcControl() { Close(); }

int CModbusPlcControl::Close() {
    auto* ctx = static_cast<modbus_t*>(m_ctx);
    if (ctx) {
        modbus_close(ctx);
        modbus_free(ctx);
    }
    m_ctx = nullptr;
    return 0;
}

namespace {
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

// m_ctx is set only once the connection stands, so a context in m_ctx means connected, and a
// failed attempt frees its own.
int CModbusPlcControl::Connect() {
    modbus_t* ctx = modbus_new_tcp(m_host.GetString(), m_port);
    if (!ctx) return -1;
    const int ms = m_timeoutMs > 0 ? m_timeoutMs : 1000;
    // libmodbus takes seconds and microseconds apart, the latter below one million: 1500 ms
    // becomes 1 s and 500000 us.
    modbus_set_response_timeout(ctx, uint32_t(ms / 1000), uint32_t(ms % 1000) * 1000);
    if (modbus_connect(ctx) != 0) {
        modbus_free(ctx);
        return -1;
    }
    m_ctx = ctx;
    return 0;
}

int CModbusPlcControl::Open() {
    Close();
    // Stays false when the first connection fails, so Reconnect then answers -1 instead of trying
    // by itself.
    m_opened = false;
    if (Connect() != 0) return -1;
    m_opened = true;
    m_backOffMs = kReconnectMinMs;
    m_nextConnectMs = 0;
    return 0;
}

// Has to run straight after the failed libmodbus call, since it judges by errno; the test comes
// before Close, which may change errno. Both cases return -2, but only a dropped connection is
// made again, at once, by the next call.
int CModbusPlcControl::Failed() {
    // An exception reply is the PLC's answer: the connection is sound. Anything else may
    // leave a late reply on the stream, or the PLC has gone: start afresh.
    const bool exception = errno >= EMBXILFUN && errno <= EMBXGTAR;
    if (!exception) {
        Close();
        m_nextConnectMs = 0;
    }
    return -2;
}

// Returns 0 when connected, -1 when Open has not succeeded, and -3 when the wait is still running
// or the attempt failed. A call during the wait returns at once, so polling a dead PLC does not
// cost a connect timeout each time.
int CModbusPlcControl::Reconnect() {
    if (m_ctx) return 0;
    if (!m_opened) return -1;
    if (SteadyMs() < m_nextConnectMs) return -3;
    if (Connect() != 0) {
        // The clock is read again so that the wait counts from the end of the failed attempt,
        // which may itself have taken the whole timeout.
        m_nextConnectMs = SteadyMs() + m_backOffMs;
        m_backOffMs = std::min(m_backOffMs * 2, kReconnectMaxMs);
        return -3;
    }
    m_backOffMs = kReconnectMinMs;
    return 0;
}

int CModbusPlcControl::ReadDeviceBlock(const char* device, int count, int* values) {
    const int reg = RegisterOf(device);
    // Keeps the reply within words[]; a bad name or count is refused before the connection is
    // touched.
    if (reg < 0 || count <= 0 || count > MODBUS_MAX_READ_REGISTERS) return -1;
    const int up = Reconnect();
    if (up != 0) return up;
    auto* ctx = static_cast<modbus_t*>(m_ctx);
    uint16_t words[MODBUS_MAX_READ_REGISTERS];
    if (modbus_read_registers(ctx, reg, count, words) != count) return Failed();
    // Copied only after a full reply, so a failed read leaves the caller's values as they were.
    // Registers arrive unsigned, 0 to 65535.
    for (int i = 0; i < count; ++i) values[i] = words[i];
    return 0;
}

int CModbusPlcControl::WriteDeviceBlock(const char* device, int count, const int* values) {
    const int reg = RegisterOf(device);
    if (reg < 0 || count <= 0 || count > MODBUS_MAX_WRITE_REGISTERS) return -1;
    const int up = Reconnect();
    if (up != 0) return up;
    auto* ctx = static_cast<modbus_t*>(m_ctx);
    uint16_t words[MODBUS_MAX_WRITE_REGISTERS];
    // Only the low 16 bits go out: -1 is written as 65535.
    for (int i = 0; i < count; ++i) words[i] = uint16_t(values[i]);
    return modbus_write_registers(ctx, reg, count, words) == count ? 0 : Failed();
}

std::unique_ptr<IPlcControl> MakePlcControl(const EProtocalCfg& cfg) {
    return std::make_unique<CModbusPlcControl>(cfg.PlcHost.IsEmpty() ? CString("127.0.0.1") : cfg.PlcHost,
                                               cfg.PlcPort);
}

// ---- CPLCSerial ----

int CPLCSerial::Read(int reg, int count, int* values) {
    // Recursive, because ReadBlock already holds this lock when it calls here.
    std::lock_guard<std::recursive_mutex> lock(m_controlLock);
    // Sampled before the exchange, which may itself drop the connection or restore it;
    // NoteConnection logs only the change between the two states.
    const bool was = m_control->Connected();
    const int r = m_control->ReadDeviceBlock(CString::Formatted("D%d", reg).GetString(), count, values);
    NoteConnection(was, r);
    return r;
}

int CPLCSerial::Write(int reg, int count, const int* values) {
    std::lock_guard<std::recursive_mutex> lock(m_controlLock);
    const bool was = m_control->Connected();
    const int r = m_control->WriteDeviceBlock(CString::Formatted("D%d", reg).GetString(), count, values);
    NoteConnection(was, r);
    if (r != 0) Log(LOG_ERROR, "Write D%d failed, ErrCode=%d", reg, r);
    return r;
}

void CPLCSerial::NoteConnection(bool was, int result) {
    const bool now = m_control->Connected();
    if (was && !now) Log(LOG_ERROR, "The connection to the PLC is lost (%d), connecting again", result);
    else if (!was && now) Log(LOG_WARNING, "%s", "Connected to the PLC again");
}

int CPLCSerial::Open(const PlcParam& param) {
    std::lock_guard<std::recursive_mutex> lock(m_controlLock);
    m_control->SetComPort(param.ComPort);
    m_control->SetBaudRate(param.BaudRate);
    m_control->SetTimeout(param.Timeout);
    m_control->Close();
    const int r = m_control->Open();
    if (r != 0) {
        Log(LOG_ERROR, "%s", "Open uart failed");
        return r;
    }
    m_opened = 1;
    Log(LOG_WARNING, "%s", "Open uart successful");
    return 0;
}

int CPLCSerial::Close() {
    std::lock_guard<std::recursive_mutex> lock(m_controlLock);
    // Only the flag falls; the control keeps its connection, which CAutoPlcProtocal closes in its
    // destructor.
    m_opened = 0;
    return 0;
}

// Fills out with the count, the selection bits and one enable byte per module, so it needs 2 +
// kMaxModules bytes. With D826 = 3 and D827 = 5 it reads D830 to D832 and gives 3, 5 and three
// enables. The lock spans both reads, so no other exchange of this object comes between them.
int CPLCSerial::ReadBlock(uint8_t* out) {
    std::lock_guard<std::recursive_mutex> lock(m_controlLock);
    int head[2] = {0, 0};
    int r = Read(826, 2, head);
    if (r != 0) return r;
    const int n = head[0] & 0xFF;
    if (n == 0) return -1;
    // The caller's buffer holds 32 modules: a larger count is no count a PLC of ours sends.
    if (n > kMaxModules) {
        Log(LOG_ERROR, "QueryModuleEn : the count of modules=%d is more than %d, refused", n, kMaxModules);
        return -1;
    }
    int enables[kMaxModules] = {};
    r = Read(830, n, enables);
    if (r != 0) return r;
    out[0] = uint8_t(n);
    out[1] = uint8_t(head[1]);
    for (int i = 0; i < n; ++i) out[2 + i] = uint8_t(enables[i]);
    return 0;
}

// The incoming *count is not looked at: enables must have room for kMaxModules bytes. Neither
// output is written on failure.
int CPLCSerial::QueryModuleEn(uint8_t* enables, int* count) {
    uint8_t block[2 + kMaxModules];
    const int r = ReadBlock(block);
    if (r != 0) {
        Log(LOG_WARNING, "%s", "QueryModuleEn : the count of active is must more than 0");
        return r;
    }
    *count = block[0];
    for (int i = 0; i < block[0]; ++i) enables[i] = block[2 + i];
    return 0;
}

int CPLCSerial::ReadReadyDevice(int module, uint8_t* value) {
    int v = 0;
    const int r = Read(800 + module, 1, &v);
    if (r == 0) *value = uint8_t(v);
    return r;
}

int CPLCSerial::QueryModuleReady2(char* ready, int module, char* icStatus) {
    // Held from the read of the ready register to its clearing, so two queries cannot both see the
    // same 255 and report the chips twice.
    std::lock_guard<std::mutex> query(m_queryLock);
    if (m_dump) Log(LOG_NORMAL, "%s", "QueryModuleReady2");
    *ready = 0;
    *icStatus = 0;
    uint8_t block[2 + kMaxModules];
    int r = ReadBlock(block);
    if (r != 0) return r;
    // D827 contributes one byte, hence the limit of 8. With the value 5, bits 0 and 2 are set:
    // modules 0 and 2 go on, while module 1 returns 0 with *ready at 0.
    if (module < 0 || module >= 8 || !((block[1] >> module) & 1)) {
        Log(LOG_WARNING, "QueryModuleReady2, siteidx = %d, is unselect", module);
        return 0;
    }
    uint8_t value = 0;
    r = ReadReadyDevice(module, &value);
    if (r != 0) return r;
    *icStatus = char(value);
    if (value == 255) {
        // Ready only once the register is cleared: a clear the PLC refused would report
        // the same chips again at the next query, and they would be programmed twice.
        const int zero = 0;
        r = Write(800 + module, 1, &zero);
        if (r != 0) return r;
        *ready = 1;
    }
    return 0;
}

int CPLCSerial::SetModuleInitReady() {
    const int v = 255;
    return Write(808, 1, &v);
}

// Flag and result go out in one write, so the PLC does not get the flag without its result. Module
// 2 with 0x103 writes 1 to D814 and 0x03 to D815; module 7 ends at D825, just below the count in
// D826.
int CPLCSerial::SetModuleReady(int module, int result) {
    const int v[2] = {1, result & 0xFF};
    return Write(810 + 2 * module, 2, v);
}

// ---- CAutoPlcProtocal ----

CAutoPlcProtocal::CAutoPlcProtocal(std::unique_ptr<IPlcControl> control)
    : m_control(std::move(control)), m_serial(m_control.get()) {}

CAutoPlcProtocal::~CAutoPlcProtocal() {
    Close();
    // The link's Close leaves the PLC connection up, so it is ended here.
    m_control->Close();
}

int CAutoPlcProtocal::Open(int mode, const void* param) {
    m_mode = mode;
    m_initReady = 0;
    m_open = 0;
    // Without a param the settings of the previous Open stay in force.
    if (param) m_param = *static_cast<const PlcParam*>(param);
    const int r = m_serial.Open(m_param);
    m_serial.m_dump = m_param.DumpPackEn;
    if (r == 0) m_open = 1;
    return r;
}

// Done reports waiting in m_pendingDone are kept, and a later Open does not clear them either.
int CAutoPlcProtocal::Close() {
    if (m_mode == 1) {
        m_serial.Close();
        m_open = 0;
    }
    return 0;
}

int CAutoPlcProtocal::QuerySiteEn() {
    std::lock_guard<std::recursive_mutex> lock(m_slotLock);
    // Cleared before the query: if it fails, no module counts as enabled until a later query
    // succeeds. The position in the list is the module number, 0 for 'A'.
    m_modules.clear();
    m_initReady = 0;
    uint8_t enables[CPLCSerial::kMaxModules];
    int count = CPLCSerial::kMaxModules;
    const int r = m_serial.QueryModuleEn(enables, &count);
    if (r == 0) {
        for (int i = 0; i < count; ++i) {
            AutoAdpEn e;
            e.AutoAlias = CString(char('A' + i), 1);
            e.Mask = enables[i];
            m_modules.push_back(e);
        }
    }
    return r;
}

std::vector<AutoAdpEn> CAutoPlcProtocal::Modules() {
    std::lock_guard<std::recursive_mutex> lock(m_slotLock);
    return m_modules;
}

int CAutoPlcProtocal::TellDevReady(const char*) {
    std::lock_guard<std::recursive_mutex> lock(m_slotLock);
    std::lock_guard<std::mutex> write(m_writeLock);
    if (m_param.DumpPackEn) Log(LOG_NORMAL, "%s", "SetModuleInitReady");
    // The result is ignored on purpose of order only: a report that fails again stays in the map,
    // and the ready signal is still tried.
    RetryPendingDone();
    const int r = m_serial.SetModuleInitReady();
    if (r != 0) return r;
    m_initReady = 1;
    return 0;
}

// Called with m_writeLock held. Stops at the first failure and keeps that report and those after
// it, so a dead line costs one failed write rather than one per module.
int CAutoPlcProtocal::RetryPendingDone() {
    for (auto it = m_pendingDone.begin(); it != m_pendingDone.end();) {
        const int r = m_serial.SetModuleReady(it->first, it->second);
        if (r != 0) return r;
        Log(LOG_WARNING, "Automatic: the done report of module %c was written again, Result=0x%02X",
            char('A' + it->first), it->second & 0xFF);
        it = m_pendingDone.erase(it);
    }
    return 0;
}

bool CAutoPlcProtocal::ModuleEnabled(int module) {
    return module >= 0 && module < int(m_modules.size()) && m_modules[size_t(module)].Mask != 0;
}

int CAutoPlcProtocal::GetICReadySiteWithICStatus(int module, char* ready, char* icStatus) {
    std::lock_guard<std::recursive_mutex> lock(m_slotLock);
    if (!ModuleEnabled(module)) {
        *ready = 0;
        return 0;
    }
    {
        // Released before the query; m_slotLock stays held, so the module list cannot change
        // meanwhile.
        std::lock_guard<std::mutex> write(m_writeLock);
        RetryPendingDone();
    }
    return m_serial.QueryModuleReady2(ready, module, icStatus);
}

int CAutoPlcProtocal::GetICReadySite(int module, char* ready) {
    std::lock_guard<std::recursive_mutex> lock(m_slotLock);
    if (!ModuleEnabled(module)) *ready = 0;
    return 0;
}

int CAutoPlcProtocal::SetDoneSite(int module, int result, int) {
    std::lock_guard<std::recursive_mutex> lock(m_slotLock);
    std::lock_guard<std::mutex> write(m_writeLock);
    RetryPendingDone();
    const int r = m_serial.SetModuleReady(module, result);
    if (m_param.DumpPackEn) Log(LOG_NORMAL, "%s", "SetModuleReady");
    if (r == 0) {
        // Drops an older result whose retry has just failed. If 0x01 was kept for module 2 and
        // 0x03 now gets through, a later retry would otherwise overwrite 0x03 with 0x01.
        m_pendingDone.erase(module);
        return 0;
    }
    // The chips' result stays with the link: the next exchange with the PLC writes it.
    m_pendingDone[module] = result;
    Log(LOG_ERROR, "Automatic: the done report of module %c failed (%d), kept for a retry, Result=0x%02X",
        char('A' + module), r, result & 0xFF);
    // Failure is reported as a negative number even if the lower layer gave a positive one.
    return r < 0 ? r : -1;
}

int CAutoPlcProtocal::GetSiteIndex(const char* alias) {
    // Module 8 on would read and write the PLC's own registers (D808, D826/D827).
    if (!alias || alias[0] < 'A' || alias[0] >= 'A' + kModules) return -1;
    // Counts from 0, unlike the K link, which counts from 1: 'C' is 2 here, and GetSiteAlias turns
    // 2 back into "C".
    return alias[0] - 'A';
}

CString CAutoPlcProtocal::GetSiteAlias(int index) { return CString(char(index + 65), 1); }
