// The MES record's backup file: after every job the operation window saves the record of
// a table MES ("Ambrel", "Excel MES") with the production countdown to stamp/MESBK.abk
// under the program folder; after a restart the project bar reads it back and resumes
// the countdown instead of asking for a barcode again.
//
// The file is a CSerial stream: the MES type; for the two table MES the five values of
// its group, the MES path at save time, the command name, done and total (32-bit) and
// 16 zero bytes; then the CRC-32 of everything before it (little endian). Any other MES
// type stores the type and the CRC only.
#pragma once
#include <string>

#include "devices/MesRecords.h"
#include "foundation/GlbSetting.h"

// Result codes of the backup.
enum : int {
    MESBK_OK = 0,
    MESBK_SERIALISE = -28,  // the stream could not be built
    MESBK_FILE = -29,       // the file cannot be created or opened
    MESBK_SHORT = -30,      // fewer bytes than the items need
    MESBK_CRC = -101,       // CRC mismatch
};

// <program folder>/stamp/MESBK.abk
std::string MESBackupPath();

// The project folder of the current look-up, by the MES configured in [MES] MESManu
// (empty when MES is off): "Ambrel": AmbrelProjPath/soft code/project file; "Excel MES":
// ProjRootPath/soft code/project file; any other: empty.
CString GetMESPath(const CMESBase& record, const GlbSetting& settings);

// Saves the record with the countdown (command, done, total are stored in the record for
// every MES type). The file is replaced whole: written to a temporary file and renamed,
// so a crash never leaves half a backup. The stamp folder is created when missing.
int SaveMESBackup(CMESBase& record, const GlbSetting& settings, const CString& command,
                  int done, int total);

// Reads the backup into the record. Nothing but a fully checked file changes the record.
// After a table MES record the command name is copied into settings.MESFirstBoot (memory
// only), so that the resumed production starts with the saved command.
int LoadMESBackup(CMESBase& record, GlbSetting& settings);
