#pragma once
// CTrayIcon: the tray icon and its menu (Show, Start All, Stop All, Exit). The menu exists
// without a tray too (tests, desktops without one); the icon only where a tray is available.
// The window connects the signals; every one arrives queued, after the menu has closed.
#include <QObject>
#include <QString>

class QIcon;
class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace orv {

class CTrayIcon final : public QObject {
    Q_OBJECT

public:
    CTrayIcon(const QIcon& icon, QWidget* window);
    ~CTrayIcon() override;

    QMenu* Menu() const { return m_menu; }
    // The icon, null without a tray or after Remove.
    QSystemTrayIcon* Icon() const { return m_icon; }
    bool IsAdded() const { return m_icon != nullptr; }
    void SetToolTip(const QString& text);
    // Takes the icon off the tray (at shutdown); the menu stays.
    void Remove();

signals:
    void showRequested();
    // A single click on the icon: the window is to be shown, or hidden when it is shown.
    void toggleRequested();
    void startAllRequested();
    void stopAllRequested();
    void exitRequested();

private:
    QMenu* m_menu = nullptr;
    QSystemTrayIcon* m_icon = nullptr;
};

}  // namespace orv
