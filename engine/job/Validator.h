#pragma once
// TValidator: what tells one version of a server's file from another, kept with a resumable
// download so that bytes of two versions never end up in one file. A strong entity tag is
// preferred; a Last-Modified date is used when there is none and the date is strong (the
// response's Date is at least one second later, so two changes within that second cannot
// share it). Weak entity tags ("W/...") are never used: they may match changed bytes.
//
// The validator is stored in a trailer after the last field of the state file (see
// docs/file-formats.md): readers of the layout ignore bytes after the last field, so the
// fields before it stay exactly as they were.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

struct TValidator {
    enum TKind : uint8_t { kNone = 0, kEntityTag = 1, kLastModified = 2 };

    TKind kind = kNone;
    std::string value;  // the field value as the server sent it, quotes of a tag included

    bool IsKnown() const { return kind != kNone; }
    bool operator==(const TValidator&) const = default;
};

// Longest value kept; a longer one is not used (no If-Range, nothing stored).
inline constexpr size_t kMaxValidatorLength = 512;

// The validator of a response from its ETag, Last-Modified and Date values ("" when a field
// is absent). None when no usable one is there.
TValidator ValidatorFromFields(std::string_view etag, std::string_view lastModified,
                               std::string_view date);

// Whether two responses are known to be of different versions: both have a validator and
// they differ. A response without one proves nothing either way.
bool ValidatorsDiffer(const TValidator& stored, const TValidator& seen);

// The trailer that follows the last field of a state file: "" for none, else the 4 bytes
// "OVAL", the kind (1 byte), the value's length (16 bits, little-endian) and the value.
std::string EncodeValidatorTrailer(const TValidator& validator);

// Reads the bytes after the last field of a state file. Empty bytes, bytes that do not begin
// with the trailer's mark, and a trailer that is malformed in any way (unknown kind, a length
// of 0 or over kMaxValidatorLength, a length that does not end exactly at the end of the
// file, a value a server could not have sent) give none: such bytes may be what another
// writer of the layout left behind.
TValidator DecodeValidatorTrailer(std::string_view rest);

}  // namespace orv
