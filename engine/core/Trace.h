#pragma once
// State traces: every state machine of a connection (FTP client, TLS stream, proxy connector,
// HTTP exchange and client) changes its state through one setter, which reports the change
// here as "<machine> <object> <old> -> <new>". Nothing is reported unless it is wanted: a test
// installs a hook that collects the lines, or the environment variable ORVANTH_TRACE is set
// (non-empty and not "0"), which writes them to stderr. When neither is on, a change costs one
// relaxed atomic load; states change a few times per connection, never per chunk.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace orv {

namespace trace_detail {
extern std::atomic<bool> g_enabled;
void Emit(const char* machine, const void* object, int from, int to, const char* const* names,
          size_t count);
}  // namespace trace_detail

inline bool TraceEnabled() { return trace_detail::g_enabled.load(std::memory_order_relaxed); }

// Reports one change (a "change" to the same state is none). names (count entries, indexed by state) give the states' names; a state
// outside them, or no names, is written as its number.
inline void TraceState(const char* machine, const void* object, int from, int to,
                       const char* const* names = nullptr, size_t count = 0) {
    if (TraceEnabled() && from != to) trace_detail::Emit(machine, object, from, to, names, count);
}

// Installs (or, with an empty function, removes) the hook that receives each line; the
// environment's stderr trace goes on beside it. Lines come from the thread that changed the
// state (the network thread); the hook is called under a lock.
void SetTraceHook(std::function<void(const std::string& line)> hook);

}  // namespace orv
