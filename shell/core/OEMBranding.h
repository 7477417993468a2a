// The edition's branding as the shell shows it: window title and icon, toolbar pictures,
// the product version banner and the About box's contact data. The maker's edition
// (`COEMNv`, "Norvane") and the partner's (`COEMQv`, "Quorvel") extend the device layer's
// branding object (devices/sites/OEM.h: name and build version); InstallOEMBranding makes
// the device manager create these. Pictures come from the edition's resource archive
// "<program folder>/data/Norv.ares" or "Quor.ares", decoded from memory. Headless: the UI
// turns the pictures and the icon bytes into its own images. Used on the GUI thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/sites/OEM.h"
#include "platform/CString.h"

struct OEMContactInfo {
    CString productName;    // the version banner
    CString webAddress;
    CString mailAddress;    // support (maker) or sales (partner)
    CString postalAddress;  // lines each starting with a blank and ending "\r\n"
};

// A picture: width x height pixels, top row first, 4 bytes each in the order B, G, R, A,
// colours already multiplied by alpha. Empty when there is none.
struct OEMBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    bool IsNull() const { return pixels.empty(); }
};

// The window icon: the program's own, or the bytes of an icon file from the archive.
// Neither: no icon (the window keeps its class icon).
struct OEMIcon {
    bool programIcon = false;
    std::vector<uint8_t> iconFile;
    bool IsNull() const { return !programIcon && iconFile.empty(); }
};

constexpr const char* kPartnerArchive = "Quor.ares";
constexpr const char* kMakerArchive = "Norv.ares";
constexpr const char* kPartnerIconEntry = "Icon.ico";
// The grey level of button faces when the UI does not say otherwise.
constexpr int kDefaultFaceGrey = 240;

class COEMBranding : public COEMBase {
public:
    using COEMBase::COEMBase;

    virtual OEMIcon GetIcon() = 0;
    // 1 when filled.
    virtual int GetContactInfo(OEMContactInfo& info) = 0;
    // The product version banner.
    virtual CString GetVersionText() = 0;
    // The toolbar picture of a job bitmap id at width x height; empty on failure (the
    // operator has been told).
    virtual OEMBitmap GetImage(int bitmapId, int width, int height) = 0;

    // The grey level (red component) of the UI's button faces, for keyed pixels.
    void SetFaceGrey(int grey) { m_faceGrey = grey; }
    int GetFaceGrey() const { return m_faceGrey; }

private:
    int m_faceGrey = kDefaultFaceGrey;
};

// The maker's edition.
class COEMNv : public COEMBranding {
public:
    COEMNv();
    OEMIcon GetIcon() override;
    int GetContactInfo(OEMContactInfo& info) override;
    // "Tessaro-Norvane Build Version %s" with [Version] BuildVer of the programmer
    // software's packetcfg.ini: "Kestro/packetcfg.ini" beside the program folder.
    CString GetVersionText() override;
    OEMBitmap GetImage(int bitmapId, int width, int height) override;
};

// The partner's edition.
class COEMQv : public COEMBranding {
public:
    COEMQv();
    // "Icon.ico" of the partner's archive.
    OEMIcon GetIcon() override;
    int GetContactInfo(OEMContactInfo& info) override;
    // "Tessaro-Quorvel Build Version %s" with the build version, "2." inserted at
    // character 3 (appended to a shorter one).
    CString GetVersionText() override;
    OEMBitmap GetImage(int bitmapId, int width, int height) override;
};

// The branding object of a brand name: "Quorvel" the partner's, "Norvane" and every other
// name (compared with case) the maker's. Null when out of memory.
COEMBranding* CreateOEMBranding(const char* name);
// Makes COEMBase::CreateOEM (the device manager's) create the objects above.
void InstallOEMBranding();
// The branding object a COEMBase is, or null.
COEMBranding* AsBranding(COEMBase* oem);

// The main window's title: banner + custom title + "-GUI " + build version.
CString FormatMainTitle(COEMBranding& oem, const CString& customTitle);

// The archive entry holding the picture of a job bitmap id (UTF-8).
const char* GetImageEntryName(int bitmapId);
// "<program folder>/data/<archive>".
CString GetOEMArchivePath(const char* archive);

// Opens an archive, finds the picture of a bitmap id (its name ignoring case, as UTF-8 and
// then as GBK), unpacks it into memory and makes the keyed bitmap. Any failure shows
// "找不到资源图片: %s" with the entry name (empty when the archive did not open) and gives
// an empty bitmap.
OEMBitmap LoadArchiveImage(const CString& archivePath, int bitmapId, int width, int height,
                           int faceGrey = kDefaultFaceGrey);
// Decodes an image (PNG and the other formats stb_image reads) and keys it: pixels of the
// top-left pixel's colour become the face grey (scaled by their alpha); colours are
// multiplied by alpha; the result is stretched (nearest pixel) to width x height.
OEMBitmap CreateKeyedBitmap(const uint8_t* data, size_t length, int width, int height, int faceGrey);
// The bytes of "Icon.ico" in an archive, unpacked in memory; empty after showing
// "找不到图标文件" on any failure.
std::vector<uint8_t> LoadArchiveIcon(const CString& archivePath);

// UTF-8 to GBK; false when the text has no GBK form.
bool Utf8ToGbk(const std::string& utf8, std::string& gbk);
