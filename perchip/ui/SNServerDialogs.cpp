/*
 * Builds a database file from a range of serial numbers and connects this site to the
 * serial-number server. In the first dialog the constructor starts a worker that collects the
 * serials, while a timer on the GUI thread mirrors its atomic counters in the progress bar. The
 * worker hands the serials over by moving the state away from -1; until then closing and
 * generating are refused, and afterwards the write runs on the GUI thread. The second dialog
 * checks address and port and saves them to the settings before it starts the client. Both dialogs
 * share the process's settings record.
 */
#include "perchip/ui/SNServerDialogs.h"
#include "foundation/ui/UiText.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "devices/production/ProductionSetting.h"
#include "foundation/GlbSetting.h"
#include "foundation/Serial.h"
#include "perchip/sn/MultiChipSN.h"
#include "perchip/snserver/SNClient.h"
#include "perchip/snserver/SNDataFile.h"
#include "platform/Prompt.h"

namespace {
constexpr const char* kQueryDevice = "DMQU15050300001(Demo)";
}

// --- CDlgGenerateSNDB --------------------------------------------------------------------

CDlgGenerateSNDB::CDlgGenerateSNDB(CMultiChipSN& sn, uint32_t lastIndex, QWidget* parent,
                                   std::function<QString(const QString&, const QString&)> askSaveFile)
    : QDialog(parent), m_sn(sn), m_lastIndex(lastIndex), m_askSaveFile(std::move(askSaveFile)) {
    setWindowTitle(UiText("SNDB Save"));
    if (!m_askSaveFile)
        m_askSaveFile = [this](const QString& t, const QString& f) { return QFileDialog::getSaveFileName(this, t, QString(), f); };
    m_path = new QLineEdit(this);
    m_path->setMinimumWidth(340);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setAutoDefault(false);
    m_uid = new QCheckBox(UiText("Enable UID"), this);
    m_progress = new QProgressBar(this);
    m_progress->setFormat(UiText("Preparing %v of %m"));
    m_generate = new QPushButton(UiText("Generate"), this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("save_path:"), this), 0, 0);
    grid->addWidget(m_path, 0, 1);
    grid->addWidget(browse, 0, 2);
    grid->addWidget(m_uid, 1, 1);
    grid->addWidget(m_progress, 2, 0, 1, 3);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_generate);
    grid->addLayout(row, 3, 0, 1, 3);
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowse(); });
    connect(m_generate, &QPushButton::clicked, this, [this] { OnGenerate(); });

    m_uid->setChecked(ProductionSetting().SNEnableUid == 1);
    const uint32_t start = m_sn.GetStartIndex();
    // Both ends count: start 10 and last 12 give 12 - 10 + 1 = 3, while a last index below start
    // gives 0 instead of wrapping round.
    m_count = m_lastIndex >= start ? m_lastIndex - start + 1 : 0;
    m_progress->setRange(0, int(std::min<uint32_t>(m_count, 0x7FFFFFFF)));
    m_progress->setValue(0);
    // The progress while the worker prepares; the final state when it is done.
    m_poll.setInterval(100);
    // Widgets may be touched on the GUI thread alone, so the worker leaves numbers in atomics and
    // this timer fetches them.
    connect(&m_poll, &QTimer::timeout, this, [this] {
        m_progress->setValue(int(m_done.load()));
        if (m_state.load() != -1) {
            m_poll.stop();
            m_progress->setFormat(m_state.load() == 1 ? QStringLiteral("%m serial numbers ready")
                                                      : UiText("Init Failed, Please Check"));
        }
    });
    m_poll.start();
    // Started last, when the fields and widgets are set up, because Prepare runs at once on the
    // other thread.
    m_worker = std::thread([this] { Prepare(); });
}

CDlgGenerateSNDB::~CDlgGenerateSNDB() {
    // The loop in Prepare sees the flag before its next serial. The join must come before the
    // members go, since the worker still writes them and destroying a joinable std::thread ends
    // the program.
    m_stop = true;
    if (m_worker.joinable()) m_worker.join();
}

void CDlgGenerateSNDB::Prepare() {
    bool ok = m_sn.FetchScannedSN(kQueryDevice, 0) == 0;
    uint64_t total = 0;
    const uint32_t start = m_sn.GetStartIndex();
    // The 64-bit counter can pass a last index of 0xFFFFFFFF; a 32-bit one would wrap to 0 and
    // loop on. A failed fetch leaves ok false and skips the loop.
    for (uint64_t i = start; ok && i <= m_lastIndex; ++i) {
        if (m_stop) {
            ok = false;
            break;
        }
        CSerial data;
        if (m_sn.QuerySN(uint32_t(i), data) < 0) {
            Log(LOG_ERROR, "Total Number Is Too Large Than Real Number, Start With %d Row, Please Check", int(i));
            ok = false;
            break;
        }
        total += data.GetLength();
        // The total already includes this serial, so one that would cross a limit is not stored
        // and fails the whole run.
        if (data.GetLength() > sndata::kMaxSNBytes || total > sndata::kMaxRangeBytes) {
            ok = false;
            break;
        }
        m_serials.emplace_back(data.GetBuffer(), data.GetBuffer() + data.GetLength());
        m_done = uint32_t(i - start + 1);
    }
    // An empty range, with the last index below start, makes no pass through the loop and counts
    // as failed.
    if (ok && m_serials.empty()) ok = false;
    if (!ok) Log(LOG_ERROR, "%s", "Init Failed, Please Check");
    // Must stay the last step: the atomic store is what makes the filled m_serials visible to
    // OnGenerate, which reads them without a lock.
    m_state = ok ? 1 : 0;
}

