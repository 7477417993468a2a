#include "integration/mes/MesProjLoader.h"

#include "integration/mes/Workbook.h"
#include "platform/Prompt.h"

namespace {
enum { kMachine = 0, kFeature = 1, kSoft = 2, kProjFile = 3, kChecksum = 4 };
}

CString CMesProjLoader::BarcodeTable() const {
    return m_kind == Kind::Ambrel ? m_settings.AmbrelBarCode : m_settings.BarCodeTable;
}
CString CMesProjLoader::SoftCodeTable() const {
    return m_kind == Kind::Ambrel ? m_settings.AmbrelSoftCode : m_settings.SoftCodeTable;
}

CString* CMesProjLoader::Group(int i) {
    CMESBase& r = m_record;
    CString* ambrel[5] = {&r.AmbrelMachineCode, &r.AmbrelBarcodeFeature, &r.AmbrelSoftCode, &r.AmbrelProjFile,
                          &r.AmbrelChecksum};
    CString* excel[5] = {&r.ExcelMachineCode, &r.ExcelBarcodeFeature, &r.ExcelSoftCode, &r.ExcelProjFile,
                         &r.ExcelChecksum};
    return m_kind == Kind::Ambrel ? ambrel[i] : excel[i];
}

bool CMesProjLoader::BarcodeFeature(Kind kind, const CString& barcode, CString& feature) {
    if (kind == Kind::Ambrel) {
        if (barcode.GetLength() != 22) return false;
        feature = barcode.Mid(6, 5);
    } else {
        if (barcode.GetLength() != 15) return false;
        feature = barcode.Left(5);
    }
    return true;
}

int CMesProjLoader::FindRecord(COptExcel& excel, const CString& table, int keyColumn, const char* keyName,
                               const CString& key, const char* notFoundText, int* row) {
    if (!excel.OpenWorkbook(table)) {
        m_ui.Log(LOG_ERROR, "Open excel failed: %s", table.GetString());
        if (!excel.LastError().IsEmpty()) m_ui.Log(LOG_ERROR, "%s", excel.LastError().GetString());
        return MESLOOKUP_NO_WORKBOOK;
    }
    // The key column's header names what it holds (A1 or B1).
    if (excel.GetCellText(keyColumn, 1) != keyName) {
        m_ui.MessageBox(MB_OK | MB_ICONERROR, "%s单元格必须为%s", keyColumn == 1 ? "A1" : "B1", keyName);
        return MESLOOKUP_NOT_FOUND;
    }
    int col = 0;
    const int n = excel.FindInColumn(key, keyColumn, row, &col);
    if (n == 0) {
        m_ui.MessageBox(MB_OK | MB_ICONERROR, notFoundText, keyName, key.GetString());
        return MESLOOKUP_NOT_FOUND;
    }
    if (n > 1) {
        m_ui.MessageBox(MB_OK | MB_ICONERROR, "找到多条%s为%s对应的记录，请确认", keyName, key.GetString());
        return MESLOOKUP_NOT_FOUND;
    }
    return MESLOOKUP_OK;
}

int CMesProjLoader::LookupBarcodeFeature(const CString& feature) {
    COptExcel excel;
    int row = 0;
    const char* notFound =
        m_kind == Kind::Ambrel ? "找不到%s为%s对应的记录,不需要烧录" : "找不到%s为%s对应的记录";
    if (int r = FindRecord(excel, BarcodeTable(), 2, "条形码特征", feature, notFound, &row)) return r;
    *Group(kMachine) = excel.GetCellText(1, row);
    *Group(kFeature) = feature;
    *Group(kSoft) = excel.GetCellText(3, row);
    return MESLOOKUP_OK;
}

int CMesProjLoader::LookupMachineCode(const CString& code) {
    COptExcel excel;
    int row = 0;
    if (int r = FindRecord(excel, BarcodeTable(), 1, "整机编码", code, "找不到%s为%s对应的记录", &row)) return r;
    *Group(kMachine) = code;
    *Group(kFeature) = excel.GetCellText(2, row);
    *Group(kSoft) = excel.GetCellText(3, row);
    return MESLOOKUP_OK;
}

int CMesProjLoader::LookupSoftCode(const CString& code) {
    COptExcel excel;
    int row = 0;
    if (int r = FindRecord(excel, SoftCodeTable(), 1, "软件编码", code, "找不到%s为%s对应的记录", &row)) return r;
    *Group(kProjFile) = excel.GetCellText(2, row);
    *Group(kChecksum) = excel.GetCellText(3, row);
    return MESLOOKUP_OK;
}

int CMesProjLoader::ResolveBarcode(const CString& barcode, const CString& machineCode) {
    int result = MESLOOKUP_OK;
    if (!barcode.IsEmpty()) {
        CString feature;
        if (!BarcodeFeature(m_kind, barcode, feature)) {
            m_ui.MessageBox(MB_OK | MB_ICONERROR, "不能识别条形码%s", barcode.GetString());
            return MESLOOKUP_BAD_BARCODE;
        }
        result = LookupBarcodeFeature(feature);
        if (result == MESLOOKUP_OK) {
            result = LookupSoftCode(*Group(kSoft));
            if (result != MESLOOKUP_OK) return result;
        }
    }
    if (!machineCode.IsEmpty()) {
        result = LookupMachineCode(machineCode);
        if (result == MESLOOKUP_OK) result = LookupSoftCode(*Group(kSoft));
    }
    return result;
}

bool CMesProjLoader::Submit(const CString& barcode, const CString& machineCode, int& success) {
    if (barcode.IsEmpty() && machineCode.IsEmpty()) {
        m_ui.MessageBox(MB_OK | MB_ICONWARNING, "%s", "条形码和整机编码不能同时为空");
        return false;
    }
    success = ResolveBarcode(barcode, machineCode) == MESLOOKUP_OK ? 1 : 0;
    return true;
}

std::array<CString, 5> MESRecordFields(const CMESBase& r) {
    if (r.MESType == "Ambrel")
        return {r.AmbrelMachineCode, r.AmbrelBarcodeFeature, r.AmbrelSoftCode, r.AmbrelProjFile, r.AmbrelChecksum};
    if (r.MESType == "Excel MES")
        return {r.ExcelMachineCode, r.ExcelBarcodeFeature, r.ExcelSoftCode, r.ExcelProjFile, r.ExcelChecksum};
    return {};
}

void CAmbrelScanInput::OnScannerData(int16_t, const CString& scanDataXml) {
    CString type, text, raw;
    if (!ScanXmlReader::ReadScanData(scanDataXml, type, text, raw)) return;
    if (focus == Focus::Barcode) {
        barcode = text;
        m_ui.Log(LOG_WARNING, "扫描得到的二维码为:%s", text.GetString());
    } else if (focus == Focus::MachineCode) {
        machineCode = text;
        m_ui.Log(LOG_WARNING, "扫描得到的整机编码为:%s", text.GetString());
    }
    if (m_runOk) m_runOk();
}
