#include "DetailsDock.h"

#include <QAction>
#include <QEvent>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include "DetailsPane.h"
#include "logic/WindowRules.h"
#include "model/UrlTask.h"
#include "orvanth.h"

namespace orv {

CDetailsDock::CDetailsDock(QWidget* parent) : QDockWidget(QStringLiteral("Details"), parent) {
    setObjectName(QStringLiteral("detailsDock"));
    // A fixed pane below the list (its height can be dragged): no title bar, no floating.
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    setTitleBarWidget(new QWidget(this));
    m_pane = new CDetailsPane(this);
    setWidget(m_pane);
    // The window made smaller (a smaller screen, a bigger scale): the pane gives way first,
    // down to two fifths of the window's height, so the list keeps its rows.
    if (auto* window = qobject_cast<QMainWindow*>(parent))
        window->installEventFilter(this);

    m_toggle = new QAction(QStringLiteral("&Details"), this);
    m_toggle->setObjectName(QStringLiteral("detailsAction"));
    m_toggle->setStatusTip(QStringLiteral("Show or hide the details of the current task"));
    m_toggle->setCheckable(true);
    m_toggle->setChecked(true);
    connect(m_toggle, &QAction::toggled, this, [this](bool on) {
        setVisible(on);
        emit shownChanged();
    });
}

bool CDetailsDock::eventFilter(QObject* watched, QEvent* event) {
    auto* window = qobject_cast<QMainWindow*>(watched);
    if (window != nullptr && event->type() == QEvent::Resize)
        GiveWay(window);
    // A restored window state lays the docks out only once the window is shown, with the
    // heights of the screen it was saved on.
    if (window != nullptr && event->type() == QEvent::Show)
        QTimer::singleShot(0, this, [this, window] { GiveWay(window); });
    return QDockWidget::eventFilter(watched, event);
}

void CDetailsDock::GiveWay(QMainWindow* window) {
    const int most = window->height() * 2 / 5;
    if (isVisible() && height() > most && most > 0)
        window->resizeDocks({this}, {most}, Qt::Vertical);
}

bool CDetailsDock::IsShown() const { return m_toggle->isChecked(); }

void CDetailsDock::SetShown(bool shown) {
    m_toggle->setChecked(shown);
    setVisible(shown);
}

void CDetailsDock::ShowTask(CTask* current, bool queued, const TErrorTextSource& errorText) {
    if (!IsShown())
        return;
    auto* task = dynamic_cast<CUrlTask*>(current);
    if (task == nullptr) {
        m_pane->ShowNothing();
        return;
    }
    const TTaskDetails details = ComputeTaskDetails(*task, queued, errorText);
    std::vector<uint8_t> cells(CProgressMapWidget::kCells);
    const int32_t got = task->GetProgressMap(cells.data(), static_cast<int32_t>(cells.size()));
    const bool completed = task->CachedState() == DL_STATE_COMPLETED;
    cells = ProgressCellsToShow(std::move(cells), got, completed, task->DownloadInfo().nFileSize);
    m_pane->ShowDetails(details, cells, m_speeds.Samples(task), m_speeds.Capacity());
    m_pane->OpenButton()->setEnabled(completed);
}

void CDetailsDock::Sample(const std::list<CTask*>& tasks) { SampleSpeeds(m_speeds, tasks); }

}  // namespace orv
