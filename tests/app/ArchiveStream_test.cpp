/*
 * Tests the archive stream, whose writer starts every stream with the header and then adds
 * little-endian values and count-prefixed UTF-16 strings. Its reader checks the header field by
 * field and checks class preambles before reading values, and it refuses every read after its
 * first fault. Also tests the text-mode conversion between stream and disk bytes, which must be
 * reversible.
 */
#include "model/ArchiveStream.h"

#include <gtest/gtest.h>

#include "TestFiles.h"

namespace orv {
namespace {

using test::ArchiveHeader;
using test::Hex;

TEST(ArchiveStreamTest, WriterStartsWithTheHeader) {
    CArchiveWriter writer;
    EXPECT_EQ(writer.Stream(), ArchiveHeader());
    EXPECT_EQ(writer.Stream().size(), kArchiveHeaderSize);
}

TEST(ArchiveStreamTest, PrimitivesAreLittleEndian) {
    CArchiveWriter writer;
    // Only the first preamble of a class writes bytes, the "01 00" at the start of the expected
    // bytes.
    writer.ClassPreamble(3, true);
    writer.ClassPreamble(3, true);  // second object of the class: nothing
    writer.I16(-2);
    writer.U16(8080);
    writer.I32(-1);
    writer.I64(0x0102030405060708);
    writer.WideString(u"A\u00e9");
    // Worked: -2 gives fe ff, 8080 = 0x1F90 gives 90 1f, and the string gives a four-byte count of
    // 2 followed by one two-byte unit per character.
    EXPECT_EQ(writer.Stream().substr(kArchiveHeaderSize),
              Hex("01 00  fe ff  90 1f  ff ff ff ff  08 07 06 05 04 03 02 01"
                  "02 00 00 00 41 00 e9 00"));
}

TEST(ArchiveStreamTest, ReaderReadsBackWhatTheWriterWrote) {
    CArchiveWriter writer;
    writer.ClassPreamble(0, false);
    writer.I32(-7);
    writer.I64(-1);
    // A character outside the 16-bit range takes two UTF-16 units, so the round trip covers a
    // string whose unit count differs from its character count.
    writer.WideString(u"x\U0001F600");
    CArchiveReader reader(writer.Stream());
    int32_t small = 0;
    int64_t big = 0;
    std::u16string text;
    ASSERT_TRUE(reader.Header());
    ASSERT_TRUE(reader.ClassPreamble(0, false));
    ASSERT_TRUE(reader.I32(small) && reader.I64(big) && reader.WideString(text));
    EXPECT_EQ(small, -7);
    EXPECT_EQ(big, -1);
    EXPECT_EQ(text, u"x\U0001F600");
    EXPECT_TRUE(reader.AtEnd());
}

struct THeaderCase {
    const char* name;
    size_t offset;
    uint8_t value;
    bool accepted;
};

class ArchiveHeaderTest : public ::testing::TestWithParam<THeaderCase> {};

// Each case changes one byte of a valid header, so the verdict depends on that field alone.
TEST_P(ArchiveHeaderTest, ChecksEachField) {
    std::string stream = ArchiveHeader();
    stream[GetParam().offset] = static_cast<char>(GetParam().value);
    CArchiveReader reader(stream);
    EXPECT_EQ(reader.Header(), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Fields, ArchiveHeaderTest,
                         ::testing::Values(THeaderCase{"SignatureLength", 0, 21, false},
                                           THeaderCase{"SignatureText", 4, 'S', false},
                                           THeaderCase{"OlderVersion", 26, 3, true},
                                           THeaderCase{"FutureVersion", 26, 8, false},
                                           THeaderCase{"IntSize", 27, 8, false},
                                           THeaderCase{"LongSize", 28, 8, false},
                                           THeaderCase{"FloatSize", 29, 8, false},
                                           THeaderCase{"DoubleSize", 30, 4, false},
                                           THeaderCase{"ByteOrder", 31, 0, false},
                                           THeaderCase{"ByteOrderHigh", 34, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The preamble must match both the tracking flag and the class version the caller expects; a short
// preamble also fails.
TEST(ArchiveStreamTest, PreambleChecksTrackingAndClassVersion) {
    struct TCase {
        std::string bytes;
        bool tracked;
        bool accepted;
    } cases[] = {
        {Hex("00 00"), false, true},
        {Hex("01 00"), true, true},
        {Hex("01 00"), false, false},  // another writer's layout
        {Hex("00 01"), false, false},  // a newer class version
        {Hex("00"), false, false},
    };
    for (const TCase& c : cases) {
        const std::string stream = ArchiveHeader() + c.bytes;
        CArchiveReader reader(stream);
        ASSERT_TRUE(reader.Header());
        EXPECT_EQ(reader.ClassPreamble(0, c.tracked), c.accepted)
            << testing::PrintToString(c.bytes);
    }
}

// Three bytes cannot hold an I32. The later U8 shows the failure sticks even when bytes remain.
TEST(ArchiveStreamTest, AFaultStopsEveryLaterRead) {
    const std::string stream = Hex("01 00 00");
    CArchiveReader reader(stream);
    int32_t value = 42;
    uint8_t byte = 0;
    EXPECT_FALSE(reader.I32(value));
    EXPECT_EQ(value, 42);  // untouched
    EXPECT_FALSE(reader.U8(byte));  // a byte is there, but the reader has failed
    EXPECT_TRUE(reader.Failed());
}

// The count asks for 0x7FFFFFFF units, almost 4 GiB, while only two bytes follow, so the reader
// must reject it from the stream size before reserving memory and must leave the target as it was.
TEST(ArchiveStreamTest, HugeStringCountFailsWithoutAllocating) {
    const std::string stream = Hex("ff ff ff 7f 41 00");
    CArchiveReader reader(stream);
    std::u16string text = u"kept";
    EXPECT_FALSE(reader.WideString(text));
    EXPECT_EQ(text, u"kept");
}

// Only line feeds gain a carriage return on disk. A stream CR LF becomes CR CR LF, so reading the
// disk form back gives exactly the stream.
TEST(TextModeTest, TranslatesLineFeedsOnly) {
    struct TCase {
        std::string stream;
        std::string disk;
    } cases[] = {
        {"", ""},
        {Hex("0a"), Hex("0d 0a")},
        {Hex("0a 00 00 00"), Hex("0d 0a 00 00 00")},
        {Hex("0a 0a"), Hex("0d 0a 0d 0a")},
        {Hex("0d"), Hex("0d")},
        {Hex("0d 0a"), Hex("0d 0d 0a")},
        {Hex("1a 0d 41"), Hex("1a 0d 41")},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(ToDiskText(c.stream), c.disk);
        EXPECT_EQ(FromDiskText(c.disk), c.stream);
    }
}

// Reading drops a carriage return only when a line feed follows it, so 0d 0d 0d 0a 0d loses one
// byte.
TEST(TextModeTest, LoneCarriageReturnsOnDiskAreKept) {
    EXPECT_EQ(FromDiskText(Hex("0d 0d 0d 0a 0d")), Hex("0d 0d 0a 0d"));
}

}  // namespace
}  // namespace orv
