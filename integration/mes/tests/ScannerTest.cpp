/*
 * Checks the scanner code from XML text up to delivered labels. ScanXmlReader is tested on its own
 * with fixed texts; CScannerApp is then driven over a fake service whose call log shows the order
 * of its commands, and over a serial scanner on a pseudo terminal. Scans end in Sink, which reads
 * the label out of the XML and wakes a waiting test. CreateCommands() has to come before Open(),
 * and the sink and call log must outlive the app that uses them.
 */
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <thread>

#include "FakeScanner.h"

using mestest::FakeScannerService;

namespace {

// Besides two known types the list has an unknown one, an empty one and a second record with id 1,
// each for a rule checked in TypeFilter.
const char* kList =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><outArgs><arg-xml><scanners>"
    "<scanner type=\"SNAPI\"><scannerID>1</scannerID><serialnumber>S1 </serialnumber><GUID>G1</GUID>"
    "<VID>1504</VID><PID>6400</PID><modelnumber>M1</modelnumber><DoM>01Jan20</DoM><firmware>F1</firmware></scanner>"
    "<scanner type=\"USBHIDKB\"><scannerID>2</scannerID><serialnumber>S2</serialnumber></scanner>"
    "<scanner type=\"MYSTERY-9\"><scannerID>3</scannerID></scanner>"
    "<scanner type=\"\"><scannerID>4</scannerID></scanner>"
    "<scanner type=\"SNAPI\"><scannerID>1</scannerID><serialnumber>S1b</serialnumber></scanner>"
    "</scanners></arg-xml></outArgs>";

class Sink : public CAppDlgBase {
public:
    void OnScannerData(int16_t, const CString& xml) override {
        // The serial scanner delivers while the test waits in WaitFor(), so the labels are shared
        // between threads and need the lock.
        std::lock_guard<std::mutex> lock(m);
        CString type, raw, label;
        if (ScanXmlReader::ReadScanData(xml, type, label, raw)) labels.push_back(label.str());
        cv.notify_all();
    }
    // Gives up after 5 seconds, so a lost scan fails the test instead of hanging it. More than n
    // labels also pass; tests compare the whole list afterwards.
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return labels.size() >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> labels;
};

}  // namespace

TEST(Scanner, DataLabelDecodes) {
    const struct {
        const char* text;
        // A code is "0x" with two hex digits, so "0x410x42" needs no blank between them. "0x4 "
        // has one digit and is dropped, as are other text and an "0x" at the end; a capital X is
        // accepted.
        const char* decoded;
    } cases[] = {{"0x41 0x42 0x31", "AB1"}, {"0x410x42", "AB"}, {"0x4 0x41", "A"},
                 {"junk 0X7a,0x", "z"}, {"", ""}};
    for (const auto& c : cases)
        EXPECT_EQ(c.decoded, ScanXmlReader::DecodeDataLabel(c.text, std::strlen(c.text))) << c.text;
    // A null text gives an empty label even with a length of 4.
    EXPECT_EQ("", ScanXmlReader::DecodeDataLabel(nullptr, 4));
    CString type, label, raw;
    ASSERT_TRUE(ScanXmlReader::ReadScanData(CString(MakeScanDataXml("AB1")), type, label, raw));
    EXPECT_EQ("AB1", label);
    EXPECT_EQ("1", type);
    EXPECT_FALSE(ScanXmlReader::ReadScanData("<outArgs/>", type, label, raw));
}

// Scanner XML that ends inside a tag or an attribute (a multi-byte lead byte right before
// the end made the old parser read past the text) is no scan data and no scanner list.
TEST(Scanner, BrokenXmlIsRefused) {
    const std::string inputs[] = {std::string("<a b=\"\xDD", 7), "<scanner type=\"SSI\"><GUID>\xC3", "<", ""};
    for (const std::string& xml : inputs) {
        CString type, label, raw;
        EXPECT_FALSE(ScanXmlReader::ReadScanData(CString(xml), type, label, raw)) << xml;
        EXPECT_TRUE(ScanXmlReader::ReadScanners(xml, 1).empty()) << xml;
    }
}

TEST(Scanner, TypeFilter) {
    struct Case {
        int16_t filter;
        std::map<int, std::string> names;
    };
    // Filter 1 lets both known types through, 2 only SNAPI, 8 only the HID keyboard, 6 neither.
    // The unknown type passes each of these filters under its own name, and the record with the
    // empty type passes none.
    const Case cases[] = {
        {1, {{1, "SNAPI"}, {2, "HID KEYBOARD"}, {3, "MYSTERY-9"}}},
        {2, {{1, "SNAPI"}, {3, "MYSTERY-9"}}},
        {8, {{2, "HID KEYBOARD"}, {3, "MYSTERY-9"}}},
        {6, {{3, "MYSTERY-9"}}},
    };
    for (const Case& c : cases) {
        const auto got = ScanXmlReader::ReadScanners(kList, c.filter);
        std::map<int, std::string> names;
        for (const auto& [id, s] : got) names[id] = s.TypeName.str();
        EXPECT_EQ(c.names, names) << c.filter;
    }
    const auto all = ScanXmlReader::ReadScanners(kList, 1);
    EXPECT_EQ("S1b", all.at(1).SerialNumber);  // the later record with the same id wins
    EXPECT_EQ(2, all.at(1).TypeCode);
    // Type codes are not filter values: the HID keyboard has code 1 but is chosen by filter 8. An
    // unknown type gets -1.
    EXPECT_EQ(1, all.at(2).TypeCode);
    EXPECT_EQ(-1, all.at(3).TypeCode);
    CString name;
    int code = 0;
    EXPECT_TRUE(ScanXmlReader::MapScannerType("USBIBMTT-X", 9, name, code));
    EXPECT_EQ("IBM TABLETOP", name);
    EXPECT_EQ(5, code);
    EXPECT_TRUE(ScanXmlReader::MapScannerType("SSI", 3, name, code));
    EXPECT_EQ(6, code);
    EXPECT_TRUE(ScanXmlReader::MapScannerType("USBIBMHID", 6, name, code));
    EXPECT_EQ("IBM HANDHELD", name);
}

