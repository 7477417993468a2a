// The packet layer and command messages over an in-memory transport.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "devices/link/KestroDev.h"
#include "devices/SiteInfo.h"
#include "devices/link/WireBytes.h"
#include "foundation/Serial.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/DeviceFakes.h"

namespace {

// Keeps every packet written; hands out queued packets on read.
class MemDev : public CKestroDev {
public:
    bool Open(SiteInfo* site) override {
        m_pSite = site;
        m_open = 1;
        return true;
    }
    bool Close() override { return true; }
    bool IsNet() override { return true; }
    // Each call takes one packet off the queue; an empty queue answers failure. The packet is
    // removed before its size is checked, so one larger than maximum is lost and the next call
    // gets its successor. maxima records failed calls too.
    bool Read(uint8_t* buffer, uint32_t maximum, uint32_t* received) override {
        reads++;
        maxima.push_back(maximum);
        if (incoming.empty()) return false;
        std::string p = incoming.front();
        incoming.pop_front();
        if (p.size() > maximum) return false;
        std::memcpy(buffer, p.data(), p.size());
        *received = uint32_t(p.size());
        return true;
    }
    bool Write(const uint8_t* data, uint32_t length, uint32_t* sent) override {
        // Counting comes first, so failAtWrite is 1-based and refused writes count as well, while
        // packets holds only the accepted ones.
        writes++;
        if (failWrites || (failAtWrite && writes == failAtWrite)) return false;
        packets.emplace_back(reinterpret_cast<const char*>(data), length);
        *sent = length;
        return true;
    }
    using CKestroDev::m_seq;

