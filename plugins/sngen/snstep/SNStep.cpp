// "SNStep": a counter. The number of index i is base + (i - StartIndex) * step, written as
// one group of `length` bytes at `address`, in one of four forms: 0 binary little-endian,
// 1 binary big-endian, 2 decimal text, 3 upper-case hexadecimal text (texts start with the
// prefix and are padded with '0' to the length).
//
// Configuration block: u8 version (1), u64 base, u32 step, u32 address, u32 length,
// u32 form, text prefix, u32 reserved. It is also what the conversion of an older
// project's step configuration writes. An empty block means base 1, step 1, address 0,
// 8 decimal digits.
#include <cstdio>

#include "../GenKit.h"

namespace {

struct StepState {
    uint64_t base = 1;
    uint32_t step = 1, address = 0, length = 8, form = 2;
    std::string prefix;
    uint32_t reserved = 0;

    bool Load(const SNGenContext* ctx) {
        genkit::Reader r = genkit::ConfigOf(ctx);
        if (r.n == 0) {
            *this = StepState();
            return true;
        }
        StepState s;
        const uint8_t version = r.Get<uint8_t>();
        s.base = r.Get<uint64_t>();
        s.step = r.Get<uint32_t>();
        s.address = r.Get<uint32_t>();
        s.length = r.Get<uint32_t>();
        s.form = r.Get<uint32_t>();
        s.prefix = r.Text();
        s.reserved = r.Get<uint32_t>();
        if (!r.ok || version != 1 || s.form > 3) return false;
        *this = s;
        return true;
    }
    std::string Save() const {
        genkit::Bytes b;
        b.Put(uint8_t(1));
        b.Put(base);
        b.Put(step);
        b.Put(address);
        b.Put(length);
        b.Put(form);
        b.Text(prefix);
        b.Put(reserved);
        return b.b;
    }
    // The bytes of a value; false when it does not fit.
    bool Render(uint64_t value, std::string& out) const {
        if (length == 0 || length > 4096) return false;
        if (form <= 1) {
            if (length < 8 && (value >> (8 * length)) != 0) return false;
            out.assign(length, '\0');
            for (uint32_t i = 0; i < length && i < 8; ++i) {
                const char byte = char(value >> (8 * i) & 0xFF);
                out[form == 0 ? i : length - 1 - i] = byte;
            }
            return true;
        }
        char digits[32];
        std::snprintf(digits, sizeof digits, form == 2 ? "%llu" : "%llX", static_cast<unsigned long long>(value));
        const size_t n = std::strlen(digits);
        if (prefix.size() + n > length) return false;
        out = prefix + std::string(length - prefix.size() - n, '0') + digits;
        return true;
    }
};

}  // namespace

SNGEN_COMMON_EXPORTS(StepState, 360, 220)

SNGEN_EXPORT int32_t SNQuery(SNGenContext* ctx, uint32_t index, uint8_t* out, uint32_t* size) {
    const StepState& s = genkit::StateOf<StepState>(ctx);
    if (index < ctx->startIndex) return -1;
    std::string data;
    if (!s.Render(s.base + uint64_t(index - ctx->startIndex) * s.step, data)) return -1;
    return genkit::WriteData({{s.address, data}}, out, size);
}

SNGEN_EXPORT int32_t SNPreLoad(SNGenContext* ctx) {
    std::string probe;
    const StepState& s = genkit::StateOf<StepState>(ctx);
    return s.Render(s.base, probe) ? 0 : 1;
}

SNGEN_EXPORT int32_t SNTellResult(SNGenContext*, int32_t, int32_t) { return 0; }
SNGEN_EXPORT int32_t SNCheckNeedTobeReuse(SNGenContext*) { return 1; }
