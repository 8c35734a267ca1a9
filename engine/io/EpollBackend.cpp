/*
 * Wraps epoll for the event loop. Sockets are registered one-shot, so after one report a socket
 * stays silent until Rearm, and an eventfd in the same set lets Wake interrupt Wait from another
 * thread. Wait turns epoll flags into kPoll bits and fetches the socket error for error or hangup
 * reports.
 */
#include "io/EpollBackend.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace orv {

namespace {

constexpr uint64_t kWakeKey = ~uint64_t{0};

uint32_t EpollInterest(uint32_t interest) {
    // EPOLLRDHUP joins read interest so that a peer's half-close wakes a reader; Wait reports it
    // as kPollRead.
    uint32_t events = EPOLLONESHOT;
    if (interest & kPollRead) events |= EPOLLIN | EPOLLRDHUP;
    if (interest & kPollWrite) events |= EPOLLOUT;
    return events;
}

}  // namespace

CEpollBackend::CEpollBackend() {
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeKey;
    // The eventfd is added without one-shot and stays armed. If either descriptor failed, IsValid
    // reports false.
    if (m_epoll >= 0 && m_wakeFd >= 0) epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &ev);
}

CEpollBackend::~CEpollBackend() {
    if (m_wakeFd >= 0) close(m_wakeFd);
    if (m_epoll >= 0) close(m_epoll);
}

bool CEpollBackend::Add(int fd, uint64_t key, uint32_t interest) {
    epoll_event ev{};
    ev.events = EpollInterest(interest);
    ev.data.u64 = key;
    return epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool CEpollBackend::Rearm(int fd, uint64_t key, uint32_t interest) {
    epoll_event ev{};
    ev.events = EpollInterest(interest);
    ev.data.u64 = key;
    return epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void CEpollBackend::Remove(int fd) { epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr); }

int CEpollBackend::Wait(TPollEvent* events, int capacity, int timeoutMs) {
    if (m_ready.size() < static_cast<size_t>(capacity)) m_ready.resize(capacity);
    const int count = epoll_wait(m_epoll, m_ready.data(), capacity, timeoutMs);
    int stored = 0;
    for (int i = 0; i < count; ++i) {
        const epoll_event& ev = m_ready[i];
        if (ev.data.u64 == kWakeKey) {
            uint64_t value;
            // Draining the counter stops the level-triggered eventfd from reporting again; a wake
            // takes no slot in events.
            while (read(m_wakeFd, &value, sizeof value) > 0) {
            }
            continue;
        }
        TPollEvent& out = events[stored++];
        out.key = ev.data.u64;
        out.events = 0;
        out.error = 0;
        if (ev.events & (EPOLLIN | EPOLLRDHUP)) out.events |= kPollRead;
        if (ev.events & EPOLLOUT) out.events |= kPollWrite;
        if (ev.events & EPOLLHUP) out.events |= kPollHangup;
        if (ev.events & EPOLLERR) out.events |= kPollError;
        if (ev.events & (EPOLLERR | EPOLLHUP)) {
            // The socket is taken from the key's low 32 bits, so keys must carry the fd there.
            const int fd = static_cast<int>(ev.data.u64 & 0xFFFFFFFFu);
            socklen_t len = sizeof out.error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &out.error, &len) != 0) out.error = errno;
        }
    }
    return stored;
}

void CEpollBackend::Wake() {
    const uint64_t one = 1;
    // Wakes made before a Wait add up in the counter and cost a single report.
    ssize_t ignored = write(m_wakeFd, &one, sizeof one);
    (void)ignored;
}

std::unique_ptr<IPollBackend> MakePollBackend() { return std::make_unique<CEpollBackend>(); }

}  // namespace orv
