// Test builder: writes real project (and template) files through CProjFile, and helpers
// to make damaged variants of the bytes of such a file.
//
//   projtest::ProjectBuilder b;
//   b.DevType("KX050").Chip(chip).Buff(image).Tag(TAG_SECURE, U32(2));
//   ASSERT_EQ(b.Write(path), 0);
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "project/ChipData.h"
#include "project/ChipInfo.h"
#include "project/FactoryMode.h"
#include "project/ProjFile.h"
#include "project/SysCfg.h"

class CSerial;

namespace projtest {

class ProjectBuilder {
public:
    ProjectBuilder& Template(bool on = true) { m_kind = on ? ProjKind::Template : ProjKind::Project; return *this; }
    ProjectBuilder& DevType(const std::string& type) { m_devType = type; return *this; }
    ProjectBuilder& Password(const std::string& pw) { m_password = pw; return *this; }
    ProjectBuilder& Reserve(uint32_t entries) { m_reserve = entries; return *this; }
    // Blocks, in the order they are written.
    ProjectBuilder& Tag(uint8_t tag, const std::string& payload);
    ProjectBuilder& Chip(const ChipInfo& chip);           // CHIPDATA
    ProjectBuilder& System(const CSysCfg& sys);            // SYSTEM
    ProjectBuilder& Factory(const CFactoryMode& mode);     // FACTORYMODE
    ProjectBuilder& Secure(uint32_t value);                // SECURE
    ProjectBuilder& Creation(const CreatePara& para);      // CREATEPARA
    // BUFF, streamed; `gaps` are the [from, to) ranges of the block between the buffer's
    // regions (a block of the whole address space): written, left out of the CRC.
    ProjectBuilder& Buff(const std::string& data, std::vector<std::pair<size_t, size_t>> gaps = {});
    ProjectBuilder& File(uint8_t tag, const std::string& path);  // a file's content

    // Writes the file; 0 or the writer's first failure code.
    int Write(const std::string& path) const;

private:
    struct Block {
        enum { Data, Buff, File } kind;
        uint8_t tag;
        std::string bytes;  // payload, or the source path
        std::vector<std::pair<size_t, size_t>> gaps = {};  // BUFF: ranges outside the CRC
    };
    ProjKind m_kind = ProjKind::Project;
    std::string m_devType;
    std::string m_password;
    uint32_t m_reserve = kProjReservedEntries;
    std::vector<Block> m_blocks;
};

// The bytes a stream holds (a tag's payload).
std::string Bytes(const CSerial& s);
// Writes a source file for a file tag under <program folder>/src; its path.
std::string SourceFile(const char* name, const std::string& content);

// Puts a build of the buffer-storage library into the program folder as libvelbin.so: the
// build's own (variant null) or the test build tests/plugins/libvelbin_<variant>.so. The copy
// is renamed into place, so a library that an earlier test of the process still has loaded
// is replaced, never overwritten under its mapping.
void InstallStorageLibrary(const char* variant = nullptr);

// A chip record with every stream field set.
ChipInfo SampleChip();
// Little-endian bytes of a number.
std::string U32(uint32_t v);

// Damaging the bytes of a written file.
std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);
void PutU32(std::string& bytes, size_t offset, uint32_t v);
uint32_t GetU32(const std::string& bytes, size_t offset);
// Offset of directory entry i in the file.
inline size_t EntryPos(size_t i) { return kProjHeaderSize + kTagEntrySize * i; }
// Recomputes the header checksum after the header was changed.
void FixHeaderChecksum(std::string& bytes);

}  // namespace projtest
