// Small helpers the reference generators share: reading and writing their configuration
// blocks, building serial-number data, and the per-context state kept in pluginState.
// Plug-in side only: nothing of the program's own code is used here.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "SNGen.h"

#define SNGEN_EXPORT extern "C" __attribute__((visibility("default")))

namespace genkit {

// Appends little-endian values and NUL-terminated texts.
struct Bytes {
    std::string b;
    template <class T>
    void Put(T v) {
        for (size_t i = 0; i < sizeof(T); ++i) b += char(uint64_t(v) >> (8 * i) & 0xFF);
    }
    void Text(const std::string& s) {
        b += s;
        b += '\0';
    }
};

// Reads what Bytes wrote; ok turns false at the first read past the end.
struct Reader {
    const uint8_t* p;
    size_t n;
    size_t pos = 0;
    bool ok = true;
    template <class T>
    T Get() {
        if (n - pos < sizeof(T)) {
            ok = false;
            pos = n;
            return T{};
        }
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(p[pos + i]) << (8 * i);
        pos += sizeof(T);
        return T(v);
    }
    std::string Text() {
        const void* end = std::memchr(p + pos, 0, n - pos);
        if (!end) {
            ok = false;
            pos = n;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(p + pos), static_cast<const uint8_t*>(end) - (p + pos));
        pos += s.size() + 1;
        return s;
    }
};

inline Reader ConfigOf(const SNGenContext* ctx) {
    const uint32_t n = ctx->cfgBuffer && ctx->cfgUsed <= ctx->cfgCapacity ? ctx->cfgUsed : 0;
    return Reader{ctx->cfgBuffer, n};
}

// Puts a configuration block into the context: 0, or SNGEN_BUFFER_SMALL with the size
// needed in cfgUsed.
inline int32_t StoreConfig(SNGenContext* ctx, const std::string& block, int32_t small = SNGEN_BUFFER_SMALL) {
    if (!ctx->cfgBuffer || ctx->cfgCapacity < block.size()) {
        ctx->cfgUsed = uint32_t(block.size());
        return small;
    }
    std::memcpy(ctx->cfgBuffer, block.data(), block.size());
    ctx->cfgUsed = uint32_t(block.size());
    return 0;
}

// One group of serial-number data.
struct Group {
    uint64_t address;
    std::string data;
};

// Writes the serial-number data: its length, or SNGEN_BUFFER_SMALL with the size needed.
inline int32_t WriteData(const std::vector<Group>& groups, uint8_t* out, uint32_t* size) {
    Bytes b;
    b.Put(uint32_t(groups.size()));
    for (const Group& g : groups) {
        b.Put(g.address);
        b.Put(uint32_t(g.data.size()));
        b.b += g.data;
    }
    if (!out || *size < b.b.size()) {
        *size = uint32_t(b.b.size());
        return SNGEN_BUFFER_SMALL;
    }
    std::memcpy(out, b.b.data(), b.b.size());
    return int32_t(b.b.size());
}

// The generator's state of a context, made on first use from the configuration buffer
// (Load) and dropped by SNDestroyWindow.
template <class State>
State& StateOf(SNGenContext* ctx) {
    if (!ctx->pluginState) {
        State* s = new State();
        s->Load(ctx);
        ctx->pluginState = s;
    }
    return *static_cast<State*>(ctx->pluginState);
}

template <class State>
void DropState(SNGenContext* ctx) {
    delete static_cast<State*>(ctx->pluginState);
    ctx->pluginState = nullptr;
}

// A configuration window the program may host: headless (no host) it only records its
// size, as a window would.
inline int32_t CreateWindowFor(SNGenContext* ctx, int32_t width, int32_t height) {
    ctx->windowWidth = width;
    ctx->windowHeight = height;
    return 1;
}

}  // namespace genkit

// The exports every reference generator has in the same form. State has
// bool Load(const SNGenContext*) (false: the block is not one of its own) and
// std::string Save() const.
#define SNGEN_COMMON_EXPORTS(State, width, height)                                              \
    SNGEN_EXPORT int32_t SNGetCapability(SNGenContext*) { return SNGEN_ABI_VERSION; }           \
    SNGEN_EXPORT int32_t SNGetObjData(SNGenContext*) { return 0; }                              \
    SNGEN_EXPORT int32_t SNCreateWindow(SNGenContext* ctx, SNGenRect) {                         \
        return genkit::CreateWindowFor(ctx, width, height);                                     \
    }                                                                                           \
    SNGEN_EXPORT int32_t SNDestroyWindow(SNGenContext* ctx) {                                   \
        genkit::DropState<State>(ctx);                                                          \
        return 1;                                                                               \
    }                                                                                           \
    SNGEN_EXPORT int32_t SNShowWindow(SNGenContext*, int32_t) { return 1; }                     \
    SNGEN_EXPORT int32_t SNInitCtrlsValue(SNGenContext* ctx) {                                  \
        return genkit::StateOf<State>(ctx).Load(ctx) ? 1 : 0;                                   \
    }                                                                                           \
    SNGEN_EXPORT int32_t SNGetCtrlsValue(SNGenContext* ctx) {                                   \
        return genkit::StoreConfig(ctx, genkit::StateOf<State>(ctx).Save());                    \
    }

namespace genkit {

// Hexadecimal text to a number ("" is 0); false when it is not one.
inline bool ParseHex(const std::string& text, uint64_t& out) {
    out = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0 || (out >> 60) != 0) return false;
        out = out * 16 + uint64_t(d);
    }
    return true;
}

}  // namespace genkit
