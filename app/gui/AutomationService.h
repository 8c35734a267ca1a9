#pragma once
// The application's automation object on the D-Bus session bus (interface
// net.pelldrom.IOrvanth at /Orvanth). CreateUrlTask hands a download request to the main
// window, which shows it in a "Create Task" dialog for the user to confirm: nothing downloads
// from a call alone. The call only queues the request and returns at once, never failing.
#include <QObject>
#include <QString>

namespace orv {

class CMainFrame;

class CAutomationService final : public QObject {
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
    CMainFrame& m_frame;
};

}  // namespace orv
