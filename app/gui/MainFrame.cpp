#include "MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHeaderView>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStandardPaths>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "AppIcons.h"
#include "CreateTaskDlg.h"
#include "DeleteTasksDlg.h"
#include "DetailsPane.h"
#include "DesktopNotifier.h"
#include "OptionsSheet.h"
#include "QtText.h"
#include "TasksView.h"
#include "logic/AppTexts.h"
#include "logic/TaskActions.h"
#include "logic/ListGlance.h"
#include "model/UrlTask.h"
#include "logic/UrlCheck.h"
#include "orvanth.h"

namespace orv {

namespace {

constexpr int kRefreshIntervalMs = 1000;
constexpr int kErrorTextCapacity = 512;
constexpr int32_t kStateCompleted = DL_STATE_COMPLETED;

// The window's keys in the settings file.
constexpr const char* kKeyGeometry = "window.geometry";  // x,y,width,height (not maximised)
constexpr const char* kKeyMaximized = "window.maximized";
constexpr const char* kKeyWindowState = "window.state";  // the pane's size, base64
constexpr const char* kKeyColumnWidths = "view.columnWidths";
constexpr const char* kKeyDetails = "view.details";
constexpr const char* kKeyLastSaveFolder = "folder.lastSave";

std::u16string EngineErrorText(int32_t code) {
    char16_t buffer[kErrorTextCapacity + 1] = {};
    int32_t count = DlGetErrorText(code, buffer, kErrorTextCapacity);
    if (count < 0)
        count = 0;
    if (count > kErrorTextCapacity)
        count = kErrorTextCapacity;
    return std::u16string(buffer, static_cast<size_t>(count));
}

}  // namespace

CMainFrame::CMainFrame(IDownloadEngine& engine, std::filesystem::path dataFolder,
                       TDataAccess access, QWidget* parent)
    : QMainWindow(parent), m_session(engine, std::move(dataFolder), access) {
    m_session.Open();
    setWindowTitle(m_session.IsReadOnly()
                       ? ToQString(kFrameTitle) + QStringLiteral(" (read-only)")
                       : ToQString(kFrameTitle));
    setWindowIcon(PaintedAppIcon(TAppIcon::Application));
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    m_view = new CTasksView(this);
    setCentralWidget(m_view);
    connect(m_view, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::UpdateCommandStates);
    connect(m_view, &CTasksView::taskActivated, this, &CMainFrame::OpenTask);
    CreateTaskActions();
    CreateDetailsPane();
    RefreshRows();
    UpdateCommandStates();
    m_watch.Seed(m_session.Manager().Tasks());
    m_notifier = new CDesktopNotifier(this);
    setAcceptDrops(true);
    CreateTrayMenu();
    CreateTrayIcon();
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CMainFrame::OnTimer);
    m_timer->start(kRefreshIntervalMs);
    resize(1000, 560);
    RestoreWindowSettings();
    // Once the loop runs, so that it appears over the window, and without waiting for an
    // answer: the program goes on meanwhile.
    if (!m_session.StartupNotice().empty())
        QTimer::singleShot(0, this, &CMainFrame::ShowStartupNotice);
}

void CMainFrame::ShowStartupNotice() {
    if (m_shutDown || m_noticeBox != nullptr)
        return;
    m_noticeBox = new QMessageBox(QMessageBox::Warning, ToQString(kFrameTitle),
                                  ToQString(m_session.StartupNotice()), QMessageBox::Ok, this);
    m_noticeBox->setObjectName(QStringLiteral("startupNotice"));
    m_noticeBox->setWindowModality(Qt::NonModal);
    m_noticeBox->show();
}

CMainFrame::~CMainFrame() { Shutdown(); }

QAction* CMainFrame::NewAction(int id, const char* text, bool withStatusText) {
    auto* action = new QAction(QString::fromLatin1(text), this);
    if (withStatusText)
        action->setStatusTip(ToQString(CommandStatusText(id)));
    m_actions[id] = action;
    return action;
}

QAction* CMainFrame::Action(int id) const {
    auto found = m_actions.find(id);
    return found != m_actions.end() ? found->second : nullptr;
}

