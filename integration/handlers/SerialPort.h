// The serial port layer of the handler links: line settings, the port device behind a
// COM number, a raw port (open sequence, settings, bounded writes, reads) and CUartOpt,
// the port object that collects received bytes into CR-ended lines on its own reader.
#pragma once
#include <termios.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Delegate.h"
#include "foundation/LogMsg.h"
#include "platform/CString.h"

// The line settings handed to a serial link. Parity, stop bits: 0 none, 1 odd, 2 even,
// 3 mark, 4 space; 0 one, 1 one and a half, 2 two. flowMode 0..5 (see UartTermios).
struct UartParam {
    int port = 0;
    int baud = 115200;
    uint16_t parity = 1;
    uint16_t stopBits = 0;
    uint16_t byteSize = 8;
    uint16_t flowMode = 0;
    int timeoutMs = 0;        // reply time-out, 0: the longest wait (kLongestReplyWaitMs)
    int retryCount = 0;
    int retryIntervalMs = 0;
    std::string device;       // the line's device path (a USB-serial line); empty: COM `port`
};

// The device a record opens: its path, else the device of its COM number.
std::string UartDevicePath(const UartParam& param);
// The line as the log names it: "COM<n>", or the device path when one is set.
std::string UartLineName(const UartParam& param);

// The device path of COM port n: the path mapped with SetComPortDevice, else /dev/ttyS(n-1).
std::string ComPortDevice(int port);
// Maps a COM number onto a device path (a USB adapter, a pseudo-terminal in tests); an
// empty path removes the mapping.
void SetComPortDevice(int port, const std::string& path);

// Applies the record to a terminal state: raw binary mode, speed, byte size, parity, stop
// bits and flow mode. False when the speed or byte size is not one the line can take.
// Flow modes: 0 none; 1 and 2 CTS/RTS hardware flow; 3 and 4 (DSR output flow) have no
// terminal equivalent and set no hardware flow; 5 XON/XOFF both ways with 0x11 and 0x13;
// above 5 the common settings only. One and a half stop bits become two.
bool UartTermios(const UartParam& param, termios& tio);

// One open device: the open sequence and the raw operations, no thread of its own.
class CSerialDevice {
public:
    // WaitReadable and Read: the far end of the line went away (a hang-up, an unplugged
    // adapter): nothing will come any more.
    static constexpr int kLineClosed = -2;

    CSerialDevice() = default;
    ~CSerialDevice();
    CSerialDevice(const CSerialDevice&) = delete;
    CSerialDevice& operator=(const CSerialDevice&) = delete;

    // 0; -2 the device cannot be opened (logged through LogWinError("Open com", errno));
    // -4 the purge failed ("PurgeComn failed"); -5 the wake-up channel cannot be made
    // ("Create read event failed").
    int Open(const std::string& device, CLogMsg& log);
    // 0, or -4 when the line refuses the settings ("SetCommState failed").
    int Apply(const UartParam& param, CLogMsg& log);
    // Discards both directions; false on failure.
    bool Purge();
    // Bytes written (all of them unless the line stalls for waitMs), -1 when closed.
    int Write(const uint8_t* data, int length, int waitMs);
    // Waits up to waitMs for bytes: 1 readable, 0 nothing, kLineClosed, -1 closed here,
    // woken or failed.
    int WaitReadable(int waitMs);
    // Bytes read (0 when none queued), kLineClosed, -1 when the line failed.
    int Read(uint8_t* buffer, int max);
    // Wakes a waiting reader (WaitReadable gives -1 from now on); the device stays open.
    void Wake();
    // Closes the device; the reader must have ended (Wake, then join it).
    void Close();
    bool IsOpen() const { return m_fd.load() >= 0; }

private:
    std::atomic<int> m_fd{-1};
    bool m_readable = false;   // the last wait saw bytes: a read of none is a hang-up
    int m_wake[2] = {-1, -1};
    std::atomic<bool> m_woken{false};
};

// The argument of the sent and received events.
struct UartPacket {
    enum : int { kSent = 0x10000, kReceived = 0x20000 };
    int kind = 0;
    int status = 0;   // free for a subscriber's own result
    std::vector<uint8_t> data;
};

class CUartOpt : public CLogMsg {
public:
    static constexpr int kPassBufferSize = 512;
    static constexpr int kWriteWaitMs = 3000;   // a write that stalls this long is cut short
    // The longest line kept while its CR is awaited (a reply line is far shorter): a longer
    // one is noise, dropped up to and with its CR.
    static constexpr int kMaxLine = 4096;

    CUartOpt();
    ~CUartOpt() override;
    CUartOpt(const CUartOpt&) = delete;
    CUartOpt& operator=(const CUartOpt&) = delete;

    // Opens COM port `port` (see ComPortDevice), applies the object's record and starts
    // the reader. 0, -2, -4 or -5 (see CSerialDevice::Open and Apply).
    int Open(int port);
    // Keeps the record; applies it when the port is open (-4 when refused); before Open
    // logs "Please Open Com First" and returns 0, and the next Open applies it.
    int SetParam(const UartParam* param);
    // Bytes written, or -1 when the port is closed. Virtual so that a test or fuzz double
    // can answer a request without a line.
    virtual int Send(const uint8_t* data, int length);
    // Stops the reader and closes the port; 0.
    int Close();
    bool IsOpen() const { return m_dev.IsOpen(); }

    void LogWinError(const CString& operation, uint32_t code) override;

    // The reader's parse step: bytes as they came off the line; a CR completes a line,
    // which goes to m_receivedEvent (what followed the CR in the same read is dropped; a
    // line past kMaxLine is dropped with its CR).
    // Called by the reader thread only, or by a caller while the port is not open.
    void TakeBytes(const uint8_t* buffer, int n);

    int m_dump = 0;
    UartParam m_param;
    CDelegateList m_sentEvent;       // each gets a UartPacket* before the write
    CDelegateList m_receivedEvent;   // each gets a UartPacket* per completed line
    std::mutex m_eventLock;          // guards both lists while the reader fires

protected:
    int m_portNumber = 0;

private:
    CSerialDevice m_dev;
    std::thread m_reader;
    std::atomic<int> m_closing{1};
    std::mutex m_writeLock;
    std::mutex m_openLock;
    std::vector<uint8_t> m_line;
    bool m_dropLine = false;   // the rest of an overlong line is being passed over

    void ReaderLoop();
    // One pass: 0 to go on, non-zero ends the reader.
    int ReaderPass();
    // The line went away: logged; ends the reader.
    int LineClosed();
};
