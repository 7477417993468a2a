// eMMC image files (the header's CRC-16 and each section's are repaired first, when the
// section lies in the file, so the section readers behind them are reached), and the ExtCSD
// default table (a file whose name starts with "{" is taken as the table).
#include "FuzzSupport.h"
#include "foundation/Checksum.h"
#include "foundation/Serial.h"
#include "foundation/LogMsg.h"
#include "project/emmc/ExtCsdCfg.h"
#include "project/emmc/ImgFile.h"

#include <sys/stat.h>

namespace {
uint16_t Crc16Of(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    Crc16Update(p, crc, n);
    return crc;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == '{') {
        const std::string folder = fuzzsupport::ScratchFolder();
        mkdir((folder + "/data").c_str(), 0700);
        mkdir((folder + "/data/eMMC").c_str(), 0700);
        fuzzsupport::WriteScratch("data/eMMC/extcsd_cfg.json", data, size);
        static CLogMsg log;
        ExtCsdCfg cfg;
        cfg.Load(folder, log);
        ImgDeviceConfig config;
        for (const ExtCsdEntry& e : cfg.entries) ConfigExtCSDFromEntry(e, config, log);
        return 0;
    }
    std::vector<uint8_t> img(data, data + size);
    if (img.size() >= kImgHeaderSize) {
        const uint32_t count = std::min<uint32_t>(fuzzsupport::Le32(&img[4]), kImgMaxSections);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t d = kImgHeaderSize + size_t(i) * kImgDescriptorSize;
            if (d + kImgDescriptorSize > img.size()) break;
            const uint64_t offset = fuzzsupport::Le32(&img[d + 2]), length = fuzzsupport::Le32(&img[d + 10]);
            if (offset + length <= img.size())
                fuzzsupport::Put16(&img[d + 14], Crc16Of(img.data() + offset, size_t(length)));
        }
        fuzzsupport::Put16(&img[30], Crc16Of(img.data(), 30));
    }
    const std::string path = fuzzsupport::WriteScratch("image.emimg", img.data(), img.size());
    uint8_t card[kImgCardRecordSize];
    ImgDeviceConfig config;
    ImgPartitionList parts;
    CSerial extra;
    CImgFile f(path);
    if (f.Read(card, config, parts, extra) == 0) {
        CSerial out;
        CImgFile::WriteSection(parts, out);
    }
    return 0;
}
