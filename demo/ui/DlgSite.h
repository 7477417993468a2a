// CDlgSite: the panel of one connected site of a demo-client service. It sends the
// per-site commands through the service's component and shows the per-site callbacks
// (progress, socket status, job result) that the main window hands it.
#pragma once
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "demo/core/DemoLogic.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace democlient {

class CDlgLog;
class CDlgSite;
class CNvsvc;

// One connected site of a service, in scan-reply order.
struct ConnectedSite {
    std::string SiteSN;
    std::string DevType;
    std::string Alias;
    int InitOK = 0;                // 1 after a successful environment initialisation
    CDlgSite* panel = nullptr;     // deleted with the row (the main window clears both)
};

class CDlgSite : public QWidget {
    Q_OBJECT
public:
    static const char* const kJobs[7];
    static constexpr uint32_t kTagUid = 0x20000300;

    // row and svc are not owned and outlive the panel. log: the panels of service 1 log
    // there; nullptr logs nothing.
    CDlgSite(ConnectedSite* row, democlient::CNvsvc* svc, CDlgLog* log,
             std::vector<democlient::CustomTagDef> tags, QWidget* parent);

    // What the main window posts.
    void OnProgress(uint32_t done, uint32_t total);
    void OnStatus(uint32_t count, uint32_t bits);
    void OnJobResult(uint32_t count, uint32_t bits);

    // The buttons.
    void OnDoJob();
    void OnGetAdapterEn();
    // The socket boxes as the server's site has its sockets enabled (GetAdapterEn, off the
    // window's thread, nothing shown): a new panel and a site just prepared. false when the
    // server did not answer with a mask (the boxes stay as they were).
    bool ShowAdapterEnables();
    void OnSetAdapterEn();
    void OnSetSN();
    void OnGetSktCounter();
    void OnGetErrCode();
    void OnGetUniqueID();
    void OnDoCustomCmd();
    void OnInterfaceCmd();
    int SendCustom(const std::string& siteSN, uint32_t tag, uint32_t length, const std::vector<uint8_t>& data);

    // The first ticked socket (1 to 8), 0 when none.
    int FirstTickedSocket() const;
    uint32_t TickedMask() const;
    const ConnectedSite* Row() const { return m_row; }
    // For tests and the main window.
    QComboBox* JobBox() const { return m_job; }
    QComboBox* TagBox() const { return m_tag; }
    QCheckBox* SocketBox(int socket) const { return m_skt[socket - 1]; }
    QLineEdit* StatusText() const { return m_status; }
    QLineEdit* ResultText() const { return m_result; }
    QLineEdit* DataFile() const { return m_dataFile; }
    QProgressBar* Progress() const { return m_progress; }
    QLineEdit* Title() const { return m_title; }

    // A command of this panel is waiting for its answer (the panel must outlive it).
    bool Busy() const { return m_busy > 0; }

private:
    long ReadAdapterEnables();
    int m_busy = 0;
    // A command of this panel's site, off the window's thread (the panel is disabled
    // meanwhile).
    long Cmd(const std::string& name, const CDemoSerial* rq, CDemoSerial* reply);
    void Log(const std::string& text);
    bool HasRow();

    ConnectedSite* m_row;
    democlient::CNvsvc* m_svc;
    CDlgLog* m_log;
    std::vector<democlient::CustomTagDef> m_tags;
    std::string m_lastJob;
    QLineEdit* m_title;
    QProgressBar* m_progress;
    QComboBox* m_job;
    QCheckBox* m_skt[8];
    QLineEdit* m_status;
    QLineEdit* m_result;
    QComboBox* m_tag;
    QComboBox* m_iface;
    QLineEdit* m_dataFile;
};

}  // namespace democlient
