/*
 * Binds three functions of a plugin into a FrostidDll and hands out execution ids. Ids come from
 * the plugin once it is bound, and otherwise from a clock-based counter shared by the whole
 * process.
 */
#include "foundation/FrostidDll.h"

#include <atomic>
#include <chrono>

#include "foundation/LogMsg.h"
#include "foundation/Plugin.h"

int LoadFrostidDll(FrostidDll& dll) {
    CString error;
    dll.module = LoadPlugin("Frostid.dll", &error);
    if (!dll.module) {
        GlobalLog().Log(LOG_ERROR, "%s", error.GetString());
        return -2;
    }
    auto setSender = reinterpret_cast<void (*)(uint32_t)>(PluginSymbol(dll.module, kFrostidSetSenderID));
    auto setObject = reinterpret_cast<void (*)(uint32_t)>(PluginSymbol(dll.module, kFrostidSetObjectID));
    auto getId = reinterpret_cast<uint64_t (*)()>(PluginSymbol(dll.module, kFrostidGetID));
    // The pointers are stored only when all three were found; on -1 the module handle stays in
    // dll.
    if (!setSender || !setObject || !getId) {
        GlobalLog().Log(LOG_ERROR, "%s", "libfrostid.so lacks one of SetSenderID, SetObjectID, GetID");
        return -1;
    }
    dll.SetSenderID = setSender;
    dll.SetObjectID = setObject;
    dll.GetID = getId;
    return 0;
}

void FreeFrostidDll(FrostidDll& dll) {
    FreeModuleHandle(dll.module);
    dll = FrostidDll{};
}

uint64_t NextExecutionId(const FrostidDll& dll) {
    if (dll.GetID) return dll.GetID();
    static std::atomic<uint64_t> last{0};
    const uint64_t ms = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
    // Each millisecond spans 65536 ids. A second call in the same millisecond gets floor + 1, and
    // if the clock steps back, prev + 1 keeps ids rising.
    const uint64_t floor = ms << 16;
    uint64_t prev = last.load();
    uint64_t next;
    do {
        next = prev + 1 > floor ? prev + 1 : floor;
    } while (!last.compare_exchange_weak(prev, next));
    // A failed exchange reloads prev, so next is recomputed and no two threads get the same value.
    return next;
}
