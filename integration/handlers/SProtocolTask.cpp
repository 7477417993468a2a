/*
 * Turns one HandlerTask into a command text, a JSON task file and a log summary, and reads the
 * JSON back. Command splits the fields into two groups, and the text, the summary and the reading
 * each handle one group, while the JSON output holds both. A loaded task is therefore a mix: the
 * chosen group comes from the file, the other stays as the object had it. The file functions wrap
 * the JSON pair, and the extension and command also live in an ini section that is loaded and
 * saved separately.
 */
#include "integration/handlers/SProtocolTask.h"

#include <json/json.h>

#include <fstream>
#include <sstream>

#include "foundation/GlbSetting.h"
#include "foundation/JsonText.h"
#include "platform/Files.h"
#include "platform/Ini.h"

// With lot 5, titles A, T and P, TapeIn 1 and position 3,4 the first form gives "2,5,A,T,P,1,3,4".
// Titles go in unquoted, so they must hold no comma for the field positions to stay right.
CString HandlerTask::GetTaskString() const {
    if (Command == 2)
        return CString::Formatted("2,%d,%s,%s,%s,%d,%d,%d", PassLot, AdapterData.GetString(), TrayData.GetString(),
                                  TapeData.GetString(), TapeIn ? 1 : 0, XPos, YPos);
    // The seven empty arguments keep the text at 20 fields. Lot 1, path p and only the supply
    // start set at 2,3 give "3,1,p,1,2,3,0,0,0,0,0,0,0,,,,,,,".
    return CString::Formatted("3,%d,%s,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%s,%s,%s,%s,%s,%s,%s", PassLotCmd3,
                              TskPath.GetString(), SupplySet ? 1 : 0, SupplyX, SupplyY, OKSet ? 1 : 0, OKX, OKY,
                              NGSet ? 1 : 0, NGX, NGY, ReelStartPos, "", "", "", "", "", "", "");
}

std::string HandlerTask::ToJson() const {
    Json::Value v(Json::objectValue);
    v["CommandSelect"] = Command;
    v["Lot"] = PassLot;
    v["TapeIn"] = TapeIn ? 1 : 0;
    v["AdapterData"] = AdapterData.str();
    // This key and "RealStartPos" below are spelled unlike their fields. FromJson looks up the
    // same spellings, so changing one side alone would load the value as empty or 0.
    v["TryData"] = TrayData.str();
    v["TapeData"] = TapeData.str();
    v["XPos"] = XPos;
    v["YPos"] = YPos;
    v["TaskPath"] = TskPath.str();
    v["PassLotCmd3"] = PassLotCmd3;
    v["SupplySet"] = SupplySet ? 1 : 0;
    v["NGSet"] = NGSet ? 1 : 0;
    v["OKSet"] = OKSet ? 1 : 0;
    v["SupplyX"] = SupplyX;
    v["SupplyY"] = SupplyY;
    v["OKX"] = OKX;
    v["OKY"] = OKY;
    v["NGX"] = NGX;
    v["NGY"] = NGY;
    v["RealStartPos"] = ReelStartPos;
    Json::StyledWriter writer;
    return writer.write(v);
}

namespace {
// Indexing a const Json::Value with an absent key gives a null value and inserts nothing, so the
// fallback applies. The value must be an object, which FromJson checks first.
int Int(const Json::Value& v, const char* key) { return jsontext::IntOr(v[key], 0); }
CString Text(const Json::Value& v, const char* key) { return CString(jsontext::StringOr(v[key])); }
}  // namespace

// Nothing is assigned until the text has parsed as an object, so a false result leaves the task as
// it was.
bool HandlerTask::FromJson(const std::string& text) {
    Json::Value v;
    if (!jsontext::Parse(text.c_str(), v) || !v.isObject()) return false;
    const int command = v.isMember("CommandSelect") ? Int(v, "CommandSelect") : 2;
    if (command == 2) {
        PassLot = Int(v, "Lot");
        TapeIn = Int(v, "TapeIn");
        AdapterData = Text(v, "AdapterData");
        TrayData = Text(v, "TryData");
        TapeData = Text(v, "TapeData");
        XPos = Int(v, "XPos");
        YPos = Int(v, "YPos");
    } else {
        // Selectors other than 2 and 3 come here too: a 7 overwrites this group from the file, and
        // Command then ends as 1.
        TskPath = Text(v, "TaskPath");
        PassLotCmd3 = Int(v, "PassLotCmd3");
        SupplySet = Int(v, "SupplySet");
        NGSet = Int(v, "NGSet");
        OKSet = Int(v, "OKSet");
        SupplyX = Int(v, "SupplyX");
        SupplyY = Int(v, "SupplyY");
        OKX = Int(v, "OKX");
        OKY = Int(v, "OKY");
        NGX = Int(v, "NGX");
        NGY = Int(v, "NGY");
        ReelStartPos = Int(v, "RealStartPos");
    }
    // The selector holds Command2 and Command3 only: another value selects nothing.
    Command = (command == 2 || command == 3) ? command : 1;
    return true;
}

