#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/Prompt.h"
#include "shell/core/OEMBranding.h"
#include "tests/support/TestSupport.h"
#include "tests/support/zip/ZipFixture.h"

namespace fs = std::filesystem;

namespace {

struct Rgba { uint8_t r, g, b, a; };
struct Bgra {
    uint8_t b, g, r, a;
    bool operator==(const Bgra& o) const { return b == o.b && g == o.g && r == o.r && a == o.a; }
};
std::ostream& operator<<(std::ostream& os, const Bgra& p) {
    return os << "B" << int(p.b) << " G" << int(p.g) << " R" << int(p.r) << " A" << int(p.a);
}

void AppendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

// A PNG of w x h pixels, row by row.
std::string Png(int w, int h, const std::vector<Rgba>& pixels) {
    std::string out;
    stbi_write_png_to_func(AppendBytes, &out, w, h, 4, pixels.data(), w * 4);
    return out;
}

Bgra PixelAt(const OEMBitmap& b, int x, int y) {
    const uint8_t* p = &b.pixels[(size_t(y) * size_t(b.width) + size_t(x)) * 4];
    return {p[0], p[1], p[2], p[3]};
}

OEMBitmap Keyed(const std::string& png, int w, int h, int face) {
    return CreateKeyedBitmap(reinterpret_cast<const uint8_t*>(png.data()), png.size(), w, h, face);
}

// Catches what the operator would be told.
class RecordingPrompt : public IPrompt {
public:
    RecordingPrompt() { SetPrompt(this); }
    ~RecordingPrompt() override { SetPrompt(nullptr); }
    int Ask(unsigned, const std::string& text) override {
        texts.push_back(text);
        return IDOK;
    }
    std::vector<std::string> texts;
};

// Points the program folder elsewhere for one test.
class ProgramFolderAt {
public:
    explicit ProgramFolderAt(const std::string& folder) : m_old(testsupport::ProgramFolder()) {
        fs::create_directories(folder + "/data");
        setenv("TESSARO_HOME", folder.c_str(), 1);
    }
    ~ProgramFolderAt() { setenv("TESSARO_HOME", m_old.c_str(), 1); }

private:
    std::string m_old;
};

class OEMFactory : public ::testing::Test {
protected:
    void SetUp() override { InstallOEMBranding(); }
    void TearDown() override { COEMBase::SetFactory({}); }
};

std::string GbkOf(const char* utf8) {
    std::string gbk;
    EXPECT_TRUE(Utf8ToGbk(utf8, gbk)) << utf8;
    return gbk;
}

}  // namespace

// The brand name picks the edition with case; every other name gives the maker's.
TEST_F(OEMFactory, NameFallback) {
    struct Case { const char* name; const char* brand; bool partner; };
    const Case cases[] = {
        {"Norvane", "Norvane", false}, {"Quorvel", "Quorvel", true},
        {"norvane", "Norvane", false}, {"QUORVEL", "Norvane", false},
        {"Quorvel ", "Norvane", false}, {"", "Norvane", false}, {nullptr, "Norvane", false},
    };
    for (const auto& c : cases) {
        std::unique_ptr<COEMBase> oem(COEMBase::CreateOEM(c.name));
        ASSERT_NE(oem, nullptr);
        EXPECT_EQ(oem->GetName(), c.brand) << (c.name ? c.name : "(null)");
        COEMBranding* branding = AsBranding(oem.get());
        ASSERT_NE(branding, nullptr);
        EXPECT_EQ(dynamic_cast<COEMQv*>(branding) != nullptr, c.partner);
        EXPECT_EQ(dynamic_cast<COEMNv*>(branding) != nullptr, !c.partner);
    }
}

TEST(OEMBranding, EntryMap) {
    struct Case { int id; const char* entry; };
    const Case cases[] = {
        {135, "查空.bmp"}, {136, "擦掉.bmp"}, {137, "程序.bmp"}, {138, "读取.bmp"},
        {139, "选择.bmp"}, {140, "选项.bmp"}, {141, "验证.bmp"}, {142, "编辑.bmp"},
        {144, "非法的.bmp"}, {146, "安全.bmp"},
        // Info, Config and eMMC Config, ids that are no job's and anything else
        {143, "配置.bmp"}, {145, "配置.bmp"}, {149, "配置.bmp"}, {0, "配置.bmp"}, {-1, "配置.bmp"},
    };
    for (const auto& c : cases) EXPECT_STREQ(GetImageEntryName(c.id), c.entry) << c.id;
}

