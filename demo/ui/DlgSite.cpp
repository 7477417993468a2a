/*
 * Builds the control panel of one site and turns its buttons into commands for the site's server.
 * A handler packs the site's serial text and any parameters into a CDemoSerial and sends it
 * through Cmd, which waits for the return code while the event loop keeps running. Replies are
 * then unpacked into the socket boxes or shown as text. Progress, status and job results arrive
 * through their own methods, which just update the display. The row, service and log come in as
 * plain pointers and must stay valid while the panel uses them.
 */
#include "demo/ui/DlgSite.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstring>

#include "demo/core/Nvsvc.h"
#include "demo/ui/DemoWindows.h"
#include "platform/Files.h"

using namespace democlient;

// These texts are both the entries of the job list and the job names sent to the server, so
// changing one changes the request.
const char* const CDlgSite::kJobs[7] = {"Program", "BlankCheck", "Erase", "Verify", "Secure", "AutoStart", "InsertionCheck"};

namespace {
QPushButton* Button(QWidget* parent, const char* text, QLayout* into) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    if (b->text() == "...") b->setFixedWidth(32);
    into->addWidget(b);
    return b;
}
// A width of 0 leaves the size to the layout.
QLineEdit* ReadOnly(QWidget* parent, int width) {
    auto* e = new QLineEdit(parent);
    e->setReadOnly(true);
    if (width) e->setFixedWidth(width);
    return e;
}
}  // namespace

CDlgSite::CDlgSite(ConnectedSite* row, CNvsvc* svc, CDlgLog* log, std::vector<CustomTagDef> tags, QWidget* parent)
    : QWidget(parent), m_row(row), m_svc(svc), m_log(log), m_tags(std::move(tags)) {
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::StyledPanel);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* lay = new QVBoxLayout(frame);
    lay->setSpacing(4);

    m_title = ReadOnly(frame, 0);
    // Reads as serial(alias)-type; without a row the title stays empty.
    if (row) m_title->setText(QString::fromStdString(Format("%s(%s)-%s", row->SiteSN.c_str(), row->Alias.c_str(), row->DevType.c_str())));
    lay->addWidget(m_title);

    auto* jobRow = new QHBoxLayout;
    jobRow->addWidget(new QLabel("命令选择：", frame));
    m_job = new QComboBox(frame);
    for (const char* j : kJobs) m_job->addItem(j);
    m_job->setCurrentIndex(0);
    jobRow->addWidget(m_job);
    connect(Button(frame, "DoJob", jobRow), &QPushButton::clicked, this, &CDlgSite::OnDoJob);
    m_progress = new QProgressBar(frame);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(true);
    jobRow->addWidget(m_progress, 1);
    lay->addLayout(jobRow);

    auto* sktRow = new QHBoxLayout;
    for (int half = 0; half < 2; ++half) {
        sktRow->addWidget(new QLabel(half ? "5--8" : "1--4", frame));
        // The first half covers indexes 0 to 3 and the second 4 to 7, while the labels show 1 to
        // 8. The index is also the socket's bit in the adapter mask.
        for (int i = half * 4; i < half * 4 + 4; ++i) {
            m_skt[i] = new QCheckBox(QString::number(i + 1), frame);
            sktRow->addWidget(m_skt[i]);
        }
    }
    sktRow->addStretch(1);
    connect(Button(frame, "GetAdapterEn", sktRow), &QPushButton::clicked, this, &CDlgSite::OnGetAdapterEn);
    connect(Button(frame, "SetAdapterEn", sktRow), &QPushButton::clicked, this, &CDlgSite::OnSetAdapterEn);
    connect(Button(frame, "SetSN", sktRow), &QPushButton::clicked, this, &CDlgSite::OnSetSN);
    lay->addLayout(sktRow);

    auto* stateRow = new QHBoxLayout;
    stateRow->addWidget(new QLabel("状态：", frame));
    m_status = ReadOnly(frame, 90);
    stateRow->addWidget(m_status);
    stateRow->addWidget(new QLabel("结果:", frame));
    m_result = ReadOnly(frame, 90);
    stateRow->addWidget(m_result);
    stateRow->addStretch(1);
    connect(Button(frame, "GetSktCounter", stateRow), &QPushButton::clicked, this, &CDlgSite::OnGetSktCounter);
    connect(Button(frame, "GetErrCode", stateRow), &QPushButton::clicked, this, &CDlgSite::OnGetErrCode);
    connect(Button(frame, "GetUniqueID", stateRow), &QPushButton::clicked, this, &CDlgSite::OnGetUniqueID);
    lay->addLayout(stateRow);

    auto* customRow = new QHBoxLayout;
    customRow->addWidget(new QLabel("Custom命令选择:", frame));
    m_tag = new QComboBox(frame);
    m_tag->setMinimumWidth(140);
    // The list shows names alone; OnDoCustomCmd finds the tag ID again by comparing the chosen
    // name with m_tags.
    for (auto& t : m_tags) m_tag->addItem(QString::fromStdString(t.TagName));
    if (m_tag->count()) m_tag->setCurrentIndex(0);
    customRow->addWidget(m_tag);
    connect(Button(frame, "执行Custom命令", customRow), &QPushButton::clicked, this, &CDlgSite::OnDoCustomCmd);
    customRow->addSpacing(12);
    customRow->addWidget(new QLabel("接口命令:", frame));
    m_iface = new QComboBox(frame);
    m_iface->addItem("GetSktInfoExt");
    customRow->addWidget(m_iface);
    connect(Button(frame, "执行接口命令", customRow), &QPushButton::clicked, this, &CDlgSite::OnInterfaceCmd);
    customRow->addStretch(1);
    lay->addLayout(customRow);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel("Custom命令数据文件:", frame));
    m_dataFile = new QLineEdit(frame);
    fileRow->addWidget(m_dataFile, 1);
    connect(Button(frame, "...", fileRow), &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, QString(), QString(), "CustomTag Data File(*.bin)");
        if (!f.isEmpty()) m_dataFile->setText(f);
    });
    lay->addLayout(fileRow);

    // For these two device types the panel starts with socket 1 ticked.
    if (row && (row->DevType == "KX100" || row->DevType == "KZ10")) m_skt[0]->setChecked(true);
    setFixedWidth(820);
}

