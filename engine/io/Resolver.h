#pragma once
// Host name lookups off the network thread. A lookup runs getaddrinfo on a thread of its own
// and its answer travels back to the loop as a posted message, so a stream may drop its
// lookup at any moment without waiting for it.
//
// One resolver serves every download of an engine, so many downloads from one host cost one
// lookup:
//  - an address written as text ("192.0.2.7", "::1", "[::1]") is answered without a thread;
//  - a name asked for while its lookup runs joins that lookup instead of starting another;
//  - an answer with addresses is kept for a short while (kCacheLifetimeMs) and given to later
//    requests for the same name. Failures are never kept: a name that did not resolve is
//    looked up again by the next request, so a network that comes back is seen at once.
//
// It also remembers, for a while (kUnansweredLifetimeMs), the addresses whose server accepted
// a connection and then did not answer in time, so the connections that follow try a name's
// other addresses first.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "io/EventLoop.h"
#include "io/Signal.h"
#include "io/SockAddress.h"
#include "io/Thread.h"
#include "orvanth.h"

namespace orv {

// Lookup failures, in the numbering the rest of the engine reports.
constexpr int kHostNotFound = DL_ERR_HOST_NOT_FOUND;
constexpr int kTryAgain = DL_ERR_HOST_TRY_AGAIN;
constexpr int kNonRecoverable = DL_ERR_HOST_LOOKUP_FAILED;
constexpr int kNoAddress = DL_ERR_HOST_NO_ADDRESS;

struct TResolvedAddress {
    enum TKind { Ipv4 = 0, Ipv6 = 1 };
    int kind = Ipv4;
    uint32_t address = 0;               // IPv4, network byte order
    std::array<uint8_t, 16> address6{};  // IPv6, network byte order

    static TResolvedAddress FromIpv6(const uint8_t (&bytes)[16]);
    bool operator==(const TResolvedAddress& other) const {
        return kind == other.kind && address == other.address && address6 == other.address6;
    }
};
using TAddressList = std::vector<TResolvedAddress>;

class IResolveCallback {
public:
    // Called with the resolver's lock held (on the lookup thread, or on the requesting thread
    // for an answer known at once): post, do nothing else.
    virtual void OnResolved(int code) = 0;

protected:
    ~IResolveCallback() = default;
};

class CResolver;
class TLookupJob;

// One caller's request. The resolver owns it from StartResolve until Release.
class TResolveRequest {
public:
    enum State { Created = 0, Waiting = 1, Done = 2 };
    TResolveRequest(std::string host, IResolveCallback* callback)
        : m_host(std::move(host)), m_callback(callback) {}

private:
    friend class CResolver;
    friend class TLookupJob;
    int m_state = Created;
    std::string m_host;
    IResolveCallback* m_callback;
    TLookupJob* m_job = nullptr;  // the lookup it waits for (Waiting only)
    TAddressList m_addresses;
};

class CResolver {
public:
    // The blocking lookup; returns 0 and fills the list, or one of the codes above.
    using LookupFunction = std::function<int(const std::string& host, TAddressList& out)>;

    static constexpr uint32_t kCacheLifetimeMs = 60000;
    static constexpr size_t kCacheEntries = 256;
    static constexpr uint64_t kUnansweredLifetimeMs = 10 * 60 * 1000;

    // Answers are kept by clock's time: the engine's clock, or the platform's own without one.
    CResolver();
    explicit CResolver(IClock& clock);
    // Waits for lookups still running on their threads (they refer to this object).
    ~CResolver();
    CResolver(const CResolver&) = delete;
    CResolver& operator=(const CResolver&) = delete;

    TResolveRequest* StartResolve(const std::string& host, IResolveCallback* callback);
    void Start(TResolveRequest* request);
    bool GetResult(TResolveRequest* request, TAddressList& out);
    void Release(TResolveRequest* request);

    // Replaces getaddrinfo (tests); an empty function restores it. Either way the kept
    // answers are forgotten, and answers of lookups already running are not kept.
    void SetLookupFunction(LookupFunction lookup);
    // How long an answer is kept; 0 keeps none. Forgets the kept answers.
    void SetCacheLifetime(uint32_t milliseconds);
    // Notes that the server at address (an address, not a name; its port counts) accepted a
    // connection and did not answer in time.
    void NoteUnanswered(const TSockAddress& address);
    // Whether address was noted so within kUnansweredLifetimeMs.
    bool IsUnanswered(const TSockAddress& address);
    // Requests not yet released plus lookups still running on their threads.
    size_t PendingRequests();
    // Lookups handed to a thread since this resolver was made.
    uint64_t LookupsStarted();

    // getaddrinfo for both families, in the order it gives (RFC 6724), each address once.
    static int SystemLookup(const std::string& host, TAddressList& out);
    // The address when host is one written as text: dotted IPv4, or IPv6 with or without
    // brackets.
    static bool LiteralAddress(const std::string& host, TResolvedAddress& out);

private:
    friend class TLookupJob;
    struct TCached {
        TAddressList addresses;
        uint64_t expiresMs = 0;
    };
    uint64_t NowMs() { return m_clock.NowMs(); }
    void Answer(TResolveRequest* request, int code, const TAddressList& addresses);
    void Keep(const std::string& host, const TAddressList& addresses);
    // Called by a job's thread when its lookup has returned.
    void Finish(TLookupJob* job, int code, TAddressList& addresses);

    std::unique_ptr<IClock> m_ownClock;
    IClock& m_clock;
    std::mutex m_mutex;
    std::condition_variable m_jobsDone;
    std::set<TResolveRequest*> m_requests;
    std::map<std::string, TLookupJob*> m_jobs;
    std::map<std::string, TCached> m_cache;
    std::map<std::string, uint64_t> m_unanswered;  // address and port -> until when
    LookupFunction m_lookup;
    uint32_t m_cacheLifetimeMs = kCacheLifetimeMs;
    uint64_t m_generation = 0;  // bumped when the lookup function changes
    uint64_t m_lookupsStarted = 0;
};

// A lookup running on a thread of its own for everyone waiting on one host name.
class TLookupJob : public CThread {
public:
    TLookupJob(CResolver& resolver, std::string host, CResolver::LookupFunction lookup,
               uint64_t generation)
        : m_resolver(resolver),
          m_host(std::move(host)),
          m_lookup(std::move(lookup)),
          m_generation(generation) {}

protected:
    int Run() override;

private:
    friend class CResolver;
    CResolver& m_resolver;
    std::string m_host;
    CResolver::LookupFunction m_lookup;
    uint64_t m_generation;
    std::vector<TResolveRequest*> m_waiting;
};

// The requesting side, owned by a stream while its lookup runs. Destroy it on the loop thread
// (or anywhere once the loop has stopped); the answer is then never delivered.
class CResolveHandle : public IMessageTarget, public IResolveCallback {
public:
    CResolveHandle(CEventLoop& loop, CResolver& resolver);
    virtual ~CResolveHandle();

    // Starts the lookup of host; Resolved is raised on the loop thread, on a later pass even
    // when the answer is known at once.
    void Resolve(const std::string& host);

    TSignal<int, const TAddressList&, CResolveHandle*> Resolved;

    int HandleMessage(int code, uintptr_t first, uintptr_t second, bool* handled) override;
    void OnResolved(int code) override;

private:
    static constexpr int MSG_RESOLVED = 1025;
    CEventLoop& m_loop;
    CResolver& m_resolver;
    TTargetRef* m_ref;
    TResolveRequest* m_request = nullptr;
};

}  // namespace orv
