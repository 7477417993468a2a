// A generator for tests, built in variants that each lack one export (NO_<export>) or all
// the optional ones (NO_OPTIONAL). Its behaviour comes from its configuration block, text
// lines "key=value":
//   fail=6,7     SNQuery fails (-1) for these indexes      zero=9   SNQuery answers 0 bytes
//   big=100000   the first SNQuery asks for this many bytes first
//   noreuse=1    SNCheckNeedTobeReuse answers 0              notready=1   SNPreLoad answers 1
//   ctrls=fail|small3|grow  SNGetCtrlsValue fails / answers -3 when small / adds a line once
//   grow=1       as ctrls=grow
//   create=0 init=0 show=0  the window steps fail
//   uid=1        sets flag bit 0 (wants chip UIDs)           setuid=fail  SNSetUID refuses
//   scans=<path> SNFetchScanned takes the next line: a number, FAIL or CANCEL
//   extra=1      a second group at address 0 with the bytes 01 0A
//   record=<path> every call worth checking is appended there as one line
// The data of index i: one group at 0x1000 with the 4 bytes of i, little-endian (or the
// last scanned number as text after a scan).
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>

#include "../GenKit.h"

namespace {

struct TestState {
    std::string text;
    std::map<std::string, std::string> keys;
    std::set<uint32_t> fail, zero;
    bool bigAsked = false;
    size_t scanLine = 0;
    std::string scanned;

