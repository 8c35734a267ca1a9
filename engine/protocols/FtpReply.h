#pragma once
// Reading FTP control replies: one line at a time, the passive-mode address and the SIZE
// answer. Pure functions over bytes, safe for any input (no allocation beyond the text copy,
// no overflow on long digit runs).
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

struct TFtpReplyLine {
    bool hasCode = false;  // the line is longer than 3 bytes and starts with three digits
    int32_t code = 0;      // those digits, when hasCode
    bool isFinal = false;  // three digits and a space: this line ends the reply
    std::string text;      // everything after the three bytes, white space trimmed
};

// One reply line as received, its "\n" (and "\r") included or not. A multi-line reply is read
// by skipping every line until one whose isFinal is set; that line's code decides. Lines of
// free text and "NNN-" continuation lines are not final.
TFtpReplyLine ParseFtpReplyLine(std::string_view line);

struct TFtpPassiveAddress {
    std::string host;   // the four address numbers joined with "."
    uint16_t port = 0;  // fifth * 256 + sixth
};

// The "227" line (the whole line, code included): from its fifth byte on, the first digit
// starts six comma-separated decimal numbers ("(10,0,0,5,19,137)"); an empty number reads 0,
// anything may follow the sixth. False when a comma is missing, the line ends early, a number
// is above 255 or the port is 0.
bool ParseFtpPassiveReply(std::string_view line, TFtpPassiveAddress& out);

// The "229" line of EPSV (RFC 2428), code included: after its fifth byte, the first "("
// opens three equal delimiters (printable ASCII other than digits), the port in decimal, the
// delimiter again and ")": "229 Entering Extended Passive Mode (|||6446|)". Network address
// fields between the delimiters are refused (they are never followed anyway). False for any
// other shape and for a port of 0 or above 65535.
bool ParseFtpExtendedPassiveReply(std::string_view line, uint16_t& port);

// The "257" line of PWD (RFC 959), code included: the first '"' after the code opens the
// folder's name, a doubled '"' inside it stands for one, and a single '"' closes it:
// '257 "/home/my ""quoted"" dir" is current directory'. False when no closed, non-empty name
// follows or it holds a CR, LF or NUL.
bool ParseFtpDirectoryReply(std::string_view line, std::string& directory);

// The text of a SIZE reply: an optional sign and decimal digits only. False for anything
// else, for a negative size and for a number that does not fit 63 bits.
bool ParseFtpSize(std::string_view text, int64_t& size);

}  // namespace orv
