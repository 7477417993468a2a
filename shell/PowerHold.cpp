/*
 * Takes and gives back an inhibit at the desktop's screen-saver service over the session bus,
 * keeping the returned cookie as its only state.
 */
#include "shell/PowerHold.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace {
const char* kService = "org.freedesktop.ScreenSaver";
const char* kPath = "/org/freedesktop/ScreenSaver";
}  // namespace

bool CPowerHold::Hold(bool restore) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface saver(kService, kPath, kService, bus);
    if (!saver.isValid()) return false;
    // Calls block the caller, so a silent service costs at most two seconds each.
    saver.setTimeout(2000);
    if (restore) {
        if (!m_cookie) return false;
        saver.call(QStringLiteral("UnInhibit"), m_cookie);
        m_cookie = 0;
        return true;
    }
    // A second inhibit would overwrite the first cookie, which could then not be given back.
    if (m_cookie) return true;
    QDBusReply<uint> reply =
        saver.call(QStringLiteral("Inhibit"), QStringLiteral("Tessaro"), QStringLiteral("Production bench running"));
    if (!reply.isValid()) return false;
    m_cookie = reply.value();
    return true;
}
