/*
 * Decides whether text is a downloadable URL, turns it into the form a task is made of, and picks
 * URLs out of dropped or pasted text. CheckUrl trims ASCII blanks and refuses control characters.
 * It then matches a scheme without regard to case and cuts the authority at the first '/', '?' or
 * '#'. Finally it takes the host after the last '@' and checks what follows the host as a port.
 * UrlsFromText splits text at spaces and control characters, strips surrounding punctuation and
 * keeps each word CheckUrl accepts, once, in order.
 */
#include "UrlCheck.h"

#include <algorithm>

namespace orv {

namespace {

// Space counts here, unlike in IsControl, so words in UrlsFromText end at a space.
bool IsSpaceOrControl(char16_t c) { return c <= 0x20 || c == 0x7f; }

// Space is left out so that CheckUrl accepts spaces inside a URL; NormalizeUrl later writes them
// as %20.
bool IsControl(char16_t c) { return c < 0x20 || c == 0x7f; }

// Only these six ASCII blanks are trimmed; any other control character stays in the text for
// CheckUrl to refuse.
bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

std::u16string_view Trimmed(std::u16string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// ASCII only; other letters compare as they are.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? c + (u'a' - u'A') : c; }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // Only the text is lowered, so the prefix must already be lower case, as the scheme
        // literals in CheckUrl are.
        if (Lower(text[i]) != prefix[i])
            return false;
    }
    return true;
}

// The host of "user:password@host:port", with IPv6 brackets kept; empty when there is none.
std::u16string_view HostOf(std::u16string_view authority) {
    // The last '@' ends the user part, so "a@b@host" gives "host".
    const size_t at = authority.rfind(u'@');
    if (at != std::u16string_view::npos)
        authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == u'[') {
        const size_t close = authority.find(u']');
        // No ']' at all, or "[]" (close at 1), counts as no host; otherwise the brackets stay part
        // of the host.
        return close == std::u16string_view::npos || close == 1 ? std::u16string_view()
                                                                 : authority.substr(0, close + 1);
    }
    // Up to the first ':', so "host:8080" gives "host" and ":80" gives an empty host, which
    // CheckUrl reports as NoHost.
    return authority.substr(0, authority.find(u':'));
}

// What follows the host: nothing, or ":" and a port the engine accepts (an empty one means the
// scheme's default).
bool PortIsGood(std::u16string_view afterHost) {
    if (afterHost.empty())
        return true;
    if (afterHost.front() != u':')
        return false;
    afterHost.remove_prefix(1);
    unsigned value = 0;
    for (const char16_t c : afterHost) {
        if (c < u'0' || c > u'9')
            return false;
        // The bound is checked after each digit, so the value cannot overflow: "70000" fails at
        // its fifth digit.
        value = value * 10 + (c - u'0');
        if (value > 65535)
            return false;
    }
    // A lone ':' passes as the default port, but ":0" and ":000" fail.
    return afterHost.empty() || value != 0;
}

}  // namespace

TUrlProblem CheckUrl(std::u16string_view text) {
    // Blanks inside are allowed here (they become %20) except in the server's name, where no
    // name can have one.
    const std::u16string_view url = Trimmed(text);
    if (url.empty())
        return TUrlProblem::Empty;
    if (std::any_of(url.begin(), url.end(), IsControl))
        return TUrlProblem::Control;
    for (std::u16string_view scheme : {u"http://", u"https://", u"ftp://"}) {
        if (!StartsWithNoCase(url, scheme))
            continue;
        std::u16string_view rest = url.substr(scheme.size());
        std::u16string_view authority = rest.substr(0, rest.find_first_of(u"/?#"));
        const std::u16string_view host = HostOf(authority);
        if (host.empty())
            return TUrlProblem::NoHost;
        if (host.find(u' ') != std::u16string_view::npos)
            return TUrlProblem::Control;
        // The user part is dropped again so that the authority starts with the host and its
        // remainder can be cut off by the host's length.
        const size_t at = authority.rfind(u'@');
        if (at != std::u16string_view::npos)
            authority.remove_prefix(at + 1);
        // For "[::1]:80" the host "[::1]" has five characters, leaving ":80" for the port check.
        return PortIsGood(authority.substr(host.size())) ? TUrlProblem::None : TUrlProblem::Port;
    }
    return TUrlProblem::Scheme;
}

std::u16string UrlProblemText(TUrlProblem problem) {
    switch (problem) {
    case TUrlProblem::None:
        return {};
    case TUrlProblem::Empty:
        return u"Enter the address of the file to download.";
    case TUrlProblem::Control:
        return u"The address must not contain tabs, line breaks or other control characters, "
               u"nor spaces in the server's name.";
    case TUrlProblem::Scheme:
        return u"Only http://, https:// and ftp:// addresses can be downloaded.";
    case TUrlProblem::NoHost:
        return u"The address names no server (e.g. http://example.com/file.zip).";
    case TUrlProblem::Port:
        return u"The port after the server's name must be a number from 1 to 65535.";
    }
    return {};
}

std::u16string NormalizeUrl(std::u16string_view text) {
    const std::u16string_view url = Trimmed(text);
    std::u16string normal;
    normal.reserve(url.size());
    for (const char16_t c : url) {
        // Only U+0020 is rewritten; tabs and line breaks are left as they are.
        if (c == u' ')
            normal += u"%20";
        else
            normal += c;
    }
    return normal;
}

std::vector<std::u16string> UrlsFromText(std::u16string_view text) {
    std::vector<std::u16string> urls;
    size_t at = 0;
    while (at < text.size()) {
        // A whole line starting with '#' is a comment of a uri-list.
        const bool lineStart = at == 0 || text[at - 1] == u'\n' || text[at - 1] == u'\r';
        if (lineStart && text[at] == u'#') {
            const size_t end = text.find(u'\n', at);
            // The skip runs to just past the next '\n', or to the end when there is none.
            at = end == std::u16string_view::npos ? text.size() : end + 1;
            continue;
        }
        if (IsSpaceOrControl(text[at])) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && !IsSpaceOrControl(text[end]))
            ++end;
        std::u16string_view word = text.substr(at, end - at);
        // Punctuation of the sentence around a URL in plain text is not part of it.
        while (!word.empty() && std::u16string_view(u"<\"'(").find(word.front()) !=
                                    std::u16string_view::npos)
            word.remove_prefix(1);
        while (!word.empty() && std::u16string_view(u">\"',.;:!?").find(word.back()) !=
                                    std::u16string_view::npos)
            word.remove_suffix(1);
        // A word holds no spaces, so it needs no normalizing; duplicates are found by exact,
        // case-sensitive comparison.
        if (CheckUrl(word) == TUrlProblem::None &&
            std::find(urls.begin(), urls.end(), word) == urls.end())
            urls.emplace_back(word);
        // The scan resumes at the end of the whole word, not of the stripped word.
        at = end;
    }
    return urls;
}

}  // namespace orv
