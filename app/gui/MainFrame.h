#pragma once
// CMainFrame: the only top-level window. It puts together the task list (CTasksView), the
// details pane (CDetailsDock), the tray icon (CTrayIcon) and the menus, toolbar and keys
// (CFrameActions), and carries out their commands through CAppSession; a one-second timer
// refreshes the rows and saves the tasks file. What the commands pick and ask is decided in
// logic/WindowRules.h; the dialogs are CCreateTaskDlg, CDeleteTasksDlg and COptionsSheet.
//
// Creation opens the session (tasks file, engine, config file). Shutdown is one path,
// Shutdown(): it saves, stops and waits for every download, saves again, shuts the engine
// down and removes the tray icon. Every modal dialog runs through RunModal(); a close that
// arrives while one is open (a signal, the end of the desktop session) ends the questions
// unanswered and shuts down once the outermost one has returned, so no command goes on over
// a closed session.
#include <QMainWindow>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>

#include "FileManager.h"
#include "logic/AppSession.h"
#include "logic/Commands.h"
#include "logic/Notifications.h"
#include "logic/TaskDetails.h"
#include "logic/TaskRows.h"

class QAction;
class QDialog;
class QMimeData;
class QLabel;
class QMessageBox;
class QMenu;
class QTimer;
class QToolBar;

namespace orv {

class CDetailsDock;
class CDetailsPane;
class CDesktopNotifier;
class CFrameActions;
class CTasksView;
class CTrayIcon;
struct TQuestion;

class CListOrganiser;

class CMainFrame final : public QMainWindow {
    Q_OBJECT

public:
    // A read-only data folder (see TDataAccess) shows its tasks and saves nothing.
    CMainFrame(IDownloadEngine& engine, std::filesystem::path dataFolder,
               TDataAccess access = TDataAccess::ReadWrite, QWidget* parent = nullptr);
    ~CMainFrame() override;

    CAppSession& Session() { return m_session; }
    CTasksView* TasksView() const { return m_view; }
    // The filter bar above the list, with the View menu's list options.
    CListOrganiser* ListOrganiser() const { return m_organiser; }
    // A confirmed "Create Task" dialog: asks first when the URL is already listed for the
    // folder or an earlier download of it kept its partial files there, then creates a task,
    // continues from the kept files or shows the listed task.
    void AddTaskFromDialog(const TCreateTaskForm& form);
    // Selects the task's row alone (showing every row first when the filter hides it).
    void ShowTask(CTask* task);
    // A notification's action (see DesktopNotifier.h) for a task still listed.
    void RunNotificationAction(CTask* task, const QString& action);
    QToolBar* ToolBar() const;
    // The menu action of a command, or for start, stop, delete and options the toolbar's.
    QAction* Action(int id) const;
    // The folder a new task is saved to unless the user picks another.
    QString DefaultSaveFolder() const;

    void RefreshRows();
    void UpdateCommandStates();
    bool TrayIconAdded() const;

    // The command bodies, after their dialogs have been confirmed.
    void CreateTaskFromDialog(const TCreateTaskForm& form);
    void ApplyOptionsSheet(const TOption& option);
    // Start asks first when completed tasks are selected; Delete always asks which files go.
    void StartSelectedTasks();
    void StopSelectedTasks();
    void DeleteSelectedTasks();
    void StartTasks(const std::vector<CTask*>& tasks, bool restartCompleted);
    void DeleteTasks(const std::vector<CTask*>& tasks, const TDeleteChoice& choice);
    // Start Now: the selected tasks that do not run start at once, beyond the queue's limit.
    void StartSelectedTasksNow();
    // Waiting tasks move in the queue's line, others in the list (CAppSession::MoveTasks).
    void MoveSelectedTasks(CDownloadQueue::TMove move);
    void MoveSelectedTasks(bool up) {
        MoveSelectedTasks(up ? CDownloadQueue::TMove::Up : CDownloadQueue::TMove::Down);
    }
    void ApplyQueueSettings(const TQueueSettings& settings);
    // Open and Open Folder act on the first selected task; a path that cannot be opened is
    // explained in a message box.
    void OpenSelectedTask(bool folder);
    void CopySelectedUrls();
    // A new task for the clipboard's URL (the create dialog, filled); a beep without one.
    void PasteUrl();
    // The Tasks menu, which is also the list's context menu.
    QMenu* TasksMenu() const;
    // Requests waiting behind the open dialog.
    size_t WaitingRequests() const { return m_requests.size(); }

