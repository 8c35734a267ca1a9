#include "io/EventLoop.h"

#include <algorithm>
#include <cerrno>

#include "core/StateChanges.h"

namespace orv {

namespace {
// A loop with no timer armed sleeps until a socket, a message or Stop wakes it: an idle
// engine makes no wake-ups at all.
constexpr int64_t kMaxWaitMs = 24 * 3600 * 1000;
constexpr int kBatch = 64;

uint64_t Key(int fd, uint32_t generation) {
    return (uint64_t{generation} << 32) | static_cast<uint32_t>(fd);
}
}  // namespace

CEventLoop::CEventLoop() : m_poll(MakePollBackend()) {}

// What was left for the deferred phase is destroyed here at the latest (objects closed after
// the loop stopped, or on a loop that never ran).
CEventLoop::~CEventLoop() {
    Stop();
    RunDeferred();
}

bool CEventLoop::Start() {
    if (m_running.load()) return true;
    if (!m_poll->IsValid()) return false;
    m_messages.Open();
    if (!StartThread()) return false;
    m_startEvent.Wait();
    return true;
}

void CEventLoop::Stop() {
    if (!m_running.exchange(false)) return;
    Wake();
    JoinThread();
}

int CEventLoop::Run() {
    m_loopThreadId = std::this_thread::get_id();
    m_running = true;
    m_startEvent.Set();
    TPollEvent events[kBatch];
    if (m_stateChanges) m_stateChanges->Hold();
    while (m_running.load()) {
        m_timers.ProcessDue(NowMs());
        RunDeferred();
        // Cleared before the messages are taken: a message posted before a wake that found
        // the flag set is among them. Stop's wake may be one of those, so the flag is looked
        // at again before the wait.
        m_wakePending.store(false);
        DrainMessages();
        if (!m_running.load()) break;
        if (m_stateChanges) m_stateChanges->Release();
        const int waitMs = WaitMilliseconds();
        m_waiting.store(true, std::memory_order_relaxed);
        const int count = m_poll->Wait(events, kBatch, waitMs);
        m_waiting.store(false, std::memory_order_relaxed);
        if (m_stateChanges) m_stateChanges->Hold();
        m_passes.fetch_add(1, std::memory_order_relaxed);
        for (int i = 0; i < count; ++i) Dispatch(events[i]);
        RunDeferred();
        EraseCleared();
    }
    RunDeferred();
    if (m_stateChanges) m_stateChanges->Release();
    // A stopped loop delivers nothing: queued messages are dropped and armed timers freed.
    // Synchronous calls still complete, since their callers wait for them.
    m_messages.Close();
    TMessage message;
    IMessageTarget* target = nullptr;
    while (m_messages.Pop(message, target))
        if (message.ref == nullptr) RunLoopCall(reinterpret_cast<TLoopCall*>(message.first));
    m_timers.Clear();
    for (auto& [fd, entry] : m_sockets) m_poll->Remove(fd);
    m_sockets.clear();
    m_loopThreadId = {};
    return 0;
}

int CEventLoop::WaitMilliseconds() {
    const int64_t next = m_timers.MillisecondsToNext(NowMs());
    if (next < 0) return -1;
    return static_cast<int>(std::min(next, kMaxWaitMs));
}

void CEventLoop::DrainMessages() {
    TMessage message;
    IMessageTarget* target = nullptr;
    while (m_messages.Pop(message, target)) {
        if (message.ref == nullptr) {
            RunLoopCall(reinterpret_cast<TLoopCall*>(message.first));
        } else if (target != nullptr) {
            bool handled = false;
            target->HandleMessage(message.code, message.first, message.second, &handled);
        }
        RunDeferred();
    }
}

void CEventLoop::RunDeferred() {
    while (!m_deferred.empty()) {
        m_deferredRunning.swap(m_deferred);
        for (auto& call : m_deferredRunning) call();
        m_deferredRunning.clear();
    }
}

void CEventLoop::RunLoopCall(TLoopCall* call) {
    if (call->target != nullptr) {
        bool handled = false;
        const int result = call->target->HandleMessage(call->code, call->first, call->second,
                                                       &handled);
        if (call->result != nullptr) *call->result = result;
    } else if (call->code == MSG_RELEASE_TARGET) {
        m_messages.ReleaseRef(reinterpret_cast<TTargetRef*>(call->first));
    }
    call->done.Set();
}

void CEventLoop::PostMessageTo(TTargetRef* ref, int code, uintptr_t first, uintptr_t second) {
    m_messages.Post(TMessage{ref, code, first, second});
}

void CEventLoop::Wake() {
    if (!m_wakePending.exchange(true)) m_poll->Wake();
}

int CEventLoop::CallOnLoop(TLoopCall& call) {
    if (!m_messages.Post(TMessage{nullptr, 0, reinterpret_cast<uintptr_t>(&call), 0})) {
        // No loop thread runs: the caller is the only user of loop objects.
        RunLoopCall(&call);
        RunDeferred();
    } else {
        Wake();
    }
    call.done.Wait();
    return call.result != nullptr ? *call.result : 0;
}

int CEventLoop::CallOnLoop(int code, uintptr_t first) {
    int result = 0;
    TLoopCall call;
    call.code = code;
    call.first = first;
    call.result = &result;
    CallOnLoop(call);
    return result;
}

TTargetRef* CEventLoop::NewTargetRef(IMessageTarget* target) {
    auto* ref = new TTargetRef;
    ref->target = target;
    ref->ownerThread = m_loopThreadId;
    return ref;
}

void CEventLoop::ReleaseTargetRef(TTargetRef* ref) {
    if (ref == nullptr) return;
    if (IsLoopThread())
        m_messages.ReleaseRef(ref);
    else
        CallOnLoop(MSG_RELEASE_TARGET, reinterpret_cast<uintptr_t>(ref));
}

void CEventLoop::RegisterSocket(int fd, ISocketHandler* handler) {
    auto& entry = m_sockets[fd];
    if (entry.armed != 0 || entry.handler != nullptr || entry.generation != 0) m_poll->Remove(fd);
    entry = TSocketEntry{};
    entry.handler = handler;
    entry.generation = m_nextGeneration++;
    if (m_poll->Add(fd, Key(fd, entry.generation), kPollRead | kPollWrite))
        entry.armed = kPollRead | kPollWrite;
}

void CEventLoop::UnregisterSocket(int fd) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end() || it->second.handler == nullptr) return;
    it->second.handler = nullptr;
    it->second.armed = 0;
    m_poll->Remove(fd);
    m_haveCleared = true;
}

