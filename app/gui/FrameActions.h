#pragma once
// CFrameActions: the main window's menus, toolbar, keys and the list's context menu. Each
// command's action reports its identifier through commandTriggered; the window carries the
// command out. Exit arrives queued, after its menu has closed.
#include <QObject>
#include <map>

#include "logic/Commands.h"

class QAction;
class QMainWindow;
class QMenu;
class QToolBar;
class QWidget;

namespace orv {

class CFrameActions final : public QObject {
    Q_OBJECT

public:
    // Fills the window's menu bar and adds the toolbar; `list` gets the context menu and
    // the keys that belong to it (paste).
    CFrameActions(QMainWindow& window, QWidget& list);

    // The menu action of a command, or for start, stop, delete and options the toolbar's.
    QAction* Action(int id) const;
    QToolBar* ToolBar() const { return m_toolBar; }
    QMenu* TasksMenu() const { return m_tasksMenu; }
    QMenu* ViewMenu() const { return m_viewMenu; }
    // Enables the commands that act on the selection; `movable` for the move commands.
    void SetStates(const TCommandStates& states, bool movable);
    // Turns every command off for good: the window is shutting down.
    void DisableAll();

signals:
    void commandTriggered(int id);

private:
    QAction* NewAction(int id, const char* text, bool withStatusText);
    void CreateToolBar();
    void CreateMenus(QWidget& list);

    QMainWindow& m_window;
    QToolBar* m_toolBar = nullptr;
    QMenu* m_tasksMenu = nullptr;
    QMenu* m_viewMenu = nullptr;
    std::map<int, QAction*> m_actions;
};

}  // namespace orv
