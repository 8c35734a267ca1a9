#include "io/Thread.h"

#include <system_error>

namespace orv {

CThread::~CThread() { JoinThread(); }

bool CThread::StartThread() {
    try {
        m_thread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    m_threadId = m_thread.get_id();
    return true;
}

void CThread::JoinThread() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

void CThread::DetachThread() {
    if (m_thread.joinable()) m_thread.detach();
}

void CEvent::Set() {
    // Notify under the lock: the waiter may destroy the event as soon as it sees the flag.
    std::lock_guard<std::mutex> hold(m_mutex);
    m_signalled = true;
    m_cond.notify_one();
}

void CEvent::Wait() {
    std::unique_lock<std::mutex> hold(m_mutex);
    m_cond.wait(hold, [this] { return m_signalled; });
    m_signalled = false;
}

}  // namespace orv
