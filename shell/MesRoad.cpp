/*
 * Carries the Project button, the work after a load and the steps around each job over to the
 * configured MES. OnProject resumes a backup, runs a loader window or posts the Veltra scan; a
 * usable answer ends in the project bar's asynchronous load, and the bar's worker then calls
 * AfterLoad, which posts the first job command. Job workers come in through the hook methods and
 * borrow the GUI thread with RunOnGui for their windows. The table types share the project's MES
 * record, while Veltra keeps its state in the device manager's Veltra object.
 */
#include "shell/MesRoad.h"

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "devices/sites/DevMng.h"
#include "integration/mes/MesBackup.h"
#include "integration/mes/Veltra.h"
#include "integration/mes/ui/MesDialogs.h"
#include "jobs/ui/OperationWnd.h"
#include "platform/Prompt.h"
#include "project/ProjInfo.h"
#include "shell/JobCmdTable.h"
#include "shell/MainFrame.h"
#include "shell/OperationHook.h"
#include "shell/QtBridge.h"

namespace {

CShellMes* g_mes = nullptr;

// Backup, countdown and loader window exist for these two types alone; Veltra takes its own branch
// wherever this answers false.
bool IsTableMes(const CString& manu) { return manu == "Ambrel" || manu == "Excel MES"; }

QString Q(const CString& s) { return QString::fromStdString(s.str()); }

// The first site in the order GetSites returns them, null when the list is empty, so callers test
// the result before they use its SN.
SitePtr FirstConnectedSite() {
    std::vector<SitePtr> sites = GetDevMng().GetSites(QUEUE_CONNECTED);
    return sites.empty() ? nullptr : sites.front();
}

}  // namespace

CShellMes* ShellMes() { return g_mes; }

CShellMes* InstallShellMes(CMainFrame& frame) {
    auto* mes = new CShellMes(frame);
    // The login is queued, so its modal window opens from the event loop and not inside the
    // installation. With the frame as context object, the call is dropped if the frame goes first.
    if (GetDevMng().m_setting.GetMESManu() == "Veltra" && dynamic_cast<CMESVeltraImpl*>(GetDevMng().m_pMESVeltra))
        QMetaObject::invokeMethod(&frame, [&frame] { frame.OnVeltraLogin(); }, Qt::QueuedConnection);
    return mes;
}

// The frame becomes the QObject parent and so the owner. The newest object takes over both the
// global pointer and the job flow's hooks.
CShellMes::CShellMes(CMainFrame& frame) : QObject(&frame), m_frame(&frame) {
    RunModal = [](QDialog& dlg) { return dlg.exec(); };
    g_mes = this;
    SetMesJobHooks(this);
}

// Each registration is taken back only while it still points here, so deleting an older object
// does not unhook a newer one.
CShellMes::~CShellMes() {
    if (&MesJobHooks() == this) SetMesJobHooks(nullptr);
    if (g_mes == this) g_mes = nullptr;
}

// Null when no MES object is set or it is of another class; callers check before use.
CMESVeltraImpl* CShellMes::Veltra() const { return dynamic_cast<CMESVeltraImpl*>(GetDevMng().m_pMESVeltra); }

// Gives the window's own answer, or -1 when it did not run in time. Since -1 differs from
// QDialog::Accepted, callers that test for Accepted treat a timeout like a cancel.
int CShellMes::RunOnGui(const std::function<int()>& fn) {
    // Shared: a window still open when the wait gives up writes here, not into this frame.
    auto result = std::make_shared<std::atomic<int>>(-1);
    if (!RunOnGuiThread([result, fn] { result->store(fn()); }, AnswerWaitMs)) return -1;
    return result->load();
}

// ---- the Project button ---------------------------------------------------------------

