/*
 * Moves sites between the scanned and the connected queue of the device manager; the two tables
 * mirror those queues and find a record by the serial number shown in the row. A scan fills its
 * queue on a worker thread and then posts ScanDone to the window's thread, which updates the
 * tables. Connect and Disconnect run on the window's thread and refuse to start during a scan.
 * Closing is refused while the busy flag is up. UpdateCounter lowers both flags, so it does more
 * than refresh a label.
 */
#include "devices/ui/SiteManager.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "devices/sites/SiteUtil.h"
#include "devices/ui/SiteDialogs.h"
#include "devices/ui/UiPrompt.h"

namespace {
QString Q(const CString& s) { return QString::fromLocal8Bit(s.GetString()); }
}  // namespace

CDevList::CDevList(QWidget* parent) : QTableWidget(parent) {
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setShowGrid(true);
    verticalHeader()->hide();
    connect(this, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { OpenRow(row); });
}

void CDevList::InitColumns(int listType) {
    const char* names[] = {"IsSelect", "SiteSN", "SiteAlias", "SiteType", "SiteStatus", "SDStatus", "SDSize(MB)"};
    const int widths[] = {60, 120, 120, 100, 100, 100, 100};
    setColumnCount(7);
    for (int i = 0; i < 7; i++) {
        setHorizontalHeaderItem(i, new QTableWidgetItem(QString::fromLatin1(names[i])));
        setColumnWidth(i, widths[i]);
    }
    // DeleteSite, DeleteAllSites and OpenRow address the queue by this number; it is 0 until set
    // here, so InitColumns has to come before them.
    m_type = listType;
}

// Column 0 is left alone, so a refresh keeps the operator's tick. setItem deletes the item it
// replaces, so a pointer to an old cell is no longer valid afterwards.
void CDevList::UpdateRow(int row, const SiteInfo& site) {
    CString size;
    size.Format("%d", int(site.SDSize));
    const CString texts[] = {site.SN, site.Alias, site.Type, GetSiteStateName(site), site.SDCardStatus, size};
    // texts has no entry for the tick box, hence the shift by one: column 1 takes texts[0], the
    // serial number, and column 6 takes texts[5], the size.
    for (int c = 1; c <= 6; c++) setItem(row, c, new QTableWidgetItem(Q(texts[c - 1])));
}

void CDevList::AddSite(const SitePtr& site) {
    const int row = rowCount();
    // The row has to exist before setItem can place a cell in it. The new row goes last: with
    // three rows present, row is 3.
    insertRow(row);
    auto* box = new QTableWidgetItem();
    box->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    box->setCheckState(Qt::Unchecked);
    setItem(row, 0, box);
    UpdateRow(row, *site);
}

bool CDevList::IsChecked(int row) const {
    const QTableWidgetItem* box = item(row, 0);
    // item() gives null for an empty cell or a row outside the table, and such a row counts as not
    // ticked.
    return box && box->checkState() == Qt::Checked;
}

