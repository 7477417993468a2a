// rmt-make-project <project file> <programmer-software folder> [<SNC file>]: writes the
// small project that the Python remote sessions load; with an SNC file its chip takes
// serial numbers and the file gets a step configuration (SNStep, indexes 1..100000,
// decimal numbers of 8 digits) for the remote SetSNStrategy; the generator is taken from
// the program folder's sngen/ (TESSARO_HOME).
#include <cstdio>
#include <string>

#include "perchip/sn/MultiChipSN.h"
#include "tools/demo-bench/BenchFlow.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: rmt-make-project <project file> <programmer-software folder> [<SNC file>]\n");
        return 2;
    }
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(argv[2]);
    spec.ImageSize = 64 * 1024;
    spec.AllowsSN = argc == 4;
    std::string error;
    if (benchflow::BuildProject(spec, argv[1], &error) != 0) {
        std::fprintf(stderr, "rmt-make-project: %s\n", error.c_str());
        return 1;
    }
    if (argc == 4) {
        CMultiChipSN sn;
        sn.SetRange(1, 100000);
        sn.SetProgramIndex(1);
        const uint8_t block[] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
        sn.SetConfigBlock(block, sizeof block);
        // The generator from the program folder (TESSARO_HOME: the server's own).
        if (!sn.LoadSNGenerator("SNStep") || !sn.SaveSNCFile(argv[3])) {
            std::fprintf(stderr, "rmt-make-project: %s not written\n", argv[3]);
            return 1;
        }
    }
    return 0;
}
