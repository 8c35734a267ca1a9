#include "MainFrame.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>

#include "AppIcons.h"
#include "CreateTaskDlg.h"
#include "DeleteTasksDlg.h"
#include "OptionsSheet.h"
#include "QtText.h"
#include "TasksView.h"
#include "logic/AppTexts.h"
#include "orvanth.h"

namespace orv {

namespace {

constexpr int kRefreshIntervalMs = 1000;
constexpr int kErrorTextCapacity = 512;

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
                       QWidget* parent)
    : QMainWindow(parent), m_session(engine, std::move(dataFolder)) {
    m_session.Open();
    setWindowTitle(ToQString(kFrameTitle));
    setWindowIcon(PaintedAppIcon(TAppIcon::Application));
    CreateMenus();
    CreateToolBar();
    CreateStatusBar();
    m_view = new CTasksView(this);
    setCentralWidget(m_view);
    connect(m_view, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::UpdateCommandStates);
    connect(m_view, &CTasksView::taskActivated, this, &CMainFrame::OpenTask);
    RefreshRows();
    UpdateCommandStates();
    CreateTrayIcon();
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CMainFrame::OnTimer);
    m_timer->start(kRefreshIntervalMs);
    resize(1000, 560);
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
    connect(create, &QAction::triggered, this,
            [this] { ShowCreateTaskDialog(NewCreateTaskForm(FromQString(DefaultSaveFolder()))); });
    file->addAction(create);
    file->addSeparator();
    QAction* exit = NewAction(ID_APP_EXIT, "E&xit", true);
    connect(exit, &QAction::triggered, this, &QWidget::close, Qt::QueuedConnection);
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
    QMenu* tasks = menuBar()->addMenu(QStringLiteral("&Tasks"));
    QAction* up = NewAction(ID_TASK_MOVE_UP, "Move &Up", true);
    connect(up, &QAction::triggered, this, [this] { MoveSelectedTasks(true); });
    tasks->addAction(up);
    QAction* down = NewAction(ID_TASK_MOVE_DOWN, "Move &Down", true);
    connect(down, &QAction::triggered, this, [this] { MoveSelectedTasks(false); });
    tasks->addAction(down);
}

void CMainFrame::CreateToolBar() {
    m_toolBar = new QToolBar(QStringLiteral("Toolbar"), this);
    m_toolBar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setIconSize(QSize(29, 30));
    m_toolBar->toggleViewAction()->setVisible(false);
    // The buttons are separate from the menu items: they carry neither tooltips nor status
    // texts.
    auto button = [this](TAppIcon icon, const char* text, auto slot) {
        auto* action = new QAction(LoadAppIcon(icon), QString::fromLatin1(text), this);
        connect(action, &QAction::triggered, this, slot);
        m_toolBar->addAction(action);
        m_toolBar->widgetForAction(action)->installEventFilter(this);
        return action;
    };
    button(TAppIcon::NewTask, "New Task", [this] {
        ShowCreateTaskDialog(NewCreateTaskForm(FromQString(DefaultSaveFolder())));
    });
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
    m_tray->show();
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip)
        return true;  // the toolbar buttons have no tooltips
    return QMainWindow::eventFilter(watched, event);
}

QString CMainFrame::DefaultSaveFolder() const {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return folder;
}

void CMainFrame::RefreshRows() {
    if (m_shutDown)
        return;
    orv::RefreshRows(*m_view, m_session.Manager().Tasks(), EngineErrorText,
                     [this](CTask* task) { return m_session.Queue().IsQueued(task); });
    UpdateCommandStates();
}

void CMainFrame::UpdateCommandStates() {
    if (m_shutDown)
        return;
    const TCommandStates states = ComputeCommandStates(m_view->GetSelectedTasks());
    Action(ID_TASK_START)->setEnabled(states.start);
    Action(ID_TASK_STOP)->setEnabled(states.stop);
    Action(ID_TASK_DELETE)->setEnabled(states.del);
    Action(ID_TASK_MOVE_UP)->setEnabled(states.del);
    Action(ID_TASK_MOVE_DOWN)->setEnabled(states.del);
}

void CMainFrame::OnTimer() {
    m_session.DispatchQueue();  // downloads that ended since the last tick free their places
    RefreshRows();
    m_session.SaveTasks();
}

void CMainFrame::CreateTaskFromDialog(const TCreateTaskForm& form) {
    m_session.CreateTask(form);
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
        (task->GetState() == 3 ? anyCompleted : anyUnfinished) = true;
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
    m_session.DeleteTasks(listed, choice);
    RefreshRows();
    m_session.SaveTasks();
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
    ShowCreateTaskDialog(CreateTaskFormFrom(request, FromQString(DefaultSaveFolder())));
}

void CMainFrame::ShowOptionsSheet() {
    COptionsSheet sheet(m_session.Options(), m_session.QueueSettings(), this);
    sheet.exec();
    if (sheet.Confirmed() && !m_shutDown) {
        ApplyOptionsSheet(sheet.Option());
        ApplyQueueSettings(sheet.QueueSettings());
    }
}

void CMainFrame::ShowAboutBox() {
    QMessageBox box(this);
    box.setWindowTitle(QStringLiteral("About ") + ToQString(kProgramName));
    box.setIconPixmap(windowIcon().pixmap(QSize(48, 48)));
    box.setText(QStringLiteral("<b>%1</b> %2").arg(ToQString(kProgramName),
                                                    ToQString(kProgramVersion)));
    box.setInformativeText(QStringLiteral("A download manager, ") + ToQString(kCreditText) +
                           QStringLiteral("."));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void CMainFrame::OpenTask(CTask* task) {
    const TOpenTarget target = OpenTargetFor(*task);
    QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(target.path)));
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray != nullptr)
        QTimer::singleShot(0, this, &QWidget::hide);
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    Shutdown();
    event->accept();
}

void CMainFrame::Shutdown() {
    if (m_shutDown)
        return;
    m_shutDown = true;
    m_timer->stop();
    m_session.Close();
    m_view->ClearRows();  // the rows' task pointers died with the tasks
    delete m_tray;
    m_tray = nullptr;
}

}  // namespace orv
