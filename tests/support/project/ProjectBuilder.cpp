/*
 * Builds project files in two stages: the chained calls only queue blocks in memory, and Write
 * then replays the queue through CProjFile in the order of the calls. Records are serialized when
 * they are queued, so changing the object afterwards does not reach the file, whereas a File block
 * keeps just the path until Write. The byte helpers work on a finished file held in a string;
 * after an edit to the header, FixHeaderChecksum has to come last.
 */
#include "tests/support/project/ProjectBuilder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/Serial.h"
#include "platform/Files.h"

namespace projtest {

ProjectBuilder& ProjectBuilder::Tag(uint8_t tag, const std::string& payload) {
    m_blocks.push_back({Block::Data, tag, payload});
    return *this;
}

std::string Bytes(const CSerial& s) {
    return std::string(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
}

std::string SourceFile(const char* name, const std::string& content) {
    // A second call with the same name replaces the content, also for a File block already queued
    // with that path, because the path is handed over only at Write.
    std::string path = fsx::Join(fsx::Join(fsx::ProgramFolder(), "src"), name);
    fsx::MakeDirs(fsx::DirName(path));
    fsx::WriteFileAtomic(path, content);
    return path;
}

ProjectBuilder& ProjectBuilder::Chip(const ChipInfo& chip) {
    CSerial s;
    chip.Serialize(s);
    return Tag(TAG_CHIPDATA, Bytes(s));
}

ProjectBuilder& ProjectBuilder::System(const CSysCfg& sys) {
    CSerial s;
    sys.Serialize(s);
    return Tag(TAG_SYSTEM, Bytes(s));
}

ProjectBuilder& ProjectBuilder::Factory(const CFactoryMode& mode) {
    CSerial s;
    mode.Serialize(s);
    return Tag(TAG_FACTORYMODE, Bytes(s));
}

ProjectBuilder& ProjectBuilder::Secure(uint32_t value) { return Tag(TAG_SECURE, U32(value)); }

ProjectBuilder& ProjectBuilder::Creation(const CreatePara& para) {
    CSerial s;
    para.Serialize(s);
    return Tag(TAG_CREATEPARA, Bytes(s));
}

ProjectBuilder& ProjectBuilder::Buff(const std::string& data, std::vector<std::pair<size_t, size_t>> gaps) {
    m_blocks.push_back({Block::Buff, TAG_BUFF, data, std::move(gaps)});
    return *this;
}

ProjectBuilder& ProjectBuilder::File(uint8_t tag, const std::string& path) {
    m_blocks.push_back({Block::File, tag, path});
    return *this;
}

int ProjectBuilder::Write(const std::string& path) const {
    CProjFile f;
    int ret = f.WriteHeader(path.c_str(), m_reserve, m_devType.c_str(), m_password.c_str(), m_kind);
    for (const Block& b : m_blocks) {
        // Tested before each block, so the first failure skips all later blocks and its code is
        // what the caller gets. Finish runs only when everything before it succeeded.
        if (ret) return ret;
        switch (b.kind) {
        case Block::Data:
            ret = f.AddData(b.tag, b.bytes.data(), uint32_t(b.bytes.size()));
            break;
        case Block::File:
            ret = f.AddFile(b.tag, b.bytes.c_str(), 1);
            break;
        case Block::Buff: {
            // The entry is declared with the full length, gaps included, since the gap bytes are
            // written too; the pieces below add up to exactly that length.
            ret = f.AddEntry(uint32_t(b.bytes.size()));
            // In pieces, the way a creator streams a buffer, split where a gap starts or ends.
            for (size_t off = 0; !ret && off < b.bytes.size();) {
                // Starts from 4096 or what is left and only shrinks to the nearest gap edge, so no
                // piece lies partly in a gap. With 10000 bytes and a gap [5000, 6000) the pieces
                // are 4096, 904, 1000 (the gap) and 4000.
                size_t n = std::min<size_t>(4096, b.bytes.size() - off);
                bool inGap = false;
                for (const auto& [from, to] : b.gaps) {
                    if (off >= from && off < to) {
                        inGap = true;
                        n = std::min(n, to - off);
                    } else if (from > off) {
                        n = std::min(n, from - off);
                    }
                }
                ret = f.AppendBuffData(b.bytes.data() + off, uint32_t(n), !inGap);
                off += n;
            }
            break;
        }
        }
    }
    return ret ? ret : f.Finish();
}

ChipInfo SampleChip() {
    ChipInfo c;
    c.strChipName = "KX25Q64";
    c.strChipType = "SPI NOR";
    c.strPackage = "SOP8";
    c.strManufacture = "Acme";
    c.strAdapter = "AD-SOP8";
    c.strChipInfo = "64 Mbit";
    c.strBuffInfo = "main";
    c.nBuffSize = 0x10000;
    c.nVersion = 3;
    c.nOpCfgMask = CHIPOP_READ | CHIPOP_PROGRAM | CHIPOP_VERIFY | CHIPOP_ERASE | CHIPOP_BLANKCHECK;
    c.nDevID = 0x1234;
    c.nDrvParam = 9;
    c.strAlgoFile = "spinor.ko";
    c.strFPGAFile = "f1.bin";
    c.strAppFile = "app.bin";
    c.strFPGAFileG8 = "f8.bin";
    c.nProgType = 0;
    c.nAdapterValue = 5;
    return c;
}

std::string U32(uint32_t v) {
    std::string b(4, '\0');
    PutU32(b, 0, v);
    return b;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

void PutU32(std::string& bytes, size_t offset, uint32_t v) {
    // Shifting makes the result independent of the host's byte order: 0x1234 is stored as 34 12 00
    // 00. The string is not grown, so the four bytes must already exist.
    for (int i = 0; i < 4; ++i) bytes[offset + i] = char(v >> (8 * i));
}

uint32_t GetU32(const std::string& bytes, size_t offset) {
    uint32_t v = 0;
    // The cast to uint8_t comes first because a plain char of 0x80 or more can be negative, and
    // its sign extension would set the higher bits of v.
    for (int i = 0; i < 4; ++i) v |= uint32_t(uint8_t(bytes[offset + i])) << (8 * i);
    return v;
}

void FixHeaderChecksum(std::string& bytes) {
    ProjHeader h;
    h.FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()));
    // Only the four bytes at offset 92 change; the rest of the header stays as the test left it.
    PutU32(bytes, 92, h.ComputeChecksum());
}

void InstallStorageLibrary(const char* variant) {
    namespace fs = std::filesystem;
    const char* env = std::getenv("TESSARO_BUILD_DIR");
    std::string build = env ? env : "";
    // An unset or empty variable means the build folder is two levels above the running program:
    // /b/tests/prog gives /b.
    if (build.empty()) build = fs::read_symlink("/proc/self/exe").parent_path().parent_path().string();
    const std::string from = variant ? build + "/tests/plugins/libvelbin_" + variant + ".so" : build + "/bin/libvelbin.so";
    const std::string to = fsx::Join(fsx::ProgramFolder(), "libvelbin.so");
    const std::string tmp = to + ".new";
    // The temporary copy lies in the program folder itself, as a rename cannot cross file systems.
    // Both calls throw on failure, so a missing library stops the test here.
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing);
    fs::rename(tmp, to);
}

}  // namespace projtest