// Splits on Command == 2 just as GetTaskString does, so the log shows the group that would be
// sent, also when Command is 1.
void HandlerTask::LogSummary(CLogMsg& log) const {
    auto yes = [](int b) { return b ? "YES" : "NO"; };
    log.Log(LOG_NORMAL, "%s", "****************Handler Task Setting**************");
    if (Command == 2) {
        log.Log(LOG_NORMAL, "Pass Lot:%d", PassLot);
        log.Log(LOG_NORMAL, "Tape In:%s", TapeIn ? "TRUE" : "FALSE");
        log.Log(LOG_NORMAL, "Adapter Data:%s", AdapterData.GetString());
        log.Log(LOG_NORMAL, "Tray Data:%s", TrayData.GetString());
        log.Log(LOG_NORMAL, "Tape Data:%s", TapeData.GetString());
        log.Log(LOG_NORMAL, "XPos:%d, YPos:%d", XPos, YPos);
    } else {
        log.Log(LOG_NORMAL, "Pass Lot:%d", PassLotCmd3);
        log.Log(LOG_NORMAL, "Task Path:%s", TskPath.GetString());
        log.Log(LOG_NORMAL, "Supply Start Position Set:%s, X:%d, Y:%d", yes(SupplySet), SupplyX, SupplyY);
        log.Log(LOG_NORMAL, "OK Start Position Set:%s, X:%d, Y:%d", yes(OKSet), OKX, OKY);
        log.Log(LOG_NORMAL, "NG Start Position Set:%s, X:%d, Y:%d", yes(NGSet), NGX, NGY);
        log.Log(LOG_NORMAL, "Reel Start Position:%d", ReelStartPos);
    }
    log.Log(LOG_NORMAL, "%s", "**************************************************");
}

void HandlerTask::LoadTaskCfg() {
    const std::string path = GlbSetting::CfgPath();
    const CString ext = GetProfileString(path, "SProtocal", "AutoTaskFileExt", "tsk");
    // Returning before both assignments keeps the current extension and command together.
    if (ext.IsEmpty()) return;
    TaskFileExt = ext;
    Command = GetProfileInt(path, "SProtocal", "AutoTaskLoadCmd", 3);
}

bool HandlerTask::SaveTaskCfg() const {
    const std::string path = GlbSetting::CfgPath();
    // The && stops at the first failure, so the command is not written when the extension could
    // not be.
    return WriteProfileString(path, "SProtocal", "AutoTaskFileExt", TaskFileExt.str()) &&
           WriteProfileInt(path, "SProtocal", "AutoTaskLoadCmd", Command);
}

std::string SaveHandlerTaskFile(const HandlerTask& task, const std::string& path) {
    std::string target = path;
    // "lot5" becomes "lot5.htask" while "lot5.json" stays, so a caller that needs the real name
    // must use the returned path.
    if (fsx::Extension(target).empty()) target += ".htask";
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return std::string();
    out << task.ToJson();
    // Closing flushes the buffered text, so a failed write, such as on a full disk, shows in the
    // stream state tested next.
    out.close();
    return out ? target : std::string();
}

bool LoadHandlerTaskFile(const std::string& path, HandlerTask& task) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    return task.FromJson(text.str());
}

CString TaskFileFilter(const CString& ext) {
    // Label and pattern alternate between bars, and the double bar ends the list. The extension
    // comes without its dot: "tsk" gives "Task File(*.tsk)|*.tsk|" and then the entry for all
    // files.
    return CString::Formatted("Task File(*.%s)|*.%s|All Files(*.*)|*.*||", ext.GetString(), ext.GetString());
}

CString DataFileTitle(const std::string& path) { return CString(fsx::Stem(path)); }