void CMainFrame::CreateMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* create = NewAction(ID_TASK_CREATE, "&New Task", true);
    connect(create, &QAction::triggered, this, [this] { ShowCreateTaskDialog(NewTaskForm()); });
    file->addAction(create);
    file->addSeparator();
    QAction* exit = NewAction(ID_APP_EXIT, "E&xit", true);
    connect(exit, &QAction::triggered, this, &CMainFrame::RequestExit, Qt::QueuedConnection);
    file->addAction(exit);
    CreateTasksMenu();

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* toolBar = NewAction(ID_VIEW_TOOLBAR, "&Toolbar", true);
    toolBar->setCheckable(true);
    toolBar->setChecked(true);
    connect(toolBar, &QAction::toggled, this, [this](bool on) { m_toolBar->setVisible(on); });
    view->addAction(toolBar);
    QAction* statusBarAction = NewAction(ID_VIEW_STATUS_BAR, "&Status Bar", true);
    statusBarAction->setCheckable(true);
    statusBarAction->setChecked(true);
    connect(statusBarAction, &QAction::toggled, this,
            [this](bool on) { statusBar()->setVisible(on); });
    view->addAction(statusBarAction);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = NewAction(ID_APP_ABOUT, "&About", true);
    connect(about, &QAction::triggered, this, &CMainFrame::ShowAboutBox);
    help->addAction(about);
}

void CMainFrame::CreateTasksMenu() {
    // Filled by CreateTaskActions once the toolbar's actions and the list exist.
    m_tasksMenu = menuBar()->addMenu(QStringLiteral("&Tasks"));
}

void CMainFrame::CreateTaskActions() {
    QMenu* tasks = m_tasksMenu;
    tasks->addAction(Action(ID_TASK_START));
    tasks->addAction(Action(ID_TASK_STOP));
    tasks->addAction(Action(ID_TASK_DELETE));
    Action(ID_TASK_DELETE)->setShortcut(QKeySequence::Delete);
    tasks->addSeparator();
    QAction* open = NewAction(ID_TASK_OPEN, "&Open", true);
    open->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    connect(open, &QAction::triggered, this, [this] { OpenSelectedTask(false); });
    tasks->addAction(open);
    QAction* folder = NewAction(ID_TASK_OPEN_FOLDER, "Open &Folder", true);
    folder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    connect(folder, &QAction::triggered, this, [this] { OpenSelectedTask(true); });
    tasks->addAction(folder);
    QAction* copy = NewAction(ID_TASK_COPY_URL, "&Copy URL", true);
    connect(copy, &QAction::triggered, this, &CMainFrame::CopySelectedUrls);
    tasks->addAction(copy);
    tasks->addSeparator();
    QAction* up = NewAction(ID_TASK_MOVE_UP, "Move &Up", true);
    connect(up, &QAction::triggered, this, [this] { MoveSelectedTasks(true); });
    tasks->addAction(up);
    QAction* down = NewAction(ID_TASK_MOVE_DOWN, "Move &Down", true);
    connect(down, &QAction::triggered, this, [this] { MoveSelectedTasks(false); });
    tasks->addAction(down);
    tasks->addSeparator();
    QAction* all = NewAction(ID_TASK_SELECT_ALL, "Select &All", true);
    all->setShortcut(QKeySequence::SelectAll);
    connect(all, &QAction::triggered, m_view, &QAbstractItemView::selectAll);
    tasks->addAction(all);

    Action(ID_TASK_CREATE)->setShortcut(QKeySequence::New);
    // Ctrl+V belongs to the list: elsewhere (a dialog's field) it pastes text as usual.
    QAction* paste = NewAction(ID_TASK_PASTE_URL, "New Task from Clipboard", true);
    paste->setShortcut(QKeySequence::Paste);
    paste->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(paste, &QAction::triggered, this, &CMainFrame::PasteUrl);
    m_view->addAction(paste);

    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        m_tasksMenu->popup(m_view->viewport()->mapToGlobal(at));
    });

    // Tooltips for the toolbar buttons, in their order.
    static const char* const kTips[] = {"New task (Ctrl+N)", "Start the selected tasks",
                                        "Stop the selected tasks",
                                        "Delete the selected tasks (Delete)", "Options"};
    int tip = 0;
    for (QAction* action : m_toolBar->actions()) {
        if (!action->isSeparator() && tip < static_cast<int>(std::size(kTips)))
            action->setToolTip(QString::fromLatin1(kTips[tip++]));
    }
}

