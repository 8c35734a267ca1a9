/*
 * Implements the shared resolver. StartResolve registers a request under one mutex. Start then
 * answers address text and fresh cached answers at once, attaches the request to a running job for
 * the same host, or starts a detached TLookupJob thread. The job does its lookup without the lock.
 * It then calls Finish, which caches a success, answers every waiting request through its
 * callback, removes the job and wakes the destructor. CResolveHandle carries answers to the loop
 * thread: its callback only posts a message, and the addresses are fetched with GetResult when
 * that message is handled. A generation counter keeps answers from an outdated lookup setup out of
 * the cache.
 */
#include "io/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace orv {

// address stays 0, so equality of two IPv6 entries rests on address6 alone.
TResolvedAddress TResolvedAddress::FromIpv6(const uint8_t (&bytes)[16]) {
    TResolvedAddress a;
    a.kind = Ipv6;
    std::memcpy(a.address6.data(), bytes, sizeof bytes);
    return a;
}

// Appends to out without clearing it. A failure code from getaddrinfo maps to an engine code, and
// any code not listed, such as EAI_SYSTEM or EAI_MEMORY, becomes kNonRecoverable.
int CResolver::SystemLookup(const std::string& host, TAddressList& out) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // No AI_ADDRCONFIG: it ignores loopback, so a machine whose only addresses are 127.0.0.1
    // and ::1 would get no answer for "localhost". An address of a family the machine cannot
    // reach fails its connect at once, and the stream moves on to the next.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
    if (rc != 0) {
        switch (rc) {
            case EAI_NONAME: return kHostNotFound;
            case EAI_AGAIN: return kTryAgain;
#ifdef EAI_NODATA
            case EAI_NODATA: return kNoAddress;
#endif
#ifdef EAI_ADDRFAMILY
            case EAI_ADDRFAMILY: return kNoAddress;
#endif
            default: return kNonRecoverable;
        }
    }
    // Keeps getaddrinfo's order and skips every family other than IPv4 and IPv6.
    for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        TResolvedAddress address;
        if (ai->ai_family == AF_INET) {
            address.address = reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr;
        } else if (ai->ai_family == AF_INET6) {
            const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            // A link-local address needs its interface, which a list of addresses cannot carry.
            if (sin6->sin6_scope_id != 0) continue;
            address = TResolvedAddress::FromIpv6(sin6->sin6_addr.s6_addr);
        } else {
            continue;
        }
        // getaddrinfo repeats an address once per protocol
        if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    }
    // Reached only on success; on failure getaddrinfo allocated nothing to free.
    freeaddrinfo(result);
    return 0;
}

// IPv4 is tried on the raw text. Brackets are stripped only for the IPv6 attempt: "[::1]" becomes
// "::1", but "[]" is too short to strip and fails.
bool CResolver::LiteralAddress(const std::string& host, TResolvedAddress& out) {
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        out = TResolvedAddress{};
        out.address = v4.s_addr;
        return true;
    }
    std::string text = host;
    if (text.size() > 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
    out = TResolvedAddress::FromIpv6(v6.s6_addr);
    return true;
}

// m_ownClock is declared before m_clock, so it exists by the time m_clock binds to it.
CResolver::CResolver() : m_ownClock(MakeSystemClock()), m_clock(*m_ownClock) {}

CResolver::CResolver(IClock& clock) : m_clock(clock) {}

// Job threads refer to this resolver until Finish erases them from m_jobs, so it waits for an
// empty map; requests never released are then deleted here.
CResolver::~CResolver() {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_jobsDone.wait(hold, [this] { return m_jobs.empty(); });
    for (TResolveRequest* request : m_requests) delete request;
}

// The request is registered before it is returned, so Start, GetResult and Release recognise it;
// nothing is looked up yet.
TResolveRequest* CResolver::StartResolve(const std::string& host, IResolveCallback* callback) {
    auto* request = new TResolveRequest(host, callback);
    std::lock_guard<std::mutex> hold(m_mutex);
    m_requests.insert(request);
    return request;
}

// Runs with m_mutex held, so the callback must only post. Clearing m_job keeps Release from
// searching a finished job.
void CResolver::Answer(TResolveRequest* request, int code, const TAddressList& addresses) {
    request->m_addresses = addresses;
    request->m_state = TResolveRequest::Done;
    request->m_job = nullptr;
    request->m_callback->OnResolved(code);
}

