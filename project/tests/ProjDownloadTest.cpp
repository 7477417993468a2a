// The loaded project as the device layer reads it: every getter of the download view gives
// what the loaded records hold, and the project is never changed by a download.
#include "project/ProjDownload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>
#include <filesystem>
#include <memory>

#include "devices/DeviceProject.h"
#include "devices/IDataBuffer.h"
#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/ProjInfo.h"
#include "tests/support/TestSupport.h"
#include "tests/support/project/ProjFakes.h"
#include "tests/support/project/ProjectBuilder.h"

namespace fs = std::filesystem;

namespace {

using projtest::Bytes;
using projtest::SourceFile;

class ProjDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        projtest::InstallStorageLibrary();
    }

    // A project with every record the download reads; features and security optional.
    int Load(bool features) {
        ChipInfo chip = projtest::SampleChip();
        chip.SetBuffSize(0x10000);
        chip.nSectorSize = 0x1000;
        CChipOption option;
        option.InitFromChip(chip);
        option.m_bufferChecksum = 0x1A2B3C;
        option.m_adapterMask = 0x0F;
        CChipDrvTime time;
        time.m_entries[0].value = 7;
        CChipDrvVoltage volt;
        CSerial opt, t, v, map;
        option.Serialize(opt);
        time.Serialize(t);
        volt.Serialize(v);
        map << CString("<BufferMap><Region Name=\"A\" Start=\"0x0\" End=\"0xFFFF\" Fill=\"0xFF\"/></BufferMap>");
        std::string config(1024, '\0');
        for (size_t i = 0; i < config.size(); i++) config[i] = char(i * 5);
        projtest::ProjectBuilder b;
        b.DevType("KX200")
            .Tag(TAG_BUFFCFG, Bytes(map))
            .Chip(chip)
            .Buff(std::string(0x10000, '\x3C'))
            .Tag(TAG_OPTION, Bytes(opt))
            .Tag(TAG_CONFIG, config)
            .Tag(TAG_DRVTIME, Bytes(t))
            .Tag(TAG_DRVVOLTAGE, Bytes(v))
            .File(TAG_ALOGFILE, SourceFile("spinor.ko", "driver"))
            .File(TAG_FPGAFILE, SourceFile("f1.bin", "fpga"))
            .File(TAG_FPGAFILEG8, SourceFile("f8.bin", "gang8"))
            .File(TAG_APPFILE, SourceFile("app.bin", "app"));
        if (features) {
            CSerial f;
            f << CString(R"({"UIDSupport":1,"UIDEn":1,"UIDMODE":2,"ENDTYPE":0,"SwapUnits":4})");
            b.Secure(7)
                .Tag(TAG_CHECKSUMEXT, std::string(R"({"ChecksumToShow":[{"Name":"CRC","Value":"12AB"}]})") + '\0')
                .Tag(TAG_DRVFEATURES, Bytes(f));
        }
        std::string path = fsx::Join(testsupport::ProgramFolder(), "dl.kxp");
        EXPECT_EQ(b.Write(path), 0);
        return proj.LoadProject(CString(path));
    }

    CProjInfo proj;
    CProjDownload view{proj};
};

}  // namespace

TEST_F(ProjDownloadTest, GettersGiveTheLoadedRecords) {
    ASSERT_EQ(Load(true), 0);
    EXPECT_EQ(view.GetProjName(), "dl");
    EXPECT_EQ(view.GetProjDevType(), "KX200");
    for (int kind : {DLFILE_APP, DLFILE_FPGA, DLFILE_FPGA_GANG8, DLFILE_DRIVER})
        EXPECT_EQ(view.GetChipFilePath(kind), proj.m_ChipFiles.GetFile(kind)) << kind;
    EXPECT_TRUE(view.GetChipFilePath(4).IsEmpty());   // a template's checksum library is not downloaded

    CSerial a, b;
    ASSERT_TRUE(view.SerializeChipOption(a, 0x03));
    proj.m_ChipOption.Serialize(b, 0x03);
    EXPECT_EQ(Bytes(a), Bytes(b));
    EXPECT_EQ(view.GetAdapterMask(), 0x0Fu);
    EXPECT_EQ(proj.m_ChipOption.m_adapterMask, 0x0Fu);

    uint8_t block[kDrvConfigBlockSize];
    view.GetConfigBlock(block);
    EXPECT_EQ(0, memcmp(block, proj.m_SpcBuff.m_block, sizeof(block)));
    EXPECT_TRUE(view.HasDrvVoltage());
    EXPECT_TRUE(view.HasDrvTime());
    CSerial time;
    ASSERT_TRUE(view.SerializeDrvTime(time));
    CSerial expectedTime;
    proj.m_DrvTime.Serialize(expectedTime);
    EXPECT_EQ(Bytes(time), Bytes(expectedTime));
    EXPECT_EQ(view.GetSNConfigKind(), 0u);

    EXPECT_TRUE(view.HasSecurityConfig());
    CSerial sec;
    ASSERT_TRUE(view.SerializeSecurityConfig(sec));
    EXPECT_EQ(sec.GetLength(), 45u);

    EXPECT_EQ(std::string(ProjectChecksumText(view).GetString()), "0x001A2B3C   ([CRC:12AB])");

    EXPECT_TRUE(view.IsUIDSupported());
    DownloadUIDSettings uid;
    EXPECT_EQ(view.GetUIDSettings(uid), 1);
    EXPECT_EQ(uid.Enable, 1);
    EXPECT_EQ(uid.Mode, 2);
    EXPECT_EQ(uid.EndType, 0);
    EXPECT_EQ(uid.SwapUnit, 4u);

    // The block map covers the buffer in blocks of the chip's sector size.
    CSerial map;
    view.GetAlvData(map);
    ASSERT_GE(map.GetLength(), kAlvHeaderBytes);
}

