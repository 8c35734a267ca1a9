#pragma once
// CListOrganiser: the bar above the task list that picks which rows are shown (All,
// Downloading, Queued, Completed, Failed, Stopped, each with its count) and the search box
// that filters by name and URL; and the View menu's items for readable texts and the
// "Folder" column. The rules are logic/TaskFilter.h and logic/ReadableTexts.h; the window
// asks this bar for the rows to show on each refresh.
#include <QWidget>
#include <array>
#include <list>

#include "logic/ReadableTexts.h"
#include "logic/SettingsFile.h"
#include "logic/TaskFilter.h"

class QAction;
class QLineEdit;
class QToolButton;

namespace orv {

class CTasksView;

class CListOrganiser final : public QWidget {
    Q_OBJECT

public:
    CListOrganiser(CTasksView& view, QWidget* parent = nullptr);

    // The tasks to show, of `ordered` (the rows' order), by the filter and the search; the
    // counts beside the filters are updated on the way.
    std::list<CTask*> Shown(const std::list<CTask*>& ordered, const TQueuedTest& isQueued);
    TTaskFilter Filter() const { return m_filter; }
    void SetFilter(TTaskFilter filter);
    QString Search() const;
    void SetSearch(const QString& text);
    bool Readable() const;
    // Rewrites a row in readable units while the view option is on (see MakeRowTextsReadable).
    void AdjustRow(CTask& task, TRowContent& content, bool queued,
                   const TErrorTextSource& errorText) const;

    QAction* ReadableAction() const { return m_readable; }
    QAction* FolderColumnAction() const { return m_folderColumn; }
    // Focuses the search box (Ctrl+F).
    QAction* FindAction() const { return m_find; }
    QToolButton* FilterButton(TTaskFilter filter) const;
    QLineEdit* SearchBox() const { return m_search; }

    // The view options kept in the settings file: readable texts and the "Folder" column.
    void Load(const CSettingsFile& settings);
    void Save(CSettingsFile& settings) const;

signals:
    // The rows to show or their texts changed: the window refreshes them.
    void changed();
    // A remembered view option changed: the window saves its settings.
    void optionsChanged();

private:
    CTasksView& m_view;
    TTaskFilter m_filter = TTaskFilter::All;
    std::array<QToolButton*, kTaskFilterCount> m_buttons{};
    QLineEdit* m_search = nullptr;
    QAction* m_readable = nullptr;
    QAction* m_folderColumn = nullptr;
    QAction* m_find = nullptr;
};

}  // namespace orv
