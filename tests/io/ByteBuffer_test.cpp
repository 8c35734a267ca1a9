// CByteBuffer and the buffered stream operations over scripted streams.
#include <gtest/gtest.h>

#include "core/ErrorText.h"
#include "io/ByteBuffer.h"
#include "support/MemoryStream.h"

namespace orv {
namespace {

using test::CMemoryStream;

// Starting at capacity 4, appending two bytes after one is consumed forces growth, and the five
// unread bytes "bcdef" must survive it.
TEST(ByteBuffer, GrowableGrowsByHalfAndKeepsUnreadBytes) {
    CByteBuffer buffer(4, true);
    ASSERT_TRUE(buffer.Append("abcd", 4));
    buffer.Consume(1);
    ASSERT_TRUE(buffer.Append("ef", 2));
    EXPECT_EQ(buffer.View(), "bcdef");
    EXPECT_GE(buffer.Capacity(), 5u);
}

// Once 2 bytes are consumed, the unread "cd" is moved to the front, which makes room for 'x'
// without growing past 4.
TEST(ByteBuffer, FixedMovesUnreadBytesToTheFrontOrRefuses) {
    CByteBuffer buffer(4);
    ASSERT_TRUE(buffer.Append("abcd", 4));
    EXPECT_FALSE(buffer.Append('x'));  // full of unread bytes
    buffer.Consume(2);
    EXPECT_TRUE(buffer.Append('x'));
    EXPECT_EQ(buffer.View(), "cdx");
    EXPECT_EQ(buffer.Capacity(), 4u);
}

// When the last unread byte has been taken, the failed third Take shows that the buffer is empty,
// and Free is back to the full 4 bytes.
TEST(ByteBuffer, TakingPastTheEndRewinds) {
    CByteBuffer buffer(4);
    buffer.Append("ab", 2);
    uint8_t byte = 0;
    EXPECT_TRUE(buffer.Take(byte));
    EXPECT_TRUE(buffer.Take(byte));
    EXPECT_EQ(byte, 'b');
    EXPECT_FALSE(buffer.Take(byte));
    EXPECT_EQ(buffer.Free(), 4u);
}

// The first call keeps "ab" and returns IoPending when the stream would block; the second call
// goes on from there to the 4 bytes asked for.
TEST(ReadExactly, CollectsAcrossPendingReads) {
    CMemoryStream stream;
    stream.AddData("ab").AddPending().AddData("cdef");
    CByteBuffer buffer(8);
    EXPECT_EQ(ReadExactly(stream, buffer, 4), IoPending);
    EXPECT_EQ(buffer.View(), "ab");
    EXPECT_EQ(ReadExactly(stream, buffer, 4), IoDone);
    EXPECT_EQ(buffer.View(), "abcd");
    EXPECT_EQ(stream.Left(), 2u);  // never reads past what it was asked for
}

// 9 bytes cannot fit in an 8-byte buffer, so the call fails before any read; Reads stays 0.
TEST(ReadExactly, MoreThanTheBufferHoldsFailsWithoutReading) {
    CMemoryStream stream("0123456789");
    CByteBuffer buffer(8);
    EXPECT_EQ(ReadExactly(stream, buffer, 9), IoFailed);
    EXPECT_EQ(stream.GetError(), kErrBufferTooSmall);
    EXPECT_EQ(stream.Reads, 0u);
}

TEST(ReadExactly, PeerClosedBeforeTheCount) {
    CMemoryStream stream("abc");
    CByteBuffer buffer(8);
    EXPECT_EQ(ReadExactly(stream, buffer, 5), IoFailed);
    EXPECT_EQ(stream.GetError(), kErrPeerClosed);
    EXPECT_EQ(buffer.View(), "abc");
}

// Error 104 set by the stream is left as the stream's error, not replaced by a code of the
// buffer's own.
TEST(ReadExactly, StreamFailurePassesThrough) {
    CMemoryStream stream;
    stream.AddData("a").FailWith(104);
    CByteBuffer buffer(8);
    EXPECT_EQ(ReadExactly(stream, buffer, 5), IoFailed);
    EXPECT_EQ(stream.GetError(), 104);
}

struct TUntilCase {
    const char* name;
    std::string input;
    size_t capacity;
    TIoResult result;
    std::string taken;   // buffer contents afterwards
    int32_t error;
};

class ReadUntilCases : public testing::TestWithParam<TUntilCase> {};

TEST_P(ReadUntilCases, StopRightAfterATerminator) {
    const TUntilCase& c = GetParam();
    CMemoryStream stream(c.input);
    CByteBuffer buffer(c.capacity);
    EXPECT_EQ(ReadUntil(buffer, stream, "\r\n\r\n", "\n\n"), c.result);
    EXPECT_EQ(buffer.View(), c.taken);
    if (c.result == IoDone) {
        // Left shows that ReadUntil reads no byte beyond the terminator.
        EXPECT_EQ(stream.Left(), c.input.size() - c.taken.size());
    } else {
        EXPECT_EQ(stream.GetError(), c.error);
    }
}

// ExactlyFull ends its terminator on the last byte of a 4-byte buffer and succeeds, while
// FullBeforeTerminator fills the same capacity with "abcd" and fails.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadUntilCases,
    testing::Values(
        TUntilCase{"CrLf", "GET\r\n\r\nBODY", 64, IoDone, "GET\r\n\r\n", 0},
        TUntilCase{"BareLf", "GET\n\nBODY\r\n\r\n", 64, IoDone, "GET\n\n", 0},
        TUntilCase{"ExactlyFull", "ab\n\nrest", 4, IoDone, "ab\n\n", 0},
        TUntilCase{"FullBeforeTerminator", "abcde\n\n", 4, IoFailed, "abcd",
                   kErrBufferTooSmall},
        TUntilCase{"ClosedBeforeTerminator", "abc\r\n", 64, IoFailed, "abc\r\n",
                   kErrPeerClosed}),
    [](const testing::TestParamInfo<TUntilCase>& info) { return info.param.name; });

// ReadThrough takes as much as the buffer holds: the head ends at the first terminator (of
// either kind), wherever the reads cut it, and what follows stays in the buffer.
struct TThroughCase {
    const char* name;
    std::string input;
    size_t capacity;
    // Caps the bytes a single read returns, so a terminator can be split across reads.
    size_t maxRead;
    TIoResult result;
    size_t length;  // of the head, on IoDone
    int32_t error;
};

class ReadThroughCases : public testing::TestWithParam<TThroughCase> {};

TEST_P(ReadThroughCases, FindTheFirstTerminatorAndKeepTheRest) {
    const TThroughCase& c = GetParam();
    CMemoryStream stream(c.input);
    stream.MaxRead = c.maxRead;
    CByteBuffer buffer(c.capacity);
    size_t length = 0;
    EXPECT_EQ(ReadThrough(buffer, stream, "\r\n\r\n", "\n\n", length), c.result);
    if (c.result == IoDone) {
        EXPECT_EQ(length, c.length);
        // Nothing is lost: the buffer plus the stream's rest is the input.
        EXPECT_EQ(std::string(buffer.View()) + std::string(c.input.substr(c.input.size() - stream.Left())),
                  c.input);
        EXPECT_EQ(buffer.View().substr(0, length), c.input.substr(0, length));
    } else {
        EXPECT_EQ(stream.GetError(), c.error);
    }
}

// Head lengths: "HTTP/1.1 200 OK" is 15 bytes plus the 4-byte CRLF pair, giving 19. With reads of
// 3, "GET /\r\n\r\n" arrives as "GET", " /\r" and "\n\r\n", so the terminator spans three reads
// and the head is 9.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadThroughCases,
    testing::Values(
        TThroughCase{"OneRead", "HTTP/1.1 200 OK\r\n\r\nBODY", 64, 1000, IoDone, 19, 0},
        TThroughCase{"BareLfFirst", "GET\n\nBODY\r\n\r\n", 64, 1000, IoDone, 5, 0},
        TThroughCase{"CrLfFirst", "a\r\n\r\nb\n\n", 64, 1000, IoDone, 5, 0},
        TThroughCase{"TerminatorCutByReads", "GET /\r\n\r\nXYZ", 64, 3, IoDone, 9, 0},
        TThroughCase{"ExactlyFull", "ab\n\n", 4, 1000, IoDone, 4, 0},
        TThroughCase{"FullBeforeTerminator", "abcde\n\n", 4, 1000, IoFailed, 0,
                     kErrBufferTooSmall},
        TThroughCase{"ClosedBeforeTerminator", "abc\r\n", 64, 1000, IoFailed, 0,
                     kErrPeerClosed}),
    [](const testing::TestParamInfo<TThroughCase>& info) { return info.param.name; });

