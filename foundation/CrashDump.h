// The crash dump: when a fatal signal reaches the process (a bad memory access, an abort,
// an uncaught exception, an illegal instruction, a division fault), the handler writes
// "CreateMiniDump.dmp" into the program folder, replacing an older one, tells the operator
// on standard error to restart, and ends the process as the signal would have ended it.
//
// The dump is text: the message, the signal, the time, then the backtrace of the faulting
// thread and of every other thread of the process that answers within a bounded wait.
// Everything the handler does is async-signal-safe (open, write, backtrace_symbols_fd,
// no allocation); the paths are fixed at installation. Function names in the backtraces
// come from the dynamic symbol table: programs link with exported symbols (CMake
// ENABLE_EXPORTS) so that their own functions are named; C++ names stay mangled (c++filt).
// Return addresses are shown one byte back, inside their call instruction.
#pragma once
#include <csignal>

constexpr const char* kMiniDumpFileName = "CreateMiniDump.dmp";
constexpr const char* kCrashMessage = "Unhandled Exception had occured. The software should be restarted";

// Besides the dump, the handler appends one error line to the run's HTML log (the file
// SetCrashLogFile named last), so that the log says where the run ended and why.
//
// Installs the handler for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT and the signal with
// which the other threads are asked for their backtraces. The dump goes to
// <program folder>/CreateMiniDump.dmp. The calling thread gets an alternate signal stack so
// that its stack overflowing still leaves a dump. Call once at start-up, before threads are
// started. False when a handler could not be installed.
bool InstallUnhandledExceptionHandler();

// The HTML log that receives the crash line ("" or null: none). Called by the log module
// whenever its main log file changes; safe while the handler may run.
void SetCrashLogFile(const char* path);

// Gives the calling thread an alternate signal stack of its own (kept until the thread
// ends), so that its stack overflowing still leaves a dump. Every thread the program starts
// calls it first (CWorkThread does); harmless before InstallUnhandledExceptionHandler and
// when called twice.
void PrepareThreadForCrashDump();

// The handler itself: writes the dump, prints the message and re-raises the signal with
// its default action. A second fatal signal while a dump is being written ends the
// process at once (same thread) or after the dump is done (another thread).
void UnhandledExceptionHandler(int sig, siginfo_t* info, void* context);

// Writes one dump to path for a signal; info and context (the handler's third argument)
// may be null. 0 when the file cannot be created (nothing else happens), 1 otherwise.
// Async-signal-safe; one dump at a time.
int WriteMiniDump(const char* path, int sig, const siginfo_t* info, const void* context);
