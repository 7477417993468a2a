// The E link: the handler is a PLC whose data registers D800.. carry the exchange about
// the sites. The PLC is reached through a PLC control (IPlcControl); ours speaks Modbus
// TCP, register Dn being holding register n.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/GlbSetting.h"
#include "integration/handlers/AutoLink.h"

struct PlcParam {
    int ComPort = 0;
    int BaudRate = 9600;
    int ActControl = 8;
    int DumpPackEn = 0;
    int Timeout = 10000;
    int Reserved1 = 0;
    int Reserved2 = 0;
};

// What the link asks of the PLC control. Devices are named "D%d".
class IPlcControl {
public:
    virtual ~IPlcControl() = default;
    virtual void SetComPort(int port) = 0;
    virtual void SetBaudRate(int baud) = 0;
    virtual void SetTimeout(int ms) = 0;
    // Called before opening; its result is not used.
    virtual int Close() = 0;
    // 0 when the line to the PLC is open.
    virtual int Open() = 0;
    // count consecutive registers from device: 0 on success.
    virtual int ReadDeviceBlock(const char* device, int count, int* values) = 0;
    virtual int WriteDeviceBlock(const char* device, int count, const int* values) = 0;
    // Whether the line to the PLC is up (a control that cannot tell says so).
    virtual bool Connected() const { return true; }
};

// The control over Modbus TCP (libmodbus). The COM port and baud rate are kept only; the
// time-out bounds the connect and each response. A request that fails other than by the
// PLC's exception reply (a time-out, a connection the PLC dropped) closes the connection;
// the next request connects again, and a failed connect waits a back-off that doubles
// from kReconnectMinMs up to kReconnectMaxMs before the next attempt.
class CModbusPlcControl : public IPlcControl {
public:
    static constexpr int kReconnectMinMs = 100;
    static constexpr int kReconnectMaxMs = 5000;

    CModbusPlcControl(CString host, int port);
    ~CModbusPlcControl() override;
    void SetComPort(int port) override { m_comPort = port; }
    void SetBaudRate(int baud) override { m_baud = baud; }
    void SetTimeout(int ms) override { m_timeoutMs = ms; }
    int Close() override;
    int Open() override;
    int ReadDeviceBlock(const char* device, int count, int* values) override;
    int WriteDeviceBlock(const char* device, int count, const int* values) override;
    bool Connected() const override { return m_ctx != nullptr; }

private:
    CString m_host;
    int m_port;
    int m_comPort = 0;
    int m_baud = 0;
    int m_timeoutMs = 1000;
    void* m_ctx = nullptr;   // modbus_t
    bool m_opened = false;   // Open succeeded: a lost connection is made again
    int m_backOffMs = kReconnectMinMs;
    int64_t m_nextConnectMs = 0;

    int Connect();
    // 0 with a connection: a lost one is made again once its back-off has passed (-3
    // until then, or when the PLC does not take it); -1 before a successful Open.
    int Reconnect();
    // The connection of a request that failed: -2, the connection closed unless the PLC
    // answered with an exception.
    int Failed();
};

// The control of the settings' [EProtocal] PlcHost and PlcPort.
std::unique_ptr<IPlcControl> MakePlcControl(const EProtocalCfg& cfg);

// Register reads and writes of the link, each call into the control under one lock.
class CPLCSerial : public CLogMsg {
public:
    static constexpr int kMaxModules = 32;

    explicit CPLCSerial(IPlcControl* control) : m_control(control) {}
    // 0, or the control's non-zero open result.
    int Open(const PlcParam& param);
    int Close();
    // out = [n][selection mask][n enable bytes]; -1 when n is 0 or above kMaxModules.
    int ReadBlock(uint8_t* out);
    int QueryModuleEn(uint8_t* enables, int* count);
    // Ready when D800+module holds 255 (written back to 0); any value is the IC status.
    int QueryModuleReady2(char* ready, int module, char* icStatus);
    int ReadReadyDevice(int module, uint8_t* value);
    // Writes; each failure is logged and returned (the control's non-zero result).
    int SetModuleInitReady();                     // D808 = 255
    int SetModuleReady(int module, int result);   // D810+2m = 1, D811+2m = result

    int m_dump = 0;

private:
    IPlcControl* m_control;
    std::recursive_mutex m_controlLock;
    std::mutex m_queryLock;
    int m_opened = 0;

    int Read(int reg, int count, int* values);
    int Write(int reg, int count, const int* values);
    // Logs a connection lost or made again by the last call.
    void NoteConnection(bool was, int result);
};

class CAutoPlcProtocal : public CAutoLink {
public:
    // Modules 0 to 7 ("A" to "H"): module 8's ready register would be D808 and its done
    // registers D826/D827, which the host writes for itself or the PLC owns.
    static constexpr int kModules = 8;

    explicit CAutoPlcProtocal(std::unique_ptr<IPlcControl> control);
    ~CAutoPlcProtocal() override;

    int Open(int mode, const void* param) override;
    int Close() override;
    int IsOpen() override { return m_open.load(); }
    int QuerySiteEn() override;                    // the module enable registers
    int TellDevReady(const char* text) override;   // D808
    int SetTask(const char* task) override { return 0; }
    int GetICReadySiteWithICStatus(int module, char* ready, char* icStatus) override;
    int GetICReadySite(int module, char* ready) override;
    int FillReadSite(int* bitmap, int words) override { return -1; }
    using CAutoLink::RemoveReady;
    int RemoveReady(int module) override { return 0; }
    int GetSiteIndex(const char* alias) override;   // 'A'..'Z' -> 0..25
    CString GetSiteAlias(int index) override;
    int SetDoneSite(int module, int result, int extra) override;
    int GetProtocalVersion() override { return 0; }

    std::vector<AutoAdpEn> Modules();
    CPLCSerial& Serial() { return m_serial; }

private:
    std::unique_ptr<IPlcControl> m_control;
    int m_mode = 0;
    CPLCSerial m_serial;
    std::mutex m_writeLock;
    PlcParam m_param;
    std::recursive_mutex m_slotLock;
    int m_initReady = 0;
    std::atomic<int> m_open{0};
    std::vector<AutoAdpEn> m_modules;
    std::map<int, int> m_pendingDone;   // module -> result whose done write failed

    bool ModuleEnabled(int module);
    // Writes the done reports that failed before (slot lock held); 0 when none is left.
    int RetryPendingDone();
};
