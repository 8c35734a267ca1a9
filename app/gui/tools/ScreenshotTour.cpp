// A tour of the windows for screenshots (scripts/screenshots.sh runs it under Xvfb): the
// main window with a few real downloads from a local test server, the details pane, the
// "Create Task" dialog, the delete confirmation, each page of the "Option" sheet and the
// about box, saved as PNG files into the folder given as the first argument. A second
// argument is added to every file name ("-2x", "-dark"), for the runs at another scale or in
// the dark look (ORVANTH_DARK=1). The data folder is $ORVANTH_HOME, which the script points
// at a scratch folder.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QRegularExpression>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <functional>

#include "gui/AppIcons.h"
#include "gui/AppLook.h"
#include "gui/CreateTaskDlg.h"
#include "gui/DeleteTasksDlg.h"
#include "gui/ListOrganiser.h"
#include "gui/MainFrame.h"
#include "gui/OptionsSheet.h"
#include "gui/TasksView.h"
#include "model/DataFolder.h"
#include "model/DlEngine.h"
#include "support/HttpTestServer.h"

namespace {

void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Grabs the window from the X server, as a user would see it.
void Save(QWidget& window, const QString& file) {
    Wait(400);
    // The offscreen platform has no real screen to read: the window paints itself instead
    // (at its device pixel ratio, for HiDPI pictures with QT_SCALE_FACTOR=2).
    const QPixmap shot = QGuiApplication::platformName() == QStringLiteral("offscreen")
                             ? window.grab()
                             : window.screen()->grabWindow(window.winId());
    if (!shot.save(file))
        std::fprintf(stderr, "could not save %s\n", qPrintable(file));
}

// A modal window (opened by `open`, which returns when it is closed) is saved, then closed.
void SaveModal(const QString& file, const std::function<void()>& open) {
    QTimer::singleShot(200, [file] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            std::fprintf(stderr, "no window to save as %s\n", qPrintable(file));
            return;
        }
        Save(*modal, file);
        modal->close();
    });
    open();
}

// "HTTP/FTP" -> "http-ftp"
QString FileNamePart(QString title) {
    title.remove(QLatin1Char('&'));
    return title.toLower()
        .replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"))
        .remove(QRegularExpression(QStringLiteral("^-+|-+$")));
}

orv::TCreateTaskForm Form(const orv::test::CHttpTestServer& server, const char* target,
                          const std::filesystem::path& folder) {
    orv::TCreateTaskForm form = orv::NewCreateTaskForm(folder.u16string());
    form.strUrl = QString::fromStdString(server.Url(target)).toStdU16String();
    return form;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setWindowIcon(orv::PaintedAppIcon(orv::TAppIcon::Application));
    orv::ApplyAppLook();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder> [file name suffix]\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString suffix = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    auto file = [&](const QString& name) { return out + "/" + name + suffix + ".png"; };
    QDir().mkpath(out);

    orv::test::CHttpTestServer server;
    orv::test::THttpRoute slow;
    slow.size = 64 << 20;
    slow.dripBytes = 8192;
    slow.dripDelayMs = 50;
    server.SetRoute("/ubuntu-24.04-desktop-amd64.iso", slow);
    slow.seed = 2;
    server.SetRoute("/podcast-episode-112.mp3", slow);
    orv::test::THttpRoute small;
    small.size = 180000;
    server.SetRoute("/release-notes.pdf", small);

    const std::filesystem::path home = orv::DataFolder();
    orv::CAppSession::PrepareFolders(home);
    const std::filesystem::path downloads = home / "Downloads";
    orv::CDlEngine engine;
    {
        orv::CMainFrame frame(engine, home);
        frame.resize(1280, 800);
        frame.show();
        orv::TOption option;
        option.nRetryTimes = 0;  // so that the missing file fails at once
        frame.ApplyOptionsSheet(option);
        frame.CreateTaskFromDialog(Form(server, "/podcast-episode-112.mp3", downloads));
        frame.CreateTaskFromDialog(Form(server, "/old-archive.zip", downloads));  // 404
        frame.CreateTaskFromDialog(Form(server, "/release-notes.pdf", downloads));
        frame.CreateTaskFromDialog(Form(server, "/ubuntu-24.04-desktop-amd64.iso", downloads));
        Wait(2500);
        frame.TasksView()->topLevelItem(3)->setSelected(true);
        frame.StopSelectedTasks();
        frame.TasksView()->clearSelection();
        frame.TasksView()->topLevelItem(0)->setSelected(true);
        Wait(2500);
        Save(frame, file(QStringLiteral("main-window")));

        // The details pane of a running download (map and speed graph) and of a failed one.
        frame.TasksView()->clearSelection();
        frame.TasksView()->topLevelItem(3)->setSelected(true);
        frame.StartSelectedTasks();
        Wait(4000);
        Save(frame, file(QStringLiteral("details-running")));
        frame.TasksView()->clearSelection();
        frame.TasksView()->topLevelItem(2)->setSelected(true);
        Save(frame, file(QStringLiteral("details-failed")));

        // The list options: readable texts with the Folder column, a filter, and the window
        // at the smallest screen it must fit (640x400, or 1280x800 at twice the scale).
        frame.ListOrganiser()->ReadableAction()->trigger();
        frame.ListOrganiser()->FolderColumnAction()->trigger();
        Wait(1200);
        Save(frame, file(QStringLiteral("main-window-readable")));
        frame.ListOrganiser()->SetFilter(orv::TTaskFilter::Downloading);
        Wait(1200);
        Save(frame, file(QStringLiteral("main-window-filtered")));
        frame.ListOrganiser()->SetFilter(orv::TTaskFilter::All);
        frame.ListOrganiser()->FolderColumnAction()->trigger();
        frame.resize(640, 400);
        Wait(1200);
        Save(frame, file(QStringLiteral("main-window-small")));
        frame.ListOrganiser()->ReadableAction()->trigger();
        frame.resize(1280, 800);

        orv::TCreateTaskForm form = Form(server, "/ubuntu-24.04-desktop-amd64.iso", downloads);
        form.strRefer = u"https://releases.example.org/";
        orv::CCreateTaskDlg dialog(form, &frame);
        dialog.show();
        Save(dialog, file(QStringLiteral("create-task")));
        dialog.reject();

        {
            orv::CDeleteTasksDlg confirm(
                {u"podcast-episode-112.mp3", u"release-notes.pdf"}, true, true, &frame);
            confirm.show();
            Save(confirm, file(QStringLiteral("delete-tasks")));
            confirm.reject();
        }

        orv::COptionsSheet sheet(frame.Session().Options(), frame.Session().QueueSettings(),
                                 &frame);
        sheet.show();
        for (int page = 0; page < sheet.Tabs()->count(); ++page) {
            sheet.Tabs()->setCurrentIndex(page);
            Save(sheet, file(QStringLiteral("option-") +
                             FileNamePart(sheet.Tabs()->tabText(page))));
        }
        sheet.reject();

        for (QAction* action : frame.findChildren<QAction*>()) {
            if (action->text() == QStringLiteral("&About")) {
                SaveModal(file(QStringLiteral("about")), [action] { action->trigger(); });
                break;
            }
        }
        frame.close();
    }
    return 0;
}