// Each pixel against the key colour (the top-left pixel's) and its alpha.
TEST(OEMBranding, KeyPixelTable) {
    struct Case {
        const char* what;
        int face;
        std::vector<Rgba> pixels;  // 1 row; the first is the key
        std::vector<Bgra> want;
    };
    const Rgba key{10, 20, 30, 255};
    const Case cases[] = {
        {"opaque key, opaque colour", 240,
         {key, {200, 100, 50, 255}},
         {{240, 240, 240, 255}, {50, 100, 200, 255}}},
        {"half-transparent key and colour", 240,
         {key, {10, 20, 30, 128}, {200, 100, 50, 128}},
         {{240, 240, 240, 255}, {120, 120, 120, 128}, {25, 50, 100, 128}}},
        {"transparent pixels become 0", 200,
         {key, {255, 255, 255, 0}, {10, 20, 30, 0}},
         {{200, 200, 200, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        // a fully transparent top-left pixel: its colour is keyed at alpha 0 (to 0), but an
        // opaque pixel of the same colour still gets the face grey
        {"transparent key", 240,
         {{0, 0, 0, 0}, {0, 0, 0, 255}, {0, 0, 0, 64}, {9, 9, 9, 0}, {0, 0, 0, 0}},
         {{0, 0, 0, 0}, {240, 240, 240, 255}, {60, 60, 60, 64}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        {"face level from the low byte only", 0x1F0,
         {key, key}, {{0xF0, 0xF0, 0xF0, 255}, {0xF0, 0xF0, 0xF0, 255}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int w = int(c.pixels.size());
        const OEMBitmap b = Keyed(Png(w, 1, c.pixels), w, 1, c.face);
        ASSERT_FALSE(b.IsNull());
        ASSERT_EQ(b.pixels.size(), size_t(w) * 4);
        for (int x = 0; x < w; ++x) EXPECT_EQ(PixelAt(b, x, 0), c.want[size_t(x)]) << "pixel " << x;
    }
}

// Stretching takes the nearest pixel both ways; bad input gives no bitmap.
TEST(OEMBranding, StretchAndFailures) {
    const Rgba a{1, 2, 3, 255}, b{40, 50, 60, 255}, c{70, 80, 90, 255}, d{100, 110, 120, 255};
    const std::string png2x2 = Png(2, 2, {a, b, c, d});
    const OEMBitmap big = Keyed(png2x2, 4, 4, 240);
    ASSERT_EQ(big.width, 4);
    ASSERT_EQ(big.height, 4);
    const Bgra face{240, 240, 240, 255}, pb{60, 50, 40, 255}, pc{90, 80, 70, 255}, pd{120, 110, 100, 255};
    const Bgra wantBig[4][4] = {{face, face, pb, pb}, {face, face, pb, pb}, {pc, pc, pd, pd}, {pc, pc, pd, pd}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(PixelAt(big, x, y), wantBig[y][x]) << x << "," << y;

    std::vector<Rgba> px16;
    for (int i = 0; i < 16; ++i) px16.push_back({uint8_t(i), uint8_t(i), uint8_t(100 + i), 255});
    const OEMBitmap small = Keyed(Png(4, 4, px16), 2, 1, 240);
    ASSERT_EQ(small.pixels.size(), 8u);
    EXPECT_EQ(PixelAt(small, 0, 0), (Bgra{240, 240, 240, 255}));
    EXPECT_EQ(PixelAt(small, 1, 0), (Bgra{102, 2, 2, 255}));

    const std::string junk = "not an image at all";
    EXPECT_TRUE(Keyed(junk, 54, 32, 240).IsNull());
    EXPECT_TRUE(Keyed(png2x2.substr(0, png2x2.size() / 2), 54, 32, 240).IsNull());
    EXPECT_TRUE(Keyed(png2x2, 0, 32, 240).IsNull());
    EXPECT_TRUE(Keyed(png2x2, 54, -1, 240).IsNull());
    EXPECT_TRUE(CreateKeyedBitmap(nullptr, 10, 54, 32, 240).IsNull());
}

// The partner's banner: "2." goes in at character 3, or at the end of a shorter version.
TEST(OEMBranding, ShortPartnerVersion) {
    struct Case { const char* build; const char* shown; };
    const Case cases[] = {
        {"", "2."}, {"7", "72."}, {"ab", "ab2."}, {"1.5", "1.52."}, {"V1.05.3", "V1.2.05.3"},
    };
    COEMQv qv;
    for (const auto& c : cases) {
        qv.SetBuildVersion(c.build);
        EXPECT_EQ(qv.GetVersionText(), CString("Tessaro-Quorvel Build Version ") + c.shown) << c.build;
    }
}

// The maker's banner reads packetcfg.ini beside the program folder; the title puts banner,
// custom title and build version together.
TEST(OEMBranding, BannerAndTitle) {
    const std::string root = testsupport::ProgramFolder() + "/bench";
    ProgramFolderAt at(root + "/Tessaro");
    COEMNv nv;
    nv.SetBuildVersion("B-17");
    EXPECT_EQ(nv.GetVersionText(), "Tessaro-Norvane Build Version ");  // no packetcfg.ini
    fs::create_directories(root + "/Kestro");
    std::ofstream(root + "/Kestro/packetcfg.ini") << "[Version]\r\nBuildVer=7.01.22\r\n";
    EXPECT_EQ(nv.GetVersionText(), "Tessaro-Norvane Build Version 7.01.22");
    EXPECT_EQ(FormatMainTitle(nv, " - Line 3"), "Tessaro-Norvane Build Version 7.01.22 - Line 3-GUI B-17");

    COEMQv qv;
    qv.SetBuildVersion("1.07");
    EXPECT_EQ(FormatMainTitle(qv, ""), "Tessaro-Quorvel Build Version 1.02.7-GUI 1.07");

    for (COEMBranding* oem : {static_cast<COEMBranding*>(&nv), static_cast<COEMBranding*>(&qv)}) {
        OEMContactInfo info;
        ASSERT_EQ(oem->GetContactInfo(info), 1);
        EXPECT_EQ(info.productName, oem->GetVersionText());
        EXPECT_FALSE(info.webAddress.IsEmpty());
        EXPECT_NE(info.mailAddress.Find('@'), -1);
        // every postal line starts with a blank and ends with CR LF
        const std::string postal = info.postalAddress.str();
        ASSERT_FALSE(postal.empty());
        for (size_t at = 0; at < postal.size();) {
            const size_t end = postal.find("\r\n", at);
            ASSERT_NE(end, std::string::npos) << postal;
            EXPECT_EQ(postal[at], ' ') << postal;
            at = end + 2;
        }
    }
}

// Entry names stored as UTF-8 or as GBK are both found, ignoring the case of their letters.
TEST(OEMBranding, GbkAndUtf8EntryNames) {
    const std::string picture = Png(2, 1, {{255, 0, 255, 255}, {1, 2, 3, 255}});
    const std::string data = testsupport::ProgramFolder() + "/data/";
    ASSERT_TRUE(testsupport::WriteZipFixture(data + "utf8.ares", {
        {"程序.BMP", picture, true, 0x5A8C6000, 0, "", true},
        {"配置.bmp", picture, true, 0x5A8C6000, 0, "", true},
    }));
    ASSERT_TRUE(testsupport::WriteZipFixture(data + "gbk.ares", {
        {GbkOf("程序.Bmp"), picture},
        {GbkOf("配置.bmp"), picture},
    }));
    RecordingPrompt prompt;
    for (const char* archive : {"utf8.ares", "gbk.ares"}) {
        SCOPED_TRACE(archive);
        for (int id : {137, 145, 149}) {
            const OEMBitmap b = LoadArchiveImage(GetOEMArchivePath(archive), id, 4, 2, 200);
            ASSERT_FALSE(b.IsNull()) << id;
            EXPECT_EQ(PixelAt(b, 0, 0), (Bgra{200, 200, 200, 255}));
            EXPECT_EQ(PixelAt(b, 3, 1), (Bgra{3, 2, 1, 255}));
        }
        // an entry the archive lacks
        EXPECT_TRUE(LoadArchiveImage(GetOEMArchivePath(archive), 141, 4, 2).IsNull());
    }
    EXPECT_EQ(prompt.texts, (std::vector<std::string>{"找不到资源图片: 验证.bmp", "找不到资源图片: 验证.bmp"}));
}

// A missing archive, a damaged one and an entry that is no picture.
TEST(OEMBranding, MissingAndDamagedResources) {
    const std::string data = testsupport::ProgramFolder() + "/data/";
    RecordingPrompt prompt;
    EXPECT_TRUE(LoadArchiveImage(GetOEMArchivePath("absent.ares"), 137, 54, 32).IsNull());
    EXPECT_EQ(prompt.texts, std::vector<std::string>{"找不到资源图片: "});

    std::string bytes = testsupport::ZipFixtureBytes(data + "scratch", {
        {"程序.bmp", std::string(3000, 'p'), true, 0x5A8C6000, 0, "", true},
        {"配置.bmp", "no picture here", true, 0x5A8C6000, 0, "", true},
    });
    std::ofstream(data + "damaged.ares", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(data + "nopicture.ares", std::ios::binary) << bytes;

    prompt.texts.clear();
    EXPECT_TRUE(LoadArchiveImage(GetOEMArchivePath("damaged.ares"), 137, 54, 32).IsNull());
    EXPECT_EQ(prompt.texts, std::vector<std::string>{"找不到资源图片: "});
    // found and unpacked but not decodable: no picture and nothing to tell
    prompt.texts.clear();
    EXPECT_TRUE(LoadArchiveImage(GetOEMArchivePath("nopicture.ares"), 145, 54, 32).IsNull());
    EXPECT_TRUE(prompt.texts.empty());

    // the partner's icon from an archive without one
    COEMQv qv;
    ProgramFolderAt at(testsupport::ProgramFolder() + "/empty");
    EXPECT_TRUE(qv.GetIcon().IsNull());
    EXPECT_EQ(prompt.texts, std::vector<std::string>{"找不到图标文件"});
}

// The archives the build packs: every toolbar picture of both editions, and the icons.
TEST(OEMBranding, BuiltEditionArchives) {
    for (const char* archive : {kMakerArchive, kPartnerArchive}) {
        fs::copy_file(testsupport::BuildDir() + "/bin/data/" + archive,
                      testsupport::ProgramFolder() + "/data/" + archive, fs::copy_options::overwrite_existing);
    }
    RecordingPrompt prompt;
    COEMNv nv;
    COEMQv qv;
    nv.SetFaceGrey(212);
    for (int id : {135, 136, 137, 138, 139, 140, 141, 142, 144, 145, 146}) {
        const OEMBitmap n = nv.GetImage(id, 54, 32);
        const OEMBitmap q = qv.GetImage(id, 54, 32);
        ASSERT_FALSE(n.IsNull()) << id;
        ASSERT_FALSE(q.IsNull()) << id;
        EXPECT_EQ(n.pixels.size(), 54u * 32u * 4u);
        EXPECT_EQ(q.width, 54);
        EXPECT_EQ(q.height, 32);
        // the maker's background is an opaque key colour, the partner's a transparent one
        EXPECT_EQ(PixelAt(n, 0, 0), (Bgra{212, 212, 212, 255})) << id;
        EXPECT_EQ(PixelAt(q, 0, 0), (Bgra{0, 0, 0, 0})) << id;
        EXPECT_EQ(PixelAt(n, 27, 15).a, 255) << id;  // the chip in the middle
    }
    EXPECT_TRUE(prompt.texts.empty());

    EXPECT_TRUE(nv.GetIcon().programIcon);
    const OEMIcon icon = qv.GetIcon();
    EXPECT_FALSE(icon.programIcon);
    ASSERT_GE(icon.iconFile.size(), 22u);
    EXPECT_EQ(std::vector<uint8_t>(icon.iconFile.begin(), icon.iconFile.begin() + 4),
              (std::vector<uint8_t>{0, 0, 1, 0}));
}

// Damaged edition archives and pictures: the loader gives a whole picture or none, and
// reads and writes nothing out of bounds (the sanitizer build runs this too).
TEST(OEMBranding, FuzzDamagedEditionArchive) {
    std::ifstream in(testsupport::BuildDir() + "/bin/data/" + kPartnerArchive, std::ios::binary);
    const std::string base((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(base.empty());
    const std::string path = testsupport::ProgramFolder() + "/data/fuzz.ares";
    RecordingPrompt prompt;
    std::mt19937 rng(7);
    int pictures = 0;
    const int rounds = 1500;
    for (int round = 0; round < rounds; ++round) {
        std::string bytes = base;
        const int edits = 1 + int(rng() % 4);
        for (int k = 0; k < edits; ++k) bytes[rng() % bytes.size()] = char(rng());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        const int id = 135 + int(rng() % 12);
        const OEMBitmap b = LoadArchiveImage(CString(path.c_str()), id, 54, 32);
        if (!b.IsNull()) {
            ++pictures;
            EXPECT_EQ(b.width, 54);
            EXPECT_EQ(b.height, 32);
            EXPECT_EQ(b.pixels.size(), 54u * 32u * 4u);
        }
    }
    // damage elsewhere in the archive leaves the picture asked for readable
    EXPECT_GT(pictures, rounds / 10);
}
