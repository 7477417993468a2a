/*
 * Reads and writes the settings record through the profile functions, with one ini file under the
 * program folder behind it. Load resolves the programmer-software folder; KestroFile and
 * GetBuildVer build on that result, so they need a loaded record. GetInsertionMode is static and
 * works without one.
 */
#include "project/StdMesCfg.h"

#include "platform/Files.h"
#include "platform/Ini.h"

namespace {
constexpr const char* kSection = "Config";
}

std::string StdMesCfg::FilePath() { return fsx::Join(fsx::ProgramFolder(), "mes/StdMes.ini"); }

int StdMesCfg::GetInsertionMode() { return GetProfileInt(FilePath(), kSection, "InsertionMode", 2); }

int StdMesCfg::Load() {
    const std::string file = FilePath();
    const std::string program = fsx::ProgramFolder();

    strKestroPath = GetProfileString(file, kSection, "KestroPath", "");
    // The key is read with an empty default, so a missing key and an empty one take the same path.
    // With program folder /opt/app, an empty value gives /opt/app/../Kestro and ../K gives
    // /opt/app/../K.
    if (strKestroPath.IsEmpty())
        strKestroPath.Format("%s/../Kestro", program.c_str());
    else if (strKestroPath.GetAt(0) == '.')
        strKestroPath = CString::Formatted("%s/%s", program.c_str(), strKestroPath.GetString());

    strDevType = GetProfileString(file, kSection, "DevType", "");
    if (strDevType.IsEmpty()) strDevType = "KX050";

    nDemoEn = GetProfileInt(file, kSection, "DemoEn", 0);
    nAutomaticEn = GetProfileInt(file, kSection, "AutomaticEn", 1);

    strFileParserDefault = GetProfileString(file, kSection, "FileParserDefault", "");
    if (strFileParserDefault.IsEmpty()) strFileParserDefault = "AutoCheck";

    nElectricInsertionCheck = GetProfileInt(file, kSection, "ElectricInsertionCheck", 0);
    return 0;
}

int StdMesCfg::Save() const {
    const std::string file = FilePath();
    // The && chain ends at the first failed write; later keys are not tried and earlier ones are
    // not rolled back.
    bool ok = WriteProfileString(file, kSection, "DevType", strDevType.view()) &&
              WriteProfileString(file, kSection, "KestroPath", strKestroPath.view()) &&
              WriteProfileInt(file, kSection, "DemoEn", nDemoEn) &&
              WriteProfileInt(file, kSection, "AutomaticEn", nAutomaticEn) &&
              WriteProfileInt(file, kSection, "ElectricInsertionCheck", nElectricInsertionCheck);
    return ok ? 0 : -38;
}

CString StdMesCfg::GetBuildVer() const {
    CString ver = GetProfileString(KestroFile("packetcfg.ini"), "Version", "BuildVer", "");
    if (ver.IsEmpty()) ver = "KestroVersionX.X";
    return ver;
}

std::string StdMesCfg::KestroFile(const char* name) const { return fsx::Join(strKestroPath.view(), name); }
