/*
 * Turns one URL task's state into the details pane's texts, classifies download-map cells and
 * their shading, and keeps a bounded per-task speed history keyed by task address.
 * ComputeTaskDetails reads every figure from the task once and formats it with the shared size,
 * progress and state helpers; CSpeedHistory is filled once per refresh and pruned with Retain.
 */
#include "TaskDetails.h"

#include <algorithm>

#include "DownloadQueue.h"
#include "ListGlance.h"
#include "model/UrlTask.h"
#include "orvanth.h"

namespace orv {

namespace {

// Widens the decimal text one character at a time, which is enough because std::to_string gives
// only ASCII digits and a minus sign.
std::u16string Number(int64_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

}  // namespace

std::u16string StatusLineText(int32_t status, const std::u16string& reason) {
    if (status == 0)
        return {};
    std::u16string line = Number(status);
    if (!reason.empty())
        line += u" " + reason;
    return line;
}

TTaskDetails ComputeTaskDetails(CUrlTask& task, bool queued, const TErrorTextSource& errorText) {
    TTaskDetails details;
    const TUrlTaskCreateParameter& parameter = task.CreateParameter();
    details.url = parameter.strUrl;
    details.referer = parameter.strRefer;
    details.saveFolder = parameter.strSavePath;
    details.fileName = task.GetFileName();
    const int32_t state = task.GetState();
    // The error code is read only for a failed task; for any other task StateText gets 0.
    const int32_t code = state == DL_STATE_FAILED ? task.GetErrorCode() : 0;
    const int64_t size = task.GetFileSize();
    const int64_t downloaded = task.GetDownloadedSize();
    const bool running = task.IsRunning();
    details.size = size < 0 ? std::u16string(u"Unknown")
                            : HumanSize(size) + u" (" + Number(size) + u" bytes)";
    details.downloaded = HumanProgress(downloaded, size);
    if (running)
        details.speed = HumanSpeed(task.GetSpeed());
    // A queued task shows the queued text unless the engine already reports it running.
    details.state = queued && state != DL_STATE_RUNNING ? std::u16string(kQueuedStateText)
                                                     : StateText(state, code);
    if (state == DL_STATE_FAILED) {
        details.error = Number(code);
        const std::u16string description = errorText ? errorText(code) : std::u16string();
        if (!description.empty())
            details.error += u": " + description;
    }
    details.serverReply = StatusLineText(task.GetHttpStatus(), task.GetHttpReason());
    details.connections = Number(task.GetConnectionsInUse());
    return details;
}

TMapCellClass ClassifyMapCell(uint8_t cell) {
    // Every value at or above DL_CELL_FETCHING is a fetching cell whose connection count is its
    // distance above that value, capped at 15.
    if (cell >= DL_CELL_FETCHING)
        return {TMapCellKind::Fetching, std::min(cell - DL_CELL_FETCHING, 15)};
    switch (cell) {
    case DL_CELL_PARTIAL:
        return {TMapCellKind::Partial, 0};
    case DL_CELL_DONE:
        return {TMapCellKind::Done, 0};
    default:
        return {TMapCellKind::Missing, 0};
    }
}

int FetchingDarkness(int connections) {
    const int clamped = std::clamp(connections, 1, 8);
    // Maps 1..8 connections linearly onto 0..100 with integer division: 4 connections give 3 * 100
    // / 7 = 42, and 0 or 20 are clamped to 1 and 8, giving 0 and 100.
    return (clamped - 1) * 100 / 7;
}

void CSpeedHistory::Add(const void* task, int64_t bytesPerSecond) {
    std::deque<int64_t>& samples = m_samples[task];
    // Negative speeds are stored as 0; once the deque passes the capacity the oldest samples are
    // dropped first.
    samples.push_back(std::max<int64_t>(bytesPerSecond, 0));
    while (samples.size() > m_capacity)
        samples.pop_front();
}

const std::deque<int64_t>& CSpeedHistory::Samples(const void* task) const {
    static const std::deque<int64_t> kNone;
    auto found = m_samples.find(task);
    return found != m_samples.end() ? found->second : kNone;
}

void CSpeedHistory::Retain(const std::unordered_set<const void*>& tasks) {
    for (auto it = m_samples.begin(); it != m_samples.end();) {
        if (tasks.count(it->first) == 0)
            it = m_samples.erase(it);
        else
            ++it;
    }
}

}  // namespace orv
