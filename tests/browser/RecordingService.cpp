// The application's stand-in as a program, for the browser test on a private bus: owns the
// application's bus name and logs each request to the file named by ORVANTH_TEST_DIALOG_LOG.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include <cstdio>

#include "BrowserIdentity.h"
#include "RecordingObject.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    orv::test::CRecordingObject recorder(qEnvironmentVariable("ORVANTH_TEST_DIALOG_LOG"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.registerObject(orv::browser::kObjectPath, &recorder,
                            QDBusConnection::ExportAllSlots) ||
        !bus.registerService(orv::browser::kBusName)) {
        std::fprintf(stderr, "recorder: could not claim the bus name\n");
        return 1;
    }
    // A test that dies before it stops us must not leave us behind for long.
    QTimer::singleShot(180 * 1000, &app, &QCoreApplication::quit);
    return app.exec();
}
