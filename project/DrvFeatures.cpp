/*
 * Answers questions about a project's driver features from its JSON text, parsing it anew on each
 * call, and writes that text for a new project. The UID settings depend on the support flag, which
 * BuildJson derives from the driver's extension data.
 */
#include "project/DrvFeatures.h"

#include <json/json.h>

#include "foundation/LogMsg.h"
#include "project/ExtData.h"
#include "foundation/JsonText.h"
#include "project/StdMesCfg.h"

namespace {

// Insists on an object, because looking up a member by name in an array or a number would make
// JsonCpp throw.
bool ParseObject(const CString& text, Json::Value& root) {
    return jsontext::Parse(text.GetString(), root) && root.isObject();
}

}  // namespace

int DrvFeatures::IsUIDSupported() const {
    Json::Value root;
    if (!ParseObject(strJson, root)) return 0;
    const Json::Value& v = root["UIDSupport"];
    if (v.isBool()) return v.asBool() ? 1 : 0;
    return jsontext::IsInt(v) && v.asInt() == 1 ? 1 : 0;
}

int DrvFeatures::GetUIDSettings(UidSettings& out) const {
    if (!IsUIDSupported()) return 0;
    Json::Value root;
    if (!ParseObject(strJson, root)) return 0;
    const Json::Value& en = root["UIDEn"];
    const Json::Value& mode = root["UIDMODE"];
    const Json::Value& end = root["ENDTYPE"];
    const Json::Value& swap = root["SwapUnits"];
    if (!jsontext::IsInt(en) || !jsontext::IsInt(mode) || !jsontext::IsInt(end)) return 0;
    // JsonCpp also lets null and booleans convert to an unsigned number, so isNumeric shuts those
    // out; the conversion test then rejects -1. Assignments start after the last test, which keeps
    // out unchanged on failure.
    if (!swap.isNumeric() || !swap.isConvertibleTo(Json::uintValue)) return 0;
    out.nUIDEn = en.asInt();
    out.nUIDMode = mode.asInt();
    out.nEndType = end.asInt();
    out.nSwapUnit = swap.asUInt();
    return 1;
}

bool DrvFeatures::GetSecuritySolution(CString& out) const {
    out.Empty();
    Json::Value root;
    if (!ParseObject(strJson, root) || !root.isMember("SecuritySolution")) return false;
    out = jsontext::AsText(root["SecuritySolution"]);
    return true;
}

int DrvFeatures::BuildJson(CString& out) const {
    Json::Value root(Json::objectValue);
    // Stored as true or false, which IsUIDSupported accepts as well as the number 1.
    root["UIDSupport"] = IsUIDSupportedByExtData(*this);
    out = jsontext::Styled(root);
    return 1;
}

bool IsUIDSupportedByExtData(const DrvFeatures& features) {
    if (!features.pMesCfg) return false;
    return IsUIDSupportedByExtData(features.pMesCfg->strKestroPath.GetString(),
                                   features.chip.strAlgoFile.GetString(),
                                   uint32_t(features.chip.nDrvParam), &GlobalLog());
}
