#include "io/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace orv {

int CResolver::SystemLookup(const std::string& host, TAddressList& out) {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // IPv4, as the connection layer speaks it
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
    for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        TResolvedAddress address{0, sin->sin_addr.s_addr};
        bool seen = false;  // getaddrinfo repeats an address once per protocol
        for (const auto& a : out) seen = seen || a.address == address.address;
        if (!seen) out.push_back(address);
    }
    freeaddrinfo(result);
    return 0;
}

CResolver& CResolver::Instance() {
    static CResolver* resolver = new CResolver();
    return *resolver;
}

TResolveRequest* CResolver::StartResolve(const std::string& host, IResolveCallback* callback) {
    auto* request = new TResolveRequest(*this, host, callback);
    CLockHolder hold(m_lock);
    m_requests.insert(request);
    return request;
}

void CResolver::Start(TResolveRequest* request) {
    CLockHolder hold(m_lock);
    if (m_requests.count(request) == 0 || request->m_state != TResolveRequest::Created) return;
    request->m_state = TResolveRequest::Running;
    if (request->StartThread()) {
        request->DetachThread();
    } else {
        request->m_state = TResolveRequest::Done;
        request->m_callback->OnResolved(kTryAgain);
    }
}

bool CResolver::GetResult(TResolveRequest* request, TAddressList& out) {
    CLockHolder hold(m_lock);
    if (m_requests.count(request) == 0 || request->m_state != TResolveRequest::Done) return false;
    out = request->m_addresses;
    return true;
}

void CResolver::Release(TResolveRequest* request) {
    CLockHolder hold(m_lock);
    if (m_requests.count(request) == 0) return;
    if (request->m_state == TResolveRequest::Running) {
        request->m_state = TResolveRequest::Cancelled;  // its thread frees it
        return;
    }
    if (request->m_state == TResolveRequest::Cancelled) return;
    m_requests.erase(request);
    delete request;
}

void CResolver::SetLookupFunction(LookupFunction lookup) {
    CLockHolder hold(m_lock);
    m_lookup = std::move(lookup);
}

size_t CResolver::PendingRequests() {
    CLockHolder hold(m_lock);
    return m_requests.size();
}

int TResolveRequest::Run() {
    CResolver::LookupFunction lookup;
    {
        CLockHolder hold(m_resolver.m_lock);
        lookup = m_resolver.m_lookup;
    }
    TAddressList addresses;
    const int code = lookup ? lookup(m_host, addresses) : CResolver::SystemLookup(m_host, addresses);

    CLockHolder hold(m_resolver.m_lock);
    if (m_state == Running) {
        m_addresses = std::move(addresses);
        m_state = Done;
        m_callback->OnResolved(code);
    } else if (m_state == Cancelled) {
        m_resolver.m_requests.erase(this);
        delete this;  // detached: nobody else refers to it any more
    }
    return 0;
}

CResolveHandle::CResolveHandle(CEventLoop& loop) : m_loop(loop), m_ref(loop.NewTargetRef(this)) {}

CResolveHandle::~CResolveHandle() {
    if (m_request != nullptr) CResolver::Instance().Release(m_request);
    Resolved.Clear();
    m_loop.ReleaseTargetRef(m_ref);
}

void CResolveHandle::Resolve(const std::string& host) {
    CResolver& resolver = CResolver::Instance();
    if (m_request != nullptr) resolver.Release(m_request);
    m_request = resolver.StartResolve(host, this);
    resolver.Start(m_request);
}

void CResolveHandle::OnResolved(int code) {
    m_loop.PostMessageTo(m_ref, MSG_RESOLVED, static_cast<uintptr_t>(code), 0);
    m_loop.Wake();
}

int CResolveHandle::HandleMessage(int code, uintptr_t first, uintptr_t, bool* handled) {
    if (code != MSG_RESOLVED || m_request == nullptr) return 0;
    const int result = static_cast<int>(first);
    TAddressList addresses;
    if (result == 0) CResolver::Instance().GetResult(m_request, addresses);
    *handled = true;
    Resolved.Raise(result, addresses, this);
    return 0;
}

}  // namespace orv
