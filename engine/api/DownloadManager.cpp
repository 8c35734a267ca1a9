#include "api/DownloadManager.h"

#include <atomic>

#include "job/DownloadTask.h"

namespace orv {

namespace {
std::atomic<CDownloadManager*> g_manager{nullptr};
}

CDownloadManager::CDownloadManager() { m_loop.Start(); }

CDownloadManager::~CDownloadManager() { m_loop.Stop(); }

bool CDownloadManager::HasTask(void* handle) const {
    return m_tasks.count(static_cast<CDownloadTask*>(handle)) != 0;
}

bool CDownloadManager::HasRequest(void* handle) const {
    return m_requests.count(static_cast<CDownloadRequest*>(handle)) != 0;
}

CDownloadTask* CDownloadManager::Task(void* handle) const {
    return HasTask(handle) ? static_cast<CDownloadTask*>(handle) : nullptr;
}

CDownloadRequest* CDownloadManager::Request(void* handle) const {
    return HasRequest(handle) ? static_cast<CDownloadRequest*>(handle) : nullptr;
}

CDownloadManager* Manager() { return g_manager.load(); }

bool CreateManager() {
    if (g_manager.load() != nullptr) return true;
    auto* manager = new CDownloadManager();
    if (!manager->Loop().IsRunning()) {
        delete manager;
        return false;
    }
    g_manager.store(manager);
    return true;
}

void DestroyManager() { delete g_manager.exchange(nullptr); }

}  // namespace orv
