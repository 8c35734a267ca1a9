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

}  // namespace

void CDesktopNotifier::Notify(const TNotification& notification, QSystemTrayIcon* fallback) {
    QPointer<QSystemTrayIcon> tray(fallback);
    QDBusConnection bus = m_bus ? *m_bus : QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        ShowInTray(notification, tray);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(notification.failed ? 2 : 1));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("orvanth"));
    // Servers may read the body as markup: a file name is text, never markup.
    call << ToQString(kProgramName) << uint(0)
         << QString::fromLatin1(notification.failed ? "dialog-error" : "document-save")
         << ToQString(notification.title) << ToQString(notification.body).toHtmlEscaped()
         << QStringList() << hints << kExpireMs;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [notification, tray](QDBusPendingCallWatcher* done) {
                if (done->isError())
                    ShowInTray(notification, tray);
                done->deleteLater();
            });
}

void CDesktopNotifier::ShowInTray(const TNotification& notification,
                                  const QPointer<QSystemTrayIcon>& tray) {
    if (tray.isNull())
        return;
    tray->showMessage(ToQString(notification.title), ToQString(notification.body),
                      notification.failed ? QSystemTrayIcon::Warning
                                          : QSystemTrayIcon::Information,
                      kExpireMs);
}

}  // namespace orv