bool CShellMes::OnProject(CProjInfoBar& bar) {
    CDevMng& mng = GetDevMng();
    GlbSetting& s = mng.m_setting;
    const CString manu = s.GetMESManu();
    // False hands the press back to the bar, which goes on to its file chooser. From here on every
    // path returns true, cancels and errors included, so that the chooser does not open as well.
    if (s.MESEn != 1 || manu == "Standard MES") return false;
    if (bar.IsLoading()) {
        mng.MessageBox(MB_OK | MB_ICONWARNING, "%s", "Project is loading, Please try again later");
        return true;
    }
    // A reference to the project's own record: assigning to it changes what the backup, the
    // countdown and the MES button see.
    CMESBase& record = ProjInfo().m_MES;
    // A production the backup says is not finished goes on where it was.
    if (s.MESBkEn == 1 && IsTableMes(manu)) {
        // The backup is read into copies, so one that is missing, of another type or already
        // finished leaves the record and the settings untouched.
        CMESBase saved = record;
        GlbSetting read = s;   // the saved command becomes the first command only on a resume
        // With 40 of 100 done the production resumes; with 100 of 100, or a total of 0, the test
        // fails and the loader window opens instead.
        if (LoadMESBackup(saved, read) == MESBK_OK && saved.MESType == manu &&
            uint32_t(saved.DoneCount) < uint32_t(saved.TotalCount)) {
            record = saved;
            s.MESFirstBoot = read.MESFirstBoot;
            mng.Log(LOG_WARNING, "MES backup resumed: %s %d/%d", saved.CommandName.GetString(), saved.DoneCount,
                    saved.TotalCount);
            bar.LoadProjectAsync(Q(GetMESPath(record, s)));
            return true;
        }
    }
    // Set before the copy below, so the record written back from found carries the type that
    // CountdownFromMes compares with the setting.
    record.MESType = manu;
    if (IsTableMes(manu)) {
        // The loader works on a copy, and a cancelled or failed look-up keeps the old counters. It
        // is declared ahead of dlg and so outlives the window that works on it.
        CMESBase found = record;
        std::unique_ptr<CDlgMesProjLoader> dlg;
        if (manu == "Ambrel") {
            auto* ambrel = new CDlgAmbrelProjLoader(found, s, mng, ScannerService ? ScannerService() : nullptr, &bar);
            dlg.reset(ambrel);
            ambrel->OnInitDialog();
        } else {
            dlg = std::make_unique<CDlgExcelMesProjLoader>(found, s, mng, &bar);
        }
        const int answer = RunModal(*dlg);
        if (answer != QDialog::Accepted) {
            mng.Log(LOG_WARNING, "%s", "工程加载被取消");
            return true;
        }
        // Accepted only says how the window was closed; the look-up itself must also have reported
        // 1 before found is used.
        if (dlg->Success() != 1) {
            mng.Log(LOG_WARNING, "%s", "未能正确获取工程文件配置信息");
            return true;
        }
        // A new look-up is a new production: no countdown of an earlier one comes back.
        found.CommandName.Empty();
        found.DoneCount = found.TotalCount = 0;
        // Written back before the path is asked for, as GetMESPath works from the record.
        record = found;
        bar.LoadProjectAsync(Q(GetMESPath(record, s)));
        return true;
    }
    if (manu == "Veltra") {
        // Queued, so the button's click handler returns before the modal scan window opens.
        QMetaObject::invokeMethod(this, [this] { OnVeltraSNScan(); }, Qt::QueuedConnection);
        return true;
    }
    mng.MessageBox(MB_OK | MB_ICONWARNING, "%s", "Sorry, MES is enable, but the Manufacturer is not support");
    return true;
}

// Runs on the bar's load worker, so the window goes through RunOnGui and the job command is
// posted. A failed load, or an MES that is neither a table type nor Veltra, starts nothing.
void CShellMes::AfterLoad(int result) {
    CDevMng& mng = GetDevMng();
    const CString manu = mng.m_setting.GetMESManu();
    if (result != 0 || !(IsTableMes(manu) || manu == "Veltra")) return;
    if (manu == "Veltra") {
        CMESVeltraImpl* mes = Veltra();
        SitePtr site = FirstConnectedSite();
        if (mes && site && mes->Settings().ShowProduct) {
            const CString key = site->SN;
            const int answer = RunOnGui([this, mes, key] {
                CDlgVeltraProductInfo dlg(*mes, key, m_frame);
                return RunModal(dlg);
            });
            // A timeout's -1 lands here too: without a confirmed product window no job is started.
            if (answer != QDialog::Accepted) {
                mng.Log(LOG_ERROR, "%s", "The Operator cancel the operation");
                return;
            }
        }
    }
    const CString first = mng.m_setting.GetMESFirstBoot();
    // Maps the configured first command to a job's menu id, for example "Verify" to 32776. Text
    // that is none of the three gives 0, and the message below quotes it.
    const uint32_t id = first == "Program" ? 32786u : first == "Verify" ? 32776u : first == "Erase" ? 32780u : 0u;
    if (id == 0) {
        mng.MessageBox(MB_OK | MB_ICONWARNING, "Can't do the command = %s", first.GetString());
        return;
    }
    // The job runs as if its button was pressed; the load is over by then.
    QPointer<CMainFrame> frame = m_frame;
    // The frame is held by a QPointer and tested when the call runs, because it may have been
    // destroyed between posting and running.
    QMetaObject::invokeMethod(this, [frame, id] {
        if (frame) frame->OnJobCommand(id);
    }, Qt::QueuedConnection);
}

