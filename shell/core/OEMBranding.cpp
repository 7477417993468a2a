/*
 * Supplies the texts, icon and pictures of the two editions, chosen by name through a factory that
 * has to be installed before the device manager creates its branding object. A picture request
 * goes from a bitmap id to an entry name, is looked up in the edition's zip archive, unpacked into
 * memory, decoded, keyed to the face grey and scaled. An archive or entry that cannot be read
 * gives a warning and an empty result, so callers must cope with empty pictures and icons.
 */
#include "shell/core/OEMBranding.h"

#include <iconv.h>
#include <stb_image.h>

#include <climits>
#include <new>

#include "devices/sites/DevMng.h"
#include "devices/sites/ModelTable.h"
#include "foundation/Utils.h"
#include "foundation/ZipArchive.h"
#include "platform/Ini.h"
#include "platform/Prompt.h"

namespace {

// Pictures and icons are small; an entry claiming more is refused as damaged.
constexpr int32_t kMaxResourceBytes = 8 * 1024 * 1024;
// 16,777,216 pixels, or 64 MiB at four bytes each. The limit applies to the requested size and to
// the decoded picture.
constexpr size_t kMaxPixels = 4096 * 4096;

// The entry of an archive by name, ignoring case, tried as UTF-8 and then as GBK.
uint32_t FindResourceEntry(ZipArchive* zip, const char* utf8Name, int& index, ZipEntry& entry) {
    uint32_t r = FindZipEntry(utf8Name, zip, &index, &entry);
    std::string gbk;
    // Only a plain "not found" leads to the second try; another archive error is kept as it is. A
    // pure ASCII name has the same bytes in GBK and is not searched twice.
    if (r == kZipNotFound && Utf8ToGbk(utf8Name, gbk) && gbk != utf8Name)
        r = FindZipEntry(gbk.c_str(), zip, &index, &entry);
    SetLastZipResult(r);
    return r;
}

// Unpacks a found entry whole into memory; false on any failure.
bool UnpackResource(ZipArchive* zip, int index, const ZipEntry& entry, std::vector<uint8_t>& out) {
    // The size comes from the archive, so it is checked before it decides the allocation. An empty
    // entry counts as a failure.
    if (entry.size <= 0 || entry.size > kMaxResourceBytes) return false;
    out.assign(size_t(entry.size), 0);
    const uint32_t r = UnzipEntry(zip, out.data(), index, uint32_t(entry.size), kUnzipToMemory);
    SetLastZipResult(r);
    return r == kZipSuccess || r == kZipMore;
}

CString MakerPacketCfgPath() {
    CString folder = GetAppDir();
    // Steps up to the parent folder: with /opt/app as the program folder, the path continues from
    // /opt.
    const int slash = folder.ReverseFind('/');
    if (slash >= 0) folder = folder.Left(slash);
    return folder + "/Kestro/packetcfg.ini";
}

}  // namespace

// --- Entry names and archives -----------------------------------------------------------

const char* GetImageEntryName(int bitmapId) {
    switch (bitmapId) {
    case 135: return "查空.bmp";
    case 136: return "擦掉.bmp";
    case 137: return "程序.bmp";
    case 138: return "读取.bmp";
    case 139: return "选择.bmp";
    case 140: return "选项.bmp";
    case 141: return "验证.bmp";
    case 142: return "编辑.bmp";
    case 144: return "非法的.bmp";
    case 146: return "安全.bmp";
    // Ids without a case of their own, such as 143, share this picture, so the result is never
    // null.
    default: return "配置.bmp";
    }
}

CString GetOEMArchivePath(const char* archive) { return GetAppDir() + "/data/" + (archive ? archive : ""); }

