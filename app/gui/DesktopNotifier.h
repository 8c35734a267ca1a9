#pragma once
// CDesktopNotifier: shows a notification on the desktop through the freedesktop notification
// service (org.freedesktop.Notifications on the session bus). The call does not wait for the
// answer; when there is no bus or the service refuses, the tray icon's balloon is used
// instead, and without a tray the notification is dropped.
//
// A notification carries actions (see NotificationActions): "Open" and "Show in folder" for a
// completed download, "Details" for a failed one; a click on the notification itself counts
// as "Details". The service's ActionInvoked signal comes back as actionInvoked with the task
// the notification told of (which the receiver checks is still listed).
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <map>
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
    // Another bus than the session bus (tests); call before the first Notify.
    void SetBus(const QDBusConnection& bus) { m_bus = bus; }

signals:
    // kActionOpen, kActionShowInFolder or kActionDetails, for the notification's task.
    void actionInvoked(orv::CTask* task, const QString& action);

private slots:
    void OnActionInvoked(uint id, const QString& action);
    void OnClosed(uint id, uint reason);

private:
    QDBusConnection Bus() const;
    void Listen(QDBusConnection& bus);

    std::optional<QDBusConnection> m_bus;
    bool m_listening = false;
    std::map<uint, CTask*> m_shown;  // notification id -> task, until closed

    static void ShowInTray(const TNotification& notification,
                           const QPointer<QSystemTrayIcon>& tray);
};

}  // namespace orv
