#include "integration/mes/MesBackup.h"

#include <cstring>

#include "foundation/Checksum.h"
#include "foundation/Serial.h"
#include "platform/Files.h"

namespace {

constexpr size_t kReserved = 16;

bool IsTableMES(const CString& type) { return type == "Ambrel" || type == "Excel MES"; }

// The five values of the record's group for its MES type, in file order.
struct Group {
    CString* v[5];
};
Group GroupOf(CMESBase& r, const CString& type) {
    if (type == "Ambrel")
        return {{&r.AmbrelMachineCode, &r.AmbrelBarcodeFeature, &r.AmbrelSoftCode, &r.AmbrelProjFile,
                 &r.AmbrelChecksum}};
    return {{&r.ExcelMachineCode, &r.ExcelBarcodeFeature, &r.ExcelSoftCode, &r.ExcelProjFile,
             &r.ExcelChecksum}};
}

CString JoinPath(const CString& root, const CString& soft, const CString& file) {
    return CString(fsx::Join(fsx::Join(root.view(), soft.view()), file.view()));
}

}  // namespace

std::string MESBackupPath() { return fsx::Join(fsx::Join(fsx::ProgramFolder(), "stamp"), "MESBK.abk"); }

CString GetMESPath(const CMESBase& r, const GlbSetting& settings) {
    const CString manu = settings.GetMESManu();
    if (manu == "Ambrel") return JoinPath(settings.AmbrelProjPath, r.AmbrelSoftCode, r.AmbrelProjFile);
    if (manu == "Excel MES") return JoinPath(settings.ProjRootPath, r.ExcelSoftCode, r.ExcelProjFile);
    return CString();
}

int SaveMESBackup(CMESBase& record, const GlbSetting& settings, const CString& command, int done,
                  int total) {
    const std::string path = MESBackupPath();
    if (!fsx::MakeDirs(fsx::DirName(path))) return MESBK_FILE;
    std::string bytes;
    try {
        CSerial s;
        s << record.MESType;
        if (IsTableMES(record.MESType)) {
            Group g = GroupOf(record, record.MESType);
            for (CString* v : g.v) s << *v;
            s << GetMESPath(record, settings) << command << uint32_t(done) << uint32_t(total);
            const uint8_t zeros[kReserved] = {};
            s.SerialInBuff(kReserved, zeros);
        }
        bytes.assign(reinterpret_cast<const char*>(s.GetBuffer()), s.GetLength());
    } catch (const CNVException&) {
        return MESBK_SERIALISE;
    }
    record.CommandName = command;
    record.DoneCount = done;
    record.TotalCount = total;
    const uint32_t crc = Crc32Buffer(bytes.size(), bytes.data());
    for (int i = 0; i < 4; ++i) bytes.push_back(char((crc >> (8 * i)) & 0xFF));
    return fsx::WriteFileAtomic(path, bytes) ? MESBK_OK : MESBK_FILE;
}

int LoadMESBackup(CMESBase& record, GlbSetting& settings) {
    std::string bytes;
    if (!fsx::IsFile(MESBackupPath())) return MESBK_FILE;
    if (!fsx::ReadFile(MESBackupPath(), bytes)) return MESBK_FILE;
    if (bytes.size() < 4) return MESBK_SHORT;
    const size_t body = bytes.size() - 4;
    uint32_t stored = 0;
    for (int i = 0; i < 4; ++i) stored |= uint32_t(uint8_t(bytes[body + i])) << (8 * i);
    if (Crc32Buffer(body, bytes.data()) != stored) return MESBK_CRC;
    // A string without its NUL or a count past the end means the file was cut.
    size_t pos = 0;
    auto text = [&](CString& out) {
        const void* nul = pos < body ? std::memchr(bytes.data() + pos, 0, body - pos) : nullptr;
        if (!nul) return false;
        const size_t len = static_cast<const char*>(nul) - (bytes.data() + pos);
        out = CString(bytes.substr(pos, len));
        pos += len + 1;
        return true;
    };
    auto u32 = [&](uint32_t& out) {
        if (body - pos < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) out |= uint32_t(uint8_t(bytes[pos + i])) << (8 * i);
        pos += 4;
        return true;
    };
    CString type;
    if (!text(type)) return MESBK_SHORT;
    if (!IsTableMES(type)) {
        record.MESType = type;
        return MESBK_OK;
    }
    CString values[5], mesPath, command;
    uint32_t done = 0, total = 0;
    for (CString& v : values)
        if (!text(v)) return MESBK_SHORT;
    if (!text(mesPath) || !text(command) || !u32(done) || !u32(total) || body - pos < kReserved)
        return MESBK_SHORT;
    record.MESType = type;
    Group g = GroupOf(record, type);
    for (int i = 0; i < 5; ++i) *g.v[i] = values[i];
    record.CommandName = command;
    record.DoneCount = int(done);
    record.TotalCount = int(total);
    settings.MESFirstBoot = command;
    return MESBK_OK;
}
