/*
 * Reads firmware file headers and carries out single maintenance commands on a programmer's
 * device. ReadFirmwareKind, ReadFWHeader and FirmwareFitsType let a caller judge a file
 * beforehand; UpdateSiteFirmware does not call them itself. The SD test, socket mask and boot
 * environment calls pack their arguments into a byte payload, send it with CustomDoCmd and hand
 * back its result. A boot variable's value returns by another path, through a tag handler that
 * fills the CUbootEnv object.
 */
#include "devices/sites/SiteMaintenance.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "devices/link/KestroDev.h"
#include "devices/link/Tags.h"
#include "devices/sites/ModelTable.h"
#include "devices/SiteInfo.h"

namespace {
// The first 32 bytes of a file; false when fewer can be read.
bool ReadHead(const CString& path, uint8_t (&head)[32]) {
    FILE* f = std::fopen(path.GetString(), "rb");
    if (!f) return false;
    const size_t n = std::fread(head, 1, sizeof(head), f);
    std::fclose(f);
    return n == sizeof(head);
}
}  // namespace

int ReadFirmwareKind(const CString& path) {
    uint8_t head[32];
    if (!ReadHead(path, head)) return FW_KIND_NONE;
    if (std::memcmp(head, "ZRKT", 4) == 0) return FW_KIND_PROGRAMMER;
    if (std::memcmp(head, "NVMP", 4) == 0) return FW_KIND_MP;
    return FW_KIND_NONE;
}

uint32_t ReadFWHeader(const CString& path, CString& version, CString& model, CString& date) {
    model = "unknown";
    uint8_t head[32];
    if (!ReadHead(path, head) || std::memcmp(head, "ZRKT", 4) != 0) return 0;
    // The minor number precedes the major one in the file: bytes 05 02 at offset 8 give "2.5".
    version.Format("%d.%d", head[9], head[8]);
    // Day, month and year sit at offsets 12, 13 and 14, the year counted from 1900.
    date.Format("%d%02d%02d", 1900 + head[14], head[13], head[12]);
    // The name field takes the last 14 bytes of the head (18 to 31) and may fill them without a
    // NUL, hence the bounded length.
    model = std::string(reinterpret_cast<const char*>(head + 18), strnlen(reinterpret_cast<const char*>(head + 18), 14)).c_str();
    uint32_t word = 0;
    std::memcpy(&word, head + 8, 4);
    return word;
}

bool FirmwareFitsType(const CString& model, const CString& siteType) {
    const char* type = siteType.GetString();
    // Names are compared whole, so the "unknown" that ReadFWHeader sets on failure fits no type.
    if (model == "KX100") return IsBtmBoardModel(type) || IsSingleSktModel(type);
    if (model == "KX200") return IsGang8Model(type) || IsEMMCModel(type);
    return false;
}

int UpdateSiteFirmware(const SitePtr& site, const CString& path) {
    if (!site || !site->pDev || IsSiteReleased(*site)) return 1;
    const CString sn = site->SN;
    const int r = site->pDev->DownloadFirmware(path);
    // A failed download returns here, before the close and the release, so the site stays in the
    // connected queue.
    if (r != 0) return r;
    // The programmer restarts with the new firmware: it has to be found and connected anew.
    site->pDev->Close();
    site->pDlg = nullptr;
    GetDevMng().ReleaseDev(QUEUE_CONNECTED, sn);
    return 0;
}

int RunSDCardTest(CKestroDev* dev, uint32_t loops, uint32_t sizeMB) {
    if (!dev) return 1;
    uint8_t payload[8];
    // Two 32-bit values in host byte order, loops first. On a little-endian PC, 2 loops of 1024 MB
    // become 02 00 00 00 00 04 00 00. The ranges are not checked here.
    std::memcpy(payload, &loops, 4);
    std::memcpy(payload + 4, &sizeMB, 4);
    return dev->CustomDoCmd(kTagSDTest, sizeof(payload), payload);
}

int SetGang16Mask(SiteInfo* site, uint32_t mask) {
    if (!site) return GANG16_NO_SITE;
    if (!site->pDev) return GANG16_NO_DEVICE;
    uint8_t payload[4];
    std::memcpy(payload, &mask, 4);
    const int r = site->pDev->CustomDoCmd(kTagGang16Mask, sizeof(payload), payload);
    // The record follows the device: a refused command leaves the old mask. Mask 0x0005 stands for
    // sockets 1 and 3.
    if (r == 0) site->Gang16Mask = mask;
    return r;
}

int CUbootEnv::OnEnvTag(CKestroDev*, void* context, uint32_t tag, uint32_t length, const uint8_t* data) {
    if (tag != kTagEnvRead || !context) return -1;
    auto* self = static_cast<CUbootEnv*>(context);
    const char* text = reinterpret_cast<const char*>(data);
    // The length bounds the search for the NUL, so a value sent without one is still read within
    // its payload; null data gives an empty value.
    self->m_value = std::string(text, data ? strnlen(text, length) : 0).c_str();
    return 0;
}

int CUbootEnv::ReadEnv(const CString& name, CString& value) {
    if (!m_site || !m_site->pDev) return -1;
    CKestroDev* dev = m_site->pDev;
    // Emptied so that a command which succeeds without sending the tag yields an empty value, not
    // the one from an earlier read.
    m_value.Empty();
    dev->RegisterTagHandler(kTagEnvRead, this, &CUbootEnv::OnEnvTag);
    std::string payload(name.GetString());
    payload.push_back('\0');
    const int r = dev->CustomDoCmd(kTagEnvRead, uint32_t(payload.size()), payload.data());
    // The handler stays for the device, but without this object, which may go first.
    dev->RegisterTagHandler(kTagEnvRead, nullptr, &CUbootEnv::OnEnvTag);
    if (r == 0) value = m_value;
    return r;
}

int CUbootEnv::WriteEnv(const CString& name, const CString& value) {
    if (!m_site || !m_site->pDev) return -1;
    // Name and value each keep their NUL and both count in the size: "ab" and "1" are sent as 61
    // 62 00 31 00, five bytes.
    std::string payload(name.GetString());
    payload.push_back('\0');
    payload.append(value.GetString());
    payload.push_back('\0');
    return m_site->pDev->CustomDoCmd(kTagEnvWrite, uint32_t(payload.size()), payload.data());
}
