// Host downloads against the simulated programmer: what each operation sends, and how
// each fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "devices/link/DevNet.h"
#include "devices/link/HostDownload.h"
#include "devices/link/SocketInfo.h"
#include "devices/SiteInfo.h"
#include "devices/tests/DownloadFixture.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"
#include "tests/support/devices/DeviceFakes.h"
#include "tools/progsim/Download.h"
#include "tools/progsim/SimSite.h"

using progsim::Command;
using progsim::Fault;
using progsim::Reply;
using progsim::Session;

namespace {

class HostDownload : public dltest::DownloadSite {
protected:
    // The payload of the only command with that code.
    std::string PayloadOf(uint32_t code) {
        std::string found;
        int n = 0;
        for (const progsim::Record& r : sim->Commands())
            if (r.Code == code) {
                found = r.Param;
                n++;
            }
        EXPECT_EQ(n, 1) << "command " << code;
        return found;
    }
};

std::string Bytes(const CSerial& s) { return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength()); }

}  // namespace

TEST_F(HostDownload, ChipFileKindsGoOutWholeUnderTheirCommands) {
    struct Case {
        int kind;
        uint32_t command;
        size_t size;
    } cases[] = {
        {DLFILE_APP, 12, 10}, {DLFILE_FPGA, 9, 70000}, {DLFILE_FPGA_GANG8, 23, 1}, {DLFILE_DRIVER, 8, 65513},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        sim->ClearCommands();
        project.AddFile(c.kind, "file" + std::to_string(c.kind) + ".bin", c.size);
        EXPECT_EQ(dev.DownloadChipFile(c.kind, &project, "X"), 0);
        std::string sent;
        ASSERT_TRUE(fsx::ReadFile(project.Files[c.kind].GetString(), sent));
        EXPECT_EQ(PayloadOf(c.command), sent);
    }
}

TEST_F(HostDownload, ChipFileAbsentMissingOrRefused) {
    testsupport::LogCapture log;
    // No file of that kind: nothing is sent.
    EXPECT_EQ(dev.DownloadChipFile(DLFILE_FPGA, &project, "FPGA"), 0);
    EXPECT_TRUE(sim->Commands().empty());

    project.Files[DLFILE_DRIVER] = fsx::Join(fsx::ProgramFolder(), "gone.ko").c_str();
    EXPECT_EQ(dev.DownloadChipFile(DLFILE_DRIVER, &project, "Driver"), -29);
    EXPECT_TRUE(log.Contains("[Site:DL1]Download Driver Error[2]: Open File:")) << "ENOENT is 2";
    EXPECT_TRUE(sim->Commands().empty());

    project.AddFile(DLFILE_APP, "app.bin", 100);
    Fault f;
    f.Status = 7;
    sim->SetFault(12, f);
    EXPECT_EQ(dev.DownloadChipFile(DLFILE_APP, &project, "App"), -38);
    EXPECT_TRUE(log.Contains("[Site:DL1]Download App Error: Command Execute, Errcode=7"));
}

