// Fakes of the upper-layer services the loaded project calls (project/ProjServices.h):
// they record what they were asked and answer what the test set.
#pragma once
#include <string>
#include <vector>

#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/ChipSN.h"
#include "project/ProjServices.h"

namespace projtest {

// Test doubles for four project services, with no hardware or generator behind them. A test sets
// the public answer fields, lets the code under test call the interfaces, then reads the recorded
// names, paths and counters. Nothing here resets a record: strings keep the last value, while
// counters and the list of opened logs grow as long as the object lives, so a test that compares
// counts needs a new object or a remembered start value.
class FakeSNProvider : public ISNProvider {
public:
    // Answers
    bool convertOk = true;   // ConvertProjectSNCfg writes the file
    bool loadOk = true;      // LoadSNCFile
    bool generatorOk = true; // LoadSNGenerator
    bool ctrlsOk = true;     // SaveSNGerCtrlsValue
    int sncModeResult = 0;   // LoadSNCForSNCMode
    // What was asked
    std::string chipName;
    std::string convertedTo, loadedFile, sncModePath;
    int unloads = 0, resets = 0, generatorLoads = 0, ctrlSaves = 0;

    void SetChipName(const char* name) override { chipName = name; }
    // A refusal returns before convertedTo is set, so the path is recorded only when the
    // conversion was allowed. Otherwise a small file really lands at path, and the answer is that
    // of the write.
    bool ConvertProjectSNCfg(const CChipSN&, const char*, const char* path) override {
        if (!convertOk) return false;
        convertedTo = path;
        return fsx::WriteFileAtomic(path, "snc");
    }
    bool LoadSNCFile(const char* path) override {
        loadedFile = path;
        return loadOk;
    }
    bool LoadSNGenerator() override {
        ++generatorLoads;
        return generatorOk;
    }
    bool SaveSNGerCtrlsValue() override {
        ++ctrlSaves;
        return ctrlsOk;
    }
    void UnloadSNGenerator() override { ++unloads; }
    void ResetContext() override { ++resets; }
    int LoadSNCForSNCMode(const char* path) override {
        sncModePath = path;
        return sncModeResult;
    }
    int FetchSN(uint32_t& index, const char*, int socket, CSerial& out) override {
        // The number depends on the socket alone: socket 3 gets 103, and fetching again gives 103
        // again.
        index = uint32_t(socket) + 100;
        out << uint32_t(index);
        return 0;
    }
    int TellSNResult(int, int result) override { return result; }
    bool IsSNScanGenerator() override { return false; }
    int FetchScannedSN(const char*, int) override { return 0; }
};

class FakeProjSites : public IProjSites {
public:
    int clears = 0, adapterSaves = 0;
    CString connectedType;
    void ClearSitesProjectInfo() override { ++clears; }
    void SaveAdapterInfo() override { ++adapterSaves; }
    CString GetConnectedDevType() override { return connectedType; }
};

class FakeUidLog : public IUidLog {
public:
    std::vector<std::string> opened;
    int Open(const char* name) override {
        opened.push_back(name);
        return 0;
    }
};

class FakeSecuritySolution : public ISecuritySolution {
public:
    bool initOk = true;
    std::string chip, solution;
    void SetChipName(const char* name) override { chip = name; }
    bool Init(const char* name) override {
        solution = name;
        return initOk;
    }
    // Init stores the name even when it answers false, so setting initOk afterwards makes this
    // true without another Init.
    bool IsLoaded() override { return !solution.empty() && initOk; }
    bool IsFlowReady(SecurityFlow) override { return false; }
    int Handle(uint32_t, const uint8_t*, uint32_t, uint32_t, const char*, uint8_t**, uint32_t*) override { return -38; }
};

}  // namespace projtest
