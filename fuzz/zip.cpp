// The zip reader over archives in memory: the summary, every entry's record, and the
// unpacking of every entry of sensible size (stored entries get their CRC repaired).
#include "FuzzSupport.h"
#include "foundation/ZipArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> z(data, data + size);
    fuzzsupport::RepairStoredZipCrcs(z);
    ZipArchive* zip = OpenZipArchiveFromMemory(z.data(), z.size());
    if (!zip) return 0;
    ZipEntry summary{};
    if (GetZipEntry(zip, &summary, -1) == kZipSuccess) {
        int index = -1;
        FindZipEntry("a/B.txt", zip, &index, nullptr);
        for (int i = 0; i < summary.index && i < 64; ++i) {
            ZipEntry e{};
            if (GetZipEntry(zip, &e, i) != kZipSuccess) continue;
            std::vector<uint8_t> buf(4096);
            // At most 1 MiB per entry, in pieces.
            for (int piece = 0; piece < 256; ++piece)
                if (UnzipEntry(zip, buf.data(), i, uint32_t(buf.size()), kUnzipToMemory) != kZipMore) break;
        }
    }
    CloseZipArchive(zip);
    return 0;
}
