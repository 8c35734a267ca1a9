#include "job/Connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/Clock.h"
#include "core/ErrorText.h"
#include "core/GlobalSettings.h"
#include "io/EventLoop.h"
#include "job/DownloadJob.h"
#include "job/ProtocolClients.h"
#include "protocols/Url.h"

namespace orv {

CConnection::CConnection(CDownloadJob& job, ITaskSink& sink, CEventLoop& loop, TSignal<>& resume)
    : m_job(job), m_sink(sink), m_loop(loop), m_resume(resume) {}

CConnection::~CConnection() {
    if (m_destroyed != nullptr) *m_destroyed = true;
    Stop();
}

void CConnection::Stop() {
    m_ranges.clear();
    m_resume.Unsubscribe(this, &CConnection::OnResume);
    m_waitingForResume = false;
    CloseClient();
    m_restartTimer.reset();
    m_buffer.reset();
    m_filled = 0;
}

bool CConnection::AskForRange() { return m_sink.AssignRange(*this, m_ranges); }

void CConnection::Start() {
    m_state = kConnIdle;
    if (m_ranges.empty() && !AskForRange()) {
        Restart(false);
        return;
    }
    m_position = m_ranges.front().start;
    OpenClient();
}

bool CConnection::OpenClient() {
    CloseClient();
    m_client = MakeProtocolClient(m_job.nProtocol, m_job.currentRequest, m_position, m_loop);
    if (!m_client) {
        m_retries.Exhaust(m_job.RetryTimes());
        HandleFailure(kErrNoProtocolClient);
        return false;
    }
    StartWatchdog();
    m_client->Connected.Subscribe(this, &CConnection::OnHead);
    m_client->Readable.Subscribe(this, &CConnection::OnReadable);
    m_client->Writable.Subscribe(this, &CConnection::OnWritable);
    m_client->Failed.Subscribe(this, &CConnection::OnClientFailed);
    switch (m_client->Open()) {
        case IoDone: OnHead(m_client.get()); break;
        case IoFailed: HandleFailure(m_client->GetError()); return false;
        case IoPending: break;
    }
    return true;
}

void CConnection::StartWatchdog() {
    m_lastActivity = TickCount();
    if (!m_watchdog) {
        m_watchdog = std::make_unique<CTimer>(m_loop);
        m_watchdog->Fired.Subscribe(this, &CConnection::OnWatchdog);
    }
    const int32_t stall = GlobalSettings().GetStallTimeout();
    if (stall > 0) m_watchdog->Start(static_cast<uint32_t>(std::clamp(stall / 4, 50, 5000)));
}

void CConnection::OnWatchdog(CTimer*) {
    const uint64_t now = TickCount();
    // Waiting for the disk is not the server's fault.
    if (m_waitingForResume || !m_client) m_lastActivity = now;
    const int32_t stall = GlobalSettings().GetStallTimeout();
    if (stall > 0 && now - m_lastActivity >= static_cast<uint64_t>(stall)) {
        m_lastActivity = now;
        HandleFailure(ETIMEDOUT);
    }
}

void CConnection::CloseClient() {
    if (m_watchdog) m_watchdog->Stop();
    m_aheadPosition = m_aheadLength = 0;  // those bytes belonged to this client's stream
    m_headIn = false;
    if (!m_client) return;
    m_client->Connected.UnsubscribeAll(this);
    m_client->Readable.UnsubscribeAll(this);
    m_client->Writable.UnsubscribeAll(this);
    m_client->Failed.UnsubscribeAll(this);
    m_client->Close();
    m_client.reset();
}

void CConnection::OnHead(CStream*) {
    TAliveGuard guard(m_destroyed);
    m_lastActivity = TickCount();
    m_state = kConnTransferring;
    m_headIn = true;
    if (m_position != 0) m_job.nRangeMode = 0;  // the server honoured a range
    if (m_job.nProtocol == kProtocolHttp || m_job.nProtocol == kProtocolHttps) {
        const std::string name = ResponseFacts(*m_client).fileName;
        if (!name.empty()) m_sink.OnFileNameHint(name);
    }
    const int64_t size = m_client->GetTotalLength();
    if (size >= 0) m_job.size = size;
    if (size == 0) {
        m_sink.OnSizeKnown(0);
        return;
    }
    const bool first = m_sink.OnSizeKnown(size);
    if (guard.Dead()) return;
    if (first) {
        m_ranges.clear();
        m_buffer.reset();
        m_filled = 0;
        if (AskForRange() && m_ranges.front().start != m_position) {
            Restart(false);
            return;
        }
    }
    Transfer();
}

void CConnection::OnReadable(CStream*) {
    if (m_headIn && !m_waitingForResume) Transfer();
}

void CConnection::OnResume() {
    m_resume.Unsubscribe(this, &CConnection::OnResume);
    m_waitingForResume = false;
    if (m_headIn) Transfer();
}

void CConnection::Transfer() {
    TAliveGuard guard(m_destroyed);
    for (;;) {
        if (m_ranges.empty() && !AskForRange()) {
            Restart(true);
            break;
        }
        if (m_ranges.front().start != m_position) {
            // Another gap: reconnect there with a new range request.
            m_position = m_ranges.front().start;
            m_buffer.reset();
            m_filled = 0;
            OpenClient();
            break;
        }
        if (!ReadSubBlock() || guard.Dead()) break;
        DeliverSubBlock();
        if (guard.Dead() || !m_client) break;
    }
}

bool CConnection::ReadSubBlock() {
    const TByteRange& range = m_ranges.front();
    if (!m_buffer) {
        m_bufferSize = static_cast<uint32_t>(range.length);
        m_buffer.reset(new uint8_t[m_bufferSize]);
        m_filled = 0;
    }
    if (!m_sink.CanAcceptData()) {
        m_resume.Subscribe(this, &CConnection::OnResume);
        m_waitingForResume = true;
        return false;
    }
    while (m_filled < m_bufferSize) {
        if (TakeReadAhead()) continue;
        // With a known size the stream is read in large pieces, cut into sub-blocks here:
        // one receive per several sub-blocks instead of one or more per sub-block.
        const bool ahead = m_job.size >= 0;
        if (ahead && !m_ahead) m_ahead.reset(new uint8_t[kReadAhead]);
        uint8_t* into = ahead ? m_ahead.get() : m_buffer.get() + m_filled;
        const size_t want = ahead ? kReadAhead : m_bufferSize - m_filled;
        size_t got = 0;
        const uint32_t failures = m_failures;
        TAliveGuard guard(m_destroyed);
        const TIoResult result = m_client->Read(into, want, got);
        // A layer may have raised Failed from inside the read: that was handled already.
        if (guard.Dead() || failures != m_failures || !m_client) return false;
        if (result == IoPending) return false;
        if (result == IoFailed) {
            HandleFailure(m_client->GetError() != 0 ? m_client->GetError() : kErrPeerClosed);
            return false;
        }
        if (got == 0) {
            if (m_job.size < 0) {
                // The body ended cleanly: what was read is the end of the file.
                if (m_filled > 0) m_sink.OnData(m_position, std::move(m_buffer), m_filled);
                m_position += m_filled;
                m_filled = 0;
                m_ranges.clear();
                CloseClient();
                m_sink.OnDataEnd(*this);
            } else {
                HandleFailure(kErrPeerClosed);  // closed inside a range
            }
            return false;
        }
        m_lastActivity = TickCount();
        if (ahead) {
            m_aheadLength = got;
            m_aheadPosition = 0;
        } else {
            m_filled += static_cast<uint32_t>(got);
        }
    }
    return true;
}

bool CConnection::TakeReadAhead() {
    if (m_aheadPosition >= m_aheadLength) return false;
    const size_t count = std::min<size_t>(m_aheadLength - m_aheadPosition, m_bufferSize - m_filled);
    std::memcpy(m_buffer.get() + m_filled, m_ahead.get() + m_aheadPosition, count);
    m_aheadPosition += count;
    m_filled += static_cast<uint32_t>(count);
    return true;
}

void CConnection::DeliverSubBlock() {
    const uint32_t length = m_filled;
    const int64_t offset = m_position;
    m_position += length;
    m_filled = 0;
    m_retries.OnSubBlockDelivered();
    m_ranges.erase(m_ranges.begin());
    m_sink.OnData(offset, std::move(m_buffer), length);
}

void CConnection::OnClientFailed(int code, CStream*) { HandleFailure(code); }

void CConnection::HandleFailure(int32_t code) {
    ++m_failures;
    SetError(code);
    TFailureFacts facts;
    facts.code = code;
    facts.hasLocation = m_client && !ResponseFacts(*m_client).location.empty();
    facts.sizeKnown = m_job.size >= 0;
    facts.bufferedBytes = m_filled;
    facts.retryCount = m_retries.Count();
    facts.retryTimes = m_job.RetryTimes();
    const TFailureDecision decision = DecideOnFailure(facts);
    if (decision.rangesUnsupported) m_job.nRangeMode = 1;
    switch (decision.action) {
        case TFailureAction::Redirect:
            if (FollowRedirect()) return;
            break;
        case TFailureAction::DeliverThenReport:
            m_state = kConnFailed;
            m_sink.OnData(m_position, std::move(m_buffer), m_filled);
            m_position += m_filled;
            m_filled = 0;
            ReportFailure(code);
            return;
        case TFailureAction::Retry:
            m_state = kConnFailed;
            Restart(true);
            return;
        case TFailureAction::Report:
            break;
    }
    m_state = kConnFailed;
    ReportFailure(code);
}

bool CConnection::FollowRedirect() {
    const std::string location = ResponseFacts(*m_client).location;
    const std::string next = ResolveRedirect(location, m_job.currentRequest.strUrl);
    CUrl parsed;
    if (!parsed.Parse(next)) {
        HandleFailure(kErrBadUrl);
        return true;
    }
    if (CheckRedirectCount(++m_job.nRedirects) != 0) {
        HandleFailure(kErrTooManyRedirects);
        return true;
    }
    // The new request keeps only the referer: the method becomes GET, and body, login,
    // cookie string and extra fields are dropped.
    CDownloadRequest request;
    request.strUrl = next;
    request.strReferer = m_job.currentRequest.strReferer;
    m_job.currentRequest = request;
    m_job.nProtocol = CDownloadJob::ProtocolOf(next);
    m_sink.OnFileNameHint(FileNameFromUrl(next));
    OpenClient();
    return true;
}

void CConnection::Restart(bool countRetry) {
    if (countRetry) m_retries.CountRetry();
    Stop();
    m_state = kConnWaiting;
    m_restartTimer = std::make_unique<CTimer>(m_loop);
    m_restartTimer->Fired.Subscribe(this, &CConnection::OnRestartTimer);
    m_restartTimer->Start(static_cast<uint32_t>(RestartDelayMs(countRetry, m_job.RetryInterval())));
}

void CConnection::OnRestartTimer(CTimer*) {
    m_restartTimer.reset();
    Start();
}

void CConnection::ReportFailure(int32_t code) {
    m_ranges.clear();
    CloseClient();
    m_sink.OnConnectionFailed(code, *this);  // may destroy this connection
}

}  // namespace orv
