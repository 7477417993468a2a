// libkadrel.so: the reference driver-configuration library. Defaults of every driver:
// the block stays 0xFF except the algorithm number (u32, offset 4) and the buffer size
// (u64, offset 8), little-endian. The SRAM reference checksum is the 32-bit byte sum of
// the default block, the DRAM one the low byte of the algorithm number.
#include <cstring>

#include "plugins/kadrel/Kadrel.h"

#define KADREL_EXPORT extern "C" __attribute__((visibility("default")))

KADREL_EXPORT int GetDlgCfgDefaultValue(DlgConfigContext* ctx) {
    if (!ctx || ctx->abiVersion != KADREL_ABI_VERSION) return 0;
    std::memset(ctx->config, 0xFF, sizeof ctx->config);
    for (int i = 0; i < 4; ++i) ctx->config[4 + i] = uint8_t(uint32_t(ctx->driverParam) >> (8 * i));
    for (int i = 0; i < 8; ++i) ctx->config[8 + i] = uint8_t(ctx->bufferSize >> (8 * i));
    uint32_t sum = 0;
    for (uint8_t b : ctx->config) sum += b;
    ctx->sramOrgChecksum = sum;
    ctx->dramOrgChecksum = uint8_t(ctx->driverParam);
    return 1;
}
