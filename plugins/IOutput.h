// IOutput: how a plug-in library prints text and reports progress. The system hands one to
// a library for the length of one call; a library never keeps the pointer afterwards.
// Shared by the file-parser (quarnel/Quarnel.h) and checksum (crcchk/Checksum.h) kinds.
#pragma once
#include <cstdint>

class IOutput {
public:
    virtual ~IOutput() = default;
    virtual int Print(const char* text) = 0;
    virtual int PrintLevel(int level, const char* text) = 0;  // 0 normal, 1 warning, 2 error
    virtual int PrintWarning(const char* text) = 0;
    virtual int PrintError(const char* text) = 0;
    virtual int PrintNote(const char* text) = 0;
    virtual int PrintQuiet(const char* text) = 0;
    virtual int SetProgressTotal(int32_t total) = 0;
    virtual int SetProgress(int32_t done) = 0;
    virtual int QueryFalse() = 0;
    virtual int QueryTrue() = 0;
    virtual int PrintLine(const char* text) = 0;
    virtual int NotifyValues(int32_t a, int32_t b) = 0;
};
