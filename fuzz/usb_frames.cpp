// A programmer's bytes as the PC reads them off its USB bulk pipe: each transfer's data
// phase and status wrapper, the packets they carry (the first cut short, as a programmer
// answers the PC's short first read), and the command loop over them. The input is a
// list of reads: a 16-bit little-endian length, then that many bytes (cut at what the PC
// asked for); the first byte picks the command. A read past the input times out, as a
// silent programmer does.
#include <cstring>
#include <memory>

#include "FuzzLink.h"
#include "devices/SiteInfo.h"
#include "devices/link/DevUsb.h"
#include "devices/sites/SiteIdentity.h"
#include "devices/sites/SiteUtil.h"
#include "foundation/Serial.h"

namespace {

struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
};
Input g_input;

class InputPipe : public IUsbDevice {
public:
    UsbStatus BulkWrite(const uint8_t*, uint32_t length, uint32_t, uint32_t* done) override {
        *done = length;
        return USB_OK;
    }
    UsbStatus BulkRead(uint8_t* buffer, uint32_t length, uint32_t, uint32_t* done) override {
        *done = 0;
        if (g_input.at + 2 > g_input.size) return USB_TIMEOUT;
        size_t n = size_t(g_input.data[g_input.at] | g_input.data[g_input.at + 1] << 8);
        g_input.at += 2;
        n = std::min({n, g_input.size - g_input.at, size_t(length)});
        if (n) std::memcpy(buffer, g_input.data + g_input.at, n);
        g_input.at += n;
        *done = uint32_t(n);
        return USB_OK;
    }
};

class InputBus : public IUsbBackend {
public:
    bool ListPresent(std::vector<UsbDeviceEntry>& out, std::string*) override {
        UsbDeviceEntry e;
        e.Location = "9-9";
        out.push_back(e);
        return true;
    }
    std::unique_ptr<IUsbDevice> Open(const std::string&, std::string*) override {
        return std::make_unique<InputPipe>();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static InputBus bus;
    static auto* dev = [] {
        SetUsbBackend(&bus);
        return new CDevUsb();
    }();
    g_input = Input{data + 1, size - 1, 0};
    SiteInfo site;
    site.SN = "FZ0002";
    site.Alias = "Fuzz-USB";
    site.Type = "KX200";
    site.Link = SITE_LINK_USB;
    site.UsbLocation = "9-9";
    site.AdpNum = kMaxSockets;
    if (!dev->Open(&site)) return 0;
    if (data[0] & 1) {
        fuzzsupport::ReadIdentity(*dev, site, false);
    } else {
        const uint32_t enables = 0xFF;
        dev->DoCmd(CMD_PROGRAM, &enables, sizeof enables, nullptr);
    }
    dev->Close();
    return 0;
}