    std::vector<std::string> packets;
    std::deque<std::string> incoming;
    std::vector<uint32_t> maxima;
    bool failWrites = false;
    int failAtWrite = 0;   // the n-th write fails (1-based; 0: none)
    int reads = 0;
    int writes = 0;
};

const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// One packet as a programmer would send it.
std::string Packet(std::string_view data, uint32_t total, int lengthDelta = 0, int dataLenDelta = 0) {
    // Offsets in the 21-byte header: signature 0, sequence number 2, packet length 4, message
    // total 7, packet count 11, packet index 15, data length 19. The zero fill leaves sequence
    // number and index at 0 in every packet built here.
    std::string p(kPackHeadLen, '\0');
    auto* h = reinterpret_cast<uint8_t*>(p.data());
    h[0] = 'K';
    h[1] = 'X';
    // The length covers the whole packet: "hello" gives 5 + 23 = 28. The deltas falsify one field
    // each without changing the bytes sent.
    PutLE16(h + 4, uint16_t(data.size() + kPackFrameLen + lengthDelta));
    h[6] = 1;
    PutLE32(h + 7, total);
    // The count stays 1 even when ReplyPackets cuts a reply into several packets, so the receiver
    // has to tell from the total when a message is complete.
    PutLE32(h + 11, 1);
    PutLE16(h + 19, uint16_t(int(data.size()) + dataLenDelta));
    p.append(data);
    p.append("\xAA\x55", 2);
    return p;
}

// A reply message's bytes split into packets of at most `slice` data bytes.
std::vector<std::string> ReplyPackets(uint8_t status, const std::string& data, size_t slice = kPackMaxData) {
    CMDMSG m;
    m.Status = status;
    m.DataLen = uint32_t(data.size());
    m.pData = const_cast<uint8_t*>(U8(data));
    // The 6 bytes are the status, the message length byte and the 4-byte data length; no message
    // text is set.
    m.ResultLen = m.DataLen + 6;
    CSerial s;
    SerialCmdMsg(m, s);
    std::string bytes(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
    std::vector<std::string> out;
    // An empty reply still serializes to 18 bytes, so at least one packet results. slice must not
    // be 0, or pos would not advance.
    for (size_t pos = 0; pos < bytes.size(); pos += slice)
        out.push_back(Packet(bytes.substr(pos, slice), uint32_t(bytes.size())));
    return out;
}

}  // namespace

// The length field has 16 bits, so a packet ends at 65535 bytes: 65512 of data plus 23 of framing.
// A message of 65513 bytes therefore goes out as packets of 65512 and 1.
TEST(PacketLayer, SplitsMessagesAtTheLargestPacket) {
    struct Case {
        uint32_t size;
        std::vector<uint32_t> dataLens;
    } cases[] = {
        {1, {1}},
        {65512, {65512}},
        {65513, {65512, 1}},
        {3 * 65512 + 7, {65512, 65512, 65512, 7}},
    };
    for (const Case& c : cases) {
        MemDev dev;
        std::string msg(c.size, 'x');
        // The pattern repeats every 256 bytes and 65512 is not a multiple of that, so swapped or
        // repeated packets would show in the joined text.
        for (uint32_t i = 0; i < c.size; i++) msg[i] = char(i * 7);
        ASSERT_EQ(dev.WriteData(U8(msg), c.size), int(c.size));
        ASSERT_EQ(dev.packets.size(), c.dataLens.size()) << c.size;
        std::string joined;
        for (size_t i = 0; i < dev.packets.size(); i++) {
            const uint8_t* p = U8(dev.packets[i]);
            uint32_t dataLen = c.dataLens[i];
            EXPECT_EQ(dev.packets[i].size(), dataLen + 23);
            EXPECT_EQ(std::string(dev.packets[i], 0, 2), "KX");
            EXPECT_EQ(GetLE16(p + 4), dataLen + 23);
            EXPECT_EQ(p[6], 1);
            EXPECT_EQ(GetLE32(p + 7), c.size) << "every packet carries the message length";
            EXPECT_EQ(GetLE32(p + 11), c.dataLens.size());
            EXPECT_EQ(GetLE32(p + 15), i);
            EXPECT_EQ(GetLE16(p + 19), dataLen);
            EXPECT_EQ(GetLE16(p + 21 + dataLen), 0x55AA);
            joined.append(dev.packets[i], 21, dataLen);
        }
        EXPECT_EQ(joined, msg);
    }
}

TEST(PacketLayer, SequenceNumbersWrap) {
    MemDev dev;
    dev.m_seq = 65534;
    uint8_t b = 1;
    // Each one-byte message takes one packet and so one number. m_seq holds the number of the next
    // packet, which is 16 bits wide on the wire.
    for (int i = 0; i < 3; i++) dev.WriteData(&b, 1);
    ASSERT_EQ(dev.packets.size(), 3u);
    EXPECT_EQ(GetLE16(U8(dev.packets[0]) + 2), 65534);
    EXPECT_EQ(GetLE16(U8(dev.packets[1]) + 2), 65535);
    EXPECT_EQ(GetLE16(U8(dev.packets[2]) + 2), 0);
}

TEST(PacketLayer, WriteRefusesEmptyMessages) {
    testsupport::LogCapture log;
    MemDev dev;
    EXPECT_EQ(dev.WriteData(nullptr, 5), -1);
    uint8_t b = 0;
    EXPECT_EQ(dev.WriteData(&b, 0), -1);
    EXPECT_TRUE(log.Contains("WriteData Error: Parameter Error"));
    EXPECT_EQ(dev.writes, 0);
}

// A positive result is the number of data bytes delivered; -1 means a malformed frame, -2 a buffer
// that is too small and -3 a packet without data. A total of 3 with five data bytes yields only
// "hel". In the length case the log's PackLen is the 28 bytes received (0x1c) and PackRealLen the
// packet's own length field, 29 (0x1d).
TEST(PacketLayer, ParserChecksEveryFrame) {
    struct Case {
        const char* name;
        std::string packet;
        uint32_t received;   // 0: the packet's size
        uint32_t buffer;
        int result;
        const char* log;
    } cases[] = {
        {"good", Packet("hello", 5), 0, 100, 5, nullptr},
        {"total below data length", Packet("hello", 3), 0, 100, 3, nullptr},
        {"length field differs from bytes received", Packet("hello", 5, +1), 0, 100, -1,
         "ParserPackage Error: Data Error PackLen=0x1c, PackRealLen=0x1d"},
        {"short frame", Packet("hello", 5).substr(0, 12), 0, 100, -1, "Short Package"},
        {"data length disagrees with length field", Packet("hello", 5, 0, -1), 0, 100, -1,
         "ParserPackage Error: Data Length Error"},
        {"zero data", Packet("", 0), 0, 100, -3, "ParserPackage Error: Site return zero bytes data"},
        {"more data than the buffer", Packet("hello", 5), 0, 4, -2, "ParserPackage Error: Need More Buffer"},
        {"bad signature", "QX" + Packet("hello", 5).substr(2), 0, 100, -1,
         "ParserPackage Error: Package Signature Error"},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        MemDev dev;
        // The parser is told only about the first c.buffer bytes. The guard bytes behind them must
        // keep 0xEE, checked where an overrun would begin.
        std::vector<uint8_t> out(c.buffer + 16, 0xEE);
        uint32_t total = 0xFFFFFFFF;
        uint32_t received = c.received ? c.received : uint32_t(c.packet.size());
        int r = dev.ParserPackage(out.data(), c.buffer, U8(c.packet), received, &total);
        EXPECT_EQ(r, c.result) << c.name;
        if (c.log) {
            EXPECT_TRUE(log.Contains(c.log)) << c.name;
        }
        if (r > 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), r), std::string("hello", r));
        }
        EXPECT_EQ(out[c.buffer], 0xEE) << c.name << ": nothing written past the buffer";
    }
}

