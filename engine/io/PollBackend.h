#pragma once
// IPollBackend: what the event loop needs from the platform to wait for sockets. The loop keeps
// the socket table and the edge rules (see io/EventLoop.h); a backend only arms one-shot
// interest, waits, and reports what happened in this form. Linux uses epoll
// (io/EpollBackend.h); another platform adds its own implementation beside it and changes
// MakePollBackend, nothing above the loop.
//
// Costs: one virtual call per wait and per re-arm, both of which make a system call anyway;
// nothing per byte.
#include <cstdint>
#include <memory>

namespace orv {

enum TPollFlags : uint32_t {
    kPollRead = 1,    // data, or the peer's orderly close
    kPollWrite = 2,   // room to send; after a connect: it completed
    kPollHangup = 4,  // both directions closed
    kPollError = 8,   // a pending socket error (TPollEvent::error)
};

struct TPollEvent {
    uint64_t key = 0;     // as given to Add / Rearm; its low 32 bits are the socket
    uint32_t events = 0;  // TPollFlags
    int error = 0;        // the socket's pending error with kPollError or kPollHangup, else 0
};

class IPollBackend {
public:
    virtual ~IPollBackend() = default;

    // False when the platform could not set the backend up; the loop then does not start.
    virtual bool IsValid() const = 0;
    // Interest is one-shot: after one report for the socket nothing more comes until Rearm.
    virtual bool Add(int fd, uint64_t key, uint32_t interest) = 0;
    virtual bool Rearm(int fd, uint64_t key, uint32_t interest) = 0;
    virtual void Remove(int fd) = 0;
    // Waits at most timeoutMs (-1: with no limit) for reports or a Wake; returns how many
    // were stored (0: timed out or woken).
    virtual int Wait(TPollEvent* events, int capacity, int timeoutMs) = 0;
    // Any thread: ends the current or next Wait early.
    virtual void Wake() = 0;
};

// The backend of this platform.
std::unique_ptr<IPollBackend> MakePollBackend();

}  // namespace orv