// Chip files kept for the next site: an unchanged file is read once; a file rewritten
// (another length), replaced (another inode), gone, or changed too recently to trust its
// times is read again.
TEST(ChipFileCache, KeepsAFileOnlyWhileItIsUnchanged) {
    const std::string path = fsx::Join(fsx::ProgramFolder(), "drv.ko");
    const std::string other = fsx::Join(fsx::ProgramFolder(), "drv2.ko");
    auto overwrite = [](const std::string& file, const char* bytes) {   // in place: same inode
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(bytes, f);
        std::fclose(f);
    };
    auto text = [](const ChipFileCache::Bytes& b) {
        return std::string(reinterpret_cast<const char*>(b.Data.get()), b.Length);
    };
    struct Case {
        const char* name;
        std::function<void()> change;   // between the two reads
        const char* second;             // what the second read must give
        size_t reads;                   // reads from storage for both
    } cases[] = {
        {"unchanged", [] {}, "first", 1},
        {"rewritten", [&] { overwrite(path, "second!"); }, "second!", 2},
        {"replaced", [&] {
             overwrite(other, "other");
             ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
         }, "other", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overwrite(path, "first");
        ChipFileCache cache(0);
        ChipFileCache::Bytes b;
        int cause = 0;
        ASSERT_EQ(cache.Read(path.c_str(), &b, &cause), 0);
        EXPECT_EQ(text(b), "first");
        c.change();
        ASSERT_EQ(cache.Read(path.c_str(), &b, &cause), 0);
        EXPECT_EQ(text(b), c.second);
        EXPECT_EQ(cache.FilesRead(), c.reads);
    }
    // A file changed within the settling time is read each time.
    ChipFileCache settling(60000);
    ChipFileCache::Bytes b;
    int cause = 0;
    ASSERT_EQ(settling.Read(path.c_str(), &b, &cause), 0);
    ASSERT_EQ(settling.Read(path.c_str(), &b, &cause), 0);
    EXPECT_EQ(settling.FilesRead(), 2u);
    // A kept file that is gone is an open failure; an empty file is read.
    ChipFileCache cache(0);
    ASSERT_EQ(cache.Read(path.c_str(), &b, &cause), 0);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_EQ(cache.Read(path.c_str(), &b, &cause), -29);
    EXPECT_EQ(cause, ENOENT);
    overwrite(path, "");
    ASSERT_EQ(cache.Read(path.c_str(), &b, &cause), 0);
    EXPECT_EQ(b.Length, 0u);
    // Files not served since the last DropUnused are forgotten; the others are kept on.
    overwrite(other, "other");
    ASSERT_EQ(cache.Read(other.c_str(), &b, &cause), 0);
    EXPECT_EQ(cache.DropUnused(), 2u);
    ASSERT_EQ(cache.Read(path.c_str(), &b, &cause), 0);
    EXPECT_EQ(cache.DropUnused(), 1u);
    const size_t reads = cache.FilesRead();
    ASSERT_EQ(cache.Read(path.c_str(), &b, &cause), 0);
    ASSERT_EQ(cache.Read(other.c_str(), &b, &cause), 0);
    EXPECT_EQ(cache.FilesRead(), reads + 1) << "only the forgotten file is read again";
}

TEST_F(HostDownload, RecordsGoOutAsTheProjectWritesThem) {
    testsupport::LogCapture log;
    EXPECT_EQ(dev.DownloadChipData(&project), 0);
    EXPECT_EQ(dev.DownloadALV(&project), 0);
    EXPECT_EQ(dev.DownloadConfigData(&project), 0);
    EXPECT_EQ(dev.DownloadSecurityConfig(&project), 0);
    auto expect = [&](auto build, uint32_t code) {
        CSerial s;
        build(s);
        EXPECT_EQ(PayloadOf(code), Bytes(s)) << code;
    };
    expect([&](CSerial& s) { project.SerializeChipData(s); }, 13);
    expect([&](CSerial& s) { project.GetAlvData(s); }, 17);
    EXPECT_EQ(PayloadOf(10), std::string(1024, char(0xC5)));
    // The security configuration travels as a custom tag: tag, length, the record.
    CSerial sec, tag;
    project.SerializeSecurityConfig(sec);
    tag << uint32_t(0x20000005) << sec.GetLength();
    tag.SerialInBuff(sec.GetLength(), sec.GetBuffer());
    EXPECT_EQ(PayloadOf(163), Bytes(tag));

    // Without a block map, a security configuration or serial-number data nothing is sent.
    sim->ClearCommands();
    project.Alv.clear();
    project.Security = false;
    project.SNKind = 0;
    EXPECT_EQ(dev.DownloadALV(&project), 0);
    EXPECT_EQ(dev.DownloadSecurityConfig(&project), 0);
    EXPECT_EQ(dev.DownloadSNConfig(&project), 0);
    EXPECT_TRUE(sim->Commands().empty());

    Fault f;
    f.Status = 3;
    for (uint32_t code : {13u, 17u, 10u, 163u}) sim->SetFault(code, f);
    project.Alv = "x";
    project.Security = true;
    EXPECT_EQ(dev.DownloadChipData(&project), -38);
    EXPECT_EQ(dev.DownloadALV(&project), -38);
    EXPECT_EQ(dev.DownloadConfigData(&project), -38);
    EXPECT_EQ(dev.DownloadSecurityConfig(&project), -38);
    for (const char* text : {"[Site:DL1]Download ChipData Error: Command Execute, ErrCode=3",
                             "[Site:DL1]Download ALV Error: Command Execute, ErrCode=3",
                             "[Site:DL1]Download Config Data Error: Command Execute, ErrCode=3",
                             "[Site:DL1]Download Security Error: Command Execute, ErrCode=3"})
        EXPECT_TRUE(log.Contains(text)) << text;
}

TEST_F(HostDownload, ChipOptionCarriesTheGivenMaskAndSetsTheSockets) {
    project.AdapterMask = 0xFF;
    EXPECT_EQ(dev.DownloadChipOption(&project, 0x05), 0);
    CSerial s;
    project.SerializeChipOption(s, 0x05);
    EXPECT_EQ(PayloadOf(14), Bytes(s));
    EXPECT_EQ(project.AdapterMask, 0xFFu);
    const uint8_t expected[8] = {1, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, memcmp(site.AdpEn, expected, 8));
    EXPECT_EQ(dlg.Masks, std::vector<uint32_t>{0x05});

    // Refused or not buildable: the sockets keep their enables, the window hears nothing.
    testsupport::LogCapture log;
    Fault f;
    f.Status = 9;
    sim->SetFault(14, f);
    EXPECT_EQ(dev.DownloadChipOption(&project, 0xFF), -38);
    EXPECT_TRUE(log.Contains("[Site:DL1]Download ChipOption Error: Command Execute, ErrCode=9"));
    project.FailOption = true;
    EXPECT_EQ(dev.DownloadChipOption(&project, 0xFF), -38);
    EXPECT_TRUE(log.Contains("[Site:DL1]Download ChipOption Error: Get Option"));
    EXPECT_EQ(0, memcmp(site.AdpEn, expected, 8));
    EXPECT_EQ(dlg.Masks.size(), 1u);
}

TEST_F(HostDownload, FailedVoltageStillSendsTiming) {
    testsupport::LogCapture log;
    int seen = 0;
    sim->SetHandler(28, [&](Session&, const Command&) { return Reply{false, uint8_t(seen++ == 0 ? 4 : 0), "", ""}; });
    EXPECT_EQ(dev.DownloadDriverParams(&project), -38);
    auto records = sim->Commands();
    ASSERT_EQ(records.size(), 2u);
    CSerial v, t;
    project.SerializeDrvVoltage(v);
    project.SerializeDrvTime(t);
    EXPECT_EQ(records[0].Param, Bytes(v));
    EXPECT_EQ(records[1].Param, Bytes(t));
    EXPECT_TRUE(log.Contains("[Site:DL1]Download Driver Voltage Config Data Error: Command Execute, ErrCode=4"));

    // Only the records the project has go out.
    sim->ClearCommands();
    project.Voltage = false;
    EXPECT_EQ(dev.DownloadDriverParams(&project), 0);
    EXPECT_EQ(sim->CommandCodes(), std::vector<uint32_t>{28});
}

TEST_F(HostDownload, SerialNumberModeCommandsAndTheirOrder) {
    EXPECT_EQ(dev.SetMultiDirectMode(true), 0);
    EXPECT_EQ(dev.m_snMode, 4u);
    EXPECT_EQ(PayloadOf(24), std::string("\x04\0\0\0", 4));

    // A chip record first switches the programmer's serial-number mode off, then goes.
    sim->ClearCommands();
    EXPECT_EQ(dev.DownloadChipData(&project), 0);
    EXPECT_EQ(sim->CommandCodes(), (std::vector<uint32_t>{24, 13}));
    EXPECT_EQ(PayloadOf(24), std::string(4, '\0'));
    EXPECT_EQ(dev.m_snMode, 0u);
    EXPECT_EQ(progsim::GetDownloadState(*sim).SNMode, 0u);

    project.SNModeWord = 2;
    EXPECT_EQ(dev.DownloadSNConfig(&project), 0);
    EXPECT_EQ(dev.m_snMode, 2u);
    EXPECT_EQ(progsim::GetDownloadState(*sim).SNMode, 2u);

    // A configuration that the PC serves itself goes nowhere and keeps the mode.
    sim->ClearCommands();
    project.SNKind = 3;
    EXPECT_EQ(dev.DownloadSNConfig(&project), 0);
    EXPECT_TRUE(sim->Commands().empty());
    EXPECT_EQ(dev.m_snMode, 2u);
    project.SNKind = 1;

    // A refused configuration still gives the device its mode; a refused multi-direct
    // switch does not.
    Fault f;
    f.Status = 1;
    sim->SetFault(24, f);
    project.SNModeWord = 7;
    EXPECT_EQ(dev.DownloadSNConfig(&project), -38);
    EXPECT_EQ(dev.m_snMode, 7u);
    EXPECT_EQ(dev.SetMultiDirectMode(true), -38);
    EXPECT_EQ(dev.m_snMode, 7u);

    // The chip record goes even when the mode command is refused; the mode is 0 then,
    // whether or not the chip record is taken.
    sim->ClearCommands();
    EXPECT_EQ(dev.DownloadChipData(&project), 0);
    EXPECT_EQ(sim->CommandCodes(), (std::vector<uint32_t>{24, 13}));
    EXPECT_EQ(dev.m_snMode, 0u);
    EXPECT_EQ(dev.DownloadSNConfig(&project), -38);
    sim->SetFault(13, f);
    EXPECT_EQ(dev.DownloadChipData(&project), -38);
    EXPECT_EQ(dev.m_snMode, 0u);
}

TEST_F(HostDownload, MultiDirectSerialNumbers) {
    testsupport::LogCapture log;
    CSerial data;
    data << uint32_t(1) << uint32_t(2);
    EXPECT_EQ(dev.DownloadMultiDirectSN(data), 0);
    EXPECT_EQ(PayloadOf(35), Bytes(data));
    EXPECT_TRUE(log.Contains("[Site:DL1]Download MultiDirect SN, DataSize:8"));
}

// The programmer keeps the last payload of each download command whole, whether it was
// copied or kept in the message's own storage (long payloads, one command after another,
// growing and shrinking, on one connection).
TEST_F(HostDownload, ProgrammerKeepsTheLastPayloadOfEachCommand) {
    struct Step {
        uint32_t code;
        size_t size;
    } steps[] = {{8, 200000}, {9, 300000}, {8, 100000}, {8, 250000}, {9, 70000},
                 {8, 120000}, {12, 10},    {9, 300000}, {8, 65536},  {8, 5}};
    std::map<uint32_t, std::string> expected;
    int seed = 0;
    for (const Step& st : steps) {
        SCOPED_TRACE(std::to_string(st.code) + "/" + std::to_string(st.size));
        std::string bytes(st.size, '\0');
        seed++;
        for (size_t i = 0; i < bytes.size(); i++) bytes[i] = char(seed * 31 + i * 7 + (i >> 9));
        ASSERT_EQ(dev.DoCmd(st.code, bytes.data(), uint32_t(bytes.size()), nullptr), 0);
        expected[st.code] = bytes;
        progsim::DownloadState state = progsim::GetDownloadState(*sim);
        for (const auto& [code, payload] : expected) EXPECT_TRUE(state.Last[code] == payload) << "command " << code;
    }
}

// A bench's programmer keeps no payloads: it still counts them, and a payload kept before
// stays the last one kept.
TEST_F(HostDownload, ProgrammerWithoutKeptPayloadsOnlyCounts) {
    const std::string first(100000, 'a'), second(200000, 'b');
    ASSERT_EQ(dev.DoCmd(8, first.data(), uint32_t(first.size()), nullptr), 0);
    sim->KeepPayloads = false;
    ASSERT_EQ(dev.DoCmd(8, second.data(), uint32_t(second.size()), nullptr), 0);
    ASSERT_EQ(dev.DoCmd(9, second.data(), uint32_t(second.size()), nullptr), 0);
    progsim::DownloadState state = progsim::GetDownloadState(*sim);
    EXPECT_TRUE(state.Last[8] == first);
    EXPECT_EQ(state.Last.count(9), 0u);
    EXPECT_EQ(state.Count[8], 2u);
    EXPECT_EQ(state.Count[9], 1u);
}

TEST_F(HostDownload, SocketQueryWantsExactly166Bytes) {
    CSerial out;
    out << uint8_t(0xEE);
    EXPECT_EQ(dev.QuerySocket(&out), 0);
    ASSERT_EQ(out.GetLength(), 167u);
    EXPECT_EQ(Bytes(out).substr(1), progsim::SocketRecord(*sim));

    testsupport::LogCapture log;
    sim->SetHandler(3, [](Session&, const Command&) { return Reply{false, 0, "", std::string(100, 'x')}; });
    CSerial none;
    EXPECT_EQ(dev.QuerySocket(&none), -38);
    EXPECT_EQ(none.GetLength(), 0u);
    EXPECT_TRUE(log.Contains("[Site:DL1]QuerySocket: Return size failed, SizeReturn=100, SizeNeed=166"));
}

// The adapter record as the programmer sets it reads back field by field: every field at
// its own offset, the serial text cut at its NUL, a pin not connected as 0xFFFF.
TEST_F(HostDownload, SocketRecordFieldsReadBackAsTheProgrammerSetThem) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> extra;
        uint16_t id;
        std::string serial;
        uint8_t version, date[3];
        uint32_t limit, current, fail;
    };
    const Case cases[] = {
        {"defaults", {}, 0x3A08, "AD0001", 3, {25, 11, 4}, 100000, 1000, 0},
        {"set",
         {{"adpid", "BEEF"}, {"adpserial", "QX12345"}, {"adpversion", "7"}, {"adpdate", "240229"},
          {"adplimit", "500000,1"}, {"adpcurrent", "123456,2"}, {"adpfail", "77,3"}, {"adppins", "5,NC,65534,0"}},
         0xBEEF, "QX12345", 7, {24, 2, 29}, 500000, 123456, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [k, v] : c.extra) sim->MutableConfig().Extra[k] = v;
        const progsim::SimSocketInfo set = progsim::SocketInfoOf(sim->Config());
        CSerial out;
        ASSERT_EQ(dev.QuerySocket(&out), 0);
        SocketInfoReply r;
        ASSERT_TRUE(ReadSocketInfo(out.GetBuffer(), out.GetLength(), r));
        EXPECT_EQ(r.AdapterId, c.id);
        EXPECT_EQ(r.Serial, c.serial);
        EXPECT_EQ(r.Version, c.version);
        EXPECT_EQ(r.Sites, 8);
        EXPECT_EQ(std::vector<int>(r.Date, r.Date + 3), std::vector<int>(c.date, c.date + 3));
        EXPECT_EQ(r.LimitCount, c.limit);
        EXPECT_EQ(r.CurrentCount, c.current);
        EXPECT_EQ(r.FailCount, c.fail);
        EXPECT_EQ(r.Flag, set.Flag);
        for (int n = 0; n < 64; ++n) EXPECT_EQ(r.Pins[n], set.Pins[n]) << "pin " << n;
    }
    SocketInfoReply r;
    CSerial out;
    ASSERT_EQ(dev.QuerySocket(&out), 0);
    ASSERT_TRUE(ReadSocketInfo(out.GetBuffer(), out.GetLength(), r));
    EXPECT_EQ(std::vector<uint16_t>(r.Pins, r.Pins + 5), (std::vector<uint16_t>{5, kPinNotConnected, 65534, 0, kPinNotConnected}));
    // A short record is not read.
    EXPECT_FALSE(ReadSocketInfo(out.GetBuffer(), kSocketRecordSize - 1, r));
}

