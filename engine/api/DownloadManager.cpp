#include "api/DownloadManager.h"

#include <atomic>

#include "job/DownloadTask.h"

namespace orv {

namespace {
std::atomic<CDownloadManager*> g_manager{nullptr};
}

CDownloadManager::CDownloadManager()
    : m_clients(*DefaultEngineContext().settings, *DefaultEngineContext().proxy,
                *DefaultEngineContext().limiter, *DefaultEngineContext().cookies,
                *DefaultEngineContext().resolver, &m_httpPool, &m_ftpPool),
      m_context(DefaultEngineContext()) {
    m_context.clients = &m_clients;
    m_context.httpPool = &m_httpPool;
    // One clock for the loop's timers and everything the context's users measure.
    m_loop.SetClock(*m_context.clock);
    m_loop.SetStateChanges(m_context.stateChanges);
    m_loop.Start();
}

// The kept connections are closed once the network thread has stopped, so nothing else
// touches them meanwhile; the loop's destructor ends them.
CDownloadManager::~CDownloadManager() {
    DeleteFinished();
    m_loop.Stop();
    m_httpPool.CloseAll();
    m_ftpPool.CloseAll();
}

void CDownloadManager::DeleteTask(CDownloadTask* task) {
    if (!task->IsIdle()) {
        delete task;  // stops it and waits for the network thread
        return;
    }
    m_finished.push_back(task);
    if (m_finished.size() >= kDeleteBatch) DeleteFinished();
}

void CDownloadManager::DeleteFinished() {
    if (m_finished.empty()) return;
    CDownloadTask::Retire(m_loop, m_finished);
    for (CDownloadTask* task : m_finished) delete task;
    m_finished.clear();
}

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
