/*
 * Joins the USB transport to a site's session: UsbBus keeps the ports by location, and Open ties a
 * new SimUsbDevice to the site by a socket pair. The device handles the wrappers itself and passes
 * only the data phases through the socket. Port objects are shared between the bus and the open
 * devices, which is how an unplugging or a fault set on the bus reaches a transfer under way. The
 * bus lock guards the map, FaultLock a port's faults, and the plugged flag and open count are
 * atomic.
 */
#include "tools/progsim/UsbPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <thread>

#include "tools/progsim/SimSite.h"

namespace progsim {

namespace {

constexpr uint32_t kWrapperLen = 32;
constexpr uint32_t kCbwSignature = 0x55;
constexpr uint8_t kDirRead = 0x90, kDirWrite = 0x10;

// One transfer runs Command, then DataIn or DataOut, then Status, and back to Command. A call that
// does not fit the phase fails with USB_IO_ERROR and leaves the phase alone. The device owns its
// end of the socket pair, and its lifetime is what the port's open count measures.
class SimUsbDevice : public IUsbDevice {
public:
    SimUsbDevice(int fd, std::shared_ptr<UsbBus::Port> port) : m_fd(fd), m_port(std::move(port)) { ++m_port->Opened; }
    ~SimUsbDevice() override {
        ::close(m_fd);
        --m_port->Opened;
    }

    UsbStatus BulkWrite(const uint8_t* data, uint32_t length, uint32_t, uint32_t* done) override {
        *done = 0;
        if (!m_port->Plugged) return USB_NO_DEVICE;
        if (m_phase == Phase::Command) {
            uint32_t signature = 0;
            if (length != kWrapperLen) return USB_IO_ERROR;
            // The wrapper holds the signature at offset 0, the data length at 4 and the direction
            // at 12. A bad one leaves the phase at Command, so the next wrapper starts afresh.
            std::memcpy(&signature, data, 4);
            std::memcpy(&m_length, data + 4, 4);
            const uint8_t direction = data[12];
            if (signature != kCbwSignature || (direction != kDirRead && direction != kDirWrite)) return USB_IO_ERROR;
            m_phase = direction == kDirRead ? Phase::DataIn : Phase::DataOut;
            *done = kWrapperLen;
            return USB_OK;
        }
        // The announced length is an upper limit. One write makes up the whole data phase, even if
        // it is shorter.
        if (m_phase != Phase::DataOut || length > m_length) return USB_IO_ERROR;
        uint32_t sent = 0;
        while (sent < length) {
            // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
            // session into an error return where SIGPIPE would end the process.
            const ssize_t n = ::send(m_fd, data + sent, length - sent, MSG_NOSIGNAL);
            if (n <= 0) return USB_IO_ERROR;
            sent += uint32_t(n);
        }
        *done = sent;
        m_phase = Phase::Status;
        return USB_OK;
    }

    UsbStatus BulkRead(uint8_t* buffer, uint32_t length, uint32_t timeoutMs, uint32_t* done) override {
        *done = 0;
        if (!m_port->Plugged) return USB_NO_DEVICE;
        UsbFaults faults;
        {
            // The faults are copied so that the wait below does not hold the lock. The unplug
            // fault is used up by one data read, and a status read leaves it armed; the other two
            // stay until SetFaults changes them.
            std::lock_guard<std::mutex> lock(m_port->FaultLock);
            faults = m_port->Faults;
            if (m_phase == Phase::DataIn) m_port->Faults.UnplugOnNextRead = false;
        }
        if (m_phase == Phase::Status) {
            uint8_t csw[kWrapperLen] = {0x53, 0x55, 0x42, 0x53};
            // Never more than the caller's buffer. The phase returns to Command however few bytes
            // were taken.
            const uint32_t n = std::min(length, faults.ShortStatus ? 13u : kWrapperLen);
            std::memcpy(buffer, csw, n);
            *done = n;
            m_phase = Phase::Command;
            return USB_OK;
        }
        if (m_phase != Phase::DataIn) return USB_IO_ERROR;
        if (faults.UnplugOnNextRead) m_port->Plugged = false;
        // Waits in short steps so that a device pulled out ends the wait at once.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (!m_port->Plugged) return USB_NO_DEVICE;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            // Checked before polling, so a time-out of 0 ends here even if data is waiting. A
            // time-out of 50 ms polls in steps of about 20, 20 and 10.
            if (left <= 0) return USB_TIMEOUT;
            pollfd p{m_fd, POLLIN, 0};
            const int r = ::poll(&p, 1, int(std::min<long long>(left, 20)));
            if (r < 0) return USB_IO_ERROR;
            if (r == 0 || faults.StallRead) {
                // With data waiting poll returns at once, so without this sleep a stalled read
                // would spin until its time-out.
                if (faults.StallRead && r > 0) {
                    // The data is there but the pipe is stalled: it never arrives.
                    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 20)));
                }
                continue;
            }
            // One receive returns what has arrived, which may be less than asked for; the rest
            // stays in the socket for a later data read.
            const ssize_t n = ::recv(m_fd, buffer, std::min(length, m_length), 0);
            if (n <= 0) return USB_IO_ERROR;   // the site ended the session
            *done = uint32_t(n);
            m_phase = Phase::Status;
            return USB_OK;
        }
    }

