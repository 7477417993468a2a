// The look-ups behind the two table-MES project loaders ("Excel MES" and "Ambrel"): a
// product barcode or a machine code is looked up in the barcode table, the software code
// found there in the software-code table, and the five values go into the MES record's
// group of the loader's MES. The dialogs around it only collect the two codes (typed or
// scanned) and call Submit.
//
// Barcode table (first sheet, row 1 headers): A machine code "整机编码", B barcode feature
// "条形码特征", C software code. Software-code table: A software code "软件编码", B project
// file name, C checksum.
#pragma once
#include "devices/MesRecords.h"
#include "foundation/GlbSetting.h"
#include "foundation/LogMsg.h"
#include "integration/mes/Scanner.h"

#include <array>
#include <functional>

// Results of the look-ups.
enum : int {
    MESLOOKUP_OK = 0,
    MESLOOKUP_NOT_FOUND = 156,  // not found, found several times, or a wrong header
    MESLOOKUP_NO_WORKBOOK = 240,
    MESLOOKUP_BAD_BARCODE = -38,
};

class COptExcel;

class CMesProjLoader {
public:
    enum class Kind { ExcelMes, Ambrel };

    // The tables come from settings (Excel MES: mes/ExcelMes.ini [Config]; Ambrel:
    // [Ambrel]); messages for the operator go to ui's MessageBox, log lines to ui's Log.
    CMesProjLoader(Kind kind, CMESBase& record, const GlbSetting& settings, CLogMsg& ui)
        : m_kind(kind), m_record(record), m_settings(settings), m_ui(ui) {}

    int LookupBarcodeFeature(const CString& feature);
    int LookupMachineCode(const CString& code);
    int LookupSoftCode(const CString& code);
    // Opens table and finds the one row whose keyColumn holds key (header keyName in row 1):
    // MESLOOKUP_OK with row, or the failure (the operator told).
    int FindRecord(COptExcel& excel, const CString& table, int keyColumn, const char* keyName, const CString& key,
                   const char* notFoundText, int* row);
    // 0, a look-up's failure, or -38 for a barcode of the wrong length (15 characters for
    // Excel MES, feature = characters 1-5; 22 for Ambrel, feature = characters 7-11).
    // With both codes given and found, the machine code's results are the ones kept.
    int ResolveBarcode(const CString& barcode, const CString& machineCode);

    // The OK button: false (the dialog stays open) when both codes are empty; else true
    // with success 1 when the codes resolved, 0 otherwise.
    bool Submit(const CString& barcode, const CString& machineCode, int& success);

    // The feature of a barcode of the right length; false otherwise.
    static bool BarcodeFeature(Kind kind, const CString& barcode, CString& feature);

private:
    CString BarcodeTable() const;
    CString SoftCodeTable() const;
    CString* Group(int i);  // the five values of the loader's group

    Kind m_kind;
    CMESBase& m_record;
    const GlbSetting& m_settings;
    CLogMsg& m_ui;
};

// The five values the project information dialog shows for the record's MES type, in
// the order machine code, barcode feature, software code, project file name, checksum;
// all empty for any other MES type.
std::array<CString, 5> MESRecordFields(const CMESBase& record);

// The Ambrel loader's scanner input: a scan goes into the field that has the focus
// (logged at level 1) and then runs the loader's OK, so every scan is one look-up.
class CAmbrelScanInput : public CAppDlgBase {
public:
    enum class Focus { None, Barcode, MachineCode };
    CAmbrelScanInput(CLogMsg& ui, std::function<void()> runOk) : m_ui(ui), m_runOk(std::move(runOk)) {}
    void OnScannerData(int16_t eventType, const CString& scanDataXml) override;

    Focus focus = Focus::Barcode;
    CString barcode, machineCode;

private:
    CLogMsg& m_ui;
    std::function<void()> m_runOk;
};
