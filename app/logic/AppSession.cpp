#include "AppSession.h"

#include "Utf16.h"

namespace orv {

namespace {

constexpr const char* kTasksFileName = "OrvanthTasks.dat";
constexpr const char* kConfigFolderName = "Config";
constexpr const char* kConfigFileName = "OrvanthConfig.cfg";

// Only the last level is created, as the save folder of a new task may be.
void CreateFolderLevel(const std::u16string& folder) {
    if (folder.empty())
        return;
    std::error_code error;
    std::filesystem::create_directory(std::filesystem::path(NarrowFromWide(folder)), error);
}

}  // namespace

CAppSession::CAppSession(IDownloadEngine& engine, std::filesystem::path dataFolder)
    : m_engine(engine),
      m_dataFolder(std::move(dataFolder)),
      m_manager(engine, m_dataFolder / kTasksFileName) {}

CAppSession::~CAppSession() { Close(); }

bool CAppSession::PrepareFolders(const std::filesystem::path& dataFolder) {
    std::error_code error;
    std::filesystem::create_directories(dataFolder / kConfigFolderName, error);
    return !error;
}

std::filesystem::path CAppSession::ConfigFile() const {
    return m_dataFolder / kConfigFolderName / kConfigFileName;
}

std::filesystem::path CAppSession::SettingsFile() const {
    return m_dataFolder / kConfigFolderName / kSettingsFileName;
}

void CAppSession::Open() {
    if (m_open)
        return;
    m_manager.Init();
    LoadOptions(ConfigFile(), m_option, m_engine);
    m_settings.Load(SettingsFile());
    m_queueSettings = TQueueSettings::From(m_settings);
    m_appSettings = TAppSettings::From(m_settings);
    if (m_appSettings.HasEngineSettings())  // the engine starts with the defaults
        ApplyEngineSettings(m_appSettings, m_engine);
    m_queue.SetLimit(m_queueSettings.maxDownloads);
    m_open = true;
    if (m_queueSettings.resumeAtStart) {
        for (CTask* task : UnfinishedTasks(m_manager.Tasks()))
            m_queue.Enqueue(task);
        DispatchQueue();
    }
}

void CAppSession::Close() {
    if (!m_open)
        return;
    m_open = false;
    m_manager.Save();
    m_manager.Uninit();
}

CTask* CAppSession::CreateTask(const TCreateTaskForm& form) {
    const TUrlTaskCreateParameter parameter = CreateParameterFrom(form);
    CreateFolderLevel(parameter.strSavePath);
    CUrlTask* task = m_manager.AddUrlTask(parameter);
    m_queue.Enqueue(task);
    DispatchQueue();
    return task;
}

void CAppSession::StartTasks(const std::vector<CTask*>& tasks) {
    for (CTask* task : tasks) {
        if (task->IsRunning())
            task->Start();  // a restart keeps its place
        else
            m_queue.Enqueue(task);
    }
    DispatchQueue();
}

void CAppSession::StopTasks(const std::vector<CTask*>& tasks) {
    for (CTask* task : tasks) {
        if (m_queue.IsQueued(task))
            m_queue.Forget(task);
        else
            task->Stop();
    }
}

TDeleteOutcome CAppSession::DeleteTasks(const std::vector<CTask*>& tasks,
                                        const TDeleteChoice& choice) {
    TDeleteOutcome all;
    for (CTask* task : tasks) {
        const TTaskFiles files = TaskFilesOf(*task);
        m_queue.Forget(task);
        // Destroying the task waits until its download has stopped writing, so the files
        // are not recreated behind the removal.
        m_manager.DeleteTask(task);
        const TDeleteOutcome outcome = DeleteTaskFiles(files, choice);
        all.removed.insert(all.removed.end(), outcome.removed.begin(), outcome.removed.end());
        all.refused.insert(all.refused.end(), outcome.refused.begin(), outcome.refused.end());
        all.failed.insert(all.failed.end(), outcome.failed.begin(), outcome.failed.end());
    }
    DispatchQueue();
    return all;
}

bool CAppSession::MoveTasks(const std::vector<CTask*>& tasks, bool up) {
    return m_manager.MoveTasks(tasks, up);
}

void CAppSession::DispatchQueue() {
    if (m_open)
        m_queue.Dispatch(m_manager.Tasks());
}

void CAppSession::SaveTasks() { m_manager.Save(); }

void CAppSession::ConfirmOptions(const TOption& option) {
    m_option = option;
    ApplyOptions(m_option, m_engine);
    SaveOptions(ConfigFile(), m_option);
}

void CAppSession::ConfirmQueueSettings(const TQueueSettings& settings) {
    m_queueSettings = settings;
    m_queue.SetLimit(settings.maxDownloads);
    m_queueSettings.maxDownloads = m_queue.Limit();
    m_queueSettings.WriteTo(m_settings);
    m_appSettings.queue = m_queueSettings;
    SaveSettings();
    DispatchQueue();
}

void CAppSession::ConfirmAppSettings(const TAppSettings& settings) {
    m_appSettings = settings;
    ApplyEngineSettings(m_appSettings, m_engine);
    m_appSettings.WriteTo(m_settings);
    ConfirmQueueSettings(settings.queue);
}

}  // namespace orv
