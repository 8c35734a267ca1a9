#pragma once
// CAppSession: what the main window does besides showing widgets, without a toolkit. It
// owns the task list and the options, and carries out the commands on tasks and options;
// the window refreshes its rows after each command that changes the list.
//
// Life: Open when the window is created, Close when it is destroyed. The data folder and its
// "Config" folder are prepared before (PrepareFolders).
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "AppSettings.h"
#include "CreateTaskForm.h"
#include "DeleteChoice.h"
#include "DownloadQueue.h"
#include "SameDownload.h"
#include "SettingsFile.h"
#include "model/IDownloadEngine.h"
#include "model/Option.h"
#include "model/TasksManager.h"

namespace orv {

// A data folder that cannot be written is opened read-only: the saved tasks are shown and
// can be used, but no file of the data folder is written (tasks, options, settings).
enum class TDataAccess { ReadWrite, ReadOnly };

class CAppSession {
public:
    // The engine must outlive the session. dataFolder holds the tasks file and "Config".
    CAppSession(IDownloadEngine& engine, std::filesystem::path dataFolder,
                TDataAccess access = TDataAccess::ReadWrite);
    ~CAppSession();  // closes the session when Close was not called
    CAppSession(const CAppSession&) = delete;
    CAppSession& operator=(const CAppSession&) = delete;

    // Creates the data folder and its "Config" folder when missing; false when that failed
    // (the program runs on: saving will fail quietly).
    static bool PrepareFolders(const std::filesystem::path& dataFolder);

    // Reads the tasks file, starts the engine, reads the config file and applies it when the
    // whole record was read; then reads the settings file and, when resuming at start is on,
    // queues the downloads that were running or waiting when the program last ended (see
    // ResumeRecord.h). A tasks or config file that cannot be read to its end is moved aside
    // (ArchiveFile.h) before anything can be saved over it; the list read is saved at once.
    void Open();
    // Records the downloads running or waiting, saves the tasks, stops and waits for every
    // download, saves again, destroys the tasks and shuts the engine down. Safe to call twice.
    void Close();
    bool IsOpen() const { return m_open; }
    bool IsReadOnly() const { return m_readOnly; }
    // What the user is to be told once after Open, as one text: a data folder that cannot be
    // written, a damaged tasks or config file and where its copy went. Empty when all is well.
    const std::u16string& StartupNotice() const { return m_notice; }

    TasksManager& Manager() { return m_manager; }
    const TOption& Options() const { return m_option; }
    std::filesystem::path ConfigFile() const;

    // Creates the save folder (one level) when it does not exist, adds the task at the front
    // and queues it (it starts at once while fewer downloads than the limit run). The caller
    // refreshes its rows and then calls SaveTasks.
    CTask* CreateTask(const TCreateTaskForm& form);
    // The same for a download deleted earlier with its partial files kept (see
    // SameDownload.h): the task continues from the kept NAME.tmp through its NAME.cfg.
    CTask* CreateResumingTask(const TCreateTaskForm& form, const TKeptPartial& kept);
    // The kept partial files of an earlier download of this URL into this folder, if any.
    std::optional<TKeptPartial> KeptPartialFor(const std::u16string& url,
                                               const std::u16string& folder) const;
    // A running task is restarted where it is; the others join the queue.
    void StartTasks(const std::vector<CTask*>& tasks);
    // A waiting task leaves the queue; a running one is asked to stop.
    void StopTasks(const std::vector<CTask*>& tasks);
    // Destroys the tasks (stopping their downloads), then removes their files as chosen;
    // returns what happened to those files, all tasks together. Partial files kept are
    // remembered in the settings file, so adding the URL again can continue from them.
    TDeleteOutcome DeleteTasks(const std::vector<CTask*>& tasks, const TDeleteChoice& choice);
    // Runs the tasks that do not run at once, beyond the queue's limit (they leave the line).
    void StartTasksNow(const std::vector<CTask*>& tasks);
    // Moves the tasks: when some of them wait, those move in the queue's line (the order
    // they start in); otherwise the tasks move in the list (the tasks file keeps the new
    // order). Returns whether anything moved.
    bool MoveTasks(const std::vector<CTask*>& tasks, CDownloadQueue::TMove move);
    bool MoveTasks(const std::vector<CTask*>& tasks, bool up) {
        return MoveTasks(tasks, up ? CDownloadQueue::TMove::Up : CDownloadQueue::TMove::Down);
    }
    // Starts waiting tasks while places are free; run once a second and after each command.
    void DispatchQueue();
    const CDownloadQueue& Queue() const { return m_queue; }
    // Saves the tasks file and the record of the downloads running or waiting (when either
    // changed); run once a second and after each command that changes the list.
    void SaveTasks();

    // A confirmed options sheet: the options are replaced, applied and saved.
    void ConfirmOptions(const TOption& option);

    // The application's own settings (never in the options file).
    std::filesystem::path SettingsFile() const;
    const TQueueSettings& QueueSettings() const { return m_queueSettings; }
    // Takes the new limit (starting waiting tasks when it grew) and saves the settings file.
    void ConfirmQueueSettings(const TQueueSettings& settings);
    // The settings file's values, for the window's own keys (geometry, columns, folders);
    // SaveSettings writes them out.
    CSettingsFile& Settings() { return m_settings; }
    const CSettingsFile& Settings() const { return m_settings; }
    bool SaveSettings() const;
    // All settings of the settings page; the queue's are the same as QueueSettings().
    const TAppSettings& AppSettings() const { return m_appSettings; }
    // Takes the settings page: hands the TLS and cookie settings to the engine, takes the
    // queue settings as ConfirmQueueSettings does and saves the settings file.
    void ConfirmAppSettings(const TAppSettings& settings);

private:
    // Keeps the record of the downloads running or waiting in the settings file, written only
    // when it changed. A task asked to stop no longer counts while it winds down.
    void RecordActiveTasks();
    // Moves a damaged file aside (not when read-only); returns the sentence that says where
    // it went, and sets `keep` when it could not be moved, so nothing is saved over it.
    std::u16string SetAside(const std::filesystem::path& file, bool& keep);

    IDownloadEngine& m_engine;
    std::filesystem::path m_dataFolder;
    TasksManager m_manager;
    TOption m_option;
    CSettingsFile m_settings;
    TQueueSettings m_queueSettings;
    TAppSettings m_appSettings;
    CDownloadQueue m_queue;
    std::unordered_set<CTask*> m_stopping;  // asked to stop, maybe still running
    std::u16string m_notice;
    bool m_readOnly = false;
    bool m_keepConfigFile = false;  // a damaged config file that could not be moved aside
    bool m_open = false;
};

}  // namespace orv
