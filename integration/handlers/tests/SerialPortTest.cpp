// The serial port layer against a pseudo-terminal: line settings, the COM-number mapping,
// the CR-line reader and writes.
#include <gtest/gtest.h>

#include <mutex>

#include "integration/handlers/SerialPort.h"
#include "integration/handlers/tests/PtyPeer.h"
#include "tests/support/TestSupport.h"

using handlertest::PtyPeer;
using handlertest::WaitFor;

TEST(SerialSettings, ParityStopBitsAndByteSize) {
    struct Case {
        uint16_t parity;
        tcflag_t want;
    };
    const Case cases[] = {
        {0, 0},
        {1, PARENB | PARODD},
        {2, PARENB},
        {3, PARENB | PARODD | CMSPAR},
        {4, PARENB | CMSPAR},
    };
    for (const Case& c : cases) {
        UartParam p;
        p.baud = 9600;
        p.parity = c.parity;
        termios tio{};
        tio.c_cflag = PARENB | PARODD | CMSPAR;   // leftovers are cleared
        ASSERT_TRUE(UartTermios(p, tio)) << c.parity;
        EXPECT_EQ(tio.c_cflag & (PARENB | PARODD | CMSPAR), c.want) << c.parity;
        EXPECT_EQ(cfgetospeed(&tio), speed_t(B9600));
    }
    UartParam p;
    p.stopBits = 2;
    p.byteSize = 7;
    termios tio{};
    ASSERT_TRUE(UartTermios(p, tio));
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS7));
    EXPECT_FALSE(tio.c_lflag & ICANON);   // binary: no line editing
    p.byteSize = 9;
    EXPECT_FALSE(UartTermios(p, tio));
    p.byteSize = 8;
    p.baud = 12345;
    EXPECT_FALSE(UartTermios(p, tio));
}

TEST(SerialSettings, FlowModes) {
    for (uint16_t mode : {0, 1, 2, 3, 4, 5, 9}) {
        UartParam p;
        p.flowMode = mode;
        termios tio{};
        tio.c_iflag = IXON | IXOFF;
        tio.c_cflag = CRTSCTS;
        ASSERT_TRUE(UartTermios(p, tio));
        EXPECT_EQ(bool(tio.c_cflag & CRTSCTS), mode == 1 || mode == 2) << mode;
        EXPECT_EQ(bool(tio.c_iflag & IXON) && bool(tio.c_iflag & IXOFF), mode == 5) << mode;
        if (mode == 5) {
            EXPECT_EQ(tio.c_cc[VSTART], 0x11);
            EXPECT_EQ(tio.c_cc[VSTOP], 0x13);
        }
    }
}

TEST(SerialSettings, ComNumbersAndMappedDevices) {
    EXPECT_EQ(ComPortDevice(1), "/dev/ttyS0");
    EXPECT_EQ(ComPortDevice(10), "/dev/ttyS9");
    SetComPortDevice(10, "/dev/ttyUSB0");
    EXPECT_EQ(ComPortDevice(10), "/dev/ttyUSB0");
    SetComPortDevice(10, "");
    EXPECT_EQ(ComPortDevice(10), "/dev/ttyS9");
}

namespace {
struct LineSink {
    std::mutex lock;
    std::vector<std::string> lines;
    std::vector<std::string> sent;
    int32_t OnLine(void* arg) {
        auto* p = static_cast<UartPacket*>(arg);
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(p->kind, UartPacket::kReceived);
        lines.emplace_back(p->data.begin(), p->data.end());
        return 1;
    }
    int32_t OnSent(void* arg) {
        auto* p = static_cast<UartPacket*>(arg);
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(p->kind, UartPacket::kSent);
        sent.emplace_back(p->data.begin(), p->data.end());
        return 1;
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(lock);
        return lines.size();
    }
    // The reader thread may be adding a line while the test looks at an earlier one.
    std::string Line(size_t i) {
        std::lock_guard<std::mutex> g(lock);
        return i < lines.size() ? lines[i] : std::string();
    }
};

class SerialPortTest : public ::testing::Test {
protected:
    PtyPeer peer{31};
    CUartOpt port;
    LineSink sink;
    void SetUp() override {
        ASSERT_TRUE(peer.Ok());
        AddUnique(CDelegate<LineSink>(&sink, &LineSink::OnLine), port.m_receivedEvent);
        AddUnique(CDelegate<LineSink>(&sink, &LineSink::OnSent), port.m_sentEvent);
    }
};
}  // namespace

