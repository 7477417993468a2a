// The state of an "SNStep" context, shared by the generator and its form module.
// Configuration block: u8 version (1), u64 base, u32 step, u32 address, u32 length,
// u32 form, text prefix, u32 reserved.
#pragma once
#include <cstdio>

#include "../GenKit.h"

namespace snstep {


// The configuration block's values.
struct StepValues {
    uint64_t base = 1;
    uint32_t step = 1, address = 0, length = 8, form = 2;
    std::string prefix;
    uint32_t reserved = 0;

    bool Load(const SNGenContext* ctx) {
        genkit::Reader r = genkit::ConfigOf(ctx);
        if (r.n == 0) {
            *this = StepValues();
            return true;
        }
        StepValues s;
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

// A context's state: the values and, while the generator's window is open, its form
// (forms/libsnstep_form.so, loaded only when the program hosts the window).
struct StepState : StepValues {
    void* ui = nullptr;
    void* uiLib = nullptr;
};

// The form module's exports (between the generator and its own form module only).
// Create: the form as a child of host (a QWidget*), showing the values; its size.
// Set: shows the values. Collect: the values shown; 1, 0 when a field is not valid
// (marked on the form), -1 when the form is gone (its host was closed).
typedef void* (*PFN_StepFormCreate)(void* host, const StepValues* values, int32_t* width, int32_t* height);
typedef void (*PFN_StepFormSet)(void* form, const StepValues* values);
typedef int32_t (*PFN_StepFormCollect)(void* form, StepValues* out);
typedef void (*PFN_StepFormShow)(void* form, int32_t show);
typedef void (*PFN_StepFormDestroy)(void* form);

}  // namespace snstep
