#include "protocols/ChunkedDecoder.h"

#include <algorithm>

#include "core/ErrorText.h"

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

// The buffered reads record their own conditions (10001009, 10002009) in the stream below;
// a transport failure is recorded there as well.
TIoResult CChunkedDecoder::FailFromInner() {
    const int32_t code = m_inner.GetError();
    return Fail(code != 0 ? code : kErrPeerClosed);
}

TIoResult CChunkedDecoder::ReadLine() {
    const TIoResult result = ReadUntil(m_line, m_inner, "\r\n", "\r\n");
    if (result == IoFailed) return FailFromInner();
    return result;
}

TIoResult CChunkedDecoder::StepSizeLine() {
    const TIoResult result = ReadLine();
    if (result != IoDone) return result;
    const int64_t size = ParseChunkSize(m_line.View());
    m_line.Clear();
    if (size < 0) return Fail(kHttpBadChunk);
    m_left = static_cast<int32_t>(size);
    m_state = size == 0 ? StateTrailer : StateData;
    return IoDone;
}

TIoResult CChunkedDecoder::StepDataEnd() {
    const TIoResult result = ReadLine();
    if (result != IoDone) return result;
    const bool bare = m_line.View() == "\r\n";
    m_line.Clear();
    if (!bare) return Fail(kHttpBadChunk);
    m_state = StateSizeLine;
    return IoDone;
}

TIoResult CChunkedDecoder::StepTrailer() {
    const TIoResult result = ReadLine();
    if (result != IoDone) return result;
    if (m_line.View() == "\r\n") m_state = StateDone;
    m_line.Clear();
    return IoDone;
}

TIoResult CChunkedDecoder::ReadData(void* buffer, size_t size, size_t& read) {
    const size_t want = std::min(size, static_cast<size_t>(m_left));
    const TIoResult result = m_inner.Read(buffer, want, read);
    if (result == IoFailed) return FailFromInner();
    if (result != IoDone) return result;
    if (read == 0) return Fail(kErrPeerClosed);
    m_left -= static_cast<int32_t>(read);
    if (m_left == 0) m_state = StateDataEnd;
    return IoDone;
}

TIoResult CChunkedDecoder::Read(void* buffer, size_t size, size_t& read) {
    read = 0;
    for (;;) {
        TIoResult result = IoDone;
        switch (m_state) {
            case StateBroken: return IoFailed;
            case StateDone: return IoDone;
            case StateData:
                if (size == 0) return IoDone;
                return ReadData(buffer, size, read);
            case StateSizeLine: result = StepSizeLine(); break;
            case StateDataEnd: result = StepDataEnd(); break;
            case StateTrailer: result = StepTrailer(); break;
        }
        if (result != IoDone) return result;
    }
}

}  // namespace orv