void CResolver::Start(TResolveRequest* request) {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Unknown or already started requests are ignored, so a second Start never starts a second
    // lookup.
    if (m_requests.count(request) == 0 || request->m_state != TResolveRequest::Created) return;
    const std::string& host = request->m_host;

    TResolvedAddress literal;
    if (LiteralAddress(host, literal)) {
        // Address text skips the cache and jobs, and its callback runs on the caller's thread.
        Answer(request, 0, {literal});
        return;
    }
    const auto cached = m_cache.find(host);
    if (cached != m_cache.end()) {
        // An entry kept at 1000 ms with a 60000 ms lifetime expires at 61000: it is served while
        // now is below that, then erased so a fresh lookup follows.
        if (cached->second.expiresMs > NowMs()) {
            Answer(request, 0, cached->second.addresses);
            return;
        }
        m_cache.erase(cached);
    }
    request->m_state = TResolveRequest::Waiting;
    const auto running = m_jobs.find(host);
    // A host already being looked up gets no second thread; the request waits on that job.
    if (running != m_jobs.end()) {
        request->m_job = running->second;
        running->second->m_waiting.push_back(request);
        return;
    }
    // The job copies the lookup function and the current generation, so later settings cannot
    // change a lookup in flight.
    auto* job = new TLookupJob(*this, host, m_lookup, m_generation);
    job->m_waiting.push_back(request);
    request->m_job = job;
    m_jobs[host] = job;
    // If the thread cannot start, the job is undone and the request is answered kTryAgain on the
    // spot.
    if (!job->StartThread()) {
        m_jobs.erase(host);
        delete job;
        Answer(request, kTryAgain, {});
        return;
    }
    ++m_lookupsStarted;
    // Once detached, the job deletes itself in Run; m_jobs points to it only until Finish.
    job->DetachThread();
}

bool CResolver::GetResult(TResolveRequest* request, TAddressList& out) {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Stays false until Done, and for pointers already released.
    if (m_requests.count(request) == 0 || request->m_state != TResolveRequest::Done) return false;
    out = request->m_addresses;
    return true;
}

void CResolver::Release(TResolveRequest* request) {
    std::lock_guard<std::mutex> hold(m_mutex);
    // Taking the request off its job's waiting list keeps Finish from calling back into freed
    // memory.
    if (m_requests.erase(request) == 0) return;
    if (request->m_job != nullptr) {
        auto& waiting = request->m_job->m_waiting;
        waiting.erase(std::remove(waiting.begin(), waiting.end(), request), waiting.end());
    }
    delete request;
}

void CResolver::Keep(const std::string& host, const TAddressList& addresses) {
    // Called with m_mutex held. A lifetime of 0 or an empty answer keeps nothing.
    if (m_cacheLifetimeMs == 0 || addresses.empty()) return;
    const uint64_t now = NowMs();
    // Room is made only when a new host would pass kCacheEntries; refreshing a known host evicts
    // nothing.
    if (m_cache.size() >= kCacheEntries && m_cache.count(host) == 0) {
        std::erase_if(m_cache, [now](const auto& entry) { return entry.second.expiresMs <= now; });
        if (m_cache.size() >= kCacheEntries) {
            // Still full of live answers: the one closest to its end makes room.
            auto soonest = std::min_element(m_cache.begin(), m_cache.end(),
                                            [](const auto& a, const auto& b) {
                                                return a.second.expiresMs < b.second.expiresMs;
                                            });
            m_cache.erase(soonest);
        }
    }
    // Overwrites any existing entry and restarts its lifetime.
    m_cache[host] = TCached{addresses, now + m_cacheLifetimeMs};
}

void CResolver::Finish(TLookupJob* job, int code, TAddressList& addresses) {
    std::lock_guard<std::mutex> hold(m_mutex);
    // A generation mismatch means the settings changed while the job ran. Its answer still reaches
    // every waiter but is not kept, and a failure is never kept.
    if (code == 0 && job->m_generation == m_generation) Keep(job->m_host, addresses);
    for (TResolveRequest* request : job->m_waiting) Answer(request, code, addresses);
    job->m_waiting.clear();
    // Once the host is off m_jobs, the next request for it starts a new job; the notify lets the
    // destructor recheck.
    m_jobs.erase(job->m_host);
    m_jobsDone.notify_all();
}

