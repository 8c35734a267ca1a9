/*
 * Keeps logged-in FTP control sessions idle in a list, oldest first, for reuse under the same key.
 * It also counts every control connection per server in a shared core that slots reference only
 * weakly. A slot counts as opening from Claim, moves to logged-in with MarkLoggedIn and is given
 * back on Release. A logged-in release hands the freed place to the server's first waiter, and a
 * server left with no connection dismisses all its waiters. Put and the end of a running transfer
 * pass sessions through Keep, which watches them, offers them to waiters and trims the list; a
 * single timer, rearmed after every change, fires at the earliest deadline.
 */
#include "protocols/FtpSessionPool.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/Env.h"
#include "io/EventLoop.h"
#include "protocols/FtpControl.h"

namespace orv {

struct CFtpSessionPool::TServer {
    size_t opening = 0;   // slots before their login went through
    size_t loggedIn = 0;  // slots holding a session (in use or idle)
    struct TWaiter {
        IFtpSessionWaiter* waiter;
        std::string key;
    };
    std::list<TWaiter> waiters;
};

// The counts outlive the pool for slots still held by clients that end later (in the loop's
// deferred phase at shutdown): they then release into nothing.
struct CFtpSessionPool::TCore {
    std::map<std::string, TServer> servers;

    // Creates an empty entry for an unknown server; Forget erases it again once it holds no count
    // and no waiter.
    TServer& At(const std::string& server) { return servers[server]; }
    void Forget(const std::string& server) {
        auto it = servers.find(server);
        if (it != servers.end() && it->second.opening == 0 && it->second.loggedIn == 0 &&
            it->second.waiters.empty())
            servers.erase(it);
    }

