/*
 * Takes name/value pairs from a plug-in's JSON and gives them out again as JSON for storage or as
 * text for display. Both outputs depend on enabled, which parsing does not set, so the owner has
 * to.
 */
#include "project/ChecksumExtend.h"

#include <json/json.h>

#include "foundation/JsonText.h"

void ChecksumExtend::Reset() {
    json.Empty();
    enabled = 0;
    pairs.clear();
}

int ChecksumExtend::ParseShowJson(const char* text) {
    pairs.clear();
    Json::Value root;
    if (!jsontext::Parse(text, root) || !root.isObject()) return 0;
    if (!root.isMember("ChecksumToShow")) return 0;
    const Json::Value& list = root["ChecksumToShow"];
    if (!list.isNull() && !list.isArray()) return 0;
    // Collected aside so that a bad item cannot leave half a list. After a failure pairs is empty,
    // while json still holds the text of the last success.
    std::vector<std::pair<CString, CString>> read;
    for (const auto& item : list) {
        if (!item.isObject()) return 0;
        read.emplace_back(CString(jsontext::AsText(item["Name"])), CString(jsontext::AsText(item["Value"])));
    }
    pairs.swap(read);
    json = text;
    return 1;
}

int ChecksumExtend::ToJson(CString& out) const {
    if (enabled != 1) return 0;
    if (pairs.empty()) {
        // An enabled project without pairs still gets a valid document with an empty array.
        out = "{\r\n \"ChecksumExtend\":[]\r\n}";
        return 1;
    }
    Json::Value root(Json::objectValue);
    Json::Value& list = root["ChecksumExtend"];
    list = Json::Value(Json::arrayValue);
    for (const auto& [name, value] : pairs) {
        Json::Value item(Json::objectValue);
        item["Name"] = name.str();
        item["Value"] = value.str();
        list.append(item);
    }
    out = jsontext::Styled(root);
    return 1;
}

int ChecksumExtend::Format(CString& text) const {
    if (enabled != 1) return 0;
    text += "   (";
    for (const auto& [name, value] : pairs) text.AppendFormat("[%s:%s]", name.GetString(), value.GetString());
    text += ")";
    return 1;
}
