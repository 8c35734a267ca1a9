#pragma once
// CMainFrame: the only top-level window. Menus, toolbar, status bar and tray icon around the
// task list; a one-second timer refreshes the rows and saves the tasks file. Everything it
// does to tasks and options goes through CAppSession; the dialogs are CCreateTaskDlg and
// COptionsSheet.
//
// Creation opens the session (tasks file, engine, config file); closing the window saves,
// stops and waits for every download, saves again, shuts the engine down and removes the
// tray icon.
#include <QMainWindow>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>

#include "logic/AppSession.h"
#include "logic/Commands.h"
#include "logic/Notifications.h"
#include "logic/TaskDetails.h"

class QAction;
class QDockWidget;
class QMimeData;
class QLabel;
class QMessageBox;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QToolBar;

namespace orv {

class CDetailsPane;
class CDesktopNotifier;
class CTasksView;

class CMainFrame final : public QMainWindow {
    Q_OBJECT

public:
    // A read-only data folder (see TDataAccess) shows its tasks and saves nothing.
    CMainFrame(IDownloadEngine& engine, std::filesystem::path dataFolder,
               TDataAccess access = TDataAccess::ReadWrite, QWidget* parent = nullptr);
    ~CMainFrame() override;

    CAppSession& Session() { return m_session; }
    CTasksView* TasksView() const { return m_view; }
    QToolBar* ToolBar() const { return m_toolBar; }
    // The menu action of a command, or for start, stop, delete and options the toolbar's.
    QAction* Action(int id) const;
    // The folder a new task is saved to unless the user picks another.
    QString DefaultSaveFolder() const;

    void RefreshRows();
    void UpdateCommandStates();
    bool TrayIconAdded() const { return m_tray != nullptr; }

    // The command bodies, after their dialogs have been confirmed.
    void CreateTaskFromDialog(const TCreateTaskForm& form);
    void ApplyOptionsSheet(const TOption& option);
    // Start asks first when completed tasks are selected; Delete always asks which files go.
    void StartSelectedTasks();
    void StopSelectedTasks();
    void DeleteSelectedTasks();
    void StartTasks(const std::vector<CTask*>& tasks, bool restartCompleted);
    void DeleteTasks(const std::vector<CTask*>& tasks, const TDeleteChoice& choice);
    void MoveSelectedTasks(bool up);
    void ApplyQueueSettings(const TQueueSettings& settings);
    // Open and Open Folder act on the first selected task; a path that cannot be opened is
    // explained in a message box.
    void OpenSelectedTask(bool folder);
    void CopySelectedUrls();
    // A new task for the clipboard's URL (the create dialog, filled); a beep without one.
    void PasteUrl();
    // The Tasks menu, which is also the list's context menu.
    QMenu* TasksMenu() const { return m_tasksMenu; }
    // Requests waiting behind the open dialog.
    size_t WaitingRequests() const { return m_requests.size(); }

    // The details pane below the list and the View menu item that shows or hides it.
    CDetailsPane* DetailsPane() const { return m_details; }
    QAction* DetailsAction() const { return m_detailsAction; }
    QLabel* TotalsLabel() const { return m_totals; }
    const CSpeedHistory& SpeedHistory() const { return m_speeds; }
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
    QMenu* TrayMenu() const { return m_trayMenu; }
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
    QAction* NewAction(int id, const char* text, bool withStatusText);
    void CreateMenus();
    void CreateTasksMenu();
    void CreateTaskActions();
    void OpenPath(const std::u16string& path, bool isFile);
    void CreateToolBar();
    void CreateStatusBar();
    void CreateTrayIcon();
    void ShowCreateTaskDialog(const TCreateTaskForm& form);
    void ShowNextRequest();
    void ShowOptionsSheet();
    void ShowAboutBox();
    void OpenTask(CTask* task);
    void OnTimer();
    void Shutdown();
    void CreateTrayMenu();
    // Downloads running or waiting for a place.
    int ActiveDownloadCount();
    bool ConfirmExit();

    CAppSession m_session;
    CTasksView* m_view = nullptr;
    QToolBar* m_toolBar = nullptr;
    QMenu* m_tasksMenu = nullptr;
    QLabel* m_ready = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    QTimer* m_timer = nullptr;
    std::map<int, QAction*> m_actions;
    std::deque<TUrlTaskRequest> m_requests;
    bool m_dialogOpen = false;
    bool m_shutDown = false;

    // The list at a glance and the details pane.
    void CreateDetailsPane();
    const std::list<CTask*>& ShownOrder();
    void RestoreWindowSettings();
    void SaveWindowSettings();
    void RememberSaveFolder(const std::u16string& folder);
    void OpenTaskFolder(CTask* task);
    void CopyTaskUrl(CTask* task);
    CTask* CurrentTask() const;

    QLabel* m_totals = nullptr;
    QDockWidget* m_detailsDock = nullptr;
    CDetailsPane* m_details = nullptr;
    QAction* m_detailsAction = nullptr;
    CSpeedHistory m_speeds;
    std::list<CTask*> m_shownOrder;
    QMenu* m_trayMenu = nullptr;
    CDesktopNotifier* m_notifier = nullptr;
    CNotificationWatch m_watch;
    std::function<void(const TNotification&)> m_notificationSink;
    bool m_exiting = false;  // the user chose Exit: the window closes for good
    QMessageBox* m_noticeBox = nullptr;
    void ShowStartupNotice();
};

}  // namespace orv