void CMainFrame::CreateToolBar() {
    m_toolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setIconSize(QSize(29, 30));
    m_toolBar->toggleViewAction()->setVisible(false);
    // The buttons carry no status texts; Start, Stop and Delete also serve the Tasks menu.
    auto button = [this](TAppIcon icon, const char* text, auto slot) {
        auto* action = new QAction(LoadAppIcon(icon), QString::fromLatin1(text), this);
        connect(action, &QAction::triggered, this, slot);
        m_toolBar->addAction(action);
        return action;
    };
    button(TAppIcon::NewTask, "New Task", [this] { ShowCreateTaskDialog(NewTaskForm()); });
    m_toolBar->addSeparator();
    m_actions[ID_TASK_START] =
        button(TAppIcon::Start, "Start", &CMainFrame::StartSelectedTasks);
    m_actions[ID_TASK_STOP] = button(TAppIcon::Stop, "Stop", &CMainFrame::StopSelectedTasks);
    m_toolBar->addSeparator();
    m_actions[ID_TASK_DELETE] =
        button(TAppIcon::Delete, "Delete", &CMainFrame::DeleteSelectedTasks);
    m_toolBar->addSeparator();
    m_actions[ID_OPTIONS] = button(TAppIcon::Options, "Options", &CMainFrame::ShowOptionsSheet);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
}

void CMainFrame::CreateStatusBar() {
    // A normal status-bar widget: menu status texts cover it while an item is highlighted.
    m_ready = new QLabel(QStringLiteral("Ready"), this);
    statusBar()->addWidget(m_ready, 1);
    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("totals"));
    statusBar()->addPermanentWidget(m_totals);
}

void CMainFrame::CreateTrayIcon() {
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;  // minimising then keeps the window on the taskbar
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason != QSystemTrayIcon::DoubleClick)
                    return;
                showNormal();
                raise();
                activateWindow();
            });
    m_tray->setContextMenu(m_trayMenu);
    m_tray->setToolTip(TrayToolTip());
    m_tray->show();
}

QString CMainFrame::DefaultSaveFolder() const {
    if (!m_session.AppSettings().saveFolder.empty())
        return ToQString(m_session.AppSettings().saveFolder);
    const std::string last = m_session.Settings().Get(kKeyLastSaveFolder);
    std::error_code error;
    if (!last.empty() && std::filesystem::is_directory(last, error))
        return QString::fromStdString(last);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return folder;
}

void CMainFrame::RefreshRows() {
    if (m_shutDown)
        return;
    TListTotals totals;
    orv::RefreshRows(*m_view, ShownOrder(), EngineErrorText,
                     [this](CTask* task) { return m_session.Queue().IsQueued(task); }, &totals);
    const QString summary = ToQString(TotalsText(totals));
    if (m_totals->text() != summary)
        m_totals->setText(summary);
    UpdateCommandStates();
    UpdateDetails();
}

void CMainFrame::UpdateCommandStates() {
    if (m_shutDown)
        return;
    const TCommandStates states = ComputeCommandStates(m_view->GetSelectedTasks());
    Action(ID_TASK_START)->setEnabled(states.start);
    Action(ID_TASK_STOP)->setEnabled(states.stop);
    Action(ID_TASK_DELETE)->setEnabled(states.del);
    // While sorted, a move would change only the hidden list order: nothing would be seen.
    const bool movable = states.del && m_view->SortDirection() == TSortDirection::None;
    Action(ID_TASK_MOVE_UP)->setEnabled(movable);
    Action(ID_TASK_MOVE_DOWN)->setEnabled(movable);
    Action(ID_TASK_OPEN)->setEnabled(states.del);
    Action(ID_TASK_OPEN_FOLDER)->setEnabled(states.del);
    Action(ID_TASK_COPY_URL)->setEnabled(states.del);
}

void CMainFrame::OnTimer() {
    m_session.DispatchQueue();  // downloads that ended since the last tick free their places
    SampleSpeeds();
    RefreshRows();
    m_session.SaveTasks();
    NotifyEndedDownloads();
    if (m_tray != nullptr)
        m_tray->setToolTip(TrayToolTip());
}

void CMainFrame::CreateTaskFromDialog(const TCreateTaskForm& form) {
    m_session.CreateTask(form);
    RememberSaveFolder(form.strSavePath);
    RefreshRows();
    m_session.SaveTasks();
}

