// The test harness: exactly the program's start-up and run, plus what end-to-end tests need to
// see and drive the "Create Task" dialogs. Never part of the program itself.
//   ORVANTH_TEST_DIALOG_LOG      every dialog, when shown, appends one JSON line
//                                {"url","referer","cookie","data","method","folder"} to it
//   ORVANTH_TEST_SAVE_DIR        the dialog's save folder is set to it first
//   ORVANTH_TEST_DIALOG_ACCEPT   "1": the dialog is then confirmed (the task is created)
#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>

#include "gui/AppMain.h"
#include "gui/CreateTaskDlg.h"
#include "gui/QtText.h"

namespace {

class CDialogRecorder final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            auto* dialog = qobject_cast<orv::CCreateTaskDlg*>(watched);
            if (dialog != nullptr && !dialog->property("orvanthRecorded").toBool()) {
                dialog->setProperty("orvanthRecorded", true);
                Record(*dialog);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static void Record(orv::CCreateTaskDlg& dialog) {
        auto* savePath = dialog.findChild<QLineEdit*>(QStringLiteral("savePath"));
        const QString saveDir = qEnvironmentVariable("ORVANTH_TEST_SAVE_DIR");
        if (savePath != nullptr && !saveDir.isEmpty())
            savePath->setText(saveDir);
        const orv::TCreateTaskForm& form = dialog.Form();
        QJsonObject line;
        line[QStringLiteral("url")] = orv::ToQString(form.strUrl);
        line[QStringLiteral("referer")] = orv::ToQString(form.strRefer);
        line[QStringLiteral("cookie")] = orv::ToQString(form.strCookie);
        line[QStringLiteral("data")] = orv::ToQString(form.strRequestData);
        line[QStringLiteral("method")] = form.nHttpMethod;
        line[QStringLiteral("folder")] = savePath != nullptr ? savePath->text() : QString();
        const QString logPath = qEnvironmentVariable("ORVANTH_TEST_DIALOG_LOG");
        if (!logPath.isEmpty()) {
            QFile log(logPath);
            if (log.open(QIODevice::WriteOnly | QIODevice::Append))
                log.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
        }
        if (qEnvironmentVariable("ORVANTH_TEST_DIALOG_ACCEPT") == QLatin1String("1"))
            QMetaObject::invokeMethod(&dialog, "accept", Qt::QueuedConnection);
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    orv::TAppHooks hooks;
    hooks.onApplication = [] { qApp->installEventFilter(new CDialogRecorder(qApp)); };
    return orv::RunApplication(argc, argv, hooks);
}
