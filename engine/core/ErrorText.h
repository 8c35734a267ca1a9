#pragma once
#include <cstdint>
#include <string>

namespace orv {

// Engine result codes shared by several components.
enum TErrorCode : int32_t {
    kErrUnknownTask = 10001001,
    kErrStateFileRead = 10001004,
    kErrStateFileDecode = 10001005,
    kErrTempFileMissing = 10001006,
    kErrBufferTooSmall = 10001009,
    kErrBadUrl = 10001010,
    kErrNoProtocolClient = 10001012,
    kErrSizeChanged = 10001013,
    kErrTempFileNotRegular = 10001015,
    kErrTempPathMismatch = 10001016,
    kErrInitialize = 10002001,
    kErrTlsWrite = 10002003,
    kErrTlsRead = 10002004,
    kErrPeerClosed = 10002009,
    kErrTlsCertificate = 10007012,
};

// A short English description of an engine code or errno value, followed by the detail last
// recorded for that code, if any (e.g. why a certificate was refused).
std::string ErrorText(int32_t code);
// Records the detail of the latest failure with code (any thread; no secrets, please).
void SetErrorDetail(int32_t code, const std::string& detail);

}  // namespace orv
