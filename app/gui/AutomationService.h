#pragma once
// The application's automation object on the D-Bus session bus (interface
// net.pelldrom.IOrvanth at /Orvanth). CreateUrlTask hands a download request to the main
// window, which shows it in a "Create Task" dialog for the user to confirm: nothing downloads
// from a call alone. The call only queues the request and returns at once; it fails only for
// a request over the bounds of CreateTaskForm.h (a field too long, too many waiting).
#include <QDBusContext>
#include <QObject>
#include <QString>

#include <cstddef>

namespace orv {

class CMainFrame;

class CAutomationService final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.pelldrom.IOrvanth")

public:
    explicit CAutomationService(CMainFrame& frame, QObject* parent = nullptr);

public slots:
    void CreateUrlTask(const QString& strUrl, const QString& strRefer, const QString& strCookie,
                       const QString& strRequestData, int nHttpMethod);
    // Shows the main window and brings it to the front (a second start hands over to us).
    void Activate();

private:
    // An error answer to the caller on the bus (a direct call just drops the request).
    void Refuse(const QString& errorName, const QString& text);

    CMainFrame& m_frame;
    size_t m_posted = 0;  // accepted, not yet in the window's queue
};

}  // namespace orv
