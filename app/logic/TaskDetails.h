#pragma once
// The details pane's content, without a toolkit: the texts of the current task, the classes
// of the cells of its download map, and the speed history behind its graph.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "TaskRows.h"

namespace orv {

class CUrlTask;

struct TTaskDetails {
    std::u16string url;
    std::u16string referer;
    std::u16string saveFolder;
    std::u16string fileName;
    std::u16string size;  // "12.3 MiB (12897234 bytes)", "Unknown" while unknown
    std::u16string downloaded;  // "4.0 MiB of 12.0 MiB (33.3%)"
    std::u16string speed;  // "1.2 MiB/s" while running, else empty
    std::u16string state;  // the row's state text ("QUEUED" included)
    std::u16string error;  // "<code>: <description>" for a failed task, else empty
    std::u16string serverReply;  // "404 Not Found" once an HTTP server answered, else empty
    std::u16string connections;  // connections in use, as a number

    bool operator==(const TTaskDetails&) const = default;
};

// Reads the task (and its engine facts) once. errorText describes an engine error code.
TTaskDetails ComputeTaskDetails(CUrlTask& task, bool queued, const TErrorTextSource& errorText);

// "404 Not Found", "404" without a reason, empty for status 0.
std::u16string StatusLineText(int32_t status, const std::u16string& reason);

// The kinds of cells in the download map (DL_CELL_* values of the engine).
enum class TMapCellKind { Missing, Partial, Done, Fetching };

struct TMapCellClass {
    TMapCellKind kind = TMapCellKind::Missing;
    int connections = 0;  // 1..15 for Fetching, else 0

    bool operator==(const TMapCellClass&) const = default;
};

// Unknown values (3..15, or anything the engine may add) count as Missing.
TMapCellClass ClassifyMapCell(uint8_t cell);
// How dark a fetching cell is drawn, 0 (one connection) to 100 (eight or more): more
// connections, darker.
int FetchingDarkness(int connections);

// Speeds sampled once per refresh, per task, in memory only. Each task keeps at most
// `capacity` samples (the oldest go first); tasks no longer listed are dropped by Retain.
class CSpeedHistory {
public:
    static constexpr size_t kDefaultCapacity = 180;  // three minutes at one sample a second

    explicit CSpeedHistory(size_t capacity = kDefaultCapacity)
        : m_capacity(capacity == 0 ? 1 : capacity) {}

    void Add(const void* task, int64_t bytesPerSecond);
    // Oldest first; empty for a task never sampled.
    const std::deque<int64_t>& Samples(const void* task) const;
    bool Has(const void* task) const { return m_samples.count(task) != 0; }
    void Forget(const void* task) { m_samples.erase(task); }
    // Drops the history of every task not in `tasks`.
    void Retain(const std::unordered_set<const void*>& tasks);
    size_t TaskCount() const { return m_samples.size(); }
    size_t Capacity() const { return m_capacity; }

private:
    size_t m_capacity;
    std::unordered_map<const void*, std::deque<int64_t>> m_samples;
};

}  // namespace orv
