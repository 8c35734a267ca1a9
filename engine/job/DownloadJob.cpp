#include "job/DownloadJob.h"

#include "core/Clock.h"
#include "core/GlobalSettings.h"
#include "job/Connection.h"
#include "job/ConnectionRules.h"
#include "protocols/Url.h"

namespace orv {

CDownloadJob::CDownloadJob(const CDownloadRequest& request, int64_t knownSize)
    : size(knownSize), nProtocol(ProtocolOf(request.strUrl)), originalRequest(request),
      currentRequest(request) {}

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

bool CDownloadJob::CanAddConnection() const {
    return orv::CanAddConnection(size, nRangeMode, static_cast<int64_t>(connections.size()),
                                 holdOffUntil == 0 ? 0 : TickCount(), holdOffUntil);
}

int32_t CDownloadJob::RetryTimes() const { return GlobalSettings().GetRetryTimes(); }
int32_t CDownloadJob::RetryInterval() const { return GlobalSettings().GetRetryInterval(); }

void CDownloadJob::RemoveConnection(CConnection& connection) {
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (it->get() == &connection) {
            connections.erase(it);
            return;
        }
    }
}

CConnectionManager::~CConnectionManager() { DestroyAll(); }

void CConnectionManager::AddJob(std::unique_ptr<CDownloadJob> job) {
    m_waiting.push_back(std::move(job));
}

CDownloadJob* CConnectionManager::FirstJob() const {
    if (!m_active.empty()) return m_active.front().get();
    return m_waiting.empty() ? nullptr : m_waiting.front().get();
}

void CConnectionManager::TryAddConnection() {
    if (ConnectionCount() >= m_limit) return;
    if (m_active.empty() && !m_waiting.empty()) {
        m_active.push_back(std::move(m_waiting.front()));
        m_waiting.pop_front();
    }
    if (m_active.empty()) return;
    CDownloadJob& job = *m_active.front();
    if (!job.CanAddConnection()) return;
    std::unique_ptr<CConnection> connection = m_factory.MakeConnection(job);
    CConnection& started = *connection;
    job.connections.push_back(std::move(connection));
    started.Start();
}

int32_t CConnectionManager::ConnectionCount() const {
    int32_t count = 0;
    for (const auto& job : m_active) count += static_cast<int32_t>(job->connections.size());
    return count;
}

void CConnectionManager::StopAll() {
    ForEachConnection([](CConnection& connection) { connection.Stop(); });
}

void CConnectionManager::DestroyAll() {
    for (auto& job : m_active) job->connections.clear();
    m_active.clear();
    m_waiting.clear();
}

}  // namespace orv
