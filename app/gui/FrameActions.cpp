/*
 * Builds the main window's toolbar and menus and records each command's QAction by identifier;
 * every action re-emits commandTriggered with its identifier. The constructor creates the toolbar
 * before the menus because the Tasks menu reuses the toolbar's Start, Stop and Delete actions,
 * found through m_actions. SetStates then enables the selection-dependent commands, and DisableAll
 * switches everything off at shutdown. The File menu's Options entry is a separate action kept out
 * of m_actions and found again by its object name.
 */
#include "FrameActions.h"

#include <QAbstractItemView>
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <iterator>

#include "AppIcons.h"
#include "QtText.h"

namespace orv {

CFrameActions::CFrameActions(QMainWindow& window, QWidget& list)
    : QObject(&window), m_window(window) {
    CreateToolBar();
    CreateMenus(list);
}

QAction* CFrameActions::NewAction(int id, const char* text, bool withStatusText) {
    // Parented to the window, so the window owns every action and deletes them with itself.
    auto* action = new QAction(QString::fromLatin1(text), &m_window);
    if (withStatusText)
        action->setStatusTip(ToQString(CommandStatusText(id)));
    // The queued connection makes the Exit handler run later from the event loop, after
    // QAction::triggered has returned, rather than inside the action's own signal.
    connect(action, &QAction::triggered, this, [this, id] { emit commandTriggered(id); },
            id == ID_APP_EXIT ? Qt::QueuedConnection : Qt::AutoConnection);
    // Registering the same id twice replaces the stored pointer; the earlier action still exists,
    // owned by the window.
    m_actions[id] = action;
    return action;
}

QAction* CFrameActions::Action(int id) const {
    auto found = m_actions.find(id);
    // An unregistered id gives nullptr. SetStates uses the result without a check, so every id it
    // names must have been registered before it is called.
    return found != m_actions.end() ? found->second : nullptr;
}

void CFrameActions::CreateToolBar() {
    m_toolBar = new QToolBar(QStringLiteral("Toolbar"), &m_window);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setIconSize(QSize(29, 30));
    // Hiding the toggle action keeps the toolbar out of the main window's own popup menu; the View
    // menu's Toolbar item shows and hides it instead.
    m_toolBar->toggleViewAction()->setVisible(false);
    // The buttons carry no status texts; Start, Stop and Delete also serve the Tasks menu.
    auto button = [this](TAppIcon icon, const char* text, int id, const char* tip) {
        // Unlike NewAction, a button gets an icon and a tooltip but no status text, and its
        // connection is direct.
        auto* action = new QAction(LoadAppIcon(icon), QString::fromLatin1(text), &m_window);
        action->setToolTip(QString::fromLatin1(tip));
        connect(action, &QAction::triggered, this, [this, id] { emit commandTriggered(id); });
        m_toolBar->addAction(action);
        return action;
    };
    // The New Task button is not the menu's action: ID_TASK_CREATE names the menu item.
    button(TAppIcon::NewTask, "New Task", ID_TASK_CREATE, "New task (Ctrl+N)");
    m_toolBar->addSeparator();
    // Storing the toolbar actions lets the Tasks menu add the very same objects, so one enabled
    // state and one shortcut serve both the button and the menu item.
    m_actions[ID_TASK_START] =
        button(TAppIcon::Start, "Start", ID_TASK_START, "Start the selected tasks");
    m_actions[ID_TASK_STOP] =
        button(TAppIcon::Stop, "Stop", ID_TASK_STOP, "Stop the selected tasks");
    m_toolBar->addSeparator();
    m_actions[ID_TASK_DELETE] =
        button(TAppIcon::Delete, "Delete", ID_TASK_DELETE, "Delete the selected tasks (Delete)");
    m_toolBar->addSeparator();
    m_actions[ID_OPTIONS] = button(TAppIcon::Options, "Options", ID_OPTIONS, "Options");
    m_window.addToolBar(Qt::TopToolBarArea, m_toolBar);
}

void CFrameActions::CreateMenus(QWidget& list) {
    QMenuBar* bar = m_window.menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    QAction* create = NewAction(ID_TASK_CREATE, "&New Task", true);
    create->setShortcut(QKeySequence::New);
    file->addAction(create);
    // The toolbar's Options button, reachable with the toolbar hidden too.
    auto* options = new QAction(QStringLiteral("&Options..."), &m_window);
    options->setObjectName(QStringLiteral("optionsMenuAction"));
    // Two shortcuts open the options: Ctrl+Comma and Ctrl+P.
    options->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Comma), QKeySequence(Qt::CTRL | Qt::Key_P)});
    connect(options, &QAction::triggered, this, [this] { emit commandTriggered(ID_OPTIONS); });
    file->addAction(options);
    file->addSeparator();
    QAction* exit = NewAction(ID_APP_EXIT, "E&xit", true);
    exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    file->addAction(exit);

    m_tasksMenu = bar->addMenu(QStringLiteral("&Tasks"));
    QMenu* tasks = m_tasksMenu;
    tasks->addAction(Action(ID_TASK_START));
    Action(ID_TASK_START)->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    tasks->addAction(NewAction(ID_TASK_START_NOW, "Start &Now", true));
    tasks->addAction(Action(ID_TASK_STOP));
    Action(ID_TASK_STOP)->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    tasks->addAction(Action(ID_TASK_DELETE));
    Action(ID_TASK_DELETE)->setShortcut(QKeySequence::Delete);
    tasks->addSeparator();
    QAction* open = NewAction(ID_TASK_OPEN, "&Open", true);
    // Return and the keypad's Enter both open the task.
    open->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    tasks->addAction(open);
    QAction* folder = NewAction(ID_TASK_OPEN_FOLDER, "Open &Folder", true);
    folder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    tasks->addAction(folder);
    tasks->addAction(NewAction(ID_TASK_COPY_URL, "&Copy URL", true));
    tasks->addSeparator();
    // moves and moveKeys pair up by index and must keep the same length and order; for example,
    // index 1 joins Move Up with Ctrl+Up.
    const std::pair<int, const char*> moves[] = {{ID_TASK_MOVE_TOP, "Move to &Top"},
                                                  {ID_TASK_MOVE_UP, "Move &Up"},
                                                  {ID_TASK_MOVE_DOWN, "Move &Down"},
                                                  {ID_TASK_MOVE_BOTTOM, "Move to &Bottom"}};
    const Qt::Key moveKeys[] = {Qt::Key_Home, Qt::Key_Up, Qt::Key_Down, Qt::Key_End};
    for (size_t i = 0; i < std::size(moves); ++i) {
        QAction* move = NewAction(moves[i].first, moves[i].second, true);
        move->setShortcut(QKeySequence(Qt::CTRL | moveKeys[i]));
        tasks->addAction(move);
    }
    tasks->addSeparator();
    QAction* all = NewAction(ID_TASK_SELECT_ALL, "Select &All", true);
    all->setShortcut(QKeySequence::SelectAll);
    tasks->addAction(all);

    m_viewMenu = bar->addMenu(QStringLiteral("&View"));
    QAction* toolBar = NewAction(ID_VIEW_TOOLBAR, "&Toolbar", true);
    toolBar->setCheckable(true);
    toolBar->setChecked(true);
    // The check state drives visibility directly. Both items start checked because the toolbar and
    // status bar start shown.
    connect(toolBar, &QAction::toggled, m_toolBar, &QWidget::setVisible);
    m_viewMenu->addAction(toolBar);
    QAction* statusBar = NewAction(ID_VIEW_STATUS_BAR, "&Status Bar", true);
    statusBar->setCheckable(true);
    statusBar->setChecked(true);
    connect(statusBar, &QAction::toggled, m_window.statusBar(), &QWidget::setVisible);
    m_viewMenu->addAction(statusBar);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(NewAction(ID_APP_ABOUT, "&About", true));

    // Ctrl+V belongs to the list: elsewhere (a dialog's field) it pastes text as usual.
    QAction* paste = NewAction(ID_TASK_PASTE_URL, "New Task from Clipboard", true);
    paste->setShortcut(QKeySequence::Paste);
    paste->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Added to the list rather than the window, so together with the shortcut context the key only
    // fires while focus is in the list or its children.
    list.addAction(paste);
    list.setContextMenuPolicy(Qt::CustomContextMenu);
    // The handler is bound to this object, so the connection ends when either this object or the
    // list is destroyed.
    connect(&list, &QWidget::customContextMenuRequested, this, [this, &list](const QPoint& at) {
        auto* view = qobject_cast<QAbstractItemView*>(&list);
        // An item view reports the request point in its viewport's coordinates, so the point is
        // mapped from the viewport; for any other widget it is mapped from the widget itself.
        QWidget* area = view != nullptr ? view->viewport() : &list;
        m_tasksMenu->popup(area->mapToGlobal(at));
    });
}

