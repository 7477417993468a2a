// The eMMC master-card library contract (libzembrin.so): five C exports the system binds by
// name. The library makes an eMMC image file (the "MIF" layout the system reads) from the
// files an image description names, reaching the programmer through the record it is
// handed.
#pragma once
#include <cstdint>

extern "C" {

using ZembrinLogFn = void (*)(const char* text);
using ZembrinProgressFn = void (*)(uint32_t done, uint32_t total);
// Sends a custom tag to the programmer: 0 on success.
using ZembrinSendTagFn = int (*)(void* context, uint32_t tag, uint32_t length, const uint8_t* data);
using ZembrinTagHandlerFn = int (*)(void* handlerContext, uint32_t tag, uint32_t length, const uint8_t* data);
// Registers a handler for a tag the programmer sends: 0 on success.
using ZembrinRegisterFn = int (*)(void* context, uint32_t tag, void* handlerContext, ZembrinTagHandlerFn handler);

struct ZembrinProg {
    ZembrinSendTagFn SendTag;
    ZembrinRegisterFn RegisterTag;
    void* Device;  // the context of both calls
};

void NV_SeteMMCLog(ZembrinLogFn log, int reserved);
void NV_SeteMMCProgress(ZembrinProgressFn progress, int reserved);
void NV_SetIProg(const ZembrinProg* prog);
// Chip information JSON: "Name", "Type", "Pack", "Manu", "Adapter", "Version", "ChipID",
// "SkbID". 0 = accepted (a JSON object with a "Name").
int NV_SetChipInfo(const char* json);
// Image description JSON ("Platform" "SeperatedBin" with "Files" [{"FilePath", "LoadAddr",
// "Partition"}], or "Semtrel" with "BIN"); writes the image. 0 = written. With a
// programmer record, the card record is read first: tag 0x10000101 with the u32 make
// position 1, answered by the same tag with the 291-byte record.
int NV_MMake(const char* json, const char* imagePath);

}
