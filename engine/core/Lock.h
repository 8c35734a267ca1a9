#pragma once
// CLock: a critical section behind two virtual operations, always taken through CLockHolder so
// that every exit path releases it.
#include <mutex>

namespace orv {

class CLock {
public:
    CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;
    virtual ~CLock() = default;
    virtual void Lock() { m_mutex.lock(); }
    virtual void Unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

class CLockHolder {
public:
    explicit CLockHolder(CLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CLockHolder() { m_lock.Unlock(); }
    CLockHolder(const CLockHolder&) = delete;
    CLockHolder& operator=(const CLockHolder&) = delete;

private:
    CLock& m_lock;
};

}  // namespace orv
