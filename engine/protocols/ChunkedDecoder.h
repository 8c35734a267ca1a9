#pragma once
// CChunkedDecoder: reads an HTTP/1.1 chunked body from the stream below it and hands out the
// chunk data only. The decoder tells a complete body from a cut one: Read completes with 0
// bytes only after the last chunk (size 0) and its trailer; a connection that closes earlier
// fails with kErrPeerClosed.
//
// Chunk extensions (whatever follows the size on its line) and trailer fields are read and
// dropped. Together they may take kMaxExtras bytes per body, so a peer cannot keep the
// connection busy with them for ever; the size digits and the line ends are not counted.
//
// Results of Read:
//  - IoDone, read > 0: chunk data; IoDone, read 0: the body ended cleanly (and stays ended);
//  - IoPending: the stream below is pending; call again after its Readable signal;
//  - IoFailed: GetError() holds the code: kErrPeerClosed cut before the last chunk,
//    kHttpChunkExtrasTooLong extensions and trailers over kMaxExtras, kHttpBadChunk a malformed
//    size line or missing CRLF after chunk data, or the error of the stream below (e.g. a reset).
// The framing is read from a buffer of kBufferSize bytes filled in large reads, so a body of
// many small chunks costs few reads of the stream below (one call hands out the data of every
// chunk already buffered); chunk data with nothing buffered goes straight into the caller's
// buffer. Bytes the server sent after the body may so end up in the buffer (Buffered): a
// connection that has any cannot carry another request. The decoder does not own the stream
// below, raises no signals of its own, and must be read until IoPending before waiting for
// the next Readable of the stream below.
#include <cstdint>
#include <memory>
#include <string_view>

#include "io/Stream.h"
#include "orvanth.h"

namespace orv {

// Broken chunk framing: a size line that is not hexadecimal, or data not followed by CRLF.
constexpr int32_t kHttpBadChunk = DL_ERR_HTTP_BAD_CHUNK;

class CChunkedDecoder : public CStream {
public:
    enum TState { StateBroken = 0, StateSizeLine = 1, StateData = 2, StateDataEnd = 3,
                  StateTrailer = 4, StateDone = 5 };

    static constexpr size_t kMaxExtras = 64 * 1024;
    static constexpr size_t kBufferSize = 16 * 1024;
    static constexpr int64_t kMaxChunkSize = 0x7FFFFFFF;

    explicit CChunkedDecoder(CStream& inner);

    TIoResult Open() override { return IoDone; }
    void Close() override {}
    TIoResult Write(const void* data, size_t length, size_t& written) override;
    TIoResult Read(void* buffer, size_t size, size_t& read) override;
    CEventLoop* GetLoop() override { return m_inner.GetLoop(); }

    TState GetState() const { return m_state; }
    // Extension and trailer bytes read so far.
    size_t ExtrasRead() const { return m_extras; }
    // Bytes taken from the stream below and not used yet (after the end: bytes past the body).
    size_t Buffered() const { return m_end - m_start; }

    // The chunk size of a size line (CRLF included): hexadecimal after optional blanks, up to
    // the first other character (extensions after ";" are ignored). -1 when there is no hex
    // digit or the value exceeds kMaxChunkSize.
    static int64_t ParseChunkSize(std::string_view line);

private:
    // Where a size line stands: blanks before the size, its digits, or what follows them.
    // Blanks, the hex size, blanks after it, then an extension from its ";" to the line end.
    enum TLinePart { PartBlanks, PartDigits, PartAfterDigits, PartRest };

    // The next framing byte, from the buffer; the buffer is filled only while m_mayFill
    // (else IoPending: the caller has data to hand out first).
    TIoResult ReadByte(char& c);
    TIoResult StepSizeLine();
    TIoResult EndSizeLine();
    TIoResult StepDataEnd();
    TIoResult StepTrailer();
    TIoResult ReadData(void* buffer, size_t size, size_t& read);
    // Counts extension or trailer bytes; false once they exceed kMaxExtras.
    bool Charge(size_t count);
    TIoResult Fail(int32_t code);
    TIoResult FailFromInner();

    CStream& m_inner;
    std::unique_ptr<char[]> m_buffer;  // kBufferSize bytes, made with the first read
    size_t m_start = 0;  // unread bytes of m_buffer: [m_start, m_end)
    size_t m_end = 0;
    bool m_mayFill = true;
    TState m_state = StateSizeLine;
    int32_t m_left = 0;  // bytes left in the current chunk
    // The line being read.
    TLinePart m_part = PartBlanks;
    int64_t m_size = 0;
    size_t m_digits = 0;
    size_t m_lineBytes = 0;  // of a trailer line, its end not counted
    bool m_lineHasColon = false;  // the trailer line so far is a field ("name: value")
    bool m_cr = false;       // the last byte was a CR
    size_t m_extras = 0;
};

}  // namespace orv