void CDlgGenerateSNDB::OnBrowse() {
    m_path->setText(m_askSaveFile(UiText("SNDB Save"), UiText("Norvane SN Information (*)")));
}

// Escape and the window's close button both arrive here in a QDialog, so this one check keeps the
// window open while the worker runs.
void CDlgGenerateSNDB::reject() {
    if (m_state.load() == -1) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s", "please wait init finished");
        return;
    }
    QDialog::reject();
}

void CDlgGenerateSNDB::OnGenerate() {
    const int state = m_state.load();
    if (state == -1) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s", "please wait init finished, and try again later");
        return;
    }
    if (state == 0) {
        MessageBox(MB_OK | MB_ICONERROR, "%s", "init failed, please check it");
        return;
    }
    if (m_path->text().trimmed().isEmpty()) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s", "Please select a file to save the database");
        return;
    }
    // The process's settings record, saved to the settings file.
    GlbSetting& settings = ProductionSetting();
    settings.SNEnableUid = m_uid->isChecked() ? 1 : 0;
    settings.Save();
    if (sndata::WriteSNDatabase(CString(m_path->text().toUtf8().constData()), m_serials, m_sn.GetStartIndex(),
                                m_uid->isChecked(), *this) == 0)
        Log(LOG_WARNING, "%s", "Generate Success");
    QDialog::accept();
}

// --- CSNConectSetting --------------------------------------------------------------------

CSNConectSetting::CSNConectSetting(QWidget* parent) : CSNConectSetting(CSNClientMng::GetInstance(), parent) {}

CSNConectSetting::CSNConectSetting(CSNClientMng& client, QWidget* parent) : QDialog(parent), m_client(client) {
    setWindowTitle(UiText("Client Connect Settings"));
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("edAddress"));
    m_address->setInputMask(QString());
    m_port = new QLineEdit(this);
    m_port->setObjectName(QStringLiteral("edPort"));
    // Five characters hold 65535 but also 99999, so OnConnect still checks the range.
    m_port->setMaxLength(5);
    auto* connectButton = new QPushButton(UiText("Connect"), this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(UiText("SNServer Address:"), this), 0, 0);
    grid->addWidget(m_address, 0, 1);
    grid->addWidget(new QLabel(UiText("SNServer Port:"), this), 1, 0);
    grid->addWidget(m_port, 1, 1);
    grid->addWidget(connectButton, 2, 1, Qt::AlignRight);
    connect(connectButton, &QPushButton::clicked, this, [this] { OnConnect(); });
    const GlbSetting& settings = ProductionSetting();
    m_address->setText(QString::fromUtf8(settings.SNNetIP.GetString()));
    m_port->setText(QString::number(settings.SNNetPort));
    resize(360, 140);
}

void CSNConectSetting::OnConnect() {
    bool ok = false;
    // Empty or non-numeric text gives ok false and port 0; it is reported after the connected
    // check.
    const int port = m_port->text().trimmed().toInt(&ok);
    if (m_client.IsConnected()) {
        MessageBox(MB_OK | MB_ICONINFORMATION, "%s", "this site has been connected already");
        return;
    }
    const QString address = m_address->text().trimmed();
    if (!ok || port <= 0 || port > 65535 || address.isEmpty()) {
        MessageBox(MB_OK | MB_ICONWARNING, "%s", "ip or port is error");
        return;
    }
    // The client connects to what the process's settings record holds.
    GlbSetting& settings = ProductionSetting();
    settings.SNNetIP = CString(address.toUtf8().constData());
    settings.SNNetPort = port;
    // Saved before the attempt, so a failed connection keeps the typed address for the next try.
    settings.Save();
    if (m_client.StartClient()) {
        Log(LOG_NORMAL, "%s", "Connect To SN-Server Successfully");
        accept();
        return;
    }
    Log(LOG_ERROR, "%s", m_client.GetLastErrorText().GetString());
    MessageBox(MB_OK | MB_ICONERROR, "%s", "Connect Failed, Please Check it And Retry");
}

void RunSNConnectDialog(QWidget* parent) {
    CSNConectSetting dlg(parent);
    dlg.exec();
}
