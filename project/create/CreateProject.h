// Project creation from parameters: a chip and adapter of the chip database, a target data
// file (or a JSON import list), a quantity and a function mode, plus the pending project
// parameters (ProjParams.h) that adjust imports, partition table and chip settings
// (ChipSettings.h). The project object ends up holding the new chip data, configuration,
// options, driver settings and buffer; the file is written tag by tag under a temporary
// name and put in place only when complete, so a failed creation leaves no half project
// and an older file of the same name unchanged.
//
// Entry points for other creators (the eMMC master card): SetProjectParameter, the four
// Set*Properties of ChipSettings.h, InitProjectEnv (the same project state in memory, no
// file), WriteProjectInfo and AddUserBuffToProj (the tag writers creation shares).
//
// Runs on the caller's thread (the remote service's command worker) while no job runs; logs
// through the project logger, whose progress goes 0..100.
#pragma once
#include <cstdint>

#include "project/ProjFile.h"
#include "project/ProjInfo.h"
#include "project/StdMesCfg.h"

class CSerial;

struct CreateProjParam {
    CString strChipName;
    CString strAdapter;
    CString strTargetFile;  // "", a data file, the NAND image (partition-table mode), or "{...}" JSON
    uint32_t nQuantity = 0;
    int32_t nFuncMode = 0;  // 1 BlankCheck, 2 Verify, 3 Program, 4 Erase, 5 Secure
};

// 0 or the code of the first failure: -301 settings, the chip database's codes, -1 JSON
// import list or chip record, the project file's, buffer preparation's and chip settings'
// codes, -38 buffer-map information.
int CreateProject(const CreateProjParam& request, CProjInfo& project, const CString& projectPath);
// The in-memory variant: chip lookup into `chip`, chip files under the programmer software,
// Config and Option parameters (their failures end it), voltage, timing and SYSTEM (results
// ignored), build information "Only Used In Memory". No file, no target file, no buffer.
int InitProjectEnv(const CreateProjParam& request, CProjInfo& project, ChipInfo& chip);

// JSON target {"ImportFile":[{"File":[{"Property":..,"Value":..},..]},..]}: element k
// (from 1) becomes the FileImport parameters of file index k. Not JSON (no leading brace):
// *json false and 0. Else *json true and 0, or -1.
int ParseMultiFilesImport(CProjInfo& project, bool* json, const CreateProjParam& request);
// The pending PartitionTable parameters: PTBFile becomes file index 126 (Binary at 0) and
// turns the partition-table mode on. 0 or the failing property's code.
int LoadPartitionTable(CProjInfo& project);
// PROJINFO payload: build version (packetcfg.ini), local build time, computer name, the
// description, the device type; also kept in project.m_BuildInfo. 0 or -1.
int WriteProjectInfo(CProjInfo& project, const StdMesCfg& cfg, const char* description, CSerial& stream);
// The BUFF block: every region of the chip data buffer in order, in pieces of 32 KiB. 0 or
// the writer's code.
int AddUserBuffToProj(CProjInfo& project, CProjFile& file);
// The chip's files (FPGA, algorithm, application) and the driver voltage and timing tags, as
// every creation writes them after the options: 0, or the failing step's code (logged).
int AddChipFilesAndDriverTags(CProjInfo& project, CProjFile& file, const std::string& kestroFolder, const ChipInfo& chip);
// The local time "%04d%02d%02d:%02d%02d" and the computer name ("Unknown" without one).
CString BuildTimeText();
CString ComputerName();
