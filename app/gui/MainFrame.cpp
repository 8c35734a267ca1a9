/*
 * The main window. It opens the download session and builds the list, filter bar, menus, details
 * dock, tray icon and notifier. A one-second timer then dispatches the queue, samples speeds,
 * refreshes the rows, saves the tasks and raises notifications. Commands from menus, toolbar,
 * tray, notifications and drops end in session calls followed by RefreshRows. Modal dialogs run
 * through RunModal, which counts nesting so that a shutdown requested inside a dialog waits until
 * the outermost dialog has returned. Shutdown saves the settings, closes the session and clears
 * the rows; handlers first check IsLive.
 */
#include "MainFrame.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "AppIcons.h"
#include "CreateTaskDlg.h"
#include "DeleteTasksDlg.h"
#include "DesktopNotifier.h"
#include "DetailsDock.h"
#include "DetailsPane.h"
#include "FrameActions.h"
#include "OptionsSheet.h"
#include "QtText.h"
#include "ListOrganiser.h"
#include "SameDownloadQuestion.h"
#include "TasksView.h"
#include "TrayIcon.h"
#include "logic/AppTexts.h"
#include "logic/ListGlance.h"
#include "logic/TaskActions.h"
#include "logic/UrlCheck.h"
#include "logic/WindowFit.h"
#include "logic/WindowRules.h"
#include "model/UrlTask.h"
#include "orvanth.h"

