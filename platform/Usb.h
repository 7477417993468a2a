// USB bulk pipes as the programmer link needs them: the programmers present on the bus
// (with their location and hardware ids), opening one, and bulk transfers in and out with
// a time-out. The system's backend is libusb; tests install a backend of their own.
//
// A transfer that does not complete within its time-out is cancelled, and has finished,
// before the call returns.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Results of a transfer.
enum UsbStatus : int {
    USB_OK = 0,
    USB_TIMEOUT = -1,     // nothing (or not all) moved within the time-out
    USB_NO_DEVICE = -2,   // the device is gone (unplugged)
    USB_IO_ERROR = -3,    // any other failure (stall, overflow, ...)
};

// One device present on the bus.
struct UsbDeviceEntry {
    // Where it is plugged in: the bus and port path, e.g. "1-2.3"; stable while it stays
    // in that port.
    std::string Location;
    // Hardware ids, most specific first ("USB\VID_xxxx&PID_xxxx&REV_xxxx",
    // "USB\VID_xxxx&PID_xxxx").
    std::vector<std::string> HardwareIds;
    std::string Enumerator = "USB";
};

// An opened device whose programmer interface is claimed: one bulk pipe each way.
class IUsbDevice {
public:
    virtual ~IUsbDevice() = default;
    // Bulk OUT: length bytes; done gets the bytes sent.
    virtual UsbStatus BulkWrite(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* done) = 0;
    // Bulk IN: at most length bytes; done gets the bytes received.
    virtual UsbStatus BulkRead(uint8_t* buffer, uint32_t length, uint32_t timeoutMs, uint32_t* done) = 0;
};

class IUsbBackend {
public:
    virtual ~IUsbBackend() = default;
    // The devices present now; false when the bus cannot be listed (error says why).
    virtual bool ListPresent(std::vector<UsbDeviceEntry>& out, std::string* error) = 0;
    // Opens the device at location and claims its bulk interface; null with error.
    virtual std::unique_ptr<IUsbDevice> Open(const std::string& location, std::string* error) = 0;
};

// The backend in use: the one installed, else the system's (libusb).
IUsbBackend& UsbBackend();
// Installs a backend (null: the system's again); it must outlive its use.
void SetUsbBackend(IUsbBackend* backend);

// The hardware ids of a device as the bus lists them.
std::vector<std::string> UsbHardwareIds(uint16_t vendor, uint16_t product, uint16_t release);

// A cross-process lock of one name (a lock file under the run-time folder, or this user's
// private folder /tmp/tessaro-<uid> without one; never through a link; taken with
// flock): held while the object lives; the kernel drops it when the process dies. Two
// holders in one process exclude each other too.
class CNamedLock {
public:
    CNamedLock() = default;
    ~CNamedLock() { Release(); }
    CNamedLock(const CNamedLock&) = delete;
    CNamedLock& operator=(const CNamedLock&) = delete;
    // 1 taken, 0 held by another holder, -1 the lock file cannot be made (errno kept).
    int Take(const std::string& name);
    void Release();
    bool Held() const { return m_fd >= 0; }
    // The lock file of a name.
    static std::string PathOf(const std::string& name);

private:
    int m_fd = -1;
};