void CMainFrame::StartSelectedTasks() {
    const std::vector<CTask*> tasks = m_view->GetSelectedTasks();
    const int completed = CountCompleted(tasks);
    bool restartCompleted = false;
    if (completed > 0) {
        const QString question =
            completed == 1 && tasks.size() == 1
                ? QStringLiteral("This file has been downloaded already. Download it again?")
                : QStringLiteral("%1 of the selected files have been downloaded already. "
                                 "Download them again?\n\"No\" starts only the others.")
                      .arg(completed);
        const auto answer = QMessageBox::question(
            this, QStringLiteral("Download Again"), question,
            QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
        if (answer == QMessageBox::Cancel || m_shutDown)
            return;
        restartCompleted = answer == QMessageBox::Yes;
    }
    StartTasks(tasks, restartCompleted);
}

void CMainFrame::StartTasks(const std::vector<CTask*>& tasks, bool restartCompleted) {
    m_session.StartTasks(TasksToStart(tasks, restartCompleted));
    RefreshRows();
}

void CMainFrame::StopSelectedTasks() {
    m_session.StopTasks(m_view->GetSelectedTasks());
    RefreshRows();
}

void CMainFrame::DeleteSelectedTasks() {
    const std::vector<CTask*> tasks = m_view->GetSelectedTasks();
    if (tasks.empty())
        return;
    std::vector<std::u16string> names;
    bool anyCompleted = false;
    bool anyUnfinished = false;
    for (CTask* task : tasks) {
        names.push_back(TaskDisplayName(*task));
        (task->GetState() == kStateCompleted ? anyCompleted : anyUnfinished) = true;
    }
    CDeleteTasksDlg dialog(names, anyCompleted, anyUnfinished, this);
    if (dialog.exec() != QDialog::Accepted || m_shutDown)
        return;
    DeleteTasks(tasks, dialog.Choice());
}

void CMainFrame::DeleteTasks(const std::vector<CTask*>& tasks, const TDeleteChoice& choice) {
    // Only tasks still in the list: the list may have changed while the question was open.
    std::vector<CTask*> listed;
    const std::list<CTask*>& all = m_session.Manager().Tasks();
    for (CTask* task : tasks) {
        if (std::find(all.begin(), all.end(), task) != all.end())
            listed.push_back(task);
    }
    m_view->RemoveRowsOf(listed);
    for (CTask* task : listed)
        m_speeds.Forget(task);
    const TDeleteOutcome outcome = m_session.DeleteTasks(listed, choice);
    RefreshRows();
    m_session.SaveTasks();
    // The user asked for these files to go: one that stays is said, not kept silently.
    const std::u16string kept = DeleteOutcomeText(outcome);
    if (!kept.empty() && !m_shutDown)
        QMessageBox::warning(this, QStringLiteral("Delete Tasks"), ToQString(kept));
}

void CMainFrame::MoveSelectedTasks(bool up) {
    if (!m_session.MoveTasks(m_view->GetSelectedTasks(), up))
        return;
    RefreshRows();
    m_session.SaveTasks();
}

void CMainFrame::ApplyQueueSettings(const TQueueSettings& settings) {
    m_session.ConfirmQueueSettings(settings);
    RefreshRows();
}

void CMainFrame::ApplyOptionsSheet(const TOption& option) { m_session.ConfirmOptions(option); }

void CMainFrame::ShowCreateTaskDialog(const TCreateTaskForm& form) {
    CCreateTaskDlg dialog(form, this);
    m_dialogOpen = true;
    const int result = dialog.exec();
    m_dialogOpen = false;
    if (result == QDialog::Accepted && !m_shutDown)
        CreateTaskFromDialog(dialog.Form());
    ShowNextRequest();
}

void CMainFrame::AddUrlTaskRequest(const TUrlTaskRequest& request) {
    m_requests.push_back(request);
    if (!m_dialogOpen)
        ShowNextRequest();
}

void CMainFrame::ShowNextRequest() {
    if (m_requests.empty() || m_shutDown)
        return;
    const TUrlTaskRequest request = m_requests.front();
    m_requests.pop_front();
    TCreateTaskForm form = CreateTaskFormFrom(request, FromQString(DefaultSaveFolder()));
    form.nConnections = m_session.AppSettings().connections;
    ShowCreateTaskDialog(form);
}

void CMainFrame::ShowOptionsSheet() {
    COptionsSheet sheet(m_session.Options(), m_session.AppSettings(), this);
    sheet.exec();
    if (sheet.Confirmed() && !m_shutDown) {
        ApplyOptionsSheet(sheet.Option());
        ApplyAppSettings(sheet.AppSettings());
    }
}

void CMainFrame::ShowAboutBox() {
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About ") + ToQString(kProgramName));
    box.setIconPixmap(windowIcon().pixmap(QSize(48, 48), devicePixelRatioF()));
    // One text: the box sizes itself to its main text only, so a separate second text would
    // be wrapped into a narrow column.
    box.setText(QStringLiteral("<b>%1</b> %2<br><br>").arg(ToQString(kProgramName),
                                                            ToQString(kProgramVersion)) +
                QStringLiteral("A download manager, ") + ToQString(kCreditText).toHtmlEscaped() +
                QStringLiteral("."));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void CMainFrame::OpenTask(CTask* task) {
    const TOpenTarget target = OpenTargetFor(*task);
    OpenPath(target.path, target.openFile);
}

void CMainFrame::OpenSelectedTask(bool folder) {
    const std::vector<CTask*> tasks = m_view->GetSelectedTasks();
    if (tasks.empty())
        return;
    TOpenTarget target = OpenTargetFor(*tasks.front());
    if (folder && target.openFile)
        target = {false, target.path.substr(0, target.path.rfind(u'/') + 1)};
    OpenPath(target.path, target.openFile);
}

void CMainFrame::OpenPath(const std::u16string& path, bool isFile) {
    // A missing path is told before the desktop is asked, which would only fail silently.
    TOpenProblem problem = CheckOpenTarget(path, isFile);
    if (problem == TOpenProblem::None &&
        !QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(path))))
        problem = TOpenProblem::NoHandler;
    if (problem != TOpenProblem::None && !m_shutDown)
        QMessageBox::warning(this, QStringLiteral("Open"),
                             ToQString(OpenProblemText(problem, path)));
}

