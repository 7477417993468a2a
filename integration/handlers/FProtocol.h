// The F link: a request/reply protocol in the manner of Modbus ASCII over a serial line.
// A frame is [0x01][function][data...][CRC-16/MODBUS low][high], written as upper-case
// hexadecimal text and a CR; every exchange is started by the host and answered by one
// reply line. The handler's modules are numbered from 0x0A (alias "A").
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/GlbSetting.h"
#include "integration/handlers/AutoLink.h"
#include "integration/handlers/SerialPort.h"

// CRC-16/MODBUS (polynomial 0xA001 reflected, start 0xFFFF).
uint16_t Crc16Modbus(const uint8_t* data, size_t length);
// The text of a frame: address 1, function, data, CRC (low byte first), as hexadecimal
// digits and a CR.
std::string EncodeFFrame(uint8_t function, const std::vector<uint8_t>& data);

// The shortest reply time-out that can work at a line speed: the longest request and the
// longest reply (the enables of 32 modules) on the wire, 11 bits a character, and 20 ms
// for the handler to turn round.
int FReplyTimeoutFloorMs(int baud);

class CModBus : public CUartOpt {
public:
    // Stands in for a reply time-out of 0 ("no limit"): the longest wait of a request.
    static constexpr int kLongestReplyWaitMs = 60000;
    static constexpr int kMaxFrame = 64;

    CModBus();
    ~CModBus() override;

    // Each gives 0, or -1 (caller buffer too small), -7 (reply refused: length, CRC, or
    // shorter than its fields), -8 (no reply in time), -9 (request not written whole),
    // -10 (another function code, or text that is not hexadecimal), -11 (error reply, or
    // a reply for another module).
    int GetFProtocalVersion(uint8_t* version);   // [0] minor, [1] major
    int QueryModuleEn(uint8_t* enables, int* count);
    int QueryModuleReady(uint8_t module, uint8_t* ready);
    int QueryModuleReadyExt(uint8_t* icStatus, uint8_t module, uint8_t* ready);
    int SetModuleReady(uint8_t module, uint8_t value);
    int SetModuleInitReady();

    // The reply handler on the reader (subscribed at construction).
    int32_t OnReceived(void* arg);

private:
    struct Lines {
        const char* packageError;
        const char* errorReply;
        const char* wrongCode;
        const char* moduleLine;   // null when the function has no module byte
        const char* repeat;
    };
    // The part of a reply that is read: checks its length and fields, fills the outputs.
    using Parse = std::function<int(const std::vector<uint8_t>& reply)>;

    std::mutex m_requestLock;
    std::mutex m_replyLock;
    std::condition_variable m_replyCv;
    bool m_replySignalled = false;
    int m_replyKind = 0;
    int m_replyStatus = 0;
    std::vector<uint8_t> m_reply;

    // One attempt: send and wait. 0 with the reply and its status, -9 or -8.
    int SendAndWait(uint8_t function, const std::vector<uint8_t>& data, std::vector<uint8_t>& reply, int& status);
    int Request(const Lines& lines, uint8_t function, const std::vector<uint8_t>& data, int module,
                size_t fields, const Parse& parse);
};

class CAutoFProtocal : public CAutoLink {
public:
    explicit CAutoFProtocal(const FProtocalCfg& cfg);
    ~CAutoFProtocal() override;

    // Mode 1 only (-1); otherwise the port's result (0, -2, -4, -5). The version is
    // negotiated when ProtocalNegotiationEn is set, else 1.0.
    int Open(int mode, const void* param) override;
    int Close() override;
    int IsOpen() override { return m_open.load(); }
    int QuerySiteEn() override;                    // function 0x64
    int TellDevReady(const char* text) override;   // function 0x67; arms the ready queries
    int SetTask(const char* task) override { return 0; }
    int GetICReadySiteWithICStatus(int site, char* ready, char* icStatus) override;   // 0x68
    int GetICReadySite(int site, char* ready) override;                               // 0x65
    int FillReadSite(int* bitmap, int words) override { return -38; }
    using CAutoLink::RemoveReady;
    int RemoveReady(int site) override { return 0; }
    int GetSiteIndex(const char* alias) override;  // 'A'..'Z' -> 10..35
    CString GetSiteAlias(int index) override;
    int SetDoneSite(int site, int result, int extra) override;   // 0x66
    int GetProtocalVersion() override;              // 0x63

    CModBus& Bus() { return m_bus; }
    // The reply time-out in use (the setting's, raised to what the line needs).
    int ReplyTimeoutMs() const { return m_param.timeoutMs; }

private:
    FProtocalCfg m_cfg;
    int m_mode = 0;
    CModBus m_bus;
    UartParam m_param;
    std::recursive_mutex m_slotLock;
    int m_armed = 0;
    int m_dump = 0;
    std::atomic<int> m_open{0};
    std::vector<AutoAdpEn> m_modules;

    bool ModuleEnabled(int index);
};
