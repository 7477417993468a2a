#include "foundation/CrashDump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "foundation/HtmlLogWriter.h"
#include "foundation/Utils.h"

// Everything below that the handler reaches is async-signal-safe: no allocation, no stdio,
// no locks; numbers are formatted by hand.

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr int kMaxThreads = 512;
// How long one thread may take to answer, and all of them together.
constexpr int kThreadAnswerMs = 500;
constexpr int kAllThreadsMs = 5000;
// After another thread began a dump, how long a second crashing thread waits for the end.
constexpr int kOtherDumpWaitMs = 10000;
// The whole dump's bound: a backtrace that blocks (the fault hit a thread inside the
// loader, whose lock the unwinder needs) must not keep a crashed program alive.
constexpr unsigned kDumpBoundSec = 12;

char g_dumpPath[4096];
int g_peerSignal = 0;                  // asks a thread for its backtrace; 0 until installed
std::atomic<pid_t> g_crashingTid{0};   // the thread writing the dump
std::atomic<int> g_dumpFd{-1};         // where answering threads write
std::atomic<pid_t> g_askedTid{0};      // the thread asked; -tid once it took the question
std::atomic<pid_t> g_answeredTid{0};   // the last thread that finished its answer
std::atomic<int> g_writingFd{-1};      // the dump file being written
std::atomic<int> g_crashSignal{0};     // the signal being handled
alignas(16) char g_altStack[64 * 1024];
constexpr size_t kThreadAltStack = 64 * 1024;

// The crash line's log file: two slots, the one in use named by g_logSlot (-1 none), so
// that a change never tears the path the handler reads.
char g_logPath[2][4096];
std::atomic<int> g_logSlot{-1};

pid_t ThreadId() { return pid_t(syscall(SYS_gettid)); }

void SleepMs(int ms) {
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Writes to a descriptor; short writes continue, errors give up quietly.
struct Out {
    int fd;
    void Bytes(const char* p, size_t n) {
        while (n > 0) {
            const ssize_t w = write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            p += w;
            n -= size_t(w);
        }
    }
    Out& Str(const char* s) {
        Bytes(s, strlen(s));
        return *this;
    }
    Out& Dec(long long v) {
        char buf[24];
        int i = sizeof buf;
        const bool neg = v < 0;
        unsigned long long u = neg ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
        do {
            buf[--i] = char('0' + u % 10);
            u /= 10;
        } while (u);
        if (neg) buf[--i] = '-';
        Bytes(buf + i, sizeof buf - i);
        return *this;
    }
    Out& Dec2(int v) {  // two digits
        const char buf[2] = {char('0' + v / 10 % 10), char('0' + v % 10)};
        Bytes(buf, 2);
        return *this;
    }
    Out& Hex(uintptr_t v) {
        char buf[2 + 2 * sizeof v];
        int i = sizeof buf;
        do {
            buf[--i] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        buf[--i] = 'x';
        buf[--i] = '0';
        Bytes(buf + i, sizeof buf - i);
        return *this;
    }
};

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGABRT: return "SIGABRT (abort)";
    default: return "signal";
    }
}

void WriteTime(Out& out) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long secs = now.tv_sec;
    long long days = secs / 86400;
    const long long rest = secs % 86400;
    // civil date from days since 1970-01-01
    days += 719468;
    const long long era = days / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const long long year = yoe + era * 400 + (month <= 2);
    out.Dec(year).Str("-").Dec2(month).Str("-").Dec2(day).Str(" ");
    out.Dec2(int(rest / 3600)).Str(":").Dec2(int(rest / 60 % 60)).Str(":").Dec2(int(rest % 60)).Str(" UTC");
}

// The thread's name from /proc, without its line end.
void WriteThreadName(Out& out, pid_t tid) {
    char path[64] = "/proc/self/task/";
    char num[16];
    int i = sizeof num;
    unsigned v = unsigned(tid);
    num[--i] = 0;
    do {
        num[--i] = char('0' + v % 10);
        v /= 10;
    } while (v && i > 0);
    strncat(path, num + i, sizeof path - strlen(path) - 1);
    strncat(path, "/comm", sizeof path - strlen(path) - 1);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char name[32];
    const ssize_t n = read(fd, name, sizeof name);
    close(fd);
    if (n <= 0) return;
    size_t len = size_t(n);
    while (len > 0 && (name[len - 1] == '\n' || name[len - 1] == 0)) --len;
    out.Str(" \"");
    out.Bytes(name, len);
    out.Str("\"");
}

