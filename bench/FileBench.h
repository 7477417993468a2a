// Helpers of the benchmarks that time file work: the size argument, a stopwatch, dropping
// a file from the page cache before a timed pass, and the failure exit.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>

namespace filebench {

using Clock = std::chrono::steady_clock;
inline double Secs(Clock::time_point a) { return std::chrono::duration<double>(Clock::now() - a).count(); }

// Writes the file's dirty pages out and asks the kernel to forget its cached pages.
inline void DropCache(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// The size argument in MiB (default: fallback); exits with a usage line when out of 1..4095.
inline uint64_t SizeMiB(int argc, char** argv, uint64_t fallback = 1024) {
    uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : fallback;
    if (mib == 0 || mib > 4095) {
        std::fprintf(stderr, "size in MiB: 1 to 4095\n");
        std::exit(2);
    }
    return mib;
}

[[noreturn]] inline void Fail(const char* bench, const char* what, int code) {
    std::fprintf(stderr, "bench %s: %s failed (%d)\n", bench, what, code);
    std::exit(1);
}

// A program folder of the bench's own (made under /tmp and named by TESSARO_HOME), holding
// copies of the given libraries from the build's bin folder, as on a bench PC. Its path;
// exits with a message when a library is missing.
inline std::string PrivateProgramFolder(const char* bench, std::initializer_list<const char*> libraries) {
    namespace fs = std::filesystem;
    std::string home = (fs::temp_directory_path() / "tessaro-bench-XXXXXX").string();
    if (!::mkdtemp(home.data())) Fail(bench, "making the program folder", -1);
    ::setenv("TESSARO_HOME", home.c_str(), 1);
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin";
    for (const char* lib : libraries) {
        std::error_code ec;
        fs::copy_file(bin / lib, fs::path(home) / lib, ec);
        if (ec) {
            std::fprintf(stderr, "%s not found beside the programs: %s\n", lib, ec.message().c_str());
            std::exit(2);
        }
    }
    return home;
}

}  // namespace filebench
