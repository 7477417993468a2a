// The handlers' frames as the links read them off their lines: the K link's binary frames
// (the XOR byte is repaired unless the selector's bit 0x80 is set), the F link's reply
// lines through the whole request path of each query (the CRC-16 is left as given: the
// lines are hexadecimal text, and the seeds carry good ones), the E link's PLC register
// values, and the S link's packets from the AutoApp (sum repaired) and its site-ready JSON.
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "integration/handlers/FProtocol.h"
#include "integration/handlers/KProtocol.h"
#include "integration/handlers/PlcProtocol.h"
#include "integration/handlers/SProtocol.h"
#include "platform/Files.h"

namespace {

// A bus whose requests are answered by the next line of the input, fed to the line reader
// as if it had come off the port.
class ReplayBus : public CModBus {
public:
    const uint8_t* p = nullptr;
    size_t n = 0;
    int Send(const uint8_t*, int length) override {
        if (n > 0) {
            const void* cr = std::memchr(p, 0x0D, n);
            const size_t take = cr ? size_t(static_cast<const uint8_t*>(cr) - p) + 1 : n;
            TakeBytes(p, int(take));
            p += take;
            n -= take;
        }
        return length;
    }
};

// A PLC whose registers read as the input's next values (two bytes each); writes succeed
// unless the input says otherwise.
class ReplayPlc : public IPlcControl {
public:
    const uint8_t* p = nullptr;
    size_t n = 0;
    void SetComPort(int) override {}
    void SetBaudRate(int) override {}
    void SetTimeout(int) override {}
    int Close() override { return 0; }
    int Open() override { return 0; }
    int ReadDeviceBlock(const char*, int count, int* values) override {
        for (int i = 0; i < count; ++i) {
            if (n < 2) return -2;
            values[i] = int16_t(p[0] | p[1] << 8);
            p += 2;
            n -= 2;
        }
        return 0;
    }
    int WriteDeviceBlock(const char*, int, const int*) override {
        if (n < 1) return 0;
        const bool refuse = (p[0] & 0x0F) == 0x0F;
        ++p;
        --n;
        return refuse ? -2 : 0;
    }
};

// A loopback port that refuses every connection (bound, never listening): the S link's
// answers to the AutoApp fail at once instead of waiting.
int RefusingPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        std::abort();
    return ntohs(a.sin_port);
}

CAutoSProtocal& SLink() {
    static CAutoSProtocal* link = [] {
        // A program folder of its own: the site map and no cylinder wait.
        setenv("TESSARO_HOME", fuzzsupport::ScratchFolder().c_str(), 1);
        fsx::MakeDirs(fuzzsupport::ScratchFolder() + "/mes");
        fsx::WriteFileAtomic(fuzzsupport::ScratchFolder() + "/mes/StdMes.ini", "[Config]\nWaitcylinderUp=0\n");
        fsx::WriteFileAtomic(fuzzsupport::ScratchFolder() + "/TessaroCfg.ini",
                             "[AutoSiteMap]\nSiteMap=<A,1><B,2><C,3><D,4>\n");
        auto* s = new CAutoSProtocal({});
        s->Transport().listenPort = 0;
        s->Transport().clientPort = RefusingPort();
        s->Transport().connectTries = 1;
        s->Transport().connectIntervalMs = 0;
        s->m_settleMs = 0;
        s->SetAdpEnSink([](const std::vector<AutoAdpEn>&) { return 0; });
        if (s->Open(0, nullptr) != 0) std::abort();
        s->QuerySiteEn();
        return s;
    }();
    return *link;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 5) {
    case 0: {   // K: bytes off the line, frames completed across reads
        std::vector<uint8_t> bytes(p, p + n);
        if (!(data[0] & 0x80)) {
            // The XOR of each frame the reader would complete, when it starts at a read.
            size_t at = 0;
            while (at + 2 <= bytes.size()) {
                size_t len = bytes[at] == 0xAA ? size_t(bytes[at + 1]) + 1 : bytes[at] >= 0xFA ? 10 : 0;
                if (len < 4 || at + len > bytes.size()) break;
                bytes[at + len - 1] = XorOf(&bytes[at], len - 1);
                at += len;
            }
        }
        KProtocalCfg cfg;
        CAutoKProtocal k(cfg);
        k.SetAdpEnSink([](const std::vector<AutoAdpEn>&) { return 0; });
        // In reads of up to 7 bytes, as a slow line hands them over.
        for (size_t at = 0; at < bytes.size();) {
            const size_t take = std::min<size_t>(bytes.size() - at, 1 + bytes[at] % 7);
            if (k.TakeBytes(bytes.data() + at, int(take)) != 0) break;
            at += take;
        }
        k.ReadyList();
        int bitmap[2];
        k.FillReadSite(bitmap, 2);
        break;
    }
    case 1: {   // F: one reply line per request
        ReplayBus bus;
        bus.m_param.timeoutMs = 1;
        bus.m_param.retryCount = data[0] >> 6;
        bus.m_param.retryIntervalMs = 0;
        bus.p = p;
        bus.n = n;
        uint8_t version[2];
        bus.GetFProtocalVersion(version);
        uint8_t enables[32];
        int count = 1 + (data[0] >> 3) % 32;
        bus.QueryModuleEn(enables, &count);
        uint8_t ready = 0, ic = 0;
        bus.QueryModuleReady(0x0A, &ready);
        bus.QueryModuleReadyExt(&ic, 0x0B, &ready);
        bus.SetModuleReady(0x0A, 1);
        bus.SetModuleInitReady();
        break;
    }
    case 2: {   // E: register values
        auto plc = std::make_unique<ReplayPlc>();
        ReplayPlc* regs = plc.get();
        regs->p = p;
        regs->n = n;
        CAutoPlcProtocal link(std::move(plc));
        PlcParam param;
        link.Open(1, &param);
        link.QuerySiteEn();
        for (int m = 0; m < CAutoPlcProtocal::kModules; ++m) {
            char ready = 0, ic = 0;
            link.GetICReadySiteWithICStatus(m, &ready, &ic);
            if (ready) link.SetDoneSite(m, 0x5A, 0);
        }
        link.TellDevReady("");
        break;
    }
    case 3: {   // S: a packet from the AutoApp, framed as the listener frames it
        std::vector<uint8_t> packet(p, p + n);
        if (packet.size() < 5) packet.resize(5, 0);
        const size_t room = packet.size() - 5;
        if (packet[3] > room) packet[3] = uint8_t(room);
        packet.resize(size_t(packet[3]) + 5);
        packet.back() = SAPacketSum(packet.data(), int(packet.size()));
        SLink().Transport().Dispatch(packet.data(), int(packet.size()));
        break;
    }
    default: {   // S: the site-ready JSON
        SLink().ParseSiteReadyJson(CString(std::string(reinterpret_cast<const char*>(p), n)));
        break;
    }
    }
    return 0;
}
