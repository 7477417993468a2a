/*
 * Drives CNetSocket over loopback TCP against a raw peer, checking return values and last-error
 * texts together. Two builders make packets in the two framings, one with a single length byte and
 * one with a four-byte length, and Pair supplies a connected socket with the peer's descriptor.
 * Tests write through the peer and read through the socket, or the reverse, using a thread
 * wherever both ends must act at once. The cases cover size limits, split delivery, time-outs,
 * peer shutdown, and closing or sending while a receive waits.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/NetSocket.h"
#include "foundation/tests/NetTestPeer.h"
#include "tests/support/TestSupport.h"

namespace {

// A connected pair: our socket and the raw peer's descriptor.
struct Pair {
    // Declared before the socket, so it is already listening when the constructor connects and is
    // destroyed after the socket.
    TestListener listener;
    CNetSocket sock;
    // Stays -1 when the connection fails. A constructor cannot use ASSERT, so each test checks
    // this value before touching the peer.
    int peer = -1;
    explicit Pair(uint32_t recvMs = 5000) {
        // The arguments are the connect, receive and send time-outs in milliseconds; only the
        // receive one varies between tests.
        sock.SetTimeouts(2000, recvMs, 2000);
        // Connecting before accepting works on one thread because the kernel completes the
        // handshake for a listening socket and queues the connection.
        if (sock.Connect("127.0.0.1", listener.Port()) == 1) peer = listener.Accept();
    }
};

// Builds three header bytes, one length byte, the payload and an end byte, so the total is len +
// 5: a payload of 17 gives 22 bytes.
std::string HandlerPacket(int len, char fill = 'x') {
    std::string p = "\x01\x02\x03";
    // One byte holds the length, so len must stay within 0 to 255; 252 is stored as 0xFC.
    p += char(len);
    p += std::string(size_t(len), fill);
    p += '\x7E';
    return p;
}

// The total is len + 8: three header bytes, four length bytes, the payload and an end byte.
std::string SnPacket(uint32_t len) {
    std::string p = "\xA5\x01\x02";
    // The length goes out lowest byte first: 300 is 0x12C and becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) p += char((len >> (8 * i)) & 0xFF);
    p += std::string(len, 's');
    p += '\x5A';
    return p;
}

}  // namespace

// The limit applies to the whole packet, not the payload: 251 + 5 = 256 just fits, while 252 + 5 =
// 257 is refused. The last case sends only the four header bytes, so the refusal must come from
// the length alone, without waiting for a payload.
TEST(NetSocket, HandlerFraming) {
    struct Case { std::string bytes; int result; const char* error; };
    const Case cases[] = {
        {HandlerPacket(0), 5, ""},
        {HandlerPacket(17), 22, ""},
        {HandlerPacket(251), 256, ""},
        {HandlerPacket(252), -1, "NET GetPack Error Size=257,but the buffer size Max is=256"},
        {std::string("\x01\x02\x03\xFF", 4), -1, "NET GetPack Error Size=260,but the buffer size Max is=256"},
    };
    for (const Case& c : cases) {
        // A new connection for each case keeps a refused packet's unread bytes and error text out
        // of the next one.
        Pair p;
        ASSERT_GE(p.peer, 0);
        TestListener::Send(p.peer, c.bytes);
        uint8_t buf[CNetSocket::kPacketMax + 16];
        // The fill pattern makes a write past the limit visible in the 16 spare bytes.
        std::memset(buf, 0xEE, sizeof buf);
        EXPECT_EQ(p.sock.RecvPacket(buf), c.result) << c.bytes.size();
        if (c.result > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size_t(c.result)), c.bytes);
        }
        EXPECT_EQ(p.sock.GetLastErrorText(), c.error);
        EXPECT_EQ(buf[CNetSocket::kPacketMax], 0xEE);  // never past the buffer
    }
}

// The last case announces 0xFFFFFFFF payload bytes. Adding 8 must give 4294967303, as the expected
// text shows; in 32 bits the sum would wrap to 7 and pass the size check.
TEST(NetSocket, SnFraming) {
    struct Case { std::string bytes; int result; std::string error; };
    const Case cases[] = {
        {SnPacket(0), 8, ""},
        {SnPacket(100), 108, ""},
        {SnPacket(4089), 4097, ""},   // beyond the old 4096-byte limit
        // Eight serial numbers of 307,200 bytes each in one reply.
        {SnPacket(8 * 307200 + 64), 8 * 307200 + 72, ""},
        {SnPacket(CNetSocket::kSnPacketMax - 8), CNetSocket::kSnPacketMax, ""},
        {SnPacket(CNetSocket::kSnPacketMax - 7), -1, "NET GetPack Error Size=" + std::to_string(CNetSocket::kSnPacketMax + 1) +
                                                          ",but the buffer size Max is=" + std::to_string(CNetSocket::kSnPacketMax)},
        {std::string("\xA5\x01\x02\xFF\xFF\xFF\xFF", 7), -1,
         "NET GetPack Error Size=4294967303,but the buffer size Max is=" + std::to_string(CNetSocket::kSnPacketMax)},
    };
    for (const Case& c : cases) {
        Pair p;
        ASSERT_GE(p.peer, 0);
        // Large packets fill the socket's buffers: the peer sends while the socket reads.
        std::thread peer([&] { TestListener::Send(p.peer, c.bytes); });
        // On the heap because the limit runs to megabytes: the eight-serial case alone is
        // 2,457,672 bytes.
        std::vector<uint8_t> buf(CNetSocket::kSnPacketMax + 16, 0xEE);
        EXPECT_EQ(p.sock.RecvSnPacket(buf.data()), c.result) << c.bytes.size();
        if (c.result > 0) {
            EXPECT_TRUE(std::memcmp(buf.data(), c.bytes.data(), size_t(c.result)) == 0);
        }
        EXPECT_EQ(p.sock.GetLastErrorText().str(), c.error);
        p.sock.Close();   // a refused packet's bytes are not read: the peer's send ends
        peer.join();
        EXPECT_EQ(buf[CNetSocket::kSnPacketMax], 0xEE);
    }
}

TEST(NetSocket, PacketArrivingInPiecesIsAssembled) {
    Pair p;
    ASSERT_GE(p.peer, 0);
    // The packets are 45 and 308 bytes long. The first cut falls before the length byte of a, the
    // second inside the four-byte length of b.
    const std::string a = HandlerPacket(40), b = SnPacket(300);
    std::thread peer([&] {
        TestListener::Send(p.peer, a.substr(0, 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The end of a and the start of b arrive together, so RecvPacket must stop exactly at the
        // end of a and leave the five bytes of b for RecvSnPacket.
        TestListener::Send(p.peer, a.substr(2) + b.substr(0, 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        TestListener::Send(p.peer, b.substr(5));
    });
    std::vector<uint8_t> store(CNetSocket::kSnPacketMax);
    uint8_t* buf = store.data();
    ASSERT_EQ(p.sock.RecvPacket(buf), int(a.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), a.size()), a);
    ASSERT_EQ(p.sock.RecvSnPacket(buf), int(b.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), b.size()), b);
    peer.join();
}

// A packet whose halves arrive around the end of the receive time-out is still taken
// whole: it has its own bound from its first bytes.
TEST(NetSocket, APacketStartedLateInTheWindowFinishes) {
    for (bool sn : {false, true}) {
        // With a 300 ms time-out, the first 12 bytes come at about 220 ms and the rest at about
        // 380 ms. A single deadline counted from the call would expire between them.
        Pair p(300);
        ASSERT_GE(p.peer, 0);
        const std::string packet = sn ? SnPacket(400) : HandlerPacket(100);
        std::thread peer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(220));
            // Twelve bytes cover the header and length in both framings, so the packet's full size
            // is known before the pause.
            TestListener::Send(p.peer, packet.substr(0, 12));
            std::this_thread::sleep_for(std::chrono::milliseconds(160));
            TestListener::Send(p.peer, packet.substr(12));
        });
        std::vector<uint8_t> buf(CNetSocket::kSnPacketMax);
        EXPECT_EQ(sn ? p.sock.RecvSnPacket(buf.data()) : p.sock.RecvPacket(buf.data()), int(packet.size())) << sn;
        peer.join();
    }
}

TEST(NetSocket, PeerClosingMidFrame) {
    for (bool sn : {false, true}) {
        Pair p;
        ASSERT_GE(p.peer, 0);
        // Only 20 bytes of a 58-byte or 55-byte packet are sent. Shutting down the write side then
        // ends the stream, which must be reported as 0 and not as an error or a time-out.
        TestListener::Send(p.peer, sn ? SnPacket(50).substr(0, 20) : HandlerPacket(50).substr(0, 20));
        ::shutdown(p.peer, SHUT_WR);
        std::vector<uint8_t> store(CNetSocket::kSnPacketMax);
    uint8_t* buf = store.data();
        EXPECT_EQ(sn ? p.sock.RecvSnPacket(buf) : p.sock.RecvPacket(buf), 0);
        EXPECT_EQ(p.sock.GetLastErrorText(), "Receive Fail, Socket Close");
    }
    Pair p;
    ASSERT_GE(p.peer, 0);
    TestListener::Send(p.peer, "A");
    ::shutdown(p.peer, SHUT_WR);
    uint8_t byte = 0;
    // Data queued before the shutdown is still delivered; the end of the stream shows only on the
    // next read.
    EXPECT_EQ(p.sock.RecvByte(&byte), 1);
    EXPECT_EQ(byte, 'A');
    EXPECT_EQ(p.sock.RecvByte(&byte), 0);
    EXPECT_EQ(p.sock.GetLastErrorText(), "Receive Fail, Socket Close");
}

TEST(NetSocket, PeerThatNeverAnswers) {
    Pair p(100);  // receive time-out shortened to 100 ms
    ASSERT_GE(p.peer, 0);
    std::vector<uint8_t> store(CNetSocket::kSnPacketMax);
    uint8_t* buf = store.data();
    uint8_t byte;
    // Nothing at all: a time-out the caller may wait again after.
    EXPECT_EQ(p.sock.RecvPacket(buf), CNetSocket::kTimedOut);
    EXPECT_EQ(p.sock.GetLastErrorText(), "Receive Fail, Timeout 100 ms");
    EXPECT_EQ(p.sock.RecvByte(&byte), CNetSocket::kTimedOut);
    EXPECT_EQ(p.sock.RecvSnPacket(buf), CNetSocket::kTimedOut);
    // Half a packet and then silence: an error.
    TestListener::Send(p.peer, HandlerPacket(30).substr(0, 10));
    // Ten of 35 bytes have arrived, so the result is -1 and not kTimedOut: a caller that simply
    // waited again would start in the middle of a packet.
    EXPECT_EQ(p.sock.RecvPacket(buf), -1);
    // The stream is still usable after a clean time-out.
    TestListener::Send(p.peer, "Z");
    EXPECT_EQ(p.sock.RecvByte(&byte), 1);

    // ConnectNonBlocking gives both directions a 3000 ms bound.
    CNetSocket nb;
    TestListener l;
    ASSERT_EQ(nb.ConnectNonBlocking("127.0.0.1", l.Port()), 1);
    EXPECT_EQ(nb.GetRecvTimeout(), 3000u);
    EXPECT_EQ(nb.GetSendTimeout(), 3000u);
}

// Calls on an unconnected socket must fail with a text instead of reaching the system. The same
// object then goes through failed connects and binds, and must still bind successfully at the end.
TEST(NetSocket, NoSocketAndBadArguments) {
    CNetSocket s;
    std::vector<uint8_t> store(CNetSocket::kSnPacketMax);
    uint8_t* buf = store.data();
    EXPECT_EQ(s.SendAll(3, "abc"), -1);
    EXPECT_EQ(s.GetLastErrorText(), "NET ParamterError m_sock=0xFFFFFFFF");
    EXPECT_EQ(s.RecvPacket(buf), -1);
    EXPECT_EQ(s.GetLastErrorText(), "NET ParamterError m_sock=0xFFFFFFFF,bytes=256");
    EXPECT_EQ(s.RecvSnPacket(buf), -1);
    EXPECT_EQ(s.GetLastErrorText(), "NET ParamterError m_sock=0xFFFFFFFF,bytes=" + std::to_string(CNetSocket::kSnPacketMax));
    EXPECT_EQ(s.RecvByte(buf), -1);
    EXPECT_EQ(s.Connect("not an address", 1), 0);
    // Port 70000 does not fit in 16 bits, whose highest value is 65535. Only the first 20
    // characters of the text are compared, leaving the error detail after them open.
    EXPECT_EQ(s.Bind("127.0.0.1", 70000), 0);
    EXPECT_EQ(s.GetLastErrorText().Left(20), "Bind Socket Fail, Er");

    // Nothing listens on a port we just released: refused at once.
    int port;
    {
        TestListener gone;
        port = gone.Port();
    }
    EXPECT_EQ(s.Connect("127.0.0.1", port), 0);
    EXPECT_FALSE(s.IsValid());
    // Port 0 asks the system to choose a free port, so the test can only check that GetLocalPort
    // reports something other than 0.
    EXPECT_EQ(s.Bind("127.0.0.1", 0), 1);
    EXPECT_NE(s.GetLocalPort(), 0);
}

TEST(NetSocket, ConnectToAPeerThatNeverAcceptsIsBounded) {
    // A listener with a full accept queue drops further connection attempts: the connect
    // only ends by its time-out.
    TestListener full(0);
    std::vector<std::unique_ptr<CNetSocket>> fillers;
    CNetSocket s;
    s.SetTimeouts(200, 200, 200);
    int rc = 1;
    // The number of connections that fit in the queue depends on the system, so the loop connects
    // until one attempt fails, up to eight times.
    for (int i = 0; i < 8 && rc == 1; ++i) {
        auto f = std::make_unique<CNetSocket>();
        f->SetTimeouts(200, 200, 200);
        rc = f->Connect("127.0.0.1", full.Port());
        // Stored even when the connect failed, so the last element is the socket whose error text
        // is checked below.
        fillers.push_back(std::move(f));
    }
    ASSERT_EQ(rc, 0) << "the accept queue never filled";
    EXPECT_EQ(fillers.back()->GetLastErrorText(), "Connect Fail, Timeout 200 ms");
}

TEST(NetSocket, SendAllAndSendNeverWaitsBehindAReceive) {
    // The long receive time-out keeps the reader waiting throughout the large send, so it cannot
    // end early by itself.
    Pair p(10000);
    ASSERT_GE(p.peer, 0);
    EXPECT_EQ(p.sock.SendAll(0, "x"), 0);
    std::atomic<bool> received{false};
    std::thread reader([&] {
        uint8_t buf[CNetSocket::kPacketMax];
        EXPECT_EQ(p.sock.RecvPacket(buf), 5);
        received = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the reader is waiting
    const std::string big(1 << 20, 'b');  // larger than the socket buffers: several sends
    // The peer must read meanwhile, or the 1,048,576 bytes would fill the buffers and stall
    // SendAll.
    std::thread drain([&] { EXPECT_EQ(TestListener::ReadUpTo(p.peer, big.size()).size(), big.size()); });
    EXPECT_EQ(p.sock.SendAll(int(big.size()), big.data()), int(big.size()));
    drain.join();
    EXPECT_FALSE(received.load());  // the send finished while the receive still waited
    // An empty packet of 5 bytes finally releases the reader, matching the result it expects.
    TestListener::Send(p.peer, HandlerPacket(0));
    reader.join();
    EXPECT_TRUE(received.load());
}

TEST(NetSocket, SendToAPeerThatNeverReadsIsBounded) {
    Pair p;
    ASSERT_GE(p.peer, 0);
    // Changes the limits after connecting; the new 100 ms send limit must apply to the open
    // connection.
    p.sock.SetTimeouts(200, 200, 100);
    // 32 MiB is meant to exceed what both ends can buffer, so the send stalls. The result is -1
    // even though part of the data has already gone out.
    const std::string big(32 << 20, 'b');
    EXPECT_EQ(p.sock.SendAll(int(big.size()), big.data()), -1);
    EXPECT_EQ(p.sock.GetLastErrorText(), "Send Data Fail, Timeout 100 ms");
}

TEST(NetSocket, CloseWakesAWaitingReceive) {
    Pair p(10000);
    ASSERT_GE(p.peer, 0);
    // Starts at a positive value that the final check would reject, so a pass depends on the
    // result the reader stored.
    std::atomic<int> result{99};
    std::thread reader([&] {
        uint8_t buf[CNetSocket::kPacketMax];
        result = p.sock.RecvPacket(buf);
    });
    // Gives the reader time to enter its wait, so that Close meets a receive in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    p.sock.Close();
    reader.join();
    EXPECT_LE(result.load(), 0);
    EXPECT_FALSE(p.sock.IsValid());
}
