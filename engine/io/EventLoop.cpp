#include "io/EventLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "core/Clock.h"

namespace orv {

namespace {
constexpr uint64_t kWakeKey = ~uint64_t{0};
constexpr int kMaxWaitMs = 500;
constexpr int kBatch = 64;

uint64_t Key(int fd, uint32_t generation) {
    return (uint64_t{generation} << 32) | static_cast<uint32_t>(fd);
}
}  // namespace

CEventLoop::CEventLoop() {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &ev);
}

CEventLoop::~CEventLoop() {
    Stop();
    if (m_wakeFd >= 0) close(m_wakeFd);
    if (m_epoll >= 0) close(m_epoll);
}

bool CEventLoop::Start() {
    if (m_running.load()) return true;
    if (m_epoll < 0 || m_wakeFd < 0) return false;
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
    epoll_event events[kBatch];
    while (m_running.load()) {
        m_timers.ProcessDue(NowMs());
        RunDeferred();
        DrainMessages();
        const int count = epoll_wait(m_epoll, events, kBatch, WaitMilliseconds());
        m_passes.fetch_add(1, std::memory_order_relaxed);
        for (int i = 0; i < count; ++i) {
            const uint64_t key = events[i].data.u64;
            if (key == kWakeKey) {
                uint64_t value;
                while (read(m_wakeFd, &value, sizeof value) > 0) {
                }
                continue;
            }
            Dispatch(static_cast<int>(key & 0xFFFFFFFFu), static_cast<uint32_t>(key >> 32),
                     events[i].events);
        }
        RunDeferred();
        EraseCleared();
    }
    // A stopped loop delivers nothing: queued messages are dropped and armed timers freed.
    // Synchronous calls still complete, since their callers wait for them.
    m_messages.Close();
    TMessage message;
    IMessageTarget* target = nullptr;
    while (m_messages.Pop(message, target))
        if (message.ref == nullptr) RunLoopCall(reinterpret_cast<TLoopCall*>(message.first));
    m_timers.Clear();
    for (auto& [fd, entry] : m_sockets) epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_sockets.clear();
    m_loopThreadId = {};
    return 0;
}

int CEventLoop::WaitMilliseconds() {
    const int64_t next = m_timers.MillisecondsToNext(NowMs());
    if (next < 0 || next > kMaxWaitMs) return kMaxWaitMs;
    return static_cast<int>(next);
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
    const uint64_t one = 1;
    ssize_t ignored = write(m_wakeFd, &one, sizeof one);
    (void)ignored;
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
    if (entry.armed != 0 || entry.handler != nullptr || entry.generation != 0)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    entry = TSocketEntry{};
    entry.handler = handler;
    entry.generation = m_nextGeneration++;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLONESHOT;
    ev.data.u64 = Key(fd, entry.generation);
    if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) == 0) entry.armed = ev.events;
}

void CEventLoop::UnregisterSocket(int fd) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end() || it->second.handler == nullptr) return;
    it->second.handler = nullptr;
    it->second.armed = 0;
    epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
    m_haveCleared = true;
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

// Puts the wanted interest into the kernel when it differs from what is there. Interest is
// one-shot: after a report nothing more arrives for the socket until it is armed again.
void CEventLoop::Arm(int fd, TSocketEntry& entry) {
    uint32_t want = 0;
    if (entry.readWanted) want |= EPOLLIN | EPOLLRDHUP;
    if (entry.writeWanted) want |= EPOLLOUT;
    if (want == 0 || want == entry.armed) return;
    epoll_event ev{};
    ev.events = want | EPOLLONESHOT;
    ev.data.u64 = Key(fd, entry.generation);
    if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) == 0) entry.armed = want;
}

void CEventLoop::Dispatch(int fd, uint32_t generation, uint32_t events) {
    auto it = m_sockets.find(fd);
    if (it == m_sockets.end() || it->second.generation != generation ||
        it->second.handler == nullptr)
        return;  // a report for a socket that went away during this pass
    TSocketEntry& entry = it->second;
    entry.armed = 0;

    int error = 0;
    if (events & (EPOLLERR | EPOLLHUP)) {
        socklen_t len = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    }
    bool connected = false;
    bool readable = (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP)) != 0;
    bool writable = (events & EPOLLOUT) != 0;
    if (entry.connecting && (writable || error != 0 || (events & EPOLLHUP))) {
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
