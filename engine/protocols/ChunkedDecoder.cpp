#include "protocols/ChunkedDecoder.h"

#include <algorithm>
#include <cstring>

#include "core/ErrorText.h"
#include "protocols/HttpResultCodes.h"

namespace orv {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

CChunkedDecoder::CChunkedDecoder(CStream& inner) : m_inner(inner) {}

TIoResult CChunkedDecoder::Write(const void*, size_t, size_t& written) {
    written = 0;
    return IoFailed;
}

int64_t CChunkedDecoder::ParseChunkSize(std::string_view line) {
    size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    int64_t value = 0;
    size_t digits = 0;
    for (; at < line.size() && HexValue(line[at]) >= 0; ++at, ++digits) {
        value = value * 16 + HexValue(line[at]);
        if (value > kMaxChunkSize) return -1;
    }
    return digits == 0 ? -1 : value;
}

TIoResult CChunkedDecoder::Fail(int32_t code) {
    m_state = StateBroken;
    SetError(code);
    return IoFailed;
}

TIoResult CChunkedDecoder::FailFromInner() {
    const int32_t code = m_inner.GetError();
    return Fail(code != 0 ? code : kErrPeerClosed);
}

bool CChunkedDecoder::Charge(size_t count) {
    m_extras += count;
    return m_extras <= kMaxExtras;
}

TIoResult CChunkedDecoder::ReadByte(char& c) {
    if (m_start == m_end) {
        if (!m_mayFill) return IoPending;
        if (!m_buffer) m_buffer = std::make_unique<char[]>(kBufferSize);
        m_start = m_end = 0;
        size_t got = 0;
        const TIoResult result = m_inner.Read(m_buffer.get(), kBufferSize, got);
        if (result == IoFailed) return FailFromInner();
        if (result != IoDone) return result;
        if (got == 0) return Fail(kErrPeerClosed);
        m_end = got;
    }
    c = m_buffer[m_start++];
    return IoDone;
}

// The size is taken as it arrives; blanks around it and an extension (";" to the line end)
// only count against kMaxExtras, as do leading zeros beyond what any size needs. Anything else
// after the digits fails: "0x5" or "5zz" read as a size would end the body early or late and
// save a wrong file.
TIoResult CChunkedDecoder::StepSizeLine() {
    for (;;) {
        char c = 0;
        const TIoResult result = ReadByte(c);
        if (result != IoDone) return result;
        if (m_cr) {
            m_cr = false;
            if (c == '\n') return EndSizeLine();
            if (m_part != PartRest) return Fail(kHttpBadChunk);  // a CR inside the size
            if (!Charge(1)) return Fail(kHttpChunkExtrasTooLong);
        }
        if (c == '\r') {
            m_cr = true;
            continue;
        }
        const int digit = m_part == PartBlanks || m_part == PartDigits ? HexValue(c) : -1;
        if (digit >= 0) {
            m_part = PartDigits;
            if (++m_digits > 16 && !Charge(1)) return Fail(kHttpChunkExtrasTooLong);
            m_size = m_size * 16 + digit;
            if (m_size > kMaxChunkSize) return Fail(kHttpBadChunk);
            continue;
        }
        const bool blank = c == ' ' || c == '\t';
        if (m_part == PartRest) {
        } else if (c == ';' && m_part != PartBlanks) {
            m_part = PartRest;
        } else if (blank && m_part != PartBlanks) {
            m_part = PartAfterDigits;
        } else if (!blank) {
            return Fail(kHttpBadChunk);
        }
        if (!Charge(1)) return Fail(kHttpChunkExtrasTooLong);
    }
}

TIoResult CChunkedDecoder::EndSizeLine() {
    const bool sized = m_digits > 0;
    const int64_t size = m_size;
    m_part = PartBlanks;
    m_size = 0;
    m_digits = 0;
    if (!sized) return Fail(kHttpBadChunk);
    m_left = static_cast<int32_t>(size);
    m_state = size == 0 ? StateTrailer : StateData;
    return IoDone;
}

// Exactly CRLF after the data.
TIoResult CChunkedDecoder::StepDataEnd() {
    for (;;) {
        char c = 0;
        const TIoResult result = ReadByte(c);
        if (result != IoDone) return result;
        if (c != (m_cr ? '\n' : '\r')) return Fail(kHttpBadChunk);
        if (!m_cr) {
            m_cr = true;
            continue;
        }
        m_cr = false;
        m_state = StateSizeLine;
        return IoDone;
    }
}

// Trailer lines until an empty one; their fields are not used.
TIoResult CChunkedDecoder::StepTrailer() {
    for (;;) {
        char c = 0;
        const TIoResult result = ReadByte(c);
        if (result != IoDone) return result;
        if (m_cr) {
            m_cr = false;
            if (c == '\n') {
                if (m_lineBytes == 0) {
                    m_state = StateDone;
                    return IoDone;
                }
                // A line that is no field means the framing is not what we think it is.
                if (!m_lineHasColon) return Fail(kHttpBadChunk);
                m_lineBytes = 0;
                m_lineHasColon = false;
                continue;
            }
            ++m_lineBytes;  // a CR inside the line
            if (!Charge(1)) return Fail(kHttpChunkExtrasTooLong);
        }
        if (c == '\r') {
            m_cr = true;
            continue;
        }
        if (c == ':') m_lineHasColon = true;
        ++m_lineBytes;
        if (!Charge(1)) return Fail(kHttpChunkExtrasTooLong);
    }
}

// Buffered data first; with none buffered, straight from the stream below.
TIoResult CChunkedDecoder::ReadData(void* buffer, size_t size, size_t& read) {
    const size_t want = std::min(size, static_cast<size_t>(m_left));
    if (m_start < m_end) {
        read = std::min(want, m_end - m_start);
        std::memcpy(buffer, m_buffer.get() + m_start, read);
        m_start += read;
    } else {
        if (!m_mayFill) return IoPending;
        const TIoResult result = m_inner.Read(buffer, want, read);
        if (result == IoFailed) return FailFromInner();
        if (result != IoDone) return result;
        if (read == 0) return Fail(kErrPeerClosed);
    }
    m_left -= static_cast<int32_t>(read);
    if (m_left == 0) m_state = StateDataEnd;
    return IoDone;
}

// Goes on through the chunks while their bytes are buffered and the caller's buffer has
// room, so 1-byte chunks do not cost a call each. Once some data is in hand the stream below
// is not read again: a failure or a wait found then would hold back data already decoded.
// A failure after data is reported by the next call (the state stays broken).
TIoResult CChunkedDecoder::Read(void* buffer, size_t size, size_t& read) {
    read = 0;
    char* const out = static_cast<char*>(buffer);
    for (;;) {
        m_mayFill = read == 0;
        TIoResult result = IoDone;
        switch (m_state) {
            case StateBroken: return read > 0 ? IoDone : IoFailed;
            case StateDone: return IoDone;
            case StateData: {
                if (read == size) return IoDone;
                size_t got = 0;
                result = ReadData(out + read, size - read, got);
                read += got;
                break;
            }
            case StateSizeLine: result = StepSizeLine(); break;
            case StateDataEnd: result = StepDataEnd(); break;
            case StateTrailer: result = StepTrailer(); break;
        }
        if (result != IoDone) return read > 0 ? IoDone : result;
    }
}

}  // namespace orv
