/*
 * Connects the program to the parser library and runs one file through it at a time.
 * BindQuarnelDll fills the function slots that GetParserList and ParseFileGuarded call, and both
 * return -1 while their slot is null. During a parse a CLoadWindowGuard stands in for the real
 * target, passes on writes inside the load window and notes the rest. ReadPartitionCsv needs no
 * library: it turns each text line into one fixed-size record.
 */
#include "project/imports/QuarnelBinding.h"

#include <dlfcn.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/Plugin.h"
#include "project/imports/PluginOutput.h"

QuarnelBinding::~QuarnelBinding() { UnbindQuarnelDll(*this); }

int BindQuarnelDll(QuarnelBinding& b, CLogMsg& log) {
    // Releases an earlier binding first, so binding twice does not lose the old module handle.
    UnbindQuarnelDll(b);
    CString error;
    b.module = LoadPlugin("Quarnel.dll", &error);
    if (!b.module) {
        log.Log(2, "Open DLL Failed : %s , ErroNo=%d", PluginPath("Quarnel.dll").c_str(), errno);
        return -41;
    }
    struct Export {
        const char* symbol;
        void** slot;
    } exports[] = {{"NV_GetParserList", reinterpret_cast<void**>(&b.GetParserList)},
                   {"NV_ParserFile", reinterpret_cast<void**>(&b.ParserFile)},
                   {"NV_GetFileParserInfo", reinterpret_cast<void**>(&b.GetFileParserInfo)},
                   {"NV_AttachIFileALVInfo", reinterpret_cast<void**>(&b.AttachIFileALVInfo)}};
    // Stops at the first missing export: slots filled so far stay usable, the remaining ones stay
    // null.
    for (const auto& e : exports) {
        *e.slot = PluginSymbol(b.module, e.symbol);
        if (!*e.slot) {
            // The + 3 drops the "NV_" prefix, so the message names "ParserFile" for NV_ParserFile.
            log.MessageBox(0, "Export %s failed", e.symbol + 3);
            return -1;
        }
    }
    return 0;
}

void UnbindQuarnelDll(QuarnelBinding& b) {
    if (b.module) FreeModuleHandle(b.module);
    // Clearing the handle and the slots makes a second unbind harmless and keeps calls from
    // reaching unloaded code.
    b.module = nullptr;
    b.GetParserList = nullptr;
    b.ParserFile = nullptr;
    b.GetFileParserInfo = nullptr;
    b.AttachIFileALVInfo = nullptr;
}

int GetParserList(QuarnelBinding& b, std::vector<std::string>& names) {
    if (!b.GetParserList) return -1;
    constexpr int kCapacity = 50;
    auto list = std::make_unique<ParserInfo[]>(kCapacity);
    memset(list.get(), 0, sizeof(ParserInfo) * kCapacity);
    int n = b.GetParserList(list.get(), kCapacity);
    // The returned count may exceed the array: for 60 only 50 names are appended, yet 60 is
    // returned. A negative count appends none.
    for (int i = 0; i < n && i < kCapacity; ++i) {
        list[i].name[sizeof list[i].name - 1] = 0;
        names.emplace_back(list[i].name);
    }
    return n;
}

int64_t CLoadWindowGuard::Write(uint64_t a, const uint8_t* s, uint64_t n) {
    if (n == 0) return 0;
    // Compares by subtraction because a + n could wrap past 64 bits. With start 0x100 and length
    // 0x100, 0x10 bytes at 0x1F0 just fit, while 0x11 bytes are refused whole, not trimmed.
    if (a < m_start || a - m_start >= m_length || n > m_length - (a - m_start)) {
        if (!m_strayed.exchange(true)) m_strayAddress = a;
        return 0;
    }
    int64_t done = m_inner->Write(a, s, n);
    if (done > 0) {
        // Uses the bytes really written, not those asked for. A failed exchange reloads lo or end,
        // so each loop repeats until the value is stored or another thread has already set a wider
        // bound.
        uint64_t lo = m_low.load(), end = m_end.load();
        while (a < lo && !m_low.compare_exchange_weak(lo, a)) {
        }
        while (a + uint64_t(done) > end && !m_end.compare_exchange_weak(end, a + uint64_t(done))) {
        }
    }
    return done;
}

bool CLoadWindowGuard::WrittenRange(uint64_t& low, uint64_t& end) const {
    low = m_low.load();
    end = m_end.load();
    return end > low;
}

