// Maintenance work on one programmer, as the site windows start it: the firmware file's
// kind and header and whether it fits a site, one site's firmware update, the SD-card
// test, the boot environment (CUbootEnv) and the 16-socket adapter's active positions.
// Every call runs on the caller's thread and blocks while the programmer works.
#pragma once
#include <cstdint>

#include "devices/sites/DevMng.h"
#include "platform/CString.h"

class CKestroDev;
struct SiteInfo;

// Firmware files: 1 for the magic "ZRKT" (programmer firmware with a header), 2 for
// "NVMP", 0 when the file cannot be read, is shorter than 32 bytes or has another magic.
enum : int { FW_KIND_NONE = 0, FW_KIND_PROGRAMMER = 1, FW_KIND_MP = 2 };
int ReadFirmwareKind(const CString& path);

// The header of a kind-1 file: version "%d.%d" (major, minor), date "%d%02d%02d" and the
// model name. Returns the 32-bit word at offset 8 (non-zero for a real version), or 0
// with only model "unknown" set when the file is not a readable kind-1 file.
uint32_t ReadFWHeader(const CString& path, CString& version, CString& model, CString& date);
// Whether a kind-1 header's model fits a site's type: "KX100" the bottom-board and
// single-socket types, "KX200" the eight-socket and eMMC types, anything else none.
bool FirmwareFitsType(const CString& model, const CString& siteType);

// Downloads the file to the site's programmer. On success the programmer restarts: its
// device is closed and the site released from the connected queue (the record's window
// pointer is cleared first, so the release leaves the window alone). The download's
// result; 1 when the record or its device is missing.
int UpdateSiteFirmware(const SitePtr& site, const CString& path);

// The programmer's SD-card test: loops 1 to 3, size 1 to 3072 MB. The verdict (0
// passed); 1 without a device.
int RunSDCardTest(CKestroDev* dev, uint32_t loops, uint32_t sizeMB);

// Sets the active positions (bit i: socket i + 1) of a 16-socket adapter; on success the
// mask is stored in the record. GANG16_NO_SITE, GANG16_NO_DEVICE, else the command's
// result.
enum : int { GANG16_NO_SITE = -1001, GANG16_NO_DEVICE = -1002 };
int SetGang16Mask(SiteInfo* site, uint32_t mask);

// One named variable of the programmer's boot environment.
class CUbootEnv {
public:
    explicit CUbootEnv(SiteInfo* site) : m_site(site) {}
    // -1 without a record or device; else the command's result, with the value the
    // programmer sent in `value` when it is 0 (value unchanged otherwise).
    int ReadEnv(const CString& name, CString& value);
    // -1 without a record or device; else the command's result. An empty value is sent as
    // a lone NUL.
    int WriteEnv(const CString& name, const CString& value);
    // The tag handler of a read: -1 for any tag but the read tag or without a context;
    // else the NUL-ended value into the context's value text, 0.
    static int OnEnvTag(CKestroDev* dev, void* context, uint32_t tag, uint32_t length, const uint8_t* data);

private:
    SiteInfo* m_site;
    CString m_value;   // the last value the programmer sent
};
