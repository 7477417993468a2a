// Leak-checker suppressions for programs that run Qt: the font configuration and D-Bus
// libraries keep caches until the process ends, which the leak checker of a sanitizer
// build reports at exit. Include in exactly one source file of each such program.
#pragma once

extern "C" const char* __lsan_default_suppressions();
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libdbus-1.so\n";
}
