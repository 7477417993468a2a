// Shared set-up of the creation tests: a writable copy of the generated programmer-software
// folder (with the reference checksum library as every driver's .chk), the storage, parser
// and driver-configuration libraries in the program folder, and settings that point there.
#pragma once
#include <filesystem>
#include <string>

#include "platform/Files.h"
#include "project/ProjInfo.h"
#include "project/tests/ImportTestUtil.h"

namespace createtest {

inline std::string Kestro() { return fsx::Join(fsx::ProgramFolder(), "Kestro"); }

inline void InstallCreationFolder(const char* devType = "KX050") {
    namespace fs = std::filesystem;
    const std::string build = importtest::BuildDir();
    projtest::InstallStorageLibrary();
    importtest::InstallParser();
    importtest::InstallLibrary(build + "/bin/libkadrel.so", "libkadrel.so");
    fs::remove_all(Kestro());
    fs::copy(build + "/Kestro", Kestro(), fs::copy_options::recursive);
    for (const char* drv : {"spinor", "pnor", "nand", "eeprom", "emmc"})
        fs::copy_file(build + "/bin/libcrcchk.so", Kestro() + "/bin/" + drv + ".chk", fs::copy_options::overwrite_existing);
    fsx::MakeDirs(fsx::Join(fsx::ProgramFolder(), "mes"));
    fsx::WriteFileAtomic(fsx::Join(fsx::ProgramFolder(), "mes/StdMes.ini"),
                         "[Config]\nKestroPath=" + Kestro() + "\nDevType=" + devType + "\n");
}

}  // namespace createtest
