#pragma once
// CByteBuffer: one block with a read and a write position, used by the buffered stream
// operations below and by the protocol layers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "io/Stream.h"

namespace orv {

class CByteBuffer {
public:
    // A growable buffer grows by half when a byte does not fit; a fixed one only moves its
    // unread bytes to the front, and refuses the byte when they fill it.
    explicit CByteBuffer(size_t capacity = 0, bool growable = false);
    ~CByteBuffer();
    CByteBuffer(CByteBuffer&& other) noexcept;
    CByteBuffer& operator=(CByteBuffer&& other) noexcept;

    void Reset(size_t capacity);
    const uint8_t* Data() const { return m_block.get() + m_read; }
    size_t Unread() const { return m_write - m_read; }
    size_t Free() const { return m_capacity - m_write; }
    size_t Capacity() const { return m_capacity; }
    std::string_view View() const {
        return {reinterpret_cast<const char*>(Data()), Unread()};
    }

    // Room at the write position after moving unread bytes to the front.
    uint8_t* WritePosition();
    void Advance(size_t count) { m_write += count; }
    void Consume(size_t count);
    void Clear() { m_read = m_write = 0; }

    // False when the byte does not fit (fixed buffer full of unread bytes).
    bool Append(uint8_t byte);
    // Appends all or nothing; a growable buffer grows as needed.
    bool Append(const void* data, size_t length);
    // False at end of data (both positions then go back to the start).
    bool Take(uint8_t& byte);

    bool EndsWith(std::string_view suffix) const;

    // Blocks of this size (an HTTP head's buffer, made for every request) are kept for the
    // next buffer of the same thread instead of going back to the heap: 64 KiB freed and
    // taken again costs malloc a trim and the system a page refault every time.
    static constexpr size_t kRecycledSize = 64 * 1024;

private:
    void Release();
    void Compact();
    void Grow(size_t atLeast);

    std::unique_ptr<uint8_t[]> m_block;
    size_t m_capacity = 0;
    size_t m_read = 0;
    size_t m_write = 0;
    bool m_growable;
};

// Buffered operations over a stream (codes: kErrBufferTooSmall buffer too small or full before a
// terminator, kErrPeerClosed peer closed before the expected bytes).
//
// Fills the buffer until it holds count unread bytes. IoPending: call again after Readable;
// the bytes read so far stay in the buffer.
TIoResult ReadExactly(CStream& stream, CByteBuffer& buffer, size_t count);
// Reads one byte at a time until the unread bytes end with one of the terminators, so no byte
// after them is taken from the stream.
TIoResult ReadUntil(CByteBuffer& buffer, CStream& stream, std::string_view first,
                    std::string_view second);
// Like ReadUntil, but reads as much as the buffer takes at a time (one call for a typical
// HTTP head instead of one per byte). On IoDone, length is the count of unread bytes up to and
// including the first terminator; the bytes after it stay in the buffer for the caller.
TIoResult ReadThrough(CByteBuffer& buffer, CStream& stream, std::string_view first,
                      std::string_view second, size_t& length);
// Writes the unread bytes; IoDone once the buffer is empty.
TIoResult FlushBuffer(CByteBuffer& buffer, CStream& stream);

}  // namespace orv
