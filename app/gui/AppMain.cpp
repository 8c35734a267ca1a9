#include "AppMain.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDirIterator>
#include <QFile>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "AppIcons.h"
#include "AppLook.h"
#include "AutomationService.h"
#include "MainFrame.h"
#include "QtText.h"
#include "browser/BrowserIdentity.h"
#include "logic/InstanceLock.h"
#include "logic/Registration.h"
#include "logic/UrlCheck.h"
#include "model/DataFolder.h"
#include "model/DlEngine.h"

namespace orv {

namespace {

constexpr int kHandOverTimeoutMs = 10000;
// A holder that has the lock but has not yet written its address is still starting.
constexpr auto kOwnerWait = std::chrono::seconds(5);

void Say(const QString& text) {
    std::fprintf(stderr, "orvanth: %s\n", text.toLocal8Bit().constData());
}

QString Path(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The arguments that are URLs the "Create Task" dialog takes; the others are reported.
std::vector<QString> CommandLineUrls(const QStringList& arguments) {
    std::vector<QString> urls;
    for (const QString& argument : arguments) {
        if (CheckUrl(argument.toStdU16String()) == TUrlProblem::None)
            urls.push_back(argument);
        else
            Say(QStringLiteral("ignoring \"%1\": not an http, https or ftp URL").arg(argument));
    }
    return urls;
}

// Another instance holds the data folder: it gets our URLs and is brought to the front. It is
// called by the unique bus name it wrote into the lock file, which is right even when the
// well-known name belongs to an instance on another data folder.
int HandOver(const std::filesystem::path& dataFolder, const std::vector<QString>& urls) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString held =
        QStringLiteral("the data folder %1 is in use by another Orvanth").arg(Path(dataFolder));
    if (!bus.isConnected()) {
        Say(held + QStringLiteral(", which cannot be reached: no D-Bus session bus (%1)")
                       .arg(bus.lastError().message()));
        return 1;
    }
    std::string owner;
    const auto deadline = std::chrono::steady_clock::now() + kOwnerWait;
    while ((owner = CInstanceLock::ReadOwner(dataFolder)).empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (owner.empty()) {
        Say(held + QStringLiteral(", which has no D-Bus address in %1")
                       .arg(Path(CInstanceLock::LockFile(dataFolder))));
        return 1;
    }
    auto call = [&](const char* method, const QList<QVariant>& arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QString::fromStdString(owner), QString::fromLatin1(browser::kObjectPath),
            QString::fromLatin1(browser::kInterface), QString::fromLatin1(method));
        message.setArguments(arguments);
        const QDBusMessage reply = bus.call(message, QDBus::Block, kHandOverTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            Say(held + QStringLiteral(", which cannot be reached over D-Bus: %1")
                           .arg(reply.errorMessage()));
            return false;
        }
        return true;
    };
    for (const QString& url : urls)
        if (!call("CreateUrlTask", {url, QString(), QString(), QString(), 0}))
            return 1;
    return call("Activate", {}) ? 0 : 1;
}

// The extension as the browsers load it, copied file by file so a user's edits survive.
void CopyBrowserExtension(const std::filesystem::path& dataFolder) {
    const QString root = QStringLiteral(":/browser-extension");
    const std::filesystem::path target = dataFolder / "Config" / "browser-extension";
    QDirIterator files(root, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString source = files.next();
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray content = file.readAll();
        const QString relative = source.mid(root.size() + 1);
        WriteFileIfAbsent(target / relative.toStdString(),
                          std::string_view(content.constData(), content.size()));
    }
}

// 0 when files can be made in the folder, else why not; other faults (a folder that is
// missing, say) are not judged here: saving fails on them quietly as before.
int FolderWriteError(const std::filesystem::path& folder) {
    if (::access(folder.c_str(), W_OK) == 0)
        return 0;
    const int error = errno;
    return error == EACCES || error == EROFS || error == EPERM ? error : 0;
}

// Every write here may fail (a read-only home, say): the program runs on without it.
void WriteRegistration(const std::filesystem::path& dataFolder, bool dataFolderWritable) {
    if (IsInstalledProgram(QCoreApplication::applicationDirPath().toStdString(),
                           std::getenv("XDG_DATA_DIRS"), browser::kBusName))
        return;  // the package's files serve; copies per user would shadow them
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    const std::string host = (QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                              QString::fromLatin1(browser::kNativeHostProgram))
                                 .toStdString();
    const TRegistrationFolders folders = RegistrationFolders();
    const std::string service = DBusServiceFile(browser::kBusName, program);
    if (!service.empty())
        WriteFileIfChanged(folders.dbusServices / (std::string(browser::kBusName) + ".service"),
                           service);
    const std::string desktop = DesktopEntryFile(program);
    if (!desktop.empty())
        WriteFileIfChanged(folders.applications / "orvanth.desktop", desktop);
    QFile icon(QStringLiteral(":/orvanth-icon/orvanth.svg"));
    if (icon.open(QIODevice::ReadOnly)) {
        const QByteArray svg = icon.readAll();
        WriteFileIfChanged(folders.icons / "orvanth.svg", std::string_view(svg.constData(), svg.size()));
    }
    const std::string manifestName = std::string(browser::kNativeHostName) + ".json";
    const std::string chromium =
        ChromiumHostManifest(browser::kNativeHostName, host, browser::kChromiumExtensionId);
    WriteFileIfChanged(folders.chromiumHosts / manifestName, chromium);
    WriteFileIfChanged(folders.chromeHosts / manifestName, chromium);
    WriteFileIfChanged(folders.firefoxHosts / manifestName,
                       FirefoxHostManifest(browser::kNativeHostName, host,
                                           browser::kFirefoxExtensionId));
    if (dataFolderWritable)
        CopyBrowserExtension(dataFolder);
}

// SIGTERM (a logout, a service manager) and SIGINT close the window as the user would, so the
// tasks file is saved and the downloads are stopped in order.
int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    const ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
    (void)ignored;
}

void CloseOnSignals(CMainFrame& frame) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &frame);
    QObject::connect(notifier, &QSocketNotifier::activated, &frame, [&frame] {
        char byte = 0;
        const ssize_t ignored = ::read(g_signalPipe[0], &byte, 1);
        (void)ignored;
        frame.close();
        QCoreApplication::quit();  // also ends a dialog's loop
    });
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int RunApplication(int argc, char** argv, const TAppHooks& hooks) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvanth"));
    // The menu entry this window belongs to: the installed one, else the one written per user.
    QApplication::setDesktopFileName(
        IsInstalledProgram(QCoreApplication::applicationDirPath().toStdString(),
                           std::getenv("XDG_DATA_DIRS"), browser::kBusName)
            ? QString::fromLatin1(browser::kBusName)
            : QStringLiteral("orvanth"));
    QApplication::setWindowIcon(PaintedAppIcon(TAppIcon::Application));
    ApplyAppLook();
    if (hooks.onApplication)
        hooks.onApplication();

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    const std::vector<QString> urls = CommandLineUrls(arguments);

    const std::filesystem::path dataFolder = DataFolder();
    CAppSession::PrepareFolders(dataFolder);
    CInstanceLock lock;
    TDataAccess access = TDataAccess::ReadWrite;
    switch (lock.Acquire(dataFolder)) {
    case CInstanceLock::TState::Owned:
        if (const int error = FolderWriteError(dataFolder); error != 0) {
            Say(QStringLiteral("the data folder %1 cannot be written (%2): starting read-only, "
                               "nothing will be saved")
                    .arg(Path(dataFolder), QString::fromLocal8Bit(std::strerror(error))));
            access = TDataAccess::ReadOnly;
        }
        break;
    case CInstanceLock::TState::ReadOnly:
        // Nobody can save the task list here, so no second instance can lose tasks to this
        // one: the saved tasks are shown, and nothing is written.
        Say(QStringLiteral("cannot write %1 (%2): starting read-only, nothing will be saved")
                .arg(Path(CInstanceLock::LockFile(dataFolder)),
                     QString::fromLocal8Bit(std::strerror(lock.Errno()))));
        access = TDataAccess::ReadOnly;
        break;
    case CInstanceLock::TState::HeldByOther:
        return HandOver(dataFolder, urls);
    case CInstanceLock::TState::Failed:
        // Without the lock a second instance could not tell that this one runs, and two
        // instances saving one task list lose tasks: better not to start at all.
        Say(QStringLiteral("cannot lock %1 (%2): not starting, since another instance on this "
                           "data folder would go unnoticed")
                .arg(Path(CInstanceLock::LockFile(dataFolder)),
                     QString::fromLocal8Bit(std::strerror(lock.Errno()))));
        return 1;
    }
    WriteRegistration(dataFolder, access == TDataAccess::ReadWrite);

    CDlEngine engine;
    CMainFrame frame(engine, dataFolder, access);
    CAutomationService service(frame);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        Say(QStringLiteral("no D-Bus session bus (%1): running without automation")
                .arg(bus.lastError().message()));
    } else {
        if (!bus.registerObject(QString::fromLatin1(browser::kObjectPath), &service,
                                QDBusConnection::ExportAllSlots))
            Say(QStringLiteral("cannot export %1 on the session bus: running without automation")
                    .arg(QString::fromLatin1(browser::kObjectPath)));
        else if (!bus.registerService(QString::fromLatin1(browser::kBusName)))
            Say(QStringLiteral("the bus name %1 is taken (an Orvanth on another data folder?): "
                               "running without automation")
                    .arg(QString::fromLatin1(browser::kBusName)));
        lock.WriteOwner(bus.baseService().toStdString());
    }
    CloseOnSignals(frame);

    // Shown once the loop runs; the command line's URLs follow, one dialog after another.
    QMetaObject::invokeMethod(&frame, &QWidget::show, Qt::QueuedConnection);
    for (const QString& url : urls) {
        TUrlTaskRequest request;
        request.strUrl = FromQString(url);
        QMetaObject::invokeMethod(
            &frame, [&frame, request] { frame.AddUrlTaskRequest(request); },
            Qt::QueuedConnection);
    }
    QApplication::exec();
    return 0;
}

}  // namespace orv
