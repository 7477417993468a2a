// What the handlers read from files and texts an operator or an AutoApp hands over: the
// alias-to-index site map and the handler task files (JSON).
#include "FuzzSupport.h"
#include "integration/handlers/SProtocol.h"
#include "integration/handlers/SProtocolTask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        std::vector<AutoSiteEntry> rows;
        ParseAutoSiteMap(CString(text), rows);
    } else {
        HandlerTask task;
        task.FromJson(text);
        const std::string path = fuzzsupport::WriteScratch("task.htask", text.data(), text.size());
        HandlerTask fromFile;
        LoadHandlerTaskFile(path, fromFile);
    }
    return 0;
}
