/*
 * Maps a plug-in name to a library file in the program folder, loads it and looks up its symbols.
 * LoadPlugin's handle serves PluginSymbol until FreeModuleHandle gives it back.
 */
#include "foundation/Plugin.h"

#include <dlfcn.h>

#include <cctype>

#include "platform/Files.h"

std::string PluginPath(std::string_view name) {
    // Refusing anything but a plain base name keeps the result inside the program folder.
    if (!fsx::IsPlainBaseName(name)) return {};
    std::string n;
    for (char c : name) n += char(std::tolower(static_cast<unsigned char>(c)));
    auto endsWith = [&](std::string_view s) {
        // The strict size test leaves a name that is nothing but the suffix unstripped.
        return n.size() > s.size() && n.compare(n.size() - s.size(), s.size(), s) == 0;
    };
    if (endsWith(".dll")) n.resize(n.size() - 4);
    else if (endsWith(".so")) n.resize(n.size() - 3);
    if (n.rfind("lib", 0) != 0) n = "lib" + n;
    return fsx::Join(fsx::ProgramFolder(), n + ".so");
}

void* LoadPlugin(std::string_view name, CString* error) {
    std::string path = PluginPath(name);
    if (path.empty()) {
        if (error) *error = CString::Formatted("plug-in name \"%.*s\" refused", int(name.size()), name.data());
        return nullptr;
    }
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module && error) {
        // Fetched once into a variable, because dlerror clears its message when read.
        const char* why = ::dlerror();
        *error = CString::Formatted("cannot load %s: %s", path.c_str(), why ? why : "unknown error");
    }
    return module;
}

void* PluginSymbol(void* module, const char* symbol) {
    if (!module || !symbol) return nullptr;
    return ::dlsym(module, symbol);
}

int FreeModuleHandle(void* module) {
    if (!module) return 0;
    return ::dlclose(module) == 0 ? 1 : 0;
}
