// Test entry point: each test process runs in a fresh temporary program folder holding a
// copy of the checked-in data/ folder, removed at exit (kept when TESSARO_KEEP_TMP is set).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The environment of every test; a value already set wins.
    setenv("TESSARO_SOURCE_DIR", TESSARO_SOURCE_DIR_DEFAULT, 0);
    setenv("TESSARO_BUILD_DIR", TESSARO_BUILD_DIR_DEFAULT, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string tmpl = (fs::temp_directory_path() / "tessaro-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 2;
    setenv("TESSARO_HOME", tmpl.c_str(), 1);
    if (const char* src = std::getenv("TESSARO_SOURCE_DIR")) {
        std::error_code ec;
        fs::copy(fs::path(src) / "data", fs::path(tmpl) / "data", fs::copy_options::recursive, ec);
    }
    int rc = RUN_ALL_TESTS();
    if (!std::getenv("TESSARO_KEEP_TMP")) {
        std::error_code ec;
        fs::remove_all(tmpl, ec);
    }
    return rc;
}
