#pragma once
// Showing a downloaded file in the desktop's file manager. Where a file manager offers
// org.freedesktop.FileManager1 on the session bus (running, or startable by the bus), it is
// asked to open the folder with the file selected (ShowItems); otherwise, or when that call
// fails, the folder is opened by the desktop's handler for folders. A failure of both is
// reported through `failed`, never silently dropped.
#include <QDBusConnection>
#include <QString>
#include <functional>
#include <optional>

class QObject;

namespace orv {

class CFileManager {
public:
    // Opens a folder; returns whether the desktop took the request (QDesktopServices by
    // default, replaced in tests).
    using TFolderOpener = std::function<bool(const QString& folder)>;

    CFileManager();
    // Another bus than the session bus (tests).
    void SetBus(const QDBusConnection& bus) { m_bus = bus; }
    void SetFolderOpener(TFolderOpener opener) { m_openFolder = std::move(opener); }

    // Shows `file` selected in its folder, or the folder itself. The file manager's answer
    // arrives later: `failed` gets the message for the user when nothing could be shown;
    // `context` ends the wait when it is destroyed first.
    void ShowFile(const QString& file, QObject* context,
                  const std::function<void(const QString& message)>& failed);

private:
    QDBusConnection Bus() const;
    bool HasFileManager(QDBusConnection& bus) const;
    void OpenFolder(const QString& file, const std::function<void(const QString&)>& failed);

    std::optional<QDBusConnection> m_bus;
    TFolderOpener m_openFolder;
};

}  // namespace orv
