#pragma once
// Result codes of the FTP layer (area 10004xxx). 0 means success.
#include <cstdint>

namespace orv {

constexpr int32_t kFtpControlFailed = 10004001;   // a reply could not be read (closed, too long)
constexpr int32_t kFtpUnreadableReply = 10004002; // SIZE text or PASV reply cannot be read
constexpr int32_t kFtpNoGreeting = 10004003;      // the server's first reply was not 220
constexpr int32_t kFtpCwdRefused = 10004005;
constexpr int32_t kFtpUserRefused = 10004006;
constexpr int32_t kFtpLoginFailed = 10004007;     // PASS refused
constexpr int32_t kFtpSizeRefused = 10004008;
constexpr int32_t kFtpPasvRefused = 10004009;
constexpr int32_t kFtpRestRefused = 10004011;     // the server cannot resume
constexpr int32_t kFtpTypeRefused = 10004012;
constexpr int32_t kFtpRetrRefused = 10004014;
constexpr int32_t kFtpTransferFailed = 10004016;  // the final reply after the data was no 2xx

}  // namespace orv