void CMainFrame::CopySelectedUrls() {
    const std::u16string urls = UrlsOfTasks(m_view->GetSelectedTasks());
    if (!urls.empty())
        QGuiApplication::clipboard()->setText(ToQString(urls));
}

void CMainFrame::PasteUrl() {
    const std::optional<std::u16string> url =
        UrlFromPastedText(FromQString(QGuiApplication::clipboard()->text()));
    if (!url) {
        QApplication::beep();
        return;
    }
    TCreateTaskForm form = NewTaskForm();
    form.strUrl = *url;
    ShowCreateTaskDialog(form);
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray != nullptr)
        QTimer::singleShot(0, this, &QWidget::hide);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Only the window's close button asks (or hides the window); Exit has asked already, and
    // a close by the program (a signal, the end of a session) must not wait for an answer.
    if (event->spontaneous() && !m_exiting && !m_shutDown) {
        if (m_tray != nullptr && m_session.AppSettings().minimiseToTray) {
            hide();
            event->ignore();
            return;
        }
        if (!ConfirmExit()) {
            event->ignore();
            return;
        }
    }
    Shutdown();
    event->accept();
}

void CMainFrame::Shutdown() {
    if (m_shutDown)
        return;
    SaveWindowSettings();
    m_shutDown = true;
    m_timer->stop();
    m_session.Close();
    m_view->ClearRows();  // the rows' task pointers died with the tasks
    delete m_tray;
    m_tray = nullptr;
}

// ---------------------------------------------------------------------------------------------
// The list at a glance and the details pane.

