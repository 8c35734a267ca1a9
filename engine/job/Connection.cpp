#include "job/Connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "core/Env.h"
#include "core/ErrorText.h"
#include "core/Trace.h"
#include "io/EventLoop.h"
#include "job/BlockLayout.h"
#include "job/DownloadJob.h"
#include "job/ProtocolClients.h"
#include "io/SpeedLimiter.h"
#include "protocols/HttpRequest.h"
#include "protocols/Url.h"

namespace orv {

void CConnection::SetState(int32_t state) {
    static const char* const kNames[] = {"Idle", "Waiting", nullptr, "Transferring", "Failed"};
    TraceState("Connection", this, m_state, state, kNames, std::size(kNames));
    m_state = state;
}

CConnection::CConnection(CDownloadJob& job, ITaskSink& sink, CEventLoop& loop, TSignal<>& resume,
                         const TEngineContext& context)
    : m_job(job), m_sink(sink), m_loop(loop), m_resume(resume), m_clients(*context.clients),
      m_clock(*context.clock),
      m_limiter(*context.limiter), m_globalSettings(*context.settings),
      m_settings(TConnectionSettings::From(*context.settings)) {}

CConnection::~CConnection() { Stop(); }

void CConnection::Stop() {
    m_ranges.clear();
    if (m_waitingForResume) m_resume.Unsubscribe(this, &CConnection::OnResume);
    m_waitingForResume = false;
    CloseClient();
    if (m_restartTimer) m_restartTimer->Stop();
    m_buffer.reset();
    m_filled = 0;
}

bool CConnection::AskForRange(std::vector<TByteRange>& out) {
    out.clear();
    return m_sink.AssignRange(*this, out) && !out.empty() && out.front().length > 0;
}

int64_t CConnection::HeldEnd() const {
    return m_ranges.empty() ? m_position : m_ranges.back().start + m_ranges.back().length;
}

void CConnection::Start() {
    m_settings = TConnectionSettings::From(m_globalSettings);
    SetState(kConnIdle);
    if (m_ranges.empty()) {
        if (!AskForRange(m_answer)) {
            Restart(false);
            return;
        }
        m_ranges.assign(1, m_answer.front());
    }
    m_position = m_ranges.front().start;
    OpenClient();
}

// A request with more connections on the file asks only for the stretch up to the next one's
// place, so its body ends where this connection will leave it and the connection can carry
// the next request (closing it instead would cost a new connection and handshake per move).
// A lone connection asks open-ended, as it reads on to the end of the file.
bool CConnection::OpenClient() {
    CloseClient();
    // Only HTTP asks for a bounded stretch; an FTP transfer runs to the end of the file, and a
    // bound it never sent would only move its session early.
    const bool http = m_job.Protocol() == kProtocolHttp || m_job.Protocol() == kProtocolHttps;
    m_requestEnd = http ? m_sink.FreeStretchEnd(*this, m_position) : -1;
    // A stale place of another connection inside the ranges held now would cut them short.
    if (m_requestEnd >= 0 && m_requestEnd < HeldEnd()) m_requestEnd = -1;
    m_client = m_clients.MakeRangeClient(m_job.Protocol(), m_job.Request(), m_position,
                                         m_requestEnd, m_loop, m_job.Size(), m_job.Validator().value);
    m_fromStart = m_position == 0;
    if (!m_client) {
        m_retries.Exhaust(m_settings.retryTimes);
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

// What a new client's head resets, for the client that moves instead.
bool CConnection::RepositionClient() {
    if (!m_client || !m_clients.Reposition(*m_client, m_position)) return false;
    m_headIn = false;
    m_fromStart = m_position == 0;
    StartWatchdog();
    return true;
}

void CConnection::StartWatchdog() {
    m_lastActivity = Now();
    RestartSpeedWindow(m_lastActivity);
    if (!m_watchdog) {
        m_watchdog = std::make_unique<CTimer>(m_loop);
        m_watchdog->Fired.Subscribe(this, &CConnection::OnWatchdog);
    }
    // Looks a few times per period of the shorter check, so either fires close to its time.
    int64_t period = INT64_MAX;
    const int32_t stall = m_settings.stallTimeoutMs;
    if (stall > 0) period = stall;
    if (m_settings.lowestSpeedBytes > 0 && m_settings.lowestSpeedSeconds > 0)
        period = std::min<int64_t>(period, int64_t{m_settings.lowestSpeedSeconds} * 1000);
    if (period != INT64_MAX)
        m_watchdog->Start(static_cast<uint32_t>(std::clamp<int64_t>(period / 4, 50, 5000)));
}

void CConnection::OnWatchdog(CTimer*) {
    const uint64_t now = Now();
    // Waiting for the disk is not the server's fault, nor is waiting for a session the
    // server holds for another download.
    if (m_waitingForResume || !m_client || m_clients.IsWaiting(*m_client)) {
        m_lastActivity = now;
        RestartSpeedWindow(now);
    }
    const int32_t stall = m_settings.stallTimeoutMs;
    bool timedOut = stall > 0 && now - m_lastActivity >= static_cast<uint64_t>(stall);
    if (timedOut) m_lastActivity = now;
    timedOut = TooSlow(now) || timedOut;
    if (!timedOut) return;
    // A server that accepts and does not answer may be one address of several its name has
    // (an IPv6 address that swallows connections while the IPv4 one serves): the others are
    // tried before the attempt counts as failed.
    if (!m_headIn && m_client && m_clients.TryOtherAddress(*m_client)) {
        OpenClient();
        return;
    }
    // A proxy that keeps the connection waiting before its tunnel is up gets named.
    HandleFailure(m_client ? m_client->TimeoutError() : ETIMEDOUT);
}

void CConnection::RestartSpeedWindow(uint64_t now) {
    m_speedWindowStart = now;
    m_speedWindowBytes = 0;
    m_speedWindowRefusals = m_limiter.Refusals();
}

// The window runs from the moment the connection starts waiting for its server, so a server
// that accepts and never answers, or drips its head, fails it like a trickling body. Head
// bytes are not counted: a window that ends before the head is in saw nothing of the body.
bool CConnection::TooSlow(uint64_t now) {
    const int32_t bytes = m_settings.lowestSpeedBytes;
    const int32_t seconds = m_settings.lowestSpeedSeconds;
    if (bytes <= 0 || seconds <= 0) {
        RestartSpeedWindow(now);
        return false;
    }
    if (now - m_speedWindowStart < static_cast<uint64_t>(seconds) * 1000) return false;
    const bool slow = m_speedWindowBytes < static_cast<uint64_t>(bytes) &&
                      m_limiter.Refusals() == m_speedWindowRefusals;
    RestartSpeedWindow(now);
    return slow;
}

void CConnection::CloseClient() {
    if (m_watchdog) m_watchdog->Stop();
    m_headIn = false;
    if (!m_client) return;
    m_client->Connected.UnsubscribeAll(this);
    m_client->Readable.UnsubscribeAll(this);
    m_client->Writable.UnsubscribeAll(this);
    m_client->Failed.UnsubscribeAll(this);
    m_client->Close();
    // This may run inside the client's own call (a read that failed): it ends after the
    // dispatch.
    m_loop.DeleteLater(std::move(m_client));
}

void CConnection::OnHead(CStream*) {
    m_lastActivity = Now();
    RestartSpeedWindow(m_lastActivity);
    SetState(kConnTransferring);
    m_headIn = true;
    if (m_position != 0) m_job.NoteRangeMode(TRangeMode::Supported);  // the server honoured a range
    if (m_job.Protocol() == kProtocolHttp || m_job.Protocol() == kProtocolHttps) {
        const TResponseFacts response = m_clients.Facts(*m_client);
        if (response.status != 0) m_sink.OnResponseStatus(response.status, response.reason);
        if (!CheckValidator()) return;
        if (!response.fileName.empty()) m_sink.OnFileNameHint(response.fileName);
    }
    // The download's size is the run's to set: it hears of it here.
    const int64_t size = m_client->GetTotalLength();
    if (size == 0) {
        m_sink.OnSizeKnown(0);
        return;
    }
    const bool first = m_sink.OnSizeKnown(size);
    if (Stopped()) return;
    if (first) {
        // The ranges were cut for an unknown size; ask again with the real geometry.
        m_ranges.clear();
        m_buffer.reset();
        m_filled = 0;
        if (AskForRange(m_answer)) {
            m_ranges.assign(1, m_answer.front());
            if (m_answer.front().start != m_position) {
                Restart(false);
                return;
            }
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
    for (;;) {
        if (m_position == HeldEnd() && !PlanRanges()) break;
        if (Stopped() || !Receive() || Stopped()) break;
    }
}

namespace {
// A chunk that fills more slowly than this is handed over in whole sub-blocks when the stream
// runs dry, so progress, speed, the saved state and the start of more connections follow a
// slow server closely. A fast stream rarely runs dry and fills its chunks first.
constexpr uint64_t kSlowChunkMs = 100;
}  // namespace

uint32_t CConnection::SubBlockSize() const {
    if (m_job.Size() < 0) return 4096;
    return static_cast<uint32_t>(TBlockLayout::SubBlockSizeFor(TBlockLayout::BlockSizeFor(m_job.Size())));
}

int64_t CConnection::NextRangeSize() const {
    const int64_t subBlock = SubBlockSize();
    if (m_job.Size() < 0) return subBlock;
    return std::clamp<int64_t>(m_job.Size() - HeldEnd(), 0, subBlock);
}

uint32_t CConnection::ChunkCapacity() const {
    int64_t capacity = kChunk;
    if (m_job.Size() >= 0) capacity = std::min(capacity, std::max<int64_t>(m_job.Size() - m_position, 1));
    return static_cast<uint32_t>(std::max(capacity, HeldEnd() - m_position));
}

// Runs when every held range has been received: asks for the ranges that continue the stream
// until the chunk is planned full. The first answer may instead send the connection elsewhere
// (it hands over what it has and reconnects there) or find nothing left (it restarts later).
bool CConnection::PlanRanges() {
    // A chunk without room for the range that would continue it goes now. At the end of the
    // file there is none; room for a whole sub-block is asked for then, so a full last chunk
    // goes too.
    const int64_t next = NextRangeSize();
    if (m_buffer && m_filled + (next > 0 ? next : int64_t{SubBlockSize()}) > m_capacity) {
        DeliverComplete(false);
        if (Stopped()) return false;
    }
    const auto room = [this]() -> int64_t {
        return m_buffer ? int64_t{m_capacity} - m_filled : int64_t{ChunkCapacity()};
    };
    bool first = true;
    const auto nextFits = [&] {
        const int64_t size = NextRangeSize();
        return size > 0 && HeldEnd() - m_position + size <= room();
    };
    while (first || nextFits()) {
        if (!AskForRange(m_answer)) {
            if (!first) break;
            DeliverComplete(false);
            if (!Stopped()) Restart(true);
            return false;
        }
        const TByteRange next = m_answer.front();
        // A range past the end of the open request needs a new request as well.
        const bool beyondRequest =
            m_requestEnd >= 0 && next.start + next.length > m_requestEnd;
        if (next.start != HeldEnd() || beyondRequest) {
            if (!first) break;  // asked again once this chunk is done
            // Another gap: reconnect there with a new range request.
            DeliverComplete(false);
            if (Stopped()) return false;
            m_ranges.assign(1, next);
            m_position = next.start;
            if (!RepositionClient()) OpenClient();
            return false;
        }
        if (HeldEnd() - m_position + next.length > room()) {
            if (!first) break;
            DeliverComplete(false);  // a full chunk; the range opens the next one
            if (Stopped()) return false;
        }
        m_ranges.push_back(next);
        first = false;
    }
    return true;
}

bool CConnection::Receive() {
    if (!m_sink.CanAcceptData()) {
        m_resume.Subscribe(this, &CConnection::OnResume);
        m_waitingForResume = true;
        return false;
    }
    if (!m_buffer) {
        m_capacity = ChunkCapacity();
        m_buffer = AllocateBlockBuffer(m_capacity);
        m_filled = 0;
        m_bufferStart = m_position;
    }
    const size_t want = static_cast<size_t>(HeldEnd() - m_position);
    size_t got = 0;
    CStream* const reading = m_client.get();
    const TIoResult result = reading->Read(m_buffer.get() + m_filled, want, got);
    // Layers report through the result and raise signals only from loop dispatch; should one
    // raise Failed inside the read anyway, that failure was handled already and the client
    // closed or replaced (the old one lives until the deferred phase, so its address is not
    // taken by a new one meanwhile): the result then belongs to no one.
    if (m_client.get() != reading) return false;
    if (result == IoPending) {
        if (m_filled > 0 && Now() - m_bufferTick >= kSlowChunkMs) DeliverComplete(true);
        return false;
    }
    if (result == IoFailed) {
        HandleFailure(m_client->GetError() != 0 ? m_client->GetError() : kErrPeerClosed);
        return false;
    }
    if (got == 0) {
        if (m_job.Size() < 0) {
            // The body ended cleanly: what was read is the end of the file.
            if (m_filled > 0)
                m_sink.OnData(m_bufferStart, std::move(m_buffer), m_filled);
            if (Stopped()) return false;
            m_buffer.reset();
            m_filled = 0;
            m_ranges.clear();
            CloseClient();
            m_sink.OnDataEnd(*this);
        } else {
            HandleFailure(kErrPeerClosed);  // closed inside a range
        }
        return false;
    }
    const uint64_t now = Now();
    m_lastActivity = now;
    m_speedWindowBytes += got;
    if (m_filled == 0) m_bufferTick = now;
    m_filled += static_cast<uint32_t>(got);
    m_position += static_cast<int64_t>(got);
    if (m_position == HeldEnd()) m_retries.OnSubBlockDelivered();
    return true;
}

void CConnection::DeliverComplete(bool keepTail) {
    uint32_t complete = 0;
    size_t count = 0;
    for (const TByteRange& range : m_ranges) {
        if (complete + range.length > m_filled) break;
        complete += static_cast<uint32_t>(range.length);
        ++count;
    }
    const uint32_t tail = m_filled - complete;
    if (complete == 0 && keepTail) return;
    TBlockBuffer received = std::move(m_buffer);
    const int64_t offset = m_bufferStart;
    m_filled = 0;
    m_bufferStart = offset + complete;
    // The data file counts the bytes it holds, not the buffers: a mostly empty buffer (the
    // end game hands over single sub-blocks) would hold its whole size until written. Such
    // a buffer hands over a copy that fits and stays for the tail, if there is one.
    const bool fit = complete > 0 && 2 * uint64_t{complete} < m_capacity;
    TBlockBuffer data;
    if (fit) {
        data = AllocateBlockBuffer(complete);
        std::memcpy(data.get(), received.get(), complete);
    } else {
        data = std::move(received);
    }
    if (tail > 0) {
        if (keepTail) {
            if (fit) {
                std::memmove(received.get(), received.get() + complete, tail);
                m_buffer = std::move(received);
            } else {
                m_buffer = AllocateBlockBuffer(m_capacity);
                std::memcpy(m_buffer.get(), data.get() + complete, tail);
            }
            m_filled = tail;
            m_bufferTick = Now();
        } else {
            m_position = m_bufferStart;  // the stream is given up inside that range
        }
    }
    m_ranges.erase(m_ranges.begin(), m_ranges.begin() + static_cast<std::ptrdiff_t>(count));
    if (complete == 0) return;
    m_retries.OnSubBlockDelivered();
    m_sink.OnData(offset, std::move(data), complete);
}

void CConnection::OnClientFailed(int code, CStream*) { HandleFailure(code); }

bool CConnection::CheckValidator() {
    const TValidator seen = m_clients.Facts(*m_client).validator;
    if (!m_job.Validator().IsKnown()) {
        m_job.AdoptValidator(seen);
        return true;
    }
    if (!ValidatorsDiffer(m_job.Validator(), seen)) return true;
    HandleFailure(kErrValidatorChanged);
    return false;
}

void CConnection::HandleFailure(int32_t code) {
    const TResponseFacts response = m_client ? m_clients.Facts(*m_client) : TResponseFacts();
    // A whole file sent to a range request is another version when its validator says so.
    if (code == kErrRangeIgnored && m_client &&
        ValidatorsDiffer(m_job.Validator(), response.validator))
        code = kErrValidatorChanged;
    SetError(code);
    // The answer that failed the connection is the one to show (a client that never got a
    // head has none, and the last one shown stays).
    if (response.status != 0) m_sink.OnResponseStatus(response.status, response.reason);
    if (m_job.Size() >= 0 && m_filled > 0) {
        // Whole sub-blocks received before the failure are good: keep them.
        const bool hadClient = !Stopped();
        DeliverComplete(false);
        if (hadClient && Stopped()) return;
    }
    TFailureFacts facts;
    facts.code = code;
    facts.hasLocation = !response.location.empty();
    facts.sizeKnown = m_job.Size() >= 0;
    facts.bufferedBytes = m_filled;
    facts.retryCount = m_retries.Count();
    facts.retryTimes = m_settings.retryTimes;
    facts.httpStatus = response.status;
    facts.ftpReply = response.ftpReply;
    facts.othersRunning = m_sink.OthersTransferring(*this);
    const TFailureDecision decision = DecideOnFailure(facts);
    if (decision.rangesUnsupported) m_job.NoteRangeMode(TRangeMode::Unsupported);
    // An extra connection that ends while others go on: do not open another one at once, it
    // would most likely meet the same answer.
    if (facts.othersRunning &&
        (decision.action == TFailureAction::Withdraw || decision.action == TFailureAction::Report))
        m_job.HoldOff(Now() + kConnectionHoldOffMs);
    const bool httpStatusFailure = code == kErrHttpClientError || code == kErrHttpServerError;
    m_retryAfterSeconds = httpStatusFailure ? response.retryAfterSeconds : -1;
    switch (decision.action) {
        case TFailureAction::Redirect:
            if (FollowRedirect()) return;
            break;
        case TFailureAction::DeliverThenReport:
            SetState(kConnFailed);
            m_sink.OnData(m_bufferStart, std::move(m_buffer), m_filled);
            m_filled = 0;
            ReportFailure(code);
            return;
        case TFailureAction::Retry:
            SetState(kConnFailed);
            Restart(true);
            return;
        case TFailureAction::Report:
        case TFailureAction::Withdraw:  // the task goes on with the others
            break;
    }
    SetState(kConnFailed);
    ReportFailure(code);
}

bool CConnection::FollowRedirect() {
    const std::string location = m_clients.Facts(*m_client).location;
    const std::string next = ResolveRedirect(location, m_job.Request().strUrl);
    CUrl parsed;
    if (!parsed.Parse(next)) {
        HandleFailure(kErrBadUrl);
        return true;
    }
    if (CheckRedirectCount(m_job.CountRedirect()) != 0) {
        HandleFailure(kErrTooManyRedirects);
        return true;
    }
    // The new request keeps only the referer: the method becomes GET, and body, cookie
    // string and extra fields are dropped. The login stays only on the same origin.
    CDownloadRequest request;
    request.strUrl = next;
    request.strReferer = m_job.Request().strReferer;
    KeepLoginOnSameOrigin(m_job.Request(), request);
    m_job.Redirect(std::move(request));
    m_sink.OnFileNameHint(FileNameFromUrl(next));
    OpenClient();
    return true;
}

void CConnection::Restart(bool countRetry) {
    if (countRetry) m_retries.CountRetry();
    Stop();
    SetState(kConnWaiting);
    // One timer for the connection's life: a restart from inside the timer's own report must
    // not destroy the timer that reports.
    if (!m_restartTimer) {
        m_restartTimer = std::make_unique<CTimer>(m_loop);
        m_restartTimer->Fired.Subscribe(this, &CConnection::OnRestartTimer);
    }
    const int64_t delay =
        RestartDelayMs(countRetry, m_settings.retryIntervalSeconds, m_retryAfterSeconds);
    m_retryAfterSeconds = -1;
    m_restartTimer->Start(static_cast<uint32_t>(std::min<int64_t>(delay, UINT32_MAX)));
}

void CConnection::OnRestartTimer(CTimer*) {
    m_restartTimer->Stop();
    Start();
}

void CConnection::ReportFailure(int32_t code) {
    m_ranges.clear();
    CloseClient();
    m_sink.OnConnectionFailed(code, *this);  // may stop this connection
}

}  // namespace orv
