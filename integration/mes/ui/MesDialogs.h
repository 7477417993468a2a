// The MES windows the operator meets: the project loaders of the two table MES ("Excel
// MES": CDlgExcelMesProjLoader, "Ambrel": CDlgAmbrelProjLoader, which also takes scans from
// a barcode scanner), the MES record window (CDlgExcelMESInfo), and the "Veltra" customer
// MES's login (CDlgVeltraLogin), serial-number scan (CDlgVeltraSNScan), product
// information (CDlgVeltraProductInfo) and error report (CDlgVeltraErrReport).
//
// GUI thread only; scanner events from another thread are handed over to it.
#pragma once
#include <QDialog>
#include <memory>

#include "devices/MesRecords.h"
#include "foundation/GlbSetting.h"
#include "foundation/LogMsg.h"
#include "integration/mes/MesProjLoader.h"
#include "integration/mes/Scanner.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class CMESVeltraImpl;

// "Excel MES Project Loader" and "Ambrel Project Loader": a barcode or a machine code,
// looked up on OK; the dialog closes (accepted) once the look-up ran, with Success() 1
// when it found the project. Both codes empty: the operator is told, the dialog stays.
class CDlgMesProjLoader : public QDialog {
    Q_OBJECT
public:
    CDlgMesProjLoader(CMesProjLoader::Kind kind, CMESBase& record, const GlbSetting& settings, CLogMsg& ui,
                      QWidget* parent = nullptr);
    int Success() const { return m_success; }
    QLineEdit* BarcodeEdit() const { return m_barcode; }
    QLineEdit* MachineCodeEdit() const { return m_machine; }
    QPushButton* OkButton() const { return m_ok; }
    void OnOk();

protected:
    CMesProjLoader m_loader;
    QLineEdit* m_barcode;
    QLineEdit* m_machine;
    QPushButton* m_ok;
    int m_success = 0;
};

class CDlgExcelMesProjLoader : public CDlgMesProjLoader {
    Q_OBJECT
public:
    CDlgExcelMesProjLoader(CMESBase& record, const GlbSetting& settings, CLogMsg& ui, QWidget* parent = nullptr);
};

// Scans go into the focused field and run OK at once.
class CDlgAmbrelProjLoader : public CDlgMesProjLoader, public CAppDlgBase {
    Q_OBJECT
public:
    // scanner: the scanner service (null: the keyboard-wedge default).
    CDlgAmbrelProjLoader(CMESBase& record, const GlbSetting& settings, CLogMsg& ui,
                         std::unique_ptr<IScannerService> scanner = nullptr, QWidget* parent = nullptr);
    ~CDlgAmbrelProjLoader() override;
    // Registers with the scanner service ("找不到扫描枪..." with none, "查找扫描枪失败..."
    // when the service fails). The number of scanners.
    int OnInitDialog();
    // CAppDlgBase: any thread.
    void OnScannerData(int16_t eventType, const CString& scanDataXml) override;

private:
    void TakeScan(const CString& xml);
    CLogMsg& m_ui;
    CAmbrelScanInput m_input;
    std::unique_ptr<CScannerApp> m_scanner;
};

// "工程信息表": the five values of the MES record, read-only.
class CDlgExcelMESInfo : public QDialog {
    Q_OBJECT
public:
    explicit CDlgExcelMESInfo(QWidget* parent = nullptr);
    void SetMESRecord(const CMESBase* record);
    QString Field(int i) const;

private:
    QLineEdit* m_fields[5];
};

// Operator and station of the Veltra MES; OK refuses empty ones.
class CDlgVeltraLogin : public QDialog {
    Q_OBJECT
public:
    explicit CDlgVeltraLogin(QWidget* parent = nullptr);
    QLineEdit* OperatorEdit() const { return m_operator; }
    QLineEdit* StationEdit() const { return m_station; }
    CString Operator() const;
    CString Station() const;
    void OnOk();

private:
    QLineEdit* m_operator;
    QLineEdit* m_station;
};

// The scan before a site's job: product SN, tool code, second barcode. Enter moves from
// field to field (a scanner ends each code with Enter); OK (or Enter in the last field)
// stores them as the site's MES record.
class CDlgVeltraSNScan : public QDialog {
    Q_OBJECT
public:
    // siteKey: the site's key (its serial number), empty without a site.
    CDlgVeltraSNScan(CMESVeltraImpl& mes, const CString& siteKey, QWidget* parent = nullptr);
    QLineEdit* SNEdit() const { return m_sn; }
    QLineEdit* ToolEdit() const { return m_tool; }
    QLineEdit* SN2Edit() const { return m_sn2; }
    // The scanned SN (after OK).
    CString ScannedSN() const { return m_result; }
    void OnOk();

private:
    CMESVeltraImpl& m_mes;
    CString m_siteKey;
    QLineEdit* m_sn;
    QLineEdit* m_tool;
    QLineEdit* m_sn2;
    QComboBox* m_types;
    CString m_result;
};

// The MES product information of a site's record.
class CDlgVeltraProductInfo : public QDialog {
    Q_OBJECT
public:
    CDlgVeltraProductInfo(CMESVeltraImpl& mes, const CString& siteKey, QWidget* parent = nullptr);
    QString SN() const;
    QString Info() const;

private:
    QLineEdit* m_sn;
    QPlainTextEdit* m_info;
};

// A failed job: report it to the MES now ("是", result 1; also closing the window) or
// keep it for another try ("重试", result 2).
class CDlgVeltraErrReport : public QDialog {
    Q_OBJECT
public:
    enum { REPORT = 1, RETRY = 2 };
    explicit CDlgVeltraErrReport(QWidget* parent = nullptr);
    QPushButton* ReportButton() const { return m_report; }
    QPushButton* RetryButton() const { return m_retry; }

protected:
    void reject() override { done(REPORT); }

private:
    QPushButton* m_report;
    QPushButton* m_retry;
};
