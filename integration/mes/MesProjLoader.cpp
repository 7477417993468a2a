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

int CMesProjLoader::LookupBarcodeFeature(const CString& feature) {
    COptExcel excel;
    const CString table = BarcodeTable();
    if (!excel.OpenWorkbook(table)) {
        m_ui.Log(LOG_ERROR, "Open excel failed: %s", table.GetString());
        if (!excel.LastError().IsEmpty()) m_ui.Log(LOG_ERROR, "%s", excel.LastError().GetString());
        return MESLOOKUP_NO_WORKBOOK;
    }
    if (excel.GetCellText(2, 1) != "条形码特征") {
        m_ui.MessageBox(MB_OK | MB_ICONERROR, "%s", "B1单元格必须为条形码特征");
        return MESLOOKUP_NOT_FOUND;
    }
    int row = 0, col = 0;
    const int n = excel.FindInColumn(feature, 2, &row, &col);
    if (n == 0) {
        if (m_kind == Kind::Ambrel)
            m_ui.MessageBox(MB_OK | MB_ICONERROR, "找不到条形码特征为%s对应的记录,不需要烧录", feature.GetString());
        else
            m_ui.MessageBox(MB_OK | MB_ICONERROR, "找不到条形码特征为%s对应的记录", feature.GetString());
        return MESLOOKUP_NOT_FOUND;
    }
    if (n > 1) {
        m_ui.MessageBox(MB_OK | MB_ICONERROR, "找到多条条形码特征为%s对应的记录，请确认", feature.GetString());
        return MESLOOKUP_NOT_FOUND;
    }
    *Group(kMachine) = excel.GetCellText(1, row);
    *Group(kFeature) = feature;
    *Group(kSoft) = excel.GetCellText(3, row);
    return MESLOOKUP_OK;
}

int CMesProjLoader::LookupMachineCode(const CString& code) {
    COptExcel excel;
    const CString table = BarcodeTable();
    if (!excel.OpenWorkbook(table)) {
        m_ui.Log(LOG_ERROR, "Open excel failed: %s", table.GetString());
        if (!excel.LastError().IsEmpty()) m_ui.Log(LOG_ERROR, "%s", excel.LastError().GetString());
        return MESLOOKUP_NO_WORKBOOK;
    }
    if (excel.GetCellText(1, 1) != "整机编码") {
        m_ui.MessageBox(MB_OK | MB_ICONERROR, "%s", "A1单元格必须为整机编码");
        return MESLOOKUP_NOT_FOUND;
    }
    int row = 0, col = 0;
    const int n = excel.FindInColumn(code, 1, &row, &col);
    if (n == 0) {
        m_ui.MessageBox(MB_OK | MB_ICONERROR, "找不到整机编码为%s对应的记录", code.GetString());
        return MESLOOKUP_NOT_FOUND;
    }
    if (n > 1) {
        m_ui.MessageBox(MB_OK | MB_ICONERROR, "找到多条整机编码为%s对应的记录，请确认", code.GetString());
        return MESLOOKUP_NOT_FOUND;
    }
    *Group(kMachine) = code;
    *Group(kFeature) = excel.GetCellText(2, row);
    *Group(kSoft) = excel.GetCellText(3, row);
    return MESLOOKUP_OK;
}

int CMesProjLoader::LookupSoftCode(const CString& code) {
    COptExcel excel;
    const CString table = SoftCodeTable();
    if (!excel.OpenWorkbook(table)) {
        m_ui.Log(LOG_ERROR, "Open excel failed: %s", table.GetString());
        if (!excel.LastError().IsEmpty()) m_ui.Log(LOG_ERROR, "%s", excel.LastError().GetString());
        return MESLOOKUP_NO_WORKBOOK;
    }
    if (excel.GetCellText(1, 1) != "软件编码") {
        m_ui.MessageBox(MB_OK | MB_ICONERROR, "%s", "A1单元格必须为软件编码");
        return MESLOOKUP_NOT_FOUND;
    }
    int row = 0, col = 0;
    const int n = excel.FindInColumn(code, 1, &row, &col);
    if (n == 0) {
        m_ui.MessageBox(MB_OK | MB_ICONERROR, "找不到软件编码为%s对应的记录", code.GetString());
        return MESLOOKUP_NOT_FOUND;
    }
    if (n > 1) {
        m_ui.MessageBox(MB_OK | MB_ICONERROR, "找到多条软件编码为%s对应的记录，请确认", code.GetString());
        return MESLOOKUP_NOT_FOUND;
    }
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