void CMainFrame::CreateDetailsPane() {
    m_details = new CDetailsPane(this);
    m_detailsDock = new QDockWidget(QStringLiteral("Details"), this);
    m_detailsDock->setObjectName(QStringLiteral("detailsDock"));
    // A fixed pane below the list (its height can be dragged): no title bar, no floating.
    m_detailsDock->setFeatures(QDockWidget::NoDockWidgetFeatures);
    m_detailsDock->setTitleBarWidget(new QWidget(m_detailsDock));
    m_detailsDock->setWidget(m_details);
    addDockWidget(Qt::BottomDockWidgetArea, m_detailsDock);

    m_detailsAction = new QAction(QStringLiteral("&Details"), this);
    m_detailsAction->setObjectName(QStringLiteral("detailsAction"));
    m_detailsAction->setStatusTip(QStringLiteral("Show or hide the details of the current task"));
    m_detailsAction->setCheckable(true);
    m_detailsAction->setChecked(true);
    connect(m_detailsAction, &QAction::toggled, this, [this](bool on) {
        m_detailsDock->setVisible(on);
        UpdateDetails();
    });
    for (QAction* menu : menuBar()->actions()) {
        if (menu->text() == QStringLiteral("&View") && menu->menu() != nullptr)
            menu->menu()->addAction(m_detailsAction);
    }

    connect(m_view, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::UpdateDetails);
    connect(m_view, &CTasksView::sortChanged, this, &CMainFrame::RefreshRows);
    connect(m_details, &CDetailsPane::openClicked, this, [this] {
        if (CTask* task = CurrentTask())
            OpenTask(task);
    });
    connect(m_details, &CDetailsPane::openFolderClicked, this, [this] {
        if (CTask* task = CurrentTask())
            OpenTaskFolder(task);
    });
    connect(m_details, &CDetailsPane::copyUrlClicked, this, [this] {
        if (CTask* task = CurrentTask())
            CopyTaskUrl(task);
    });
}

const std::list<CTask*>& CMainFrame::ShownOrder() {
    const std::list<CTask*>& tasks = m_session.Manager().Tasks();
    if (m_view->SortDirection() == TSortDirection::None)
        return tasks;
    // Sorted for the eyes only: the list itself (and so the tasks file) keeps its order.
    std::vector<CTask*> listed(tasks.begin(), tasks.end());
    std::vector<TSortKey> keys;
    keys.reserve(listed.size());
    for (CTask* task : listed) {
        const TRowContent content = ComputeRowContent(*task);
        const bool queued = content.state != DL_STATE_RUNNING && m_session.Queue().IsQueued(task);
        keys.push_back(SortKeyOf(content, queued ? std::u16string(kQueuedStateText)
                                                 : content.texts[kColumnState]));
    }
    m_shownOrder.clear();
    for (int position : SortedPositions(keys, m_view->SortColumn(), m_view->SortDirection()))
        m_shownOrder.push_back(listed[static_cast<size_t>(position)]);
    return m_shownOrder;
}

CTask* CMainFrame::CurrentTask() const {
    if (m_view == nullptr)
        return nullptr;
    const std::vector<CTask*> selected = m_view->GetSelectedTasks();
    return selected.empty() ? nullptr : selected.front();
}

void CMainFrame::UpdateDetails() {
    if (m_shutDown || m_details == nullptr || !m_detailsAction->isChecked())
        return;
    auto* task = dynamic_cast<CUrlTask*>(CurrentTask());
    if (task == nullptr) {
        m_details->ShowNothing();
        return;
    }
    const TTaskDetails details =
        ComputeTaskDetails(*task, m_session.Queue().IsQueued(task), EngineErrorText);
    std::vector<uint8_t> cells(CProgressMapWidget::kCells);
    const int32_t count = task->GetProgressMap(cells.data(), static_cast<int32_t>(cells.size()));
    const bool completed = task->CachedState() == kStateCompleted;
    if (count != static_cast<int32_t>(cells.size())) {
        // Without an engine task (after a restart) a completed download is known to be whole.
        if (completed && task->DownloadInfo().nFileSize > 0)
            std::fill(cells.begin(), cells.end(), static_cast<uint8_t>(DL_CELL_DONE));
        else
            cells.clear();
    }
    m_details->ShowDetails(details, cells, m_speeds.Samples(task), m_speeds.Capacity());
    m_details->OpenButton()->setEnabled(completed);
}

void CMainFrame::SampleSpeeds() {
    std::unordered_set<const void*> listed;
    for (CTask* task : m_session.Manager().Tasks()) {
        listed.insert(task);
        const bool running = task->IsRunning();
        if (running || m_speeds.Has(task))
            m_speeds.Add(task, running ? task->GetSpeed() : 0);
    }
    m_speeds.Retain(listed);
}

