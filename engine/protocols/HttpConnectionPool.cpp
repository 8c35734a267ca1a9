#include "protocols/HttpConnectionPool.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/Env.h"
#include "io/EventLoop.h"

namespace orv {

CHttpConnectionPool::CHttpConnectionPool(CEventLoop& loop, IClock* clock)
    : m_loop(loop), m_clock(clock), m_timer(loop) {
    m_timer.Fired.Subscribe(this, &CHttpConnectionPool::OnTimer);
}

CHttpConnectionPool::~CHttpConnectionPool() { CloseAll(); }

uint64_t CHttpConnectionPool::Now() const {
    return m_clock != nullptr ? m_clock->NowMs() : m_loop.NowMs();
}

size_t CHttpConnectionPool::IdleCount(const std::string& key) const {
    return static_cast<size_t>(std::count_if(m_idle.begin(), m_idle.end(),
                                             [&](const TIdle& idle) { return idle.key == key; }));
}

std::unique_ptr<CStream> CHttpConnectionPool::Take(const std::string& key) {
    // The newest is the least likely to have been closed by the server meanwhile.
    for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it) {
        if (it->key != key) continue;
        std::unique_ptr<CStream> transport = std::move(it->transport);
        transport->Readable.UnsubscribeAll(this);
        transport->Failed.UnsubscribeAll(this);
        m_idle.erase(std::next(it).base());
        ++m_reuses;
        if (m_idle.empty()) m_timer.Stop();
        return transport;
    }
    return nullptr;
}

void CHttpConnectionPool::Put(const std::string& key, std::unique_ptr<CStream> transport) {
    if (!transport) return;
    if (m_idle.size() >= kTotal) Drop(m_idle.begin());
    transport->Readable.Subscribe(this, &CHttpConnectionPool::OnReadable);
    transport->Failed.Subscribe(this, &CHttpConnectionPool::OnFailed);
    m_idle.push_back(TIdle{key, std::move(transport), Now()});
    ++m_kept;
    Rearm();
}

void CHttpConnectionPool::Drop(TIterator it) {
    if (it == m_idle.end()) return;
    std::unique_ptr<CStream> transport = std::move(it->transport);
    m_idle.erase(it);
    transport->Readable.UnsubscribeAll(this);
    transport->Failed.UnsubscribeAll(this);
    transport->Close();
    // It may be raising the signal that brought us here.
    m_loop.DeleteLater(std::move(transport));
    if (m_idle.empty()) m_timer.Stop();
}

CHttpConnectionPool::TIterator CHttpConnectionPool::Find(const CStream* transport) {
    return std::find_if(m_idle.begin(), m_idle.end(),
                        [&](const TIdle& idle) { return idle.transport.get() == transport; });
}

template <typename Fn>
void CHttpConnectionPool::ForEachNewestFirst(Fn fn) {
    // Few keys and at most kTotal connections: counting in a small list beats a map.
    std::vector<std::pair<const std::string*, size_t>> seen;
    for (auto it = m_idle.end(); it != m_idle.begin();) {
        --it;
        auto count = std::find_if(seen.begin(), seen.end(),
                                  [&](const auto& entry) { return *entry.first == it->key; });
        if (count == seen.end()) count = seen.insert(seen.end(), {&it->key, 0});
        fn(it, ++count->second > kPerKey);
    }
}

void CHttpConnectionPool::Expire() {
    const uint64_t now = Now();
    std::vector<TIterator> doomed;
    ForEachNewestFirst([&](TIterator it, bool surplus) {
        if (now - it->since >= kIdleMs || (surplus && now - it->since >= kSurplusMs))
            doomed.push_back(it);
    });
    for (TIterator it : doomed) Drop(it);
    Rearm();
}

void CHttpConnectionPool::CloseAll() {
    while (!m_idle.empty()) Drop(m_idle.begin());
    m_timer.Stop();
}

// The timer is due when the oldest connection expires; it is re-armed for the next oldest
// after each expiry, and stopped while the pool is empty.
void CHttpConnectionPool::Rearm() {
    if (m_idle.empty()) {
        m_timer.Stop();
        return;
    }
    uint64_t due = m_idle.front().since + kIdleMs;
    ForEachNewestFirst([&](TIterator it, bool surplus) {
        if (surplus) due = std::min(due, it->since + kSurplusMs);
    });
    // A running timer due no later stays; an earlier due time (a new surplus) restarts it.
    if (m_timer.IsActive() && m_timerDue <= due) return;
    const uint64_t now = Now();
    m_timerDue = due;
    m_timer.Stop();
    m_timer.Start(static_cast<uint32_t>(std::max<uint64_t>(due > now ? due - now : 0, 1)));
}

void CHttpConnectionPool::OnTimer(CTimer*) {
    m_timer.Stop();
    Expire();
}

// An idle connection has nothing to say: either the server closed it or sent bytes that
// belong to no request. A readiness report that brings nothing (a TLS record such as a
// session ticket) leaves it idle, with read interest armed again by the read.
void CHttpConnectionPool::OnReadable(CStream* transport) {
    const TIterator it = Find(transport);
    if (it == m_idle.end()) return;
    uint8_t byte = 0;
    size_t got = 0;
    if (it->transport->Read(&byte, 1, got) == IoPending) return;
    Drop(it);
}

void CHttpConnectionPool::OnFailed(int, CStream* transport) { Drop(Find(transport)); }

}  // namespace orv
