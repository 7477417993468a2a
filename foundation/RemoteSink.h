// What the core reports to a remote-control client. The remote-control service implements
// this interface and registers itself while it serves; core code calls it only through
// the accessor below, and only while ServerRunning is set.
#pragma once
#include <atomic>
#include <cstdint>

// Process-wide remote-mode flag: 1 while the remote-control service serves, else 0. The
// Ice threads, the server worker and the main thread share it.
extern std::atomic<int> ServerRunning;
// Character set of the remote payloads (0 system code page, 1 UTF-8, 2 UTF-16LE).
extern std::atomic<int> CharCode;

class IRemoteCallbacks {
public:
    virtual ~IRemoteCallbacks() = default;
    // A log line (texts of 1024 characters or more are not sent).
    virtual void Output(const char* target, int level, const char* text) = 0;
    // Sent only when total != 0 and done <= total.
    virtual void SetProgress(const char* target, uint32_t done, uint32_t total) = 0;
    // Two bits per socket: 1 inactive, 2 pass, 3 fail, 0 disabled.
    virtual void SetStatus(const char* siteSN, uint32_t socketCount, uint32_t codes) = 0;
    // A status-text payload: a byte n, then n texts of 64 bytes.
    virtual void StatusChange(const char* siteSN, uint32_t length, const uint8_t* data) = 0;
    virtual int UIDFetched(const char* json) = 0;
    // Returns the client's code, -1 without a client or on failure; an answer with data
    // is copied into a new[] block for the caller (-38 when no answer pointers are given).
    virtual int DoCustom(const char* siteSN, uint32_t tag, const uint8_t* data, uint32_t length,
                         uint8_t** answer, uint32_t* answerLength) = 0;
    virtual void SetChecksumExt_Json(const char* json) = 0;
    // A job the client did not start (the operator's Start on a panel of the server's
    // window) has ended: its result as for the client's own jobs ("SetJobResult" and
    // "SetJobResultExt": two bits per socket as SetStatus, the command's pass and fail
    // totals of the site).
    virtual void LocalJobResult(const char* siteSN, const char* job, uint32_t socketCount, uint32_t codes,
                                uint32_t passTotal, uint32_t failTotal) {}
};

// nullptr when no remote-control service is registered.
IRemoteCallbacks* GetRemoteCallbacks();
void SetRemoteCallbacks(IRemoteCallbacks* callbacks);
