#pragma once
// The parts of a response head that decide where its body ends and which bytes of the file it
// holds: the Transfer-Encoding list and the Content-Range of a 206. Both parsers take one
// field value and do no I/O.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// What the Transfer-Encoding fields of a response make of its body.
enum class TTransferFraming {
    None,        // no Transfer-Encoding field: Content-Length or the close ends the body
    Chunked,     // exactly one coding, "chunked" (any case)
    Unsupported  // any other list: a coding we do not undo, "chunked" twice or not last,
                 // parameters, an empty or malformed list
};

// Appends the codings of one Transfer-Encoding value to codings, lower-cased and trimmed, in
// order (parameters stay attached: "chunked;x=1"). Empty list elements are skipped, as a list
// field allows. False when an element is not a token (with optional parameters).
bool ParseTransferCodings(std::string_view value, std::vector<std::string>& codings);

// The framing the codings of every Transfer-Encoding field of a response (in arrival order)
// give; present says whether there was any such field. We never ask for a transfer coding, so
// the only one we undo is chunked, and only alone: "gzip, chunked" would leave compressed
// bytes that no Content-Encoding announces.
TTransferFraming TransferFramingOf(bool present, bool wellFormed,
                                   const std::vector<std::string>& codings);

// A Content-Range value "bytes first-last/total" (unit in any case; total "*" when the server
// does not know it). Blanks around the numbers are allowed.
struct TContentRange {
    int64_t first = -1;
    int64_t last = -1;
    int64_t total = -1;  // -1: "*"
};
// Empty unless the value is exactly that form, first <= last and, with a known total,
// last < total. "bytes */total" (the form of a 416) is not a usable range and gives none.
std::optional<TContentRange> ParseContentRange(std::string_view value);

}  // namespace orv
