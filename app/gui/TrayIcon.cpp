/*
 * Builds the tray menu every time, adds a tray icon only when the system reports a tray, and turns
 * menu actions and icon clicks into the window's signals. Menu actions reach their signals through
 * queued connections, so handlers run after the menu has closed. Remove deletes the icon, the menu
 * stays, and the destructor calls Remove.
 */
#include "TrayIcon.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace orv {

CTrayIcon::CTrayIcon(const QIcon& icon, QWidget* window) : QObject(window) {
    // The menu is parented to the window, not to this object, so it also exists when no icon is
    // made.
    m_menu = new QMenu(window);
    // Each action is owned by the menu and named so tests can find it. The signal is emitted
    // through a queued connection when the action fires.
    auto add = [this](const char* name, const char* text, void (CTrayIcon::*signal)()) {
        auto* action = new QAction(QString::fromLatin1(text), m_menu);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, signal, Qt::QueuedConnection);
        m_menu->addAction(action);
    };
    add("trayShow", "&Show", &CTrayIcon::showRequested);
    m_menu->addSeparator();
    add("trayStartAll", "S&tart All", &CTrayIcon::startAllRequested);
    add("trayStopAll", "St&op All", &CTrayIcon::stopAllRequested);
    m_menu->addSeparator();
    add("trayExit", "E&xit", &CTrayIcon::exitRequested);

    // Without a tray, m_icon stays null, so SetToolTip and Remove do nothing and IsAdded reports
    // false.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;  // minimising then keeps the window on the taskbar
    m_icon = new QSystemTrayIcon(icon, this);
    connect(m_icon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // StatusNotifierItem trays (KDE, GNOME) deliver single clicks only; an XEmbed
                // tray's double click comes after its single click, so it always shows.
                if (reason == QSystemTrayIcon::Trigger)
                    emit toggleRequested();
                else if (reason == QSystemTrayIcon::DoubleClick)
                    emit showRequested();
            });
    // The same menu serves as the icon's context menu, so the tray and the tests see the same
    // actions.
    m_icon->setContextMenu(m_menu);
    m_icon->show();
}

CTrayIcon::~CTrayIcon() { Remove(); }

void CTrayIcon::SetToolTip(const QString& text) {
    if (m_icon != nullptr)
        m_icon->setToolTip(text);
}

void CTrayIcon::Remove() {
    // Deleting a null pointer does nothing, so calling Remove again, or the destructor after
    // Remove, leaves nothing to delete.
    delete m_icon;
    m_icon = nullptr;
}

}  // namespace orv
