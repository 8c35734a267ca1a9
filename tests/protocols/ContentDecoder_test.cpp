// The content decoder over scripted streams: gzip, zlib-wrapped and raw deflate bodies, bodies
// that are not compressed after all, and damaged or cut compressed data.
#include <gtest/gtest.h>

#include "core/ErrorText.h"
#include "protocols/ContentDecoder.h"
#include "support/MemoryStream.h"
#include "support/TestData.h"

namespace orv {
namespace {

using test::CMemoryStream;
using test::ReadAll;

// 20000 generated bytes are followed by a long run of one letter, so the compressed stream mixes
// hard and easy data and its output is far larger than any input piece.
const std::string kText = test::GenerateBytes(7, 0, 20000) + std::string(30000, 'a');

struct TDecodeResult {
    TIoResult result;
    std::string out;
    int32_t error;
};

TDecodeResult Decode(CMemoryStream& inner, CContentDecoder::TMode mode, size_t piece = 4096) {
    CContentDecoder decoder(inner, mode);
    TDecodeResult r;
    r.result = ReadAll(decoder, r.out, piece);
    r.error = decoder.GetError();
    return r;
}

struct TRoundTrip {
    friend void PrintTo(const TRoundTrip& c, std::ostream* os) { *os << c.name; }
    const char* name;
    CContentDecoder::TMode mode;
    std::string wire;
};

class ContentRoundTrip : public testing::TestWithParam<TRoundTrip> {};

// Each coding is decoded three ways. For one-byte output reads, the stream below still hands out
// up to 7 bytes per read, so input and output are cut at different places. Comparing with ==
// prints only the output size on failure instead of the whole text.
TEST_P(ContentRoundTrip, DecodesWholeAndInPieces) {
    const TRoundTrip& c = GetParam();
    for (size_t piece : {size_t{1}, size_t{100}, size_t{65536}}) {
        CMemoryStream inner(c.wire);
        inner.MaxRead = piece == 1 ? 7 : piece;
        const TDecodeResult r = Decode(inner, c.mode, piece);
        EXPECT_EQ(r.result, IoDone) << "piece " << piece << " error " << r.error;
        EXPECT_TRUE(r.out == kText) << "piece " << piece << " got " << r.out.size();
    }
}

// Deflate mode has to accept both zlib-wrapped and raw deflate data.
INSTANTIATE_TEST_SUITE_P(
    Codings, ContentRoundTrip,
    testing::Values(
        TRoundTrip{"Gzip", CContentDecoder::ModeGzip, test::GzipCompress(kText)},
        TRoundTrip{"GzipWithAllHeaderFields", CContentDecoder::ModeGzip,
                   test::GzipCompress(kText, "file.bin")},
        TRoundTrip{"ZlibDeflate", CContentDecoder::ModeDeflate, test::ZlibCompress(kText)},
        TRoundTrip{"RawDeflateAnnouncedAsDeflate", CContentDecoder::ModeDeflate,
                   test::RawDeflateCompress(kText)}),
    [](const testing::TestParamInfo<TRoundTrip>& info) { return info.param.name; });

TEST(ContentDecoder, PendingBetweenPiecesLosesNothing) {
    const std::string wire = test::GzipCompress(kText, "x");
    CMemoryStream inner;
    // The stream reports pending after every five bytes, so the decoder must resume across header,
    // data and trailer without losing state. The loop bound stops a decoder that would never
    // finish.
    for (size_t at = 0; at < wire.size(); at += 5) inner.AddData(wire.substr(at, 5)).AddPending();
    CContentDecoder decoder(inner, CContentDecoder::ModeGzip);
    std::string out;
    TIoResult result = IoPending;
    for (int i = 0; i < 100000 && result == IoPending; ++i) result = ReadAll(decoder, out);
    EXPECT_EQ(result, IoDone);
    EXPECT_TRUE(out == kText);
}

// In gzip mode, a body that does not start like gzip comes out unchanged. That includes one with
// both magic bytes but a different third byte, and bodies too short to tell.
TEST(ContentDecoder, GzipModePassesOtherBodiesThrough) {
    for (const std::string& body : {std::string("plain text body"), std::string("\x1f" "ab"),
                                   std::string("\x1f\x8b" "\x07rest"), std::string("x"),
                                   std::string("\x1f"), std::string()}) {
        CMemoryStream inner(body);
        const TDecodeResult r = Decode(inner, CContentDecoder::ModeGzip);
        EXPECT_EQ(r.result, IoDone) << body;
        EXPECT_EQ(r.out, body);
    }
}

// An empty deflate body is a clean end with no output, not an inflate error.
TEST(ContentDecoder, EmptyDeflateBodyEndsCleanly) {
    CMemoryStream inner;
    const TDecodeResult r = Decode(inner, CContentDecoder::ModeDeflate);
    EXPECT_EQ(r.result, IoDone);
    EXPECT_EQ(r.out, "");
}

struct TBrokenCase {
    friend void PrintTo(const TBrokenCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    CContentDecoder::TMode mode;
    std::string wire;
    // This is the error the stream below gives after its bytes; 0 means it closes normally.
    int failWith;
    int32_t error;
};

// Takes the wire by value and returns a copy with one byte replaced, leaving the shared constants
// intact.
std::string Damaged(std::string wire, size_t at, char value) {
    wire[at] = value;
    return wire;
}

const std::string kGzip = test::GzipCompress(kText);
const std::string kZlib = test::ZlibCompress(kText);

class ContentBroken : public testing::TestWithParam<TBrokenCase> {};

// Every damaged or cut case must end in IoFailed with the listed error, never as a clean end with
// partial output.
TEST_P(ContentBroken, FailsAndNeverEndsCleanly) {
    const TBrokenCase& c = GetParam();
    CMemoryStream inner(c.wire);
    if (c.failWith != 0) inner.FailWith(c.failWith);
    const TDecodeResult r = Decode(inner, c.mode);
    EXPECT_EQ(r.result, IoFailed);
    EXPECT_EQ(r.error, c.error);
}

// A gzip stream cut inside its header reports the peer closing rather than an inflate error. Byte
// 10 is the first deflate byte after a 10-byte gzip header with no optional fields, and 7 there
// selects the reserved block type. Flipping the last zlib byte breaks the checksum, and a stream
// error code passes out unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, ContentBroken,
    testing::Values(
        TBrokenCase{"GzipCut", CContentDecoder::ModeGzip, kGzip.substr(0, kGzip.size() / 2), 0,
                    kErrInflate},
        TBrokenCase{"GzipCutInsideHeader", CContentDecoder::ModeGzip, kGzip.substr(0, 6), 0,
                    kErrPeerClosed},
        TBrokenCase{"GzipReservedBlockType", CContentDecoder::ModeGzip, Damaged(kGzip, 10, 7),
                    0, kErrInflate},
        TBrokenCase{"ZlibCut", CContentDecoder::ModeDeflate, kZlib.substr(0, 1000), 0,
                    kErrInflate},
        TBrokenCase{"ZlibWrongChecksum", CContentDecoder::ModeDeflate,
                    Damaged(kZlib, kZlib.size() - 1, kZlib.back() ^ 1), 0, kErrInflate},
        TBrokenCase{"NotDeflateAtAll", CContentDecoder::ModeDeflate, "\xff\xff\xff\xff", 0,
                    kErrInflate},
        TBrokenCase{"ResetInsideGzip", CContentDecoder::ModeGzip, kGzip.substr(0, 500), 104,
                    104}),
    [](const testing::TestParamInfo<TBrokenCase>& info) { return info.param.name; });

// Bytes after the end of the compressed stream are not output, and the decoder reports StateEnded
// instead of trying to inflate them.
TEST(ContentDecoder, StopsAtEndOfCompressedStream) {
    CMemoryStream inner(test::ZlibCompress("abc") + "TRAILING");
    CContentDecoder decoder(inner, CContentDecoder::ModeDeflate);
    std::string out;
    EXPECT_EQ(ReadAll(decoder, out), IoDone);
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(decoder.GetState(), CContentDecoder::StateEnded);
}

}  // namespace
}  // namespace orv
