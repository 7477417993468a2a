// The serial-number server's packets as the client takes them off its connection: the
// "CS" framing read from a real loopback TCP connection (signature, length, checksum; a
// packet cut off or out of step ends the read as it ends the client's connection), then
// every packet handed to the client as its receive worker hands it: parameters, check
// replies, repeat-check replies and insert results with nothing or something waiting for
// them. The input is what the server sends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "foundation/NetSocket.h"
#include "perchip/snserver/SNClient.h"
#include "perchip/snserver/SNPacket.h"

namespace {

int Listener(int& port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        std::abort();
    port = ntohs(a.sin_port);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    static int port = 0;
    static const int listener = Listener(port);
    static auto* client = new CSNClientMng();
    static std::vector<uint8_t> buffer(CNetSocket::kSnPacketMax);
    CNetSocket sock;
    sock.SetTimeouts(1000, 200, 1000);
    if (sock.Connect("127.0.0.1", port) != 1) std::abort();
    const int server = ::accept(listener, nullptr, nullptr);
    if (server < 0) std::abort();
    size_t at = 0;
    while (at < size) {
        const ssize_t w = ::send(server, data + at, size - at, MSG_NOSIGNAL);
        if (w <= 0) break;
        at += size_t(w);
    }
    ::close(server);
    for (;;) {
        const int r = sock.RecvSnPacket(buffer.data());
        if (r <= 0 || !snnet::CheckPacket(buffer.data(), size_t(r))) break;
        const uint8_t command = buffer[2];
        if (command == snnet::HEART_BEAT) continue;
        client->OnPacket(command, buffer.data() + snnet::kHeaderSize, uint32_t(r) - uint32_t(snnet::kHeaderSize) - 1);
    }
    sock.Close();
    return 0;
}