    // A session ended: its slot goes to the first waiter; with none of the engine's left, the
    // waiters are told that waiting is pointless.
    void Released(const std::string& server, bool loggedIn) {
        auto it = servers.find(server);
        if (it == servers.end()) return;
        TServer& entry = it->second;
        size_t& count = loggedIn ? entry.loggedIn : entry.opening;
        // Decrementing only above 0 keeps a stray release from wrapping the unsigned count.
        if (count > 0) --count;
        // Only the release of a logged-in slot wakes a waiter; an opening slot that ends just
        // lowers its count.
        if (loggedIn && !entry.waiters.empty()) {
            IFtpSessionWaiter* first = entry.waiters.front().waiter;
            entry.waiters.pop_front();
            first->OnSlotFree();  // claims a slot at once, so the count below sees it
        }
        // Looked up anew, since the waiter's callback may change the map (CancelWait, for one, can
        // erase the entry). At recreates the entry, and Forget below removes it if it stays empty.
        TServer& again = At(server);
        // With loggedIn 1, opening 0 and waiters A and B, the release makes loggedIn 0 and A
        // claims (opening 1), so B keeps waiting. Had nobody claimed, B would hear
        // OnWaitPointless.
        if (again.opening == 0 && again.loggedIn == 0) {
            // Moved out before any callback, so a waiter that cancels or waits again meanwhile
            // does not touch the list being walked. clear makes the moved-from list surely empty.
            std::list<TServer::TWaiter> waiters = std::move(again.waiters);
            again.waiters.clear();
            for (const TServer::TWaiter& w : waiters) w.waiter->OnWaitPointless();
        }
        Forget(server);
    }
};

struct CFtpSessionPool::TIdle {
    TFtpSession session;
    uint64_t since = 0;  // kept since; for an ending session, the end started
    bool ending = false;
};

CFtpSessionPool::CSlot& CFtpSessionPool::CSlot::operator=(CSlot&& other) noexcept {
    if (this == &other) return *this;
    // Giving back what this slot held first keeps the old server's count right. The source is then
    // emptied so its destructor releases nothing.
    Release();
    m_core = std::move(other.m_core);
    m_server = std::move(other.m_server);
    m_loggedIn = other.m_loggedIn;
    other.m_core.reset();
    other.m_server.clear();
    other.m_loggedIn = false;
    return *this;
}

void CFtpSessionPool::CSlot::MarkLoggedIn() {
    // Runs once per slot; an empty server means the slot was released or moved from.
    if (m_loggedIn || m_server.empty()) return;
    m_loggedIn = true;
    if (auto core = m_core.lock()) {
        TServer& entry = core->At(m_server);
        // The claim counted the slot as opening, so moving it to loggedIn leaves SessionCount
        // unchanged.
        if (entry.opening > 0) --entry.opening;
        ++entry.loggedIn;
    }
}

void CFtpSessionPool::CSlot::Release() {
    if (m_server.empty()) return;
    // Emptied before Released runs, so while waiters are being called IsHeld is false and a nested
    // Release returns at once.
    const std::string server = std::move(m_server);
    m_server.clear();
    const bool loggedIn = m_loggedIn;
    m_loggedIn = false;
    if (auto core = m_core.lock()) core->Released(server, loggedIn);
    m_core.reset();
}

CFtpSessionPool::CFtpSessionPool(CEventLoop& loop, IClock* clock)
    : m_loop(loop), m_clock(clock), m_core(std::make_shared<TCore>()), m_timer(loop) {
    m_timer.Fired.Subscribe(this, &CFtpSessionPool::OnTimer);
}

CFtpSessionPool::~CFtpSessionPool() {
    // Dropping idle sessions while the core exists lets their releases wake or dismiss waiters;
    // after the reset, outside slots find the pointer expired.
    CloseAll();
    m_core.reset();
}

uint64_t CFtpSessionPool::Now() const {
    return m_clock != nullptr ? m_clock->NowMs() : m_loop.NowMs();
}

CFtpSessionPool::CSlot CFtpSessionPool::Claim(const std::string& server) {
    CSlot slot;
    slot.m_core = m_core;
    slot.m_server = server;
    ++m_core->At(server).opening;
    return slot;
}

size_t CFtpSessionPool::IdleCount(const std::string& key) const {
    return static_cast<size_t>(std::count_if(m_idle.begin(), m_idle.end(), [&](const TIdle& i) {
        // Sessions still ending a transfer are left out here, though Keep counts them against
        // kPerKey.
        return !i.ending && i.session.key == key;
    }));
}

size_t CFtpSessionPool::SessionCount(const std::string& server) const {
    auto it = m_core->servers.find(server);
    return it == m_core->servers.end() ? 0 : it->second.opening + it->second.loggedIn;
}

size_t CFtpSessionPool::WaiterCount() const {
    size_t count = 0;
    for (const auto& [name, entry] : m_core->servers) count += entry.waiters.size();
    return count;
}

TFtpSession CFtpSessionPool::Take(const std::string& key) {
    // The newest is the least likely to have been closed by the server meanwhile.
    for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it) {
        if (it->ending || it->session.key != key) continue;
        // std::next(it).base() is the forward iterator to the element the reverse iterator names.
        const TIterator at = std::next(it).base();
        // Unwatch needs the control, so it runs before the session is moved out.
        Unwatch(*at);
        TFtpSession session = std::move(at->session);
        m_idle.erase(at);
        ++m_reuses;
        Rearm();
        return session;
    }
    return TFtpSession();
}

void CFtpSessionPool::Put(TFtpSession session) {
    // A session without a control or a held slot is not kept. It is destroyed on return, and its
    // slot's destructor gives back what it held.
    if (!session.control || !session.slot.IsHeld()) return;
    TIdle idle;
    idle.session = std::move(session);
    idle.since = Now();
    // A control that is not idle is treated as ending a transfer; it gets the shorter kEndMs
    // deadline and is watched for the end's outcome.
    idle.ending = !idle.session.control->IsIdle();
    Keep(std::move(idle));
}

