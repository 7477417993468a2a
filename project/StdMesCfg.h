// The Standard-MES settings record: where the single-site programmer software lives (its
// folder holds the chip databases, packetcfg.ini, sysconfig.ini and bin/ with the chip
// driver files), which device type the chip database is chosen for, and a few production
// switches. Kept in "mes/StdMes.ini" of the program folder, section [Config].
//
// Project code loads a fresh record right before each use (another window may have saved
// new values in the meantime); the MES settings window loads, edits and saves it.
#pragma once
#include <string>

#include "platform/CString.h"

struct StdMesCfg {
    CString strKestroPath;          // KestroPath: programmer-software folder
    CString strDevType;             // DevType
    int nDemoEn = 0;                // DemoEn
    int nAutomaticEn = 0;           // AutomaticEn
    int nElectricInsertionCheck = 0;  // ElectricInsertionCheck
    CString strFileParserDefault;   // FileParserDefault

    // All texts empty, all numbers 0 (Load supplies the defaults).
    StdMesCfg() = default;

    // Reads the file into the record; a missing file or key gives its default. Returns 0.
    //   KestroPath: empty -> "<program folder>/../Kestro"; starting with "." -> relative to
    //               the program folder ("<program folder>/<value>"); else used unchanged.
    //   DevType "KX050", DemoEn 0, AutomaticEn 1, ElectricInsertionCheck 0,
    //   FileParserDefault "AutoCheck".
    int Load();
    // Writes DevType, KestroPath (as held), DemoEn, AutomaticEn and ElectricInsertionCheck,
    // stopping at the first failure. FileParserDefault and InsertionMode are not written.
    // Returns 0, or -38 when a write fails.
    int Save() const;
    // BuildVer of [Version] in packetcfg.ini of the programmer-software folder, or
    // "KestroVersionX.X" when empty or missing.
    CString GetBuildVer() const;

    // <programmer-software folder>/<name>
    std::string KestroFile(const char* name) const;

    // "<program folder>/mes/StdMes.ini"
    static std::string FilePath();
    // InsertionMode of [Config], read on its own (default 2).
    static int GetInsertionMode();
};