namespace orv {

namespace {

// Each timer tick takes one speed sample, so the details graph gets one sample per second.
constexpr int kRefreshIntervalMs = 1000;
constexpr int kErrorTextCapacity = 512;

// The window's keys in the settings file.
constexpr const char* kKeyGeometry = "window.geometry";  // x,y,width,height (not maximised)
constexpr const char* kKeyMaximized = "window.maximized";
constexpr const char* kKeyWindowState = "window.state";  // the pane's size, base64
constexpr const char* kKeyColumnWidths = "view.columnWidths";
constexpr const char* kKeyDetails = "view.details";
constexpr const char* kKeyLastSaveFolder = "folder.lastSave";

std::u16string EngineErrorText(int32_t code) {
    // The buffer has one more zeroed element than the capacity passed to DlGetErrorText.
    char16_t buffer[kErrorTextCapacity + 1] = {};
    int32_t count = DlGetErrorText(code, buffer, kErrorTextCapacity);
    // The count is clamped to 0..kErrorTextCapacity: a negative result gives an empty text, and a
    // count of 600 would give the first 512 characters.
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
    // Opened first, because the title, the organiser's Load and the first RefreshRows all read the
    // session.
    m_session.Open();
    setWindowTitle(m_session.IsReadOnly()
                       ? ToQString(kFrameTitle) + QStringLiteral(" (read-only)")
                       : ToQString(kFrameTitle));
    setWindowIcon(PaintedAppIcon(TAppIcon::Application));
    m_view = new CTasksView(this);
    // The view is created first because the actions attach the context menu and the paste key to
    // it.
    m_actions = new CFrameActions(*this, *m_view);
    connect(m_actions, &CFrameActions::commandTriggered, this, &CMainFrame::RunCommand);
    // A normal status-bar widget: menu status texts cover it while an item is highlighted.
    m_ready = new QLabel(QStringLiteral("Ready"), this);
    statusBar()->addWidget(m_ready, 1);
    m_totals = new QLabel(this);
    m_totals->setObjectName(QStringLiteral("totals"));
    statusBar()->addPermanentWidget(m_totals);
    // The filter bar above the list; its View menu items after the pane's.
    m_organiser = new CListOrganiser(*m_view, this);
    // Load runs before optionsChanged is connected below, so the toggles it sets do not write the
    // settings straight back.
    m_organiser->Load(m_session.Settings());
    auto* centre = new QWidget(this);
    auto* centreLayout = new QVBoxLayout(centre);
    centreLayout->setContentsMargins(0, 0, 0, 0);
    centreLayout->setSpacing(0);
    centreLayout->addWidget(m_organiser);
    centreLayout->addWidget(m_view, 1);
    setCentralWidget(centre);
    // Added to the window as well, so Ctrl+F works anywhere in it and not only while the bar has
    // focus.
    addAction(m_organiser->FindAction());
    connect(m_organiser, &CListOrganiser::changed, this, &CMainFrame::RefreshRows);
    connect(m_organiser, &CListOrganiser::optionsChanged, this, [this] {
        m_organiser->Save(m_session.Settings());
        m_session.SaveSettings();
    });
    connect(m_view, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::UpdateCommandStates);
    connect(m_view, &CTasksView::taskActivated, this, &CMainFrame::OpenTask);
    connect(m_view, &CTasksView::sortChanged, this, &CMainFrame::RefreshRows);

    m_details = new CDetailsDock(this);
    addDockWidget(Qt::BottomDockWidgetArea, m_details);
    m_actions->ViewMenu()->addAction(m_details->ToggleAction());
    m_actions->ViewMenu()->addSeparator();
    m_actions->ViewMenu()->addAction(m_organiser->ReadableAction());
    m_actions->ViewMenu()->addAction(m_organiser->FolderColumnAction());
    m_actions->ViewMenu()->addAction(m_organiser->FindAction());
    connect(m_details, &CDetailsDock::shownChanged, this, &CMainFrame::UpdateDetails);
    connect(m_view, &QTreeWidget::itemSelectionChanged, this, &CMainFrame::UpdateDetails);
    // Wraps a member command so it runs on the first selected task and does nothing when nothing
    // is selected.
    auto onCurrent = [this](void (CMainFrame::*command)(CTask*)) {
        return [this, command] {
            if (CTask* task = CurrentTask())
                (this->*command)(task);
        };
    };
    connect(m_details->Pane(), &CDetailsPane::openClicked, this, onCurrent(&CMainFrame::OpenTask));
    connect(m_details->Pane(), &CDetailsPane::openFolderClicked, this,
            onCurrent(&CMainFrame::OpenTaskFolder));
    connect(m_details->Pane(), &CDetailsPane::copyUrlClicked, this,
            onCurrent(&CMainFrame::CopyTaskUrl));

    RefreshRows();
    UpdateCommandStates();
    // Seeded with the tasks as loaded, before the first tick calls Update on the watch.
    m_watch.Seed(m_session.Manager().Tasks());
    m_notifier = new CDesktopNotifier(this);
    connect(m_notifier, &CDesktopNotifier::actionInvoked, this, &CMainFrame::RunNotificationAction);
    setAcceptDrops(true);
    m_tray = new CTrayIcon(windowIcon(), this);
    m_tray->SetToolTip(TrayToolTip());
    connect(m_tray, &CTrayIcon::showRequested, this, &CMainFrame::ShowWindowFromTray);
    // A window that is shown and not minimised is hidden; otherwise it is brought back.
    connect(m_tray, &CTrayIcon::toggleRequested, this, [this] {
        if (isVisible() && !isMinimized())
            hide();
        else
            ShowWindowFromTray();
    });
    connect(m_tray, &CTrayIcon::startAllRequested, this, &CMainFrame::StartAllTasks);
    connect(m_tray, &CTrayIcon::stopAllRequested, this, &CMainFrame::StopAllTasks);
    connect(m_tray, &CTrayIcon::exitRequested, this, &CMainFrame::RequestExit);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &CMainFrame::OnTimer);
    m_timer->start(kRefreshIntervalMs);
    // This default size stays unless RestoreWindowSettings finds a stored geometry it accepts.
    resize(1000, 560);
    RestoreWindowSettings();
    // Once the loop runs, so that it appears over the window, and without waiting for an
    // answer: the program goes on meanwhile.
    if (!m_session.StartupNotice().empty())
        QTimer::singleShot(0, this, &CMainFrame::ShowStartupNotice);
}

// Shutdown returns at once if it already ran, so destroying the window after an exit does not
// repeat it.
CMainFrame::~CMainFrame() { Shutdown(); }

void CMainFrame::ShowStartupNotice() {
    // m_noticeBox makes the notice appear at most once. Being non-modal, it does not go through
    // RunModal and cannot delay a shutdown.
    if (!IsLive() || m_noticeBox != nullptr)
        return;
    m_noticeBox = new QMessageBox(QMessageBox::Warning, ToQString(kFrameTitle),
                                  ToQString(m_session.StartupNotice()), QMessageBox::Ok, this);
    m_noticeBox->setObjectName(QStringLiteral("startupNotice"));
    m_noticeBox->setWindowModality(Qt::NonModal);
    m_noticeBox->show();
}

QAction* CMainFrame::Action(int id) const { return m_actions->Action(id); }
QToolBar* CMainFrame::ToolBar() const { return m_actions->ToolBar(); }
QMenu* CMainFrame::TasksMenu() const { return m_actions->TasksMenu(); }
QMenu* CMainFrame::TrayMenu() const { return m_tray->Menu(); }
bool CMainFrame::TrayIconAdded() const { return m_tray->IsAdded(); }
CDetailsPane* CMainFrame::DetailsPane() const { return m_details->Pane(); }
QAction* CMainFrame::DetailsAction() const { return m_details->ToggleAction(); }
const CSpeedHistory& CMainFrame::SpeedHistory() const { return m_details->Speeds(); }

void CMainFrame::RunCommand(int id) {
    // After shutdown every command is ignored, including a queued Exit that arrives late.
    if (!IsLive())
        return;
    switch (id) {
    case ID_TASK_CREATE: ShowCreateTaskDialog(NewTaskForm()); break;
    case ID_TASK_START: StartSelectedTasks(); break;
    case ID_TASK_STOP: StopSelectedTasks(); break;
    case ID_TASK_DELETE: DeleteSelectedTasks(); break;
    case ID_OPTIONS: ShowOptionsSheet(); break;
    case ID_APP_ABOUT: ShowAboutBox(); break;
    case ID_APP_EXIT: RequestExit(); break;
    case ID_TASK_START_NOW: StartSelectedTasksNow(); break;
    case ID_TASK_MOVE_TOP: MoveSelectedTasks(CDownloadQueue::TMove::Top); break;
    case ID_TASK_MOVE_UP: MoveSelectedTasks(CDownloadQueue::TMove::Up); break;
    case ID_TASK_MOVE_DOWN: MoveSelectedTasks(CDownloadQueue::TMove::Down); break;
    case ID_TASK_MOVE_BOTTOM: MoveSelectedTasks(CDownloadQueue::TMove::Bottom); break;
    case ID_TASK_OPEN: OpenSelectedTask(false); break;
    case ID_TASK_OPEN_FOLDER: OpenSelectedTask(true); break;
    case ID_TASK_COPY_URL: CopySelectedUrls(); break;
    case ID_TASK_SELECT_ALL: m_view->selectAll(); break;
    case ID_TASK_PASTE_URL: PasteUrl(); break;
    default: break;
    }
}

// ---------------------------------------------------------------------------------------------
// Modal dialogs and the one shutdown path.

bool CMainFrame::RunModal(QDialog& dialog) {
    if (!IsLive())
        return false;
    // The depth tells RequestShutdown whether code that opened a dialog is still on the stack
    // below exec.
    ++m_modalDepth;
    dialog.exec();
    --m_modalDepth;
    if (!m_closing)
        return true;
    // For example, when a question opened from the options sheet is interrupted, the inner call
    // returns false at depth 1, and the sheet's call at depth 0 performs the shutdown.
    if (m_modalDepth == 0)
        Shutdown();  // every caller below returns without acting on its answer
    return false;
}

std::optional<bool> CMainFrame::AskYesNo(const TQuestion& question) {
    QMessageBox box(QMessageBox::Question, ToQString(question.title), ToQString(question.text),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (!question.detail.empty())
        box.setInformativeText(ToQString(question.detail));
    // A dialog ended by shutdown gives no answer at all, not a No.
    if (!RunModal(box))
        return std::nullopt;
    // Escape and the box's close button also count as No, because both default and escape are set
    // to No.
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

void CMainFrame::Tell(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, this);
    RunModal(box);
}

void CMainFrame::RequestShutdown() {
    if (m_shutDown)
        return;
    // With no dialog on the stack, nothing below can still be using the session, so shutdown is
    // immediate.
    if (m_modalDepth == 0) {
        Shutdown();
        return;
    }
    // Inside a dialog's loop: the code that opened it still runs below, so the session stays
    // open until the outermost dialog has returned (RunModal), and every dialog ends now.
    m_closing = true;
    hide();
    // Rejecting each visible modal dialog makes its exec return, and RunModal then sees m_closing.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() && dialog->isModal())
            dialog->done(QDialog::Rejected);
    }
}

void CMainFrame::Shutdown() {
    if (m_shutDown)
        return;
    // Saved while the session is still open and before m_shutDown is set, because the settings are
    // written through the session.
    SaveWindowSettings();
    m_shutDown = true;
    // Stopping the timer keeps OnTimer from firing into a closed session.
    m_timer->stop();
    m_actions->DisableAll();
    // The list's signals would reach into tasks that are about to go.
    m_view->disconnect(this);
    m_session.Close();
    m_view->ClearRows();  // the rows' task pointers died with the tasks
    m_tray->Remove();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // Only a close started by the user, while not already exiting and still live, is questioned;
    // every other close goes straight to shutdown.
    if (event->spontaneous() && !m_exiting && IsLive()) {
        // The window's close button asks (or hides the window); Exit has asked already, and
        // a close by the program (a signal, the end of a session) must not wait for an
        // answer. A question already open is answered first.
        if (m_modalDepth > 0) {
            event->ignore();
            return;
        }
        // Hides into the tray only when the tray icon exists; otherwise the window could not be
        // got back.
        if (m_tray->IsAdded() && m_session.AppSettings().minimiseToTray) {
            hide();
            event->ignore();
            return;
        }
        // A No keeps the window. If the question was ended by a shutdown, IsLive is false, so the
        // close goes on.
        if (!ConfirmExit() && IsLive()) {
            event->ignore();
            return;
        }
    }
    RequestShutdown();
    event->accept();
}

bool CMainFrame::ConfirmExit() {
    // The question is asked only when downloads are active; no answer counts as No.
    const int active = ActiveDownloadCount(m_session.Manager().Tasks(), QueuedTest());
    return active == 0 || AskYesNo(ExitQuestion(active)).value_or(false);
}

void CMainFrame::RequestExit() {
    if (!IsLive() || !ConfirmExit())
        return;
    // m_exiting makes closeEvent skip the question, which has already been answered.
    m_exiting = true;
    close();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Minimising with a tray icon hides the window into the tray. The hide is deferred to the
    // event loop, after the state change has been handled.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && m_tray->IsAdded())
        QTimer::singleShot(0, this, &QWidget::hide);
}

// ---------------------------------------------------------------------------------------------
// The list, the details pane and the tray.

TQueuedTest CMainFrame::QueuedTest() const {
    // The test captures this, so it must not be used after the window is gone.
    return [this](CTask* task) { return m_session.Queue().IsQueued(task); };
}

void CMainFrame::RefreshRows() {
    if (!IsLive())
        return;
    const TQueuedTest queued = QueuedTest();
    // Every task in the view's sort order; the organiser then keeps the rows its filter and search
    // allow.
    const std::vector<CTask*> shown = ShownOrder(m_session.Manager().Tasks(), m_view->SortColumn(),
                                                 m_view->SortDirection(), queued);
    TListTotals totals;
    const std::list<CTask*> rows =
        m_organiser->Shown(std::list<CTask*>(shown.begin(), shown.end()), queued);
    // The qualified name calls the free function, not this member. It fills totals from the rows
    // passed to it.
    orv::RefreshRows(*m_view, rows, EngineErrorText, queued, &totals,
                     [this](CTask& task, TRowContent& content, bool queuedRow) {
                         m_organiser->AdjustRow(task, content, queuedRow, EngineErrorText);
                     });
    // The status bar sums up the whole list, whatever the filter shows.
    if (rows.size() != shown.size())
        totals = ListTotals(m_session.Manager().Tasks(), queued);
    const QString summary = ToQString(TotalsText(totals));
    if (m_totals->text() != summary)
        m_totals->setText(summary);
    UpdateCommandStates();
    UpdateDetails();
}

void CMainFrame::UpdateCommandStates() {
    const std::vector<CTask*> selected = m_view->GetSelectedTasks();
    const TCommandStates states = ComputeCommandStates(selected);
    const bool anyQueued = std::any_of(selected.begin(), selected.end(), QueuedTest());
    // The move commands also depend on the sort direction and on whether any selected task is
    // queued.
    m_actions->SetStates(states, MoveAllowed(states, m_view->SortDirection(), anyQueued));
}

CTask* CMainFrame::CurrentTask() const {
    const std::vector<CTask*> selected = m_view->GetSelectedTasks();
    // The details pane follows the first task that GetSelectedTasks returns.
    return selected.empty() ? nullptr : selected.front();
}

void CMainFrame::UpdateDetails() {
    CTask* task = CurrentTask();
    m_details->ShowTask(task, task != nullptr && m_session.Queue().IsQueued(task), EngineErrorText);
}

void CMainFrame::SampleSpeeds() { m_details->Sample(m_session.Manager().Tasks()); }

QString CMainFrame::TrayToolTip() {
    if (m_shutDown)
        return ToQString(TrayToolTipText(kProgramName, 0, 0));
    return ToQString(TrayToolTipFor(kProgramName, m_session.Manager().Tasks()));
}

void CMainFrame::ShowWindowFromTray() {
    showNormal();
    raise();
    activateWindow();
}

void CMainFrame::OnTimer() {
    if (!IsLive())
        return;
    // Dispatching first lets the same tick's refresh show tasks started in places that have just
    // been freed.
    m_session.DispatchQueue();  // downloads that ended since the last tick free their places
    SampleSpeeds();
    RefreshRows();
    m_session.SaveTasks();
    NotifyEndedDownloads();
    m_tray->SetToolTip(TrayToolTip());
}

void CMainFrame::NotifyEndedDownloads() {
    // Update still runs while notifications are off, so the watch keeps following the tasks.
    const std::vector<TNotification> due =
        m_watch.Update(m_session.Manager().Tasks(), EngineErrorText);
    if (!m_session.AppSettings().notifications)
        return;
    for (const TNotification& notification : due) {
        // A set sink receives every notification in place of the desktop notifier.
        if (m_notificationSink)
            m_notificationSink(notification);
        else
            m_notifier->Notify(notification, m_tray->Icon());
    }
}

// ---------------------------------------------------------------------------------------------
// The commands.

void CMainFrame::CreateTaskFromDialog(const TCreateTaskForm& form) {
    m_session.CreateTask(form);
    RememberSaveFolder(form.strSavePath);
    RefreshRows();
    m_session.SaveTasks();
}

std::optional<bool> CMainFrame::AskDownloadAgain(const std::vector<CTask*>& tasks) {
    const int completed = CountCompleted(tasks);
    // With no completed task, nothing is asked and completed downloads are not restarted.
    if (completed == 0)
        return false;
    return AskYesNo(DownloadAgainQuestion(completed, tasks.size()));
}

void CMainFrame::StartSelectedTasks() {
    const std::vector<CTask*> tasks = m_view->GetSelectedTasks();
    // No answer, as after a shutdown, starts nothing.
    if (const std::optional<bool> again = AskDownloadAgain(tasks))
        StartTasks(tasks, *again);
}

void CMainFrame::StartTasks(const std::vector<CTask*>& tasks, bool restartCompleted) {
    const std::vector<CTask*> starting =
        TasksToStart(StillListed(tasks, m_session.Manager().Tasks()), restartCompleted);
    m_session.StartTasks(starting);
    RefreshRows();
    // A start that only keeps tasks waiting would otherwise look like nothing happened.
    const bool allWait = !starting.empty() &&
                         std::all_of(starting.begin(), starting.end(), QueuedTest());
    if (allWait)
        statusBar()->showMessage(QStringLiteral("Waiting for a free place in the queue; "
                                                "Start Now starts it at once."),
                                 8000);
}

void CMainFrame::StartSelectedTasksNow() {
    const std::vector<CTask*> tasks = m_view->GetSelectedTasks();
    const std::optional<bool> again = AskDownloadAgain(tasks);
    if (!again)
        return;
    m_session.StartTasksNow(TasksToStart(StillListed(tasks, m_session.Manager().Tasks()), *again));
    RefreshRows();
}

void CMainFrame::StopSelectedTasks() {
    // The selection is passed as it is; no question comes before it, so it cannot be stale.
    m_session.StopTasks(m_view->GetSelectedTasks());
    RefreshRows();
}

void CMainFrame::StartAllTasks() {
    if (!IsLive())
        return;
    m_session.StartTasks(TasksForStartAll(m_session.Manager().Tasks(), QueuedTest()));
    RefreshRows();
}

void CMainFrame::StopAllTasks() {
    if (!IsLive())
        return;
    m_session.StopTasks(TasksForStopAll(m_session.Manager().Tasks(), QueuedTest()));
    RefreshRows();
}

void CMainFrame::DeleteSelectedTasks() {
    const std::vector<CTask*> tasks = m_view->GetSelectedTasks();
    if (tasks.empty())
        return;
    std::vector<std::u16string> names;
    for (CTask* task : tasks)
        names.push_back(TaskDisplayName(*task));
    const TDeleteKinds kinds = DeleteKindsOf(tasks);
    CDeleteTasksDlg dialog(names, kinds.anyCompleted, kinds.anyUnfinished, this);
    // A cancel, or a shutdown during the dialog, deletes nothing.
    if (!RunModal(dialog) || dialog.result() != QDialog::Accepted)
        return;
    DeleteTasks(tasks, dialog.Choice());
}

void CMainFrame::DeleteTasks(const std::vector<CTask*>& tasks, const TDeleteChoice& choice) {
    // Only tasks still in the list: the list may have changed while the question was open.
    const std::vector<CTask*> listed = StillListed(tasks, m_session.Manager().Tasks());
    // Rows and details history drop the tasks before the session deletes them, so neither keeps a
    // pointer to a freed task.
    m_view->RemoveRowsOf(listed);
    for (CTask* task : listed)
        m_details->Forget(task);
    const TDeleteOutcome outcome = m_session.DeleteTasks(listed, choice);
    RefreshRows();
    m_session.SaveTasks();
    // The user asked for these files to go: one that stays is said, not kept silently.
    const std::u16string kept = DeleteOutcomeText(outcome);
    if (!kept.empty())
        Tell(QStringLiteral("Delete Tasks"), ToQString(kept));
}

void CMainFrame::MoveSelectedTasks(CDownloadQueue::TMove move) {
    // When MoveTasks reports that nothing moved, there is no refresh and no save.
    if (!m_session.MoveTasks(m_view->GetSelectedTasks(), move))
        return;
    RefreshRows();
    m_session.SaveTasks();
}

void CMainFrame::ApplyQueueSettings(const TQueueSettings& settings) {
    m_session.ConfirmQueueSettings(settings);
    RefreshRows();
}

void CMainFrame::ApplyOptionsSheet(const TOption& option) { m_session.ConfirmOptions(option); }

void CMainFrame::ApplyAppSettings(const TAppSettings& settings) {
    m_session.ConfirmAppSettings(settings);
    RefreshRows();
}

void CMainFrame::ShowCreateTaskDialog(const TCreateTaskForm& form) {
    CCreateTaskDlg dialog(form, this);
    // While the flag is set, AddUrlTaskRequest only queues a request instead of opening a second
    // dialog.
    m_dialogOpen = true;
    const bool answered = RunModal(dialog);
    m_dialogOpen = false;
    if (!answered)
        return;
    if (dialog.result() == QDialog::Accepted)
        AddTaskFromDialog(dialog.Form());
    // After each dialog the next queued request gets its own dialog, one nested call per request.
    ShowNextRequest();
}

void CMainFrame::AddUrlTaskRequest(const TUrlTaskRequest& request) {
    m_requests.push_back(request);
    if (!m_dialogOpen)
        ShowNextRequest();
}

void CMainFrame::ShowNextRequest() {
    if (m_requests.empty() || !IsLive())
        return;
    // Copied before pop_front, which would otherwise destroy the element a reference pointed to.
    const TUrlTaskRequest request = m_requests.front();
    m_requests.pop_front();
    TCreateTaskForm form = CreateTaskFormFrom(request, FromQString(DefaultSaveFolder()));
    form.nConnections = m_session.AppSettings().connections;
    ShowCreateTaskDialog(form);
}

void CMainFrame::ShowOptionsSheet() {
    COptionsSheet sheet(m_session.Options(), m_session.AppSettings(), this);
    if (!RunModal(sheet) || !sheet.Confirmed())
        return;
    ApplyOptionsSheet(sheet.Option());
    // Options are applied first, then the app settings, whose application refreshes the rows.
    ApplyAppSettings(sheet.AppSettings());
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
    // Open Folder on an existing downloaded file hands it to the file manager so it is shown
    // selected.
    if (folder && target.openFile) {
        if (CheckOpenTarget(target.path, true) == TOpenProblem::None) {
            OpenTaskFolder(tasks.front());  // the file shown selected where the desktop can
            return;
        }
        // Otherwise the path is cut after its last '/', for example u"/home/a/f.zip" becomes
        // u"/home/a/" and is opened as a folder. With no '/', rfind gives npos, npos + 1 wraps to
        // 0, and the path becomes empty.
        target = {false, target.path.substr(0, target.path.rfind(u'/') + 1)};
    }
    OpenPath(target.path, target.openFile);
}

void CMainFrame::OpenPath(const std::u16string& path, bool isFile) {
    // A missing path is told before the desktop is asked, which would only fail silently.
    TOpenProblem problem = CheckOpenTarget(path, isFile);
    // A handler that refuses the file URL is reported as NoHandler.
    if (problem == TOpenProblem::None &&
        !QDesktopServices::openUrl(QUrl::fromLocalFile(ToQString(path))))
        problem = TOpenProblem::NoHandler;
    if (problem != TOpenProblem::None)
        Tell(QStringLiteral("Open"), ToQString(OpenProblemText(problem, path)));
}

void CMainFrame::OpenTaskFolder(CTask* task) {
    // A downloaded file is shown selected in its folder where the file manager can.
    const TOpenTarget target = OpenTargetFor(*task);
    if (target.openFile && CheckOpenTarget(target.path, true) == TOpenProblem::None) {
        // ShowFile answers later. With this window as context, the answer is dropped if the window
        // is destroyed first.
        m_fileManager.ShowFile(ToQString(target.path), this, [this](const QString& message) {
            Tell(QStringLiteral("Open Folder"), message);
        });
        return;
    }
    const QString folder = ToQString(task->GetSavePath());
    // An empty save path, or a folder the desktop refuses, produces the message.
    if (folder.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        Tell(QStringLiteral("Open Folder"),
             QStringLiteral("The folder \"%1\" could not be opened.").arg(folder));
}

void CMainFrame::CopyTaskUrl(CTask* task) {
    // Only URL tasks have a URL to copy; for any other task nothing happens.
    if (auto* urlTask = dynamic_cast<CUrlTask*>(task))
        QGuiApplication::clipboard()->setText(ToQString(urlTask->CreateParameter().strUrl));
}

// ---------------------------------------------------------------------------------------------
// Forms, drops, folders and the window's own settings.

void CMainFrame::RememberSaveFolder(const std::u16string& folder) {
    if (folder.empty())
        return;
    // Stored as the QString's std::string form, which is UTF-8.
    m_session.Settings().Set(kKeyLastSaveFolder, ToQString(folder).toStdString());
    m_session.SaveSettings();
}

void CMainFrame::RestoreWindowSettings() {
    CSettingsFile& settings = m_session.Settings();
    const std::vector<int> widths = settings.GetInts(kKeyColumnWidths, kColumnCount, 8, 4000);
    // Only as many sections as GetInts returned are resized, so an empty result leaves the
    // header's widths unchanged.
    for (size_t column = 0; column < widths.size(); ++column)
        m_view->header()->resizeSection(static_cast<int>(column), widths[column]);
    const QByteArray state =
        QByteArray::fromBase64(QByteArray::fromStdString(settings.Get(kKeyWindowState)));
    // An empty result, from a missing key or undecodable text, leaves the dock layout unchanged.
    if (!state.isEmpty())
        restoreState(state);
    m_details->SetShown(settings.GetBool(kKeyDetails, true));
    const std::vector<int> rect = settings.GetInts(kKeyGeometry, 4, -100000, 100000);
    // The geometry is used only when present and at least 200 by 150; otherwise the constructor's
    // default size stays.
    if (!rect.empty() && rect[2] >= 200 && rect[3] >= 150) {
        // Fitted to the screens there are now (a smaller monitor, a bigger scale factor, a
        // screen that is gone): all of it, title bar included, can be reached.
        std::vector<TScreenRect> areas;
        for (QScreen* screen : QGuiApplication::screens()) {
            const QRect area = screen->availableGeometry();
            areas.push_back({area.x(), area.y(), area.width(), area.height()});
        }
        const TScreenRect fitted =
            FitWindowToScreens({rect[0], rect[1], rect[2], rect[3]}, areas,
                               style()->pixelMetric(QStyle::PM_TitleBarHeight));
        // The title bar's height is passed so the fitted rectangle keeps the title bar reachable.
        setGeometry(fitted.x, fitted.y, fitted.width, fitted.height);
    }
    // Maximising is applied after the normal geometry, so un-maximising returns to the stored
    // rectangle.
    if (settings.GetBool(kKeyMaximized, false))
        setWindowState(windowState() | Qt::WindowMaximized);
}

void CMainFrame::SaveWindowSettings() {
    CSettingsFile& settings = m_session.Settings();
    std::vector<int> widths;
    for (int column = 0; column < kColumnCount; ++column)
        widths.push_back(m_view->header()->sectionSize(column));
    settings.SetInts(kKeyColumnWidths, widths);
    // While maximised, the normal geometry is stored, so the next run restores the size to return
    // to.
    const QRect shape = isMaximized() ? normalGeometry() : geometry();
    settings.SetInts(kKeyGeometry, {shape.x(), shape.y(), shape.width(), shape.height()});
    settings.SetBool(kKeyMaximized, isMaximized());
    settings.Set(kKeyWindowState, saveState().toBase64().toStdString());
    settings.SetBool(kKeyDetails, m_details->IsShown());
    m_session.SaveSettings();
}

TCreateTaskForm CMainFrame::NewTaskForm() {
    TCreateTaskForm form = NewCreateTaskForm(FromQString(DefaultSaveFolder()));
    form.nConnections = m_session.AppSettings().connections;
    const std::optional<std::u16string> url =
        UrlFromPastedText(FromQString(QGuiApplication::clipboard()->text()));
    // A URL from the clipboard is prefilled only if it passes CheckUrl; otherwise the form keeps
    // its default.
    if (url && CheckUrl(*url) == TUrlProblem::None)
        form.strUrl = *url;
    return form;
}

int CMainFrame::AddDroppedUrls(const QMimeData& data) {
    QString text;
    // Dropped URLs are joined one per line in encoded form, and plain text is taken as it is;
    // UrlsFromText extracts the URLs from either.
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
            // Checked again because a dialog may have opened between the drop and this call.
            if (!m_dialogOpen)
                ShowNextRequest();
        });
    // A count of zero makes dropEvent beep and refuse the drop.
    return static_cast<int>(urls.size());
}