void CFtpSessionPool::Keep(TIdle idle) {
    m_idle.push_back(std::move(idle));
    TIterator it = std::prev(m_idle.end());
    // A session whose server spoke or closed since its last command is dropped rather than kept.
    if (!it->ending && !it->session.control->StillIdle()) {
        Drop(it);
        return;
    }
    Watch(*it);
    // An ending session is not offered yet; OnEndDone keeps it again, and then offers it.
    if (!it->ending && Offer(it)) return;
    // Limits, oldest first; a session still ending counts too.
    const std::string key = it->session.key;
    size_t sameKey = 0;
    for (const TIdle& i : m_idle) sameKey += i.session.key == key;
    // The new session is last, so the oldest of its key go first: with 9 under one key, only the
    // first is dropped. next is taken before Drop erases old.
    for (TIterator old = m_idle.begin(); old != m_idle.end() && sameKey > kPerKey;) {
        const TIterator next = std::next(old);
        if (old->session.key == key) {
            Drop(old);
            --sameKey;
        }
        old = next;
    }
    while (m_idle.size() > kTotal) Drop(m_idle.begin());
    Rearm();
}

bool CFtpSessionPool::Offer(TIterator it) {
    auto server = m_core->servers.find(it->session.server);
    if (server == m_core->servers.end() || server->second.waiters.empty()) return false;
    auto& waiters = server->second.waiters;
    const auto same = std::find_if(waiters.begin(), waiters.end(), [&](const auto& w) {
        return w.key == it->session.key;
    });
    // No waiter of this key: closing the session frees a logged-in slot, which Released hands to
    // the server's first waiter.
    if (same == waiters.end()) {
        Drop(it);  // its slot goes to the first waiter
        return true;
    }
    IFtpSessionWaiter* waiter = same->waiter;
    // The queue entry and the idle entry go, and the timer is rearmed, before the callback, so the
    // waiter finds the pool consistent.
    waiters.erase(same);
    Unwatch(*it);
    TFtpSession session = std::move(it->session);
    m_idle.erase(it);
    ++m_reuses;
    Rearm();
    waiter->OnSessionFree(std::move(session));
    return true;
}

bool CFtpSessionPool::Wait(const std::string& server, const std::string& key,
                           IFtpSessionWaiter* waiter) {
    // Each waiter is queued at most once, under one server.
    CancelWait(waiter);
    // With no connection counted, no release would ever wake the waiter.
    if (SessionCount(server) == 0) return false;
    m_core->At(server).waiters.push_back(TServer::TWaiter{waiter, key});
    // A session of its key kept idle meanwhile is its at once; one of another key holds a
    // slot of the server for nothing.
    for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it) {
        if (it->ending || it->session.server != server) continue;
        Offer(std::next(it).base());
        break;
    }
    return true;
}

void CFtpSessionPool::CancelWait(IFtpSessionWaiter* waiter) {
    for (auto it = m_core->servers.begin(); it != m_core->servers.end();) {
        auto& waiters = it->second.waiters;
        waiters.remove_if([&](const TServer::TWaiter& w) { return w.waiter == waiter; });
        // next is taken before Forget, which may erase the entry it points at.
        const auto next = std::next(it);
        m_core->Forget(it->first);
        it = next;
    }
}

void CFtpSessionPool::Drop(TIterator it) {
    // Accepting end lets callers pass a Find result straight in.
    if (it == m_idle.end()) return;
    TFtpSession session = std::move(it->session);
    Unwatch(*it);
    // Erased before Close and Release, so signals raised meanwhile no longer find it and cannot
    // drop it twice.
    m_idle.erase(it);
    if (session.control) {
        session.control->Close();
        // It may be raising the signal that brought us here.
        m_loop.DeleteLater(std::move(session.control));
    }
    session.slot.Release();  // may hand the slot to a waiter
    Rearm();
}

CFtpSessionPool::TIterator CFtpSessionPool::FindControl(const CFtpControl* control) {
    return std::find_if(m_idle.begin(), m_idle.end(),
                        [&](const TIdle& i) { return i.session.control.get() == control; });
}