void CDlgSite::Log(const std::string& text) {
    if (m_log) m_log->PostLog(0, text);
}

// Shows the error itself, so a handler that gets false just returns.
bool CDlgSite::HasRow() {
    if (m_row) return true;
    MessageBox(this, "参数错误");
    return false;
}

void CDlgSite::OnProgress(uint32_t done, uint32_t total) {
    m_progress->setRange(0, 100);
    // The product is formed in 64 bits, because done * 100 passes the 32-bit range from about 43
    // million on. 1 of 3 shows 33, and a total of 0 shows 0 instead of dividing by it.
    m_progress->setValue(total ? int(uint64_t(done) * 100 / total) : 0);
}

// Shown as eight hexadecimal digits, so 0x1F appears as 0000001F; the first argument is not used.
void CDlgSite::OnStatus(uint32_t, uint32_t bits) { m_status->setText(QString::fromStdString(Format("%08X", bits))); }

void CDlgSite::OnJobResult(uint32_t, uint32_t bits) { m_result->setText(QString::fromStdString(Format("%08X", bits))); }

// Socket numbers start at 1, which leaves 0 free to mean that no box is ticked.
int CDlgSite::FirstTickedSocket() const {
    for (int i = 0; i < 8; ++i)
        if (m_skt[i]->isChecked()) return i + 1;
    return 0;
}

// Bit 0 stands for socket 1: with sockets 1 and 3 ticked the mask is 0x5.
uint32_t CDlgSite::TickedMask() const {
    uint32_t mask = 0;
    for (int i = 0; i < 8; ++i)
        if (m_skt[i]->isChecked()) mask |= 1u << i;
    return mask;
}