    static std::set<uint32_t> Numbers(const std::string& list) {
        std::set<uint32_t> out;
        size_t start = 0;
        while (start < list.size()) {
            size_t comma = list.find(',', start);
            if (comma == std::string::npos) comma = list.size();
            out.insert(uint32_t(std::stoul(list.substr(start, comma - start))));
            start = comma + 1;
        }
        return out;
    }
    bool Load(const SNGenContext* ctx) {
        genkit::Reader r = genkit::ConfigOf(ctx);
        *this = TestState();
        text.assign(reinterpret_cast<const char*>(r.p), r.n);
        size_t start = 0;
        while (start < text.size()) {
            size_t lf = text.find('\n', start);
            if (lf == std::string::npos) lf = text.size();
            const std::string line = text.substr(start, lf - start);
            const size_t eq = line.find('=');
            if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
            start = lf + 1;
        }
        fail = Numbers(Key("fail"));
        zero = Numbers(Key("zero"));
        return Key("init") != "0";
    }
    std::string Key(const std::string& k) const {
        auto it = keys.find(k);
        return it == keys.end() ? std::string() : it->second;
    }
    std::string Save() const { return text; }
    void Record(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

void TestState::Record(const char* format, ...) const {
    const std::string path = Key("record");
    if (path.empty()) return;
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%s\n", line);
        std::fclose(f);
    }
}

TestState& S(SNGenContext* ctx) {
    TestState& s = genkit::StateOf<TestState>(ctx);
    if (s.Key("uid") == "1") ctx->flags |= SNGEN_FLAG_WANT_UID;
    return s;
}

}  // namespace

#ifndef NO_SNGetCapability
SNGEN_EXPORT int32_t SNGetCapability(SNGenContext*) { return SNGEN_ABI_VERSION; }
#endif
#if !defined(NO_SNGetObjData)
SNGEN_EXPORT int32_t SNGetObjData(SNGenContext*) { return 0; }
#endif
#ifndef NO_SNCreateWindow
SNGEN_EXPORT int32_t SNCreateWindow(SNGenContext* ctx, SNGenRect rect) {
    TestState& s = S(ctx);
    s.Record("create host=%d rect=%d,%d,%d,%d", ctx->hostWindow ? 1 : 0, rect.left, rect.top, rect.right, rect.bottom);
    if (s.Key("create") == "0") return 0;
    return genkit::CreateWindowFor(ctx, 400, 300);
}
#endif
#ifndef NO_SNDestroyWindow
SNGEN_EXPORT int32_t SNDestroyWindow(SNGenContext* ctx) {
    S(ctx).Record("destroy");
    genkit::DropState<TestState>(ctx);
    return 1;
}
#endif
#ifndef NO_SNShowWindow
SNGEN_EXPORT int32_t SNShowWindow(SNGenContext* ctx, int32_t show) {
    TestState& s = S(ctx);
    s.Record("show %d", show);
    return s.Key("show") == "0" ? 0 : 1;
}
#endif
#ifndef NO_SNInitCtrlsValue
SNGEN_EXPORT int32_t SNInitCtrlsValue(SNGenContext* ctx) {
    const int32_t r = S(ctx).Load(ctx) ? 1 : 0;
    S(ctx).Record("init chip=%s used=%u", ctx->chipName, ctx->cfgUsed);
    return r;
}
#endif
#ifndef NO_SNGetCtrlsValue
SNGEN_EXPORT int32_t SNGetCtrlsValue(SNGenContext* ctx) {
    TestState& s = S(ctx);
    const std::string mode = s.Key("ctrls");
    s.Record("getctrls capacity=%u", ctx->cfgCapacity);
    if (mode == "fail") return -1;
    if ((mode == "grow" || s.Key("grow") == "1") && s.Key("grown").empty()) {
        // Grows once: the longer block stays.
        s.text += "\ngrown=1" + std::string(200, ' ');
        s.keys["grown"] = "1";
    }
    return genkit::StoreConfig(ctx, s.Save(), mode == "small3" ? SNGEN_BUFFER_SMALL2 : SNGEN_BUFFER_SMALL);
}
#endif
#ifndef NO_SNQuery
SNGEN_EXPORT int32_t SNQuery(SNGenContext* ctx, uint32_t index, uint8_t* out, uint32_t* size) {
    TestState& s = S(ctx);
    s.Record("query %u capacity=%u dev=%s socket=%d", index, *size, ctx->devText, ctx->socket);
    const std::string big = s.Key("big");
    if (!big.empty() && !s.bigAsked) {
        s.bigAsked = true;
        *size = uint32_t(std::stoul(big));
        return SNGEN_BUFFER_SMALL;
    }
    if (s.fail.count(index)) return -1;
    if (s.zero.count(index)) return 0;
    if (!s.scanned.empty()) return genkit::WriteData({{0x1000, s.scanned}}, out, size);
    std::string data;
    for (int i = 0; i < 4; ++i) data += char(index >> (8 * i) & 0xFF);
    std::vector<genkit::Group> groups{{0x1000, data}};
    if (s.Key("extra") == "1") groups.push_back({0, std::string("\x01\x0A", 2)});
    return genkit::WriteData(groups, out, size);
}
#endif
#if !defined(NO_SNPreLoad) && !defined(NO_OPTIONAL)
SNGEN_EXPORT int32_t SNPreLoad(SNGenContext* ctx) {
    S(ctx).Record("preload");
    return S(ctx).Key("notready") == "1" ? 1 : 0;
}
#endif
#if !defined(NO_SNTellResult) && !defined(NO_OPTIONAL)
SNGEN_EXPORT int32_t SNTellResult(SNGenContext* ctx, int32_t index, int32_t result) {
    S(ctx).Record("tell %d %d", index, result);
    return 7;
}
#endif
#if !defined(NO_SNCheckNeedTobeReuse) && !defined(NO_OPTIONAL)
SNGEN_EXPORT int32_t SNCheckNeedTobeReuse(SNGenContext* ctx) { return S(ctx).Key("noreuse") == "1" ? 0 : 1; }
#endif
#ifndef NO_SNFetchScanned
SNGEN_EXPORT int32_t SNFetchScanned(SNGenContext* ctx, int32_t a, int32_t b, int32_t c) {
    TestState& s = S(ctx);
    std::ifstream in(s.Key("scans"));
    std::string line;
    for (size_t i = 0; i <= s.scanLine; ++i)
        if (!std::getline(in, line)) return SNGEN_SCAN_FAILED;
    ++s.scanLine;
    s.Record("scan %s dev=%s socket=%d args=%d,%d,%d", line.c_str(), ctx->devText, ctx->socket, a, b, c);
    if (line == "FAIL") return SNGEN_SCAN_FAILED;
    if (line == "CANCEL") return SNGEN_SCAN_CANCELLED;
    s.scanned = line;
    return 0;
}
#endif
#ifndef NO_SNSetUID
SNGEN_EXPORT int32_t SNSetUID(SNGenContext* ctx, int32_t zero, const uint8_t* uid, uint32_t size) {
    TestState& s = S(ctx);
    std::string hex;
    for (uint32_t i = 0; i < size; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", uid[i]);
        hex += b;
    }
    s.Record("setuid %d %s", zero, hex.c_str());
    return s.Key("setuid") == "fail" ? 1 : 0;
}
#endif
