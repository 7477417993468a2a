// CDevUsb: a programmer attached by USB. Every transport call is one USB exchange on the
// programmer's two bulk pipes: a 32-byte command wrapper, the data phase, and a 32-byte
// status wrapper. A programmer is used by one device object at a time across every
// process on the PC (a named lock per programmer, by its location).
#pragma once
#include <cstdint>
#include <memory>

#include "devices/link/KestroDev.h"
#include "platform/Usb.h"

// The command wrapper written before every data phase (little-endian).
#pragma pack(push, 1)
struct UsbCommandWrapper {
    uint32_t Signature = 0x00000055;
    uint32_t Length = 0;
    uint32_t Reserved1 = 0;
    uint8_t Direction = 0;   // 0x90 read (device to PC), 0x10 write
    uint8_t Constant = 8;
    uint16_t Reserved2 = 0;
    uint32_t Length2 = 0;
    uint32_t Length3 = 0;
    uint8_t Reserved3[8] = {};
};
#pragma pack(pop)
static_assert(sizeof(UsbCommandWrapper) == 32, "the command wrapper is 32 bytes");
constexpr uint32_t kUsbStatusWrapperLen = 32;
constexpr uint8_t kUsbDirRead = 0x90, kUsbDirWrite = 0x10;

// Time-outs of the pipes; the defaults are the programmer's, tests shorten them.
struct UsbTimeouts {
    uint32_t ReadMs = 10000;
    uint32_t WriteMs = 1000;
};

// The programmer's two pipes on an opened device.
class CUSBBulk : public CLogMsg {
public:
    // 1 when the device at location opened (both pipes), else 0.
    int Open(const char* location);
    void Close();
    bool IsOpen() const { return m_device != nullptr; }
    bool Read(uint8_t* buffer, uint32_t length, uint32_t* read);
    bool Write(const uint8_t* data, uint32_t length, uint32_t* written);
    void SetTimeouts(const UsbTimeouts& t) { m_timeouts = t; }
    // The status of the last transfer (USB_NO_DEVICE: unplugged).
    UsbStatus LastStatus() const { return m_last; }

private:
    std::unique_ptr<IUsbDevice> m_device;
    UsbTimeouts m_timeouts;
    UsbStatus m_last = USB_OK;
};

// The lock name of a programmer's location: the part after its last backslash, or the
// whole location when it has none (bus paths such as "1-2.3").
CString GetMutexName(const CString& location);

class CDevUsb : public CKestroDev {
public:
    CDevUsb() = default;
    ~CDevUsb() override;

    bool Open(SiteInfo* site) override;
    bool Close() override;
    bool IsNet() override { return false; }
    bool Read(uint8_t* buffer, uint32_t maximum, uint32_t* received) override;
    bool Write(const uint8_t* data, uint32_t length, uint32_t* sent) override;

    void SetTimeouts(const UsbTimeouts& t) { m_timeouts = t; m_bulk.SetTimeouts(t); }
    const char* DevicePath() const { return m_path; }

private:
    bool Transfer(uint32_t* received, uint8_t direction, uint8_t* buffer, uint32_t length);
    const char* Location() const;

    char m_path[256] = {};
    CUSBBulk m_bulk;
    CNamedLock m_lock;
    UsbTimeouts m_timeouts;
};
