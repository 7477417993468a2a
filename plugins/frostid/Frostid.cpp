// The id generator: GetID answers a 64-bit id unique per call, made of the sender id (upper
// 16 bits), then a 48-bit count that starts at the load time in milliseconds. The exports
// have C++ linkage on purpose: the system binds them by their decorated names.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace {
std::atomic<uint32_t> g_sender{0};
std::atomic<uint32_t> g_object{0};
std::atomic<uint64_t> g_count{uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count())};
}  // namespace

__attribute__((visibility("default"))) void SetSenderID(unsigned int id) { g_sender = id; }
__attribute__((visibility("default"))) void SetObjectID(unsigned int id) { g_object = id; }
__attribute__((visibility("default"))) unsigned long GetID() {
    const uint64_t n = g_count.fetch_add(1) & 0xFFFFFFFFFFFFull;
    return (uint64_t(g_sender.load() & 0xFFFF) << 48) | n;
}