TEST_F(ProjDownloadTest, WithoutFeaturesOrSecurityNothingIsOffered) {
    ASSERT_EQ(Load(false), 0);
    EXPECT_FALSE(view.HasSecurityConfig());
    EXPECT_FALSE(view.IsUIDSupported());
    DownloadUIDSettings uid;
    uid.Mode = 9;
    EXPECT_EQ(view.GetUIDSettings(uid), 0);
    EXPECT_EQ(uid.Mode, 9);
    EXPECT_EQ(std::string(ProjectChecksumText(view).GetString()), "0x001A2B3C");

    proj.Clear();
    EXPECT_TRUE(view.GetProjName().IsEmpty());
}

TEST_F(ProjDownloadTest, DeviceViewReachesTheLoadedProject) {
    projtest::FakeSecuritySolution security;
    proj.m_Services.pSecurity = &security;
    std::unique_ptr<IDeviceProject> device(NewProjDeviceView(proj));
    // Nothing of a project before a load.
    EXPECT_EQ(device->DataBuffer(), nullptr);
    EXPECT_EQ(device->Security(), nullptr);

    ASSERT_EQ(Load(false), 0);
    IDataBuffer* buffer = device->DataBuffer();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetSize(), 0x10000u);
    uint8_t first[4] = {};
    ASSERT_EQ(buffer->Read(0, first, sizeof(first)), 4);
    EXPECT_EQ(first[0], 0x3C);
    EXPECT_EQ(device->Security(), &security);
    CString name = "$PRJNAME.log";
    device->ExpandVariables(name);
    EXPECT_EQ(name, "dl.log");

    // The programmer's configuration block replaces the project's; without one it is only
    // marked present.
    proj.m_SpcBuff.m_bPresent = 0;
    device->SetDriverConfig(nullptr);
    EXPECT_EQ(proj.m_SpcBuff.m_bPresent, 1u);
    EXPECT_EQ(proj.m_SpcBuff.m_block[1], uint8_t(5));
    uint8_t block[kDrvConfigBlockSize];
    memset(block, 0xA5, sizeof(block));
    device->SetDriverConfig(block);
    EXPECT_EQ(0, memcmp(proj.m_SpcBuff.m_block, block, sizeof(block)));

    proj.Clear();
    EXPECT_EQ(device->DataBuffer(), nullptr);
    EXPECT_EQ(device->Security(), nullptr);
    proj.m_Services.pSecurity = nullptr;
}

TEST_F(ProjDownloadTest, DeviceReadsWhileProjectsLoad) {
    // A programmer's reads on one thread while another thread loads projects one after
    // the other: a read holds the project for its whole length, so it gives the image
    // whole or nothing, never a buffer being freed or half filled.
    ASSERT_EQ(Load(false), 0);
    std::unique_ptr<IDeviceProject> device(NewProjDeviceView(proj));
    std::atomic<bool> done{false};
    std::atomic<int> whole{0}, torn{0};
    std::thread reader([&] {
        std::vector<uint8_t> chunk(0x10000);
        while (!done) {
            IDataBuffer* buffer = device->DataBuffer();
            if (!buffer || buffer->Read(0, chunk.data(), chunk.size()) != int64_t(chunk.size())) {
                std::this_thread::yield();
                continue;
            }
            bool same = true;
            for (uint8_t b : chunk) same = same && b == 0x3C;
            ++(same ? whole : torn);
        }
    });
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Load(false), 0);
    // At least one read of a loaded project (bounded wait).
    for (int i = 0; i < 1000 && whole == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(whole, 0);
}

TEST_F(ProjDownloadTest, ConfigurationBlockIsNeverSeenHalfWritten) {
    // Programmers of several sites hand the PC their configuration block while other sites'
    // downloads read it: every block read is one of the blocks written, never a mix.
    ASSERT_EQ(Load(false), 0);
    std::unique_ptr<IDeviceProject> device(NewProjDeviceView(proj));
    uint8_t start[kDrvConfigBlockSize];
    memset(start, 0x11, sizeof(start));
    device->SetDriverConfig(start);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (uint8_t fill : {uint8_t(0x11), uint8_t(0xEE)})
        writers.emplace_back([&, fill] {
            uint8_t block[kDrvConfigBlockSize];
            memset(block, fill, sizeof(block));
            while (!stop) device->SetDriverConfig(block);
        });
    int mixed = 0;
    for (int i = 0; i < 20000 && mixed == 0; i++) {
        uint8_t block[kDrvConfigBlockSize];
        view.GetConfigBlock(block);
        for (uint8_t b : block)
            if (b != block[0]) { mixed++; break; }
    }
    stop = true;
    for (auto& t : writers) t.join();
    EXPECT_EQ(mixed, 0);
}
