/*
 * Formats state-change lines and sends them to stderr, a test hook, or both. One leaked state
 * object holds the hook and the stderr switch. g_enabled caches whether either output is on, so
 * TraceState can skip Emit.
 */
#include "core/Trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace orv {

namespace {

bool EnvironmentWantsTrace() {
    const char* value = std::getenv("ORVANTH_TRACE");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

struct TTraceState {
    std::mutex lock;
    std::function<void(const std::string&)> hook;
    // Read once, when the state is first built; later changes to the environment have no effect.
    bool toStderr = EnvironmentWantsTrace();
};

TTraceState& State() {
    // Never deleted, so tracing still works while statics are destroyed at exit.
    static TTraceState* state = new TTraceState();
    return *state;
}

std::string StateText(int state, const char* const* names, size_t count) {
    // A null table, a state outside 0..count-1 or a null entry falls back to the number: state 7
    // with count 5 gives "7".
    if (names != nullptr && state >= 0 && static_cast<size_t>(state) < count &&
        names[state] != nullptr)
        return names[state];
    return std::to_string(state);
}

}  // namespace

namespace trace_detail {

std::atomic<bool> g_enabled{State().toStderr};

void Emit(const char* machine, const void* object, int from, int to, const char* const* names,
          size_t count) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", object);
    const std::string line = std::string(machine) + " " + address + " " +
                             StateText(from, names, count) + " -> " +
                             StateText(to, names, count);
    TTraceState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.toStderr) std::fprintf(stderr, "orvanth: %s\n", line.c_str());
    if (state.hook) state.hook(line);
}

}  // namespace trace_detail

void SetTraceHook(std::function<void(const std::string& line)> hook) {
    TTraceState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.hook = std::move(hook);
    // Stays enabled while either output is wanted, so removing the hook turns tracing off only
    // when the environment variable is not set.
    trace_detail::g_enabled.store(state.toStderr || static_cast<bool>(state.hook),
                                  std::memory_order_relaxed);
}

}  // namespace orv