TEST_F(HostDownload, FirmwareGoesOutInSlicesWithProgress) {
    std::string fw(65536, '\0');
    for (size_t i = 0; i < fw.size(); i++) fw[i] = char(i * 7);
    std::string path = fsx::Join(fsx::ProgramFolder(), "fw_v2.bin");
    ASSERT_TRUE(fsx::WriteFileAtomic(path, fw));
    EXPECT_EQ(dev.DownloadFirmware(path.c_str()), 0);
    auto records = sim->Commands();
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].Code, 19u);
    EXPECT_EQ(records[0].Param, std::string("fw_v2.bin", 10));
    EXPECT_EQ(records[1].Code, 20u);
    EXPECT_EQ(records[1].ParamLen, 32768u);
    EXPECT_EQ(records[2].Code, 20u);
    EXPECT_EQ(records[3].Code, 21u);
    EXPECT_EQ(records[3].ParamLen, 0u);
    EXPECT_EQ(dlg.Progress, (std::vector<std::pair<uint32_t, uint32_t>>{{32768, 65536}, {65536, 65536}}));
    progsim::DownloadState st = progsim::GetDownloadState(*sim);
    EXPECT_EQ(st.FirmwareName, "fw_v2.bin");
    EXPECT_TRUE(st.FirmwareDone);
    EXPECT_EQ(st.Firmware, fw);

    // An empty file: begin and end only.
    sim->ClearCommands();
    std::string empty = fsx::Join(fsx::ProgramFolder(), "empty.bin");
    ASSERT_TRUE(fsx::WriteFileAtomic(empty, ""));
    EXPECT_EQ(dev.DownloadFirmware(empty.c_str()), 0);
    EXPECT_EQ(sim->CommandCodes(), (std::vector<uint32_t>{19, 21}));

    // A refused slice ends the download with the programmer's status.
    sim->ClearCommands();
    Fault f;
    f.Status = 0x30;
    sim->SetFault(20, f);
    EXPECT_EQ(dev.DownloadFirmware(path.c_str()), 0x30);
    EXPECT_EQ(sim->CommandCodes(), (std::vector<uint32_t>{19, 20}));
}

