/*
 * Shows a downloaded file in the desktop's file manager, or failing that opens its folder.
 * ShowFile first checks that the bus, which is the session bus unless SetBus gave another, is
 * connected and offers the FileManager1 name. If not, the folder opener runs at once. Otherwise
 * ShowItems is sent without waiting for it, and the watcher's handler, run in `context`, falls
 * back to the folder opener only when the call ended in an error.
 */
#include "FileManager.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace orv {

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");

}  // namespace

// The default opener passes the folder to the desktop's URL handler as a file URL; SetFolderOpener
// replaces it.
CFileManager::CFileManager()
    : m_openFolder([](const QString& folder) {
          return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
      }) {}

QDBusConnection CFileManager::Bus() const {
    // Without SetBus, the session bus is fetched again on every call.
    return m_bus ? *m_bus : QDBusConnection::sessionBus();
}

bool CFileManager::HasFileManager(QDBusConnection& bus) const {
    QDBusConnectionInterface* names = bus.interface();
    if (names == nullptr)
        return false;
    // A running owner of the name is used directly; a name the bus can start on demand also
    // counts, so a file manager that is not running yet is still asked.
    if (names->isServiceRegistered(kService).value())
        return true;
    const QDBusReply<QStringList> activatable = names->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(kService);
}

void CFileManager::OpenFolder(const QString& file,
                              const std::function<void(const QString&)>& failed) {
    const QString folder = QFileInfo(file).absolutePath();
    if (!m_openFolder(folder) && failed)
        failed(QStringLiteral("The folder \"%1\" could not be opened: no program to open "
                              "folders was found.")
                   .arg(folder));
}

void CFileManager::ShowFile(const QString& file, QObject* context,
                            const std::function<void(const QString&)>& failed) {
    QDBusConnection bus = Bus();
    if (!bus.isConnected() || !HasFileManager(bus)) {
        OpenFolder(file, failed);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/FileManager1"), kService,
        QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)} << QString();
    // The call times out after 10000 ms. The watcher is a child of `context`, so destroying
    // `context` first deletes the watcher and the answer is dropped.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000), context);
    // The opener is copied into the handler, so a later SetFolderOpener does not change what a
    // pending answer falls back to.
    const TFolderOpener opener = m_openFolder;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [opener, file, failed](QDBusPendingCallWatcher* done) {
                         done->deleteLater();
                         if (!done->isError())
                             return;
                         // A file manager that refused still leaves the folder to open.
                         const QString folder = QFileInfo(file).absolutePath();
                         if (!opener(folder) && failed)
                             failed(QStringLiteral("The folder \"%1\" could not be opened: %2")
                                        .arg(folder, done->error().message()));
                     });
}

}  // namespace orv
