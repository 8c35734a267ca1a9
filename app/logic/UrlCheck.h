#pragma once
// What a URL typed or dropped by the user must look like before a task is made of it: an
// http, https or ftp URL with a host (and a port, if any, of 1-65535), in one word. The messages are shown beside the field.
#include <string>
#include <string_view>
#include <vector>

namespace orv {

enum class TUrlProblem {
    None,
    Empty,
    Spaces,  // white space or control characters inside
    Scheme,  // not http://, https:// or ftp://
    NoHost,
    Port,  // a port that is not 1-65535 in digits: the download would fail at once
};

TUrlProblem CheckUrl(std::u16string_view url);
// The sentence shown for a problem; empty for None.
std::u16string UrlProblemText(TUrlProblem problem);

// The URLs in dropped or pasted text (a text/uri-list or plain text): every word that is a
// good URL, in order, each once (quotes, angle brackets and sentence punctuation around a
// word are not part of it). Comment lines of a uri-list ("#...") and other words are
// skipped.
std::vector<std::u16string> UrlsFromText(std::u16string_view text);

}  // namespace orv
