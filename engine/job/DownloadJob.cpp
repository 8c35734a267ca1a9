#include "job/DownloadJob.h"

#include "core/Env.h"
#include "io/EventLoop.h"
#include "job/Connection.h"
#include "job/ConnectionRules.h"
#include "protocols/Url.h"

namespace orv {

CDownloadJob::CDownloadJob(const CDownloadRequest& request, int64_t knownSize)
    : size(knownSize), nProtocol(ProtocolOf(request.strUrl)), currentRequest(request) {}

CDownloadJob::~CDownloadJob() = default;

int32_t CDownloadJob::ProtocolOf(const std::string& url) {
    CUrl parsed;
    if (!parsed.Parse(url)) return kProtocolNone;
    switch (parsed.Scheme) {
        case SchemeHttp: return kProtocolHttp;
        case SchemeHttps: return kProtocolHttps;
        case SchemeFtp: return kProtocolFtp;
        default: return kProtocolNone;
    }
}

bool CDownloadJob::CanAddConnection(uint64_t nowMs) const {
    return orv::CanAddConnection(size, nRangeMode, static_cast<int64_t>(connections.size()),
                                 nowMs, holdOffUntil);
}

void CDownloadJob::RemoveConnection(CConnection& connection, CEventLoop& loop) {
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->get() == &connection) {
            connection.Stop();
            loop.DeleteLater(std::move(*it));
            connections.erase(it);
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
    if (!m_job->CanAddConnection(m_job->holdOffUntil == 0 ? 0 : m_clock.NowMs())) return;
    std::unique_ptr<CConnection> connection = m_factory.MakeConnection(*m_job);
    CConnection& started = *connection;
    m_job->connections.push_back(std::move(connection));
    started.Start();
}

int32_t CConnectionManager::ConnectionCount() const {
    return m_job ? static_cast<int32_t>(m_job->connections.size()) : 0;
}

void CConnectionManager::StopAll() {
    ForEachConnection([](CConnection& connection) { connection.Stop(); });
}

}  // namespace orv