void CMainFrame::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* data = event->mimeData();
    // Any URL or text drag is accepted here; whether it holds a usable URL is decided only on
    // drop.
    if (data != nullptr && (data->hasUrls() || data->hasText()))
        event->acceptProposedAction();
}

void CMainFrame::dropEvent(QDropEvent* event) {
    if (event->mimeData() != nullptr && AddDroppedUrls(*event->mimeData()) > 0)
        event->acceptProposedAction();
    else
        QApplication::beep();
}

QString CMainFrame::DefaultSaveFolder() const {
    // The configured save folder comes first, then the last used folder if it still exists, then
    // Downloads, then home.
    if (!m_session.AppSettings().saveFolder.empty())
        return ToQString(m_session.AppSettings().saveFolder);
    const std::string last = m_session.Settings().Get(kKeyLastSaveFolder);
    std::error_code error;
    // The error_code overload makes a failed check count as "not a folder" instead of throwing.
    if (!last.empty() && std::filesystem::is_directory(last, error))
        return QString::fromStdString(last);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return folder;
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
    RunModal(box);
}

void CMainFrame::CopySelectedUrls() {
    const std::u16string urls = UrlsOfTasks(m_view->GetSelectedTasks());
    if (!urls.empty())
        QGuiApplication::clipboard()->setText(ToQString(urls));
}

