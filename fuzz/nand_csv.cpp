// The NAND partition table in CSV form.
#include "FuzzSupport.h"
#include "foundation/LogMsg.h"
#include "project/imports/QuarnelBinding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::WriteScratch("table.csv", data, size);
    ReadPartitionCsv(nullptr, nullptr, path.c_str());
    return 0;
}
