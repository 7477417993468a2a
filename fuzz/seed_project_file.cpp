// Writes the project_file driver's seeds into the folder given: small projects made by the
// project tests' builder (a 256-byte buffer of one region), one with only the fixed tags
// and one for each of a selection of dispatched tags. Run by hand when the file format changes:
//   build-fuzz/fuzz-tools/fuzz_seed_project_file fuzz/corpus/project_file
#include <cstdint>
#include <cstdio>
#include <string>

#include "foundation/Serial.h"
#include "project/ChipOption.h"
#include "project/ChipSN.h"
#include "project/SpcBuff.h"
#include "tests/support/project/ProjectBuilder.h"

using projtest::ProjectBuilder;

namespace {

template <typename... T>
std::string Texts(const T&... texts) {
    CSerial s;
    (s << ... << CString(texts));
    return projtest::Bytes(s);
}

ChipInfo Chip() {
    ChipInfo c = projtest::SampleChip();
    c.SetBuffSize(0x100);
    c.nOpCfgMask |= CHIPOP_SNALLOWED;
    return c;
}

// A counter configuration of the project's own.
std::string StepSN() {
    CChipSN cfg;
    cfg.m_kind = SNCFG_STEP;
    cfg.m_stepValue = 1000;
    CSerial s;
    cfg.Serialize(s);
    return projtest::Bytes(s);
}

ProjectBuilder Minimal() {
    CChipOption opt;
    opt.InitFromChip(Chip());
    opt.m_bufferChecksum = 0x1A2B;
    CSerial option;
    opt.Serialize(option);
    std::string image, config(CChipSpcBuff::kSize, '\0');
    for (int i = 0; i < 0x100; ++i) image += char(i * 7);
    for (size_t i = 0; i < config.size(); ++i) config[i] = char(i & 0xFF);
    ProjectBuilder b;
    b.DevType("KX050")
        .Tag(TAG_BUFFCFG, Texts("<BufferMap><Region Name=\"A\" Start=\"0x0\" End=\"0xFF\" Fill=\"0xFF\"/></BufferMap>"))
        .Chip(Chip())
        .Buff(image)
        .Tag(TAG_OPTION, projtest::Bytes(option))
        .Tag(TAG_CONFIG, config);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int r = Minimal().Write(dir + "/seed-minimal");
    const struct { const char* name; uint8_t tag; std::string payload; } extras[] = {
        {"projinfo", TAG_PROJINFO, Texts("V2.1", "2026-01-05", "Ann", "my project", "PC-7")},
        {"cfginfo", TAG_CFGINFO, "Chip: KX25Q64\n*hidden line\nlast line without LF"},
        {"secure", TAG_SECURE, projtest::U32(1)},
        {"checksumext", TAG_CHECKSUMEXT, std::string(R"({"ChecksumToShow":[{"Name":"CRC","Value":"12AB"}]})") + '\0'},
        {"drvfeatures", TAG_DRVFEATURES, Texts(R"({"UIDSupport":1,"UIDEn":1,"UIDMODE":2,"ENDTYPE":0,"SwapUnits":4})")},
        {"sncfg", TAG_SNCFG, StepSN()},
        {"nandimports", TAG_NANDIMPORTS, R"({"Platform":"P1","NandFileImports":[{"FileAttr":"Boot","FileName":"a.bin"}]})"},
    };
    for (const auto& e : extras) {
        ProjectBuilder b = Minimal();
        b.Tag(e.tag, e.payload);
        if (!r) r = b.Write(dir + "/seed-" + e.name);
    }
    if (r) std::fprintf(stderr, "writing failed: %d\n", r);
    return r ? 1 : 0;
}
