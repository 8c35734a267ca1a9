/*
 * A mutex-guarded queue of cross-thread messages that also counts, per target cell, how many
 * queued messages still name it. The count and the cleared target decide who frees a cell: Pop or
 * the destructor when the last message goes after the target was cleared, or ReleaseRef when it
 * clears a cell with nothing pending.
 */
#include "io/Messages.h"

namespace orv {

CMessageQueue::~CMessageQueue() {
    // Dropping undelivered messages: a cell whose target is gone dies with its last message.
    for (const TMessage& message : m_queue) {
        if (message.ref == nullptr) continue;
        if (--message.ref->pending == 0 && message.ref->target == nullptr) delete message.ref;
    }
}

bool CMessageQueue::Post(const TMessage& message) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_closed) return message.ref != nullptr;
    if (message.ref != nullptr) {
        // A message for a cell that was already cleared is dropped without being counted, so it
        // cannot keep that cell alive.
        if (message.ref->target == nullptr) return true;
        ++message.ref->pending;
    }
    m_queue.push_back(message);
    return true;
}

void CMessageQueue::Close() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_closed = true;
}

void CMessageQueue::Open() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_closed = false;
}

bool CMessageQueue::Pop(TMessage& message, IMessageTarget*& target) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_queue.empty()) return false;
    message = m_queue.front();
    m_queue.pop_front();
    target = nullptr;
    if (message.ref != nullptr) {
        TTargetRef* ref = message.ref;
        // The target is read before the count drops, because the cell may be freed on the next
        // line.
        target = ref->target;
        if (--ref->pending == 0 && target == nullptr) delete ref;
    }
    return true;
}

size_t CMessageQueue::Size() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_queue.size();
}

void CMessageQueue::ReleaseRef(TTargetRef* ref) {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (ref->target == nullptr) return;
    ref->target = nullptr;
    if (ref->pending == 0) delete ref;
}

}  // namespace orv
