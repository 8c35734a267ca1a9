#pragma once
// CContentDecoder: inflates a "gzip" or "deflate" coded body read from the stream below.
//
// Gzip mode reads the gzip header itself and inflates the raw deflate data after it; a body
// that does not start with a gzip header is handed out unchanged. Deflate mode expects the
// zlib wrapper and, when the very first inflate rejects the data, starts once more in raw
// deflate mode, since some servers send raw deflate data as "deflate".
//
// Results of Read:
//  - IoDone, read > 0: decoded bytes; IoDone, read 0: the compressed stream ended cleanly (or,
//    passed through, the stream below ended; an empty body also ends cleanly);
//  - IoPending: call again after the Readable signal of the stream below;
//  - IoFailed: GetError() holds kErrInflateInit, kErrInflate (damaged
//    data, or the stream below ended inside the compressed stream), or the error of the
//    stream below.
// Bytes after the end of the compressed stream (the gzip trailer) are not read. The decoder
// does not own the stream below and raises no signals of its own; read it until IoPending.
#include <zlib.h>

#include <cstdint>

#include "io/ByteBuffer.h"
#include "io/Stream.h"
#include "protocols/GzipHeader.h"
#include "orvanth.h"

namespace orv {

constexpr int32_t kErrInflateInit = DL_ERR_INFLATE_INIT;
constexpr int32_t kErrInflate = DL_ERR_INFLATE;

class CContentDecoder : public CStream {
public:
    enum TMode { ModeGzip = 0, ModeDeflate = 1 };
    enum TState { StateNew = 0, StateHeader = 1, StateInflating = 2, StateEnded = 3,
                  StatePassThrough = 4, StateBroken = 5 };
    static constexpr size_t kInputCapacity = 4096;

    CContentDecoder(CStream& inner, TMode mode);
    ~CContentDecoder() override;

    TIoResult Open() override { return IoDone; }
    void Close() override {}
    TIoResult Write(const void* data, size_t length, size_t& written) override;
    TIoResult Read(void* buffer, size_t size, size_t& read) override;
    CEventLoop* GetLoop() override { return m_inner.GetLoop(); }

    TState GetState() const { return m_state; }

private:
    TIoResult Start();
    TIoResult ReadHeader();
    TIoResult Inflate(void* buffer, size_t size, size_t& read);
    // One inflate call over the buffered input. IoDone with read > 0 or the state changed:
    // return it; IoPending: more input is needed.
    TIoResult InflateOnce(void* buffer, size_t size, size_t& read);
    bool RetryAsRawDeflate();
    TIoResult FillInput();
    TIoResult PassThrough(void* buffer, size_t size, size_t& read);
    bool InitInflate(int windowBits);
    TIoResult Fail(int32_t code);

    CStream& m_inner;
    TMode m_mode;
    TState m_state = StateNew;
    CByteBuffer m_input{kInputCapacity};
    z_stream m_zlib{};
    bool m_zlibReady = false;
    bool m_firstCall = true;  // no inflate has succeeded yet
    bool m_retried = false;
    bool m_anyInput = false;  // the stream below delivered at least one byte
    CGzipHeaderReader m_header;
};

}  // namespace orv
