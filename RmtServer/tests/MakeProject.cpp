// rmt-make-project <project file> <programmer-software folder> [<SNC file>] [--sn-step]
// [--features JSON]: writes the small project that the Python remote sessions load.
// <SNC file>: the chip takes serial numbers and the file gets a step configuration (SNStep,
// indexes 1..100000, decimal numbers of 8 digits) for the remote SetSNStrategy; the
// generator is taken from the program folder's sngen/ (TESSARO_HOME). --sn-step: the project
// carries a step serial-number configuration itself; --features: the driver feature JSON
// (UIDs, security solution).
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/Serial.h"
#include "perchip/sn/MultiChipSN.h"
#include "project/ChipInfo.h"
#include "project/ChipSN.h"
#include "console/BenchFlow.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: rmt-make-project <project file> <programmer-software folder> [<SNC file>] "
                             "[--sn-step] [--features JSON]\n");
        return 2;
    }
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(argv[2]);
    spec.ImageSize = 64 * 1024;
    const char* sncFile = nullptr;
    for (int i = 3; i < argc; i++) {
        if (!std::strcmp(argv[i], "--sn-step")) {
            CChipSN step;
            step.m_kind = SNCFG_STEP;
            step.m_stepValue = 1;
            const uint32_t words[4] = {1, 0x10, 4, 2};
            std::copy(words, words + 4, step.m_stepWords);
            CSerial bytes;
            step.Serialize(bytes);
            spec.SNConfig.assign(reinterpret_cast<const char*>(bytes.GetBuffer()), bytes.GetLength());
        } else if (!std::strcmp(argv[i], "--features") && i + 1 < argc) {
            spec.DrvFeatures = argv[++i];
        } else if (argv[i][0] != '-' && !sncFile) {
            sncFile = argv[i];
        } else {
            std::fprintf(stderr, "rmt-make-project: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    if (sncFile) spec.ExtraOpCfg |= CHIPOP_SNALLOWED;
    std::string error;
    if (benchflow::BuildProject(spec, argv[1], &error) != 0) {
        std::fprintf(stderr, "rmt-make-project: %s\n", error.c_str());
        return 1;
    }
    if (sncFile) {
        CMultiChipSN sn;
        sn.SetRange(1, 100000);
        sn.SetProgramIndex(1);
        const uint8_t block[] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
        sn.SetConfigBlock(block, sizeof block);
        // The generator from the program folder (TESSARO_HOME: the server's own).
        if (!sn.LoadSNGenerator("SNStep") || !sn.SaveSNCFile(sncFile)) {
            std::fprintf(stderr, "rmt-make-project: %s not written\n", sncFile);
            return 1;
        }
    }
    return 0;
}