    // The details pane below the list and the View menu item that shows or hides it.
    CDetailsPane* DetailsPane() const;
    QAction* DetailsAction() const;
    QLabel* TotalsLabel() const { return m_totals; }
    const CSpeedHistory& SpeedHistory() const;
    // Shows the current task (the first selected one) in the details pane.
    void UpdateDetails();
    // Takes one speed sample of every running task (and of those sampled before).
    void SampleSpeeds();

public slots:
    // A request from outside: shows a create-task dialog pre-filled with it. Requests that
    // arrive while such a dialog is open are shown one after the other.
    void AddUrlTaskRequest(const orv::TUrlTaskRequest& request);

public:
    // The settings page: engine, queue and the defaults of new tasks; saved at once.
    void ApplyAppSettings(const TAppSettings& settings);
    // The form of a "Create Task" dialog the user opens: the default folder and connection
    // count, and the clipboard's URL when it holds one.
    TCreateTaskForm NewTaskForm();
    // Opens a "Create Task" dialog for each URL in the data (a uri-list or plain text), one
    // after the other; returns how many URLs it found.
    int AddDroppedUrls(const QMimeData& data);
    // The tray icon's menu (Show, Start all, Stop all, Exit); it exists without a tray too.
    QMenu* TrayMenu() const;
    QString TrayToolTip();
    // Starts every task that is neither running, waiting nor completed; stops all others.
    void StartAllTasks();
    void StopAllTasks();
    // Exit as the user asks for it: with downloads running or waiting, asks first.
    void RequestExit();
    // Notifies the downloads that completed or failed since the last look (once a second,
    // when notifications are on).
    void NotifyEndedDownloads();
    // Replaces the desktop notifications (tests).
    void SetNotificationSink(std::function<void(const TNotification&)> sink) {
        m_notificationSink = std::move(sink);
    }
    // The message shown once the window is up when the session had something to say at its
    // start (a read-only data folder, a damaged file moved aside); null before or without.
    QMessageBox* StartupNoticeBox() const { return m_noticeBox; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CListOrganiser* m_organiser = nullptr;
    CFileManager m_fileManager;
    // Carries out a command of the menus, toolbar or keys.
    void RunCommand(int id);
    void ShowCreateTaskDialog(const TCreateTaskForm& form);
    void ShowNextRequest();
    void ShowOptionsSheet();
    void ShowAboutBox();
    void OpenTask(CTask* task);
    void OpenPath(const std::u16string& path, bool isFile);
    void OpenTaskFolder(CTask* task);
    void CopyTaskUrl(CTask* task);
    CTask* CurrentTask() const;
    void ShowWindowFromTray();
    void OnTimer();
    void RememberSaveFolder(const std::u16string& folder);
    void RestoreWindowSettings();
    void SaveWindowSettings();
    void ShowStartupNotice();
    bool ConfirmExit();

    // Runs a modal dialog; false when the window began to close meanwhile: then the answer
    // (the dialog's result) must not be acted on. Opens nothing once closing.
    bool RunModal(QDialog& dialog);
    // A yes/no question through RunModal: Yes, No (also Escape), or none when closing.
    std::optional<bool> AskYesNo(const TQuestion& question);
    // Whether completed tasks among `tasks` are to be downloaded again: false when there are
    // none, else the answer to the question; none when the window is closing.
    std::optional<bool> AskDownloadAgain(const std::vector<CTask*>& tasks);
    // A warning through RunModal.
    void Tell(const QString& title, const QString& text);
    // The one way the window shuts down; at once, or once the outermost question returned.
    void RequestShutdown();
    void Shutdown();
    // Whether a task waits in the queue, for the rules that tell waiting tasks apart.
    TQueuedTest QueuedTest() const;
    // Whether commands may still act: the session is open and no close is pending.
    bool IsLive() const { return !m_closing && !m_shutDown; }

    CAppSession m_session;
    CTasksView* m_view = nullptr;
    CFrameActions* m_actions = nullptr;
    CDetailsDock* m_details = nullptr;
    CTrayIcon* m_tray = nullptr;
    QLabel* m_ready = nullptr;
    QLabel* m_totals = nullptr;
    QTimer* m_timer = nullptr;
    std::deque<TUrlTaskRequest> m_requests;
    bool m_dialogOpen = false;
    int m_modalDepth = 0;  // questions open, one inside the other
    bool m_closing = false;  // a shutdown waits for the open questions to return
    bool m_shutDown = false;
    bool m_exiting = false;  // the user chose Exit: the window closes for good
    CDesktopNotifier* m_notifier = nullptr;
    CNotificationWatch m_watch;
    std::function<void(const TNotification&)> m_notificationSink;
    QMessageBox* m_noticeBox = nullptr;
};

}  // namespace orv
