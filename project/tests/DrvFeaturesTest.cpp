/*
 * Checks how DrvFeatures answers questions about UID support, UID settings and the security
 * solution from a JSON text, and how it makes that text itself. SetJson supplies the text for the
 * queries, while SetChipInfo supplies the chip from whose driver extension data BuildJson writes
 * one. The later tests join both halves by feeding the built text back through SetJson.
 */
#include <gtest/gtest.h>

#include "platform/Files.h"
#include "project/ChipDb.h"
#include "project/DrvFeatures.h"
#include "project/ExtData.h"
#include "project/StdMesCfg.h"
#include "tests/support/TestSupport.h"

TEST(DrvFeatures, UidSupportAndSettings) {
    // Support needs the number 1 or true; 2 and the string "1" do not count. Settings also need
    // all four members with fitting types: UIDEn may be -1, but SwapUnits is unsigned, so
    // 4294967295 passes and -4 fails the whole set.
    struct Case {
        const char* json;
        int supported;
        int settings;
        UidSettings want;
    } const cases[] = {
        {R"({"UIDSupport":1})", 1, 0, {}},
        {R"({"UIDSupport":true,"UIDEn":1,"UIDMODE":2,"ENDTYPE":0,"SwapUnits":4})", 1, 1, {1, 2, 0, 4}},
        {R"({"UIDSupport":1,"UIDEn":-1,"UIDMODE":0,"ENDTYPE":3,"SwapUnits":4294967295})", 1, 1, {-1, 0, 3, 0xFFFFFFFF}},
        {R"({"UIDSupport":0,"UIDEn":1,"UIDMODE":2,"ENDTYPE":0,"SwapUnits":4})", 0, 0, {}},
        {R"({"UIDSupport":false})", 0, 0, {}},
        {R"({"UIDSupport":2})", 0, 0, {}},
        {R"({"UIDSupport":"1"})", 0, 0, {}},
        {R"({"UIDSupport":1,"UIDEn":null,"UIDMODE":2,"ENDTYPE":0,"SwapUnits":4})", 1, 0, {}},
        {R"({"UIDSupport":1,"UIDEn":"1","UIDMODE":2,"ENDTYPE":0,"SwapUnits":4})", 1, 0, {}},
        {R"({"UIDSupport":1,"UIDEn":1,"UIDMODE":2,"ENDTYPE":0,"SwapUnits":-4})", 1, 0, {}},
        {R"({"Other":1})", 0, 0, {}},
        {R"({"UIDSupport":1)", 0, 0, {}},
        {"", 0, 0, {}},
        {"[1]", 0, 0, {}},
    };
    for (const auto& c : cases) {
        DrvFeatures f;
        f.SetJson(c.json);
        EXPECT_EQ(f.IsUIDSupported(), c.supported) << c.json;
        // The sevens show whether a refused query leaves the caller's structure entirely alone,
        // with no member filled in before the bad one was met.
        UidSettings s{7, 7, 7, 7};
        EXPECT_EQ(f.GetUIDSettings(s), c.settings) << c.json;
        UidSettings want = c.settings ? c.want : UidSettings{7, 7, 7, 7};
        EXPECT_EQ(s.nUIDEn, want.nUIDEn) << c.json;
        EXPECT_EQ(s.nUIDMode, want.nUIDMode) << c.json;
        EXPECT_EQ(s.nEndType, want.nEndType) << c.json;
        EXPECT_EQ(s.nSwapUnit, want.nSwapUnit) << c.json;
    }
}

TEST(DrvFeatures, SecuritySolution) {
    DrvFeatures f;
    // The old content must be gone after a failed query, so callers cannot mistake it for an
    // answer.
    CString name("stale");
    f.SetJson(R"({"UIDSupport":1})");
    EXPECT_FALSE(f.GetSecuritySolution(name));
    EXPECT_TRUE(name.IsEmpty());
    f.SetJson(R"({"SecuritySolution":"TpmCert"})");
    EXPECT_TRUE(f.GetSecuritySolution(name));
    EXPECT_EQ(name, "TpmCert");
    // A text that does not parse also replaces the previous one; TpmCert must not survive it.
    f.SetJson("not json");
    EXPECT_FALSE(f.GetSecuritySolution(name));
}

TEST(DrvFeatures, BuildJsonFromTheDriverExtensionData) {
    StdMesCfg mes;
    mes.strKestroPath = fsx::Join(testsupport::ProgramFolder(), "Kestro").c_str();
    fsx::MakeDirs(fsx::Join(mes.strKestroPath.str(), "bin"));
    ASSERT_TRUE(fsx::WriteFileAtomic(ExtDataPathFor(mes.strKestroPath, "nand.ko"),
                                     R"(<ChipInfoExt Algo="1"/><DrvFeatures><UIDSupport Algo="20-2F"/></DrvFeatures>)"));
    ChipInfo chip;
    chip.strAlgoFile = "nand.ko";
    struct Case {
        const StdMesCfg* settings;
        int32_t algo;
        bool supported;
    } const cases[] = {{&mes, 0x21, true}, {&mes, 0x30, false}, {nullptr, 0x21, false}};
    for (const auto& c : cases) {
        chip.nDrvParam = c.algo;
        DrvFeatures f;
        f.SetChipInfo(c.settings, chip);
        EXPECT_EQ(IsUIDSupportedByExtData(f), c.supported) << c.algo;
        CString json;
        // The result is 1 for unsupported chips too, so it says nothing about the feature.
        EXPECT_EQ(f.BuildJson(json), 1);
        EXPECT_NE(json.Find('\n'), -1) << "styled layout: one member per line";
        // A second object has no chip set, so its answer can only come from the text.
        DrvFeatures read;
        read.SetJson(json);
        EXPECT_EQ(read.IsUIDSupported(), c.supported ? 1 : 0) << json.GetString();
    }
}

TEST(DrvFeatures, GeneratedChipsAndTheirDriverExtensionData) {
    StdMesCfg mes;
    mes.strKestroPath = fsx::Join(testsupport::BuildDir(), "Kestro");
    mes.strDevType = "KX050";
    const std::pair<const char*, int> cases[] = {{"KM25Q80", 1}, {"KF39VF040", 0}};
    // One chip with UID support and one without, so a constant answer cannot pass.
    for (auto [name, supported] : cases) {
        ChipInfo chip;
        ASSERT_EQ(GetChipInfo(mes, name, name == std::string("KM25Q80") ? "SOP8-U01" : "PLCC32-U07", chip), 0) << name;
        DrvFeatures f;
        f.SetChipInfo(&mes, chip);
        CString json;
        f.BuildJson(json);
        // Puts the built text into the same object, as IsUIDSupported is to answer from the JSON.
        f.SetJson(json);
        EXPECT_EQ(f.IsUIDSupported(), supported) << name;
    }
}