void CMainFrame::OpenTaskFolder(CTask* task) {
    const QString folder = ToQString(task->GetSavePath());
    if (folder.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        QMessageBox::warning(this, QStringLiteral("Open Folder"),
                             QStringLiteral("The folder \"%1\" could not be opened.").arg(folder));
}

void CMainFrame::CopyTaskUrl(CTask* task) {
    if (auto* urlTask = dynamic_cast<CUrlTask*>(task))
        QGuiApplication::clipboard()->setText(ToQString(urlTask->CreateParameter().strUrl));
}

void CMainFrame::RememberSaveFolder(const std::u16string& folder) {
    if (folder.empty())
        return;
    m_session.Settings().Set(kKeyLastSaveFolder, ToQString(folder).toStdString());
    m_session.SaveSettings();
}

void CMainFrame::RestoreWindowSettings() {
    CSettingsFile& settings = m_session.Settings();
    const std::vector<int> widths = settings.GetInts(kKeyColumnWidths, kColumnCount, 8, 4000);
    for (size_t column = 0; column < widths.size(); ++column)
        m_view->header()->resizeSection(static_cast<int>(column), widths[column]);
    const QByteArray state =
        QByteArray::fromBase64(QByteArray::fromStdString(settings.Get(kKeyWindowState)));
    if (!state.isEmpty())
        restoreState(state);
    m_detailsAction->setChecked(settings.GetBool(kKeyDetails, true));
    m_detailsDock->setVisible(m_detailsAction->isChecked());
    const std::vector<int> rect = settings.GetInts(kKeyGeometry, 4, -100000, 100000);
    if (!rect.empty() && rect[2] >= 200 && rect[3] >= 150) {
        QRect wanted(rect[0], rect[1], rect[2], rect[3]);
        // A window placed on a screen that is gone keeps its size but not its place. One that
        // does not fit its screen now (a smaller monitor, a bigger scale factor) is cut down
        // and moved so that all of it, title bar included, can be reached: move() places the
        // frame, and the title bar's height is left free.
        QScreen* home = nullptr;
        for (QScreen* screen : QGuiApplication::screens()) {
            if (home == nullptr && screen->availableGeometry().intersects(wanted))
                home = screen;
        }
        const QRect area = home != nullptr ? home->availableGeometry() : QRect();
        if (home == nullptr) {
            resize(wanted.size());
        } else if (area.contains(wanted)) {
            setGeometry(wanted);
        } else {
            const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight);
            QSize size = wanted.size().boundedTo(area.size());
            if (wanted.height() + titleBar > area.height())
                size.setHeight(std::max(150, area.height() - titleBar));
            resize(size);
            move(std::clamp(wanted.left(), area.left(), area.right() - size.width() + 1),
                 std::clamp(wanted.top(), area.top(), area.bottom() - size.height() + 1));
        }
    }
    if (settings.GetBool(kKeyMaximized, false))
        setWindowState(windowState() | Qt::WindowMaximized);
}

void CMainFrame::SaveWindowSettings() {
    if (m_shutDown)
        return;
    CSettingsFile& settings = m_session.Settings();
    std::vector<int> widths;
    for (int column = 0; column < kColumnCount; ++column)
        widths.push_back(m_view->header()->sectionSize(column));
    settings.SetInts(kKeyColumnWidths, widths);
    const QRect shape = isMaximized() ? normalGeometry() : geometry();
    settings.SetInts(kKeyGeometry, {shape.x(), shape.y(), shape.width(), shape.height()});
    settings.SetBool(kKeyMaximized, isMaximized());
    settings.Set(kKeyWindowState, saveState().toBase64().toStdString());
    settings.SetBool(kKeyDetails, m_detailsAction->isChecked());
    m_session.SaveSettings();
}

void CMainFrame::ApplyAppSettings(const TAppSettings& settings) {
    m_session.ConfirmAppSettings(settings);
    RefreshRows();
}

TCreateTaskForm CMainFrame::NewTaskForm() {
    TCreateTaskForm form = NewCreateTaskForm(FromQString(DefaultSaveFolder()));
    form.nConnections = m_session.AppSettings().connections;
    const std::optional<std::u16string> url =
        UrlFromPastedText(FromQString(QGuiApplication::clipboard()->text()));
    if (url && CheckUrl(*url) == TUrlProblem::None)
        form.strUrl = *url;
    return form;
}