TEST(CommandMessage, ByteFormRoundTrips) {
    std::string para = "abc", msg = "m", data = "0123456789";
    CMDMSG m;
    m.Cmd = 66;
    m.ParaLen = 3;
    m.pPara = const_cast<uint8_t*>(U8(para));
    m.Status = 9;
    m.MsgLen = 1;
    m.pMsg = const_cast<uint8_t*>(U8(msg));
    m.DataLen = 10;
    m.pData = const_cast<uint8_t*>(U8(data));
    // Everything after the length itself: status 1, message length 1, message 1, data length 4,
    // data 10.
    m.ResultLen = 17;
    CSerial s;
    SerialCmdMsg(m, s);
    EXPECT_EQ(s.GetLength(), 4u + 4 + 3 + 4 + 1 + 1 + 1 + 4 + 10);
    CMDMSG back;
    ASSERT_EQ(UnSerialCmdMsg(s, nullptr, &back), 0);
    EXPECT_EQ(back.Cmd, 66u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.pPara), back.ParaLen), para);
    EXPECT_EQ(back.Status, 9);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back.pData), back.DataLen), data);
    FreeCmdMsg(&back);
    EXPECT_EQ(back.pData, nullptr);
}

TEST(CommandMessage, LyingBlockLengthIsRefusedBeforeAllocation) {
    testsupport::LogCapture log;
    CSerial s;
    // In order: command, parameter length 0, result length 6, status, message length 0, then a
    // data length of about 4 GB with a single byte behind it. The length must be held against the
    // bytes left before memory is requested.
    s << uint32_t(0) << uint32_t(0) << uint32_t(6) << uint8_t(0) << uint8_t(0) << uint32_t(0xF0000000) << uint8_t(1);
    CMDMSG m;
    EXPECT_EQ(UnSerialCmdMsg(s, nullptr, &m), -15);
    EXPECT_EQ(m.pData, nullptr);
}

TEST(CommandLoop, EmptyCommandIsAnEighteenByteMessage) {
    MemDev dev;
    for (auto& p : ReplyPackets(0, "")) dev.incoming.push_back(p);
    EXPECT_EQ(dev.DoCmd(25, nullptr, 0, nullptr), 0);
    ASSERT_EQ(dev.packets.size(), 1u);
    // Three 4-byte fields (command, parameter length, result length) plus the 6 bytes of an empty
    // result block make 18.
    EXPECT_EQ(GetLE32(U8(dev.packets[0]) + 7), 18u);
}

TEST(CommandLoop, UsbReadsAskForSixtyFourBytesFirst) {
    SiteInfo site;
    // The link value in the site record brings on the 64-byte first read, although this device's
    // IsNet answers true.
    site.Link = 1;
    MemDev dev;
    dev.Open(&site);
    // A reply of 100 message bytes: 64 in the first packet, 36 in the second.
    std::string data(100 - 18, 'd');   // 18 bytes of reply fields
    auto packets = ReplyPackets(0, data, 64);
    ASSERT_EQ(packets.size(), 2u);
    for (auto& p : packets) dev.incoming.push_back(p);
    CmdResult r;
    EXPECT_EQ(dev.DoCmd(15, nullptr, 0, &r), 0);
    // Each maximum is data plus 23 bytes of framing. The first packet announces a total of 100, so
    // 36 bytes remain for the second read.
    EXPECT_EQ(dev.maxima, (std::vector<uint32_t>{64 + 23, 36 + 23}));
    EXPECT_EQ(r.DataLen, data.size());
    FreeCmdResult(&r);
}

