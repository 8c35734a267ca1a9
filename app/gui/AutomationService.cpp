/*
 * Receives download requests and activation calls over D-Bus and passes them on to the main window
 * through the event loop. CreateUrlTask checks a request, bounds how many are waiting and queues
 * it for CMainFrame. Refuse logs a refusal and answers a bus caller with an error. Activate brings
 * the window forward.
 */
#include "AutomationService.h"

#include <QDBusError>
#include <QMetaObject>

#include <cstdio>

#include "MainFrame.h"
#include "QtText.h"

namespace orv {

CAutomationService::CAutomationService(CMainFrame& frame, QObject* parent)
    : QObject(parent), m_frame(frame) {}

void CAutomationService::CreateUrlTask(const QString& strUrl, const QString& strRefer,
                                       const QString& strCookie, const QString& strRequestData,
                                       int nHttpMethod) {
    TUrlTaskRequest request;
    request.strUrl = FromQString(strUrl);
    request.strRefer = FromQString(strRefer);
    request.strCookie = FromQString(strCookie);
    request.strRequestData = FromQString(strRequestData);
    request.nHttpMethod = nHttpMethod;
    // A non-empty text means the request breaks a bound, and it is refused as invalid arguments.
    const std::string error = UrlTaskRequestError(request);
    if (!error.empty()) {
        Refuse(QDBusError::errorString(QDBusError::InvalidArgs), QString::fromStdString(error));
        return;
    }
    // The window does not yet count requests still posted here, so both numbers are added;
    // otherwise a burst of calls before the loop runs could pass the limit.
    if (m_posted + m_frame.WaitingRequests() >= kMaxWaitingRequests) {
        Refuse(QDBusError::errorString(QDBusError::LimitsExceeded),
               QStringLiteral("%1 requests are already waiting for the dialog")
                   .arg(kMaxWaitingRequests));
        return;
    }
    // Queued: the dialog runs its own loop, and the caller must have its answer before it.
    ++m_posted;
    QMetaObject::invokeMethod(
        this,
        [this, request] {
            --m_posted;
            m_frame.AddUrlTaskRequest(request);
        },
        Qt::QueuedConnection);
}

void CAutomationService::Refuse(const QString& errorName, const QString& text) {
    std::fprintf(stderr, "orvanth: a CreateUrlTask request was refused: %s\n",
                 text.toLocal8Bit().constData());
    // A direct C++ call has no bus message to answer, so it is only logged.
    if (calledFromDBus())
        sendErrorReply(errorName, text);
}

void CAutomationService::Activate() {
    CMainFrame* frame = &m_frame;
    // Queued so the bus reply goes out before the window is shown; a minimized window is restored
    // rather than merely shown.
    QMetaObject::invokeMethod(
        frame,
        [frame] {
            if (frame->isMinimized())
                frame->showNormal();
            else
                frame->show();
            frame->raise();
            frame->activateWindow();
        },
        Qt::QueuedConnection);
}

}  // namespace orv
