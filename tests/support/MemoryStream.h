#pragma once
// CMemoryStream: a scripted stream for decoder tests and fuzz targets. Reads hand out the
// scripted pieces in order, at most MaxRead bytes per call; between pieces the script may say
// "pending" (one IoPending), and it ends with an orderly close (reads of 0, the default) or a
// failure with a code (IoFailed from then on). Writes are kept in Written.
#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <string>

#include "io/Stream.h"

namespace orv::test {

class CMemoryStream : public CStream {
public:
    CMemoryStream() = default;
    explicit CMemoryStream(std::string data) { AddData(std::move(data)); }

    CMemoryStream& AddData(std::string data) {
        if (!data.empty()) m_steps.push_back(TStep{KindData, std::move(data), 0});
        return *this;
    }
    CMemoryStream& AddPending() {
        m_steps.push_back(TStep{KindPending, {}, 0});
        return *this;
    }
    CMemoryStream& FailWith(int code) {
        m_steps.push_back(TStep{KindFail, {}, code});
        return *this;
    }

    size_t MaxRead = std::numeric_limits<size_t>::max();
    std::string Written;
    size_t Reads = 0;

    TIoResult Open() override { return IoDone; }
    void Close() override {}
    TIoResult Write(const void* data, size_t length, size_t& written) override {
        Written.append(static_cast<const char*>(data), length);
        written = length;
        return IoDone;
    }
    TIoResult Read(void* buffer, size_t size, size_t& read) override {
        ++Reads;
        read = 0;
        if (m_steps.empty()) return IoDone;
        TStep& step = m_steps.front();
        if (step.kind == KindFail) {
            SetError(step.code);
            return IoFailed;
        }
        if (step.kind == KindPending) {
            m_steps.pop_front();
            return IoPending;
        }
        read = std::min({size, MaxRead, step.data.size()});
        std::memcpy(buffer, step.data.data(), read);
        step.data.erase(0, read);
        if (step.data.empty()) m_steps.pop_front();
        return IoDone;
    }
    CEventLoop* GetLoop() override { return nullptr; }
    // Bytes still scripted (not yet read).
    size_t Left() const {
        size_t left = 0;
        for (const TStep& step : m_steps) left += step.data.size();
        return left;
    }

private:
    enum TKind { KindData, KindPending, KindFail };
    struct TStep {
        TKind kind;
        std::string data;
        int code;
    };
    std::deque<TStep> m_steps;
};

// Reads stream until it ends or fails, in pieces of at most piece bytes, calling again after
// IoPending (a decoder may turn several scripted pending steps into pending results in a
// row). Returns IoDone for a clean end, IoFailed, or IoPending when the stream stayed pending
// far longer than any script here could make it.
inline TIoResult ReadAll(CStream& stream, std::string& out, size_t piece = 4096) {
    std::string buffer(std::max<size_t>(piece, 1), '\0');
    int pendingInRow = 0;
    for (;;) {
        size_t read = 0;
        const TIoResult result = stream.Read(buffer.data(), buffer.size(), read);
        if (result == IoPending) {
            if (++pendingInRow > 1000000) return IoPending;
            continue;
        }
        pendingInRow = 0;
        if (result == IoFailed) return IoFailed;
        if (read == 0) return IoDone;
        out.append(buffer.data(), read);
    }
}

}  // namespace orv::test