TEST(CommandLoop, TransferTotalMustHoldAndStayBounded) {
    struct Case {
        const char* name;
        std::vector<std::string> packets;
    } cases[] = {
        {"total changes between packets", {Packet(std::string(10, 'a'), 30), Packet(std::string(10, 'b'), 40)}},
        {"total beyond the cap", {Packet(std::string(10, 'a'), kMaxTransferLen + 1)}},
        {"zero-data packet", {Packet("", 0)}},
    };
    for (const Case& c : cases) {
        testsupport::LogCapture log;
        SiteInfo site;
        site.Type = "KX200";
        site.AdpNum = 8;
        fakes::FakeDlgSite dlg;
        site.pDlg = &dlg;
        MemDev dev;
        dev.Open(&site);
        for (auto& p : c.packets) dev.incoming.push_back(p);
        // Each case ends as a receive failure, -24, with the transport marked -100. In the first
        // one 10 of 30 bytes have arrived when the second packet claims a total of 40.
        EXPECT_EQ(dev.DoCmd(66, nullptr, 0, nullptr), -24) << c.name;
        EXPECT_EQ(dev.m_transportFail, -100) << c.name;
        ASSERT_EQ(dlg.SocketResults.size(), 1u) << c.name;
        EXPECT_EQ(dlg.SocketResults[0], std::vector<uint32_t>(8, 4)) << c.name;
        EXPECT_TRUE(log.Contains("DoCmd ReceiveCmdMsg Failed,iRtn:-24")) << c.name;
    }
}

