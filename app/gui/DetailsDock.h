#pragma once
// CDetailsDock: the details pane below the list, in a dock without a title bar, with the
// View menu's item that shows or hides it and the speed history its graph draws.
#include <QDockWidget>
#include <list>

#include "logic/TaskDetails.h"
#include "logic/TaskRows.h"

class QAction;
class QMainWindow;

namespace orv {

class CDetailsPane;

class CDetailsDock final : public QDockWidget {
    Q_OBJECT

public:
    explicit CDetailsDock(QWidget* parent = nullptr);

    CDetailsPane* Pane() const { return m_pane; }
    // The View menu's checkable "Details" item.
    QAction* ToggleAction() const { return m_toggle; }
    bool IsShown() const;
    void SetShown(bool shown);
    const CSpeedHistory& Speeds() const { return m_speeds; }

    // Shows the task (null: nothing) while the pane is shown.
    void ShowTask(CTask* task, bool queued, const TErrorTextSource& errorText);
    // One speed sample of the tasks (see SampleSpeeds).
    void Sample(const std::list<CTask*>& tasks);
    void Forget(CTask* task) { m_speeds.Forget(task); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The pane shrinks to two fifths of the window's height at most, so the list keeps its rows.
    void GiveWay(QMainWindow* window);

signals:
    // The pane was shown or hidden by its menu item: the current task is to be shown.
    void shownChanged();

private:
    CDetailsPane* m_pane = nullptr;
    QAction* m_toggle = nullptr;
    CSpeedHistory m_speeds;
};

}  // namespace orv
