#pragma once
// The file name a server suggests in a "Content-Disposition" field value.
#include <optional>
#include <string>
#include <string_view>

namespace orv {

// The name from the value, or nothing when the value names none.
//  - "filename*=" (RFC 6266 / RFC 5987: charset'language'percent-encoded) is preferred when
//    it decodes: UTF-8 gives its bytes (Latin-1 for invalid ones), ISO-8859-1 is converted to
//    UTF-8; any other charset is not understood and falls back to "filename=".
//  - "filename=" (matched case-sensitively) is taken as raw bytes: quoted with " or ' up to
//    the matching quote, else up to the next ";"; one pair of quotes removed, then trimmed.
//    Nothing after "filename=" means no name.
// Neither form is checked for path separators here; the output naming sanitises names.
std::optional<std::string> FileNameFromContentDisposition(std::string_view value);

}  // namespace orv