private:
    enum class Phase { Command, DataIn, DataOut, Status };
    int m_fd;
    std::shared_ptr<UsbBus::Port> m_port;
    Phase m_phase = Phase::Command;
    uint32_t m_length = 0;
};

}  // namespace

std::vector<std::string> UsbBus::ProgrammerIds() {
    return UsbHardwareIds(0x1209, 0x7E55, 0x0100);
}

void UsbBus::Plug(SimSite& site, const std::string& location, std::vector<std::string> ids,
                  const std::string& enumerator) {
    auto port = std::make_shared<Port>();
    port->Site = &site;
    port->Entry.Location = location;
    port->Entry.HardwareIds = std::move(ids);
    port->Entry.Enumerator = enumerator;
    // The port is filled in before it enters the map, so ListPresent and Open cannot see it half
    // made. A port already at this location is replaced.
    std::lock_guard<std::mutex> lock(m_lock);
    m_ports[location] = port;
}

// Site stays null, so the device is listed but Open refuses it with "no bulk interface".
void UsbBus::PlugOther(const std::string& location, std::vector<std::string> ids, const std::string& enumerator) {
    auto port = std::make_shared<Port>();
    port->Entry.Location = location;
    port->Entry.HardwareIds = std::move(ids);
    port->Entry.Enumerator = enumerator;
    std::lock_guard<std::mutex> lock(m_lock);
    m_ports[location] = port;
}

void UsbBus::Unplug(const std::string& location) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_ports.find(location);
    if (it == m_ports.end()) return;
    it->second->Plugged = false;
    m_ports.erase(it);   // open devices keep their port and see it gone
}

void UsbBus::SetFaults(const std::string& location, const UsbFaults& faults) {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_ports.find(location);
    if (it == m_ports.end()) return;
    // Taken inside the bus lock; transfers take FaultLock alone, so the two cannot deadlock.
    std::lock_guard<std::mutex> f(it->second->FaultLock);
    it->second->Faults = faults;
}

// Counts through the map, so an unplugged location reads 0 even while devices opened there still
// exist.
int UsbBus::OpenCount(const std::string& location) const {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_ports.find(location);
    return it == m_ports.end() ? 0 : it->second->Opened.load();
}

bool UsbBus::ListPresent(std::vector<UsbDeviceEntry>& out, std::string*) {
    out.clear();
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& [location, port] : m_ports) out.push_back(port->Entry);
    return true;
}

std::unique_ptr<IUsbDevice> UsbBus::Open(const std::string& location, std::string* error) {
    std::shared_ptr<Port> port;
    {
        // The shared pointer is copied out so that the bus lock is free again while the site takes
        // the connection.
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = m_ports.find(location);
        if (it != m_ports.end()) port = it->second;
    }
    if (!port || !port->Site) {
        if (error) *error = port ? "no bulk interface" : "not present";
        return nullptr;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    // The site gets one end and the device the other. Closing the device closes its end, which the
    // session sees as the end of its connection.
    port->Site->AdoptConnection(fds[1], true);
    return std::make_unique<SimUsbDevice>(fds[0], port);
}

}  // namespace progsim