int CMainFrame::AddDroppedUrls(const QMimeData& data) {
    QString text;
    if (data.hasUrls()) {
        for (const QUrl& url : data.urls())
            text += url.toString(QUrl::FullyEncoded) + QLatin1Char('\n');
    } else {
        text = data.text();
    }
    const std::vector<std::u16string> urls = UrlsFromText(FromQString(text));
    for (const std::u16string& url : urls) {
        TUrlTaskRequest request;
        request.strUrl = url;
        m_requests.push_back(request);
    }
    // Shown from the event loop, so the drop finishes before the first dialog opens.
    if (!urls.empty() && !m_dialogOpen)
        QTimer::singleShot(0, this, [this] {
            if (!m_dialogOpen)
                ShowNextRequest();
        });
    return static_cast<int>(urls.size());
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    if (data != nullptr && (data->hasUrls() || data->hasText()))
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    if (event->mimeData() != nullptr && AddDroppedUrls(*event->mimeData()) > 0)
        event->acceptProposedAction();
    else
        QApplication::beep();
}

void CMainFrame::CreateTrayMenu() {
    m_trayMenu = new QMenu(this);
    auto add = [this](const char* name, const char* text, auto slot) {
        auto* action = new QAction(QString::fromLatin1(text), m_trayMenu);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot, Qt::QueuedConnection);
        m_trayMenu->addAction(action);
    };
    add("trayShow", "&Show", [this] {
        showNormal();
        raise();
        activateWindow();
    });
    m_trayMenu->addSeparator();
    add("trayStartAll", "S&tart All", [this] { StartAllTasks(); });
    add("trayStopAll", "St&op All", [this] { StopAllTasks(); });
    m_trayMenu->addSeparator();
    add("trayExit", "E&xit", [this] { RequestExit(); });
}

QString CMainFrame::TrayToolTip() {
    int running = 0;
    int64_t speed = 0;
    for (CTask* task : m_session.Manager().Tasks()) {
        if (m_shutDown || !task->IsRunning())
            continue;
        ++running;
        speed += std::max<int64_t>(task->GetSpeed(), 0);
    }
    return ToQString(TrayToolTipText(kProgramName, running, speed));
}

void CMainFrame::StartAllTasks() {
    if (m_shutDown)
        return;
    std::vector<CTask*> tasks;
    for (CTask* task : m_session.Manager().Tasks()) {
        if (!task->IsRunning() && !m_session.Queue().IsQueued(task) && task->GetState() != kStateCompleted)
            tasks.push_back(task);
    }
    m_session.StartTasks(tasks);
    RefreshRows();
}

void CMainFrame::StopAllTasks() {
    if (m_shutDown)
        return;
    std::vector<CTask*> tasks;
    for (CTask* task : m_session.Manager().Tasks()) {
        if (task->IsRunning() || m_session.Queue().IsQueued(task))
            tasks.push_back(task);
    }
    m_session.StopTasks(tasks);
    RefreshRows();
}

int CMainFrame::ActiveDownloadCount() {
    if (m_shutDown)
        return 0;
    int count = 0;
    for (CTask* task : m_session.Manager().Tasks()) {
        if (task->IsRunning() || m_session.Queue().IsQueued(task))
            ++count;
    }
    return count;
}

bool CMainFrame::ConfirmExit() {
    const int active = ActiveDownloadCount();
    if (active == 0)
        return true;
    const QString question =
        active == 1 ? QStringLiteral("A download is still running. Stop it and exit?")
                    : QStringLiteral("%1 downloads are still running or waiting. Stop them "
                                     "and exit?")
                          .arg(active);
    QMessageBox box(QMessageBox::Question, QStringLiteral("Exit"), question,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setInformativeText(QStringLiteral("Unfinished downloads resume from where they stopped."));
    return box.exec() == QMessageBox::Yes;
}

void CMainFrame::RequestExit() {
    if (m_shutDown || !ConfirmExit())
        return;
    m_exiting = true;
    close();
}

void CMainFrame::NotifyEndedDownloads() {
    if (m_shutDown)
        return;
    const std::vector<TNotification> due =
        m_watch.Update(m_session.Manager().Tasks(), EngineErrorText);
    if (!m_session.AppSettings().notifications)
        return;
    for (const TNotification& notification : due) {
        if (m_notificationSink)
            m_notificationSink(notification);
        else
            m_notifier->Notify(notification, m_tray);
    }
}

}  // namespace orv