void CFrameActions::SetStates(const TCommandStates& states, bool movable) {
    Action(ID_TASK_START)->setEnabled(states.start);
    // Start Now shares Start's state, so both are allowed for the same selection.
    Action(ID_TASK_START_NOW)->setEnabled(states.start);
    Action(ID_TASK_STOP)->setEnabled(states.stop);
    Action(ID_TASK_DELETE)->setEnabled(states.del);
    for (int id : {ID_TASK_MOVE_TOP, ID_TASK_MOVE_UP, ID_TASK_MOVE_DOWN, ID_TASK_MOVE_BOTTOM})
        Action(id)->setEnabled(movable);
    // Open, Open Folder and Copy URL take the delete state rather than a state of their own.
    Action(ID_TASK_OPEN)->setEnabled(states.del);
    Action(ID_TASK_OPEN_FOLDER)->setEnabled(states.del);
    Action(ID_TASK_COPY_URL)->setEnabled(states.del);
}

void CFrameActions::DisableAll() {
    // The toolbar's action list includes the New Task button, which is not in m_actions, so it is
    // switched off here separately.
    for (QAction* action : m_toolBar->actions())
        action->setEnabled(false);
    for (const auto& [id, action] : m_actions)
        action->setEnabled(false);
    for (QAction* action : m_window.findChildren<QAction*>(QStringLiteral("optionsMenuAction")))
        action->setEnabled(false);
}

}  // namespace orv
