/*
 * Carries out the main window's commands against the task manager, the download queue, the options
 * and the settings file, without any toolkit code. Open loads the tasks, then the options, then
 * the settings, gathers every problem into one startup notice and, when resuming at start is on,
 * queues the tasks named in the saved record. Close records what runs before saving and
 * uninitialising the manager. Task commands update the queue and the set of tasks asked to stop,
 * then dispatch the queue and refresh the active-task record in the settings file. Read-only
 * access is handed to the manager and checked before the options or settings are saved.
 */
#include "AppSession.h"

#include <cstring>

#include "ResumeRecord.h"
#include "Utf16.h"
#include "model/ArchiveFile.h"

namespace orv {

namespace {

// The tasks file sits directly in the data folder; the config file sits in the Config subfolder
// that PrepareFolders creates.
constexpr const char* kTasksFileName = "OrvanthTasks.dat";
constexpr const char* kConfigFolderName = "Config";
constexpr const char* kConfigFileName = "OrvanthConfig.cfg";

// Only the last level is created, as the save folder of a new task may be.
void CreateFolderLevel(const std::u16string& folder) {
    // An empty save path names no folder, so nothing is created.
    if (folder.empty())
        return;
    // The error_code overload never throws: a missing parent or any other failure is ignored, and
    // CreateTask adds the task anyway.
    std::error_code error;
    std::filesystem::create_directory(std::filesystem::path(NarrowFromWide(folder)), error);
}

// Paths go through their narrow form to become UTF-16 text for the notices.
std::u16string Text(const std::filesystem::path& path) { return WideFromNarrow(path.string()); }
std::u16string Number(size_t value) { return WideFromNarrow(std::to_string(value)); }

// symlink_status makes a dangling link count as present, and an error other than absence gives
// type none, which also counts as present, so the damaged-options notice is still shown.
bool IsPresent(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::symlink_status(file, error).type() !=
           std::filesystem::file_type::not_found;
}

// Paragraphs are joined by one blank line; the first gets no separator, so "A" then "B" gives
// "A\n\nB".
void AddParagraph(std::u16string& notice, const std::u16string& paragraph) {
    if (!notice.empty())
        notice += u"\n\n";
    notice += paragraph;
}

}  // namespace

// m_manager is built from m_dataFolder, which works only because m_dataFolder is declared before
// m_manager.
CAppSession::CAppSession(IDownloadEngine& engine, std::filesystem::path dataFolder,
                         TDataAccess access)
    : m_engine(engine),
      m_dataFolder(std::move(dataFolder)),
      m_manager(engine, m_dataFolder / kTasksFileName),
      m_readOnly(access == TDataAccess::ReadOnly) {}

// Close returns at once when the session is not open, so destroying the session after an explicit
// Close does nothing more.
CAppSession::~CAppSession() { Close(); }

bool CAppSession::PrepareFolders(const std::filesystem::path& dataFolder) {
    std::error_code error;
    // create_directories also creates a missing data folder; an existing folder is not an error.
    std::filesystem::create_directories(dataFolder / kConfigFolderName, error);
    return !error;
}

std::filesystem::path CAppSession::ConfigFile() const {
    return m_dataFolder / kConfigFolderName / kConfigFileName;
}

std::filesystem::path CAppSession::SettingsFile() const {
    return m_dataFolder / kConfigFolderName / kSettingsFileName;
}

bool CAppSession::SaveSettings() const {
    // Short-circuit: when read-only, the settings file is never touched and false is returned.
    return !m_readOnly && m_settings.Save(SettingsFile());
}

std::u16string CAppSession::SetAside(const std::filesystem::path& file, bool& keep) {
    // keep stays true unless the file was really moved, so callers avoid overwriting it on every
    // other path.
    keep = true;
    if (m_readOnly)
        return u" It is left as it is.";
    int error = 0;
    const std::filesystem::path aside = SetAsideDamagedFile(file, error);
    // An empty path means the move failed; error then holds the system error code that strerror
    // turns into text.
    if (aside.empty())
        return u" It could not be moved aside (" + WideFromNarrow(std::strerror(error)) +
               u"), so nothing is saved over it while the program runs.";
    keep = false;
    return u" The damaged file was kept as " + Text(aside) + u".";
}

void CAppSession::Open() {
    // A second Open does nothing, so the notice is not extended twice and the tasks are not
    // reloaded.
    if (m_open)
        return;
    if (m_readOnly)
        AddParagraph(m_notice, u"The data folder " + Text(m_dataFolder) +
                                   u" cannot be written. The saved tasks are shown and can be "
                                   u"downloaded, but no change to the tasks, the options or "
                                   u"the settings is saved.");
    // The manager learns read-only access before Init, so its loading and any later save already
    // respect it.
    m_manager.SetReadOnly(m_readOnly);
    m_manager.Init();
    if (m_manager.LastLoad() == TasksManager::TLoadOutcome::Damaged) {
        const size_t read = m_manager.Tasks().size();
        std::u16string text = u"The task list " + Text(m_manager.TasksFile()) +
                              u" could not be read completely: ";
        // Examples: 0 tasks read gives "no task could be read from it.", 1 gives "the task read
        // before the damage is shown.", 3 gives "the 3 tasks read before the damage are shown."
        text += read == 0 ? std::u16string(u"no task could be read from it.")
                          : (read == 1 ? std::u16string(u"the task")
                                       : u"the " + Number(read) + u" tasks") +
                                u" read before the damage " + (read == 1 ? u"is" : u"are") +
                                u" shown.";
        bool keep = false;
        text += SetAside(m_manager.TasksFile(), keep);
        AddParagraph(m_notice, text);
        // A file left in place, because the session is read-only or the move failed, must not be
        // overwritten, so the manager turns read-only; otherwise the partial list replaces the
        // moved-aside file at once.
        if (keep)
            m_manager.SetReadOnly(true);
        else
            m_manager.Save();  // what could be read is on disk again at once
    }
    // A false result for a missing file means a first run, not damage, so the notice needs the
    // file to be present as well.
    if (!LoadOptions(ConfigFile(), m_option, m_engine) && IsPresent(ConfigFile())) {
        std::u16string text = u"The options file " + Text(ConfigFile()) +
                              u" could not be read completely. Downloads use the default "
                              u"options until you confirm the Options dialog, which shows "
                              u"the options read before the damage.";
        // m_keepConfigFile is set here when the file stays in place; ConfirmOptions checks it and
        // then never saves over the damaged file.
        text += SetAside(ConfigFile(), m_keepConfigFile);
        AddParagraph(m_notice, text);
    }
    m_settings.Load(SettingsFile());
    // Both are read from the same file, so m_appSettings.queue starts equal to m_queueSettings.
    m_queueSettings = TQueueSettings::From(m_settings);
    m_appSettings = TAppSettings::From(m_settings);
    if (m_appSettings.HasEngineSettings())  // the engine starts with the defaults
        ApplyEngineSettings(m_appSettings, m_engine);
    // The limit is set before anything is dispatched.
    m_queue.SetLimit(m_queueSettings.maxDownloads);
    // m_open must be true before DispatchQueue, which does nothing while the session is closed.
    m_open = true;
    if (m_queueSettings.resumeAtStart) {
        // The record lists the running tasks first, then the waiting line, so enqueuing in record
        // order restores the earlier start order.
        for (CTask* task : TasksInRecord(m_manager.Tasks(), m_settings.Get(kKeyActiveTasks)))
            m_queue.Enqueue(task);
        DispatchQueue();
    }
}

void CAppSession::Close() {
    if (!m_open)
        return;
    RecordActiveTasks();  // before the stop below: these resume at the next start
    // Clearing m_open first makes later RecordActiveTasks and DispatchQueue calls return early
    // while the tasks are saved and uninitialised.
    m_open = false;
    m_manager.Save();
    m_manager.Uninit();
    // Uninit destroys the tasks, so the stop set is emptied to leave no pointer to a destroyed
    // task.
    m_stopping.clear();
}

void CAppSession::RecordActiveTasks() {
    if (!m_open)
        return;
    std::vector<CTask*> active;
    std::unordered_set<CTask*> stopping;  // only listed tasks: no pointer outlives its task
    for (CTask* task : m_manager.Tasks()) {
        const bool running = task->IsRunning();
        // A running task with a stop request is winding down; it is left out of the record so it
        // does not resume at the next start.
        const bool stopAsked = running && m_stopping.count(task) != 0;
        if (stopAsked)
            stopping.insert(task);
        if (running && !stopAsked)
            active.push_back(task);
    }
    // The running ones first, then the waiting ones in their line: the order they start in
    // at the next start.
    active.insert(active.end(), m_queue.Line().begin(), m_queue.Line().end());
    // Only tasks still running with a stop request are kept; a task that finished stopping or was
    // deleted drops out of the set here.
    m_stopping.swap(stopping);
    const std::string record = ActiveTasksRecord(m_manager.Tasks(), active);
    // An unchanged record is not written, so the frequent calls cause no disk writes.
    if (record == m_settings.Get(kKeyActiveTasks))
        return;
    m_settings.Set(kKeyActiveTasks, record);
    SaveSettings();
}

CTask* CAppSession::CreateTask(const TCreateTaskForm& form) {
    const TUrlTaskCreateParameter parameter = CreateParameterFrom(form);
    // Only the last level is created; the task is added whether or not that succeeded.
    CreateFolderLevel(parameter.strSavePath);
    CUrlTask* task = m_manager.AddUrlTask(parameter);
    m_stopping.erase(task);  // a new task where a deleted one was
    m_queue.Enqueue(task);
    // The new task starts at once when fewer downloads than the limit are running; otherwise it
    // waits in the line.
    DispatchQueue();
    return task;
}

CTask* CAppSession::CreateResumingTask(const TCreateTaskForm& form, const TKeptPartial& kept) {
    CUrlTask* task = m_manager.AddResumingTask(ResumingTask(CreateParameterFrom(form), kept));
    // The kept record for this URL and folder is removed and saved, which is skipped when
    // read-only, so it is not offered again.
    std::vector<TKeptPartial> records = ParseKeptPartials(m_settings.Get(kKeyKeptPartials));
    ForgetKeptPartials(records, kept.url, kept.folder);  // the task owns the files again
    m_settings.Set(kKeyKeptPartials, KeptPartialsRecord(records));
    SaveSettings();
    m_stopping.erase(task);
    m_queue.Enqueue(task);
    DispatchQueue();
    return task;
}

std::optional<TKeptPartial> CAppSession::KeptPartialFor(const std::u16string& url,
                                                        const std::u16string& folder) const {
    // The record is parsed afresh on each call; nothing is cached.
    return FindKeptPartial(ParseKeptPartials(m_settings.Get(kKeyKeptPartials)), url, folder);
}

void CAppSession::StartTasks(const std::vector<CTask*>& tasks) {
    for (CTask* task : tasks) {
        // A new start request cancels an earlier stop request, so the task counts as active again.
        m_stopping.erase(task);
        if (task->IsRunning())
            task->Start();  // a restart keeps its place
        else
            m_queue.Enqueue(task);
    }
    DispatchQueue();
    // Recording after the dispatch captures the tasks that the dispatch has just started.
    RecordActiveTasks();
}

void CAppSession::StopTasks(const std::vector<CTask*>& tasks) {
    for (CTask* task : tasks) {
        // A waiting task has not started, so it only leaves the line; any other task is asked to
        // stop and marked, even one not running, which RecordActiveTasks then drops because it
        // does not run.
        if (m_queue.IsQueued(task)) {
            m_queue.Forget(task);
        } else {
            task->Stop();
            m_stopping.insert(task);
        }
    }
    // At once: a crash before the next save must not bring back what the user stopped.
    RecordActiveTasks();
}

TDeleteOutcome CAppSession::DeleteTasks(const std::vector<CTask*>& tasks,
                                        const TDeleteChoice& choice) {
    TDeleteOutcome all;
    std::vector<TKeptPartial> kept = ParseKeptPartials(m_settings.Get(kKeyKeptPartials));
    bool keptChanged = ForgetKeptPartials(kept);
    for (CTask* task : tasks) {
        // Files and URL are taken before DeleteTask destroys the task.
        const TTaskFiles files = TaskFilesOf(*task);
        const auto* urlTask = dynamic_cast<const CUrlTask*>(task);
        // A task that is not a URL task gives an empty URL.
        const std::u16string url = urlTask != nullptr ? urlTask->CreateParameter().strUrl : u"";
        // Queue and stop set forget the pointer before the task is destroyed, so neither holds a
        // dangling pointer.
        m_queue.Forget(task);
        m_stopping.erase(task);
        // Destroying the task waits until its download has stopped writing, so the files
        // are not recreated behind the removal.
        m_manager.DeleteTask(task);
        const TDeleteOutcome outcome = DeleteTaskFiles(files, choice);
        // Only unfinished downloads leave partial files worth remembering; remembering them lets
        // KeptPartialFor offer them later.
        if (choice.keepPartial && !files.completed) {
            if (auto partial = KeptPartialOf(url, files.folder, files.state, files.temporary)) {
                RememberKeptPartial(kept, *partial);
                keptChanged = true;
            }
        }
        all.removed.insert(all.removed.end(), outcome.removed.begin(), outcome.removed.end());
        all.refused.insert(all.refused.end(), outcome.refused.begin(), outcome.refused.end());
        all.failed.insert(all.failed.end(), outcome.failed.begin(), outcome.failed.end());
    }
    // The settings file is written once after the whole loop, and only when the kept list changed.
    if (keptChanged) {
        m_settings.Set(kKeyKeptPartials, KeptPartialsRecord(kept));
        SaveSettings();
    }
    // Deleted running tasks free places, which the dispatch fills from the line.
    DispatchQueue();
    return all;
}

void CAppSession::StartTasksNow(const std::vector<CTask*>& tasks) {
    for (CTask* task : tasks) {
        m_stopping.erase(task);
        // Leaving the line and starting directly puts the task past the queue's limit; unlike
        // StartTasks, a running task is left alone, not restarted.
        m_queue.Forget(task);
        if (!task->IsRunning())
            task->Start();
    }
    RecordActiveTasks();
}

bool CAppSession::MoveTasks(const std::vector<CTask*>& tasks, CDownloadQueue::TMove move) {
    using TMove = CDownloadQueue::TMove;
    std::vector<CTask*> waiting;
    // Only tasks waiting in the line move in the queue; selected running or stopped tasks are
    // ignored there.
    for (CTask* task : tasks) {
        if (m_queue.IsQueued(task))
            waiting.push_back(task);
    }
    // When any selected task waits, only the queue moves and the list order stays as it is.
    if (!waiting.empty())
        return m_queue.Move(waiting, move);
    // Top counts as moving up and Bottom as moving down.
    const bool up = move == TMove::Up || move == TMove::Top;
    if (move == TMove::Up || move == TMove::Down)
        return m_manager.MoveTasks(tasks, up);
    // To an end: one place at a time, at most once per row.
    bool moved = false;
    // Each pass moves one place; the loop stops when a pass moves nothing, and is capped at the
    // task count. Example: a task in row 4 of 5 sent to Top moves in 3 passes, and the 4th returns
    // false.
    for (size_t step = 0; step < m_manager.Tasks().size() && m_manager.MoveTasks(tasks, up); ++step)
        moved = true;
    return moved;
}

void CAppSession::DispatchQueue() {
    // Closed sessions dispatch nothing, including during Close and before Open completes.
    if (m_open)
        m_queue.Dispatch(m_manager.Tasks());
}

void CAppSession::SaveTasks() {
    m_manager.Save();
    RecordActiveTasks();
}

void CAppSession::ConfirmOptions(const TOption& option) {
    m_option = option;
    ApplyOptions(m_option, m_engine);
    // The engine gets the options even when they are not saved, so they hold for this run.
    if (!m_readOnly && !m_keepConfigFile)
        SaveOptions(ConfigFile(), m_option);
}

void CAppSession::ConfirmQueueSettings(const TQueueSettings& settings) {
    m_queueSettings = settings;
    m_queue.SetLimit(settings.maxDownloads);
    // The queue may keep a different limit than the one asked for; the value it kept is what gets
    // stored.
    m_queueSettings.maxDownloads = m_queue.Limit();
    m_queueSettings.WriteTo(m_settings);
    // Keeps the app settings' queue copy equal to QueueSettings().
    m_appSettings.queue = m_queueSettings;
    SaveSettings();
    // A larger limit starts waiting tasks at once.
    DispatchQueue();
}

void CAppSession::ConfirmAppSettings(const TAppSettings& settings) {
    m_appSettings = settings;
    ApplyEngineSettings(m_appSettings, m_engine);
    // WriteTo also writes the queue keys, which ConfirmQueueSettings then overwrites with the
    // limit in force before its single save.
    m_appSettings.WriteTo(m_settings);
    ConfirmQueueSettings(settings.queue);
}

}  // namespace orv
