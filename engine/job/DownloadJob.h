#pragma once
// CDownloadJob: one source of a download (the task's request) with its connections, and
// CConnectionManager, which opens connections one at a time up to the task's count.
#include <cstdint>
#include <list>
#include <memory>
#include <set>

#include "core/DownloadRequest.h"
#include "job/TaskSink.h"
#include "job/Validator.h"

namespace orv {

enum TProtocolKind : int32_t { kProtocolNone = 0, kProtocolHttp = 1, kProtocolHttps = 2, kProtocolFtp = 3 };

class CDownloadJob {
public:
    explicit CDownloadJob(const CDownloadRequest& request, int64_t size = -1);
    virtual ~CDownloadJob();

    virtual bool CanAddConnection() const;
    virtual int32_t RetryTimes() const;
    virtual int32_t RetryInterval() const;

    int64_t size = -1;
    int32_t nRangeMode = 2;  // 0 ranges work, 1 they do not, 2 not yet known
    int32_t nProtocol = kProtocolNone;
    std::list<std::unique_ptr<CConnection>> connections;
    CDownloadRequest originalRequest;
    CDownloadRequest currentRequest;  // changes with redirects
    int32_t nRedirects = 0;            // over the whole job, never reset
    // The version of the file the job's bytes belong to: the stored one on a resume, else
    // the first one a response shows. Range requests send it as If-Range.
    TValidator validator;
    // While TickCount() is below this, no further connection is opened (the server refused
    // one for its per-client limit); 0: none.
    uint64_t holdOffUntil = 0;

    // Destroys the connection (it must belong to this job).
    void RemoveConnection(CConnection& connection);
    static int32_t ProtocolOf(const std::string& url);
};

class CConnectionManager {
public:
    explicit CConnectionManager(IConnectionFactory& factory) : m_factory(factory) {}
    ~CConnectionManager();

    void SetLimit(int32_t limit) { m_limit = limit; }
    void AddJob(std::unique_ptr<CDownloadJob> job);
    // Opens at most one new connection, when the count and the job allow it.
    void TryAddConnection();
    int32_t ConnectionCount() const;
    void StopAll();
    void DestroyAll();
    // Every connection of the active jobs, in job order.
    template <typename Visit>
    void ForEachConnection(Visit visit) const {
        for (const auto& job : m_active)
            for (const auto& connection : job->connections) visit(*connection);
    }
    CDownloadJob* FirstJob() const;

private:
    IConnectionFactory& m_factory;
    int32_t m_limit = 1;
    std::list<std::unique_ptr<CDownloadJob>> m_waiting;
    std::list<std::unique_ptr<CDownloadJob>> m_active;
};

}  // namespace orv
