// A programmer's bytes handed to the PC's own link objects, for the drivers of the
// programmer link: a network device that reads them off a socket pair exactly as it reads
// its TCP connection (what the PC answers is dropped), and the site record it serves.
#pragma once
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "devices/SiteInfo.h"
#include "devices/link/DevNet.h"
#include "devices/sites/SiteIdentity.h"
#include "foundation/Serial.h"

namespace fuzzsupport {

// The most input one link driver takes: what a socket pair's buffer holds at once.
constexpr size_t kMaxLinkInput = 192 * 1024;

class InputNetDev : public CDevNet {
public:
    InputNetDev() {
        // A silent peer ends a read at once instead of after the programmer's time-out.
        NetTimeouts t;
        t.ReceiveMs = 50;
        t.SendMs = 50;
        SetTimeouts(t);
    }
    bool Write(const uint8_t*, uint32_t length, uint32_t* sent) override {
        if (sent) *sent = length;
        return true;
    }
    bool WriteGather(const WirePiece*, int, uint32_t length, uint32_t* sent) override {
        if (sent) *sent = length;
        return true;
    }
    // The bytes become what the site sends next, followed by the end of the connection.
    // false when they do not fit the pair's buffer (the driver skips such an input).
    bool Feed(SiteInfo* site, const uint8_t* data, size_t n) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
        const int big = int(kMaxLinkInput) * 2;
        setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        fcntl(sv[1], F_SETFL, O_NONBLOCK);
        size_t at = 0;
        while (at < n) {
            const ssize_t w = ::write(sv[1], data + at, n - at);
            if (w <= 0) break;
            at += size_t(w);
        }
        ::close(sv[1]);
        AdoptSocket(site, sv[0]);
        return at == n;
    }
};

// A network site of the 8-socket family, as a connect leaves it.
inline void FillFuzzSite(SiteInfo& site) {
    site.SN = "FZ0001";
    site.Alias = "Fuzz-1";
    site.Type = "KX200";
    site.IP = "127.0.0.2";
    site.Link = SITE_LINK_NET;
    site.AdpNum = kMaxSockets;
}

// A connect's identity exchange as the device manager runs it: the site-information
// command, its reply read into the site record.
inline void ReadIdentity(CKestroDev& dev, SiteInfo& site, bool withSD) {
    const uint32_t zero = 0;
    CmdResult reply;
    if (dev.DoCmd(CMD_GET_SITE_INFO, &zero, sizeof zero, &reply) == 0 && reply.DataLen && reply.pData) {
        CSerial stream;
        stream.SerialInBuff(reply.DataLen, reply.pData);
        ParseSiteInfoStream(stream, site, withSD);
    }
    FreeCmdResult(&reply);
}

}  // namespace fuzzsupport
