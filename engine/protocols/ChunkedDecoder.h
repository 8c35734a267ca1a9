#pragma once
// CChunkedDecoder: reads an HTTP/1.1 chunked body from the stream below it and hands out the
// chunk data only. The decoder tells a complete body from a cut one: Read completes with 0
// bytes only after the last chunk (size 0) and its trailer; a connection that closes earlier
// fails with kErrPeerClosed (10002009).
//
// Results of Read:
//  - IoDone, read > 0: chunk data; IoDone, read 0: the body ended cleanly (and stays ended);
//  - IoPending: the stream below is pending; call again after its Readable signal;
//  - IoFailed: GetError() holds the code: 10002009 cut before the last chunk, 10001009 a size
//    or trailer line longer than 128 bytes, kHttpBadChunk a malformed size line or missing CRLF
//    after chunk data, or the error of the stream below (e.g. a reset).
// The decoder does not own the stream below, raises no signals of its own, and must be read
// until IoPending before waiting for the next Readable of the stream below.
#include <cstdint>

#include "io/ByteBuffer.h"
#include "io/Stream.h"

namespace orv {

// Broken chunk framing: a size line that is not hexadecimal, or data not followed by CRLF.
constexpr int32_t kHttpBadChunk = 10003002;

class CChunkedDecoder : public CStream {
public:
    enum TState { StateBroken = 0, StateSizeLine = 1, StateData = 2, StateDataEnd = 3,
                  StateTrailer = 4, StateDone = 5 };

    static constexpr size_t kLineCapacity = 128;
    static constexpr int64_t kMaxChunkSize = 0x7FFFFFFF;

    explicit CChunkedDecoder(CStream& inner);

    TIoResult Open() override { return IoDone; }
    void Close() override {}
    TIoResult Write(const void* data, size_t length, size_t& written) override;
    TIoResult Read(void* buffer, size_t size, size_t& read) override;
    CEventLoop* GetLoop() override { return m_inner.GetLoop(); }

    TState GetState() const { return m_state; }

    // The chunk size of a size line (CRLF included): hexadecimal after optional blanks, up to
    // the first other character (extensions after ";" are ignored). -1 when there is no hex
    // digit or the value exceeds kMaxChunkSize.
    static int64_t ParseChunkSize(std::string_view line);

private:
    // One CRLF-terminated line into m_line. IoDone: m_line holds it.
    TIoResult ReadLine();
    TIoResult StepSizeLine();
    TIoResult StepDataEnd();
    TIoResult StepTrailer();
    TIoResult ReadData(void* buffer, size_t size, size_t& read);
    TIoResult Fail(int32_t code);
    TIoResult FailFromInner();

    CStream& m_inner;
    TState m_state = StateSizeLine;
    int32_t m_left = 0;  // bytes left in the current chunk
    CByteBuffer m_line{kLineCapacity};
};

}  // namespace orv
