// A loaded project for download tests: every record is a short marked byte string, so a
// test can tell which record a payload came from; chip files are real files.
#pragma once
#include <cstring>
#include <string>

#include "devices/IDownloadProject.h"
#include "foundation/Serial.h"
#include "platform/Files.h"

namespace dltest {

// The getters read the public fields at the time of the call, so a test can change a field between
// two downloads and the next one sees it.
class FakeDownloadProject : public IDownloadProject {
public:
    CString Name = "demo";
    CString DevType;
    CString Files[4];
    std::string Alv = "ALVF-map";
    uint32_t AdapterMask = 0xFF;
    bool Voltage = true, Time = true;
    // The host tests use 1 for a configuration that is sent, 0 for none and 3 for one the PC
    // serves itself; the last two send nothing.
    uint32_t SNKind = 1;
    // Goes out as the first word of the serial-number record, and the device's m_snMode is
    // expected to follow it.
    uint32_t SNModeWord = 2;
    bool Security = true;
    bool FailOption = false;
    uint64_t Checksum = 0x1234ABCD;
    CString ChecksumExt;
    bool UIDSupported = false;
    // Returned as it is by GetUIDSettings; only the value 1 also hands over UID.
    int UIDFromProject = 0;
    DownloadUIDSettings UID;
    uint32_t OperationCmd = 66;

    // Writes a chip file of `size` bytes into the program folder and uses it for `kind`.
    void AddFile(int kind, const std::string& name, size_t size) {
        // The same name overwrites the earlier file, so tests need different names for files they
        // use together. The kind must be 0 to 3, as it indexes Files.
        std::string path = fsx::Join(fsx::ProgramFolder(), name);
        std::string bytes(size, '\0');
        // The letters start at a place that depends on kind: kind 2 gives C, D, E and so on, and
        // is back at C at byte 26. Files of different kinds thus differ even at equal size.
        for (size_t i = 0; i < size; i++) bytes[i] = char('A' + (i + kind) % 26);
        fsx::WriteFileAtomic(path, bytes);
        Files[kind] = path;
    }

    CString GetProjName() const override { return Name; }
    CString GetProjDevType() const override { return DevType; }
    // A kind out of range looks the same as a kind without a file: an empty path.
    CString GetChipFilePath(int kind) const override { return kind >= 0 && kind < 4 ? Files[kind] : CString(); }
    bool SerializeChipData(CSerial& s) const override {
        s << std::string("CHIP");
        return true;
    }
    void GetAlvData(CSerial& s) const override {
        // An empty Alv writes nothing, and the download then sends no command.
        if (!Alv.empty()) s << Alv;
    }
    void GetConfigBlock(uint8_t block[kDrvConfigBlockSize]) const override {
        memset(block, 0xC5, kDrvConfigBlockSize);
    }
    bool SerializeChipOption(CSerial& s, uint32_t mask) const override {
        // Fails before anything is written, so s holds no partial record.
        if (FailOption) return false;
        // Writes the mask passed in, not AdapterMask, so the payload shows which one the caller
        // chose.
        s << std::string("OPT") << mask;
        return true;
    }
    uint32_t GetAdapterMask() const override { return AdapterMask; }
    bool HasDrvVoltage() const override { return Voltage; }
    bool SerializeDrvVoltage(CSerial& s) const override {
        s << std::string("VOLT");
        return true;
    }
    bool HasDrvTime() const override { return Time; }
    bool SerializeDrvTime(CSerial& s) const override {
        s << std::string("TIME");
        return true;
    }
    uint32_t GetSNConfigKind() const override { return SNKind; }
    bool SerializeSNConfig(CSerial& s) const override {
        s << SNModeWord << std::string("SNCFG");
        return true;
    }
    bool HasSecurityConfig() const override { return Security; }
    bool SerializeSecurityConfig(CSerial& s) const override {
        std::string record(45, 'S');
        s.SerialInBuff(uint32_t(record.size()), record.data());
        return true;
    }
    uint64_t GetBufferChecksum() const override { return Checksum; }
    bool GetChecksumExtText(CString& text) const override {
        // Without an extension the caller's text is left unchanged.
        if (ChecksumExt.IsEmpty()) return false;
        text = ChecksumExt;
        return true;
    }
    bool IsUIDSupported() const override { return UIDSupported; }
    int GetUIDSettings(DownloadUIDSettings& s) const override {
        if (UIDFromProject == 1) s = UID;
        return UIDFromProject;
    }
    uint32_t GetOperationCmd() const override { return OperationCmd; }
};

}  // namespace dltest
