#include "DetailsDock.h"

#include <QAction>
#include <QPushButton>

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
