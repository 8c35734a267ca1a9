#pragma once
// CEpollBackend: the Linux poll backend, epoll with one-shot interest and an eventfd to wake
// the waiting thread.
#include <vector>

#include "io/PollBackend.h"

struct epoll_event;

namespace orv {

class CEpollBackend final : public IPollBackend {
public:
    CEpollBackend();
    ~CEpollBackend() override;
    CEpollBackend(const CEpollBackend&) = delete;
    CEpollBackend& operator=(const CEpollBackend&) = delete;

    bool IsValid() const override { return m_epoll >= 0 && m_wakeFd >= 0; }
    bool Add(int fd, uint64_t key, uint32_t interest) override;
    bool Rearm(int fd, uint64_t key, uint32_t interest) override;
    void Remove(int fd) override;
    int Wait(TPollEvent* events, int capacity, int timeoutMs) override;
    void Wake() override;

private:
    int m_epoll = -1;
    int m_wakeFd = -1;
    std::vector<epoll_event> m_ready;
};

}  // namespace orv
