#pragma once
// Helpers for tests that drive the network thread.
#include <chrono>
#include <functional>
#include <thread>

#include "io/EventLoop.h"

namespace orv::test {

// Runs fn on the loop thread and returns when it has run.
inline void RunOnLoop(CEventLoop& loop, std::function<void()> fn) {
    struct Target : IMessageTarget {
        std::function<void()> fn;
        int HandleMessage(int, uintptr_t, uintptr_t, bool* handled) override {
            fn();
            *handled = true;
            return 0;
        }
    } target;
    target.fn = std::move(fn);
    TLoopCall call;
    call.target = &target;
    loop.CallOnLoop(call);
}

// Polls cond every millisecond for up to timeout; returns its last value.
inline bool WaitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace orv::test
