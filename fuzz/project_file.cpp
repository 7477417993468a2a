// Project files (.kxp) as the loaded project reads them from disk: header, directory, the
// fixed tags (buffer configuration, chip record, buffer, options, driver configuration)
// and every dispatched tag. The header checksum and each block's CRC-32 are repaired so
// the readers behind them are reached (a BUFF entry's CRC of 0, "not checked", is kept;
// the mismatch paths are the project tests' own).
// The upper layers' services are the project tests' fakes (serial numbers, sites, UID log,
// security). The buffer storage library is the build's own, copied into the driver's
// program folder.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "foundation/Checksum.h"
#include "platform/Files.h"
#include "project/ProjFile.h"
#include "project/ProjInfo.h"
#include "tests/support/project/ProjFakes.h"

#ifndef TESSARO_VELBIN
#error "TESSARO_VELBIN names the buffer storage library of the build"
#endif

// The project keeps what a load made until the next load or the program's end.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

projtest::FakeSNProvider sn;
projtest::FakeProjSites sites;
projtest::FakeUidLog uidlog;
projtest::FakeSecuritySolution security;

void RepairChecks(std::vector<uint8_t>& b) {
    if (b.size() < kProjHeaderSize) return;
    ProjHeader h;
    h.FromBytes(b.data());
    for (size_t at = kProjHeaderSize; at + kTagEntrySize <= b.size(); at += kTagEntrySize) {
        TagEntry e;
        e.FromBytes(&b[at]);
        if (e.nOffset == 0) break;
        if (e.nOffset > b.size() || e.nLength > b.size() - e.nOffset) continue;
        if (e.nTag == TAG_BUFF && e.nCRC == 0) continue;
        e.nCRC = Crc32Buffer(e.nLength, &b[e.nOffset]);
        e.ToBytes(&b[at]);
    }
    h.nChecksum = h.ComputeChecksum();
    h.ToBytes(b.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& home = fuzzsupport::ScratchFolder();
    setenv("TESSARO_HOME", home.c_str(), 1);
    std::filesystem::copy_file(TESSARO_VELBIN, home + "/libvelbin.so");
    fsx::MakeDirs(home + "/projects");
    ProjInfo().m_Services.pSN = &sn;
    ProjInfo().m_Services.pSites = &sites;
    ProjInfo().m_Services.pUidLog = &uidlog;
    ProjInfo().m_Services.pSecurity = &security;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    RepairChecks(bytes);
    const std::string path = fuzzsupport::ScratchFolder() + "/projects/fuzz.kxp";
    fuzzsupport::WriteScratch("projects/fuzz.kxp", bytes.data(), bytes.size());
    ProjInfo().LoadProject(CString(path));
    uidlog.opened.clear();
    return 0;
}
