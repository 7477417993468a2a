/*
 * Holds the process-wide remote state as atomics, so threads can read and set it without locks.
 */
#include "foundation/RemoteSink.h"

#include <atomic>

std::atomic<int> ServerRunning{0};
std::atomic<int> CharCode{0};

static std::atomic<IRemoteCallbacks*> g_remote{nullptr};

IRemoteCallbacks* GetRemoteCallbacks() { return g_remote.load(); }
void SetRemoteCallbacks(IRemoteCallbacks* callbacks) { g_remote.store(callbacks); }
