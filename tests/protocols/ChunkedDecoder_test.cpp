// The chunked decoder over scripted streams: framing, a clean end versus a cut body, and
// delivery in pieces.
#include <gtest/gtest.h>

#include "core/ErrorText.h"
#include "protocols/ChunkedDecoder.h"
#include "protocols/HttpResultCodes.h"
#include "support/MemoryStream.h"

namespace orv {
namespace {

using test::CMemoryStream;
using test::ReadAll;

struct TChunkCase {
    friend void PrintTo(const TChunkCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    std::string wire;
    int failWith;        // the stream below fails after wire (0: it closes in order)
    std::string body;    // what comes out before the end
    int32_t error;       // 0: clean end
};

class ChunkedCases : public testing::TestWithParam<TChunkCase> {};

TEST_P(ChunkedCases, DecodesOrFails) {
    const TChunkCase& c = GetParam();
    for (size_t piece : {size_t{1}, size_t{3}, size_t{4096}}) {
        CMemoryStream inner(c.wire);
        if (c.failWith != 0) inner.FailWith(c.failWith);
        CChunkedDecoder decoder(inner);
        std::string out;
        const TIoResult result = ReadAll(decoder, out, piece);
        EXPECT_EQ(out, c.body) << "piece " << piece;
        if (c.error == 0) {
            EXPECT_EQ(result, IoDone) << "piece " << piece;
            EXPECT_EQ(decoder.GetState(), CChunkedDecoder::StateDone);
        } else {
            EXPECT_EQ(result, IoFailed) << "piece " << piece;
            EXPECT_EQ(decoder.GetError(), c.error) << "piece " << piece;
        }
    }
}

const size_t kCap = CChunkedDecoder::kMaxExtras;
// A size line whose extension takes n bytes (";" and the name included).
std::string SizeLine(const std::string& size, size_t n) {
    return size + ";" + std::string(n - 1, 'e') + "\r\n";
}
// One trailer field line of n bytes before its CRLF.
std::string TrailerLine(size_t n) { return "X-T: " + std::string(n - 5, 't') + "\r\n"; }

INSTANTIATE_TEST_SUITE_P(
    Table, ChunkedCases,
    testing::Values(
        TChunkCase{"TwoChunksAndTrailer", "5\r\nhello\r\n0\r\nX-Sum: 1\r\n\r\n", 0, "hello", 0},
        TChunkCase{"SeveralChunks", "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", 0,
                   "abc0123456789", 0},
        TChunkCase{"HexCaseExtensionsBlanks", " b;name=v\r\nhello world\r\n0\r\n\r\n", 0,
                   "hello world", 0},
        TChunkCase{"EmptyBody", "0\r\n\r\n", 0, "", 0},
        TChunkCase{"CutBeforeLastChunk", "5\r\nhello\r\n", 0, "hello", kErrPeerClosed},
        TChunkCase{"CutInsideData", "5\r\nhel", 0, "hel", kErrPeerClosed},
        TChunkCase{"CutInsideSizeLine", "5\r\nhello\r\n1", 0, "hello", kErrPeerClosed},
        TChunkCase{"CutInTrailer", "5\r\nhello\r\n0\r\nX: y\r\n", 0, "hello", kErrPeerClosed},
        TChunkCase{"NothingAtAll", "", 0, "", kErrPeerClosed},
        TChunkCase{"ResetInsideData", "5\r\nhel", 104, "hel", 104},
        TChunkCase{"ResetBeforeSizeLine", "", 104, "", 104},
        TChunkCase{"SizeNotHex", "zz\r\nhello\r\n0\r\n\r\n", 0, "", kHttpBadChunk},
        TChunkCase{"NegativeSize", "-5\r\nhello\r\n0\r\n\r\n", 0, "", kHttpBadChunk},
        TChunkCase{"SizeAboveSignedRange", "80000000\r\n", 0, "", kHttpBadChunk},
        TChunkCase{"DataNotFollowedByCrlf", "5\r\nhelloX\r\n0\r\n\r\n", 0, "hello",
                   kHttpBadChunk},
        // A bare LF ends no line: after the size it is junk, so the framing is refused at once.
        TChunkCase{"BareLineFeedsEndNoLine", "5\nhello\n0\n\n", 0, "", kHttpBadChunk},
        // Extensions and trailers are dropped; together they may take kMaxExtras bytes.
        TChunkCase{"LongExtensionWithinTheCap", SizeLine("5", kCap) + "hello\r\n0\r\n\r\n", 0,
                   "hello", 0},
        TChunkCase{"ExtensionOverTheCap", SizeLine("5", kCap + 1) + "hello\r\n0\r\n\r\n", 0,
                   "", kHttpChunkExtrasTooLong},
        TChunkCase{"ExtensionsAddUp",
                   SizeLine("2", kCap / 2) + "ab\r\n" + SizeLine("1", kCap / 2 + 1) +
                       "c\r\n0\r\n\r\n",
                   0, "ab", kHttpChunkExtrasTooLong},
        TChunkCase{"TrailersWithinTheCap",
                   "2\r\nok\r\n0\r\n" + TrailerLine(kCap / 2) + TrailerLine(kCap / 2) + "\r\n",
                   0, "ok", 0},
        TChunkCase{"TrailersOverTheCap",
                   "2\r\nok\r\n0\r\n" + TrailerLine(kCap / 2) + TrailerLine(kCap / 2 + 1) +
                       "\r\n",
                   0, "ok", kHttpChunkExtrasTooLong},
        TChunkCase{"ExtensionAndTrailerShareTheCap",
                   SizeLine("2", kCap / 2) + "ok\r\n0\r\n" + TrailerLine(kCap / 2 + 1) + "\r\n",
                   0, "ok", kHttpChunkExtrasTooLong},
        TChunkCase{"EndlessTrailerLine", "0\r\n" + std::string(kCap + 10, 't'), 0, "",
                   kHttpChunkExtrasTooLong},
        TChunkCase{"ManyLeadingZerosAreFine", std::string(130, '0') + "5\r\nhello\r\n0\r\n\r\n", 0,
                   "hello", 0},
        TChunkCase{"CrInsideTheSizeLineIsExtension", "5;a\rb\r\nhello\r\n0\r\n\r\n", 0,
                   "hello", 0},
        TChunkCase{"BlanksAroundTheSize", " \t5 \t;x=1\r\nhello\r\n0 \r\n\r\n", 0, "hello", 0},
        // Junk after the digits would be a size other than the server's: "0x5" read as 0
        // ends the body early and the rest would be taken for trailers.
        TChunkCase{"HexPrefixIsNoSize", "5\r\n01234\r\n0x5\r\n56789\r\n0\r\n\r\n", 0, "01234",
                   kHttpBadChunk},
        TChunkCase{"LettersAfterTheSize", "5zz\r\nhello\r\n0\r\n\r\n", 0, "", kHttpBadChunk},
        TChunkCase{"DigitsAfterBlanks", "5 5\r\nhello\r\n0\r\n\r\n", 0, "", kHttpBadChunk},
        TChunkCase{"ExtensionWithoutSize", ";x\r\nhello\r\n0\r\n\r\n", 0, "", kHttpBadChunk},
        TChunkCase{"CrInsideTheSize", "5\r5\r\nhello\r\n0\r\n\r\n", 0, "", kHttpBadChunk},
        TChunkCase{"TrailerLineThatIsNoField", "5\r\nhello\r\n0\r\n56789\r\n\r\n", 0, "hello",
                   kHttpBadChunk}),
    [](const testing::TestParamInfo<TChunkCase>& info) { return info.param.name; });

TEST(ChunkedDecoder, PendingBetweenEveryByteLosesNothing) {
    const std::string wire = "4\r\nwiki\r\n5\r\npedia\r\n0\r\n\r\n";
    CMemoryStream inner;
    for (char c : wire) inner.AddData(std::string(1, c)).AddPending();
    CChunkedDecoder decoder(inner);
    std::string out;
    TIoResult result = IoPending;
    for (int i = 0; i < 1000 && result == IoPending; ++i) result = ReadAll(decoder, out);
    EXPECT_EQ(result, IoDone);
    EXPECT_EQ(out, "wikipedia");
}

// Bytes after the body are read ahead with it but never handed out as body; Buffered tells
// they are there (so the connection is not kept for another request).
TEST(ChunkedDecoder, EndStaysEndAndKeepsLaterBytesApart) {
    CMemoryStream inner("2\r\nok\r\n0\r\n\r\nNEXT");
    CChunkedDecoder decoder(inner);
    std::string out;
    ASSERT_EQ(ReadAll(decoder, out), IoDone);
    EXPECT_EQ(out, "ok");
    char buffer[8];
    size_t read = 99;
    EXPECT_EQ(decoder.Read(buffer, sizeof buffer, read), IoDone);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(decoder.Buffered() + inner.Left(), 4u);
}

// A body of 1-byte chunks costs reads of the stream below in proportion to its wire size
// over the decoder's buffer, not one per byte; every byte still comes out, in order, and a
// reader with a small buffer gets whole buffers full.
TEST(ChunkedDecoder, SmallChunksAreReadFromABuffer) {
    std::string wire;
    std::string body;
    for (int i = 0; i < 64 * 1024; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        body += c;
        wire += "1\r\n";
        wire += c;
        wire += "\r\n";
    }
    wire += "0\r\n\r\n";
    for (size_t piece : {size_t{7}, size_t{4096}}) {
        CMemoryStream inner(wire);
        CChunkedDecoder decoder(inner);
        std::string out;
        size_t calls = 0;
        std::string buffer(piece, '\0');
        for (;;) {
            size_t read = 0;
            ASSERT_EQ(decoder.Read(buffer.data(), buffer.size(), read), IoDone);
            ++calls;
            if (read == 0) break;
            out.append(buffer.data(), read);
        }
        EXPECT_EQ(out, body) << piece;
        EXPECT_LE(inner.Reads, wire.size() / CChunkedDecoder::kBufferSize + 2) << piece;
        // A call ends early only where the buffer ran dry.
        EXPECT_LE(calls, body.size() / piece + inner.Reads + 2) << piece;
    }
}

TEST(ChunkedDecoder, ParseChunkSize) {
    EXPECT_EQ(CChunkedDecoder::ParseChunkSize("1a\r\n"), 26);
    EXPECT_EQ(CChunkedDecoder::ParseChunkSize("\t7FFFFFFF\r\n"), 0x7FFFFFFF);
    EXPECT_EQ(CChunkedDecoder::ParseChunkSize("0;x=y\r\n"), 0);
    EXPECT_EQ(CChunkedDecoder::ParseChunkSize("\r\n"), -1);
    EXPECT_EQ(CChunkedDecoder::ParseChunkSize("FFFFFFFFFFFFFFFFFFFF\r\n"), -1);
}

}  // namespace
}  // namespace orv
