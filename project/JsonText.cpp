/*
 * Parses a whole C string into a JSON value and turns values back into plain or indented text.
 */
#include "project/JsonText.h"

#include <cstring>
#include <memory>

#include <json/json.h>

namespace jsontext {

bool Parse(const char* text, Json::Value& out) {
    if (!text || !*text) return false;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text, text + strlen(text), &out, &errors);
}

std::string AsText(const Json::Value& v) {
    // The type is tested first because asString throws for arrays and objects.
    if (v.isString() || v.isNumeric() || v.isBool()) return v.asString();
    return {};
}

std::string Styled(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    return Json::writeString(builder, v);
}

}  // namespace jsontext
