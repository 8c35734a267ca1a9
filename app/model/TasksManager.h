#pragma once
// TasksManager: the application's list of downloads and the tasks file that keeps it.
//
// The list owns its tasks; its order is the order of the rows and of the file. All of it runs
// on the GUI thread.
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "IDownloadEngine.h"
#include "UrlTask.h"

namespace orv {

class TasksManager {
public:
    // The engine must outlive the manager; tasksFile is the tasks file's full path.
    TasksManager(IDownloadEngine& engine, std::filesystem::path tasksFile);
    ~TasksManager();  // destroys the remaining tasks
    TasksManager(const TasksManager&) = delete;
    TasksManager& operator=(const TasksManager&) = delete;

    // A new task at the front of the list (the first row); the caller starts it.
    CUrlTask* AddUrlTask(const TUrlTaskCreateParameter& parameter);
    // The same for a task that continues from files already on disk: it starts with the
    // names and paths of `saved` (a resume from its state file), as one read from the file.
    CUrlTask* AddResumingTask(const TSavedUrlTask& saved);
    // Unlinks and destroys the task; a pointer not in the list is ignored.
    void DeleteTask(CTask* task);
    void DeleteAll();
    // Moves each of the given tasks one place towards the front (up) or the back, in list
    // order; a task at the end, or behind another moved task that cannot move, stays, so a
    // block of tasks moves together and never changes its inner order. Tasks not in the list
    // are ignored. Returns whether the order changed.
    bool MoveTasks(const std::vector<CTask*>& moved, bool up);

    // What the last Load found.
    enum class TLoadOutcome {
        NoFile,
        Whole,
        Damaged,  // there but not readable to its end: the list holds the tasks before the fault
    };

    // Replaces the list with the tasks file's content. Never fails loudly: a missing or
    // malformed file leaves the tasks read completely before the fault. Returns whether the
    // whole file was read.
    bool Load();
    TLoadOutcome LastLoad() const { return m_lastLoad; }
    // Replaces the tasks file atomically (mode 0600) with the cached values of the list; does
    // not ask the engine. Returns false when the file could not be written. A list that
    // encodes to what was last written or loaded, to a file still there, is not written
    // again: the window saves every second, an idle application should not touch the disk,
    // and a file loaded and saved without any change stays as it was, byte for byte.
    bool Save() const;
    // A read-only manager never writes the tasks file (Save returns false): for a data
    // folder that cannot be written, or a damaged file that could not be moved aside.
    void SetReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool IsReadOnly() const { return m_readOnly; }
    // Whether a running task of the list other than `asking` has its data file at tempPath.
    bool TempFileInUse(const CUrlTask& asking, std::u16string_view tempPath) const;

    void Init();  // Load, then start the engine (its result is not looked at)
    void Uninit();  // stop and wait for all downloads, Save, DeleteAll, engine cleanup

    const std::list<CTask*>& Tasks() const { return tasks; }
    const std::filesystem::path& TasksFile() const { return m_tasksFile; }

private:
    IDownloadEngine& m_engine;
    std::filesystem::path m_tasksFile;
    void Adopt(CUrlTask* task);

    std::list<CTask*> tasks;
    mutable std::string m_lastSaved;  // the stream of the latest successful write or load
    TLoadOutcome m_lastLoad = TLoadOutcome::NoFile;
    bool m_readOnly = false;
};

}  // namespace orv
