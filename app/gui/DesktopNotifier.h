#pragma once
// CDesktopNotifier: shows a notification on the desktop through the freedesktop notification
// service (org.freedesktop.Notifications on the session bus). The call does not wait for the
// answer; when there is no bus or the service refuses, the tray icon's balloon is used
// instead, and without a tray the notification is dropped.
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <optional>

#include "logic/Notifications.h"

class QSystemTrayIcon;

namespace orv {

class CDesktopNotifier final : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // `fallback` may be null or go away before the answer arrives.
    void Notify(const TNotification& notification, QSystemTrayIcon* fallback);
    // Another bus than the session bus (tests).
    void SetBus(const QDBusConnection& bus) { m_bus = bus; }

private:
    std::optional<QDBusConnection> m_bus;

    static void ShowInTray(const TNotification& notification,
                           const QPointer<QSystemTrayIcon>& tray);
};

}  // namespace orv
