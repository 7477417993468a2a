// rmt-make-project <project file> <programmer-software folder>: writes the small project
// that the Python remote session loads.
#include <cstdio>
#include <string>

#include "tools/demo-bench/BenchFlow.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: rmt-make-project <project file> <programmer-software folder>\n");
        return 2;
    }
    benchflow::ProjectSpec spec = benchflow::DefaultProjectSpec(argv[2]);
    spec.ImageSize = 64 * 1024;
    std::string error;
    if (benchflow::BuildProject(spec, argv[1], &error) != 0) {
        std::fprintf(stderr, "rmt-make-project: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
