/*
 * Decodes a compressed body through states that Read steps through. A new decoder starts zlib;
 * gzip mode first lets CGzipHeaderReader consume the header from the stream below. Decoded bytes
 * come from inflating m_input, a small buffer refilled from the stream below. A body without a
 * gzip header skips zlib and is copied out unchanged. Fail records the code and moves to
 * StateBroken, so every later read fails.
 */
#include "protocols/ContentDecoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace orv {

namespace {
// Negative window bits make zlib expect raw deflate data with no wrapper; 15 expects the zlib
// header and checksum with a 32 KB window.
constexpr int kRawWindowBits = -15;
constexpr int kZlibWindowBits = 15;
}  // namespace

CContentDecoder::CContentDecoder(CStream& inner, TMode mode) : m_inner(inner), m_mode(mode) {}

CContentDecoder::~CContentDecoder() {
    if (m_zlibReady) inflateEnd(&m_zlib);
}

TIoResult CContentDecoder::Write(const void*, size_t, size_t& written) {
    written = 0;
    return IoFailed;
}

TIoResult CContentDecoder::Fail(int32_t code) {
    m_state = StateBroken;
    SetError(code);
    return IoFailed;
}

bool CContentDecoder::InitInflate(int windowBits) {
    // This also runs on the raw retry, so the earlier zlib state is released before the struct is
    // zeroed for reuse.
    if (m_zlibReady) inflateEnd(&m_zlib);
    m_zlib = z_stream{};
    m_zlibReady = inflateInit2(&m_zlib, windowBits) == Z_OK;
    return m_zlibReady;
}

TIoResult CContentDecoder::Start() {
    // Gzip uses raw mode because the gzip header is read separately and only the deflate data
    // reaches zlib.
    const int bits = m_mode == ModeGzip ? kRawWindowBits : kZlibWindowBits;
    if (!InitInflate(bits)) return Fail(kErrInflateInit);
    m_state = m_mode == ModeGzip ? StateHeader : StateInflating;
    return IoDone;
}

TIoResult CContentDecoder::ReadHeader() {
    const TIoResult result = m_header.Read(m_inner);
    if (result == IoFailed) {
        const int32_t code = m_inner.GetError();
        return Fail(code != 0 ? code : kErrInflate);
    }
    if (result != IoDone) return result;
    if (m_header.IsGzip()) {
        m_state = StateInflating;
        // The header counts as input, so a stream below that ends before Z_STREAM_END is a cut
        // body, not an empty one.
        m_anyInput = true;
    } else {
        const std::string_view bytes = m_header.Bytes();
        // Bytes the header reader already took stay in m_input and are handed out before anything
        // more is read.
        m_input.Append(bytes.data(), bytes.size());
        m_anyInput = !bytes.empty();
        m_state = StatePassThrough;
    }
    return IoDone;
}

// Announced as "deflate" but sent without the zlib wrapper: start again in raw mode on the
// same input. Only before anything was decoded, so no byte is handed out twice.
bool CContentDecoder::RetryAsRawDeflate() {
    if (m_mode != ModeDeflate || m_retried || !m_firstCall) return false;
    m_retried = true;
    return InitInflate(kRawWindowBits);
}

TIoResult CContentDecoder::InflateOnce(void* buffer, size_t size, size_t& read) {
    const size_t offered = m_input.Unread();
    const size_t room = std::min<size_t>(size, std::numeric_limits<uInt>::max());
    m_zlib.next_in = const_cast<Bytef*>(m_input.Data());
    m_zlib.avail_in = static_cast<uInt>(offered);
    m_zlib.next_out = static_cast<Bytef*>(buffer);
    m_zlib.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&m_zlib, Z_NO_FLUSH);
    if (rc == Z_OK || rc == Z_STREAM_END) {
        m_input.Consume(offered - m_zlib.avail_in);
        read = room - m_zlib.avail_out;
        // Once output exists, a raw retry would hand bytes out twice, so it is ruled out from here
        // on.
        if (read > 0) m_firstCall = false;
        if (rc == Z_STREAM_END) m_state = StateEnded;
        // Z_OK with no output means inflate used up its input, and IoPending makes Inflate fetch
        // more.
        return read > 0 || rc == Z_STREAM_END ? IoDone : IoPending;
    }
    if (rc == Z_BUF_ERROR) return IoPending;  // no progress without more input
    // Nothing was written by this call, so the same unconsumed input is offered again in raw mode.
    // For example, raw data sent as deflate fails the zlib header check on the first call and
    // decodes on the retry.
    if (m_zlib.avail_out == room && RetryAsRawDeflate()) return InflateOnce(buffer, size, read);
    return Fail(kErrInflate);
}

TIoResult CContentDecoder::FillInput() {
    size_t got = 0;
    uint8_t* at = m_input.WritePosition();
    const TIoResult result = m_inner.Read(at, m_input.Free(), got);
    if (result == IoFailed) {
        const int32_t code = m_inner.GetError();
        return Fail(code != 0 ? code : kErrInflate);
    }
    if (result != IoDone) return result;
    if (got == 0 && !m_anyInput) {
        m_state = StateEnded;  // an empty body holds no compressed stream to cut
        return IoDone;
    }
    if (got == 0) return Fail(kErrInflate);  // ended inside the compressed stream
    m_anyInput = true;
    m_input.Advance(got);
    return IoDone;
}

TIoResult CContentDecoder::Inflate(void* buffer, size_t size, size_t& read) {
    for (;;) {
        // The first deflate call waits for the two-byte zlib header. Given one byte, inflate could
        // consume it and reject only on the next call, when a raw restart would no longer see that
        // byte.
        const size_t least = m_mode == ModeDeflate && m_firstCall ? 2 : 1;
        if (m_input.Unread() >= least) {
            const TIoResult result = InflateOnce(buffer, size, read);
            if (result != IoPending) return result;
        }
        const TIoResult filled = FillInput();
        // The loop goes on only while new input arrived; a pending read, a failure or an empty
        // body ends the call.
        if (filled != IoDone || m_state == StateEnded) return filled;
    }
}

TIoResult CContentDecoder::PassThrough(void* buffer, size_t size, size_t& read) {
    if (m_input.Unread() == 0) return m_inner.Read(buffer, size, read);
    read = std::min(size, m_input.Unread());
    std::memcpy(buffer, m_input.Data(), read);
    m_input.Consume(read);
    return IoDone;
}

TIoResult CContentDecoder::Read(void* buffer, size_t size, size_t& read) {
    read = 0;
    if (size == 0) return m_state == StateBroken ? IoFailed : IoDone;
    for (;;) {
        TIoResult result = IoDone;
        switch (m_state) {
            case StateBroken: return IoFailed;
            case StateEnded: return IoDone;
            case StateInflating: return Inflate(buffer, size, read);
            case StatePassThrough: {
                result = PassThrough(buffer, size, read);
                if (result == IoFailed) SetError(m_inner.GetError());
                return result;
            }
            // Setup states return IoDone and the loop continues, so one Read can go from StateNew
            // through the header into decoding.
            case StateNew: result = Start(); break;
            case StateHeader: result = ReadHeader(); break;
        }
        if (result != IoDone) return result;
    }
}

}  // namespace orv
