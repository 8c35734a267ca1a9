#pragma once
// Cross-thread messages of the network thread.
//
// A message target never receives a message after it is gone: messages reach it through a
// TTargetRef cell that the target clears (on the loop thread) before it dies. The cell lives on
// while messages for it are queued, and whoever sees it cleared with nothing pending frees it.
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace orv {

class IMessageTarget {
public:
    // Codes are private to each target class. The handled flag and the result are for
    // synchronous calls; posted messages ignore both.
    virtual int HandleMessage(int code, uintptr_t first, uintptr_t second, bool* handled) = 0;

protected:
    ~IMessageTarget() = default;
};

struct TTargetRef {
    IMessageTarget* target = nullptr;  // none once the target is gone
    std::thread::id ownerThread;       // the loop thread
    int pending = 0;                   // queued messages not yet taken
};

struct TMessage {
    TTargetRef* ref = nullptr;  // none: first is a TLoopCall*
    int code = 0;
    uintptr_t first = 0;
    uintptr_t second = 0;
};

// Loop-level code of a TLoopCall without target: release the TTargetRef given as argument.
constexpr int MSG_RELEASE_TARGET = 1025;

class CMessageQueue {
public:
    CMessageQueue() = default;
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;
    // Frees cells whose target is gone and whose only pending messages were dropped here.
    ~CMessageQueue();

    // Drops the message when ref is given and its target is already gone, or when the queue
    // is closed. Returns false only for a loop call (no ref) refused by a closed queue.
    bool Post(const TMessage& message);
    // A closed queue takes no more messages until it is opened again.
    void Close();
    void Open();
    // Pops one message; for a message with a reference it also accounts the delivery and says
    // whether the target is still there (the cell may have been freed: do not touch it then).
    bool Pop(TMessage& message, IMessageTarget*& target);
    size_t Size();

    // Clears the cell's target; frees it when nothing is pending. Loop thread only.
    void ReleaseRef(TTargetRef* ref);

private:
    std::mutex m_mutex;
    std::deque<TMessage> m_queue;
    bool m_closed = true;  // opened by the loop thread's start
};

}  // namespace orv
