#pragma once
// Result codes of the FTP layer (area 10004xxx). 0 means success.
#include <cstdint>

#include "orvanth.h"

namespace orv {

// a reply could not be read (closed, too long)
constexpr int32_t kFtpControlFailed = DL_ERR_FTP_CONTROL_FAILED;
// SIZE text or PASV reply cannot be read
constexpr int32_t kFtpUnreadableReply = DL_ERR_FTP_UNREADABLE_REPLY;
// the server's first reply was not 220
constexpr int32_t kFtpNoGreeting = DL_ERR_FTP_NO_GREETING;
constexpr int32_t kFtpCwdRefused = DL_ERR_FTP_CWD_REFUSED;
constexpr int32_t kFtpUserRefused = DL_ERR_FTP_USER_REFUSED;
constexpr int32_t kFtpLoginFailed = DL_ERR_FTP_LOGIN_FAILED;     // PASS refused
constexpr int32_t kFtpSizeRefused = DL_ERR_FTP_SIZE_REFUSED;
constexpr int32_t kFtpPasvRefused = DL_ERR_FTP_PASV_REFUSED;
constexpr int32_t kFtpRestRefused = DL_ERR_FTP_REST_REFUSED;     // the server cannot resume
constexpr int32_t kFtpTypeRefused = DL_ERR_FTP_TYPE_REFUSED;
constexpr int32_t kFtpRetrRefused = DL_ERR_FTP_RETR_REFUSED;
// the final reply after the data was no 2xx
constexpr int32_t kFtpTransferFailed = DL_ERR_FTP_TRANSFER_FAILED;
// the server has no session free for this client (421 before the login)
constexpr int32_t kFtpSessionLimit = DL_ERR_FTP_TOO_MANY_SESSIONS;

}  // namespace orv
