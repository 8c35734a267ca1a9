/*
 * Derives the protocol from the request URL at construction and on each redirect, and passes file
 * facts through to the shared CDownloadFacts. Connections are owned in a list whose removal hands
 * destruction to the event loop. The manager opens at most one connection per TryAddConnection
 * call, and its destructor stops every connection before dropping the job.
 */
#include "job/DownloadJob.h"

#include "core/Env.h"
#include "io/EventLoop.h"
#include "job/DownloadFacts.h"
#include "job/Connection.h"
#include "job/ConnectionRules.h"
#include "protocols/Url.h"

namespace orv {

CDownloadJob::CDownloadJob(CDownloadFacts& facts)
    : m_facts(facts), m_protocol(ProtocolOf(facts.Request().strUrl)), m_request(facts.Request()) {}

CDownloadJob::~CDownloadJob() = default;

int32_t CDownloadJob::ProtocolOf(const std::string& url) {
    CUrl parsed;
    // An unparsable URL, like any scheme other than the three listed, gives kProtocolNone.
    if (!parsed.Parse(url)) return kProtocolNone;
    switch (parsed.Scheme) {
        case SchemeHttp: return kProtocolHttp;
        case SchemeHttps: return kProtocolHttps;
        case SchemeFtp: return kProtocolFtp;
        default: return kProtocolNone;
    }
}

bool CDownloadJob::CanAddConnection(uint64_t nowMs) const {
    return orv::CanAddConnection(Size(), RangeMode(), static_cast<int64_t>(m_connections.size()),
                                 nowMs, m_holdOffUntil);
}

int64_t CDownloadJob::Size() const { return m_facts.Size(); }

TRangeMode CDownloadJob::RangeMode() const { return m_facts.RangeMode(); }

const TValidator& CDownloadJob::Validator() const { return m_facts.Validator(); }

void CDownloadJob::NoteRangeMode(TRangeMode mode) {
    // Equal modes skip SetRangeMode, so no trace entry is written for a mode that did not change.
    if (m_facts.RangeMode() != mode) m_facts.SetRangeMode(mode);
}

void CDownloadJob::AdoptValidator(const TValidator& validator) {
    // Once a validator is known, later answers cannot replace it through this call.
    if (!m_facts.Validator().IsKnown()) m_facts.SetValidator(validator);
}

void CDownloadJob::Redirect(CDownloadRequest request) {
    m_protocol = ProtocolOf(request.strUrl);
    m_request = std::move(request);
}

void CDownloadJob::ClearConnections() { m_connections.clear(); }

CConnection& CDownloadJob::AddConnection(std::unique_ptr<CConnection> connection) {
    m_connections.push_back(std::move(connection));
    return *m_connections.back();
}

void CDownloadJob::RemoveConnection(CConnection& connection, CEventLoop& loop) {
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it->get() == &connection) {
            // Stop runs first, and ownership moves to DeleteLater before the erase, so the erased
            // slot holds null and the object outlives the current dispatch.
            connection.Stop();
            loop.DeleteLater(std::move(*it));
            m_connections.erase(it);
            return;
        }
    }
}

CConnectionManager::~CConnectionManager() {
    StopAll();
    m_job.reset();
}

void CConnectionManager::TryAddConnection() {
    if (!m_job || ConnectionCount() >= m_limit) return;
    // The clock is read only when a hold-off is set; otherwise 0 is passed as the time.
    if (!m_job->CanAddConnection(m_job->HoldOffUntil() == 0 ? 0 : m_clock.NowMs())) return;
    m_job->AddConnection(m_factory.MakeConnection(*m_job)).Start();
}

int32_t CConnectionManager::ConnectionCount() const {
    return m_job ? static_cast<int32_t>(m_job->ConnectionCount()) : 0;
}

void CConnectionManager::StopAll() {
    ForEachConnection([](CConnection& connection) { connection.Stop(); });
}

}  // namespace orv
