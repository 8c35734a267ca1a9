#pragma once
// CDownloadJob: one source of a download (the task's request) with its connections, and
// CConnectionManager, which opens connections one at a time up to the task's count.
//
// Connections end through the loop's deferred phase: a connection is stopped at once and
// destroyed after the current dispatch, so one that reports from deep inside its own call
// stack (a failure, the last byte of the file) finishes that stack on a living object.
#include <cstdint>
#include <list>
#include <memory>

#include "core/DownloadRequest.h"
#include "job/RangeMode.h"
#include "job/TaskSink.h"
#include "job/Validator.h"

namespace orv {

class CEventLoop;
class IClock;

enum TProtocolKind : int32_t { kProtocolNone = 0, kProtocolHttp = 1, kProtocolHttps = 2, kProtocolFtp = 3 };

class CDownloadJob {
public:
    explicit CDownloadJob(const CDownloadRequest& request, int64_t size = -1);
    virtual ~CDownloadJob();

    virtual bool CanAddConnection(uint64_t nowMs) const;

    int64_t size = -1;
    TRangeMode nRangeMode = TRangeMode::Unknown;
    int32_t nProtocol = kProtocolNone;
    std::list<std::unique_ptr<CConnection>> connections;
    CDownloadRequest currentRequest;  // the task's request, changed by redirects
    int32_t nRedirects = 0;            // over the whole job, never reset
    // The version of the file the job's bytes belong to: the stored one on a resume, else
    // the first one a response shows. Range requests send it as If-Range.
    TValidator validator;
    // While the clock is below this, no further connection is opened (the server refused
    // one for its per-client limit); 0: none.
    uint64_t holdOffUntil = 0;

    // Stops the connection (it must belong to this job), takes it out of the job and
    // destroys it in the loop's deferred phase.
    void RemoveConnection(CConnection& connection, CEventLoop& loop);
    static int32_t ProtocolOf(const std::string& url);
};

class CConnectionManager {
public:
    CConnectionManager(IConnectionFactory& factory, IClock& clock)
        : m_factory(factory), m_clock(clock) {}
    // Destroys the job and its connections at once: call it only outside the connections'
    // own calls (from a message), or hand the whole manager to the loop's DeleteLater.
    ~CConnectionManager();

    void SetLimit(int32_t limit) { m_limit = limit; }
    void SetJob(std::unique_ptr<CDownloadJob> job) { m_job = std::move(job); }
    // Opens at most one new connection, when the count and the job allow it.
    void TryAddConnection();
    int32_t ConnectionCount() const;
    void StopAll();
    // Every connection, in the order they were opened.
    template <typename Visit>
    void ForEachConnection(Visit visit) const {
        if (m_job)
            for (const auto& connection : m_job->connections) visit(*connection);
    }
    CDownloadJob* Job() const { return m_job.get(); }

private:
    IConnectionFactory& m_factory;
    IClock& m_clock;
    int32_t m_limit = 1;
    std::unique_ptr<CDownloadJob> m_job;
};

}  // namespace orv
