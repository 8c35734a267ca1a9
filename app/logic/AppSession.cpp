#include "AppSession.h"

#include "core/Strings.h"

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

void CAppSession::Open() {
    if (m_open)
        return;
    m_manager.Init();
    LoadOptions(ConfigFile(), m_option, m_engine);
    m_open = true;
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
    task->Start();
    return task;
}

void CAppSession::StartTasks(const std::vector<CTask*>& tasks) {
    for (CTask* task : tasks)
        task->Start();
}

void CAppSession::StopTasks(const std::vector<CTask*>& tasks) {
    for (CTask* task : tasks)
        task->Stop();
}

void CAppSession::DeleteTasks(const std::vector<CTask*>& tasks) {
    for (CTask* task : tasks)
        m_manager.DeleteTask(task);
}

void CAppSession::SaveTasks() { m_manager.Save(); }

void CAppSession::ConfirmOptions(const TOption& option) {
    m_option = option;
    ApplyOptions(m_option, m_engine);
    SaveOptions(ConfigFile(), m_option);
}

}  // namespace orv
