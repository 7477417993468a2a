// Shared set-up of the creation tests: a writable copy of the generated programmer-software
// folder (with the reference checksum library as every driver's .chk), the storage, parser
// and driver-configuration libraries in the program folder, and settings that point there.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/Files.h"
#include "project/ProjInfo.h"
#include "project/ProjServices.h"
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

// The sites as a creation sees them: it tells them to forget their project once it has
// emptied the project object. There, while the creation runs, this starts two readers of
// the project (as a programmer's request for data during a job or download would be): one
// that does not wait, which must be kept out, and one with the usual bounded wait, which
// must get in only once the creation is over (`finished`, asked under the reader's lock:
// what only the end of the creation leaves, e.g. its file in place).
class ReaderDuringCreation : public IProjSites {
public:
    ReaderDuringCreation(CProjInfo& project, std::function<bool()> finished)
        : m_proj(project), m_finished(std::move(finished)) {}
    ~ReaderDuringCreation() override { Join(); }

    void ClearSitesProjectInfo() override {
        if (m_reader.joinable()) return;
        const int wait = m_proj.m_nLockWaitMs;
        m_proj.m_nLockWaitMs = 0;
        std::thread([this] { probeGotIn = m_proj.ReadLock().owns_lock(); }).join();
        m_proj.m_nLockWaitMs = wait;
        startedDuringCreation = true;
        m_reader = std::thread([this] {
            auto lock = m_proj.ReadLock();
            readerGotIn = lock.owns_lock();
            sawItFinished = m_finished();
        });
    }
    void SaveAdapterInfo() override {}
    CString GetConnectedDevType() override { return CString(); }
    // Waits for the waiting reader (bounded by the project's lock wait).
    void Join() {
        if (m_reader.joinable()) m_reader.join();
    }

    bool startedDuringCreation = false;
    bool probeGotIn = true;     // the reader that does not wait got the project
    bool readerGotIn = false;    // the waiting reader got it ...
    bool sawItFinished = false;  // ... and found the creation over

private:
    CProjInfo& m_proj;
    std::function<bool()> m_finished;
    std::thread m_reader;
};

}  // namespace createtest
