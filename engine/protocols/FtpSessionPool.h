#pragma once
// CFtpSessionPool: logged-in FTP sessions of one engine, kept idle for the next file from the
// same place, and the count of sessions the engine holds with each server.
//
// A login costs several round trips and, with some servers, seconds; a list of small files
// from one server would otherwise log in once per file. A client whose file is done puts its
// session here (ending a transfer still running first: ABOR and its replies, bounded by
// kEndMs); the next client with the same key takes it and goes on with CWD (to an absolute
// folder, from the login folder PWD named), SIZE and the transfer.
//
// Keys: the session key names everything that decides whom the bytes reach and under which
// identity: host, port, user name, password, the proxy with its login (FTP runs without TLS).
// The server key (host, port, proxy) names the peer whose per-client session limit counts.
//
// Session limits: every control connection of a client counts for its server from its
// connect on (a slot, see CSlot) until it closes, whether in use or idle here. A server that
// answers a new session with its limit (421) is waited for, as long as the engine holds or
// is opening another session with it: the waiter gets the next session of its key that
// comes free (no new login), or the word that a session of that server closed, so it may log
// in anew. When no session of the engine is left with that server, waiting cannot end; the
// waiters then hear so and fail as any refused client does. Idle sessions of other keys to
// the same server are closed for a waiter, since they hold the server's slots for nothing.
//
// Limits: an idle session closes after kIdleMs, at most kPerKey idle per key and kTotal in
// all (the oldest goes first). An idle session whose server says anything or closes (idle
// timeouts: "421 Timeout") is dropped at once.
//
// Network thread only, no locks. Waiters are called from inside the pool's calls and the
// control connections' reports; they only take note and go on from a timer of their own.
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "io/Stream.h"
#include "io/Timer.h"

namespace orv {

class CEventLoop;
class CFtpControl;
class IClock;
struct TFtpSession;

// Told by the pool when the wait it asked for ends; see the class comment.
class IFtpSessionWaiter {
public:
    // A session of the waiter's key came free; it is the waiter's now.
    virtual void OnSessionFree(TFtpSession session) = 0;
    // A session with the server closed: the waiter may open one.
    virtual void OnSlotFree() = 0;
    // No session with the server is left to wait for.
    virtual void OnWaitPointless() = 0;

protected:
    ~IFtpSessionWaiter() = default;
};

class CFtpSessionPool {
    struct TServer;
    struct TCore;

public:
    static constexpr uint64_t kIdleMs = 15000;
    static constexpr uint64_t kEndMs = 5000;
    static constexpr size_t kPerKey = 8;
    static constexpr size_t kTotal = 32;

    // One control connection of the engine with a server, counted while held. Moves with its
    // session; released when the session closes (or by its destructor).
    class CSlot {
    public:
        CSlot() = default;
        ~CSlot() { Release(); }
        CSlot(CSlot&& other) noexcept { *this = std::move(other); }
        CSlot& operator=(CSlot&& other) noexcept;
        // The login went through: the slot now holds a session of the server.
        void MarkLoggedIn();
        void Release();
        bool IsHeld() const { return !m_server.empty(); }

    private:
        friend class CFtpSessionPool;
        std::weak_ptr<TCore> m_core;
        std::string m_server;
        bool m_loggedIn = false;
    };

    // clock: where idle times are read (none: the loop's clock).
    explicit CFtpSessionPool(CEventLoop& loop, IClock* clock = nullptr);
    ~CFtpSessionPool();
    CFtpSessionPool(const CFtpSessionPool&) = delete;
    CFtpSessionPool& operator=(const CFtpSessionPool&) = delete;

    // Counts a new control connection with server.
    CSlot Claim(const std::string& server);
    // The most recently kept idle session under key (its control none when there is none).
    // The caller owns it and subscribes to its control anew.
    TFtpSession Take(const std::string& key);
    // Keeps a logged-in session (under its key and server) whose control is idle, or busy ending a transfer
    // (CFtpControl::EndTransfer under way). Nobody else may listen to its control. A waiter
    // of the same key gets it at once (once the transfer ended); a waiter of another key for
    // the same server makes it close instead.
    void Put(TFtpSession session);
    // Waits for a session under key or a free slot of server, for a client whose new session
    // the server refused for its limit. False (no wait) when the engine holds no session with
    // server; the waiter may be called before this returns.
    bool Wait(const std::string& server, const std::string& key, IFtpSessionWaiter* waiter);
    void CancelWait(IFtpSessionWaiter* waiter);
    // Drops idle sessions past kIdleMs and endings past kEndMs (the timer calls it; tests
    // too, after moving their clock).
    void Expire();
    void CloseAll();

    size_t IdleCount() const { return m_idle.size(); }
    size_t IdleCount(const std::string& key) const;
    // Sessions counted with server now (opening, in use or idle), and those waiting.
    size_t SessionCount(const std::string& server) const;
    size_t WaiterCount() const;
    uint64_t Reuses() const { return m_reuses; }

private:
    struct TIdle;
    using TIterator = std::list<TIdle>::iterator;

    uint64_t Now() const;
    void Keep(TIdle idle);
    void Drop(TIterator it);
    // Hands an idle session to a waiter of its key, or closes it for a waiter of another key
    // of its server. True when it left the pool.
    bool Offer(TIterator it);
    TIterator FindControl(const CFtpControl* control);
    TIterator FindStream(const CStream* stream);
    void Watch(TIdle& idle);
    void Unwatch(TIdle& idle);
    void Rearm();
    void OnEndDone(int command, CFtpControl* control);
    void OnEndFailed(int code, CFtpControl* control);
    void OnReadable(CStream* stream);
    void OnFailed(int code, CStream* stream);
    void OnTimer(CTimer*);

    CEventLoop& m_loop;
    IClock* m_clock;
    std::shared_ptr<TCore> m_core;
    std::list<TIdle> m_idle;  // oldest first
    CTimer m_timer;
    uint64_t m_reuses = 0;
};

// A logged-in session: its control connection (idle, in binary mode) and what the client
// knows of it.
struct TFtpSession {
    std::unique_ptr<CFtpControl> control;
    CFtpSessionPool::CSlot slot;
    std::string key;
    std::string server;
    std::string home;       // the login folder, as PWD named it
    std::string directory;  // the folder it is in, absolute
    bool epsvRefused = false;
};

}  // namespace orv