// ---- Veltra login and scan ------------------------------------------------------------

void CShellMes::OnVeltraLogin() {
    // A cancelled login stops here: no operator or station is set and no scan follows.
    CDlgVeltraLogin dlg(m_frame);
    if (RunModal(dlg) != QDialog::Accepted) return;
    CMESVeltraImpl* mes = Veltra();
    if (!mes) return;
    mes->SetLogin(dlg.Operator(), dlg.Station());
    GetDevMng().Log(LOG_NORMAL, "Veltra MES: operator %s at station %s", dlg.Operator().GetString(),
                    dlg.Station().GetString());
    // Posted last, so the login is already set and this dialog is gone when the scan window opens.
    QMetaObject::invokeMethod(this, [this] { OnVeltraSNScan(); }, Qt::QueuedConnection);
}

void CShellMes::OnVeltraSNScan() {
    CDevMng& mng = GetDevMng();
    CMESVeltraImpl* mes = Veltra();
    SitePtr site = FirstConnectedSite();
    // The scan window and the project check are tied to a site's SN, so without a connected site
    // the operator is told to connect one and press Project again.
    if (!site) {
        mng.Log(LOG_WARNING, "%s", "Please scan and connect one site first");
        mng.MessageBox(MB_OK | MB_ICONWARNING, "%s", "请先连接一台烧录设备, 然后点击 Project 按钮");
        return;
    }
    if (!mes) return;
    CDlgVeltraSNScan dlg(*mes, site->SN, m_frame);
    if (RunModal(dlg) != QDialog::Accepted) return;
    // Always a fresh download of the product's project.
    mes->DeleteTempProject();
    // Three outcomes: below 0 there is no project for the SN, 0 means a project to load from
    // ProjectPath, and above 0 nothing is loaded.
    const int checked = mes->CheckProject(dlg.ScannedSN());
    if (checked < 0) {
        mng.MessageBox(MB_OK | MB_ICONERROR, "MES Veltra: no project for SN %s (see the log)", dlg.ScannedSN().GetString());
        return;
    }
    if (checked == 0 && m_frame) m_frame->ProjectBar()->LoadProjectAsync(Q(mes->ProjectPath()));
}

// ---- around every job (job workers) ---------------------------------------------------

void CShellMes::ReportJob(const SiteRef& site, int result, std::atomic<int>& errCount) {
    // Called on a job worker after a job; without the Veltra object or a site there is nothing to
    // report.
    CMESVeltraImpl* mes = Veltra();
    if (!mes || !site) return;
    CDevMng& mng = GetDevMng();
    const CString key = site->SN;
    if (result != 0) {
        // Counts failures in a row. With LoopReport 3 the first and second failure ask the
        // operator, and the third is reported without a question.
        const int count = ++errCount;
        if (count < mes->Settings().LoopReport) {
            const int answer = RunOnGui([this] {
                CDlgVeltraErrReport dlg(m_frame);
                return RunModal(dlg);
            });
            if (answer != CDlgVeltraErrReport::REPORT) {
                // Unanswered in time counts as a retry: nothing is reported that the
                // operator did not confirm.
                mng.Log(LOG_WARNING, "Veltra MES: the failed job of site %s is not reported, kept for a retry (%d)",
                        key.GetString(), count);
                return;
            }
        }
    }
    // Reset after a pass as well as before a failure is reported, so the next failure counts as 1
    // again.
    errCount = 0;
    CString error;
    // The flag is the reverse of the job result: job result 0 is sent as 1 for pass, anything else
    // as 0 for fail. ReportResult itself answers 0 when it succeeded.
    if (mes->ReportResult(key, result == 0 ? 1 : 0, error) == 0)
        mng.Log(LOG_NORMAL, "Veltra MES: result of site %s reported: %s", key.GetString(),
                result == 0 ? "pass" : "fail");
    else
        mng.Log(LOG_ERROR, "Veltra MES: result of site %s NOT reported: %s", key.GetString(), error.GetString());
    // Reached whether or not the report went through; the retry return above skips it, so the
    // site's info stays for the next attempt.
    mes->RemoveSiteInfo(key);
}

