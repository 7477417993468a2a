// Shared helpers of the file-import tests.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "project/DataBuffer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/project/ProjectBuilder.h"

namespace importtest {

inline std::string BuildDir() {
    const char* env = std::getenv("TESSARO_BUILD_DIR");
    if (env && *env) return env;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path().string();
}

// Copies a library of the build into the program folder under the name given.
inline void InstallLibrary(const std::string& from, const std::string& as) {
    const std::string to = fsx::Join(fsx::ProgramFolder(), as);
    std::filesystem::copy_file(from, to + ".new", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(to + ".new", to);
}
inline void InstallParser() { InstallLibrary(BuildDir() + "/bin/libquarnel.so", "libquarnel.so"); }

// A data file in the program folder; its absolute path.
inline std::string DataFile(const std::string& name, const std::string& bytes) {
    std::string path = fsx::Join(fsx::ProgramFolder(), "data/" + name);
    fsx::MakeDirs(fsx::DirName(path));
    fsx::WriteFileAtomic(path, bytes);
    return path;
}

inline std::vector<uint8_t> ReadBack(IDataBuffer& b, uint64_t address, uint64_t n) {
    std::vector<uint8_t> out(n, 0x5C);
    b.Read(address, out.data(), n);
    return out;
}

}  // namespace importtest
