// Linked into a test build of the storage library: records the area sizes that
// SerialBufferInfo is called with, read back by the test through VelbinTestSerialSizes.
#include <mutex>
#include <vector>

namespace {
std::mutex g_lock;
std::vector<int> g_sizes;
}  // namespace

void VelbinTestRecordSerialSize(int size) {
    std::lock_guard<std::mutex> g(g_lock);
    g_sizes.push_back(size);
}

extern "C" __attribute__((visibility("default"))) int VelbinTestSerialSizes(int* out, int max) {
    std::lock_guard<std::mutex> g(g_lock);
    int n = 0;
    for (int s : g_sizes)
        if (n < max) out[n++] = s;
    return n;
}
