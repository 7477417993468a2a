// The firmware file checks of a firmware update and the boot-environment tag handler,
// without a programmer (the windows' tests run them against progsim sites).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "devices/link/Tags.h"
#include "devices/sites/SiteMaintenance.h"
#include "devices/SiteInfo.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

// Binary mode keeps header bytes from being changed as line ends. The temporary stream closes at
// the end of its statement, so the file is complete before the caller opens the returned path. An
// existing file of that name is replaced, which lets the tests reuse names such as a.fwm.
std::string WriteFile(const char* name, const std::string& bytes) {
    const std::string path = fsx::Join(testsupport::ProgramFolder(), name);
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}
// The 32 bytes start as zeros, so a short model ends at a NUL that is not copied. From offset 18
// there is room for 14 model bytes; a longer one would make memcpy write past the string. The
// magic needs at least four characters.
std::string Header(const char* magic, const char* model) {
    std::string h(32, '\0');
    std::memcpy(h.data(), magic, 4);
    h[8] = 3;     // minor
    h[9] = 2;     // major
    h[12] = 9;    // day
    h[13] = 11;   // month
    h[14] = 124;  // 2024
    std::memcpy(h.data() + 18, model, std::strlen(model));
    return h;
}

TEST(FirmwareFile, KindComesFromTheMagicOfAFullHeader) {
    EXPECT_EQ(ReadFirmwareKind(WriteFile("a.fwm", Header("ZRKT", "KX200")).c_str()), FW_KIND_PROGRAMMER);
    EXPECT_EQ(ReadFirmwareKind(WriteFile("b.bin", Header("NVMP", "")).c_str()), FW_KIND_MP);
    // One wrong letter in the magic gives no kind, although the extension and the model are the
    // same as in the first case.
    EXPECT_EQ(ReadFirmwareKind(WriteFile("c.fwm", Header("ZRKX", "KX200")).c_str()), FW_KIND_NONE);
    // 31 bytes is one short of a full header, so even the right magic does not count.
    EXPECT_EQ(ReadFirmwareKind(WriteFile("d.fwm", Header("ZRKT", "KX200").substr(0, 31)).c_str()), FW_KIND_NONE);
    EXPECT_EQ(ReadFirmwareKind(fsx::Join(testsupport::ProgramFolder(), "none.fwm").c_str()), FW_KIND_NONE);
}

TEST(FirmwareFile, HeaderTexts) {
    CString version, model, date;
    // The result packs major 2 into the high byte and minor 3 into the low byte. The year byte
    // counts from 1900, so 124 gives the 2024 in the date text.
    EXPECT_EQ(ReadFWHeader(WriteFile("a.fwm", Header("ZRKT", "KX200")).c_str(), version, model, date), 0x0203u);
    EXPECT_EQ(version, "2.3");
    EXPECT_EQ(model, "KX200");
    EXPECT_EQ(date, "20241109");
    // A model of the full 14 bytes ends with the header.
    EXPECT_NE(ReadFWHeader(WriteFile("b.fwm", Header("ZRKT", "ABCDEFGHIJKLMN")).c_str(), version, model, date), 0u);
    EXPECT_EQ(model, "ABCDEFGHIJKLMN");
    // ReadFirmwareKind knows this magic, but the header reader returns 0 for it and overwrites the
    // model left by the previous call.
    EXPECT_EQ(ReadFWHeader(WriteFile("c.bin", Header("NVMP", "KX200")).c_str(), version, model, date), 0u);
    EXPECT_EQ(model, "unknown");
}

// The fit is case-sensitive and not symmetric: KX200 firmware fits a KX300 site, while the model
// KX300 does not fit even its own type. An empty type accepts KX100 but not "unknown".
TEST(FirmwareFile, ModelFitsTheSiteTypes) {
    const struct {
        const char* Model;
        const char* Type;
        bool Fits;
    } cases[] = {
        {"KX100", "KX100", true},  {"KX100", "KZ10", true},   {"KX100", "", true},       {"KX100", "KX200", false},
        {"KX200", "KX200", true},  {"KX200", "KX200C", true}, {"KX200", "KX300", true},  {"KX200", "KX100", false},
        {"kx200", "KX200", false}, {"KX300", "KX300", false}, {"unknown", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(FirmwareFitsType(c.Model, c.Type), c.Fits) << c.Model << " on " << c.Type;
}

TEST(UbootEnv, WithoutSiteOrDeviceNothingIsSent) {
    CString value = "kept";
    CUbootEnv none(nullptr);
    EXPECT_EQ(none.ReadEnv("a", value), -1);
    EXPECT_EQ(none.WriteEnv("a", "b"), -1);
    SiteInfo site;
    CUbootEnv noDevice(&site);
    EXPECT_EQ(noDevice.ReadEnv("a", value), -1);
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(SetGang16Mask(nullptr, 1), GANG16_NO_SITE);
    EXPECT_EQ(SetGang16Mask(&site, 1), GANG16_NO_DEVICE);
    // A refused call must not leave the mask in the record, or the site would show a setting its
    // programmer never got.
    EXPECT_EQ(site.Gang16Mask, 0u);
}

TEST(UbootEnv, TheTagHandlerTakesOnlyTheReadTagAndStopsAtTheNul) {
    SiteInfo site;
    CUbootEnv env(&site);
    // The NUL at index 4 has one more byte behind it, so the full length of 6 reaches past the end
    // of the text.
    const uint8_t text[] = {'1', '0', '.', '0', 0, 'x'};
    EXPECT_EQ(CUbootEnv::OnEnvTag(nullptr, &env, kTagEnvWrite, sizeof(text), text), -1);
    EXPECT_EQ(CUbootEnv::OnEnvTag(nullptr, nullptr, kTagEnvRead, sizeof(text), text), -1);
    EXPECT_EQ(CUbootEnv::OnEnvTag(nullptr, &env, kTagEnvRead, sizeof(text), text), 0);
    // Without a NUL the length ends the value.
    EXPECT_EQ(CUbootEnv::OnEnvTag(nullptr, &env, kTagEnvRead, 2, text), 0);
}

}  // namespace