int ParseFileGuarded(QuarnelBinding& b, ParserFileContext& ctx, const char* path, CLogMsg& log, uint64_t* loadedLow,
                     uint64_t* loadedEnd) {
    if (!b.ParserFile) return -1;
    CLoadWindowGuard guard(ctx.target, ctx.bufferAddress, ctx.loadLength);
    IDataBuffer* target = ctx.target;
    // The guard is a local object, so the original target has to be put back before returning.
    ctx.target = &guard;
    int rc = b.ParserFile(&ctx, path);
    ctx.target = target;
    uint64_t stray = 0;
    if (guard.Strayed(stray)) {
        log.Log(2, "The parser wrote outside [0x%llX,0x%llX) at 0x%llX: %s", (unsigned long long)ctx.bufferAddress,
                (unsigned long long)(ctx.bufferAddress + ctx.loadLength), (unsigned long long)stray, path);
        // An error code from the library itself takes precedence over the window code.
        if (rc == 0) rc = kImportOutsideWindow;
    }
    uint64_t lo = 0, end = 0;
    if (!guard.WrittenRange(lo, end)) lo = end = 0;
    if (loadedLow) *loadedLow = lo;
    if (loadedEnd) *loadedEnd = end;
    return rc;
}

namespace {

// A partition table holds a few dozen lines: more than this is no partition table.
constexpr int kMaxPartitionLines = 4096;

bool OnlySpace(const char* p) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
    return *p == 0;
}

// One decimal field of a partition line: optional blanks and sign, digits, a value that fits
// 32 bits (negative values as their two's complement). p moves past it.
bool DecimalField(const char*& p, uint32_t& out) {
    while (*p == ' ' || *p == '\t') ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (!isdigit(uint8_t(*p))) return false;
    uint64_t v = 0;
    for (; isdigit(uint8_t(*p)); ++p) {
        v = v * 10 + uint64_t(*p - '0');
        // Checking after each digit keeps v far below the 64-bit limit however long the number is.
        // "-1" yields 0xFFFFFFFF, and the lowest accepted value is -2147483648.
        if (v > (negative ? 0x80000000ull : 0xFFFFFFFFull)) return false;
    }
    out = negative ? uint32_t(0 - v) : uint32_t(v);
    return true;
}

// A line "a,b,c,0xD" (or "a,b,c"): the number of values read, 3 or 4; 0 when malformed.
int ParsePartitionLine(const char* p, uint32_t rec[4]) {
    for (int i = 0; i < 3; ++i) {
        if (!DecimalField(p, rec[i])) return 0;
        // The comma must follow the digits directly: "1, 2,3" is accepted, "1 ,2,3" is not.
        if (i < 2 && *p++ != ',') return 0;
    }
    if (OnlySpace(p)) return 3;
    if (*p++ != ',') return 0;
    while (*p == ' ' || *p == '\t') ++p;
    if (OnlySpace(p)) return 3;
    if (p[0] != '0' || (p[1] != 'x' && p[1] != 'X') || !isxdigit(uint8_t(p[2]))) return 0;
    p += 2;
    uint64_t v = 0;
    for (; isxdigit(uint8_t(*p)); ++p) {
        v = v * 16 + uint64_t(isdigit(uint8_t(*p)) ? *p - '0' : (tolower(uint8_t(*p)) - 'a' + 10));
        if (v > 0xFFFFFFFFull) return 0;
    }
    rec[3] = uint32_t(v);
    // Whatever follows a further comma is not looked at.
    return *p == ',' || OnlySpace(p) ? 4 : 0;
}

}  // namespace

int ReadPartitionCsv(IDataBuffer* target, CLogMsg* log, const char* path) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path, "r"), fclose);
    if (!f) {
        if (log) log->Log(2, "Open CSV File Failed");
        return -1;
    }
    int result = 0;
    bool defaultMissing = false;
    char line[1024];
    for (int lineNo = 1; fgets(line, sizeof line, f.get()); ++lineNo) {
        for (char* p = line; *p; ++p)
            if (*p == ';') *p = ',';
        uint32_t rec[4] = {0, 0, 0, 0};
        // A line too long for the buffer, or one line too many, is malformed like a bad number.
        const bool whole = std::strchr(line, '\n') || std::feof(f.get());
        // A blank line has no digits and so counts as malformed as well.
        const int got = whole && lineNo <= kMaxPartitionLines ? ParsePartitionLine(line, rec) : 0;
        if (got == 3) {
            rec[3] = 0xFF;
            defaultMissing = true;
        } else if (got != 4) {
            if (log) log->Log(2, "Get Partitions Information From CSV Failed, Line%d Parser Error", lineNo);
            result = -1;
            break;
        }
        uint8_t bytes[16];
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 4; ++k) bytes[4 * i + k] = uint8_t(rec[i] >> (8 * k));
        if (target) target->Write(uint64_t(16) * uint64_t(lineNo - 1), bytes, 16);
    }
    if (defaultMissing && log) log->Log(1, "Can't find default value, use 0xFF instead");
    return result;
}
