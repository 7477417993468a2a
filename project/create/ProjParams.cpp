/*
 * Keeps the list of parameters waiting in a project between the caller that sets them and the step
 * that uses them. SetProjectParameter splits the braced text and stores or replaces an entry;
 * ParseProjectParameters builds such a text for a file import and goes the same way.
 * TakeProjectParameter hands entries out in list order, while RecordCreateParameters copies them
 * and leaves them in place, so it has to run before they are taken or cleared. The list is touched
 * only under m_ParamLock.
 */
#include "project/create/ProjParams.h"

#include <exception>

#include "project/imports/FileImport.h"

namespace {
const char* const kKinds[] = {"Config", "Option", "PartitionTable", "DriverVoltage", "DriverTime", "FileImport", "eMMC"};
}

bool ProjectParameterKind(const CString& kind) {
    for (const char* k : kKinds)
        if (kind.CompareNoCase(k) == 0) return true;
    return false;
}

// Only braces at depth one delimit a text; deeper ones are copied, so a nested value can be split
// again by a second call: "{a}{{0}{b}}" gives "a" and "{0}{b}". Characters between two groups join
// the next text. After a false result, out may already hold the texts closed before the error.
bool SplitBracedText(const CString& text, std::vector<CString>& out) {
    out.clear();
    std::string cur;
    int depth = 0;
    for (char c : text.str()) {
        if (c == '{') {
            if (++depth >= 2) cur += c;
        } else if (c == '}') {
            if (depth <= 0) return false;
            if (depth == 1) {
                out.emplace_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
            --depth;
        } else {
            cur += c;
        }
    }
    if (depth != 0) return false;
    // Characters after the last closing brace form a last, unterminated text.
    if (!cur.empty()) out.emplace_back(cur);
    return true;
}

int SetProjectParameter(CProjInfo& project, const CString& kind, const CString& text) {
    try {
        if (!ProjectParameterKind(kind)) {
            project.Log(2, "Sorry, Property Name = %s Is Not Support Yet!", kind.GetString());
            return -3;
        }
        std::vector<CString> parts;
        if (!SplitBracedText(text, parts)) {
            project.Log(2, "%s", "Parser Project Parameter Failed");
            project.Log(2, "Unbalanced Braces In The %s Parameter: %s", kind.GetString(), text.GetString());
            return -3;
        }
        ProjectParameter p;
        p.strKind = kind;
        // Missing texts become empty values instead of an error, and texts after the second are
        // ignored: "{a}" stores name "a" with an empty value.
        p.strName = parts.size() > 0 ? parts[0] : CString();
        p.strValue = parts.size() > 1 ? parts[1] : CString();
        const bool fileImport = kind.CompareNoCase("FileImport") == 0;
        if (fileImport) {
            std::vector<CString> inner;
            if (!SplitBracedText(p.strValue, inner)) {
                project.Log(2, "%s", "FileImport Property Value Is Invalid, Please Check First");
                project.Log(2, "Unbalanced Braces In The Value Of %s: %s", p.strName.GetString(), p.strValue.GetString());
                return -3;
            }
            p.strFileIndex = inner.size() > 0 ? inner[0] : CString();
            p.strFileValue = inner.size() > 1 ? inner[1] : CString();
        }
        // Held from the search to the append, so two callers setting the same new name cannot both
        // add it.
        std::lock_guard<std::mutex> lock(project.m_ParamLock);
        for (ProjectParameter& e : project.m_PendingParams) {
            if (e.strKind.CompareNoCase(kind) != 0 || e.strName.CompareNoCase(p.strName) != 0) continue;
            if (!fileImport) {
                e.strValue = p.strValue;
                return 0;
            }
            if (e.strFileIndex.CompareNoCase(p.strFileIndex) == 0) {
                e.strValue = p.strValue;
                e.strFileValue = p.strFileValue;
                return 0;
            }
            break;  // another file's entry of the name: the new one goes to the end
        }
        project.m_PendingParams.push_back(std::move(p));
        return 0;
    } catch (const std::exception&) {
        project.Log(2, "%s", "Catch An Exception,Parser Project Parameter Failed");
        return -38;
    }
}

int ParseProjectParameters(CProjInfo& project, int fileIndex, int propertyId, const CString& value) {
    // Index 2 and value "a.bin" give "{name}{{2}{a.bin}}". Braces inside the value must balance,
    // or the call returns -3.
    CString text = CString::Formatted("{%s}{{%d}{%s}}", FileImportPropertyName(propertyId), fileIndex, value.GetString());
    return SetProjectParameter(project, "FileImport", text);
}

bool TakeProjectParameter(CProjInfo& project, const CString& kind, ProjectParameter& out) {
    std::lock_guard<std::mutex> lock(project.m_ParamLock);
    auto& list = project.m_PendingParams;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->strKind.CompareNoCase(kind) != 0) continue;
        // Moved out before the erase, which invalidates the iterator. The other entries keep their
        // order.
        out = std::move(*it);
        list.erase(it);
        return true;
    }
    return false;
}

void ClearProjectParameters(CProjInfo& project) {
    std::lock_guard<std::mutex> lock(project.m_ParamLock);
    project.m_PendingParams.clear();
}

void RecordCreateParameters(CProjInfo& project) {
    std::lock_guard<std::mutex> lock(project.m_ParamLock);
    // For a FileImport entry strValue still has its inner braces, so the recorded text has the
    // form SetProjectParameter accepts.
    for (const ProjectParameter& p : project.m_PendingParams)
        project.m_CreatePara.Params.emplace_back(
            p.strKind, CString::Formatted("{%s}{%s}", p.strName.GetString(), p.strValue.GetString()));
}
