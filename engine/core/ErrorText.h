/*
 * Keeps the engine's result codes in one X-macro list, ORV_ENGINE_ERRORS. That list expands into
 * kErrorTable, an array of code, stringized DL_ERR_* name and English text in list order.
 * ErrorText.cpp turns the array into its lookup map, checks at compile time that no two codes
 * match, and renders it as Markdown. Texts may therefore repeat (several FTP entries read "FTP
 * command failed"), but codes may not. TErrorCode gives some of the public values engine-side
 * names with a fixed int32_t type.
 */
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "orvanth.h"

namespace orv {

// Engine result codes shared by several components (the public DL_ERR_* values).
enum TErrorCode : int32_t {
    // Each enumerator equals its public value, so a kErr code can be stored or returned wherever a
    // DL_ERR_* int32_t is expected. Being unscoped with an int32_t base, the enum converts
    // implicitly.
    kErrUnknownTask = DL_ERR_UNKNOWN_TASK,
    // By their table texts, kErrStateFileRead covers a state file that cannot be read at all and
    // kErrStateFileDecode one that was read but is damaged.
    kErrStateFileRead = DL_ERR_STATE_FILE_READ,
    kErrStateFileDecode = DL_ERR_STATE_FILE_DECODE,
    kErrTempFileMissing = DL_ERR_TEMP_FILE_MISSING,
    // Its table text blames the server for a line or head that is too long, not a buffer of the
    // caller.
    kErrBufferTooSmall = DL_ERR_BUFFER_TOO_SMALL,
    kErrBadUrl = DL_ERR_BAD_URL,
    kErrNoProtocolClient = DL_ERR_NO_PROTOCOL_CLIENT,
    // Table text: the server reported a different file size.
    kErrSizeChanged = DL_ERR_SIZE_CHANGED,
    kErrTempFileNotRegular = DL_ERR_TEMP_FILE_NOT_REGULAR,
    // The table text reads this as a state file naming a temporary data file other than its own.
    // That differs from kErrTempFileNotRegular, where the path holds a link or a non-regular file.
    kErrTempPathMismatch = DL_ERR_TEMP_PATH_MISMATCH,
    kErrFileInUse = DL_ERR_FILE_IN_USE,
    kErrInitialize = DL_ERR_INITIALIZE,
    kErrTlsWrite = DL_ERR_TLS_WRITE,
    kErrTlsRead = DL_ERR_TLS_READ,
    // Table text: the server closed the connection too early, a transport-side code beside the TLS
    // read and write failures above it.
    kErrPeerClosed = DL_ERR_PEER_CLOSED,
    // With a detail recorded by SetErrorDetail, ErrorText gives "the server certificate cannot be
    // verified: " followed by that detail.
    kErrTlsCertificate = DL_ERR_TLS_CERTIFICATE,
};

// The one list of engine codes and their texts: X(code, text) per code. DlGetErrorText, the
// tests and docs/errors.md are all made from it, so a new code is added here and in orvanth.h
// only.
#define ORV_ENGINE_ERRORS(X) \
    X(DL_ERR_NONE, "no error") \
    X(DL_ERR_UNKNOWN_TASK, "unknown task") \
    X(DL_ERR_STATE_FILE_READ, "the state file cannot be read") \
    X(DL_ERR_STATE_FILE_DECODE, "the state file is damaged") \
    X(DL_ERR_TEMP_FILE_MISSING, "the temporary data file of the download is missing") \
    X(DL_ERR_BUFFER_TOO_SMALL, "the server sent a line or head that is too long") \
    X(DL_ERR_BAD_URL, "the address cannot be parsed") \
    X(DL_ERR_NO_PROTOCOL_CLIENT, "unsupported protocol") \
    X(DL_ERR_SIZE_CHANGED, "the server reported a different file size") \
    X(DL_ERR_STATE_FILE_NOT_REGULAR, "the state file is a link or not a regular file") \
    X(DL_ERR_TEMP_FILE_NOT_REGULAR, "the temporary data file is a link or not a regular file") \
    X(DL_ERR_TEMP_PATH_MISMATCH, "the state file names a temporary data file other than its own") \
    X(DL_ERR_VALIDATOR_CHANGED, "the file on the server kept changing during the download") \
    X(DL_ERR_FILE_IN_USE, "another download is writing this file") \
    X(DL_ERR_INITIALIZE, "the engine cannot be initialised") \
    X(DL_ERR_TLS_WRITE, "sending over the secure connection failed") \
    X(DL_ERR_TLS_READ, "receiving over the secure connection failed") \
    X(DL_ERR_PEER_CLOSED, "the server closed the connection too early") \
    X(DL_ERR_HTTP_MALFORMED_HEAD, "the server sent a malformed response") \
    X(DL_ERR_HTTP_BAD_CHUNK, "the server sent an unusable response") \
    X(DL_ERR_HTTP_UNEXPECTED_STATUS, "the server answered with an unexpected status") \
    X(DL_ERR_HTTP_REDIRECT, "redirect without a usable target") \
    X(DL_ERR_HTTP_CLIENT_ERROR, "the server refused the request (4xx status)") \
    X(DL_ERR_HTTP_SERVER_ERROR, "server error (5xx status)") \
    X(DL_ERR_HTTP_RANGE_IGNORED, "server ignored the byte range") \
    X(DL_ERR_HTTP_TOO_MANY_REDIRECTS, "too many redirects") \
    X(DL_ERR_HTTP_BAD_TRANSFER_CODING, "the server used a transfer coding other than chunked") \
    X(DL_ERR_HTTP_SWITCHING_PROTOCOLS, "the server switched to another protocol") \
    X(DL_ERR_HTTP_BAD_CONTENT_RANGE, "the server's partial answer does not say which bytes it holds") \
    X(DL_ERR_HTTP_RANGE_MISMATCH, "the server's partial answer starts at another byte than asked for") \
    X(DL_ERR_HTTP_TLS_TRUNCATED, "the secure connection ended without its closing record (file incomplete)") \
    X(DL_ERR_HTTP_CHUNK_EXTRAS_TOO_LONG, "the server sent too many chunk extensions or trailers") \
    X(DL_ERR_FTP_CONTROL_FAILED, "the FTP control connection failed") \
    X(DL_ERR_FTP_UNREADABLE_REPLY, "the FTP server sent a reply that cannot be read") \
    X(DL_ERR_FTP_NO_GREETING, "the FTP server did not greet") \
    X(DL_ERR_FTP_COMMAND_FAILED, "FTP command failed") \
    X(DL_ERR_FTP_CWD_REFUSED, "the FTP server refused to change to the folder") \
    X(DL_ERR_FTP_USER_REFUSED, "the FTP server refused the user name") \
    X(DL_ERR_FTP_LOGIN_FAILED, "FTP login failed") \
    X(DL_ERR_FTP_SIZE_REFUSED, "the FTP server cannot tell the file size") \
    X(DL_ERR_FTP_PASV_REFUSED, "the FTP server refused passive mode") \
    X(DL_ERR_FTP_DATA_FAILED, "FTP data connection failed") \
    X(DL_ERR_FTP_REST_REFUSED, "the FTP server cannot resume (REST refused)") \
    X(DL_ERR_FTP_TYPE_REFUSED, "the FTP server refused binary mode") \
    X(DL_ERR_FTP_COMMAND_FAILED_13, "FTP command failed") \
    X(DL_ERR_FTP_RETR_REFUSED, "the FTP server refused to send the file") \
    X(DL_ERR_FTP_COMMAND_FAILED_15, "FTP command failed") \
    X(DL_ERR_FTP_TRANSFER_FAILED, "the FTP server reported the transfer as failed") \
    X(DL_ERR_FTP_TOO_MANY_SESSIONS, "the FTP server has no session free for this client") \
    X(DL_ERR_HTTP_PROXY_BAD_HEAD, "the HTTP proxy sent a malformed response") \
    X(DL_ERR_HTTP_PROXY_SEND, "sending to the HTTP proxy failed") \
    X(DL_ERR_HTTP_PROXY_READ, "reading from the HTTP proxy failed") \
    X(DL_ERR_HTTP_PROXY_STATUS, "the HTTP proxy refused the connection") \
    X(DL_ERR_SOCKS4_SEND, "sending to the SOCKS4 proxy failed") \
    X(DL_ERR_SOCKS4_READ, "reading from the SOCKS4 proxy failed") \
    X(DL_ERR_SOCKS4_REJECTED, "the SOCKS4 proxy rejected the request") \
    X(DL_ERR_SOCKS4_NO_IDENT, "the SOCKS4 proxy cannot reach the identification service") \
    X(DL_ERR_SOCKS4_IDENT_MISMATCH, "the SOCKS4 proxy reports an identification mismatch") \
    X(DL_ERR_SOCKS4_UNKNOWN, "the SOCKS4 proxy sent an unknown reply") \
    X(DL_ERR_SOCKS5_GREETING_SEND, "sending to the SOCKS5 proxy failed") \
    X(DL_ERR_SOCKS5_METHOD_READ, "reading from the SOCKS5 proxy failed") \
    X(DL_ERR_SOCKS5_AUTH_SEND, "sending the login to the SOCKS5 proxy failed") \
    X(DL_ERR_SOCKS5_AUTH_READ, "reading the SOCKS5 login reply failed") \
    X(DL_ERR_SOCKS5_CONNECT_SEND, "sending the connect request to the SOCKS5 proxy failed") \
    X(DL_ERR_SOCKS5_CONNECT_READ, "reading the SOCKS5 connect reply failed") \
    X(DL_ERR_SOCKS5_NO_METHOD, "the SOCKS5 proxy offers no usable login method") \
    X(DL_ERR_SOCKS5_AUTH_REJECTED, "the SOCKS5 proxy rejected the login") \
    X(DL_ERR_SOCKS5_ADDRESS_TYPE, "the SOCKS5 proxy sent an unknown address type") \
    X(DL_ERR_SOCKS5_CONNECT_REFUSED, "the SOCKS5 proxy could not connect to the server") \
    X(DL_ERR_HTTP_PROXY_BODY, "the HTTP proxy sent a body with its answer to CONNECT") \
    X(DL_ERR_HTTP_PROXY_FORBIDDEN, "the HTTP proxy refused access (403)") \
    X(DL_ERR_HTTP_PROXY_LOGIN, "the HTTP proxy requires a login or refused it (407)") \
    X(DL_ERR_PROXY_HOST_NOT_FOUND, "the proxy's host name cannot be found") \
    X(DL_ERR_PROXY_LOOKUP_FAILED, "the proxy's host name cannot be looked up") \
    X(DL_ERR_PROXY_REFUSED, "the proxy refused the connection (nothing listens at its port)") \
    X(DL_ERR_PROXY_UNREACHABLE, "the proxy cannot be reached") \
    X(DL_ERR_PROXY_TIMED_OUT, "the proxy did not answer in time") \
    X(DL_ERR_INFLATE_INIT, "decompression cannot start") \
    X(DL_ERR_INFLATE, "the compressed data is damaged or cut off") \
    X(DL_ERR_TLS_CREDENTIALS, "TLS cannot be initialised") \
    X(DL_ERR_TLS_HANDSHAKE, "TLS handshake failed") \
    X(DL_ERR_TLS_SESSION, "TLS session setup failed") \
    X(DL_ERR_TLS_CLIENT_CERTIFICATE, "the server requires a client certificate") \
    X(DL_ERR_TLS_ENCRYPT, "TLS encryption failed") \
    X(DL_ERR_TLS_CERTIFICATE, "the server certificate cannot be verified") \
    X(DL_ERR_HOST_NOT_FOUND, "host not found") \
    X(DL_ERR_HOST_TRY_AGAIN, "host lookup failed temporarily") \
    X(DL_ERR_HOST_LOOKUP_FAILED, "host lookup failed") \
    X(DL_ERR_HOST_NO_ADDRESS, "the host has no address")

// One row of the table. Both views point into string literals, so an entry stays valid for the
// whole program and can be built in a constant expression.
struct TErrorEntry {
    // The public value itself; the static_assert in ErrorText.cpp requires it to differ from every
    // other entry's code.
    int32_t code;
    // Filled by #code, which stringizes the argument as written, so the entry holds
    // "DL_ERR_BAD_URL" rather than its number.
    std::string_view name;  // the DL_ERR_* name
    // The English text ErrorText returns and the Markdown table shows; two entries may share it.
    std::string_view text;
};

// Expanding ORV_ENGINE_ERRORS with ORV_ERROR_ENTRY turns each X(code, text) into {code, "code",
// text}, in list order. Inline constexpr gives every translation unit the one array, usable in
// static_assert and loops run at compile time.
inline constexpr TErrorEntry kErrorTable[] = {
#define ORV_ERROR_ENTRY(code, text) {code, #code, text},
    ORV_ENGINE_ERRORS(ORV_ERROR_ENTRY)
#undef ORV_ERROR_ENTRY
};

// A short English description of an engine code or errno value, followed by the detail last
// recorded for that code, if any (e.g. why a certificate was refused).
std::string ErrorText(int32_t code);
// Records the detail of the latest failure with code (any thread; no secrets, please).
void SetErrorDetail(int32_t code, const std::string& detail);

// The table as a Markdown document (docs/errors.md).
std::string ErrorTableMarkdown();

}  // namespace orv
