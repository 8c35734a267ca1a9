#include "protocols/GzipHeader.h"

#include "core/ErrorText.h"

namespace orv {

namespace {
constexpr uint8_t kMagic[3] = {0x1F, 0x8B, 0x08};  // ID1, ID2, CM = deflate
constexpr size_t kFixedSize = 10;  // magic, flags, time, extra flags, operating system
}  // namespace

TIoResult CGzipHeaderReader::Need(CStream& stream, size_t count) {
    return ReadExactly(stream, m_buffer, count);
}

// One byte at a time, so a short body that is not gzip is recognised without waiting for
// bytes that may never come.
TIoResult CGzipHeaderReader::ReadMagic(CStream& stream) {
    while (m_buffer.Unread() < sizeof kMagic) {
        const size_t have = m_buffer.Unread();
        const TIoResult result = Need(stream, have + 1);
        if (result == IoFailed && stream.GetError() == kErrPeerClosed) {
            m_step = StepNotGzip;  // a body too short for a gzip header (maybe empty)
            return IoDone;
        }
        if (result != IoDone) return result;
        if (At(have) != kMagic[have]) {
            m_step = StepNotGzip;
            return IoDone;
        }
    }
    m_step = StepFixed;
    m_end = kFixedSize;
    return IoDone;
}

TIoResult CGzipHeaderReader::ReadZeroTerminated(CStream& stream) {
    for (;;) {
        const size_t have = m_buffer.Unread();
        const TIoResult result = Need(stream, have + 1);
        if (result != IoDone) return result;
        if (At(have) == 0) return IoDone;
    }
}

CGzipHeaderReader::TStep CGzipHeaderReader::NextOptionalStep(TStep after) const {
    if (after < StepExtraLength && (m_flags & FlagExtra)) return StepExtraLength;
    if (after < StepName && (m_flags & FlagName)) return StepName;
    if (after < StepComment && (m_flags & FlagComment)) return StepComment;
    if (after < StepCrc && (m_flags & FlagCrc)) return StepCrc;
    return StepGzip;
}

TIoResult CGzipHeaderReader::Read(CStream& stream) {
    for (;;) {
        const TStep current = m_step;
        TIoResult result = IoDone;
        switch (current) {
            case StepGzip:
            case StepNotGzip: return IoDone;
            case StepMagic: result = ReadMagic(stream); break;
            case StepName:
            case StepComment: result = ReadZeroTerminated(stream); break;
            case StepFixed:
            case StepExtraLength:
            case StepExtra:
            case StepCrc: result = Need(stream, m_end); break;
        }
        if (result != IoDone) return result;
        if (current == StepMagic) continue;  // it chose the next step itself
        if (current == StepFixed) m_flags = At(3);
        if (current == StepExtraLength) {
            m_step = StepExtra;
            m_end = m_buffer.Unread() + (At(m_end - 2) | (At(m_end - 1) << 8));
            continue;
        }
        m_step = NextOptionalStep(current);
        if (m_step == StepExtraLength) m_end = m_buffer.Unread() + 2;
        if (m_step == StepCrc) m_end = m_buffer.Unread() + 2;
        if (m_step == StepGzip) m_buffer.Clear();
    }
}

}  // namespace orv
