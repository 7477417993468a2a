// eMMC projects from master-card images: the project file is written with the tags of
// creation from parameters plus the eMMC option stream built from the image (tag
// EMMCOPTION), over a buffer prepared for the eMMC chip (no data file is loaded: the
// card's data travel in the image). CMCardCreation is the project maker the master-card
// run uses (project/emmc/MCard.h); the operator program and the server mode install one
// over the loaded project.
//
// Like CreateProject, a failure leaves no project file (and an older file of the same name
// unchanged): the file is written under a temporary name and put in place when complete.
#pragma once
#include <cstdint>
#include <string>

#include "project/ProjDownload.h"
#include "project/ProjInfo.h"
#include "project/create/CreateProject.h"
#include "project/emmc/MCard.h"

class CSerial;

// The buffer of an eMMC project: the pending FileImport parameters are applied and every
// import checked (each names a readable file; "Prepare Buffer Failed"), then the buffer is
// set up from the driver's description and initialised with the low 32 bits of the chip's
// size. Bit 14 of the operation mask set: buffer mode 2, fill 0x00; clear: buffer mode 1,
// fill 0xFF and the buffer reset to it. The buffer mode goes into the project's import set.
// 0 or the failing step's code (logged).
int PrepareBufferEMMC(const ChipInfo& chip, CProjInfo& project, const std::string& kestroFolder);

// The project file of an eMMC chip: `option` is the EMMCOPTION payload (written only for a
// chip of program type 3, whose checksum total then goes into the project), `params` the
// creation record written as tag CREATEPARA. The project's pending parameters are applied
// as creation applies them and are emptied at the end. 0 or the first failure's code.
int CreateEMMCProject(const CreateProjParam& request, const CreatePara& params, const CString& projectPath,
                      const CSerial& option, uint32_t checksumTotal, CProjInfo& project);

// The option stream from the image (BuildEMMCImage into the context's image records), then
// CreateEMMCProject with it: the first non-zero result.
int MakeEMMCProjectFromImage(const CreatePara& params, const std::string& imagePath, const CString& projectPath,
                             const CreateProjParam& request, CMCardContext& context, CProjInfo& project);

// The creation request of a creation record (function mode by name; an unknown name is 0).
CreateProjParam CreateRequestOf(const CreatePara& params);
// The creation record of a request and the project's pending parameters, as the
// master-card run receives it.
CreatePara MCardRequestOf(const CreateProjParam& request, CProjInfo& project);

// The master-card run's project maker over a project object (the loaded project in the
// program): the environment is InitProjectEnv in that object, the project file comes from
// MakeEMMCProjectFromImage. The pending parameters InitProjectEnv uses are put back for
// the project file, so the file carries the same Config and Option settings.
class CMCardCreation : public IMCardProjectMaker {
public:
    explicit CMCardCreation(CProjInfo& project) : m_project(project), m_view(project) {}
    int InitProjectEnv(const CreatePara& request, ChipInfo& chip) override;
    const IDownloadProject* EnvProject() override { return &m_view; }
    int MakeProjectFromImage(const CreatePara& request, const std::string& imagePath, const std::string& projectPath,
                             CMCardContext& context) override;

private:
    CProjInfo& m_project;
    CProjDownload m_view;
};

// Installs a CMCardCreation over the loaded project for the master-card runs of this
// process; the loaded project is first reached by the first run (idempotent; it stays
// until the process ends).
void InstallMCardCreation();