TEST_F(SerialPortTest, SettingsBeforeOpenAreKeptAndAppliedAtOpen) {
    testsupport::LogCapture log;
    UartParam p;
    p.baud = 19200;
    p.stopBits = 2;
    p.byteSize = 8;
    EXPECT_EQ(port.SetParam(&p), 0);
    EXPECT_TRUE(log.Contains("Please Open Com First"));
    ASSERT_EQ(port.Open(31), 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(peer.Slave(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), speed_t(B19200));
    // (A pseudo-terminal keeps no parity or byte size: speed and stop bits show the record.)
    EXPECT_TRUE(tio.c_cflag & CSTOPB);
    // Refused settings on an open port.
    p.baud = 12345;
    EXPECT_EQ(port.SetParam(&p), -4);
    EXPECT_TRUE(log.Contains("SetCommState failed"));
}

TEST_F(SerialPortTest, LinesAreDeliveredAtTheirCr) {
    ASSERT_EQ(port.Open(31), 0);
    // A line split over several writes comes once, when its CR arrives.
    peer.Write(std::string("01"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer.Write(std::string("63"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(sink.Count(), 0u);
    peer.Write(std::string("40\r"));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 1; }));
    EXPECT_EQ(sink.Line(0), "016340\r");
    // Two lines in one read: the second belongs to no request and is dropped.
    peer.Write(std::string("AA\rBB\r"));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(sink.Count(), 2u);
    EXPECT_EQ(sink.Line(1), "AA\r");
    // The reader goes on after that.
    peer.Write(std::string("CC\r"));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 3; }));
    EXPECT_EQ(sink.Line(2), "CC\r");
}

TEST_F(SerialPortTest, SendWritesTheBlockAndTellsTheSentList) {
    testsupport::LogCapture log;
    port.m_dump = 1;
    ASSERT_EQ(port.Open(31), 0);
    const uint8_t data[] = {0x30, 0x31, 0x0D};
    EXPECT_EQ(port.Send(data, 3), 3);
    EXPECT_EQ(peer.Read(3), std::vector<uint8_t>(data, data + 3));
    EXPECT_EQ(sink.sent.size(), 1u);
    EXPECT_TRUE(log.Contains("Dump Uart Package To Be Sent"));
    EXPECT_TRUE(log.Contains("30 31 0D"));
    EXPECT_EQ(port.Close(), 0);
    EXPECT_EQ(port.Send(data, 3), -1);
    EXPECT_EQ(port.Close(), 0);
}

// A line whose far end went away (an unplugged adapter) ends the reader with an error line
// instead of polling the dead line at full speed.
TEST_F(SerialPortTest, AClosedLineEndsTheReaderWithAnErrorLine) {
    testsupport::LogCapture log;
    ASSERT_EQ(port.Open(31), 0);
    peer.Write(std::string("AA\r"));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 1; }));
    peer.CloseLine();
    const double cpu = handlertest::ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LT(handlertest::ProcessCpuMs() - cpu, 150.0);
    EXPECT_TRUE(log.Contains("COM Error: the line of COM31 was closed"));
    EXPECT_EQ(port.Close(), 0);
}

TEST(SerialPortOpen, AMissingDeviceIsMinus2WithTheSystemText) {
    testsupport::LogCapture log;
    SetComPortDevice(32, "/nonexistent/tty");
    CUartOpt port;
    EXPECT_EQ(port.Open(32), -2);
    EXPECT_TRUE(log.Contains("COM Error: Open com failure: (0x00000002)"));
    EXPECT_FALSE(port.IsOpen());
    SetComPortDevice(32, "");
}

// A line that never ends (a line of noise, a peer that sends no CR) is dropped once it
// outgrows any reply, up to and with its CR, instead of growing without bound; the line
// after it comes as it is.
TEST(SerialPortLines, ALineWithoutItsCrIsDroppedAtItsBound) {
    testsupport::LogCapture log;
    CUartOpt port;
    LineSink sink;
    AddUnique(CDelegate<LineSink>(&sink, &LineSink::OnLine), port.m_receivedEvent);
    const std::vector<uint8_t> noise(CUartOpt::kMaxLine + 100, 'A');
    for (int i = 0; i < 3; ++i) port.TakeBytes(noise.data(), int(noise.size()));
    port.TakeBytes(reinterpret_cast<const uint8_t*>("0000\r"), 5);
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_TRUE(log.Contains("without its CR"));
    port.TakeBytes(reinterpret_cast<const uint8_t*>("016340\r"), 7);
    ASSERT_EQ(sink.Count(), 1u);
    EXPECT_EQ(sink.Line(0), "016340\r");
}