bool Utf8ToGbk(const std::string& utf8, std::string& gbk) {
    iconv_t cd = iconv_open("GBK", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    std::string in = utf8;
    // A GBK character takes at most two bytes and a UTF-8 one at least one, so this buffer cannot
    // run short.
    std::string out(in.size() * 2 + 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    size_t srcLeft = in.size(), dstLeft = out.size();
    const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != size_t(-1) && srcLeft == 0;
    iconv_close(cd);
    if (!ok) return false;
    // Cuts the unused tail. "查空.bmp" is 10 bytes in UTF-8, so the buffer has 24; 16 stay unused
    // and 8 remain.
    out.resize(out.size() - dstLeft);
    gbk = out;
    return true;
}

// --- Pictures ---------------------------------------------------------------------------

OEMBitmap CreateKeyedBitmap(const uint8_t* data, size_t length, int width, int height, int faceGrey) {
    if (!data || length == 0 || length > size_t(INT_MAX) || width <= 0 || height <= 0 ||
        size_t(width) * size_t(height) > kMaxPixels)
        return {};
    int w = 0, h = 0, channels = 0;
    stbi_uc* px = stbi_load_from_memory(data, int(length), &w, &h, &channels, 4);
    if (!px) return {};
    if (w <= 0 || h <= 0 || size_t(w) * size_t(h) > kMaxPixels) {
        stbi_image_free(px);
        return {};
    }
    const unsigned face = unsigned(faceGrey) & 0xFF;
    // The top-left pixel names the background colour. Pixels with the same RGB become face grey
    // wherever they are, whatever their alpha.
    const uint8_t keyR = px[0], keyG = px[1], keyB = px[2];
    std::vector<uint8_t> keyed(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        const unsigned r = px[4 * i], g = px[4 * i + 1], b = px[4 * i + 2], a = px[4 * i + 3];
        const bool isKey = r == keyR && g == keyG && b == keyB;
        uint8_t* o = &keyed[4 * i];
        // The decoder delivers RGBA and the result is BGRA. Opaque pixels are copied as they are;
        // the others are multiplied by their alpha: blue 200 at alpha 128 becomes 200 * 128 / 255
        // = 100.
        if (a == 255) {
            o[0] = uint8_t(isKey ? face : b);
            o[1] = uint8_t(isKey ? face : g);
            o[2] = uint8_t(isKey ? face : r);
        } else {
            o[0] = uint8_t(isKey ? a * face / 255 : b * a / 255);
            o[1] = uint8_t(isKey ? a * face / 255 : g * a / 255);
            o[2] = uint8_t(isKey ? a * face / 255 : r * a / 255);
        }
        o[3] = uint8_t(a);
    }
    stbi_image_free(px);

    OEMBitmap out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        const size_t sy = size_t(y) * size_t(h) / size_t(height);
        for (int x = 0; x < width; ++x) {
            // Nearest-neighbour sampling: from 48 to 16 columns, x = 5 reads column 15. Since x
            // stays below width, sx stays below w.
            const size_t sx = size_t(x) * size_t(w) / size_t(width);
            const uint8_t* s = &keyed[(sy * size_t(w) + sx) * 4];
            uint8_t* d = &out.pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = s[3];
        }
    }
    return out;
}

OEMBitmap LoadArchiveImage(const CString& archivePath, int bitmapId, int width, int height, int faceGrey) {
    ZipArchive* zip = OpenZipArchive(archivePath);
    if (!zip) {
        GetDevMng().MessageBox(MB_OK | MB_ICONWARNING, "找不到资源图片: %s", "");
        return {};
    }
    const char* entryName = GetImageEntryName(bitmapId);
    int index = -1;
    ZipEntry entry{};
    std::vector<uint8_t> data;
    const bool found = FindResourceEntry(zip, entryName, index, entry) == kZipSuccess &&
                       UnpackResource(zip, index, entry, data);
    OEMBitmap bitmap;
    if (found) bitmap = CreateKeyedBitmap(data.data(), data.size(), width, height, faceGrey);
    // Closed on success and failure alike, before any warning. An entry that unpacks but does not
    // decode returns an empty bitmap without a message.
    CloseZipArchive(zip);
    if (!found) GetDevMng().MessageBox(MB_OK | MB_ICONWARNING, "找不到资源图片: %s", entryName);
    return bitmap;
}

std::vector<uint8_t> LoadArchiveIcon(const CString& archivePath) {
    std::vector<uint8_t> data;
    bool ok = false;
    if (ZipArchive* zip = OpenZipArchive(archivePath)) {
        int index = -1;
        ZipEntry entry{};
        ok = FindResourceEntry(zip, kPartnerIconEntry, index, entry) == kZipSuccess &&
             UnpackResource(zip, index, entry, data);
        CloseZipArchive(zip);
    }
    if (!ok) {
        GetDevMng().MessageBox(MB_OK | MB_ICONWARNING, "找不到图标文件");
        // A failed unpack may leave a sized buffer behind, which must not pass for an icon.
        data.clear();
    }
    return data;
}

// --- The editions -----------------------------------------------------------------------

COEMNv::COEMNv() : COEMBranding(kMakerName) {}

OEMIcon COEMNv::GetIcon() {
    OEMIcon icon;
    icon.programIcon = true;
    return icon;
}

int COEMNv::GetContactInfo(OEMContactInfo& info) {
    info.productName = GetVersionText();
    info.webAddress = "https://www.norvane.example";
    info.mailAddress = "support@norvane.example";
    info.postalAddress =
        " Norvane Programming Systems\r\n"
        " 18 Harbour Road, Building 4\r\n"
        " Tel: +00 20 5550 0100\r\n"
        " Fax: +00 20 5550 0101\r\n";
    return 1;
}

CString COEMNv::GetVersionText() {
    // Without a BuildVer entry the default is empty and the text ends after "Version ".
    const CString build = GetProfileString(MakerPacketCfgPath().str(), "Version", "BuildVer", "");
    return CString::Formatted("Tessaro-Norvane Build Version %s", build.GetString());
}

OEMBitmap COEMNv::GetImage(int bitmapId, int width, int height) {
    return LoadArchiveImage(GetOEMArchivePath(kMakerArchive), bitmapId, width, height, GetFaceGrey());
}

COEMQv::COEMQv() : COEMBranding(kOEMPartnerName) {}

OEMIcon COEMQv::GetIcon() {
    OEMIcon icon;
    icon.iconFile = LoadArchiveIcon(GetOEMArchivePath(kPartnerArchive));
    return icon;
}

int COEMQv::GetContactInfo(OEMContactInfo& info) {
    info.productName = GetVersionText();
    info.mailAddress = "sales@quorvel.example";
    info.webAddress = "https://www.quorvel.example";
    info.postalAddress =
        " Quorvel Electronics Co., Ltd.\r\n"
        " Tel: +00 21 5550 0200\r\n";
    return 1;
}

CString COEMQv::GetVersionText() {
    CString version = GetBuildVersion();
    // The position is fixed, not searched for: "10.57" becomes "10.2.57". A different layout of
    // the build version would put the insert elsewhere.
    version.Insert(3, "2.");
    return CString::Formatted("Tessaro-Quorvel Build Version %s", version.GetString());
}

OEMBitmap COEMQv::GetImage(int bitmapId, int width, int height) {
    return LoadArchiveImage(GetOEMArchivePath(kPartnerArchive), bitmapId, width, height, GetFaceGrey());
}

// --- Creation ---------------------------------------------------------------------------

COEMBranding* CreateOEMBranding(const char* name) {
    // Only an exact match selects the partner edition; other names fall through to the maker's.
    // The result is null when memory runs out.
    if (CString(name) == kOEMPartnerName) return new (std::nothrow) COEMQv;
    return new (std::nothrow) COEMNv;
}

void InstallOEMBranding() {
    // Only registers the function; the object is made later, when the factory is called with a
    // name.
    COEMBase::SetFactory([](const char* name) -> COEMBase* { return CreateOEMBranding(name); });
}

// Gives null when the object is not a COEMBranding, so the result needs a check.
COEMBranding* AsBranding(COEMBase* oem) { return dynamic_cast<COEMBranding*>(oem); }

CString FormatMainTitle(COEMBranding& oem, const CString& customTitle) {
    // No separator is added before customTitle: version text "V 1", title " Lab" and build "10.57"
    // give "V 1 Lab-GUI 10.57".
    return oem.GetVersionText() + customTitle + "-GUI " + oem.GetBuildVersion();
}