long CDlgSite::Cmd(const std::string& name, const CDemoSerial* rq, CDemoSerial* reply) {
    democlient::CNvsvc* svc = m_svc;
    // Raised for as long as a command is under way. The event loop runs during that time, so other
    // methods of the panel can be called before this one returns.
    ++m_busy;
    // The panel is disabled until the answer comes. Capturing by reference works because the call
    // returns only after the worker has ended, so the caller's request and reply outlive their use
    // on the other thread.
    const long r = RunOffWindowThread(this, [&] { return svc->DoCmd(name, rq, reply); });
    --m_busy;
    return r;
}

void CDlgSite::OnDoJob() {
    if (!m_row || !m_svc) {
        MessageBox(this, "参数错误");
        return;
    }
    // A job needs an initialized site; with InitOK at 0 nothing is sent.
    if (m_row->InitOK == 0) {
        MessageBox(this, "站点工作环境还未初始化，请先初始化");
        return;
    }
    // Stored before the command goes out, since callbacks can arrive while Cmd is still waiting.
    m_lastJob = m_job->currentText().toStdString();
    Log(Format("DoJob:%s", m_lastJob.c_str()));
    CDemoSerial rq;
    rq << m_row->SiteSN << m_lastJob;
    // No reply is expected, so the return code alone decides, and success shows no message.
    if (Cmd("DoJob", &rq, nullptr) != 0) MessageBox(this, "命令执行失败");
}

// 0 with the boxes set from the reply's mask (a reply that cannot be unpacked leaves them
// as they were), or the command's failure.
long CDlgSite::ReadAdapterEnables() {
    CDemoSerial rq, reply;
    rq << m_row->SiteSN;
    const long r = Cmd("GetAdapterEn", &rq, &reply);
    if (r != 0) return r;
    try {
        uint32_t mask = 0;
        // The whole mask is read before a box is touched, so a short reply throws while the
        // display is still unchanged. A mask of 0x81 ticks sockets 1 and 8 and clears the others.
        reply >> mask;
        for (int i = 0; i < 8; ++i) m_skt[i]->setChecked(mask & (1u << i));
    } catch (const CDemoSerialError&) {
        // the display stays as it was
    }
    return 0;
}

void CDlgSite::OnGetAdapterEn() {
    if (!HasRow()) return;
    MessageBox(this, ReadAdapterEnables() != 0 ? "命令执行失败" : "命令执行成功");
}

// The same query as the button but without a message box. The checks come first, so no command is
// sent when the row or the service is missing.
bool CDlgSite::ShowAdapterEnables() { return m_row && m_svc && ReadAdapterEnables() == 0; }

void CDlgSite::OnSetAdapterEn() {
    if (!HasRow()) return;
    CDemoSerial rq;
    // The mask replaces the state of the eight sockets together; with no box ticked it is sent as
    // 0.
    rq << m_row->SiteSN << TickedMask();
    MessageBox(this, Cmd("SetAdapterEn", &rq, nullptr) == 0 ? "命令执行成功" : "命令执行失败");
}

void CDlgSite::OnSetSN() {
    if (!HasRow()) return;
    CDemoSerial enable;
    enable << m_row->SiteSN << uint32_t(1);
    // SetSN is sent only if this command, with the value 1 after the serial text, succeeds.
    if (Cmd("EnableSN", &enable, nullptr) != 0) return;
    CDemoSerial rq;
    rq << m_row->SiteSN;
    // The fixed block follows the serial text directly: for "S1" the request is 3 + 26 = 29 bytes.
    AppendDemoSNBlock(rq);
    MessageBox(this, Cmd("SetSN", &rq, nullptr) == 0 ? "SN设置成功" : "SN设置失败");
}

void CDlgSite::OnGetSktCounter() {
    if (!HasRow()) return;
    CDemoSerial rq, reply;
    rq << m_row->SiteSN;
    AppendDemoSNBlock(rq);
    if (Cmd("GetSktCounter", &rq, &reply) != 0) {
        MessageBox(this, "Get Socket Counter Failed");
        return;
    }
    try {
        // The text is built before the box opens, so a reply that ends too early throws first and
        // no partial counters are shown.
        MessageBox(this, SktCounterText(reply));
    } catch (const CDemoSerialError&) {
    }
}

