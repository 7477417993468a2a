// Binding of the id-generator plug-in "Frostid" (libfrostid.so in the program folder). Its
// GetID gives the 64-bit command execution ids of device events and loaded projects.
#pragma once
#include <cstdint>

struct FrostidDll {
    void* module = nullptr;
    void (*SetSenderID)(uint32_t) = nullptr;
    void (*SetObjectID)(uint32_t) = nullptr;
    uint64_t (*GetID)() = nullptr;
};

// The exported names the library is bound by.
constexpr const char* kFrostidSetSenderID = "_Z11SetSenderIDj";
constexpr const char* kFrostidSetObjectID = "_Z11SetObjectIDj";
constexpr const char* kFrostidGetID = "_Z5GetIDv";

// 0 when loaded with its three exports; -2 when the library cannot be loaded; -1 when an
// export is missing (the module stays loaded, the functions stay null). Failures are
// written to the main log.
int LoadFrostidDll(FrostidDll& dll);
// Unloads and clears the binding.
void FreeFrostidDll(FrostidDll& dll);
// The library's GetID when bound; otherwise an id of our own, unique per call within
// the process and increasing (milliseconds since 1970 in the upper bits, a counter below).
uint64_t NextExecutionId(const FrostidDll& dll);
