// Programmers on the USB bus: the transport's exchanges (command wrapper, data, status
// wrapper) carried by a simulated bus into progsim's sites, the USB scan, one user per
// programmer across device objects and processes, the pipes' faults, and a programmer
// seen on both links.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "devices/link/DevNet.h"
#include "devices/link/DevUsb.h"
#include "devices/sites/DevMng.h"
#include "devices/tests/FakeDownloadProject.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/DeviceFakes.h"
#include "tests/support/devices/SimBench.h"
#include "tools/progsim/SimSite.h"
#include "tools/progsim/UsbPeer.h"

namespace {

constexpr uint32_t kProgram = 66;

// The port is 0 here, so the test that connects over TCP asks the running site for its port
// instead of reading this record.
progsim::SiteConfig SiteConfigOf(const std::string& sn, const std::string& ip) {
    progsim::SiteConfig c;
    c.Ip = ip;
    c.Port = 0;
    c.SN = sn;
    c.Alias = "A-" + sn;
    c.Model = "KX200";
    c.Sockets = 8;
    c.Firmware = "V0.80";
    c.ChipSize = 4096;
    c.SliceSize = 4096;
    // Each socket has its own result code. Only index 2 differs from 0, so a test can tell whether
    // a code ended up at the right socket.
    c.SocketCodes = {0, 0, 0x2074, 0, 0, 0, 0, 0};
    return c;
}

// Joins the manager, the simulated bus and the simulated programmers for one test. The USB backend
// is global and points at this fixture's bus, and the manager's device factory captures the
// fixture, so both must be undone before the members are destroyed.
class Usb : public ::testing::Test {
protected:
    void SetUp() override {
        ResetDevMng();
        SetUsbBackend(&bus);
        GetDevMng().SetUsbDeviceFactory([this](const SiteInfo&) -> CKestroDev* {
            auto* dev = new CDevUsb();
            // The time-outs are read when the manager asks for a device, not at set-up. A device
            // that a test constructs itself bypasses this factory and needs its own SetTimeouts.
            dev->SetTimeouts(timeouts);
            return dev;
        });
        for (auto& b : buffer.Bytes) b = 0x5A;
        device.Buffer = &buffer;
        project.DevType = "KX200";
    }
    // The manager goes first, while the bus and programmers its devices may still use exist. The
    // backend pointer is cleared next, because it would otherwise outlive the bus it points at.
    void TearDown() override {
        ResetDevMng();
        SetUsbBackend(nullptr);
        for (auto& s : sims) s->Stop();
    }
    // The site is never started here, so it is reached through the bus only. Holding it by
    // unique_ptr keeps the returned reference, and the object given to the bus, in place when sims
    // grows with later calls.
    progsim::SimSite& Plug(const std::string& sn, const std::string& location) {
        sims.push_back(std::make_unique<progsim::SimSite>(SiteConfigOf(sn, "127.0.0.1")));
        bus.Plug(*sims.back(), location);
        return *sims.back();
    }
    // A site record of the programmer at location, as the USB scan makes it.
    static void UsbRecord(SiteInfo& s, const std::string& location) {
        s.Link = SITE_LINK_USB;
        s.UsbLocation = location.c_str();
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    testsupport::LogCapture log;
    progsim::UsbBus bus;
    UsbTimeouts timeouts{2000, 1000};
    std::vector<std::unique_ptr<progsim::SimSite>> sims;
    fakes::MemDataBuffer buffer{4096};
    fakes::FakeDeviceProject device;
    dltest::FakeDownloadProject project;
};

TEST_F(Usb, ScanFindsOnlyProgrammersOnTheUsbEnumerator) {
    Plug("U1", "1-2");
    Plug("U2", "1-3.1");
    // The programmers' plain id as the second string: the first is stored.
    sims.push_back(std::make_unique<progsim::SimSite>(SiteConfigOf("U3", "127.0.0.1")));
    bus.Plug(*sims.back(), "2-1", {"USB\\VID_1209&PID_7E55&REV_0200", "USB\\VID_1209&PID_7E55"});
    // Each decoy breaks one condition alone: 1-4 has the right enumerator with foreign ids, 1-5
    // has programmer ids under another enumerator. A count of 3 therefore shows that both
    // conditions are applied.
    bus.PlugOther("1-4", {"USB\\VID_1234&PID_0001"}, "USB");   // not a programmer
    bus.PlugOther("1-5", UsbHardwareIds(0x1209, 0x7E55, 0x0100), "HID");   // not on USB
    CDevMng& mng = GetDevMng();
    // The result is not a count: three programmers are present and it is 1, while a bus without
    // programmers gives 0.
    ASSERT_EQ(mng.ScanUSB(), 1);
    std::vector<SitePtr> scanned = mng.GetSites(QUEUE_SCANNED);
    ASSERT_EQ(scanned.size(), 3u);
    for (size_t i = 0; i < scanned.size(); ++i) {
        // After the scan a record holds only what the bus tells. The serial number stays empty
        // until ReadUSBSitesInfo asks the programmer, and Index counts from 1 in list order.
        EXPECT_EQ(scanned[i]->Link, uint32_t(SITE_LINK_USB));
        EXPECT_EQ(scanned[i]->Index, uint32_t(i + 1));
        EXPECT_TRUE(scanned[i]->SN.IsEmpty());
    }
    EXPECT_EQ(scanned[2]->UsbHwId, "USB\\VID_1209&PID_7E55&REV_0200");

    ASSERT_EQ(mng.ReadUSBSitesInfo(), 0);
    scanned = mng.GetSites(QUEUE_SCANNED);
    ASSERT_EQ(scanned.size(), 3u);
    EXPECT_EQ(scanned[0]->SN, "U1");
    EXPECT_EQ(scanned[1]->SN, "U2");
    EXPECT_EQ(scanned[1]->UsbLocation, "1-3.1");
    for (const SitePtr& s : scanned) EXPECT_FALSE(s->pDev->IsOpen());
    // Identification releases the programmer again.
    EXPECT_EQ(bus.OpenCount("1-2"), 0);

    // The list of present devices is taken from the bus again, apart from the scanned queue, and a
    // record is then looked up in it.
    std::vector<UsbPresent> present;
    mng.ListPresentUSB(present);
    EXPECT_EQ(present.size(), 3u);
    EXPECT_TRUE(CDevMng::IsUSBSitePresent(*scanned[0], present));
}

TEST_F(Usb, AProgrammerThatDoesNotSayWhoItIsIsForgotten) {
    progsim::SimSite& quiet = Plug("U1", "1-2");
    Plug("U2", "1-3");
    progsim::Fault gone;
    gone.Drop = true;   // hangs up instead of answering
    // The fault answers command 15 by hanging up, and it is in place before the scan. Of the two
    // plugged programmers only U2 may remain once ReadUSBSitesInfo has run.
    quiet.SetFault(15, gone);
    CDevMng& mng = GetDevMng();
    ASSERT_EQ(mng.ScanUSB(), 1);
    mng.ReadUSBSitesInfo();
    std::vector<SitePtr> scanned = mng.GetSites(QUEUE_SCANNED);
    ASSERT_EQ(scanned.size(), 1u);
    EXPECT_EQ(scanned[0]->SN, "U2");
}

// The whole road over USB gives what it gives over TCP: connect, download, Program.
TEST_F(Usb, ConnectDownloadAndProgramAsOverTcp) {
    Plug("U1", "1-2");
    progsim::SimSite tcp(SiteConfigOf("T1", "127.0.0.1"));
    std::string error;
    ASSERT_TRUE(tcp.Start(&error)) << error;
    CDevMng& mng = GetDevMng();
    ASSERT_EQ(mng.ScanUSB(), 1);
    mng.ReadUSBSitesInfo();
    ASSERT_EQ(mng.ConnectSite(nullptr, CString("U1")), 0);
    SitePtr usb = mng.FindSiteBySN(QUEUE_CONNECTED, CString("U1"));
    ASSERT_TRUE(usb);
    EXPECT_EQ(usb->State, uint32_t(SITE_STATE_USB_CONNECTED));
    fakes::FakeDlgSite usbDlg;
    usb->pDlg = &usbDlg;
    ASSERT_EQ(mng.InitAllSites(&project), 0);
    EXPECT_EQ(usb->EnvReady, 1u);

    // Runs Program and copies the codes of all eight sockets, so the results of both links can be
    // compared after the TCP side is closed.
    auto socketCodes = [](SiteInfo& site, CKestroDev& dev) {
        EXPECT_EQ(dev.DoCmd(kProgram, nullptr, 0, nullptr), 0);
        return std::vector<uint32_t>(site.SktErrCode, site.SktErrCode + 8);
    };
    const std::vector<uint32_t> overUsb = socketCodes(*usb, *usb->pDev);

    // The TCP record is filled in by hand, since no network scan runs in this test. The type and
    // socket count match the simulated site's configuration.
    SiteInfo site;
    site.IP = "127.0.0.1";
    site.SN = "T1";
    site.Type = "KX200";
    site.AdpNum = 8;
    fakes::FakeDlgSite tcpDlg;
    site.pDlg = &tcpDlg;
    CDevNet net(tcp.Port());
    ASSERT_TRUE(net.Open(&site));
    ASSERT_EQ(net.InitSiteEnvironment(&project), 0);
    const std::vector<uint32_t> overTcp = socketCodes(site, net);
    net.Close();
    tcp.Stop();
    // usbDlg is local to this test, but the record stays with the manager until TearDown, so the
    // pointer must be taken back before the dialog goes.
    usb->pDlg = nullptr;

    // Equal lists alone could both be wrong in the same way, so two sockets are also checked by
    // value: index 2 was configured with 0x2074 and shows it, while index 0 was configured with 0
    // and shows 0x4000.
    EXPECT_EQ(overUsb, overTcp);
    EXPECT_EQ(overUsb[2], 0x2074u);
    EXPECT_EQ(overUsb[0], 0x4000u);
}

TEST_F(Usb, ASecondOpenOfTheSameProgrammerIsRefusedUntilTheFirstCloses) {
    Plug("U1", "1-2");
    SiteInfo a, b;
    UsbRecord(a, "1-2");
    UsbRecord(b, "1-2");
    CDevUsb first, second;
    ASSERT_TRUE(first.Open(&a));
    EXPECT_FALSE(second.Open(&b));
    // A programmer in use must be reported as such and not as a failed connection, hence the check
    // that the other line is absent.
    EXPECT_TRUE(log.Contains("Site at USB:1-2 had been connected, Ignore it"));
    EXPECT_FALSE(log.Contains("Connect USB:1-2 Failed"));

    // Another process is refused too.
    const std::string name = "usb-" + GetMutexName(CString("1-2")).str();
    // The lock name is built from the location, here usb-1-2. The child leaves through _exit so
    // that it runs neither the fixture's clean-up nor the rest of the test program. Take gives 0
    // when another holder has the lock, which the child turns into exit status 0.
    const pid_t child = fork();
    if (child == 0) {
        CNamedLock lock;
        _exit(lock.Take(name) == 0 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    first.Close();
    EXPECT_TRUE(second.Open(&b));
}

// Without a run-time folder the lock files live in a private folder of this user, and a
// link planted where a lock file belongs is not followed.
TEST(UsbLock, LockFilesStayPrivate) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The text is copied because the pointer from getenv need not survive the unsetenv that
    // follows.
    const std::string keep = saved ? saved : "";
    unsetenv("XDG_RUNTIME_DIR");
    // The process id keeps test runs that go on at the same time from meeting in the shared
    // folder.
    const std::string name = "lock-test-" + std::to_string(getpid());
    const std::string path = CNamedLock::PathOf(name);
    const std::string dir = "/tmp/tessaro-" + std::to_string(getuid());
    EXPECT_EQ(path, dir + "/tessaro-" + name + ".lock");
    struct stat st{};
    // Nothing has been locked yet, so the folder must be there after PathOf alone. lstat does not
    // follow links, so a link to a folder would fail the check too.
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string target = dir + "/planted-target-" + std::to_string(getpid());
    // The link's target does not exist. Opening the lock path for creation through the link would
    // make it, which the access check below would notice.
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    CNamedLock lock;
    EXPECT_EQ(lock.Take(name), -1);
    EXPECT_NE(access(target.c_str(), F_OK), 0);  // nothing made through the link
    unlink(path.c_str());
    // With the link gone the same name and object succeed, so the -1 came from the link. The
    // results are thus 1 for taken, 0 for held elsewhere and -1 for an error.
    EXPECT_EQ(lock.Take(name), 1);
    lock.Release();
    unlink(path.c_str());
    if (saved) setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

TEST_F(Usb, LocationNotPresentFailsToOpen) {
    Plug("U1", "1-2");
    SiteInfo s;
    UsbRecord(s, "3-9");
    CDevUsb dev;
    EXPECT_FALSE(dev.Open(&s));
    EXPECT_TRUE(log.Contains("Connect USB:3-9 Failed"));
}

TEST_F(Usb, MutexNameIsWhatFollowsTheLastBackslash) {
    // A name without a backslash is kept whole, and one that ends in a backslash leaves nothing.
    EXPECT_EQ(GetMutexName(CString("\\Device\\USBPDO-7")), "USBPDO-7");
    EXPECT_EQ(GetMutexName(CString("1-2.3")), "1-2.3");
    EXPECT_EQ(GetMutexName(CString("dev\\")), "");
}

// Each fault of the pipes fails the command within its bound with the transport's line;
// a device gone or stalled is marked detached, and opening it again starts afresh.
TEST_F(Usb, PipeFaultsFailWithinTheirBounds) {
    struct Case {
        const char* name;
        progsim::UsbFaults faults;
        const char* line;
        bool detached;
    };
    // The three flags are positional: short status, stalled read, unplugged. Each case sets
    // exactly one.
    const Case cases[] = {
        {"short status", {true, false, false}, "Receive CSW Error", false},
        {"stalled read", {false, true, false}, "USBBulk Read Error IO Pending\n", true},
        {"unplugged", {false, false, true}, "USB RW IO Data Failed, Port=1-2", true},
    };
    timeouts = {400, 400};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round puts a new programmer, U0, U1 and then U2, at the same location, so no fault
        // carries over from the round before.
        bus.Unplug("1-2");
        Plug("U" + std::to_string(sims.size()), "1-2");
        SiteInfo s;
        UsbRecord(s, "1-2");
        s.SN = "U";
        CDevUsb dev;
        dev.SetTimeouts(timeouts);
        ASSERT_TRUE(dev.Open(&s));
        // Set only after Open, so that opening succeeds and the fault hits the command.
        bus.SetFaults("1-2", c.faults);
        const auto start = std::chrono::steady_clock::now();
        const uint32_t zero = 0;
        EXPECT_LT(dev.DoCmd(15, &zero, sizeof zero, nullptr), 0);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(5));
        EXPECT_TRUE(log.Contains(c.line)) << c.line;
        if (c.detached) {
            EXPECT_EQ(dev.m_detached, 1u);
        }
        if (std::string(c.name) == "stalled read") {
            EXPECT_TRUE(log.Contains("USB RW IO Data Failed, Port=1-2"));
            // Opened again, the programmer answers and the mark is gone.
            bus.SetFaults("1-2", {});
            dev.Close();
            ASSERT_TRUE(dev.Open(&s));
            EXPECT_EQ(dev.m_detached, 0u);
            EXPECT_EQ(dev.DoCmd(15, &zero, sizeof zero, nullptr), 0);
        }
        dev.Close();
    }
}

// A read the unplugging interrupts ends at once, not at its time-out.
TEST_F(Usb, UnplugDuringAWaitingReadEndsIt) {
    progsim::SimSite& sim = Plug("U1", "1-2");
    progsim::Fault slow;
    slow.DelayMs = 5000;
    slow.DelayKeepAlive = false;
    sim.SetFault(15, slow);
    timeouts = {8000, 1000};
    SiteInfo s;
    UsbRecord(s, "1-2");
    CDevUsb dev;
    dev.SetTimeouts(timeouts);
    ASSERT_TRUE(dev.Open(&s));
    std::thread pull([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        bus.Unplug("1-2");
    });
    const auto start = std::chrono::steady_clock::now();
    const uint32_t zero = 0;
    EXPECT_LT(dev.DoCmd(15, &zero, sizeof zero, nullptr), 0);
    // The 4 seconds lie below both the 5000 ms the reply is delayed and the 8000 set as time-out,
    // so only the unplugging after 200 ms can end the command in time.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    // The thread uses the bus, and must have ended before the test leaves its scope.
    pull.join();
    EXPECT_EQ(dev.m_detached, 1u);
    EXPECT_TRUE(log.Contains("USB RW IO Data Failed, Port=1-2"));
}

// The system's own bus: listing it works or fails cleanly; no programmer is a clean
// empty scan.
TEST(UsbSystemBus, EnumerationRunsAndFindsNoProgrammer) {
    SetUsbBackend(nullptr);
    std::vector<UsbDeviceEntry> devices;
    std::string error;
    // Whether the bus can be listed depends on the machine, so both outcomes are accepted. A
    // failure must come with a text, and the scan below must give 0 either way.
    if (UsbBackend().ListPresent(devices, &error)) {
        for (const UsbDeviceEntry& d : devices) {
            EXPECT_FALSE(d.Location.empty());
            EXPECT_EQ(d.HardwareIds.size(), 2u);
        }
    } else {
        EXPECT_FALSE(error.empty());
    }
    ResetDevMng();
    EXPECT_EQ(GetDevMng().ScanUSB(), 0);
    EXPECT_TRUE(GetDevMng().GetSites(QUEUE_SCANNED).empty());
    ResetDevMng();
}

// A programmer on both links is one record, link 3, identified over USB.
TEST(UsbAndNet, AProgrammerOnBothLinksIsOneRecordWithLinkThree) {
    testsupport::LogCapture log;
    fakes::Bench bench;
    progsim::SimSite& both = bench.Add("B1", "127.0.14.1", "KX200");
    bench.Add("N1", "127.0.14.2", "KX200");
    bench.Start();
    progsim::UsbBus bus;
    SetUsbBackend(&bus);
    // The same simulated site answers on the network through the bench and on the bus, so both
    // scans meet one serial number.
    bus.Plug(both, "1-7");
    CDevMng& mng = GetDevMng();
    ASSERT_EQ(mng.ScanUSB(), 1);
    // Must run before ScanNet: until then the USB record has no serial number by which the
    // network's answer could be recognized as the same programmer.
    mng.ReadUSBSitesInfo();
    ASSERT_EQ(mng.ScanNet(), 0);
    std::vector<SitePtr> scanned = mng.GetSites(QUEUE_SCANNED);
    ASSERT_EQ(scanned.size(), 2u);
    EXPECT_EQ(scanned[0]->SN, "B1");
    EXPECT_EQ(scanned[0]->Link, uint32_t(SITE_LINK_USB | SITE_LINK_NET));
    EXPECT_EQ(scanned[1]->SN, "N1");
    EXPECT_EQ(scanned[1]->Link, uint32_t(SITE_LINK_NET));
    // The bus is local here and no fixture cleans up, so the manager is reset and the backend
    // released before the scope ends.
    ResetDevMng();
    SetUsbBackend(nullptr);
}

}  // namespace
