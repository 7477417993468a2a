// Barcode scanners for the project loaders. A scanner service (IScannerService) opens the
// attached scanners of the types asked for, lists them as XML, takes the event
// registration commands and delivers each scan to the window that asked (CAppDlgBase) as
// the scan data XML, whose "datalabel" holds the scanned bytes as "0x41 0x42 ..." numbers.
//
// Services: the keyboard-wedge default (the scanner types into the focused edit like a
// keyboard; the service only lists it), a scanner on a serial port (each CR- or LF-ended
// line is one scan), and, for tests, a fake that emits the scan XML it is given.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CString.h"

// The events a scanner service delivers; every one but the scan data is optional.
class CAppDlgBase {
public:
    virtual ~CAppDlgBase() = default;
    virtual void OnScannerData(int16_t eventType, const CString& scanDataXml) {}
    virtual void OnImageEvent(int16_t, uint32_t, const void*, const CString&) {}
    virtual void OnBinaryDataEvent(int16_t, uint32_t, const void*, const CString&) {}
    virtual void OnVideoEvent(int16_t, const void*, const CString&) {}
    virtual void OnCommandResponseEvent(int16_t, const CString&) {}
    virtual void OnPNPEvent(int16_t, const CString&) {}
    virtual void OnRMDEvent(int16_t, const CString&) {}
    virtual void OnScannerNotificationEvent(int16_t, const CString&) {}
    virtual void OnIOEvent(int16_t, uint8_t) {}
};

// Command opcodes of the service.
enum : int { SCANNER_REGISTER_EVENTS = 1001, SCANNER_UNREGISTER_EVENTS = 1002 };

class IScannerService {
public:
    virtual ~IScannerService() = default;
    // Where events go (null: nowhere). The owner outlives the registration.
    virtual void SetOwner(CAppDlgBase* owner) = 0;
    // 0 opened; 1 failed. types: the scanner types asked for (1 = all).
    virtual int Open(const std::vector<int16_t>& types) = 0;
    virtual int Close() = 0;
    // 0 with the list XML ("<scanners><scanner type=...>...</scanner></scanners>"), else
    // a failure.
    virtual int GetScanners(std::string& xml) = 0;
    virtual int ExecCommand(int opcode, const std::string& inXml, std::string& outXml) = 0;
};

// A scanner as the service lists it.
struct _SCANNER {
    CString TypeName;
    int ScannerId = 0;
    CString SerialNumber, GUID, ModelNumber, Firmware, DateOfManufacture;
    int TypeCode = -1;
};

// The client the loaders use.
class CScannerApp {
public:
    // Default: the keyboard-wedge service.
    CScannerApp();
    explicit CScannerApp(std::unique_ptr<IScannerService> service) : m_service(std::move(service)) {}
    virtual ~CScannerApp();

    // Binds the events to owner; false without a service.
    bool CreateCommands(CAppDlgBase* owner);
    // The number of scanners accepted by the type filter, 0 when the list failed, -1 when
    // the service is missing or refuses to open. Opening again first unregisters and closes.
    int Open();

    int16_t TypeFilter = 1;
    const std::map<int, _SCANNER>& Scanners() const { return m_scanners; }
    static const char* kEventList;  // "1,2,4,8,16,32"
    static std::string EventArgs();  // the register/unregister command XML

private:
    std::unique_ptr<IScannerService> m_service;
    bool m_commands = false;
    bool m_open = false;
    std::map<int, _SCANNER> m_scanners;
};

namespace ScanXmlReader {
// Every "0x" followed by two hexadecimal digits becomes one character; the rest is skipped.
CString DecodeDataLabel(const char* text, size_t length);
// The "datatype", "datalabel" (decoded) and "rawdata" of a scan data XML; false when it
// holds no data label.
bool ReadScanData(const CString& xml, CString& dataType, CString& label, CString& rawData);
// The scanners of a list XML that the type filter accepts, by id (a later one with the
// same id replaces the earlier).
std::map<int, _SCANNER> ReadScanners(const std::string& xml, int16_t typeFilter);
// The type name and code of a "type" attribute; false when the filter does not accept it.
bool MapScannerType(const CString& type, int16_t filter, CString& name, int& code);
}  // namespace ScanXmlReader

// The scan data XML a service sends for one scan.
std::string MakeScanDataXml(const std::string& bytes, int dataType = 1);

// The default: a scanner that types like a keyboard. It lists one "USBHIDKB" scanner and
// sends no events: the text arrives in the focused edit.
class CKeyboardWedgeScanner : public IScannerService {
public:
    void SetOwner(CAppDlgBase*) override {}
    int Open(const std::vector<int16_t>&) override { return 0; }
    int Close() override { return 0; }
    int GetScanners(std::string& xml) override;
    int ExecCommand(int, const std::string&, std::string& out) override {
        out.clear();
        return 0;
    }
};

// A scanner on a serial line (raw, 8N1): each line it sends is one scan. Its events come
// from the service's reader thread: a window hands them on to its own thread.
// The longest line a serial scanner delivers: a longer one (no code is that long) is
// dropped whole, up to its end, however long it goes on.
constexpr size_t kMaxScanLine = 8192;

class CSerialScanner : public IScannerService {
public:
    explicit CSerialScanner(std::string device, int baud = 9600) : m_device(std::move(device)), m_baud(baud) {}
    ~CSerialScanner() override { Close(); }
    void SetOwner(CAppDlgBase* owner) override { m_owner.store(owner); }
    int Open(const std::vector<int16_t>& types) override;
    int Close() override;
    int GetScanners(std::string& xml) override;
    int ExecCommand(int opcode, const std::string&, std::string& out) override;

private:
    void Run();

    std::string m_device;
    int m_baud;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_registered{false};
    std::atomic<CAppDlgBase*> m_owner{nullptr};
    std::thread m_reader;
};
