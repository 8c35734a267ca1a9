#pragma once
// CDownloadJob: one source of a download (the task's request) with its connections, and
// CConnectionManager, which opens connections one at a time up to the task's count. What the
// connections learn of the file (size, version, ranges) is the download's facts, reached
// through the job; the job keeps only what belongs to this source (the request as redirects
// changed it, their count, a hold-off).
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

class CDownloadFacts;
class CEventLoop;
class IClock;

enum TProtocolKind : int32_t { kProtocolNone = 0, kProtocolHttp = 1, kProtocolHttps = 2, kProtocolFtp = 3 };

class CDownloadJob {
public:
    // The job works for the download whose facts these are, from their request.
    explicit CDownloadJob(CDownloadFacts& facts);
    virtual ~CDownloadJob();

    virtual bool CanAddConnection(uint64_t nowMs) const;

    // The download's facts, as the connections read them.
    int64_t Size() const;
    TRangeMode RangeMode() const;
    const TValidator& Validator() const;
    int32_t Protocol() const { return m_protocol; }
    // The task's request, changed by redirects.
    const CDownloadRequest& Request() const { return m_request; }
    int32_t Redirects() const { return m_redirects; }
    uint64_t HoldOffUntil() const { return m_holdOffUntil; }

    // What a connection learned, for the download's facts.
    void NoteRangeMode(TRangeMode mode);
    // The first version an answer shows becomes the download's, when it has none yet.
    void AdoptValidator(const TValidator& validator);
    // Counts one more redirect over the whole job (never reset); returns the count.
    int32_t CountRedirect() { return ++m_redirects; }
    // A redirect: the request goes on at `request`.
    void Redirect(CDownloadRequest request);
    // While the clock is below this, no further connection is opened (the server refused
    // one for its per-client limit).
    void HoldOff(uint64_t untilMs) { m_holdOffUntil = untilMs; }

    // The job's connections, in the order they were opened.
    template <typename Visit>
    void ForEachConnection(Visit visit) const {
        for (const auto& connection : m_connections) visit(*connection);
    }
    size_t ConnectionCount() const { return m_connections.size(); }
    CConnection& AddConnection(std::unique_ptr<CConnection> connection);
    // Stops the connection (it must belong to this job), takes it out of the job and
    // destroys it in the loop's deferred phase.
    void RemoveConnection(CConnection& connection, CEventLoop& loop);
    // Drops every connection at once (a test's end; the manager's destruction).
    void ClearConnections();
    static int32_t ProtocolOf(const std::string& url);

private:
    CDownloadFacts& m_facts;
    int32_t m_protocol = kProtocolNone;
    std::list<std::unique_ptr<CConnection>> m_connections;
    CDownloadRequest m_request;
    int32_t m_redirects = 0;
    uint64_t m_holdOffUntil = 0;  // 0: none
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
        if (m_job) m_job->ForEachConnection(visit);
    }
    CDownloadJob* Job() const { return m_job.get(); }

private:
    IConnectionFactory& m_factory;
    IClock& m_clock;
    int32_t m_limit = 1;
    std::unique_ptr<CDownloadJob> m_job;
};

}  // namespace orv
