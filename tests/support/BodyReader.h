#pragma once
// CBodyReader: what the test runners of the protocol clients do with a body, the way a download
// connection reads: on each readiness, read until the client would block, ends or fails;
// count, hash and (when asked) keep every byte.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "io/Stream.h"
#include "support/TestData.h"

namespace orv::test {

class CBodyReader {
public:
    enum TEnd { Pending, Ended, Failed };

    CBodyReader(size_t readSize, bool keep) : m_buffer(readSize, '\0'), m_keep(keep) {}

    // Stops early, as Pending, once done is set (the owner finished from a signal).
    TEnd Drain(CStream& stream, const std::atomic<bool>& done) {
        while (!done.load()) {
            size_t read = 0;
            const TIoResult result = stream.Read(m_buffer.data(), m_buffer.size(), read);
            if (result == IoPending) return Pending;
            if (result == IoFailed) return Failed;
            if (read == 0) return Ended;
            m_sha.Add(m_buffer.data(), read);
            m_size += static_cast<int64_t>(read);
            if (m_keep) m_body.append(m_buffer.data(), read);
        }
        return Pending;
    }

    std::string TakeBody() { return std::move(m_body); }
    int64_t Size() const { return m_size; }
    std::string Sha256() { return m_sha.HexDigest(); }

private:
    std::string m_buffer;
    bool m_keep;
    std::string m_body;
    int64_t m_size = 0;
    CSha256 m_sha;
};

}  // namespace orv::test
