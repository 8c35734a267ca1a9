/*
 * Caps each read at the bytes still owed and counts them down to zero.
 */
#include "protocols/ContentLengthStream.h"

#include <algorithm>

#include "core/ErrorText.h"

namespace orv {

TIoResult CContentLengthStream::Read(void* buffer, size_t size, size_t& read) {
    read = 0;
    if (m_left == 0 || size == 0) return IoDone;
    const size_t want = static_cast<size_t>(std::min<int64_t>(m_left, static_cast<int64_t>(size)));
    const TIoResult result = m_inner.Read(buffer, want, read);
    if (result == IoFailed) SetError(m_inner.GetError());
    if (result != IoDone) return result;
    // With length 100, a connection that closes after 60 bytes fails here instead of ending.
    if (read == 0) {
        SetError(kErrPeerClosed);
        return IoFailed;
    }
    m_left -= static_cast<int64_t>(read);
    return IoDone;
}

}  // namespace orv
