#pragma once
// What a URL typed, pasted, dropped or handed over must look like before a task is made of it:
// an http, https or ftp URL with a host (and a port, if any, of 1-65535). Blanks around it are
// not part of it, and a blank inside (outside the server's name) is written as %20, as
// browsers do; control characters (tabs, line breaks) are refused. The messages are shown
// beside the field.
#include <string>
#include <string_view>
#include <vector>

namespace orv {

enum class TUrlProblem {
    None,
    Empty,
    Control,  // control characters (tabs, line breaks) inside, or a blank in the server's name
    Scheme,  // not http://, https:// or ftp://
    NoHost,
    Port,  // a port that is not 1-65535 in digits: the download would fail at once
};

// Judges the URL the text becomes (NormalizeUrl).
TUrlProblem CheckUrl(std::u16string_view url);
// The URL a task is made of: the text without the blanks (spaces, tabs, line breaks) around
// it, each space inside written as "%20". Anything else is left as it is.
std::u16string NormalizeUrl(std::u16string_view text);
// The sentence shown for a problem; empty for None.
std::u16string UrlProblemText(TUrlProblem problem);

// The URLs in dropped or pasted text (a text/uri-list or plain text): every word that is a
// good URL, in order, each once (quotes, angle brackets and sentence punctuation around a
// word are not part of it). Comment lines of a uri-list ("#...") and other words are
// skipped.
std::vector<std::u16string> UrlsFromText(std::u16string_view text);

}  // namespace orv
