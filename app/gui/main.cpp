// The program: prepares the data folder, opens the main window over the download engine and
// runs until the window is closed. The command line is ignored (Qt's own options aside).
#include <QApplication>

#include "AppIcons.h"
#include "MainFrame.h"
#include "model/DataFolder.h"
#include "model/DlEngine.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("orvanth"));
    QApplication::setDesktopFileName(QStringLiteral("orvanth"));
    QApplication::setWindowIcon(orv::PaintedAppIcon(orv::TAppIcon::Application));

    const std::filesystem::path dataFolder = orv::DataFolder();
    orv::CAppSession::PrepareFolders(dataFolder);
    orv::CDlEngine engine;
    orv::CMainFrame frame(engine, dataFolder);
    // Shown once the loop runs, as the window posts to itself after its creation.
    QMetaObject::invokeMethod(&frame, &QWidget::show, Qt::QueuedConnection);
    QApplication::exec();
    return 0;
}
