// "SNStep": a counter. The number of index i is base + (i - StartIndex) * step, written as
// one group of `length` bytes at `address`, in one of four forms: 0 binary little-endian,
// 1 binary big-endian, 2 decimal text, 3 upper-case hexadecimal text (texts start with the
// prefix and are padded with '0' to the length).
//
// Configuration block: u8 version (1), u64 base, u32 step, u32 address, u32 length,
// u32 form, text prefix, u32 reserved. It is also what the conversion of an older
// project's step configuration writes. An empty block means base 1, step 1, address 0,
// 8 decimal digits.
//
// Its window is a Qt form in forms/libsnstep_form.so beside the generator, loaded only
// when the program hands a host (SNGen.h): headless, the generator never loads Qt.
#include <dlfcn.h>

#include "StepState.h"

using snstep::StepState;
using snstep::StepValues;

namespace {

constexpr int32_t kWidth = 360, kHeight = 220;

template <class Fn>
Fn FormFn(StepState& s, const char* name) {
    return s.uiLib ? reinterpret_cast<Fn>(::dlsym(s.uiLib, name)) : nullptr;
}

void CloseForm(StepState& s) {
    if (s.ui) {
        if (auto destroy = FormFn<snstep::PFN_StepFormDestroy>(s, "SNStepFormDestroy")) destroy(s.ui);
        s.ui = nullptr;
    }
    if (s.uiLib) {
        ::dlclose(s.uiLib);
        s.uiLib = nullptr;
    }
}

// <folder of this library>/forms/libsnstep_form.so
std::string FormModulePath() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&CloseForm), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    return path + "forms/libsnstep_form.so";
}

// Takes what the form shows into the state: false when a field is not valid.
bool CollectForm(StepState& s) {
    if (!s.ui) return true;
    auto collect = FormFn<snstep::PFN_StepFormCollect>(s, "SNStepFormCollect");
    if (!collect) return true;
    StepValues shown;
    const int32_t r = collect(s.ui, &shown);
    if (r == 1) static_cast<StepValues&>(s) = shown;
    return r != 0;
}

}  // namespace

SNGEN_EXPORT int32_t SNGetCapability(SNGenContext*) { return SNGEN_ABI_VERSION; }
SNGEN_EXPORT int32_t SNGetObjData(SNGenContext*) { return 0; }

SNGEN_EXPORT int32_t SNCreateWindow(SNGenContext* ctx, SNGenRect) {
    StepState& s = genkit::StateOf<StepState>(ctx);
    CloseForm(s);
    ctx->windowWidth = kWidth;
    ctx->windowHeight = kHeight;
    if (!ctx->hostWindow) return 1;
    const std::string path = FormModulePath();
    s.uiLib = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto create = FormFn<snstep::PFN_StepFormCreate>(s, "SNStepFormCreate");
    if (create) s.ui = create(ctx->hostWindow, &s, &ctx->windowWidth, &ctx->windowHeight);
    if (!s.ui) {
        CloseForm(s);
        return 0;
    }
    return 1;
}

SNGEN_EXPORT int32_t SNDestroyWindow(SNGenContext* ctx) {
    if (ctx->pluginState) CloseForm(genkit::StateOf<StepState>(ctx));
    genkit::DropState<StepState>(ctx);
    return 1;
}

SNGEN_EXPORT int32_t SNShowWindow(SNGenContext* ctx, int32_t show) {
    StepState& s = genkit::StateOf<StepState>(ctx);
    if (auto fn = FormFn<snstep::PFN_StepFormShow>(s, "SNStepFormShow"); fn && s.ui) fn(s.ui, show);
    return 1;
}

SNGEN_EXPORT int32_t SNInitCtrlsValue(SNGenContext* ctx) {
    StepState& s = genkit::StateOf<StepState>(ctx);
    if (!s.Load(ctx)) return 0;
    if (auto fn = FormFn<snstep::PFN_StepFormSet>(s, "SNStepFormSet"); fn && s.ui) fn(s.ui, &s);
    return 1;
}

SNGEN_EXPORT int32_t SNGetCtrlsValue(SNGenContext* ctx) {
    StepState& s = genkit::StateOf<StepState>(ctx);
    if (!CollectForm(s)) return -1;
    return genkit::StoreConfig(ctx, s.Save());
}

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
