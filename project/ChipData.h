// The chip data of a loaded project: the chip record (CChipData), the driver-side files
// extracted from or pointed to by the project (CChipCfgFiles) and the parameters the
// project was created from (CreatePara).
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/LogMsg.h"
#include "project/ChipInfo.h"

class CSerial;

class CChipData : public CLogMsg {
public:
    ChipInfo m_ChipInfo;

    // The chip record stream (see ChipInfo::Serialize). Returns 1.
    int Serialize(CSerial& stream) const { return m_ChipInfo.Serialize(stream); }
    // Reads the chip record stream, then hands maker, chip name, package and adapter to the
    // production report. Returns 1; a short stream throws CNVException.
    int Deserialize(CSerial& stream);
};

// Kinds of the driver-side files of a chip.
enum ChipFileKind : int {
    CHIPFILE_APP = 0,       // programmer application file
    CHIPFILE_FPGA = 1,
    CHIPFILE_FPGA_G8 = 2,   // FPGA file of gang-8 adapters
    CHIPFILE_DRIVER = 3,    // driver (algorithm) file
    CHIPFILE_CHECKSUM = 4,  // checksum library of a template
    CHIPFILE_EXTDATA = 5,   // extension data of a template
    CHIPFILE_COUNT = 6,
};

class CChipCfgFiles : public CLogMsg {
public:
    // Kinds 1 to 5 set their own path, any other value the App path. A path set here is
    // never deleted by Clear unless 'extracted' says this process wrote the file. Returns 1.
    int SetFile(const CString& path, int kind, bool extracted = false);
    // The path of kinds 0 to 5; empty for any other value.
    CString GetFile(int kind) const;
    // Whether Clear will delete the file of that kind.
    bool IsExtracted(int kind) const;
    // Deletes the files this object extracted (SaveTmpFile, or SetFile with 'extracted'),
    // ignoring failures, and empties all six paths. Files pointed to elsewhere (the
    // programmer software's own folder) are never touched. Returns 1.
    int Clear();
    // Writes the stream's unread bytes to the path of the kind (created or truncated) and
    // marks it as extracted. 0; 236 when the file cannot be opened or written. Kinds other
    // than 0 to 5: 0, nothing written.
    int SaveTmpFile(int kind, CSerial& stream);

private:
    CString m_files[CHIPFILE_COUNT];
    bool m_extracted[CHIPFILE_COUNT] = {};
};

// How a project was created (tag CREATEPARA).
struct CreatePara {
    CString strChipName;
    CString strAdapter;
    CString strTargetFile;
    CString strFuncMode;
    uint32_t nQuantity = 0;
    // Parameter group name, and "{name}{value}".
    std::vector<std::pair<CString, CString>> Params;
    // The template a project was created from; kept in memory only (not in the tag).
    CString strTemplatePath;

    // Empties the stream and writes the record; 0, or -38 when the serialiser fails.
    int Serialize(CSerial& stream) const;
    // Reads the record and appends its pairs; 0, or -38 when the stream ends early or is
    // malformed (then nothing of the stream's pairs is appended).
    int Deserialize(CSerial& stream);
    void Clear();
};
