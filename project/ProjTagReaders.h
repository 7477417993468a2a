// The readers of the project tags: each takes its tag's block from the open project file,
// checks it and puts its content into the loaded project. The loaders run the fixed steps
// (buffer configuration, chip record, buffer contents, options, driver configuration) and
// then hand every directory entry to CProjTagReaders through the container's dispatch.
// Every reader returns 0 or a negative code and logs through the project logger; no
// stream failure escapes.
#pragma once
#include <cstdint>
#include <cstdio>

#include "project/ProjFile.h"

class CProjInfo;
class CSerial;

// Transfer buffer of the BUFF reader.
constexpr uint32_t kBuffTransferSize = 32768;

// Tag 36: the buffer's configuration text; a missing tag is 0 (after the two warnings).
int ReadBuffCfgTag(std::FILE* file, CProjInfo& proj);
// Tag 9: the chip record, the paths of the extracted chip files, the buffer. lookup 1 also
// takes the sector size from the chip database (template creation); the loaders pass 0.
int ReadChipDataTag(std::FILE* file, CProjInfo& proj, int lookup);
// Tag 21: the buffer's regions, streamed through one 32 KiB buffer with a running CRC-32.
int ReadBufferDataTag(std::FILE* file, CProjInfo& proj);
// Tag 23: the chip options; with logging the buffer-checksum line.
int ReadOptionTag(CProjInfo& proj, std::FILE* file, int logging);
// Tag 24: the driver configuration block.
int ReadConfigTag(std::FILE* file, CProjInfo& proj);
// Tag 37 (template creation): u32 count, then {u64 address, u32 length, bytes} patches
// written into the buffer; -1 for a patch over 256 bytes or a stream that ends early.
int ApplyBufferPatches(CProjInfo& proj, CSerial& stream);
// Logs the NAND import JSON of tag 104.
void LogNandImports(CProjInfo& proj, const char* json);

// The dispatched readers.
class CProjTagReaders : public IProjTagReaders {
public:
    explicit CProjTagReaders(CProjInfo& proj) : m_proj(proj) {}
    int ReadTag(uint8_t tag, std::FILE* file, const TagEntry& entry) override;
    // After the tags: binds the serial-number configuration saved with the project
    // (KeptSNCPath) when no tag gave one; -38 when the kept file cannot be used.
    int ResumeKeptSNConfig();

private:
    int ReadFileTag(uint8_t tag, std::FILE* file, const TagEntry& entry);
    int ReadSnCfgTag(std::FILE* file, const TagEntry& entry);
    int ReadProjInfoTag(std::FILE* file, const TagEntry& entry);
    int ReadCfgInfoTag(std::FILE* file, const TagEntry& entry);
    int ReadChecksumExtTag(std::FILE* file, const TagEntry& entry);
    int ReadSncInfoTag(std::FILE* file, const TagEntry& entry);
    int ReadNandImportsTag(std::FILE* file);

    CProjInfo& m_proj;
    bool m_bNandImportsRead = false;  // tag 104 is read with the first tag 99 only
    bool m_bSNCfgBound = false;       // a tag bound the serial-number provider
};
