// The USB half of discovery: the programmers present on the bus become scanned records
// (link 1), identified over USB; the release operations ask which are still plugged in.
#include <strings.h>

#include <new>

#include "devices/link/DevUsb.h"
#include "devices/sites/DevMng.h"
#include "devices/sites/ScanGuard.h"
#include "devices/sites/SiteCommands.h"
#include "devices/sites/SiteIdentity.h"
#include "foundation/Serial.h"
#include "platform/Usb.h"

namespace {

// The present programmers: location and the first hardware id of each.
bool PresentProgrammers(const CString& hardwareId, std::vector<UsbPresent>& out, std::string* error) {
    // Cleared before the listing, so a failure returns false with an empty list.
    out.clear();
    std::vector<UsbDeviceEntry> devices;
    if (!UsbBackend().ListPresent(devices, error)) return false;
    for (const UsbDeviceEntry& d : devices) {
        for (const std::string& id : d.HardwareIds) {
            // The wanted id may stand anywhere among a device's hardware ids and is compared
            // without regard to case, yet the first id is the one reported.
            if (strcasecmp(id.c_str(), hardwareId.GetString()) != 0) continue;
            if (strcasecmp(d.Enumerator.c_str(), "USB") == 0)
                out.push_back({CString(d.Location), CString(d.HardwareIds.front())});
            // One matching id settles the device, so it is listed at most once.
            break;
        }
    }
    return true;
}

}  // namespace

int CDevMng::ScanUSB() {
    // The guard claims m_scanning for the whole function; a caller that is not the owner leaves
    // without touching the scanned queue.
    ScanGuard guard(m_scanning);
    if (!guard.Owner()) {
        Log(LOG_ERROR, "%s", "Scan refused: another scan is running");
        return 0;
    }
    std::vector<UsbPresent> present;
    std::string error;
    if (!PresentProgrammers(m_setting.UsbHardwareId, present, &error)) {
        Log(LOG_ERROR, "GetClassDevs(All Present Devices) FAILURE: %s", error.c_str());
        return 0;
    }
    int added = 0;
    for (const UsbPresent& p : present) {
        SitePtr site = NewSiteInfo();
        if (!site) continue;
        site->Reset();
        site->Link = SITE_LINK_USB;
        site->UsbLocation = p.Location;
        site->UsbHwId = p.HardwareId;
        // Taken anew for each record and held for both steps below: the index comes from the
        // queue's size, so nothing may be added between reading it and the push. With two records
        // queued, the next gets index 3.
        std::lock_guard<std::mutex> lock(m_queueLock);
        site->Index = uint32_t(m_scanned.size() + 1);
        m_scanned.push_back(site);
        added++;
    }
    // 0 stands for a refused scan, a failed listing and an empty bus alike; 1 means at least one
    // record was added.
    return added > 0 ? 1 : 0;
}

int CDevMng::ReadUSBSitesInfo() {
    // The records are copied out under the lock and asked afterwards, so the queue is not blocked
    // during slow USB exchanges. The shared pointers keep them alive meanwhile.
    std::vector<SitePtr> usbOnly;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        for (const SitePtr& s : m_scanned)
            if (s->Link == SITE_LINK_USB) usbOnly.push_back(s);
    }
    int result = 0;
    for (const SitePtr& site : usbOnly) {
        if (!site->pDev) {
            CKestroDev* dev = nullptr;
            {
                // Guards m_usbFactory against SetUsbDeviceFactory replacing it during the call.
                std::lock_guard<std::mutex> lock(m_optLock);
                dev = m_usbFactory ? m_usbFactory(*site) : new (std::nothrow) CDevUsb();
            }
            if (!dev) {
                result = -21;
                continue;
            }
            site->pDev = dev;
        }
        CKestroDev* dev = site->pDev;
        // Held from the open to the close, so commands from other threads that take this lock
        // cannot come in between.
        std::lock_guard<std::recursive_mutex> command(dev->CmdLock());
        if (!dev->Open(site.get())) continue;
        const uint32_t zero = 0;
        CmdResult reply;
        result = dev->DoCmd(CMD_GET_SITE_INFO, &zero, sizeof zero, &reply);
        // The reply's data is parsed whenever there is some, whatever the result, and must be used
        // before FreeCmdResult.
        if (reply.DataLen && reply.pData) {
            CSerial stream;
            stream.SerialInBuff(reply.DataLen, reply.pData);
            ParseSiteInfo(stream, dev, false);
        }
        FreeCmdResult(&reply);
        if (result == 0) dev->DoCmd(CMD_RELEASE_SITE, nullptr, 0, nullptr);
        dev->Close();
    }
    // Programmers that did not say who they are are forgotten.
    bool anonymous = false;
    {
        // The lock ends with this block, before ReleaseDev is called: a std::mutex must not be
        // locked again by the thread that holds it.
        std::lock_guard<std::mutex> lock(m_queueLock);
        for (const SitePtr& s : m_scanned) anonymous |= s->SN.IsEmpty();
    }
    if (anonymous) ReleaseDev(QUEUE_SCANNED, CString());
    return result;
}

void CDevMng::ListPresentUSB(std::vector<UsbPresent>& list) {
    std::string error;
    if (!PresentProgrammers(m_setting.UsbHardwareId, list, &error)) list.clear();
}

void CDevMng::SetUsbDeviceFactory(NetDeviceFactory factory) {
    std::lock_guard<std::mutex> lock(m_optLock);
    // An empty factory brings back CDevUsb. Records that already have a device keep it.
    m_usbFactory = std::move(factory);
}