namespace {
std::string AddressKey(const TSockAddress& address) {
    return address.host + "|" + std::to_string(address.port);
}
}  // namespace

void CResolver::NoteUnanswered(const TSockAddress& address) {
    std::lock_guard<std::mutex> hold(m_mutex);
    const uint64_t now = NowMs();
    // When full, expired entries go first; if it is still full, the smallest key goes, which need
    // not be the oldest entry.
    if (m_unanswered.size() >= kCacheEntries)
        std::erase_if(m_unanswered, [now](const auto& entry) { return entry.second <= now; });
    if (m_unanswered.size() >= kCacheEntries) m_unanswered.erase(m_unanswered.begin());
    m_unanswered[AddressKey(address)] = now + kUnansweredLifetimeMs;
}

bool CResolver::IsUnanswered(const TSockAddress& address) {
    std::lock_guard<std::mutex> hold(m_mutex);
    const auto it = m_unanswered.find(AddressKey(address));
    if (it == m_unanswered.end()) return false;
    // Expired entries are dropped lazily, when they are asked about.
    if (it->second > NowMs()) return true;
    m_unanswered.erase(it);
    return false;
}

void CResolver::SetLookupFunction(LookupFunction lookup) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_lookup = std::move(lookup);
    m_cache.clear();
    m_unanswered.clear();
    // Bumping the generation keeps answers of jobs already running out of the cache.
    ++m_generation;
}

void CResolver::SetCacheLifetime(uint32_t milliseconds) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_cacheLifetimeMs = milliseconds;
    m_cache.clear();
    ++m_generation;
}

size_t CResolver::PendingRequests() {
    std::lock_guard<std::mutex> hold(m_mutex);
    // A request waiting on a running lookup counts once here and its job once more.
    return m_requests.size() + m_jobs.size();
}

uint64_t CResolver::LookupsStarted() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_lookupsStarted;
}

int TLookupJob::Run() {
    TAddressList addresses;
    // Runs without the resolver's lock; an empty function falls back to getaddrinfo.
    const int code =
        m_lookup ? m_lookup(m_host, addresses) : CResolver::SystemLookup(m_host, addresses);
    m_resolver.Finish(this, code, addresses);
    delete this;  // detached: nobody else refers to it any more
    return 0;
}


// The target reference lets posted messages find this handle; it is released in the destructor.
CResolveHandle::CResolveHandle(CEventLoop& loop, CResolver& resolver)
    : m_loop(loop), m_resolver(resolver), m_ref(loop.NewTargetRef(this)) {}

CResolveHandle::~CResolveHandle() {
    // Releasing the request under the resolver's lock stops any further callback before the signal
    // and the target reference go away.
    if (m_request != nullptr) m_resolver.Release(m_request);
    Resolved.Clear();
    m_loop.ReleaseTargetRef(m_ref);
}

void CResolveHandle::Resolve(const std::string& host) {
    // A new Resolve drops the previous request first, so one handle has at most one live request.
    if (m_request != nullptr) m_resolver.Release(m_request);
    m_request = m_resolver.StartResolve(host, this);
    m_resolver.Start(m_request);
}

void CResolveHandle::OnResolved(int code) {
    // Runs under the resolver's lock, possibly on a lookup thread, so only the code travels; the
    // addresses are fetched later on the loop thread.
    m_loop.PostMessageTo(m_ref, MSG_RESOLVED, static_cast<uintptr_t>(code), 0);
    m_loop.Wake();
}

int CResolveHandle::HandleMessage(int code, uintptr_t first, uintptr_t, bool* handled) {
    if (code != MSG_RESOLVED || m_request == nullptr) return 0;
    const int result = static_cast<int>(first);
    TAddressList addresses;
    // On a failure the list handed to listeners stays empty.
    if (result == 0) m_resolver.GetResult(m_request, addresses);
    *handled = true;
    Resolved.Raise(result, addresses, this);
    return 0;
}

}  // namespace orv
