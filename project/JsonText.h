// Small helpers over the JSON library for the project records that keep JSON texts.
#pragma once
#include <string>

#include <json/value.h>

namespace jsontext {

// Deepest nesting of arrays and objects Parse accepts.
constexpr int kMaxDepth = 64;

// true when text is one well-formed JSON value (an empty or null text is not) nested at
// most kMaxDepth deep. Never throws; on false, out is left as it was.
bool Parse(const char* text, Json::Value& out);
// The value as text: strings as they are, numbers and booleans in their JSON form,
// null (or a missing member) and containers as "".
std::string AsText(const Json::Value& v);
// The styled layout: indented, one member per line.
std::string Styled(const Json::Value& v);

}  // namespace jsontext
