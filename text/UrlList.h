#pragma once
// A list of addresses to download, as in an input file or pasted text:
//
//   # a comment (also after blanks); blank lines are skipped
//   https://example.com/a.iso
//     out=debian.iso              <- an indented option line: the name for the address above
//   https://example.com/img[01-10].jpg
//
// One address per line (the same layout as aria2's input files, of whose options only out=
// is taken), each expanded as an address pattern (UrlGlob.h) unless that is turned off. A
// line that cannot be used is never dropped silently: it is returned with the reason, and the
// good lines are still taken.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "UrlGlob.h"

namespace orv {

struct TUrlListEntry {
    std::string url;
    std::string outName;  // from "out=", or empty: the download names itself
    size_t line = 0;  // from 1
};

struct TUrlListProblem {
    size_t line = 0;  // from 1
    std::string text;  // the line as written (without its line break)
    std::string reason;
};

struct TUrlList {
    std::vector<TUrlListEntry> entries;
    std::vector<TUrlListProblem> problems;  // in line order
};

struct TUrlListOptions {
    bool glob = true;  // false: "[" and "{" are plain characters of an address
    size_t maxUrlsPerLine = kMaxGlobUrls;
};

TUrlList ParseUrlList(std::string_view text, const TUrlListOptions& options = {});

// Why an address cannot be downloaded ("" when it can): it must be http, https or ftp with a
// host, and hold no blank or control character (an address written out has none; one seen
// here is a line that holds something else as well).
std::string CheckListUrl(std::string_view url);

}  // namespace orv
