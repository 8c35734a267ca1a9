/*
 * Sends each notification as an asynchronous Notify call on the bus and keeps the id the service
 * answers with, mapped to the notification's task, so that the service's ActionInvoked signal for
 * that id can be emitted again as actionInvoked. Listen subscribes to ActionInvoked and
 * NotificationClosed on the first Notify that finds a connected bus, and a close forgets the id.
 * With no connected bus, or an error reply, the tray balloon is shown instead if the tray icon
 * still exists.
 */
#include "DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

#include "QtText.h"
#include "logic/AppTexts.h"

namespace orv {

namespace {

constexpr int kExpireMs = 8000;
// Once this many ids are held, the entry with the lowest id is dropped before a new one is stored,
// so the map never grows past this count.
constexpr size_t kMostRemembered = 256;  // ids of notifications a service never closed

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

// Uses the bus given to SetBus when there is one, otherwise the session bus, looked up on each
// call.
QDBusConnection CDesktopNotifier::Bus() const { return m_bus ? *m_bus : QDBusConnection::sessionBus(); }

// The flag makes the signals connect only once, so each ActionInvoked reaches OnActionInvoked once
// however many notifications are sent.
void CDesktopNotifier::Listen(QDBusConnection& bus) {
    if (m_listening)
        return;
    m_listening = true;
    bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this,
                SLOT(OnActionInvoked(uint, QString)));
    bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                SLOT(OnClosed(uint, uint)));
}

void CDesktopNotifier::OnActionInvoked(uint id, const QString& action) {
    auto found = m_shown.find(id);
    if (found == m_shown.end())
        return;  // another program's notification, or one of ours already closed
    // The service sends "default" for a click on the notification's body; it becomes the Details
    // action, and any other key goes out as it came.
    const QString key = action == QLatin1String("default") ? ToQString(kActionDetails) : action;
    emit actionInvoked(found->second, key);
}

// The reason is not used: any close ends the mapping, so a later action for that id is ignored.
void CDesktopNotifier::OnClosed(uint id, uint reason) {
    (void)reason;
    m_shown.erase(id);
}

void CDesktopNotifier::Notify(const TNotification& notification, QSystemTrayIcon* fallback) {
    // Held weakly so that the reply callback finds a null pointer, not a dangling one, if the tray
    // icon is destroyed first.
    QPointer<QSystemTrayIcon> tray(fallback);
    QDBusConnection bus = Bus();
    if (!bus.isConnected()) {
        ShowInTray(notification, tray);
        return;
    }
    Listen(bus);
    QStringList actions;
    // Actions are flat key/label pairs; "default" has an empty label because it stands for the
    // body click. A notification without a task gets no actions and is not remembered.
    if (notification.task != nullptr) {
        actions << QStringLiteral("default") << QString();
        for (const TNotificationAction& action : NotificationActions(notification))
            actions << ToQString(action.key) << ToQString(action.label);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    // Urgency 2 (critical) for a failure, 1 (normal) otherwise.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(notification.failed ? 2 : 1));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("orvanth"));
    // Servers may read the body as markup: a file name is text, never markup.
    call << ToQString(kProgramName) << uint(0)
         << QString::fromLatin1(notification.failed ? "dialog-error" : "document-save")
         << ToQString(notification.title) << ToQString(notification.body).toHtmlEscaped()
         << actions << hints << kExpireMs;
    // The call does not block; the watcher is owned by this object and reports through finished.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notification, tray](QDBusPendingCallWatcher* done) {
                const QDBusPendingReply<uint> reply = *done;
                if (done->isError()) {
                    ShowInTray(notification, tray);
                } else if (notification.task != nullptr) {
                    // Only a successful reply for a notification with a task is stored, under the
                    // id the service returned.
                    if (m_shown.size() >= kMostRemembered)
                        m_shown.erase(m_shown.begin());
                    m_shown[reply.value()] = notification.task;
                }
                // Deleted later because the watcher is still sending the signal being handled.
                done->deleteLater();
            });
}

void CDesktopNotifier::ShowInTray(const TNotification& notification,
                                  const QPointer<QSystemTrayIcon>& tray) {
    // With no tray icon left the notification is dropped.
    if (tray.isNull())
        return;
    tray->showMessage(ToQString(notification.title), ToQString(notification.body),
                      notification.failed ? QSystemTrayIcon::Warning
                                          : QSystemTrayIcon::Information,
                      kExpireMs);
}

}  // namespace orv
