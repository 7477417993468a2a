/*
 * Lists USB devices and opens them for bulk transfers through libusb, and provides a lock between
 * processes based on files. Callers get a backend from UsbBackend(), list the bus, and pass a
 * Location from that list to Open, which scans the bus again and returns a device with one
 * interface claimed. The libusb context is created by the first list or open and then reused. The
 * named lock is separate from the backend: it turns a name into a path in a folder of the user and
 * holds an flock on that file.
 */
#include "platform/Usb.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <libusb.h>

namespace {

// Codes without a case of their own, such as a stalled endpoint, become USB_IO_ERROR.
UsbStatus FromLibusb(int r) {
    switch (r) {
        case LIBUSB_SUCCESS: return USB_OK;
        case LIBUSB_ERROR_TIMEOUT: return USB_TIMEOUT;
        case LIBUSB_ERROR_NO_DEVICE: return USB_NO_DEVICE;
        default: return USB_IO_ERROR;
    }
}

// Bus number, then the chain of ports: bus 1, ports 2 and 3 give "1-2.3". A root hub has no ports
// and gives just "1". ListPresent and Open must both use this text, since Open finds a device by
// comparing it.
std::string LocationOf(libusb_device* dev) {
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    std::string text = std::to_string(libusb_get_bus_number(dev));
    for (int i = 0; i < n; i++) text += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return text;
}

class LibusbDevice : public IUsbDevice {
public:
    // Takes over an open handle whose interface is already claimed; the destructor gives both
    // back, the interface first because releasing needs the open handle.
    LibusbDevice(libusb_device_handle* h, int iface, uint8_t in, uint8_t out)
        : m_handle(h), m_iface(iface), m_in(in), m_out(out) {}
    ~LibusbDevice() override {
        libusb_release_interface(m_handle, m_iface);
        libusb_close(m_handle);
    }
    // libusb's synchronous transfers cancel themselves on time-out and return once the
    // cancellation completed.
    UsbStatus BulkWrite(const uint8_t* data, uint32_t length, uint32_t timeoutMs, uint32_t* done) override {
        int moved = 0;
        // A transfer that times out may have moved part of the data, so the count is passed on
        // whatever the result. The cast is needed because libusb takes one buffer type for both
        // directions; it only reads the buffer when sending. To libusb a time-out of 0 means no
        // limit.
        const int r = libusb_bulk_transfer(m_handle, m_out, const_cast<uint8_t*>(data), int(length), &moved,
                                           timeoutMs);
        *done = uint32_t(moved);
        return FromLibusb(r);
    }
    UsbStatus BulkRead(uint8_t* buffer, uint32_t length, uint32_t timeoutMs, uint32_t* done) override {
        int moved = 0;
        const int r = libusb_bulk_transfer(m_handle, m_in, buffer, int(length), &moved, timeoutMs);
        *done = uint32_t(moved);
        return FromLibusb(r);
    }

private:
    libusb_device_handle* m_handle;
    int m_iface;
    uint8_t m_in, m_out;
};

class LibusbBackend : public IUsbBackend {
public:
    ~LibusbBackend() override {
        if (m_ctx) libusb_exit(m_ctx);
    }
    bool ListPresent(std::vector<UsbDeviceEntry>& out, std::string* error) override {
        out.clear();
        if (!Init(error)) return false;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_ctx, &list);
        if (n < 0) {
            if (error) *error = libusb_strerror(static_cast<libusb_error>(n));
            return false;
        }
        for (ssize_t i = 0; i < n; i++) {
            libusb_device_descriptor d;
            // One device that cannot be read is left out and does not fail the whole list.
            if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
            UsbDeviceEntry e;
            e.Location = LocationOf(list[i]);
            e.HardwareIds = UsbHardwareIds(d.idVendor, d.idProduct, d.bcdDevice);
            out.push_back(std::move(e));
        }
        // The 1 also drops the list's references to the devices; the entries hold only text, so
        // they stay valid.
        libusb_free_device_list(list, 1);
        return true;
    }
    std::unique_ptr<IUsbDevice> Open(const std::string& location, std::string* error) override {
        if (!Init(error)) return nullptr;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(m_ctx, &list);
        if (n < 0) {
            if (error) *error = libusb_strerror(static_cast<libusb_error>(n));
            return nullptr;
        }
        std::unique_ptr<IUsbDevice> opened;
        for (ssize_t i = 0; i < n && !opened; i++) {
            if (LocationOf(list[i]) != location) continue;
            opened = OpenDevice(list[i], error);
            // Fills in a reason only where OpenDevice left none. The error text is not cleared
            // here, so the caller should pass an empty string to get these messages.
            if (!opened && error && error->empty()) *error = "no bulk interface";
        }
        if (!opened && error && error->empty()) *error = "not present";
        // Freed only after the open: the handle keeps its own reference to the device, so it
        // outlives the list.
        libusb_free_device_list(list, 1);
        return opened;
    }

private:
    bool Init(std::string* error) {
        if (m_ctx) return true;
        const int r = libusb_init(&m_ctx);
        if (r != 0) {
            // Left null so that the next call tries again and the destructor has nothing to free.
            m_ctx = nullptr;
            if (error) *error = libusb_strerror(static_cast<libusb_error>(r));
            return false;
        }
        return true;
    }
    // The first interface with a bulk endpoint each way.
    std::unique_ptr<IUsbDevice> OpenDevice(libusb_device* dev, std::string* error) {
        libusb_config_descriptor* cfg = nullptr;
        if (libusb_get_active_config_descriptor(dev, &cfg) != 0) return nullptr;
        int iface = -1;
        uint8_t in = 0, out = 0;
        for (int i = 0; i < cfg->bNumInterfaces && iface < 0; i++) {
            if (cfg->interface[i].num_altsetting < 1) continue;
            // Only the first alternate setting is looked at, as no other is selected after the
            // claim.
            const libusb_interface_descriptor& alt = cfg->interface[i].altsetting[0];
            uint8_t bin = 0, bout = 0;
            for (int e = 0; e < alt.bNumEndpoints; e++) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
                if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
                    // 0 can stand for "none yet" because endpoint 0 is the control endpoint and
                    // never a bulk one.
                    if (!bin) bin = ep.bEndpointAddress;
                } else if (!bout) {
                    bout = ep.bEndpointAddress;
                }
            }
            if (bin && bout) iface = alt.bInterfaceNumber, in = bin, out = bout;
        }
        libusb_free_config_descriptor(cfg);
        if (iface < 0) return nullptr;
        libusb_device_handle* h = nullptr;
        int r = libusb_open(dev, &h);
        if (r != 0) {
            if (error) *error = libusb_strerror(static_cast<libusb_error>(r));
            return nullptr;
        }
        // Has to come before the claim, which then detaches a kernel driver bound to the
        // interface; releasing the interface attaches it again. The result is ignored because not
        // every platform supports this, and the claim reports a real conflict.
        libusb_set_auto_detach_kernel_driver(h, 1);
        r = libusb_claim_interface(h, iface);
        if (r != 0) {
            if (error) *error = libusb_strerror(static_cast<libusb_error>(r));
            // No LibusbDevice owns the handle yet, so it must be closed here.
            libusb_close(h);
            return nullptr;
        }
        return std::make_unique<LibusbDevice>(h, iface, in, out);
    }

    libusb_context* m_ctx = nullptr;
};

