#pragma once
// CHttpConnectionPool: idle HTTP/1.1 connections of one engine, kept for the next request to
// the same place. A connection chain whose response body ended cleanly is put here instead
// of being closed; the next request with the same key (another range of the download, or the
// first request of another download) takes it and skips the connect, the proxy handshake and
// the TLS handshake.
//
// The key names everything that decides whom the bytes reach and under which identity:
// scheme, host, port, the proxy with its login, the TLS verification setting. Requests are
// built anew for every use, so a pooled connection carries no credentials or cookies from one
// key to another.
//
// Limits: an idle connection closes after kIdleMs; at most kPerKey idle per key and kTotal in
// all (the oldest goes first). The total holds at once; a key's surplus beyond kPerKey is
// closed once it has been idle for kSurplusMs. Downloads that end together (a list fetched
// many at a time) would otherwise close the connections that the downloads starting next
// then open again: a new connection costs more than a small download's whole transfer. An
// idle connection that becomes readable (the server closed it, or sent bytes nobody asked
// for) is dropped at once. While empty the pool arms nothing; while it holds connections it
// keeps one timer, due when the next one expires.
//
// Network thread only, no locks. Dropped chains end through the loop's deferred phase.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "io/Stream.h"
#include "io/Timer.h"

namespace orv {

class CEventLoop;
class IClock;

class CHttpConnectionPool {
public:
    static constexpr uint64_t kIdleMs = 15000;
    static constexpr size_t kPerKey = 4;
    static constexpr size_t kTotal = 64;
    static constexpr uint64_t kSurplusMs = 250;

    // clock: where idle times are read (none: the loop's clock).
    explicit CHttpConnectionPool(CEventLoop& loop, IClock* clock = nullptr);
    ~CHttpConnectionPool();
    CHttpConnectionPool(const CHttpConnectionPool&) = delete;
    CHttpConnectionPool& operator=(const CHttpConnectionPool&) = delete;

    // The most recently kept idle connection under key, or none. The caller owns it and
    // subscribes to it anew.
    std::unique_ptr<CStream> Take(const std::string& key);
    // Keeps an open chain whose last response ended cleanly; nobody else may listen to it.
    void Put(const std::string& key, std::unique_ptr<CStream> transport);
    // Drops the connections idle for kIdleMs or longer, and a key's surplus idle for
    // kSurplusMs (the timer calls it; tests too, after moving their clock).
    void Expire();
    // Drops every idle connection (engine shutdown).
    void CloseAll();

    size_t IdleCount() const { return m_idle.size(); }
    size_t IdleCount(const std::string& key) const;
    // Connections handed out again, and kept, since the pool was made.
    uint64_t Reuses() const { return m_reuses; }
    uint64_t Kept() const { return m_kept; }

private:
    struct TIdle {
        std::string key;
        std::unique_ptr<CStream> transport;
        uint64_t since = 0;
    };
    using TIterator = std::list<TIdle>::iterator;

    uint64_t Now() const;
    void Drop(TIterator it);
    TIterator Find(const CStream* transport);
    // Calls fn(iterator, surplus) for every idle connection, newest first; surplus: beyond
    // the kPerKey newest of its key.
    template <typename Fn>
    void ForEachNewestFirst(Fn fn);
    void Rearm();
    void OnReadable(CStream* transport);
    void OnFailed(int code, CStream* transport);
    void OnTimer(CTimer*);

    CEventLoop& m_loop;
    IClock* m_clock;
    std::list<TIdle> m_idle;  // oldest first
    CTimer m_timer;
    uint64_t m_timerDue = 0;  // while the timer runs
    uint64_t m_reuses = 0;
    uint64_t m_kept = 0;
};

}  // namespace orv