// Runs on a job worker. True means another project was found and its load is posted; a cancel, a
// timeout, an SN without a project or a positive check all give false and leave the window open.
bool CShellMes::ScanForNextJob(const SiteRef& site) {
    CMESVeltraImpl* mes = Veltra();
    if (!mes || !site) return false;
    const CString key = site->SN;
    // Shared with the window's function, which may still write the SN after the wait below has
    // given up and this method has returned.
    auto sn = std::make_shared<CString>();
    const int answer = RunOnGui([this, mes, key, sn] {
        CDlgVeltraSNScan dlg(*mes, key, m_frame);
        const int r = RunModal(dlg);
        *sn = dlg.ScannedSN();
        return r;
    });
    if (answer != QDialog::Accepted) return false;
    const int checked = mes->CheckProject(*sn);
    if (checked < 0) {
        GetDevMng().MessageBox(MB_OK | MB_ICONERROR, "MES Veltra: no project for SN %s (see the log)", sn->GetString());
        return false;
    }
    if (checked != 0) return false;
    // Another project: the window closes once its sites are idle, then that project loads.
    QMetaObject::invokeMethod(this, [this] { CloseWindowAndLoad(300); }, Qt::QueuedConnection);
    return true;
}

// Polls on the GUI thread: 300 tries, 100 ms apart, give the sites about 30 seconds to become
// idle. When the tries run out it asks the window to exit anyway. The window is looked up anew
// each time, so one closed meanwhile leads straight to the load.
void CShellMes::CloseWindowAndLoad(int triesLeft) {
    COperationWnd* wnd = CurrentOperationWindow();
    if (wnd && !wnd->Control().IsAllSitesIdle() && triesLeft > 0) {
        // A timer instead of a wait keeps the event loop running, and with this object as context
        // a pending try ends with it.
        QTimer::singleShot(100, this, [this, triesLeft] { CloseWindowAndLoad(triesLeft - 1); });
        return;
    }
    if (wnd) {
        wnd->OnExit();
        // OnExit may leave the window open, so visibility decides; a new project must not load
        // under a window that still runs jobs.
        if (wnd->isVisible()) {
            GetDevMng().Log(LOG_ERROR, "%s", "Veltra MES: the operation window did not close, the new project is not loaded");
            return;
        }
    }
    CMESVeltraImpl* mes = Veltra();
    if (mes && m_frame && !mes->ProjectPath().IsEmpty()) m_frame->ProjectBar()->LoadProjectAsync(Q(mes->ProjectPath()));
}

// ---- MES backup and the MES button ----------------------------------------------------

int CShellMes::SaveBreakpoint(const CString& command, int current, int limit) {
    // Returns 0 without saving when MES is off or the type has no table record.
    GlbSetting& s = GetDevMng().m_setting;
    // Only a production that came through an MES has a record to save.
    if (s.MESEn != 1 || !IsTableMes(s.GetMESManu())) return 0;
    return SaveMESBackup(ProjInfo().m_MES, s, command, current, limit);
}

// True only when the record belongs to the configured type and work is left: 40 of 100 gives true.
// At 100 of 100 both values are still written, but the answer is false.
bool CShellMes::CountdownFromMes(int& current, int& limit) {
    const CMESBase& record = ProjInfo().m_MES;
    if (!IsTableMes(GetDevMng().m_setting.GetMESManu()) || record.MESType != GetDevMng().m_setting.GetMESManu())
        return false;
    current = record.DoneCount;
    limit = record.TotalCount;
    return current < limit;
}

void CShellMes::RunMesInfo(QWidget* parent) {
    const CString manu = GetDevMng().m_setting.GetMESManu();
    if (IsTableMes(manu)) {
        CDlgExcelMESInfo dlg(parent);
        // The dialog gets the address of the live record, not a copy.
        dlg.SetMESRecord(&ProjInfo().m_MES);
        RunModal(dlg);
    } else if (manu == "Veltra") {
        CMESVeltraImpl* mes = Veltra();
        SitePtr site = FirstConnectedSite();
        if (!mes || !site) return;
        CDlgVeltraProductInfo dlg(*mes, site->SN, parent);
        RunModal(dlg);
    }
}
