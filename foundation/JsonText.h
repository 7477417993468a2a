// Small helpers over the JSON library for JSON texts from project records, files and peers
// (programmers, servers, handlers, remote clients).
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

// Fields of outside JSON: a field of another type, or a number an int cannot hold, reads
// as missing (the fallback).
inline bool IsInt(const Json::Value& v) { return v.isNumeric() && v.isConvertibleTo(Json::intValue); }
inline int IntOr(const Json::Value& v, int fallback) { return IsInt(v) ? v.asInt() : fallback; }
inline std::string StringOr(const Json::Value& v, const std::string& fallback = std::string()) {
    return v.isString() ? v.asString() : fallback;
}

}  // namespace jsontext
