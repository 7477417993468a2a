// A simulated USB bus for in-process tests: progsim sites plugged into ports, reached by
// the PC's USB transport through this backend. Each opened device carries the transport's
// command wrappers, data phases and status wrappers; the data goes to the site's own
// session over a socket pair, so the site answers exactly as it does over TCP. Faults: a
// short status wrapper, a read that never completes, a device unplugged mid-transfer.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Usb.h"

namespace progsim {

class SimSite;

struct UsbFaults {
    bool ShortStatus = false;          // the status wrapper comes back 13 bytes long
    bool StallRead = false;            // data reads never complete (until their time-out)
    bool UnplugOnNextRead = false;     // the device is pulled out during the next data read
};

class UsbBus : public IUsbBackend {
public:
    // The hardware ids a simulated programmer reports.
    static std::vector<std::string> ProgrammerIds();

    // Plugs site in at location (the site need not listen on TCP). The site must outlive
    // the bus's use of it.
    void Plug(SimSite& site, const std::string& location, std::vector<std::string> ids = ProgrammerIds(),
              const std::string& enumerator = "USB");
    // Another device (no programmer behind it).
    void PlugOther(const std::string& location, std::vector<std::string> ids, const std::string& enumerator);
    // Pulls the device out: opened devices fail their transfers with USB_NO_DEVICE.
    void Unplug(const std::string& location);
    void SetFaults(const std::string& location, const UsbFaults& faults);
    // Devices opened and not yet closed at location.
    int OpenCount(const std::string& location) const;

    bool ListPresent(std::vector<UsbDeviceEntry>& out, std::string* error) override;
    std::unique_ptr<IUsbDevice> Open(const std::string& location, std::string* error) override;

    struct Port {
        SimSite* Site = nullptr;
        UsbDeviceEntry Entry;
        std::atomic<bool> Plugged{true};
        std::mutex FaultLock;
        UsbFaults Faults;
        std::atomic<int> Opened{0};
    };

private:
    mutable std::mutex m_lock;
    std::map<std::string, std::shared_ptr<Port>> m_ports;
};

}  // namespace progsim
