/*
 * Turns a pasted or file-based list into download entries, plus a problem for each line it cannot
 * use. Each line is either blank or a comment, an address line, or an indented option line. An
 * address line is expanded through ExpandUrlGlob when options.glob is set, and every address it
 * gives must pass CheckListUrl, or the whole line is refused. An option line applies to the latest
 * address line through the TLastAddress record, which each address line resets. Problems carry the
 * line number and the line without its line break.
 */
#include "UrlList.h"

namespace orv {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips blanks and carriage returns from both ends only; interior ones stay for the callers to
// judge.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// ASCII-only lowering, so the result does not depend on the locale; used for schemes and option
// keys.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Why out=NAME cannot name a file in the download folder, or "". A name from a list may come
// from anywhere: a path ("../.bashrc", "/etc/x") would write outside the chosen folder.
std::string CheckOutName(std::string_view name) {
    if (name.empty())
        return "out= gives no name";
    // Only '/' is refused here; "." and ".." are the other names that would leave the folder.
    if (name.find('/') != std::string_view::npos)
        return "out= must be a file name, not a path";
    if (name == "." || name == "..")
        return "out= must be a file name, not \"" + std::string(name) + "\"";
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f)
            return "out= holds a control character";
    }
    return {};
}

}  // namespace

std::string CheckListUrl(std::string_view url) {
    const size_t separator = url.find("://");
    const std::string scheme = Lower(url.substr(0, separator));
    if (separator == std::string_view::npos ||
        (scheme != "http" && scheme != "https" && scheme != "ftp"))
        return "not an http, https or ftp address";
    for (unsigned char c : url) {
        if (c == ' ' || c == '\t')
            return "an address holds no blanks (write a space as %20)";
        if (c < 0x20 || c == 0x7f)
            return "the address holds a control character";
    }
    std::string_view authority = url.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() == ':')
        return "the address names no host";
    return {};
}

TUrlList ParseUrlList(std::string_view text, const TUrlListOptions& options) {
    TUrlList list;
    // The address line an option line belongs to: its first entry and how many it gave.
    struct TLastAddress {
        bool seen = false;  // an address line came before (good or not)
        bool good = false;
        size_t first = 0, count = 0;
        bool named = false;  // an out= was taken for it
    } last;
    // The byte order mark is skipped only at the very start of the text.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")  // a byte order mark some editors write
        text.remove_prefix(3);
    size_t lineNumber = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // The last line may lack a '\n'; then the rest of the text is that line and the loop ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        std::string_view line = raw;
        // Only the CR of a CRLF ending is dropped here, so reported lines show everything else as
        // written.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string_view content = Trim(line);
        // Only a '#' that starts the content makes a comment; a later '#' stays part of the
        // address as its fragment.
        if (content.empty() || content.front() == '#')
            continue;
        auto problem = [&](std::string reason) {
            list.problems.push_back({lineNumber, std::string(line), std::move(reason)});
        };
        // Indented: an option of the address above, unless it is plainly an address itself
        // (pasted text is often indented).
        const size_t scheme = content.find("://");
        // line cannot be empty here, because content was not.
        const bool indented = IsBlank(line.front());
        if (indented && (scheme == std::string_view::npos || content.find('=') < scheme)) {
            const size_t equals = content.find('=');
            if (equals == std::string_view::npos) {
                problem("neither an address nor an option (key=value)");
                continue;
            }
            const std::string key = Lower(Trim(content.substr(0, equals)));
            const std::string_view value = Trim(content.substr(equals + 1));
            if (key != "out") {
                problem("the option " + key + "= is not supported (only out= is)");
                continue;
            }
            if (!last.seen) {
                problem("out= without an address line above it");
                continue;
            }
            // The address line above was refused and already reported, so its options are skipped
            // without a second report.
            if (!last.good)
                continue;  // its address line is listed already
            if (std::string reason = CheckOutName(value); !reason.empty()) {
                problem(std::move(reason));
                continue;
            }
            // A name cannot serve several files: "img[01-10].jpg" gives 10 entries, so out= is
            // refused.
            if (last.count != 1) {
                problem("out= names one file, but the address above gives " +
                        std::to_string(last.count));
                continue;
            }
            if (last.named) {
                problem("a second out= for the same address");
                continue;
            }
            // last.first stays a valid index because entries are only ever appended.
            list.entries[last.first].outName = std::string(value);
            last.named = true;
            continue;
        }
        // Reset before any check, so an option under a refused address never attaches to an
        // earlier good one.
        last = {};
        last.seen = true;
        // content is trimmed, so a tab found here lies between two pieces of text.
        if (content.find('\t') != std::string_view::npos) {
            problem("several addresses on one line (mirrors of one file) are not supported");
            continue;
        }
        std::vector<std::string> urls;
        if (options.glob) {
            TGlobExpansion expansion = ExpandUrlGlob(content, options.maxUrlsPerLine);
            if (!expansion.error.empty()) {
                problem(std::move(expansion.error));
                continue;
            }
            urls = std::move(expansion.urls);
        } else {
            urls.emplace_back(content);
        }
        std::string reason;
        // The first failing address stops the check, and the line adds no entries; with several
        // expansions the reason names that address.
        for (const std::string& url : urls) {
            reason = CheckListUrl(url);
            if (!reason.empty()) {
                if (urls.size() > 1)
                    reason += " (" + url + ")";
                break;
            }
        }
        if (!reason.empty()) {
            problem(std::move(reason));
            continue;
        }
        last.good = true;
        last.first = list.entries.size();
        last.count = urls.size();
        for (std::string& url : urls)
            list.entries.push_back({std::move(url), {}, lineNumber});
    }
    return list;
}

}  // namespace orv
