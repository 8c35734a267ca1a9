#pragma once
// The engine's parsed form of a download address, and the text operations that go with URLs.
//
// URL text is a narrow byte string. Parsing is deliberately lenient (it is what downloads of
// many years were made with): the host is not case-folded, the query stays in the path; the
// fragment is dropped (it is never sent). The authority ends at the first "/", "?" or "#" after "://", and its last "@"
// ends the user info. Every function here accepts arbitrary bytes (control bytes, NULs,
// megabyte-long text) and runs in linear time.
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

enum TUrlScheme : int32_t {
    SchemeHttp = 0,   // "http"
    SchemeHttps = 1,  // "https"
    SchemeFtp = 2,    // "ftp"
    SchemeOther = 3,  // anything else; scheme names are matched without regard to case
};

struct CUrl {
    TUrlScheme Scheme = SchemeOther;
    std::string Text;       // the text given to Parse, byte for byte
    std::string Host;       // as written, no case folding; never empty after a good Parse;
                            // an IPv6 address without its brackets ("::1" for "[::1]")
    uint16_t Port = 0;      // from the URL (1-65535), else the scheme's default
    std::string Path;       // from the end of the authority on, query included, always
                            // starting with "/" ("http://h?q" has "/?q"); "/" if none
    std::string Directory;  // Path up to and including its last "/"
    std::string FileName;   // Path after its last "/" (may hold the query); may be empty
    std::string UserName;   // percent-decoded; empty if none
    std::string Password;   // percent-decoded; empty if none

    // Fills the record from text. False when the text has no "://", no host ("http:///x",
    // "http://:80/x", "http://user@/x") or a port that is not 1-65535 in digits ("h:abc",
    // "h:70000", "h:81abc"; an empty port "h:" is the default). Text is stored even on failure. Parse into a fresh
    // record: fields that the text does not set keep their earlier values.
    // An IPv6 host is written in brackets ("http://[::1]:8080/x", RFC 3986); brackets that do
    // not hold exactly one IPv6 address ("[::1", "[::1]x", "[fe80::1%25eth0]", "h[1]") and a
    // bare IPv6 address ("http://::1/") fail.
    bool Parse(std::string_view text);
};

bool IsValidUrl(std::string_view text);

// The host as an authority writes it: an IPv6 address (any text with ":") in brackets, anything
// else unchanged. For the Host field and for URLs built from a CUrl.
std::string UrlAuthorityHost(std::string_view host);

// 80, 443, 21; 0 for SchemeOther.
uint16_t DefaultPort(TUrlScheme scheme);

// Percent-encodes (lower-case hex) the bytes 0x00-0x20, 0x7F and the unsafe set
// <>#%"{}|\^[]`~ and, when escapeReserved, also ;/?:@&=+$, . A "%" already followed by two
// hex digits is kept as an escape. Bytes 0x80-0xFF are copied unchanged.
std::string UrlEscape(std::string_view bytes, bool escapeReserved);

// "%" + two hex digits (either case) becomes that byte; everything else, "+" included, is
// copied unchanged.
std::string UrlUnescape(std::string_view bytes);

// The local file name for a download of this URL, as UTF-8 text: the URL's FileName without
// its query, percent-decoded; bytes that are not valid UTF-8 are read as Latin-1. Empty when
// the URL does not parse or names no file. The name is not sanitised for the file system here.
std::string FileNameFromUrl(std::string_view urlText);

// The URL to fetch after a redirect from currentUrl to the Location value location.
// A location with a scheme of its own ("https://...", "ftp://...") is taken as it is.
// Anything else is a relative reference resolved against currentUrl as RFC 3986 section 5
// does: "//host/p" keeps the current scheme, "/p" the scheme and authority (login, host,
// port), "p" and "../p" also the directory (dot segments removed), "?q" also the path. A
// fragment of a relative location is dropped (it is never sent). Empty when currentUrl
// does not parse and the location is relative.
std::string ResolveRedirect(std::string_view location, std::string_view currentUrl);

}  // namespace orv
