// The reference master-card library: bound by name, it writes an image that the image
// reader takes whole and that builds an option stream.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "foundation/Serial.h"
#include "platform/Files.h"
#include "plugins/zembrin/Zembrin.h"
#include "project/emmc/EMMCProject.h"
#include "project/emmc/ImgFile.h"
#include "project/tests/EMMCFixture.h"

namespace {

TEST(Zembrin, ImageReadsBack) {
    // RTLD_LOCAL keeps the library's names out of the global scope, so each function is fetched
    // through dlsym.
    void* lib = dlopen((testsupport::BuildDir() + "/bin/libzembrin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto setChip = reinterpret_cast<decltype(&NV_SetChipInfo)>(dlsym(lib, "NV_SetChipInfo"));
    auto make = reinterpret_cast<decltype(&NV_MMake)>(dlsym(lib, "NV_MMake"));
    // These three only have to be exported; the test never calls them.
    for (const char* name : {"NV_SeteMMCLog", "NV_SeteMMCProgress", "NV_SetIProg"}) EXPECT_NE(dlsym(lib, name), nullptr);
    ASSERT_TRUE(setChip && make);

    const std::string bin = emmctest::Path("user.bin"), image = emmctest::Path("mcard.emimg");
    // 0x18000 bytes make two chunks, 0x10000 and 0x8000 long. The second starts at sector 0x10000
    // / 512 = 128.
    std::string data(0x18000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    ASSERT_TRUE(fsx::WriteFileAtomic(bin, data));
    const std::string json = R"({"Platform":"SeperatedBin","Files":[{"FilePath":")" + bin +
                             R"(","LoadAddr":"0","Partition":"USER"}],"NVMBN":""})";
    // The order matters: NV_MMake fails until NV_SetChipInfo has been called.
    EXPECT_NE(make(json.c_str(), image.c_str()), 0);  // no chip information yet
    ASSERT_EQ(setChip(R"({"Name":"KXE8G","Adapter":"BGA153"})"), 0);
    ASSERT_EQ(make(json.c_str(), image.c_str()), 0);

    uint8_t card[kImgCardRecordSize];
    ImgDeviceConfig config;
    ImgPartitionList parts;
    CSerial extra;
    CImgFile file(image);
    ASSERT_EQ(file.Read(card, config, parts, extra), 0);
    EXPECT_EQ(config.flags, 0x1F7u);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].code, 0u);
    ASSERT_EQ(parts[0].chunks.size(), 2u);
    EXPECT_EQ(parts[0].chunks[1].firstSector, 128u);
    EXPECT_EQ(parts[0].chunks[1].value, 0x8000u);
    ASSERT_EQ(extra.GetLength(), 56u);
    uint32_t sum = 0;
    // Summing as unsigned char matters, since plain char may be signed and would subtract bytes
    // from 0x80 up.
    for (unsigned char c : data) sum += c;
    uint8_t user[7];
    extra.SerialOutBuff(7, user);
    EXPECT_EQ(user[1], 1);
    // Bytes 3 to 6 hold the data sum, lowest byte first. The data is 384 runs of all 256 byte
    // values, so the sum is 384 * 32640 = 0xBF4000. The top byte is cast before its shift to stay
    // clear of the sign bit.
    EXPECT_EQ(uint32_t(user[3] | user[4] << 8 | user[5] << 16 | uint32_t(user[6]) << 24), sum);

    EMMCImageContext ctx;
    CSerial options;
    ASSERT_EQ(BuildEMMCImage(ctx, options, image), 0);
    EXPECT_EQ(ctx.checksumTotal, sum);
    CeMMCOption o;
    // Success is 1 here, not 0 as in the calls above.
    ASSERT_EQ(o.Deserialize(options), 1);
    EXPECT_EQ(o.m_chunkCount, 2u);
    // The two function pointers are invalid from here on.
    dlclose(lib);
}

}  // namespace
