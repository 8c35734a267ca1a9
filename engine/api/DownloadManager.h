#pragma once
// The process-wide registry of live handles and the owner of the network thread. Every
// interface function resolves its handle here under the manager lock, so a deleted or foreign
// pointer is never dereferenced.
#include <set>
#include <vector>

#include "core/DownloadRequest.h"
#include "core/Lock.h"
#include "api/EngineInstances.h"
#include "io/EventLoop.h"
#include "job/EngineContext.h"
#include "job/ProtocolClients.h"
#include "protocols/FtpSessionPool.h"
#include "protocols/HttpConnectionPool.h"

namespace orv {

class CDownloadTask;

class CDownloadManager {
public:
    CDownloadManager();   // starts the network thread
    ~CDownloadManager();  // stops and joins it; handles left registered are not destroyed

    CLock& Lock() { return m_lock; }
    CEventLoop& Loop() { return m_loop; }
    // What the engine's tasks share (settings, proxy, limiter, cookies, platform, the pool of
    // idle HTTP connections); every task is made with it.
    const TEngineContext& Context() const { return m_context; }

    // Callers hold Lock().
    bool HasTask(void* handle) const;
    bool HasRequest(void* handle) const;
    CDownloadTask* Task(void* handle) const;
    CDownloadRequest* Request(void* handle) const;
    void AddTask(CDownloadTask* task) { m_tasks.insert(task); }
    void AddRequest(CDownloadRequest* request) { m_requests.insert(request); }
    void RemoveTask(CDownloadTask* task) { m_tasks.erase(task); }
    void RemoveRequest(CDownloadRequest* request) { m_requests.erase(request); }
    const std::set<CDownloadTask*>& Tasks() const { return m_tasks; }
    // Deletes a task taken out of the registry. A finished one waits for the next batch: a
    // caller that deletes finished tasks by the thousand makes one trip to the network thread
    // per batch instead of one per task. Nothing of a finished task touches a file any more.
    void DeleteTask(CDownloadTask* task);

private:
    static constexpr size_t kDeleteBatch = 64;
    void DeleteFinished();

    CLock m_lock;
    std::vector<CDownloadTask*> m_finished;  // deleted by their caller, not yet destroyed
    std::set<CDownloadTask*> m_tasks;
    std::set<CDownloadRequest*> m_requests;
    CEventLoop m_loop;
    // The engine-wide parts of the default context, with this engine's own connection pool
    // and the clients that use it. The pool lives on the network thread.
    CHttpConnectionPool m_httpPool{m_loop, DefaultEngineContext().clock};
    CFtpSessionPool m_ftpPool{m_loop, DefaultEngineContext().clock};
    CProtocolClientFactory m_clients;
    TEngineContext m_context;
};

// The manager while the engine is initialised, or none.
CDownloadManager* Manager();
bool CreateManager();
void DestroyManager();

}  // namespace orv
