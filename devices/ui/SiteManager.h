// The site manager: the scanned and the connected sites, each row with a tick box; Scan
// (on a worker, the window stays responsive), Connect, Disconnect, and a double click
// that opens the site information window.
#pragma once
#include <QDialog>
#include <QTableWidget>
#include <atomic>
#include <thread>

#include "devices/sites/DevMng.h"

class QCheckBox;
class QLabel;
class QPushButton;

// One list of sites (type 1 scanned, 2 connected: the device manager's queue numbers).
class CDevList : public QTableWidget, public CDevListBase {
    Q_OBJECT
public:
    explicit CDevList(QWidget* parent = nullptr);
    void InitColumns(int listType);
    void AddSite(const SitePtr& site) override;
    void UpdateRow(int row, const SiteInfo& site);
    // 0 when a site was released, else -38.
    int DeleteSite(int row, const CString& sn);
    int DeleteAllSites();
    void SetAllChecks(bool checked);
    bool IsChecked(int row) const;
    void SetChecked(int row, bool checked);
    CString RowSN(int row) const;
    int ListType() const { return m_type; }
    // What a double click on a row does: the site information window, then the row anew.
    void OpenRow(int row);

private:
    int m_type = 0;
};

class CDlgDevMng : public QDialog {
    Q_OBJECT
public:
    explicit CDlgDevMng(QWidget* parent = nullptr);
    ~CDlgDevMng() override;

    void OnScan();
    void OnConnect();
    void OnDisconnect();
    // A site just released: its scanned row (seen while connected) shows it idle.
    void MarkScannedIdle(const CString& sn);
    // "Exit": refused while busy; releases the scanned sites that were not connected.
    bool TryExit();
    void UpdateCounter(int listType);

    bool Scanning() const { return m_scanning.load(); }
    bool Busy() const { return m_busy.load(); }
    CDevList* ScannedList() const { return m_scannedList; }
    CDevList* ConnectedList() const { return m_connectedList; }
    QString CounterText(int listType) const;

protected:
    void reject() override;

private:
    void ScanThreadProc();
    void ScanDone();

    std::atomic<bool> m_scanning{false};
    std::atomic<bool> m_busy{false};
    CDevList* m_scannedList;
    CDevList* m_connectedList;
    QLabel* m_scannedCount;
    QLabel* m_connectedCount;
    QCheckBox* m_allScanned;
    QCheckBox* m_allConnected;
    std::thread m_worker;
};
