#include "foundation/RemoteSink.h"

#include <atomic>

volatile int ServerRunning = 0;
volatile int CharCode = 0;

static std::atomic<IRemoteCallbacks*> g_remote{nullptr};

IRemoteCallbacks* GetRemoteCallbacks() { return g_remote.load(); }
void SetRemoteCallbacks(IRemoteCallbacks* callbacks) { g_remote.store(callbacks); }
