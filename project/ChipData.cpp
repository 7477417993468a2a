/*
 * Restores a project's chip information, keeps the paths of the files that go with a chip, and
 * packs creation parameters into a stream and back. SetFile records a path, SaveTmpFile fills that
 * path from a stream and marks it as extracted, and Clear deletes just the marked files. The two
 * CreatePara stream methods must agree on the order of fields.
 */
#include "project/ChipData.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "foundation/Serial.h"
#include "platform/Files.h"
#include "project/ReportProjectInfo.h"

int CChipData::Deserialize(CSerial& stream) {
    m_ChipInfo.Deserialize(stream);
    if (IReportProjectInfo* report = GetReportProjectInfo()) {
        report->SetChipTexts(m_ChipInfo.strManufacture, m_ChipInfo.strChipName,
                             m_ChipInfo.strPackage, m_ChipInfo.strAdapter);
    }
    return 1;
}

namespace {
int KindIndex(int kind) { return kind >= 0 && kind < CHIPFILE_COUNT ? kind : -1; }

// The stream's text reader gives an empty text without consuming anything when the stream
// is exhausted or holds no terminator; here that is a malformed record.
bool ReadText(CSerial& s, CString& text) {
    // An empty text that is really present still uses up its terminator, so an unchanged length
    // means that nothing was read.
    uint32_t before = s.GetLength();
    s >> text;
    return s.GetLength() < before;
}
}  // namespace

int CChipCfgFiles::SetFile(const CString& path, int kind, bool extracted) {
    int i = KindIndex(kind);
    // An unknown kind is stored as the application file here, whereas GetFile and IsExtracted
    // answer empty and false for it.
    if (i < 0) i = CHIPFILE_APP;
    m_files[i] = path;
    m_extracted[i] = extracted && !path.IsEmpty();
    return 1;
}

CString CChipCfgFiles::GetFile(int kind) const {
    int i = KindIndex(kind);
    return i < 0 ? CString() : m_files[i];
}

bool CChipCfgFiles::IsExtracted(int kind) const {
    int i = KindIndex(kind);
    return i >= 0 && m_extracted[i];
}

int CChipCfgFiles::Clear() {
    for (int i = 0; i < CHIPFILE_COUNT; ++i) {
        // Files that were not extracted belong to someone else: their paths are forgotten, but
        // they stay on disk.
        if (m_extracted[i] && !m_files[i].IsEmpty()) fsx::RemoveFile(m_files[i].str());
        m_files[i].Empty();
        m_extracted[i] = false;
    }
    return 1;
}

// The path must have been set with SetFile before. Answers 0 when written and also for an unknown
// kind, 236 when the file cannot be created or completed.
int CChipCfgFiles::SaveTmpFile(int kind, CSerial& stream) {
    int i = KindIndex(kind);
    if (i < 0) return 0;
    const CString& path = m_files[i];
    std::FILE* f = std::fopen(path.GetString(), "wb");
    if (!f) {
        Log(LOG_ERROR, "SaveTmp File Error Name=%s, ErrMsg=%s", path.GetString(), std::strerror(errno));
        return 236;
    }
    m_extracted[i] = true;  // this process created it: Clear removes it again
    uint32_t n = stream.GetLength();
    bool ok = n == 0 || std::fwrite(stream.GetBuffer(), 1, n, f) == n;
    // Saved at once, because fclose may change errno. A failing fclose counts as a write error
    // too, since buffered bytes may reach the disk only then.
    int err = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        // A half-written driver file must never reach a programmer: it goes again, and its
        // download fails for want of it.
        Log(LOG_ERROR, "SaveTmp File Error Name=%s, ErrMsg=%s", path.GetString(), std::strerror(err));
        std::remove(path.GetString());
        m_extracted[i] = false;
        return 236;
    }
    return 0;
}

int CreatePara::Serialize(CSerial& s) const {
    try {
        s.ClearBuffer();
        s << strChipName << strAdapter << nQuantity << strFuncMode << strTargetFile
          << uint32_t(Params.size());
        for (const auto& p : Params) s << p.first << p.second;
    } catch (const CNVException&) {
        return -38;
    }
    return 0;
}

int CreatePara::Deserialize(CSerial& s) {
    // Everything is read into a local object first, so a malformed stream leaves this one
    // unchanged.
    CreatePara in;
    try {
        uint32_t count = 0;
        if (!ReadText(s, in.strChipName) || !ReadText(s, in.strAdapter)) return -38;
        s >> in.nQuantity;
        if (!ReadText(s, in.strFuncMode) || !ReadText(s, in.strTargetFile)) return -38;
        s >> count;
        for (uint32_t i = 0; i < count; ++i) {
            std::pair<CString, CString> p;
            if (!ReadText(s, p.first) || !ReadText(s, p.second)) return -38;
            in.Params.push_back(std::move(p));
        }
    } catch (const CNVException&) {
        return -38;
    }
    strChipName = std::move(in.strChipName);
    strAdapter = std::move(in.strAdapter);
    nQuantity = in.nQuantity;
    strFuncMode = std::move(in.strFuncMode);
    strTargetFile = std::move(in.strTargetFile);
    // Pairs are added to those already here, while the other fields are replaced; call Clear first
    // to get exactly what the stream holds.
    for (auto& p : in.Params) Params.push_back(std::move(p));
    return 0;
}

void CreatePara::Clear() {
    strChipName.Empty();
    strAdapter.Empty();
    strTargetFile.Empty();
    strFuncMode.Empty();
    nQuantity = 0;
    Params.clear();
    // The template path is not part of the stream, so Deserialize leaves it alone and it has to be
    // dropped here.
    strTemplatePath.Empty();
}
