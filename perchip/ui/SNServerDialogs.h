// The serial-number server windows: CDlgGenerateSNDB ("SNDB Save": the database of a
// whole range, prepared on its own worker) and CSNConectSetting ("Client Connect
// Settings": where the serial-number server is, and connecting to it).
#pragma once
#include <QDialog>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "foundation/LogMsg.h"

class CMultiChipSN;
class CSNClientMng;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

class CDlgGenerateSNDB : public QDialog, public CLogMsg {
    Q_OBJECT
public:
    // Prepares the serial numbers of StartIndex up to lastIndex (the configuration's Total
    // Number) at once, on its worker.
    CDlgGenerateSNDB(CMultiChipSN& sn, uint32_t lastIndex, QWidget* parent = nullptr,
                     std::function<QString(const QString&, const QString&)> askSaveFile = {});
    ~CDlgGenerateSNDB() override;

    // -1 preparing, 0 failed, 1 ready.
    int State() const { return m_state.load(); }
    void OnBrowse();
    void OnGenerate();
    void reject() override;  // refused while preparing

    QLineEdit* PathEdit() const { return m_path; }
    QCheckBox* UidCheck() const { return m_uid; }

private:
    void Prepare();

    CMultiChipSN& m_sn;
    uint32_t m_lastIndex;
    std::function<QString(const QString&, const QString&)> m_askSaveFile;
    QLineEdit* m_path;
    QCheckBox* m_uid;
    QProgressBar* m_progress;
    QPushButton* m_generate;
    QTimer m_poll;
    std::atomic<int> m_state{-1};
    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_done{0};
    uint32_t m_count = 0;
    std::vector<std::vector<uint8_t>> m_serials;  // written by the worker until m_state leaves -1
    std::thread m_worker;
};

class CSNConectSetting : public QDialog, public CLogMsg {
    Q_OBJECT
public:
    explicit CSNConectSetting(QWidget* parent = nullptr);
    CSNConectSetting(CSNClientMng& client, QWidget* parent);
    void OnConnect();
    QLineEdit* AddressEdit() const { return m_address; }
    QLineEdit* PortEdit() const { return m_port; }

private:
    CSNClientMng& m_client;
    QLineEdit* m_address;
    QLineEdit* m_port;
};

// The main frame's "SN Setting" command.
void RunSNConnectDialog(QWidget* parent);
