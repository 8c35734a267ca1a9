#pragma once
// A task as one connection sees it: hands out the ranges the test lists, in order, and
// records every report. The size it learns goes to the facts it was given, as the run's does. What a report does beyond that (ending the connection, say) is the
// test's choice through the hooks.
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "job/Connection.h"
#include "job/DownloadFacts.h"
#include "job/TaskSink.h"

namespace orv::test {

class CFakeTaskSink final : public ITaskSink {
public:
    struct TData {
        int64_t offset;
        std::string bytes;
    };

    bool AssignRange(CConnection&, std::vector<TByteRange>& out) override {
        ++asked;
        if (ranges.empty()) return false;
        out.push_back(ranges.front());
        ranges.pop_front();
        return true;
    }
    bool CanAcceptData() override { return accepting; }
    void OnData(int64_t offset, TBlockBuffer data, uint32_t length) override {
        const char* bytes = reinterpret_cast<const char*>(data.get());
        received.push_back({offset, std::string(bytes, length)});
        if (onData) onData();
    }
    // True the first time a size is learned, as the task answers.
    bool OnSizeKnown(int64_t size) override {
        sizes.push_back(size);
        if (size < 0 || sizeLearned) return false;
        sizeLearned = true;
        if (facts != nullptr) facts->SetSize(size);
        return true;
    }
    void OnFileNameHint(const std::string& name) override { names.push_back(name); }
    void OnDataEnd(CConnection&) override { ++ends; }
    void OnConnectionFailed(int32_t code, CConnection& connection) override {
        failures.push_back(code);
        if (onFailed) onFailed(connection);
    }
    void OnResponseStatus(int32_t status, const std::string&) override {
        statuses.push_back(status);
    }
    // One connection: nothing of another's to stop at.
    int64_t FreeStretchEnd(const CConnection&, int64_t) override { return -1; }
    bool OthersTransferring(const CConnection&) override { return false; }

    // The received bytes put together, in the order they came.
    std::string Joined() const {
        std::string all;
        for (const TData& d : received) all += d.bytes;
        return all;
    }

    CDownloadFacts* facts = nullptr;
    std::deque<TByteRange> ranges;
    bool accepting = true;
    std::function<void()> onData;
    std::function<void(CConnection&)> onFailed;

    bool sizeLearned = false;
    int asked = 0;
    std::vector<TData> received;
    std::vector<int64_t> sizes;
    std::vector<std::string> names;
    int ends = 0;
    std::vector<int32_t> failures;
    std::vector<int32_t> statuses;
};

}  // namespace orv::test
