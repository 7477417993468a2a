/*
 * Provides the demo client's message boxes, long-text window, log list and About box, and a helper
 * that waits for slow work without freezing the window. Messages and long texts go to a hook if
 * one is set, otherwise to a modal Qt window. Log lines reach the list through a queued call on
 * the dialog's thread, and the first row of an entry keeps the original line so it can be read
 * back whole.
 */
#include "demo/ui/DemoWindows.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QPointer>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "demo/core/DemoLogic.h"

#include <thread>

namespace democlient {

namespace {
// Created on the first call, so the hook exists whenever it is set or read, whatever the order of
// static initialization.
MessageHook& Hook() {
    static MessageHook h;
    return h;
}
InfoHook& Info() {
    static InfoHook h;
    return h;
}
}  // namespace

void SetMessageHook(MessageHook hook) { Hook() = std::move(hook); }
void SetInfoHook(InfoHook hook) { Info() = std::move(hook); }

int MessageBox(QWidget* parent, const std::string& text, unsigned style) {
    const QString t = QString::fromStdString(text);
    if (Hook()) return Hook()(t, style);
    // Other style bits are masked off before the comparison. Any answer but Yes, such as closing
    // the box, counts as IDNO.
    if ((style & MB_TYPEMASK) == MB_YESNO)
        return QMessageBox::question(parent, "NVSvcDemo", t, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes
                   ? IDYES
                   : IDNO;
    QMessageBox::information(parent, "NVSvcDemo", t);
    return IDOK;
}

long RunOffWindowThread(QWidget* hold, const std::function<long()>& work) {
    // The window can be destroyed while the loop below runs; the pointer then turns null and the
    // re-enabling is skipped.
    QPointer<QWidget> held(hold);
    // A window that was already disabled stays so afterwards, so a nested call does not re-enable
    // it before the outer one ends.
    const bool wasEnabled = hold && hold->isEnabled();
    if (wasEnabled) hold->setEnabled(false);
    long result = 0;
    QEventLoop loop;
    // An exception leaving work would end the program, so work has to report failure through its
    // return value.
    std::thread worker([&] {
        result = work();
        // Queued: delivered once the loop below runs, whenever the work ends.
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    // Joining makes the worker's write to result visible here and keeps the loop object alive
    // until the thread has finished with it.
    worker.join();
    if (wasEnabled && held) held->setEnabled(true);
    return result;
}

void ShowInfo(QWidget* parent, const std::string& text) {
    const QString t = QString::fromStdString(text);
    if (Info()) return Info()(t);
    CDlgInfo dlg(t, parent);
    dlg.exec();
}

CDlgLog::CDlgLog(QWidget* parent) : QDialog(parent, Qt::Window) {
    setWindowTitle("日志输出窗口");
    m_list = new QListWidget(this);
    m_list->setObjectName("1036");
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setSortingEnabled(false);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(m_list);
    resize(720, 420);
    hide();
}

void CDlgLog::PostLog(int level, const std::string& text) {
    // The time is taken here, at the call, not later when the row is added.
    const QString line = QString::fromStdString(democlient::LogLine(text, GetLocalTime()));
    (void)level;
    QMetaObject::invokeMethod(
        this,
        [this, line] {
            // A text with line breaks (the UID list) shows as one entry per line, the
            // following ones indented; the first keeps the text as it came.
            QString shown = line;
            shown.replace("\r\n", "\n");
            while (shown.endsWith('\n')) shown.chop(1);
            const QStringList parts = shown.split('\n');
            auto* item = new QListWidgetItem(parts.front());
            // Only this first row carries data; the indented rows after it have none, which is how
            // Entries tells them apart.
            item->setData(Qt::UserRole, line);
            m_list->addItem(item);
            for (int i = 1; i < parts.size(); ++i) m_list->addItem("        " + parts[i]);
            m_list->scrollToBottom();
        },
        Qt::QueuedConnection);
}

QStringList CDlgLog::Entries() const {
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i) {
        const QVariant v = m_list->item(i)->data(Qt::UserRole);
        if (v.isValid()) out << v.toString();
    }
    return out;
}

CDlgInfo::CDlgInfo(const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Information");
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName("1067");
    m_edit->setPlainText(text);
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(m_edit);
    resize(560, 420);
}

QString CDlgInfo::Text() const { return m_edit->toPlainText(); }

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("关于 NVSvcDemo");
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    auto* text = new QLabel("NVSvcDemo 1.0 版", this);
    auto* ok = new QPushButton("确定", this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(text, 1);
    row->addWidget(ok);
    auto* lay = new QVBoxLayout(this);
    lay->addLayout(row);
}

}  // namespace democlient
