#pragma once
// CThread: base of every engine thread object; CEvent: an auto-reset event for threads that
// must wait for the network thread to finish something.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orv {

class CThread {
public:
    CThread() = default;
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;
    // Joins a thread that is still joinable, so no thread outlives its object.
    virtual ~CThread();

    // Starts Run on a new thread. Returns false when the thread cannot be created.
    bool StartThread();
    void JoinThread();
    // Lets the thread finish on its own; the object must then delete itself at the end of Run.
    void DetachThread();
    std::thread::id GetThreadId() const { return m_threadId; }

protected:
    virtual int Run() = 0;

private:
    std::thread m_thread;
    std::thread::id m_threadId;
};

class CEvent {
public:
    // Wakes one waiter, or the next one to wait; then resets itself.
    void Set();
    void Wait();

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_signalled = false;
};

}  // namespace orv
