// A tour of the windows for screenshots (scripts/screenshots.sh runs it under Xvfb): the
// main window with a few real downloads from a local test server, the "Create Task" dialog
// and each page of the "Option" sheet, saved as PNG files into the folder given as the only
// argument. The data folder is $ORVANTH_HOME, which the script points at a scratch folder.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>

#include "gui/AppIcons.h"
#include "gui/CreateTaskDlg.h"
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
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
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
        Save(frame, out + "/main-window.png");

        // The details pane of a running download (map and speed graph) and of a failed one.
        frame.resize(1280, 800);
        frame.TasksView()->clearSelection();
        frame.TasksView()->topLevelItem(3)->setSelected(true);
        frame.StartSelectedTasks();
        Wait(4000);
        Save(frame, out + "/details-running.png");
        frame.TasksView()->clearSelection();
        frame.TasksView()->topLevelItem(2)->setSelected(true);
        Save(frame, out + "/details-failed.png");

        orv::TCreateTaskForm form = Form(server, "/ubuntu-24.04-desktop-amd64.iso", downloads);
        form.strRefer = u"https://releases.example.org/";
        orv::CCreateTaskDlg dialog(form, &frame);
        dialog.show();
        Save(dialog, out + "/create-task.png");
        dialog.reject();

        orv::COptionsSheet sheet(frame.Session().Options(), &frame);
        sheet.show();
        const char* pages[] = {"option-download.png", "option-network.png",
                               "option-http-ftp.png"};
        for (int page = 0; page < 3; ++page) {
            sheet.Tabs()->setCurrentIndex(page);
            Save(sheet, out + "/" + pages[page]);
        }
        sheet.reject();
        frame.close();
    }
    return 0;
}
