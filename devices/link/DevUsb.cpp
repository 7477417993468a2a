/*
 * Finds a programmer by its location among the USB devices present, takes its named lock, and
 * carries each read or write over bulk pipes. Open must succeed first: it lists devices, matches
 * the location, takes the lock and only then opens the pipes, and a failure at any step undoes the
 * earlier ones. Read and Write both go through Transfer, which sends a command wrapper, moves the
 * data and collects the status wrapper. The pipe class remembers the status of its last transfer,
 * and Transfer uses it to tell a lost device from other failures.
 */
#include "devices/link/DevUsb.h"

#include <strings.h>

#include <cerrno>
#include <cstring>

#include "devices/SiteInfo.h"

// ---- pipes ----------------------------------------------------------------------------

int CUSBBulk::Open(const char* location) {
    Close();
    std::string error;
    m_device = UsbBackend().Open(location ? location : "", &error);
    if (!m_device) {
        Log(LOG_ERROR, "Open Device Error: %s", error.c_str());
        return 0;
    }
    m_last = USB_OK;
    return 1;
}

void CUSBBulk::Close() { m_device.reset(); }

// The two early refusals leave both *read and m_last as they were; only a real transfer updates
// them.
bool CUSBBulk::Read(uint8_t* buffer, uint32_t length, uint32_t* read) {
    if (!buffer) {
        Log(LOG_ERROR, "USBBulk Read Buffer=NULL\n");
        return false;
    }
    if (!m_device) {
        Log(LOG_ERROR, "USBBulk Read Handle=NULL\n");
        return false;
    }
    uint32_t done = 0;
    m_last = m_device->BulkRead(buffer, length, m_timeouts.ReadMs, &done);
    // The count is handed out before the status is checked, so a failed transfer still tells how
    // many bytes moved.
    if (read) *read = done;
    if (m_last == USB_OK) return true;
    Log(LOG_ERROR, m_last == USB_TIMEOUT ? "USBBulk Read Error IO Pending\n" : "USBBulk Read Error\n");
    return false;
}

bool CUSBBulk::Write(const uint8_t* data, uint32_t length, uint32_t* written) {
    if (!data) {
        Log(LOG_ERROR, "USBBulk Write Buffer=NULL\n");
        return false;
    }
    if (!m_device) {
        Log(LOG_ERROR, "USBBulk Write Handle=NULL\n");
        return false;
    }
    uint32_t done = 0;
    m_last = m_device->BulkWrite(data, length, m_timeouts.WriteMs, &done);
    if (written) *written = done;
    if (m_last == USB_OK) return true;
    Log(LOG_ERROR, m_last == USB_TIMEOUT ? "USBBulk Write Error IO Pending\n" : "USBBulk Write Error\n");
    return false;
}

// ---- device ---------------------------------------------------------------------------

CString GetMutexName(const CString& location) {
    // "A\B7" gives "B7" and "1-2.3" stays whole; a location ending in a backslash gives an empty
    // name, which Open refuses.
    const std::string text = location.str();
    const size_t slash = text.find_last_of('\\');
    return CString(slash == std::string::npos ? text : text.substr(slash + 1));
}

CDevUsb::~CDevUsb() { Close(); }

const char* CDevUsb::Location() const { return m_pSite ? m_pSite->UsbLocation.GetString() : ""; }