void CMainFrame::PasteUrl() {
    const std::optional<std::u16string> url =
        UrlFromPastedText(FromQString(QGuiApplication::clipboard()->text()));
    // Clipboard text without a URL gives a beep and no dialog.
    if (!url) {
        QApplication::beep();
        return;
    }
    TCreateTaskForm form = NewTaskForm();
    // The pasted URL replaces whatever NewTaskForm took from the same clipboard, even if it failed
    // CheckUrl there, so the dialog shows it for editing.
    form.strUrl = *url;
    ShowCreateTaskDialog(form);
}

// ---------------------------------------------------------------------------------------------
// Adding a download that is already there, and what a notification's buttons do.

void CMainFrame::AddTaskFromDialog(const TCreateTaskForm& form) {
    const TAddAnswer answer = AskAboutSameDownload(this, m_session, form);
    // The same-download question may run a dialog, and a shutdown during it stops here.
    if (!IsLive())
        return;
    switch (answer.decision) {
    case TAddDecision::Create:
        CreateTaskFromDialog(form);
        break;
    case TAddDecision::ShowExisting:
        ShowTask(answer.existing);
        break;
    case TAddDecision::Resume:
        // For Resume, answer.kept is dereferenced without a check.
        m_session.CreateResumingTask(form, *answer.kept);
        RememberSaveFolder(form.strSavePath);
        RefreshRows();
        m_session.SaveTasks();
        break;
    case TAddDecision::Cancel:
        break;
    }
}