// The program counter a signal interrupted, from the handler's context; 0 when unknown.
uintptr_t InterruptedPc(const void* context) {
    if (!context) return 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uintptr_t(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

// Every frame but the interrupted one holds a return address, which may already lie in
// the next function (after a call that never returns, such as abort()): those are shown
// one byte back, inside the call instruction, so that they name the calling function.
void WriteOwnBacktrace(int fd, uintptr_t interruptedPc) {
    void* frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    for (int i = 0; i < n; ++i) {
        const uintptr_t pc = uintptr_t(frames[i]);
        if (pc != 0 && pc != interruptedPc) frames[i] = reinterpret_cast<void*>(pc - 1);
    }
    backtrace_symbols_fd(frames, n, fd);
}

// Runs on a thread asked for its backtrace during a dump.
void PeerBacktraceHandler(int, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const pid_t me = ThreadId();
    pid_t asked = me;
    if (info && info->si_pid == getpid() && g_askedTid.compare_exchange_strong(asked, -me)) {
        const int fd = g_dumpFd.load();
        if (fd >= 0) WriteOwnBacktrace(fd, InterruptedPc(context));
        g_answeredTid.store(me);
    }
    errno = savedErrno;
}

// The ids of the process's threads, from /proc/self/task.
int ListThreads(pid_t* tids, int max) {
    const int dfd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    struct Dirent64 {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
    };
    alignas(8) char buf[4096];
    int count = 0;
    for (;;) {
        const long n = syscall(SYS_getdents64, dfd, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const Dirent64*>(buf + at);
            at += d->reclen;
            long tid = 0;
            const char* c = d->name;
            if (*c < '0' || *c > '9') continue;
            for (; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
            if (count < max) tids[count++] = pid_t(tid);
        }
    }
    close(dfd);
    return count;
}

// Asks every other thread for its backtrace, one after the other, each within a bound.
void WriteOtherThreads(Out& out, pid_t self) {
    if (g_peerSignal == 0) {
        out.Str("\n(other threads: no handler installed)\n");
        return;
    }
    static pid_t tids[kMaxThreads];
    const int count = ListThreads(tids, kMaxThreads);
    const pid_t pid = getpid();
    int spentMs = 0;
    for (int i = 0; i < count; ++i) {
        const pid_t tid = tids[i];
        if (tid == self) continue;
        out.Str("\n--- Thread ").Dec(tid);
        WriteThreadName(out, tid);
        out.Str(" ---\n");
        if (spentMs >= kAllThreadsMs) {
            out.Str("(not asked: out of time)\n");
            continue;
        }
        g_answeredTid.store(0);
        g_askedTid.store(tid);
        if (syscall(SYS_tgkill, pid, tid, g_peerSignal) != 0) {
            g_askedTid.store(0);
            out.Str("(gone)\n");
            continue;
        }
        int waited = 0;
        while (g_answeredTid.load() != tid && waited < kThreadAnswerMs) {
            SleepMs(1);
            ++waited;
        }
        if (g_answeredTid.load() != tid) {
            pid_t asked = tid;
            if (g_askedTid.compare_exchange_strong(asked, 0)) {
                // never took the question (signal blocked, thread stopped): a late answer
                // now finds nobody asked and writes nothing
                out.Str("(no answer)\n");
            } else {
                // it is writing: let it finish, within a bound
                while (g_answeredTid.load() != tid && waited < 4 * kThreadAnswerMs) {
                    SleepMs(1);
                    ++waited;
                }
            }
        }
        spentMs += waited;
        g_askedTid.store(0);
    }
}

// Appends the crash paragraph in front of the HTML log's closing tail (async-signal-safe).
void WriteCrashLogLine(int sig) {
    const int slot = g_logSlot.load();
    if (slot < 0) return;
    const int fd = open(g_logPath[slot], O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    const off_t tail = off_t(CHtmlLogWriter::kTail.size());
    if (fstat(fd, &st) != 0 || st.st_size < tail) {
        close(fd);
        return;
    }
    // Built in place: "<p class=logerror>message (signal)</p>" + the tail.
    char line[512];
    size_t n = 0;
    auto add = [&](const char* t) {
        while (*t && n < sizeof line - 1) line[n++] = *t++;
    };
    add("<p class=logerror>");
    add(kCrashMessage);
    add(": ");
    add(SignalName(sig));
    add(", dump ");
    add(kMiniDumpFileName);
    add("</p>\r\n");
    for (size_t i = 0; i < CHtmlLogWriter::kTail.size() && n < sizeof line; ++i) line[n++] = CHtmlLogWriter::kTail[i];
    off_t at = st.st_size - tail;
    const char* p = line;
    while (n > 0) {
        const ssize_t w = pwrite(fd, p, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        n -= size_t(w);
        at += w;
    }
    close(fd);
}

// A thread's own alternate stack, unmapped when the thread ends.
struct ThreadAltStack {
    void* stack = nullptr;
    ~ThreadAltStack() {
        if (!stack) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(stack, kThreadAltStack);
    }
};

// Gives sig the plain handler (SIG_DFL or one of ours, without SA_SIGINFO) and lets this
// thread take it.
void HandleAndUnblock(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// Ends the process by sig. Deliberately not declared noreturn and free of calls that are:
// a sanitizer build runs its own stack bookkeeping before every call to such a function,
// which reads /proc/self/maps into allocated memory and so hangs for ever when the fault
// interrupted the allocator (seen: a SIGSEGV that arrived inside malloc).
void ReRaise(int sig) {
    HandleAndUnblock(sig, SIG_DFL, 0);
    syscall(SYS_tgkill, getpid(), ThreadId(), sig);
    // a signal whose default is to go on (never one of ours) still ends the process
    syscall(SYS_exit_group, 128 + sig);
}

}  // namespace

int WriteMiniDump(const char* path, int sig, const siginfo_t* info, const void* context) {
    if (!path || !*path) return 0;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    g_writingFd.store(fd);
    Out out{fd};
    const pid_t self = ThreadId();
    out.Str(kCrashMessage).Str("\n");
    if (sig != 0) {
        out.Str("Signal: ").Dec(sig).Str(" ").Str(SignalName(sig));
        if (info) out.Str(", code ").Dec(info->si_code).Str(", address ").Hex(uintptr_t(info->si_addr));
        out.Str("\n");
    }
    out.Str("Time: ");
    WriteTime(out);
    out.Str("\nProcess: ").Dec(getpid()).Str("\n");
    out.Str("\n--- Thread ").Dec(self);
    WriteThreadName(out, self);
    out.Str(sig != 0 ? " (faulting thread) ---\n" : " (writing thread) ---\n");
    WriteOwnBacktrace(fd, InterruptedPc(context));
    g_dumpFd.store(fd);
    WriteOtherThreads(out, self);
    g_dumpFd.store(-1);
    out.Str("\n--- end ---\n");
    g_writingFd.store(-1);
    close(fd);
    return 1;
}

namespace {

// The dump did not end within its bound: what it has is closed off, the operator is told,
// and the process ends by the signal it crashed with.
void DumpBoundReached(int) {
    const int fd = g_writingFd.exchange(-1);
    if (fd >= 0) {
        Out out{fd};
        out.Str("\n(the dump was cut short: it did not finish within ").Dec(kDumpBoundSec).Str(" s)\n--- end ---\n");
    }
    Out err{STDERR_FILENO};
    err.Str("\n").Str(kCrashMessage).Str("\n");
    const int sig = g_crashSignal.load();
    ReRaise(sig != 0 ? sig : SIGABRT);
}

void ArmDumpBound(int sig) {
    g_crashSignal.store(sig);
    HandleAndUnblock(SIGALRM, DumpBoundReached, SA_ONSTACK);
    alarm(kDumpBoundSec);
}

}  // namespace

void UnhandledExceptionHandler(int sig, siginfo_t* info, void* context) {
    const pid_t me = ThreadId();
    pid_t expected = 0;
    if (!g_crashingTid.compare_exchange_strong(expected, me)) {
        // A second fault: on this thread the dump itself failed; on another thread, the
        // dump under way ends the process when done.
        if (expected != me) SleepMs(kOtherDumpWaitMs);
        ReRaise(sig);
        return;
    }
    ArmDumpBound(sig);
    WriteMiniDump(g_dumpPath, sig, info, context);
    WriteCrashLogLine(sig);
    Out err{STDERR_FILENO};
    err.Str("\n").Str(kCrashMessage).Str("\n");
    ReRaise(sig);
}

void SetCrashLogFile(const char* path) {
    if (!path || !*path || strlen(path) >= sizeof g_logPath[0]) {
        g_logSlot.store(-1);
        return;
    }
    // The slot not in use; callers change the log rarely and from one place at a time.
    const int slot = g_logSlot.load() == 0 ? 1 : 0;
    memcpy(g_logPath[slot], path, strlen(path) + 1);
    g_logSlot.store(slot);
}

void PrepareThreadForCrashDump() {
    thread_local ThreadAltStack own;
    if (own.stack) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;   // has one
    void* p = mmap(nullptr, kThreadAltStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = p;
    ss.ss_size = kThreadAltStack;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(p, kThreadAltStack);
        return;
    }
    own.stack = p;
}

bool InstallUnhandledExceptionHandler() {
    const CString path = GetAppDir() + "/" + kMiniDumpFileName;
    if (size_t(path.GetLength()) >= sizeof g_dumpPath) return false;
    memcpy(g_dumpPath, path.GetString(), size_t(path.GetLength()) + 1);

    // The first backtrace loads the unwinder; later ones (in the handler) allocate nothing.
    void* warm[4];
    backtrace(warm, 4);

    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    sigaltstack(&ss, nullptr);

    bool ok = true;
    struct sigaction peer {};
    peer.sa_sigaction = PeerBacktraceHandler;
    peer.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&peer.sa_mask);
    const int peerSignal = SIGRTMIN + 4;
    if (sigaction(peerSignal, &peer, nullptr) == 0) g_peerSignal = peerSignal;
    else ok = false;

    struct sigaction sa {};
    sa.sa_sigaction = UnhandledExceptionHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kFatalSignals) ok = sigaction(sig, &sa, nullptr) == 0 && ok;
    return ok;
}
