#pragma once
// CEventLoop: the engine's one network thread. Every socket, timer and protocol object of every
// download runs on it; other threads reach it only by posting messages (PostMessageTo + Wake)
// or by a synchronous CallOnLoop.
//
// Socket readiness follows the edge rules the rest of the engine is written for, so nothing
// spins:
//  - read readiness is reported once, and again only after the owner called ReenableRead
//    (the socket layer does so on every receive): a reader that stops because of
//    back-pressure gets no further events until it reads again;
//  - write readiness is reported once after connect, and again only after ReenableWrite (the
//    socket layer calls it when a send would block);
//  - a pending socket error is reported alone through OnError.
// Handlers may register and unregister sockets from inside callbacks; an unregistered entry is
// only cleared and erased after the current dispatch.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/Env.h"
#include "io/Messages.h"
#include "io/PollBackend.h"
#include "io/Thread.h"
#include "io/Timer.h"

namespace orv {

class CStateChanges;

class ISocketHandler {
public:
    virtual void OnConnect() = 0;
    virtual void OnReadable() = 0;
    virtual void OnWritable() = 0;
    virtual void OnError(int code) = 0;

protected:
    ~ISocketHandler() = default;
};

// A synchronous call into the loop from another thread.
struct TLoopCall {
    IMessageTarget* target = nullptr;  // none: a loop-level call (MSG_RELEASE_TARGET)
    int code = 0;
    uintptr_t first = 0;
    uintptr_t second = 0;
    int* result = nullptr;
    CEvent done;
};

class CEventLoop : public CThread {
public:
    CEventLoop();
    ~CEventLoop() override;

    // Starts the thread and returns once it is ready. Returns false if it cannot start.
    bool Start();
    // Stops the thread and joins it. Queued messages are dropped, armed timers freed.
    void Stop();
    bool IsRunning() const { return m_running.load(); }
    bool IsLoopThread() const { return std::this_thread::get_id() == m_loopThreadId; }
    std::thread::id LoopThreadId() const { return m_loopThreadId; }

    // Loop thread only.
    void RegisterSocket(int fd, ISocketHandler* handler);
    void UnregisterSocket(int fd);
    // Hands a registered socket to another handler, its readiness state kept as it is (a
    // connection attempt that won passes its socket on to its stream).
    void ReplaceSocketHandler(int fd, ISocketHandler* handler);
    void ReenableRead(int fd);
    void ReenableWrite(int fd);
    CTimerQueue& Timers() { return m_timers; }
    // The clock the timers and everything on the loop run by: the platform's, unless the
    // owner hands in its own before use (the engine its context's clock, a test a fake one).
    void SetClock(IClock& clock) { m_clock = &clock; }
    uint64_t NowMs() const { return m_clock->NowMs(); }
    // Where the loop holds back state changes while it works through one pass (see
    // CStateChanges::Hold). None: it holds nothing. Set before Start.
    void SetStateChanges(CStateChanges* changes) { m_stateChanges = changes; }
    // Runs `call` once the current dispatch (a message, the due timers, a batch of socket
    // reports) has returned and before the loop waits again. Objects end this way instead of
    // inside their own call stacks: whoever is still running on them finishes first. Calls
    // deferred by deferred calls run in the same phase.
    void Defer(std::function<void()> call) { m_deferred.push_back(std::move(call)); }
    // Destroys `object` in the deferred phase. Stop it first (timers, sockets, signals): it
    // must not act between now and then.
    template <typename T>
    void DeleteLater(std::unique_ptr<T> object) {
        if (object) Defer([doomed = object.release()] { delete doomed; });
    }
    // The deferred phase; the loop runs it itself (also when it stops, and the destructor runs
    // what is left). Tests that drive loop objects without a
    // running loop call it to end a "dispatch".
    void RunDeferred();

    // Any thread.
    void PostMessageTo(TTargetRef* ref, int code, uintptr_t first, uintptr_t second);
    void Wake();
    // Runs the call on the loop thread and returns its result; wakes the loop. Must not be
    // called on the loop thread. With the loop stopped it runs on the caller's thread.
    int CallOnLoop(int code, uintptr_t first);
    int CallOnLoop(TLoopCall& call);

    // Cells of message targets. NewTargetRef: any thread. ReleaseTargetRef: clears the cell,
    // directly on the loop thread, through CallOnLoop elsewhere; the target may die after.
    TTargetRef* NewTargetRef(IMessageTarget* target);
    void ReleaseTargetRef(TTargetRef* ref);

    // Test hooks.
    size_t QueuedMessages() { return m_messages.Size(); }
    uint64_t Passes() const { return m_passes.load(); }
    // Whether the loop thread sleeps in the backend's wait (everything posted before this was
    // true is either handled or waits for a wake).
    bool IsWaiting() const { return m_waiting.load(); }

protected:
    int Run() override;

private:
    struct TSocketEntry {
        ISocketHandler* handler = nullptr;  // none: unregistered, erased after the dispatch
        uint32_t generation = 0;
        bool readWanted = true;
        bool writeWanted = true;  // the first write readiness completes the connect
        bool connecting = true;
        uint32_t armed = 0;  // interest currently with the backend (one-shot TPollFlags)
    };

    void DrainMessages();
    void RunLoopCall(TLoopCall* call);
    void Dispatch(const TPollEvent& event);
    void Arm(int fd, TSocketEntry& entry);
    void EraseCleared();
    int WaitMilliseconds();

    std::unique_ptr<IPollBackend> m_poll;
    std::atomic<bool> m_running{false};
    // Set by the Wake that signalled the backend, cleared by the loop before it takes the
    // messages: further wakes until then make no system call.
    std::atomic<bool> m_wakePending{false};
    std::atomic<uint64_t> m_passes{0};
    std::atomic<bool> m_waiting{false};
    std::thread::id m_loopThreadId;
    CEvent m_startEvent;
    CMessageQueue m_messages;
    CTimerQueue m_timers;
    std::unordered_map<int, TSocketEntry> m_sockets;
    uint32_t m_nextGeneration = 1;
    bool m_haveCleared = false;
    std::vector<std::function<void()>> m_deferred;
    std::vector<std::function<void()>> m_deferredRunning;
    std::unique_ptr<IClock> m_ownClock = MakeSystemClock();
    IClock* m_clock = m_ownClock.get();
    CStateChanges* m_stateChanges = nullptr;
};

}  // namespace orv
