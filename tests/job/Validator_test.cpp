// The validator kept with a resumable download: which response fields give one, and its
// trailer after the last field of the state file (layout before it unchanged).
#include <gtest/gtest.h>

#include <string>

#include "job/StateFileFormat.h"
#include "job/Validator.h"

namespace orv {
namespace {

using namespace std::string_literals;

// Strong entity tags win over Last-Modified. A weak tag is never used itself but lets a usable
// date through, and a date counts only when Date is strictly later than it, since within the same
// second the resource could still change unseen.
TEST(ValidatorTest, ChosenFromTheResponseFields) {
    const std::string lm = "Tue, 01 Dec 2026 10:00:00 GMT";
    const std::string later = "Tue, 01 Dec 2026 10:00:01 GMT";
    struct Case {
        const char* etag;
        std::string lastModified;
        std::string date;
        TValidator expected;
    } cases[] = {
        {"\"abc\"", lm, later, {TValidator::kEntityTag, "\"abc\""}},
        {"\"\"", "", "", {TValidator::kEntityTag, "\"\""}},
        {"W/\"abc\"", "", "", {}},                                // weak: never If-Range
        {"W/\"abc\"", lm, later, {TValidator::kLastModified, lm}},
        {"abc", "", "", {}},                                      // not quoted
        {"\"a\"b\"", "", "", {}},                                 // quote inside
        {"\"a b\"", "", "", {}},                                  // space inside
        {"\"a\r\nX: y\"", "", "", {}},                            // control characters
        {"", lm, later, {TValidator::kLastModified, lm}},
        {"", lm, lm, {}},                                         // same second: weak
        {"", lm, "", {}},                                         // no Date: cannot tell
        {"", "yesterday", later, {}},                             // not a date
        {"", "", later, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ValidatorFromFields(c.etag, c.lastModified, c.date), c.expected) << c.etag;
    }
    // An inner part of kMaxValidatorLength bytes plus its two quotes passes the length limit, so
    // the tag is dropped.
    EXPECT_FALSE(ValidatorFromFields("\"" + std::string(kMaxValidatorLength, 'a') + "\"", "", "")
                     .IsKnown());
}

// A change is reported only when both sides are known, so an unknown validator on either side
// never counts as a difference. An entity tag and a date always differ.
TEST(ValidatorTest, OnlyTwoKnownValidatorsCanDiffer) {
    const TValidator a{TValidator::kEntityTag, "\"a\""};
    const TValidator b{TValidator::kEntityTag, "\"b\""};
    const TValidator dated{TValidator::kLastModified, "Tue, 01 Dec 2026 10:00:00 GMT"};
    EXPECT_TRUE(ValidatorsDiffer(a, b));
    EXPECT_TRUE(ValidatorsDiffer(a, dated));
    EXPECT_FALSE(ValidatorsDiffer(a, a));
    EXPECT_FALSE(ValidatorsDiffer(a, {}));
    EXPECT_FALSE(ValidatorsDiffer({}, b));
}

TEST(ValidatorTest, TrailerBytes) {
    // An unknown validator adds no bytes, so the encoded state is then just the plain fields.
    EXPECT_EQ(EncodeValidatorTrailer({}), "");
    // The trailer is the mark OVAL, one kind byte, a two-byte little-endian length and then the
    // value; here 0x04 0x00 is the four bytes of "v1" with its quotes.
    EXPECT_EQ(EncodeValidatorTrailer({TValidator::kEntityTag, "\"v1\""}),
              "OVAL\x01\x04\x00\"v1\""s);
    // A value that could not have come from a server is not stored.
    EXPECT_EQ(EncodeValidatorTrailer({TValidator::kEntityTag, "v1"}), "");
}

// Decoding accepts only an exact trailer: a known kind, a length equal to the bytes left, and a
// value the field rules would accept. Anything else yields an unknown validator, not an error.
TEST(ValidatorTest, TrailersThatAreNotWellFormedGiveNone) {
    const TValidator tag{TValidator::kEntityTag, "\"v1\""};
    struct Case {
        const char* name;
        std::string bytes;
        TValidator expected;
    } cases[] = {
        {"good", "OVAL\x01\x04\x00\"v1\""s, tag},
        {"good date", "OVAL\x02\x1D\x00Tue, 01 Dec 2026 10:00:00 GMT"s,
         {TValidator::kLastModified, "Tue, 01 Dec 2026 10:00:00 GMT"}},
        {"nothing", "", {}},
        {"other bytes", "left by another writer", {}},
        {"mark only", "OVAL", {}},
        {"unknown kind", "OVAL\x03\x04\x00\"v1\""s, {}},
        {"kind none", "OVAL\x00\x04\x00\"v1\""s, {}},
        {"length too short", "OVAL\x01\x03\x00\"v1\""s, {}},
        {"length too long", "OVAL\x01\x05\x00\"v1\""s, {}},
        {"bytes after", "OVAL\x01\x04\x00\"v1\"x"s, {}},
        {"zero length", "OVAL\x01\x00\x00"s, {}},
        {"control byte", "OVAL\x01\x04\x00\"\n1\""s, {}},
        {"weak tag", "OVAL\x01\x06\x00W/\"v1\""s, {}},
        {"date that is none", "OVAL\x02\x03\x00" "abc"s, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeValidatorTrailer(c.bytes), c.expected) << c.name;
    // The length field 0xFFFF matches the 65535 value bytes exactly, so only the value's size is
    // left to refuse it.
    const std::string huge = "OVAL\x01\xFF\xFF\"" + std::string(65533, 'a') + "\"";
    EXPECT_FALSE(DecodeValidatorTrailer(huge).IsKnown());
}

// Runs once with a negative and once with a positive file size, so both kinds of size field sit
// before the trailer.
TEST(ValidatorTest, StateFileKeepsItsFieldsAndAddsTheTrailer) {
    for (int64_t size : {int64_t{-1}, int64_t{10000}}) {
        TDownloadInfo info;
        info.request.strUrl = "http://h/f";
        info.strTempPath = "/t/f.tmp";
        ASSERT_TRUE(info.SetFileSize(size));
        const std::string plain = EncodeDownloadInfo(info);
        info.validator = {TValidator::kEntityTag, "\"v1\""};
        const std::string withTrailer = EncodeDownloadInfo(info);
        // The fields before the trailer are byte for byte what they were.
        EXPECT_EQ(withTrailer, plain + EncodeValidatorTrailer(info.validator));
        TDownloadInfo back;
        // A zero return is success, and the trailer must come back as the same validator.
        ASSERT_EQ(DecodeDownloadInfo(withTrailer, back), 0);
        EXPECT_EQ(back.validator, info.validator);
        TDownloadInfo old;
        // Plain fields without a trailer still decode, leaving the validator unknown.
        ASSERT_EQ(DecodeDownloadInfo(plain, old), 0);
        EXPECT_FALSE(old.validator.IsKnown());
        TDownloadInfo junk;
        // A trailer cut after its kind and one length byte does not fail the whole decode; only
        // the validator is lost.
        ASSERT_EQ(DecodeDownloadInfo(plain + "OVAL\x01\x09"s, junk), 0);
        EXPECT_FALSE(junk.validator.IsKnown());
    }
}

}  // namespace
}  // namespace orv