namespace {
// A device request as the programmer sends it (no result block).
std::vector<std::string> RequestPackets(uint32_t code, const std::string& param) {
    // The message stops after a result length of 0, so for the parameter "x" it is 4 + 4 + 1 + 4 =
    // 13 bytes.
    CSerial s;
    s << code << uint32_t(param.size());
    if (!param.empty()) s.SerialInBuff(uint32_t(param.size()), param.data());
    s << uint32_t(0);
    std::string bytes(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
    return {Packet(bytes, uint32_t(bytes.size()))};
}
}  // namespace

TEST(CommandLoop, SendFailureOnAnAnswerEndsTheCommand) {
    testsupport::LogCapture log;
    SiteInfo site;
    site.AdpNum = 1;
    fakes::FakeDlgSite dlg;
    site.pDlg = &dlg;
    MemDev dev;
    dev.Open(&site);
    for (int i = 0; i < 3; i++)
        for (auto& p : RequestPackets(158, "x")) dev.incoming.push_back(p);
    dev.failAtWrite = 4;   // the command, two answers, then the third answer fails
    // The requests are read and answered inside this one call, alternating reads with writes 2 to
    // 4. A failed send gives -23 and -101, where a failed receive gives -24 and -100, and no write
    // follows it.
    EXPECT_EQ(dev.DoCmd(66, nullptr, 0, nullptr), -23);
    EXPECT_EQ(dev.m_transportFail, -101);
    EXPECT_EQ(dev.writes, 4);
    EXPECT_TRUE(log.Contains("DoCmd SendCmdMsg Failed,iRtn:-23"));
    ASSERT_EQ(dlg.SocketResults.size(), 1u);
    EXPECT_EQ(dlg.SocketResults[0], std::vector<uint32_t>{4});
}

TEST(CommandLoop, DetachedDeviceFailsWithoutTouchingTheTransport) {
    testsupport::LogCapture log;
    SiteInfo site;
    site.SN = "SN1";
    site.AdpNum = 1;
    fakes::FakeDlgSite dlg;
    site.pDlg = &dlg;
    MemDev dev;
    dev.Open(&site);
    dev.failWrites = true;
    uint32_t code = 66;
    EXPECT_EQ(dev.DoCmd(66, &code, 4, nullptr), -23);
    EXPECT_EQ(dev.m_detached, 1u);
    EXPECT_TRUE(log.Contains("DevSN=SN1 will be detached"));
    EXPECT_TRUE(log.Contains("DevSN=SN1 Write Package Error, CmdSend=66"));
    int writes = dev.writes, reads = dev.reads;
    // Writing would work again from here on, so the -1 of the next two commands comes from the
    // detached mark and not from the transport.
    dev.failWrites = false;
    EXPECT_EQ(dev.DoCmd(67, nullptr, 0, nullptr), -1);
    EXPECT_EQ(dev.DoCmd(68, nullptr, 0, nullptr), -1);
    EXPECT_EQ(dev.writes, writes);
    EXPECT_EQ(dev.reads, reads);
    EXPECT_EQ(dlg.SocketResults.size(), 3u);
    EXPECT_EQ(dlg.SocketResults.back(), std::vector<uint32_t>{4});
}

TEST(CommandLoop, AllSocketsFailedReachTheRemoteClient) {
    SiteInfo site;
    site.SN = "SN9";
    site.Type = "KX200";
    site.AdpNum = 8;
    site.AdpEn[1] = 0;
    MemDev dev;
    dev.Open(&site);
    fakes::FakeRemote remote;
    EXPECT_EQ(dev.DoCmd(66, nullptr, 0, nullptr), -24);   // nothing to read
    ASSERT_EQ(remote.Status.size(), 1u);
    EXPECT_EQ(remote.Status[0].first, 8u);
    // socket 2 disabled (0), every other socket failed (3)
    EXPECT_EQ(remote.Status[0].second, 0xFFFFu & ~(3u << 2));
    // The site record uses 4 for a failed socket. The remote word has only two bits per socket, so
    // there it is 3; with socket 2 at bits 2 and 3 cleared, the word is 0xFFF3.
    EXPECT_EQ(site.SktResult[0], 4u);
    EXPECT_EQ(site.SktResult[1], 0u);
}

TEST(ErrorTexts, LowFourteenBitsSelectTheText) {
    // The lookup uses code & 0x3FFF: 0x6074 loses bit 14 and becomes 0x2074, hence the same text.
    // A code without an entry gets the fallback text.
    EXPECT_EQ(GetDevErrMsg(0x6074), "Program Fail");
    EXPECT_EQ(GetDevErrMsg(0x2074), "Program Fail");
    EXPECT_EQ(GetDevErrMsg(0x2124), "Chip Overlap");
    EXPECT_EQ(GetDevErrMsg(0x0000), "Inactive");
    EXPECT_EQ(GetDevErrMsg(0x2200), "Undefined Error Message");
}

TEST(CommandLoop, DamagedRepliesEndTheCommandWithAnError) {
    // Replies cut, with flipped header bytes or with packets missing: the command ends
    // with a status or a negative code, and nothing is read outside what arrived.
    uint32_t seed = 99;
    // The fixed seed gives the same 400 replies in each run, so a failing round can be repeated.
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    int failed = 0;
    for (int round = 0; round < 400; round++) {
        MemDev dev;
        std::string data(next() % 150000, 'd');
        // Adding 1 keeps the slice between 1 and kPackMaxData, as ReplyPackets would loop forever
        // on 0.
        auto packets = ReplyPackets(uint8_t(next() % 3), data, 1 + next() % kPackMaxData);
        std::string& p = packets[next() % packets.size()];
        switch (next() % 4) {
        case 0: p.resize(next() % p.size()); break;
        // This reaches the header and the two bytes after it. The random byte may equal the old
        // one, so a round can leave the reply intact.
        case 1: p[next() % kPackFrameLen] = char(next()); break;
        // If the only packet goes, the first read already fails. p may refer to the erased element
        // and must not be used after this.
        case 2: packets.erase(packets.begin() + long(next() % packets.size())); break;
        default: p[7 + next() % 4] = char(next());   // the transfer total
        }
        for (auto& q : packets) dev.incoming.push_back(q);
        CmdResult r;
        int ret = dev.DoCmd(66, nullptr, 0, &r);
        // The lowest code is -24, a failed receive; a status is a single byte, so 255 is the
        // highest.
        EXPECT_TRUE(ret >= -24 && ret <= 255) << ret;
        if (ret < 0) failed++;
        FreeCmdResult(&r);
    }
    // Not each round has to fail, but with too few failures the damage would not be reaching the
    // checks.
    EXPECT_GT(failed, 100);
}