void CEventLoop::ReplaceSocketHandler(int fd, ISocketHandler* handler) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end() || it->second.handler == nullptr || handler == nullptr) return;
    it->second.handler = handler;
}

void CEventLoop::ReenableRead(int fd) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end() || it->second.handler == nullptr || it->second.readWanted) return;
    it->second.readWanted = true;
    Arm(fd, it->second);
}

void CEventLoop::ReenableWrite(int fd) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end() || it->second.handler == nullptr || it->second.writeWanted) return;
    it->second.writeWanted = true;
    Arm(fd, it->second);
}

// Gives the backend the wanted interest when it differs from what it has. Interest is
// one-shot: after a report nothing more arrives for the socket until it is armed again.
void CEventLoop::Arm(int fd, TSocketEntry& entry) {
    uint32_t want = 0;
    if (entry.readWanted) want |= kPollRead;
    if (entry.writeWanted) want |= kPollWrite;
    if (want == 0 || want == entry.armed) return;
    if (m_poll->Rearm(fd, Key(fd, entry.generation), want)) entry.armed = want;
}

void CEventLoop::Dispatch(const TPollEvent& event) {
    const int fd = static_cast<int>(event.key & 0xFFFFFFFFu);
    const auto generation = static_cast<uint32_t>(event.key >> 32);
    const uint32_t events = event.events;
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end() || it->second.generation != generation ||
        it->second.handler == nullptr)
        return;  // a report for a socket that went away during this pass
    TSocketEntry& entry = it->second;
    entry.armed = 0;

    int error = event.error;
    bool connected = false;
    bool readable = (events & (kPollRead | kPollHangup)) != 0;
    bool writable = (events & kPollWrite) != 0;
    if (entry.connecting && (writable || error != 0 || (events & kPollHangup))) {
        entry.connecting = false;
        connected = error == 0 && writable;
        if (!connected && error == 0) error = ECONNREFUSED;
    }
    if (readable) entry.readWanted = false;
    if (writable) entry.writeWanted = false;
    if (error != 0) {
        entry.readWanted = entry.writeWanted = false;
        entry.handler->OnError(error);
        return;
    }
    // Each call re-reads the entry: a handler may unregister itself (or be replaced) inside
    // an earlier callback of the same report. unordered_map references survive inserts.
    auto still = [&] {
        auto found = m_sockets.find(fd);
        return found != m_sockets.end() && found->second.generation == generation &&
               found->second.handler != nullptr;
    };
    if (connected) entry.handler->OnConnect();
    if (readable && still()) m_sockets[fd].handler->OnReadable();
    if (writable && still()) m_sockets[fd].handler->OnWritable();
    if (still()) Arm(fd, m_sockets[fd]);
}

void CEventLoop::EraseCleared() {
    if (!m_haveCleared) return;
    m_haveCleared = false;
    for (auto it = m_sockets.begin(); it != m_sockets.end();) {
        if (it->second.handler == nullptr)
            it = m_sockets.erase(it);
        else
            ++it;
    }
}

}  // namespace orv
