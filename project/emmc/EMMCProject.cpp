/*
 * Turns an eMMC image file into the option stream of a project. The image reader fills the
 * context's records and leaves the checksum bytes in a side stream; the pieces are then appended
 * in a fixed order, from header and salt to image path and checksum records. The context keeps the
 * sums for the caller.
 */
#include "project/emmc/EMMCProject.h"

#include <cstring>
#include <random>

#include "foundation/Serial.h"

int BuildEMMCImage(EMMCImageContext& ctx, CSerial& out, const std::string& imagePath) {
    // A fresh salt per build: the same image never gives the same scrambled key twice.
    uint8_t salt[kEMMCSaltSize];
    std::random_device seed;
    std::mt19937 draw(seed());
    for (uint8_t& b : salt) b = uint8_t(draw());

    CImgFile image(imagePath);
    if (!image.IsOpen()) return -1;
    ctx.partitions.clear();
    std::memset(ctx.header, 0, sizeof ctx.header);
    ctx.header[8] = 0;   // u32 0 at offset 8
    ctx.header[12] = 1;  // u16 1 at offset 12
    ctx.header[20] = 1;
    CSerial extra, chunks;
    int r = image.Read(ctx.cardRecord, ctx.config, ctx.partitions, extra);
    if (r != 0) return r;
    uint8_t key[kRpmbKeySize];
    std::memcpy(key, ctx.config.rpmbKey, kRpmbKeySize);
    try {
        CImgFile::WriteSection(ctx.partitions, chunks);
        uint8_t sums[kEMMCPartitionChecksumsSize];
        // Taken out before the first write to out, so an image with too few checksum bytes fails
        // with out unchanged.
        extra.SerialOutBuff(sizeof sums, sums);
        ctx.checksumTotal = 0;
        for (int i = 0; i < 8; ++i) {
            const uint8_t* p = sums + i * kEMMCChecksumRecordSize;
            // Bytes 3 to 6 are the value, low byte first: 01 02 00 00 gives 513.
            ctx.sums[i] = {p[0], p[1], p[2], uint32_t(p[3] | p[4] << 8 | p[5] << 16 | uint32_t(p[6]) << 24)};
            if (ctx.sums[i].verify) ctx.checksumTotal += ctx.sums[i].value;
        }
        uint8_t scrambled[kRpmbKeySize];
        // Read left the key unscrambled; the same XOR now scrambles it under the new salt, which
        // the stream carries too.
        UnscrambleKey(salt, key, scrambled);
        out.SerialInBuff(sizeof ctx.header, ctx.header);
        out.SerialInBuff(sizeof salt, salt);
        out << uint32_t(1) << uint32_t(0x1F7) << uint32_t(0) << uint32_t(7);
        out.SerialInBuff(chunks.GetLength(), chunks.GetBuffer());
        out.SerialInBuff(kExtCSDBlockSize, ctx.cardRecord + kCardRecordExtCSDOffset);
        out.SerialInBuff(kRpmbKeySize, scrambled);
        out << imagePath;
        out.SerialInBuff(sizeof sums, sums);
    } catch (const CNVException&) {
        ctx.partitions.clear();
        return IMG_ERR_SHORT;
    }
    ctx.partitions.clear();
    return 0;
}