TEST(Scanner, OpenRegistersAndReopenUnregistersFirst) {
    FakeScannerService::Calls calls;
    Sink sink;
    // The app owns the service; this plain pointer is for looking into it and is good only inside
    // the block.
    auto* fake = new FakeScannerService(calls, kList);
    {
        CScannerApp app{std::unique_ptr<IScannerService>(fake)};
        // The refused call doesn't reach the service: the log checked below starts with "open:2".
        EXPECT_EQ(-1, app.Open());  // no commands yet
        ASSERT_TRUE(app.CreateCommands(&sink));
        app.TypeFilter = 2;
        // Open() returns the number of scanners kept. Filter 2 keeps ids 1 and 3, and the doubled
        // id 1 counts once.
        EXPECT_EQ(2, app.Open());
        EXPECT_EQ((std::vector<std::string>{"open:2", "exec:1001", "list"}), calls.log);
        EXPECT_EQ("<inArgs><cmdArgs><arg-int>6</arg-int><arg-int>1,2,4,8,16,32</arg-int></cmdArgs></inArgs>",
                  fake->LastArgs());
        calls.log.clear();
        EXPECT_EQ(2, app.Open());
        // The old session is unregistered before it is closed, and both happen before the new
        // open.
        EXPECT_EQ((std::vector<std::string>{"exec:1002", "close", "open:2", "exec:1001", "list"}), calls.log);
        // The fake calls the sink directly on this thread, so no wait is needed.
        fake->Emit("AB1");
        ASSERT_EQ(1u, sink.labels.size());
        EXPECT_EQ("AB1", sink.labels[0]);
        calls.log.clear();
    }
    EXPECT_EQ((std::vector<std::string>{"exec:1002", "close"}), calls.log);  // the end unregisters

    FakeScannerService::Calls c2;
    CScannerApp refusing{std::make_unique<FakeScannerService>(c2, kList, 1)};
    refusing.CreateCommands(&sink);
    EXPECT_EQ(-1, refusing.Open());
    // Here opening works but listing fails. That gives 0 scanners, not -1, and the XML that came
    // with the failure is not used.
    CScannerApp noList{std::make_unique<FakeScannerService>(c2, kList, 0, 1)};
    noList.CreateCommands(&sink);
    EXPECT_EQ(0, noList.Open());
    CScannerApp none{nullptr};
    EXPECT_FALSE(none.CreateCommands(&sink));
    EXPECT_EQ(-1, none.Open());
    // Without a service argument the app still opens, and reports one scanner, a HID keyboard.
    CScannerApp wedge;
    ASSERT_TRUE(wedge.CreateCommands(&sink));
    EXPECT_EQ(1, wedge.Open());
    EXPECT_EQ("HID KEYBOARD", wedge.Scanners().at(1).TypeName);
}

TEST(Scanner, SerialScannerSendsEachLine) {
    int master = -1, slave = -1;
    char name[256] = {};
    // A pseudo terminal stands in for the serial port: the test writes to the master end, and the
    // scanner opens the slave end by its name.
    ASSERT_EQ(0, openpty(&master, &slave, name, nullptr, nullptr));
    Sink sink;
    {
        CScannerApp app{std::make_unique<CSerialScanner>(name)};
        ASSERT_TRUE(app.CreateCommands(&sink));
        ASSERT_EQ(1, app.Open());
        EXPECT_EQ("SSI", app.Scanners().at(1).TypeName);
        // The first line ends in CR LF, the second in CR alone. Both end a line, and the LF after
        // a CR must not add an empty label. The "- 1" below leaves out the literal's ending zero.
        const char data[] = "AB1\r\nSN-0042\r";
        ASSERT_EQ(ssize_t(sizeof data - 1), write(master, data, sizeof data - 1));
        ASSERT_TRUE(sink.WaitFor(2));
        EXPECT_EQ((std::vector<std::string>{"AB1", "SN-0042"}), sink.labels);
        // A line past the bound is dropped whole; the next line comes as usual.
        const std::string flood = std::string(kMaxScanLine * 4, 'X') + "\r\nSN-0043\r";
        // The terminal takes only as much as its buffer holds, so one write() may send just a
        // part; the rest goes on as the scanner reads.
        for (size_t at = 0; at < flood.size();) {
            const ssize_t n = write(master, flood.data() + at, flood.size() - at);
            ASSERT_GT(n, 0);
            at += size_t(n);
        }
        ASSERT_TRUE(sink.WaitFor(3));
        EXPECT_EQ((std::vector<std::string>{"AB1", "SN-0042", "SN-0043"}), sink.labels);
    }
    // The block above has already destroyed the app, so the scanner is gone before its terminal is
    // closed.
    close(master);
    close(slave);
    CScannerApp missing{std::make_unique<CSerialScanner>("/nonexistent/tty")};
    missing.CreateCommands(&sink);
    EXPECT_EQ(-1, missing.Open());
}