void CMainFrame::ShowTask(CTask* task) {
    // Only a task still listed: the list may have changed while a question was open.
    const std::list<CTask*>& tasks = m_session.Manager().Tasks();
    if (!IsLive() || std::find(tasks.begin(), tasks.end(), task) == tasks.end())
        return;
    auto rowOf = [this, task] {
        for (int row = 0; row < m_view->RowCount(); ++row) {
            if (m_view->TaskAt(row) == task)
                return row;
        }
        return -1;
    };
    // A task hidden by the filter or search is made visible by clearing both and refreshing.
    if (rowOf() < 0) {
        m_organiser->SetSearch(QString());
        m_organiser->SetFilter(TTaskFilter::All);
        RefreshRows();
    }
    const int row = rowOf();
    // If the task still has no row, nothing is selected.
    if (row < 0)
        return;
    m_view->clearSelection();
    m_view->topLevelItem(row)->setSelected(true);
    m_view->SetCurrentRow(row);
    m_view->scrollToItem(m_view->topLevelItem(row));
}

void CMainFrame::RunNotificationAction(CTask* task, const QString& action) {
    const std::list<CTask*>& tasks = m_session.Manager().Tasks();
    if (!IsLive() || std::find(tasks.begin(), tasks.end(), task) == tasks.end())
        return;  // deleted since the notification was shown
    // The action text selects Open or Show in Folder; any other action, such as a plain click,
    // shows the window with the details and the task selected.
    if (action == ToQString(kActionOpen)) {
        OpenTask(task);
    } else if (action == ToQString(kActionShowInFolder)) {
        OpenTaskFolder(task);
    } else {
        ShowWindowFromTray();
        m_details->SetShown(true);
        ShowTask(task);
    }
}

}  // namespace orv