std::atomic<IUsbBackend*> g_installed{nullptr};

}  // namespace

IUsbBackend& UsbBackend() {
    // An installed backend goes before the libusb one. It is not owned here and must outlive its
    // use; SetUsbBackend(nullptr) brings back the libusb one.
    if (IUsbBackend* b = g_installed.load()) return *b;
    // Never destroyed: objects destroyed at exit (the device manager) still list the bus.
    static LibusbBackend* system = new LibusbBackend;
    return *system;
}

void SetUsbBackend(IUsbBackend* backend) { g_installed = backend; }

// The more specific id comes first. Numbers are padded to four hex digits: vendor 0x12 gives
// "VID_0012".
std::vector<std::string> UsbHardwareIds(uint16_t vendor, uint16_t product, uint16_t release) {
    char full[64], plain[48];
    std::snprintf(full, sizeof full, "USB\\VID_%04X&PID_%04X&REV_%04X", vendor, product, release);
    std::snprintf(plain, sizeof plain, "USB\\VID_%04X&PID_%04X", vendor, product);
    return {full, plain};
}

// ---- named lock ---------------------------------------------------------------------

namespace {
// The folder of the lock files: the session's run-time folder, else a folder of this user's
// own under /tmp (made 0700; one that is not a real folder of ours, or that others can
// write to, is not used). Empty when there is none.
std::string LockFolder() {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (run && *run) return run;
    const std::string dir = "/tmp/tessaro-" + std::to_string(getuid());
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st{};
    // lstat looks at the entry itself, so a symbolic link fails the folder test even when it
    // points to a folder.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    return dir;
}
}  // namespace

std::string CNamedLock::PathOf(const std::string& name) {
    const std::string dir = LockFolder();
    if (dir.empty()) return {};
    // The name may come from a device: only plain characters reach the path.
    std::string safe;
    // "a/b" becomes "a_b", so names that differ only in replaced characters share one lock. The
    // cast is needed because isalnum is undefined for negative char values.
    for (char c : name) safe += (isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_') ? c : '_';
    return dir + "/tessaro-" + safe + ".lock";
}

// Gives 1 when the lock is taken, 0 when another holder has it, and -1 with errno set on failure.
// The lock held before is given up first, even if the new one cannot be had.
int CNamedLock::Take(const std::string& name) {
    Release();
    const std::string path = PathOf(name);
    if (path.empty()) {
        errno = EACCES;
        return -1;
    }
    // A link planted where the lock file belongs is not followed.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    // Does not wait. An flock belongs to the opened file, so a second CNamedLock in this process
    // is refused as well, and the system drops the lock when the process ends.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because close may change errno.
        const int e = errno;
        ::close(fd);
        errno = e;
        return e == EWOULDBLOCK ? 0 : -1;
    }
    m_fd = fd;
    return 1;
}

// The file stays on disk: if it were deleted, one process could lock the old file while another
// locks a new one of the same name.
void CNamedLock::Release() {
    if (m_fd < 0) return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}
