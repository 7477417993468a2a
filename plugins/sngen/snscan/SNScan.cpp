// "SNScan": numbers an operator scans, one per chip. Without a window to scan into, the
// scans come from a script file, one a line: a number, "FAIL" (the scan failed) or
// "CANCEL" (the operator cancelled). The number of a chip is the last scan, one group at
// `address`. With "uid" set the generator asks for each chip's unique id first (flag
// bit 0); every id it is given and every scan is appended to the record file when one
// is named ("uid <socket> <hex>", "scan <text>").
//
// Configuration block: four texts: the address (hexadecimal, empty: 0), "1" to want
// unique ids, the script path, the record path.
#include <cstdio>
#include <fstream>

#include "../GenKit.h"

namespace {

struct ScanState {
    std::string address, uid, script, record;
    size_t next = 0;       // script line of the next scan
    std::string scanned;   // the last good scan

    bool Load(const SNGenContext* ctx) {
        genkit::Reader r = genkit::ConfigOf(ctx);
        ScanState s;
        if (r.n > 0) {
            s.address = r.Text();
            s.uid = r.Text();
            s.script = r.Text();
            s.record = r.Text();
            uint64_t ignored;
            if (!r.ok || !genkit::ParseHex(s.address, ignored)) return false;
        }
        *this = s;
        return true;
    }
    std::string Save() const {
        genkit::Bytes b;
        b.Text(address);
        b.Text(uid);
        b.Text(script);
        b.Text(record);
        return b.b;
    }
    void Record(const std::string& line) const {
        if (record.empty()) return;
        if (FILE* f = std::fopen(record.c_str(), "a")) {
            std::fprintf(f, "%s\n", line.c_str());
            std::fclose(f);
        }
    }
};

ScanState& S(SNGenContext* ctx) {
    ScanState& s = genkit::StateOf<ScanState>(ctx);
    if (s.uid == "1") ctx->flags |= SNGEN_FLAG_WANT_UID;
    else ctx->flags &= ~uint32_t(SNGEN_FLAG_WANT_UID);
    return s;
}

}  // namespace

SNGEN_EXPORT int32_t SNGetCapability(SNGenContext*) { return SNGEN_ABI_VERSION; }
SNGEN_EXPORT int32_t SNGetObjData(SNGenContext*) { return 0; }
SNGEN_EXPORT int32_t SNCreateWindow(SNGenContext* ctx, SNGenRect) { return genkit::CreateWindowFor(ctx, 300, 120); }
SNGEN_EXPORT int32_t SNDestroyWindow(SNGenContext* ctx) {
    genkit::DropState<ScanState>(ctx);
    return 1;
}
SNGEN_EXPORT int32_t SNShowWindow(SNGenContext*, int32_t) { return 1; }
SNGEN_EXPORT int32_t SNInitCtrlsValue(SNGenContext* ctx) {
    const bool ok = genkit::StateOf<ScanState>(ctx).Load(ctx);
    S(ctx);
    return ok ? 1 : 0;
}
SNGEN_EXPORT int32_t SNGetCtrlsValue(SNGenContext* ctx) { return genkit::StoreConfig(ctx, S(ctx).Save()); }

SNGEN_EXPORT int32_t SNFetchScanned(SNGenContext* ctx, int32_t, int32_t, int32_t) {
    ScanState& s = S(ctx);
    std::ifstream in(s.script);
    std::string line;
    for (size_t i = 0; i <= s.next; ++i)
        if (!std::getline(in, line)) return SNGEN_SCAN_FAILED;
    ++s.next;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    s.Record("scan " + line);
    if (line == "FAIL" || line.empty()) return SNGEN_SCAN_FAILED;
    if (line == "CANCEL") return SNGEN_SCAN_CANCELLED;
    s.scanned = line;
    return 0;
}

SNGEN_EXPORT int32_t SNSetUID(SNGenContext* ctx, int32_t, const uint8_t* uid, uint32_t size) {
    if (!uid || size == 0) return 1;
    std::string hex;
    for (uint32_t i = 0; i < size; ++i) {
        char b[3];
        std::snprintf(b, sizeof b, "%02X", uid[i]);
        hex += b;
    }
    S(ctx).Record("uid " + std::to_string(ctx->socket) + " " + hex);
    return 0;
}

SNGEN_EXPORT int32_t SNQuery(SNGenContext* ctx, uint32_t, uint8_t* out, uint32_t* size) {
    ScanState& s = S(ctx);
    if (s.scanned.empty()) return -1;
    uint64_t address = 0;
    genkit::ParseHex(s.address, address);
    return genkit::WriteData({{address, s.scanned}}, out, size);
}

SNGEN_EXPORT int32_t SNTellResult(SNGenContext* ctx, int32_t index, int32_t result) {
    S(ctx).Record("result " + std::to_string(index) + " " + std::to_string(result));
    S(ctx).scanned.clear();
    return 0;
}