CFtpSessionPool::TIterator CFtpSessionPool::FindStream(const CStream* stream) {
    return std::find_if(m_idle.begin(), m_idle.end(), [&](TIdle& i) {
        return i.session.control && i.session.control->GetControlStream() == stream;
    });
}

// An ending session is heard through its control (the end's outcome); an idle one through its
// connection, where anything at all ends its use.
void CFtpSessionPool::Watch(TIdle& idle) {
    CFtpControl& control = *idle.session.control;
    if (idle.ending) {
        control.CommandDone.Subscribe(this, &CFtpSessionPool::OnEndDone);
        control.Failed.Subscribe(this, &CFtpSessionPool::OnEndFailed);
        return;
    }
    if (CStream* stream = control.GetControlStream()) {
        stream->Readable.Subscribe(this, &CFtpSessionPool::OnReadable);
        stream->Failed.Subscribe(this, &CFtpSessionPool::OnFailed);
    }
}

void CFtpSessionPool::Unwatch(TIdle& idle) {
    CFtpControl* control = idle.session.control.get();
    if (control == nullptr) return;
    // All four subscriptions are removed whatever the state, since Watch chose one pair by the
    // ending flag.
    control->CommandDone.UnsubscribeAll(this);
    control->Failed.UnsubscribeAll(this);
    if (CStream* stream = control->GetControlStream()) {
        stream->Readable.UnsubscribeAll(this);
        stream->Failed.UnsubscribeAll(this);
    }
}

void CFtpSessionPool::OnEndDone(int, CFtpControl* control) {
    const TIterator it = FindControl(control);
    if (it == m_idle.end()) return;
    // The end's subscriptions go before Keep, whose Watch now listens to the stream as for an idle
    // session.
    Unwatch(*it);
    TIdle idle = std::move(*it);
    m_idle.erase(it);
    idle.ending = false;
    // The idle time counts from the end's completion, not from Put.
    idle.since = Now();
    Keep(std::move(idle));
}

void CFtpSessionPool::OnEndFailed(int, CFtpControl* control) { Drop(FindControl(control)); }

void CFtpSessionPool::OnReadable(CStream* stream) {
    const TIterator it = FindStream(stream);
    // A control that still reports StillIdle keeps its session; otherwise the session is dropped.
    if (it == m_idle.end() || it->session.control->StillIdle()) return;
    Drop(it);
}

void CFtpSessionPool::OnFailed(int, CStream* stream) { Drop(FindStream(stream)); }

void CFtpSessionPool::Expire() {
    const uint64_t now = Now();
    // Gathered first because each Drop erases from the list and may call waiters.
    std::vector<CFtpControl*> doomed;
    for (const TIdle& idle : m_idle)
        if (now - idle.since >= (idle.ending ? kEndMs : kIdleMs))
            doomed.push_back(idle.session.control.get());
    for (CFtpControl* control : doomed) Drop(FindControl(control));
    Rearm();
}

void CFtpSessionPool::CloseAll() {
    while (!m_idle.empty()) Drop(m_idle.begin());
    m_timer.Stop();
}

void CFtpSessionPool::Rearm() {
    m_timer.Stop();
    if (m_idle.empty()) return;
    uint64_t due = UINT64_MAX;
    for (const TIdle& idle : m_idle)
        due = std::min(due, idle.since + (idle.ending ? kEndMs : kIdleMs));
    const uint64_t now = Now();
    // due 16000 at now 10000 starts 6000 ms; an overdue deadline still gets 1 ms.
    m_timer.Start(static_cast<uint32_t>(std::max<uint64_t>(due > now ? due - now : 0, 1)));
}

void CFtpSessionPool::OnTimer(CTimer*) {
    // Stopped first; Expire rearms it while sessions remain.
    m_timer.Stop();
    Expire();
}

}  // namespace orv