// A buffer that is already full fails at once, even though the stream holds a terminator; Reads
// stays 0.
TEST(ReadUntil, FullBufferFailsBeforeReading) {
    CMemoryStream stream("x\n\n");
    CByteBuffer buffer(2);
    buffer.Append("ab", 2);
    EXPECT_EQ(ReadUntil(buffer, stream, "\n\n", "\n\n"), IoFailed);
    EXPECT_EQ(stream.GetError(), kErrBufferTooSmall);
    EXPECT_EQ(stream.Reads, 0u);
}

// Accepts at most three bytes a call, and every other call would block.
class CTrickleSink : public CMemoryStream {
public:
    TIoResult Write(const void* data, size_t length, size_t& written) override {
        // `written` is reset first, so calls that block or fail report no bytes sent.
        written = 0;
        // Even-numbered calls (0, 2, 4, …) write and odd-numbered ones return IoPending.
        if (m_calls++ % 2 == 1) return IoPending;
        // Fails once the sink has received `failAfter` bytes or more; -1 never fails.
        if (failAfter >= 0 && static_cast<int>(Written.size()) >= failAfter) {
            SetError(32);
            return IoFailed;
        }
        return CMemoryStream::Write(data, std::min<size_t>(length, 3), written);
    }
    int failAfter = -1;

private:
    int m_calls = 0;
};

TEST(FlushBuffer, WritesEverythingAcrossPendingWrites) {
    CTrickleSink sink;
    CByteBuffer buffer(0, true);
    buffer.Append("0123456789", 10);
    int pending = 0;
    TIoResult result;
    while ((result = FlushBuffer(buffer, sink)) == IoPending) ++pending;
    EXPECT_EQ(result, IoDone);
    EXPECT_EQ(sink.Written, "0123456789");
    EXPECT_EQ(buffer.Unread(), 0u);
    EXPECT_EQ(pending, 3);  // four writes of at most three bytes, a pending one between each
}

TEST(FlushBuffer, FailureKeepsTheUnsentBytes) {
    CTrickleSink sink;
    // Call 0 writes "012", call 1 is pending, and call 2 fails because 3 bytes are already
    // written, so "3456789" stays unread in the buffer.
    sink.failAfter = 3;
    CByteBuffer buffer(0, true);
    buffer.Append("0123456789", 10);
    TIoResult result;
    while ((result = FlushBuffer(buffer, sink)) == IoPending) {
    }
    EXPECT_EQ(result, IoFailed);
    EXPECT_EQ(sink.GetError(), 32);
    EXPECT_EQ(buffer.View(), "3456789");
}

}  // namespace
}  // namespace orv