bool CDevUsb::Open(SiteInfo* site) {
    // Close clears m_pSite, so it has to run before the new site is stored.
    Close();
    m_pSite = site;
    const CString location = site ? site->UsbLocation : CString();
    bool inUse = false;
    bool ok = false;
    // The loop runs once; each break leads to the shared cleanup below.
    do {
        std::vector<UsbDeviceEntry> present;
        std::string error;
        if (!UsbBackend().ListPresent(present, &error)) {
            Log(LOG_ERROR, "GetClassDevs(All Present Devices) FAILURE: %s", error.c_str());
            break;
        }
        const UsbDeviceEntry* found = nullptr;
        for (const UsbDeviceEntry& e : present)
            if (!location.IsEmpty() && strcasecmp(e.Location.c_str(), location.GetString()) == 0) found = &e;
        if (!found) break;
        const CString name = GetMutexName(location);
        if (name.IsEmpty()) {
            Log(LOG_ERROR, "%s", "GetMutexName Error");
            break;
        }
        // Negative means the lock could not be made, 0 that another holder has it, positive that
        // it is now ours.
        const int taken = m_lock.Take("usb-" + name.str());
        if (taken < 0) {
            Log(LOG_NORMAL, "USB CreateMutext %s failed ErrNo=%d", location.GetString(), errno);
            break;
        }
        if (taken == 0) {
            Log(LOG_NORMAL, "Site at USB:%s had been connected, Ignore it", location.GetString());
            inUse = true;
            break;
        }
        std::snprintf(m_path, sizeof m_path, "%s", found->Location.c_str());
        ok = m_bulk.Open(m_path) == 1;
    } while (false);
    if (ok) {
        m_open = 1;
        m_seq = 1;
        std::memset(m_packet, 0, sizeof m_packet);
        m_detached = 0;
        m_transportFail = 0;
        return true;
    }
    // The pipes close before the lock goes, so the next holder does not find them still open.
    m_bulk.Close();
    m_lock.Release();
    if (!inUse) Log(LOG_NORMAL, "Connect USB:%s Failed", location.GetString());
    m_pSite = nullptr;
    m_open = 0;
    return false;
}

bool CDevUsb::Close() {
    m_bulk.Close();
    m_lock.Release();
    m_open = 0;
    m_pSite = nullptr;
    return true;
}

bool CDevUsb::Read(uint8_t* buffer, uint32_t maximum, uint32_t* received) {
    return Transfer(received, kUsbDirRead, buffer, maximum);
}

bool CDevUsb::Write(const uint8_t* data, uint32_t length, uint32_t* sent) {
    // Dropping const is harmless: for this direction Transfer only passes the buffer to the pipe's
    // Write, which takes it as const.
    return Transfer(sent, kUsbDirWrite, const_cast<uint8_t*>(data), length);
}

bool CDevUsb::Transfer(uint32_t* received, uint8_t direction, uint8_t* buffer, uint32_t length) {
    if (received) *received = 0;
    if (!m_open || !m_bulk.IsOpen()) {
        Log(LOG_ERROR, "%s", "Send CBW Error");
        return false;
    }
    UsbCommandWrapper cbw;
    // All three length fields carry the size of the data phase, not of the wrapper.
    cbw.Length = cbw.Length2 = cbw.Length3 = length;
    cbw.Direction = direction;
    uint32_t done = 0;
    bool ok = m_bulk.Write(reinterpret_cast<const uint8_t*>(&cbw), sizeof cbw, &done) && done == sizeof cbw;
    if (!ok) {
        Log(LOG_ERROR, "%s", "Send CBW Error");
    } else {
        done = 0;
        ok = direction == kUsbDirRead ? m_bulk.Read(buffer, length, &done) : m_bulk.Write(buffer, length, &done);
        // Set before the status phase: if 512 bytes arrive but the status wrapper does not, the
        // caller gets false with a count of 512.
        if (received) *received = done;
        if (!ok || !m_open) {
            ok = false;
            Log(LOG_ERROR, "USB RW IO Data Failed, Port=%s", Location());
        } else {
            uint8_t csw[kUsbStatusWrapperLen];
            uint32_t got = 0;
            ok = m_bulk.Read(csw, sizeof csw, &got) && got == sizeof csw;
            if (!ok) Log(LOG_ERROR, "%s", "Receive CSW Error");
        }
    }
    // An unplugged or stalled programmer is gone until it is opened again.
    if (!ok && (m_bulk.LastStatus() == USB_NO_DEVICE || m_bulk.LastStatus() == USB_TIMEOUT)) m_detached = 1;
    return ok;
}
