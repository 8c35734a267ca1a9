/*
 * Manages CByteBuffer, one block whose unread bytes lie between m_read and m_write, and the stream
 * helpers that fill or drain it. When the write end runs out of room, the unread bytes are moved
 * to the front; a growable buffer moves instead to a larger block. Blocks of exactly kRecycledSize
 * go to a per-thread cache on release, and the next Reset of that size on the same thread takes
 * them back. Read helpers return IoPending unchanged and keep every byte read so far for the next
 * call.
 */
#include "io/ByteBuffer.h"

#include <algorithm>
#include <cstring>

#include "core/ErrorText.h"

namespace orv {

namespace {

// Spare blocks per thread, and any thread that ends frees its own. Sixteen: a list fetched
// sixteen downloads at a time has that many heads awaited at once, and their blocks come back
// in bursts when answers end together.
class CBlockCache {
public:
    static constexpr size_t kMaxBlocks = 16;
    // A buffer that outlives its thread's cache (a static one at exit) frees its own block.
    ~CBlockCache() {
        // Frees the cached blocks. m_gone then makes Take return null and Keep refuse, so a buffer
        // released later on this thread deletes its own block.
        for (size_t i = 0; i < m_count; ++i) delete[] m_blocks[i];
        m_count = 0;
        m_gone = true;
    }
    uint8_t* Take() {
        if (m_count == 0 || m_gone) return nullptr;
        return m_blocks[--m_count];
    }
    bool Keep(uint8_t* block) {
        // On refusal the caller keeps ownership and frees the block itself.
        if (m_count == kMaxBlocks || m_gone) return false;
        m_blocks[m_count++] = block;
        return true;
    }

private:
    uint8_t* m_blocks[kMaxBlocks] = {};
    size_t m_count = 0;
    bool m_gone = false;
};

thread_local CBlockCache t_blocks;

}  // namespace

CByteBuffer::CByteBuffer(size_t capacity, bool growable) : m_growable(growable) {
    Reset(capacity);
}

CByteBuffer::~CByteBuffer() { Release(); }

CByteBuffer::CByteBuffer(CByteBuffer&& other) noexcept
    : m_block(std::move(other.m_block)), m_capacity(other.m_capacity), m_read(other.m_read),
      m_write(other.m_write), m_growable(other.m_growable) {
    other.m_capacity = other.m_read = other.m_write = 0;
}

CByteBuffer& CByteBuffer::operator=(CByteBuffer&& other) noexcept {
    if (this == &other) return *this;
    Release();
    m_block = std::move(other.m_block);
    m_capacity = other.m_capacity;
    m_read = other.m_read;
    m_write = other.m_write;
    m_growable = other.m_growable;
    other.m_capacity = other.m_read = other.m_write = 0;
    return *this;
}

void CByteBuffer::Release() {
    // A block of exactly kRecycledSize is handed to the thread cache, including one a growable
    // buffer reached by growing. release() drops ownership so that the reset below does not free
    // it.
    if (m_block && m_capacity == kRecycledSize && t_blocks.Keep(m_block.get()))
        static_cast<void>(m_block.release());
    m_block.reset();
    m_capacity = 0;
}

void CByteBuffer::Reset(size_t capacity) {
    Release();
    // Only a request of exactly kRecycledSize looks in the cache; capacity 0 gives no block, with
    // Free and Unread both 0.
    uint8_t* recycled = capacity == kRecycledSize ? t_blocks.Take() : nullptr;
    m_block.reset(recycled != nullptr ? recycled
                                      : capacity > 0 ? new uint8_t[capacity] : nullptr);
    m_capacity = capacity;
    m_read = m_write = 0;
}

void CByteBuffer::Compact() {
    if (m_read == 0) return;
    std::memmove(m_block.get(), m_block.get() + m_read, Unread());
    m_write -= m_read;
    m_read = 0;
}

void CByteBuffer::Grow(size_t atLeast) {
    // Grows by half, to at least 16: 0 becomes 16 and 100 becomes 150. A larger atLeast wins, so
    // Grow(Unread() + length) always fits.
    size_t capacity = std::max<size_t>(m_capacity + m_capacity / 2, 16);
    capacity = std::max(capacity, atLeast);
    std::unique_ptr<uint8_t[]> block(new uint8_t[capacity]);
    if (Unread() > 0) std::memcpy(block.get(), Data(), Unread());
    m_write = Unread();
    m_read = 0;
    // The unread bytes are already copied, so Release may now cache or free the old block; it
    // leaves the positions alone.
    Release();
    m_block = std::move(block);
    m_capacity = capacity;
}

uint8_t* CByteBuffer::WritePosition() {
    if (Free() == 0) Compact();
    return m_block.get() + m_write;
}

void CByteBuffer::Consume(size_t count) {
    m_read += std::min(count, Unread());
    // Emptying the buffer rewinds both positions, so the next write gets the whole block without a
    // memmove.
    if (m_read == m_write) m_read = m_write = 0;
}

bool CByteBuffer::Append(uint8_t byte) { return Append(&byte, 1); }

bool CByteBuffer::Append(const void* data, size_t length) {
    // Compacting first lets a fixed buffer take data that fits once the consumed bytes are
    // dropped. On refusal nothing is written, though the unread bytes may have moved.
    if (Free() < length) Compact();
    if (Free() < length) {
        if (!m_growable) return false;
        Grow(Unread() + length);
    }
    if (length > 0) std::memcpy(m_block.get() + m_write, data, length);
    m_write += length;
    return true;
}

bool CByteBuffer::Take(uint8_t& byte) {
    if (Unread() == 0) {
        m_read = m_write = 0;
        return false;
    }
    byte = m_block[m_read++];
    return true;
}

bool CByteBuffer::EndsWith(std::string_view suffix) const {
    const std::string_view view = View();
    // An empty suffix never matches, so a caller can pass an empty second terminator to look for
    // only one.
    return !suffix.empty() && view.size() >= suffix.size() &&
           view.substr(view.size() - suffix.size()) == suffix;
}

TIoResult ReadExactly(CStream& stream, CByteBuffer& buffer, size_t count) {
    if (buffer.Unread() >= count) return IoDone;
    // Fails only when even a compacted block could not hold count bytes; a growable buffer is not
    // grown here.
    if (buffer.Unread() + buffer.Free() < count && buffer.Capacity() < count) {
        stream.SetError(kErrBufferTooSmall);
        return IoFailed;
    }
    for (;;) {
        const size_t missing = count - buffer.Unread();
        size_t got = 0;
        // WritePosition compacts once the write end is full, so the loop keeps reading until count
        // bytes are unread. Each read asks for no more than is missing, so later stream bytes stay
        // in the stream.
        uint8_t* at = buffer.WritePosition();
        const TIoResult result = stream.Read(at, std::min(missing, buffer.Free()), got);
        if (result != IoDone) return result;
        // A zero-byte read that reports IoDone is taken as the end of the stream.
        if (got == 0) {
            stream.SetError(kErrPeerClosed);
            return IoFailed;
        }
        buffer.Advance(got);
        if (buffer.Unread() >= count) return IoDone;
    }
}

TIoResult ReadUntil(CByteBuffer& buffer, CStream& stream, std::string_view first,
                    std::string_view second) {
    for (;;) {
        if (buffer.Free() == 0) buffer.WritePosition();  // compacts
        if (buffer.Free() == 0) {
            stream.SetError(kErrBufferTooSmall);
            return IoFailed;
        }
        size_t got = 0;
        const TIoResult result = stream.Read(buffer.WritePosition(), 1, got);
        if (result != IoDone) return result;
        if (got == 0) {
            stream.SetError(kErrPeerClosed);
            return IoFailed;
        }
        buffer.Advance(1);
        if (buffer.EndsWith(first) || buffer.EndsWith(second)) return IoDone;
    }
}

namespace {
// End (past the terminator) of the earliest terminator in text at or after from, or npos.
size_t FindEnd(std::string_view text, size_t from, std::string_view first,
               std::string_view second) {
    size_t best = std::string_view::npos;
    for (std::string_view term : {first, second}) {
        // Only an end before the one found can win: a head that came with a body is not
        // searched through the body for the other terminator.
        const std::string_view within =
            best == std::string_view::npos ? text : text.substr(0, best);
        // Example: in A\n\nB\r\n\r\n, with first \r\n\r\n and second \n\n, first ends at 8. Second
        // is then sought only in those 8 bytes and ends at 3, which is returned.
        const size_t at = within.find(term, from);
        if (at != std::string_view::npos) best = std::min(best, at + term.size());
    }
    return best;
}
}  // namespace

TIoResult ReadThrough(CByteBuffer& buffer, CStream& stream, std::string_view first,
                      std::string_view second, size_t& length) {
    const size_t overlap = std::max(first.size(), second.size()) - 1;
    // The terminators may already be among the bytes an earlier call read.
    size_t from = 0;
    for (;;) {
        length = FindEnd(buffer.View(), from, first, second);
        if (length != std::string_view::npos) return IoDone;
        length = 0;
        // The next search starts overlap bytes before the old end: 100 unread bytes and
        // terminators of 4 and 2 bytes give 97. That catches a terminator split across reads, and
        // since the offset is relative to Data(), compaction does not shift it.
        from = buffer.Unread() > overlap ? buffer.Unread() - overlap : 0;
        uint8_t* into = buffer.WritePosition();  // compacts
        if (buffer.Free() == 0) {
            stream.SetError(kErrBufferTooSmall);
            return IoFailed;
        }
        size_t got = 0;
        const TIoResult result = stream.Read(into, buffer.Free(), got);
        if (result != IoDone) return result;
        if (got == 0) {
            stream.SetError(kErrPeerClosed);
            return IoFailed;
        }
        buffer.Advance(got);
    }
}

TIoResult FlushBuffer(CByteBuffer& buffer, CStream& stream) {
    while (buffer.Unread() > 0) {
        size_t written = 0;
        const TIoResult result = stream.Write(buffer.Data(), buffer.Unread(), written);
        if (result != IoDone) return result;
        // After a partial write, only what went out is consumed and the rest is retried. IoPending
        // returns with the remainder still unread.
        buffer.Consume(written);
    }
    return IoDone;
}

}  // namespace orv
