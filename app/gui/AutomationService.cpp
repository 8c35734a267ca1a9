#include "AutomationService.h"

#include <QMetaObject>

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
    // Queued: the dialog runs its own loop, and the caller must have its answer before it.
    CMainFrame* frame = &m_frame;
    QMetaObject::invokeMethod(
        frame, [frame, request] { frame->AddUrlTaskRequest(request); }, Qt::QueuedConnection);
}

void CAutomationService::Activate() {
    CMainFrame* frame = &m_frame;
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