void CDlgSite::OnGetErrCode() {
    if (!HasRow()) return;
    CDemoSerial rq, reply;
    rq << m_row->SiteSN;
    // The request has the same layout as for the counters; just the command name and the form of
    // the reply differ.
    AppendDemoSNBlock(rq);
    if (Cmd("GetErrCode", &rq, &reply) != 0) {
        MessageBox(this, "Get Socket ErrCode Failed");
        return;
    }
    try {
        MessageBox(this, ErrCodeText(reply));
    } catch (const CDemoSerialError&) {
    }
}

void CDlgSite::OnGetUniqueID() {
    if (!HasRow()) return;
    const int first = FirstTickedSocket();
    // One socket is sent, the lowest ticked one, or 255 if none is ticked.
    const uint32_t socket = first ? uint32_t(first) : 255u;
    std::vector<uint8_t> data(4);
    // Copies the number in the machine's own byte order; on a little-endian one socket 3 becomes
    // 3, 0, 0, 0.
    std::memcpy(data.data(), &socket, 4);
    SendCustom(m_row->SiteSN, kTagUid, 4, data);
}

int CDlgSite::SendCustom(const std::string& siteSN, uint32_t tag, uint32_t length, const std::vector<uint8_t>& data) {
    if (!m_row || !m_svc) {
        MessageBox(this, "参数错误");
        return -1;
    }
    // Takes the smaller of length and the bytes at hand, so the copy never runs past data: a
    // length of 10 with 4 bytes sends 4. CustomRequest is given just the bytes kept here.
    std::vector<uint8_t> bytes(data.begin(), data.begin() + std::min<size_t>(length, data.size()));
    CDemoSerial rq = CustomRequest(siteSN, tag, bytes);
    const int r = int(Cmd("DoCustom", &rq, nullptr));
    // The failure is reported here, so callers need no message of their own; they still get the
    // code.
    if (r != 0) MessageBox(this, Format("执行Custom命令错误TagID=0x%X", tag));
    return r;
}

void CDlgSite::OnDoCustomCmd() {
    const std::string name = m_tag->currentText().toStdString();
    // Checks InitOK only when the row and service exist. If one is missing, the code goes on and
    // SendCustom reports it.
    if (m_row && m_svc && m_row->InitOK == 0) {
        MessageBox(this, "站点工作环境还未初始化，请先初始化");
        return;
    }
    for (const CustomTagDef& def : m_tags) {
        // The loop does not stop at a match, so definitions that share a name are sent one after
        // the other.
        if (def.TagName != name) continue;
        std::vector<uint8_t> data;
        const std::string path = m_dataFile->text().toStdString();
        if (!path.empty()) {
            std::string bytes;
            // A file that cannot be read ends the command here, so it is not sent with empty data
            // by mistake.
            if (!fsx::ReadFile(path, bytes)) {
                MessageBox(this, Format("打开参数Bin失败，请确认文件:%s", path.c_str()));
                return;
            }
            data.assign(bytes.begin(), bytes.end());
        } else if (MessageBox(this, Format("确定%s[0x%08X] 不需要传递参数么?", def.TagName.c_str(), def.TagID), MB_YESNO) !=
                   IDYES) {
            return;
        }
        Log(Format("Do Tag:0x%08X, DataSize:0x%X", def.TagID, unsigned(data.size())));
        // The argument is evaluated before SendCustom can check the row, hence the empty text when
        // there is none.
        const int r = SendCustom(m_row ? m_row->SiteSN : std::string(), def.TagID, uint32_t(data.size()), data);
        // Also logs the -1 that SendCustom returns when it refuses without sending.
        Log(Format("DoCustom ReturnCode:%d", r));
    }
}

void CDlgSite::OnInterfaceCmd() {
    if (!HasRow()) return;
    if (m_iface->currentText() != "GetSktInfoExt") return;
    CDemoSerial rq, reply;
    rq << m_row->SiteSN;
    if (Cmd("GetSktInfoExt", &rq, &reply) != 0) {
        MessageBox(this, "Get SktInfoExt Fail");
        return;
    }
    try {
        std::string json;
        // The reply is one zero-terminated text. If its end is missing the read throws and no
        // window opens.
        reply >> json;
        ShowInfo(this, json);
    } catch (const CDemoSerialError&) {
    }
}
