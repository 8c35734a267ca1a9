#pragma once
// CAppSession: what the main window does besides showing widgets, without a toolkit. It
// owns the task list and the options, and carries out the commands on tasks and options;
// the window refreshes its rows after each command that changes the list.
//
// Life: Open when the window is created, Close when it is destroyed. The data folder and its
// "Config" folder are prepared before (PrepareFolders).
#include <filesystem>
#include <vector>

#include "AppSettings.h"
#include "CreateTaskForm.h"
#include "DeleteChoice.h"
#include "DownloadQueue.h"
#include "SettingsFile.h"
#include "model/IDownloadEngine.h"
#include "model/Option.h"
#include "model/TasksManager.h"

namespace orv {

class CAppSession {
public:
    // The engine must outlive the session. dataFolder holds the tasks file and "Config".
    CAppSession(IDownloadEngine& engine, std::filesystem::path dataFolder);
    ~CAppSession();  // closes the session when Close was not called
    CAppSession(const CAppSession&) = delete;
    CAppSession& operator=(const CAppSession&) = delete;

    // Creates the data folder and its "Config" folder when missing; false when that failed
    // (the program runs on: saving will fail quietly).
    static bool PrepareFolders(const std::filesystem::path& dataFolder);

    // Reads the tasks file, starts the engine, reads the config file and applies it when the
    // whole record was read; then reads the settings file and, when resuming at start is on,
    // queues the unfinished downloads.
    void Open();
    // Saves the tasks, stops and waits for every download, saves again, destroys the tasks
    // and shuts the engine down. Safe to call twice.
    void Close();
    bool IsOpen() const { return m_open; }

    TasksManager& Manager() { return m_manager; }
    const TOption& Options() const { return m_option; }
    std::filesystem::path ConfigFile() const;

    // Creates the save folder (one level) when it does not exist, adds the task at the front
    // and queues it (it starts at once while fewer downloads than the limit run). The caller
    // refreshes its rows and then calls SaveTasks.
    CTask* CreateTask(const TCreateTaskForm& form);
    // A running task is restarted where it is; the others join the queue.
    void StartTasks(const std::vector<CTask*>& tasks);
    // A waiting task leaves the queue; a running one is asked to stop.
    void StopTasks(const std::vector<CTask*>& tasks);
    // Destroys the tasks (stopping their downloads), then removes their files as chosen;
    // returns what happened to those files, all tasks together.
    TDeleteOutcome DeleteTasks(const std::vector<CTask*>& tasks, const TDeleteChoice& choice);
    // Moves the tasks one row up or down (the tasks file keeps the new order).
    bool MoveTasks(const std::vector<CTask*>& tasks, bool up);
    // Starts waiting tasks while places are free; run once a second and after each command.
    void DispatchQueue();
    const CDownloadQueue& Queue() const { return m_queue; }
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
    bool SaveSettings() const { return m_settings.Save(SettingsFile()); }
    // All settings of the settings page; the queue's are the same as QueueSettings().
    const TAppSettings& AppSettings() const { return m_appSettings; }
    // Takes the settings page: hands the TLS and cookie settings to the engine, takes the
    // queue settings as ConfirmQueueSettings does and saves the settings file.
    void ConfirmAppSettings(const TAppSettings& settings);

private:
    IDownloadEngine& m_engine;
    std::filesystem::path m_dataFolder;
    TasksManager m_manager;
    TOption m_option;
    CSettingsFile m_settings;
    TQueueSettings m_queueSettings;
    TAppSettings m_appSettings;
    CDownloadQueue m_queue;
    bool m_open = false;
};

}  // namespace orv
