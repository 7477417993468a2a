// Settings (INI) texts and the JSON texts projects keep: parse, read back, write out.
#include <json/value.h>

#include <string>

#include "platform/Ini.h"
#include "foundation/JsonText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        Json::Value v;
        if (jsontext::Parse(text.c_str(), v)) {
            jsontext::Styled(v);
            jsontext::AsText(v);
        }
    } else {
        CIniFile ini;
        ini.Parse(text);
        std::string value;
        ini.Get("DevScan", "ScanNET", value);
        ini.HasSection("Project");
        ini.Text();
    }
    return 0;
}
