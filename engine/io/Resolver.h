#pragma once
// Host name lookups off the network thread: each lookup runs getaddrinfo on a thread of its
// own and its answer travels back to the loop as a posted message, so a stream may drop its
// lookup at any moment without waiting for it.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/Lock.h"
#include "io/EventLoop.h"
#include "io/Signal.h"
#include "io/Thread.h"
#include "orvanth.h"

namespace orv {

// Lookup failures, in the numbering the rest of the engine reports.
constexpr int kHostNotFound = DL_ERR_HOST_NOT_FOUND;
constexpr int kTryAgain = DL_ERR_HOST_TRY_AGAIN;
constexpr int kNonRecoverable = DL_ERR_HOST_LOOKUP_FAILED;
constexpr int kNoAddress = DL_ERR_HOST_NO_ADDRESS;

struct TResolvedAddress {
    int kind = 0;           // 0: IPv4
    uint32_t address = 0;   // network byte order
};
using TAddressList = std::vector<TResolvedAddress>;

class IResolveCallback {
public:
    // Called on the lookup thread with the resolver's lock held: post, do nothing else.
    virtual void OnResolved(int code) = 0;

protected:
    ~IResolveCallback() = default;
};

class CResolver;

class TResolveRequest : public CThread {
public:
    enum State { Created = 0, Running = 1, Cancelled = 2, Done = 3 };
    TResolveRequest(CResolver& resolver, std::string host, IResolveCallback* callback)
        : m_resolver(resolver), m_host(std::move(host)), m_callback(callback) {}

protected:
    int Run() override;

private:
    friend class CResolver;
    CResolver& m_resolver;
    int m_state = Created;
    std::string m_host;
    IResolveCallback* m_callback;
    TAddressList m_addresses;
};

class CResolver {
public:
    // The blocking lookup; returns 0 and fills the list, or one of the codes above.
    using LookupFunction = std::function<int(const std::string& host, TAddressList& out)>;

    static CResolver& Instance();

    TResolveRequest* StartResolve(const std::string& host, IResolveCallback* callback);
    void Start(TResolveRequest* request);
    bool GetResult(TResolveRequest* request, TAddressList& out);
    void Release(TResolveRequest* request);

    // Replaces getaddrinfo (tests); an empty function restores it.
    void SetLookupFunction(LookupFunction lookup);
    size_t PendingRequests();

    static int SystemLookup(const std::string& host, TAddressList& out);

private:
    friend class TResolveRequest;
    CLock m_lock;
    std::set<TResolveRequest*> m_requests;
    LookupFunction m_lookup;
};

// The requesting side, owned by a stream while its lookup runs. Destroy it on the loop thread
// (or anywhere once the loop has stopped); the answer is then never delivered.
class CResolveHandle : public IMessageTarget, public IResolveCallback {
public:
    explicit CResolveHandle(CEventLoop& loop);
    virtual ~CResolveHandle();

    // Starts the lookup of host; Resolved is raised on the loop thread.
    void Resolve(const std::string& host);

    TSignal<int, const TAddressList&, CResolveHandle*> Resolved;

    int HandleMessage(int code, uintptr_t first, uintptr_t second, bool* handled) override;
    void OnResolved(int code) override;

private:
    static constexpr int MSG_RESOLVED = 1025;
    CEventLoop& m_loop;
    TTargetRef* m_ref;
    TResolveRequest* m_request = nullptr;
};

}  // namespace orv
