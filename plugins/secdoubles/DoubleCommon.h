// What the four customer-library doubles share: a call log beside the library file (one
// line per call, read by the tests) and switches from the environment.
#pragma once
#include <dlfcn.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace secdouble {
// Internal linkage: each double keeps its own call log even when several are loaded.
namespace {

std::string CallLogPath() {
    Dl_info info{};
    static int anchor;
    if (!::dladdr(&anchor, &info) || !info.dli_fname) return "calls.log";
    std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/calls.log";
}

// Appends one line to the call log.
void Record(const std::string& line) {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (FILE* f = std::fopen(CallLogPath().c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

// SECDOUBLE_<name>, "" when unset.
std::string Switch(const char* name) {
    const char* v = std::getenv((std::string("SECDOUBLE_") + name).c_str());
    return v ? v : "";
}

}  // namespace

inline std::string Hex(const unsigned char* p, size_t n) {
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

inline void Sha256(const void* a, size_t an, const void* b, size_t bn, unsigned char out[32]) {
    SHA256_CTX c;
    SHA256_Init(&c);
    SHA256_Update(&c, a, an);
    SHA256_Update(&c, b, bn);
    SHA256_Final(out, &c);
}

}  // namespace secdouble
