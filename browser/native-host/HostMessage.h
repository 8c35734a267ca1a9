#pragma once
// The native host's side of the browser protocol, kept free of I/O and of the bus so that every
// rule can be tested on plain bytes. A frame is a 4-byte length in the machine's byte order
// followed by that many bytes of UTF-8 JSON; the same framing carries the answers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orv::browser {

// Larger frames are refused: a context-menu request is a few URLs and a cookie line.
inline constexpr uint32_t kMaxMessageBytes = 64 * 1024;

struct TUrlTaskRequest {
    std::string strUrl;
    std::string strRefer;
    std::string strCookie;
    std::string strRequestData;
    int32_t nHttpMethod = 0;
};

struct TMessageVerdict {
    std::optional<TUrlTaskRequest> request;  // set when the message is acceptable
    std::string error;                       // why it is not, otherwise
};

// Checks one message body (the bytes after the length).
TMessageVerdict CheckMessage(std::string_view body);

// http, https or ftp (any case), "://", and a non-empty host.
bool IsAcceptedUrl(std::string_view url);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// C0 controls, DEL and C1 controls, in UTF-8 text.
bool HasControlCharacter(std::string_view utf8);

// An answer, framed: {"ok":true} or {"ok":false,"error":"..."}.
std::string FrameAnswer(bool ok, std::string_view error = {});

// The 4-byte length prefix in the machine's byte order.
std::string FrameLength(uint32_t length);
uint32_t ReadFrameLength(const char bytes[4]);

}  // namespace orv::browser