TEST_F(HostDownload, FirmwareNeedsAnOpenDeviceAndAFile) {
    testsupport::LogCapture log;
    EXPECT_EQ(dev.DownloadFirmware(fsx::Join(fsx::ProgramFolder(), "none.bin").c_str()), -38);
    EXPECT_TRUE(log.Contains("File "));
    EXPECT_TRUE(log.Contains("none.bin no exist"));

    // A file that cannot be read (here a folder) never gets the end command.
    EXPECT_EQ(dev.DownloadFirmware(fsx::ProgramFolder().c_str()), -38);
    EXPECT_TRUE(log.Contains(" read failed"));
    EXPECT_EQ(sim->CommandCodes(), (std::vector<uint32_t>{19}));
    sim->ClearCommands();
    dev.Close();
    EXPECT_EQ(dev.DownloadFirmware("x.bin"), -38);
    EXPECT_TRUE(log.Contains("Down load firmware failed, connect it first"));
    EXPECT_TRUE(sim->Commands().empty());
}

TEST(ProjectChecksumTextTest, WidthFollowsTheUpperHalfAndTheExtensionFollows) {
    dltest::FakeDownloadProject p;
    p.Checksum = 0xABCD;
    EXPECT_EQ(std::string(ProjectChecksumText(p).GetString()), "0x0000ABCD");
    p.Checksum = 0x100000000ull;
    EXPECT_EQ(std::string(ProjectChecksumText(p).GetString()), "0x0000000100000000");
    p.ChecksumExt = "_EXT";
    EXPECT_EQ(std::string(ProjectChecksumText(p).GetString()), "0x0000000100000000_EXT");
}
