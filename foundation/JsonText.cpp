#include "foundation/JsonText.h"

#include <cstring>
#include <exception>
#include <memory>

#include <json/json.h>

namespace jsontext {

bool Parse(const char* text, Json::Value& out) {
    if (!text || !*text) return false;
    Json::CharReaderBuilder builder;
    // Texts from project files and remote clients: nesting beyond this is refused as a
    // parse failure rather than recursing on.
    builder["stackLimit"] = kMaxDepth;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value parsed;
    try {
        // The reader throws (rather than answering false) for some inputs, nesting past
        // its limit among them.
        if (!reader->parse(text, text + strlen(text), &parsed, &errors)) return false;
    } catch (const std::exception&) {
        return false;
    }
    out.swap(parsed);
    return true;
}

std::string AsText(const Json::Value& v) {
    if (v.isString() || v.isNumeric() || v.isBool()) return v.asString();
    return {};
}

std::string Styled(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Json::writeString(builder, v);
}

}  // namespace jsontext
