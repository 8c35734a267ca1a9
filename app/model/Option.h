#pragma once
// TOption: the engine-wide settings the user can change, and the config file that keeps them.
//
// Config file layout (an archive stream, see ArchiveStream.h): header, then TOption as class 0
// (preamble 0 0), then the fields in declaration order: five i32, the proxy server, the port
// as u16, then five wide strings. The defaults make a 117-byte stream.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "IDownloadEngine.h"

namespace orv {

struct TOption {
    int32_t nMaxSpeed = 0;  // KB (1024 bytes) per second; 0 means no limit
    int32_t nBufferSize = 262144;  // bytes
    int32_t nRetryTimes = 10;
    int32_t nRetryInterval = 5;  // seconds
    int32_t nProxyType = 0;  // 0 none, 1 SOCKS4, 2 SOCKS5, 3 HTTP
    std::u16string strProxyServer;
    uint16_t nProxyPort = 0;
    std::u16string strProxyUser;
    std::u16string strProxyPassword;
    std::u16string strUserAgent;  // empty: the engine keeps its own
    std::u16string strFtpUser = u"anonymous";
    std::u16string strFtpPassword = u"anonpw1@";

    bool operator==(const TOption&) const = default;
};

// Passes the options to the engine, in this order: speed limit (nMaxSpeed * 1024, clamped to
// 2147483647 bytes per second; a negative field is passed as -1, which the engine ignores),
// buffer size, retry times, retry interval, proxy, proxy login; then user agent, FTP user and
// FTP password, each only when not empty.
void ApplyOptions(const TOption& option, IDownloadEngine& engine);

// The archive stream of one record (before newline translation).
std::string EncodeOption(const TOption& option);

// Reads a record from an archive stream into `option`. Fields read before a fault keep their
// new values, the rest keep theirs. True only when the whole record was read.
bool DecodeOption(std::string_view stream, TOption& option);

// Reads the config file into `option` (as DecodeOption) and applies it only when the whole
// record was read. A missing or malformed file changes nothing in the engine. Returns whether
// the options were applied.
bool LoadOptions(const std::filesystem::path& file, TOption& option, IDownloadEngine& engine);

// Replaces the config file with `option` (atomically, mode 0600). Returns false when it
// could not be written; callers may ignore that.
bool SaveOptions(const std::filesystem::path& file, const TOption& option);

}  // namespace orv