void CDevList::SetChecked(int row, bool checked) {
    if (QTableWidgetItem* box = item(row, 0)) box->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// The cell text is the only link from a row to its record, so column 1 must keep the plain serial
// number. A missing cell gives an empty string.
CString CDevList::RowSN(int row) const {
    const QTableWidgetItem* sn = item(row, 1);
    return sn ? CString(sn->text().toLocal8Bit().toStdString()) : CString();
}

// The row goes even when the release then fails with -38, so the rows below move up by one either
// way, and the caller has to read the serial number beforehand.
int CDevList::DeleteSite(int row, const CString& sn) {
    removeRow(row);
    return GetDevMng().ReleaseDev(m_type, sn) > 0 ? 0 : -38;
}

// Empties the queue as well as the table; setRowCount(0) alone, as in OnConnect, clears just the
// view.
int CDevList::DeleteAllSites() {
    setRowCount(0);
    GetDevMng().ReleaseAllDev(m_type);
    return 0;
}

void CDevList::SetAllChecks(bool checked) {
    for (int r = 0; r < rowCount(); r++) SetChecked(r, checked);
}

void CDevList::OpenRow(int row) {
    if (row < 0 || row >= rowCount()) return;
    SitePtr site = GetDevMng().FindSiteBySN(m_type, RowSN(row));
    if (!site) {
        GetDevMng().MessageBox(MB_OK | MB_ICONERROR, "%s", "Get Site Information Error");
        return;
    }
    CDlgSiteInfo info(site.get(), this);
    info.exec();
    // exec runs its own event loop, so the table may have become shorter while the window was
    // open; the row number is checked again before it is written.
    if (row < rowCount()) UpdateRow(row, *site);
}

CDlgDevMng::CDlgDevMng(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Site Manager"));
    m_scannedList = new CDevList(this);
    m_connectedList = new CDevList(this);
    m_scannedList->InitColumns(QUEUE_SCANNED);
    m_connectedList->InitColumns(QUEUE_CONNECTED);
    m_scannedCount = new QLabel(this);
    m_connectedCount = new QLabel(this);
    m_allScanned = new QCheckBox(QStringLiteral("Select All Scanned"), this);
    m_allConnected = new QCheckBox(QStringLiteral("Select All Connected"), this);
    auto* scan = new QPushButton(QStringLiteral("Scan"), this);
    auto* conn = new QPushButton(QStringLiteral("Connect"), this);
    auto* disc = new QPushButton(QStringLiteral("Disconnect"), this);
    auto* exit = new QPushButton(QStringLiteral("Exit"), this);
    scan->setObjectName("Scan");
    conn->setObjectName("Connect");
    disc->setObjectName("Disconnect");
    connect(scan, &QPushButton::clicked, this, &CDlgDevMng::OnScan);
    connect(conn, &QPushButton::clicked, this, &CDlgDevMng::OnConnect);
    connect(disc, &QPushButton::clicked, this, &CDlgDevMng::OnDisconnect);
    connect(exit, &QPushButton::clicked, this, &CDlgDevMng::reject);
    // toggled also fires when code changes the box, which is why ScanDone blocks its signals.
    connect(m_allScanned, &QCheckBox::toggled, this, [this](bool on) { m_scannedList->SetAllChecks(on); });
    connect(m_allConnected, &QCheckBox::toggled, this, [this](bool on) { m_connectedList->SetAllChecks(on); });

    auto* top = new QVBoxLayout(this);
    auto* scannedHead = new QHBoxLayout;
    scannedHead->addWidget(m_scannedCount);
    scannedHead->addStretch();
    scannedHead->addWidget(m_allScanned);
    top->addLayout(scannedHead);
    top->addWidget(m_scannedList);
    auto* connectedHead = new QHBoxLayout;
    connectedHead->addWidget(m_connectedCount);
    connectedHead->addStretch();
    connectedHead->addWidget(m_allConnected);
    top->addLayout(connectedHead);
    top->addWidget(m_connectedList);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (QPushButton* b : {scan, conn, disc, exit}) buttons->addWidget(b);
    top->addLayout(buttons);
    resize(760, 520);

    // Only the connected table is filled here; the scanned one stays empty until ScanDone.
    GetDevMng().ShowConnectedSites(m_connectedList);
    UpdateCounter(QUEUE_SCANNED);
    UpdateCounter(QUEUE_CONNECTED);
}

CDlgDevMng::~CDlgDevMng() {
    // Destroying a joinable std::thread ends the program, and the worker still uses this object,
    // so the destructor waits for it. A ScanDone call still queued is dropped by Qt with the
    // window.
    if (m_worker.joinable()) m_worker.join();
}

QString CDlgDevMng::CounterText(int listType) const {
    return (listType == QUEUE_SCANNED ? m_scannedCount : m_connectedCount)->text();
}

void CDlgDevMng::UpdateCounter(int listType) {
    CDevMng& mng = GetDevMng();
    if (listType == QUEUE_SCANNED)
        m_scannedCount->setText(QStringLiteral("Scanned:%1").arg(mng.GetSiteCount(QUEUE_SCANNED)));
    else
        m_connectedCount->setText(QStringLiteral("Connected:%1").arg(mng.GetSiteCount(QUEUE_CONNECTED)));
    update();
    // ScanDone has no reset of its own and depends on these two lines to end the scan; a call made
    // while the worker still runs would let a second scan or a close through.
    m_scanning = false;
    m_busy = false;
}

void CDlgDevMng::OnScan() {
    if (m_scanning) {
        UiAsk(MB_OK | MB_ICONWARNING, "It's scanning, Please wait and try again later");
        return;
    }
    m_scanning = true;
    m_busy = true;
    // The old results are released before the new worker starts to fill the same queue.
    m_scannedList->DeleteAllSites();
    // Assigning to a std::thread that is still joinable would end the program.
    if (m_worker.joinable()) m_worker.join();
    m_worker = std::thread([this] { ScanThreadProc(); });
}

void CDlgDevMng::ScanThreadProc() {
    CDevMng& mng = GetDevMng();
    // With both settings off the worker goes straight to posting ScanDone, which still has to run
    // because it lowers the flags.
    if (mng.m_setting.ScanUSB) {
        mng.ScanUSB();
        mng.ReadUSBSitesInfo();
    }
    if (mng.m_setting.ScanNET) mng.ScanNet();
    // The lists are widgets: they are filled on the window's thread.
    QMetaObject::invokeMethod(this, [this] { ScanDone(); }, Qt::QueuedConnection);
}

void CDlgDevMng::ScanDone() {
    // Posting this call was the worker's last step, so the join is short.
    if (m_worker.joinable()) m_worker.join();
    GetDevMng().ShowScannedSites(m_scannedList);
    // The signal is blocked and the rows are ticked directly, because setChecked emits nothing
    // when the box is already on, and the new rows would then stay unticked after a second scan.
    m_allScanned->blockSignals(true);
    m_allScanned->setChecked(true);
    m_allScanned->blockSignals(false);
    m_scannedList->SetAllChecks(true);
    UpdateCounter(QUEUE_SCANNED);
}

void CDlgDevMng::OnConnect() {
    // Connecting while the worker fills the scanned queue would meet a queue half made.
    if (m_scanning) {
        UiAsk(MB_OK | MB_ICONWARNING, "It's scanning, Please wait and try again later");
        return;
    }
    m_busy = true;
    CDevMng& mng = GetDevMng();
    CDevList* list = m_scannedList;
    // This first pass only checks: one ticked site that is missing or not idle stops the whole job
    // before any site is connected.
    for (int r = 0; r < list->rowCount(); r++) {
        if (!list->IsChecked(r)) continue;
        const CString sn = list->RowSN(r);
        SitePtr site = mng.FindSiteBySN(QUEUE_SCANNED, sn);
        if (!site) {
            mng.MessageBox(MB_OK | MB_ICONERROR, "Can't find DevSN=%s at scanned queue", sn.GetString());
            m_busy = false;
            return;
        }
        if (site->State != SITE_STATE_IDLE) {
            mng.MessageBox(MB_OK | MB_ICONERROR, "DevSN=%s is not idle, Not select it please", sn.GetString());
            m_busy = false;
            return;
        }
    }
    std::string failed;
    std::vector<int> done, rows;
    std::vector<CString> sns;
    for (int r = 0; r < list->rowCount(); r++) {
        if (!list->IsChecked(r)) continue;
        rows.push_back(r);
        sns.push_back(list->RowSN(r));
    }
    // The checked sites connect side by side; failures are named in the list's order.
    const std::vector<int> answers = mng.ConnectSites(m_connectedList, sns);
    // answers is read by the index of sns and rows, so the three must keep the same order and
    // length.
    for (size_t i = 0; i < rows.size(); i++) {
        if (answers[i] != 0) failed += std::string(sns[i].GetString()) + "\n";
        else done.push_back(rows[i]);
    }
    // Without this stop, an empty selection would leave failed empty and be reported as full
    // success.
    if (rows.empty()) {
        mng.MessageBox(MB_OK | MB_ICONWARNING, "%s", "Please select one site first");
        m_busy = false;
        return;
    }
    // Removal runs from the highest row down so that the numbers still to come stay right. With
    // rows 0, 2, 3 and answers 0, 5, 0, done is 0, 3: row 3 goes first, then row 0, and the failed
    // site stays listed. removeRow is used, not DeleteSite, so nothing is released.
    for (auto it = done.rbegin(); it != done.rend(); ++it) list->removeRow(*it);
    const std::string notice = failed.empty() ? std::string("All selected site had been connected")
                                              : "Connected site:\n" + failed + "failed, others successfully";
    mng.SortConnectedSites();
    // The connected list follows the sorted queue.
    m_connectedList->setRowCount(0);
    mng.ShowConnectedSites(m_connectedList);
    UpdateCounter(QUEUE_SCANNED);
    UpdateCounter(QUEUE_CONNECTED);
    mng.MessageBox(MB_OK, "%s", notice.c_str());
    m_busy = false;
}

void CDlgDevMng::OnDisconnect() {
    if (m_scanning) {
        UiAsk(MB_OK | MB_ICONWARNING, "It's scanning, Please wait and try again later");
        return;
    }
    m_busy = true;
    CDevMng& mng = GetDevMng();
    bool any = false;
    // Going upwards from the last row, a removal shifts only rows already visited.
    for (int r = m_connectedList->rowCount() - 1; r >= 0; r--) {
        if (!m_connectedList->IsChecked(r)) continue;
        any = true;
        const CString sn = m_connectedList->RowSN(r);
        // A site whose release failed is not shown as idle, although its row is gone.
        if (m_connectedList->DeleteSite(r, sn) == 0) MarkScannedIdle(sn);
    }
    if (any) {
        mng.SortConnectedSites();
        UpdateCounter(QUEUE_SCANNED);
        UpdateCounter(QUEUE_CONNECTED);
    } else {
        mng.MessageBox(MB_OK | MB_ICONWARNING, "%s", "Please select one site first");
    }
    m_busy = false;
}

void CDlgDevMng::MarkScannedIdle(const CString& sn) {
    // The scan saw the site while this PC held it ("NET Connected"); released now, it is
    // idle, and Connect takes it again without another scan.
    SitePtr site = GetDevMng().FindSiteBySN(QUEUE_SCANNED, sn);
    // Any other state is left as it is; a site absent from the scanned queue needs no update.
    if (!site || (site->State != SITE_STATE_NET_CONNECTED && site->State != SITE_STATE_USB_CONNECTED)) return;
    site->State = SITE_STATE_IDLE;
    for (int r = 0; r < m_scannedList->rowCount(); r++)
        if (m_scannedList->RowSN(r) == sn) m_scannedList->UpdateRow(r, *site);
}

bool CDlgDevMng::TryExit() {
    if (m_busy) {
        UiAsk(MB_OK | MB_ICONWARNING, "Job is doing, Can't Exit at this moment, Please try again later");
        return false;
    }
    // Reached only when no job is marked as running, so the worker is not filling the queue that
    // is released here.
    m_scannedList->DeleteAllSites();
    return true;
}

void CDlgDevMng::reject() {
    // Esc and the window's close button also arrive here through QDialog, so they meet the same
    // refusal as the Exit button.
    if (TryExit()) QDialog::reject();
}
