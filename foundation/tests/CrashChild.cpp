// A program that crashes on purpose, for the crash-dump tests:
//   foundation_crash_child segv|abort|thread-segv|throw|overflow|segv-deaf|worker-overflow|segv-log|segv-no-malloc
// worker-overflow runs a CWorkThread out of stack; segv-log names <program folder>/run.html
// (an HTML log the test wrote) as the crash log before faulting; segv-no-malloc watches
// the allocator from right before the fault and says on standard error ("MALLOC IN THE
// CRASH HANDLER") when the handler allocates: a fault that interrupted the allocator would
// hang such a handler on the allocator's lock. It installs the crash handler, starts an idle worker thread named "idle-worker" (with
// segv-deaf also one named "deaf-worker" that blocks every signal) and then faults in the
// way asked. Linked with exported symbols so that the dump names the
// functions below.
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "foundation/CrashDump.h"
#include "foundation/WorkThread.h"
#include "platform/Files.h"

// ---- the allocator watch (segv-no-malloc) ----
std::atomic<bool> g_watchMalloc{false};

void NoteMalloc() {
    if (!g_watchMalloc.load(std::memory_order_relaxed)) return;
    static const char kSay[] = "MALLOC IN THE CRASH HANDLER\n";
    if (write(STDERR_FILENO, kSay, sizeof kSay - 1) < 0) {
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime owns malloc; it tells hooks of every allocation.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
void MallocHook(const volatile void*, size_t) { NoteMalloc(); }
void FreeHook(const volatile void*) {}
void WatchMalloc() {
    __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
    g_watchMalloc = true;
}
#else
// The C library's allocator stays the allocator; this program's malloc only looks first.
extern "C" void* __libc_malloc(size_t);
extern "C" void* malloc(size_t n) {
    NoteMalloc();
    return __libc_malloc(n);
}
void WatchMalloc() { g_watchMalloc = true; }
#endif

std::atomic<bool> g_workerRunning{false};
// An address nothing is mapped at (not null: the sanitizer build would report a null
// store itself instead of letting the fault happen).
volatile uintptr_t g_nowhere = 16;

__attribute__((noinline)) void CrashChildSegfault() {
    *reinterpret_cast<volatile int*>(g_nowhere) = 42;
}

// Runs the main thread out of stack (g_nowhere is never 0).
__attribute__((noinline)) int CrashChildRecurse(int depth) {
    volatile char pad[256];
    pad[0] = char(depth);
    if (g_nowhere == 0) return pad[0];
    return CrashChildRecurse(depth + 1) + pad[0];
}

__attribute__((noinline)) void CrashChildAbort() { std::abort(); }

__attribute__((noinline)) void CrashChildThrow() { throw std::runtime_error("nobody catches this"); }

std::atomic<bool> g_deafRunning{false};

__attribute__((noinline)) void CrashChildDeafWorker() {
    pthread_setname_np(pthread_self(), "deaf-worker");
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    g_deafRunning = true;
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

__attribute__((noinline)) void CrashChildIdleWorker() {
    pthread_setname_np(pthread_self(), "idle-worker");
    g_workerRunning = true;
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);  // the test wants the dump, not a core file
    if (!InstallUnhandledExceptionHandler()) return 3;
    std::thread(CrashChildIdleWorker).detach();
    while (!g_workerRunning) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const char* mode = argv[1];
    if (!strcmp(mode, "segv-deaf")) {
        std::thread(CrashChildDeafWorker).detach();
        while (!g_deafRunning) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        CrashChildSegfault();
    }
    if (!strcmp(mode, "segv")) CrashChildSegfault();
    else if (!strcmp(mode, "segv-no-malloc")) {
        WatchMalloc();
        CrashChildSegfault();
    }
    else if (!strcmp(mode, "abort")) CrashChildAbort();
    else if (!strcmp(mode, "throw")) CrashChildThrow();
    else if (!strcmp(mode, "overflow")) return CrashChildRecurse(0);
    else if (!strcmp(mode, "worker-overflow")) {
        static CWorkThread worker;
        worker.SetCallback([](MSG, void*) -> int32_t { return CrashChildRecurse(0); });
        if (worker.Start() != 1) return 5;
        worker.PostThreadMessage(0x400);
        std::this_thread::sleep_for(std::chrono::seconds(30));
    } else if (!strcmp(mode, "segv-log")) {
        SetCrashLogFile((fsx::ProgramFolder() + "/run.html").c_str());
        CrashChildSegfault();
    }
    else if (!strcmp(mode, "thread-segv")) {
        std::thread t([] {
            pthread_setname_np(pthread_self(), "crash-worker");
            CrashChildSegfault();
        });
        t.join();
    }
    return 4;  // should never get here
}
