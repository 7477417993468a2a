// Plug-in libraries loaded by name: a library the system calls "Name.dll" is
// lib<name>.so (lower case) in the program folder.
#pragma once
#include <string>
#include <string_view>

#include "platform/CString.h"

// The file a plug-in name maps to; empty when the name is not a plain base name.
// "Frostid.dll", "Frostid" and "libfrostid.so" all give <program folder>/libfrostid.so.
std::string PluginPath(std::string_view name);
// dlopen of PluginPath(name); null with the reason in *error (when given).
void* LoadPlugin(std::string_view name, CString* error = nullptr);
// dlsym; null when the library does not export the name.
void* PluginSymbol(void* module, const char* symbol);
// Unloads: 1 when done, 0 for no module or a failure.
int FreeModuleHandle(void* module);
