// libquarnel.so: the reference file-parser library (binary, Intel HEX, Motorola
// S-records). See Quarnel.h for the contract.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "plugins/quarnel/QuarnelParse.h"

// Serves as the library's entry layer: it checks arguments, opens the file, settles the format and
// hands the work to the parsers. NV_ParserFile builds a Writer from the context's window settings,
// lets one loader push the file through it, and logs a failure together with its path. The
// recorder attached beforehand is shared state that the next load picks up.
#define QUARNEL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Passed to the Writer of each load, so the object must outlive that load; null turns recording
// off.
IFileALVInfo* g_recorder = nullptr;  // set by the system around one preparation

void Report(IOutput* out, int level, const char* fmt, const char* a, const quarnel::Failure& f) {
    if (!out) return;
    char text[512];
    if (f.line)
        snprintf(text, sizeof text, "%s: %s line %llu: %s", fmt, a, (unsigned long long)f.line, f.text.c_str());
    else
        snprintf(text, sizeof text, "%s: %s: %s", fmt, a, f.text.c_str());
    out->PrintLevel(level, text);
}

struct Fd {
    int fd;
    explicit Fd(const char* path) : fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool DetectFile(int fd, quarnel::Format& f) {
    uint8_t head[4096];
    // pread leaves the file position at 0, which the later line reader depends on, as it reads on
    // from the current position. An empty file gives 0 bytes and is detected as Binary.
    ssize_t got = pread(fd, head, sizeof head, 0);
    if (got < 0) return false;
    f = quarnel::Detect(head, size_t(got));
    return true;
}

}  // namespace

QUARNEL_EXPORT uint32_t NV_QuarnelAbi() { return QUARNEL_ABI_VERSION; }

// Fills at most capacity entries in a fixed order: a capacity of 2 gives Binary and Intel Hex and
// returns 2. Descriptions stay empty from the memset.
QUARNEL_EXPORT int NV_GetParserList(ParserInfo* list, int capacity) {
    static const quarnel::Format all[] = {quarnel::Format::Binary, quarnel::Format::IntelHex,
                                          quarnel::Format::MotorolaS};
    if (!list || capacity < 0) return -1;
    int n = 0;
    for (auto f : all) {
        if (n >= capacity) break;
        memset(&list[n], 0, sizeof list[n]);
        snprintf(list[n].name, sizeof list[n].name, "%s", quarnel::FormatName(f));
        ++n;
    }
    return n;
}

QUARNEL_EXPORT int NV_GetFileParserInfo(const char* path, uint32_t, ParserInfo* info) {
    if (!path || !info) return 0;
    Fd file(path);
    quarnel::Format f;
    // info is written only after detection succeeded, so a caller's record is unchanged when the
    // answer is 0.
    if (file.fd < 0 || !DetectFile(file.fd, f)) return 0;
    memset(info, 0, sizeof *info);
    snprintf(info->name, sizeof info->name, "%s", quarnel::FormatName(f));
    return 1;
}

QUARNEL_EXPORT int NV_AttachIFileALVInfo(IFileALVInfo* recorder) {
    g_recorder = recorder;
    return 0;
}

QUARNEL_EXPORT int NV_ParserFile(ParserFileContext* ctx, const char* path) {
    if (!ctx || !ctx->target || !path) return QUARNEL_E_ARGS;
    quarnel::Failure failure;
    Fd file(path);
    if (file.fd < 0) {
        failure.text = "cannot open the file";
        Report(ctx->logger, 2, "Quarnel", path, failure);
        return QUARNEL_E_OPEN;
    }
    quarnel::Format f = quarnel::Format::Binary;
    if (ctx->mode == QUARNEL_MODE_NAMED) {
        if (!quarnel::FormatFromName(ctx->parserName, f)) {
            failure.text = std::string("unknown parser \"") + ctx->parserName + "\"";
            Report(ctx->logger, 2, "Quarnel", path, failure);
            return QUARNEL_E_PARSER;
        }
    } else if (ctx->mode == QUARNEL_MODE_AUTO || ctx->mode == QUARNEL_MODE_AUTOCHECK) {
        // Both automatic modes take this path and judge by content; the named mode never looks at
        // the content before parsing.
        if (!DetectFile(file.fd, f)) {
            failure.text = "cannot read the file";
            Report(ctx->logger, 2, "Quarnel", path, failure);
            return QUARNEL_E_OPEN;
        }
    } else {
        failure.text = "unknown parser mode";
        Report(ctx->logger, 2, "Quarnel", path, failure);
        return QUARNEL_E_PARSER;
    }
    quarnel::Writer out(ctx->target, g_recorder, ctx->fileAddress, ctx->bufferAddress, ctx->loadLength,
                        ctx->wordAddress != 0, ctx->byteSwap != 0);
    int rc;
    if (f == quarnel::Format::Binary) {
        rc = quarnel::LoadBinary(file.fd, out, failure);
    } else {
        quarnel::FileLines lines(file.fd);
        rc = f == quarnel::Format::IntelHex ? quarnel::ParseIntelHex(lines, out, failure)
                                            : quarnel::ParseMotorolaS(lines, out, failure);
    }
    // Runs flushed before the failure stay in the target; nothing is rolled back.
    if (rc != 0) Report(ctx->logger, 2, quarnel::FormatName(f), path, failure);
    return rc;
}
