#include "Option.h"

#include <algorithm>

#include "ArchiveFile.h"
#include "ArchiveStream.h"

namespace orv {

namespace {

constexpr unsigned kOptionClass = 0;

// The product in 64 bits, clamped to the largest limit the engine takes: a 32-bit product
// would wrap, and 4194304 KB/s would become 0, which the engine reads as "no limit". A
// negative field stays negative, which the engine ignores, as it always did.
int32_t SpeedLimitBytes(int32_t kilobytes) {
    if (kilobytes < 0) return -1;
    return static_cast<int32_t>(std::min<int64_t>(int64_t{kilobytes} * 1024, INT32_MAX));
}

}  // namespace

void ApplyOptions(const TOption& option, IDownloadEngine& engine) {
    engine.SetSpeedLimit(SpeedLimitBytes(option.nMaxSpeed));
    engine.SetBufferSize(option.nBufferSize);
    engine.SetRetryTimes(option.nRetryTimes);
    engine.SetRetryInterval(option.nRetryInterval);
    engine.SetProxy(option.nProxyType, option.strProxyServer, option.nProxyPort);
    engine.SetProxyAuth(option.strProxyUser, option.strProxyPassword);
    if (!option.strUserAgent.empty())
        engine.SetUserAgent(option.strUserAgent);
    if (!option.strFtpUser.empty())
        engine.SetFtpUserName(option.strFtpUser);
    if (!option.strFtpPassword.empty())
        engine.SetFtpPassword(option.strFtpPassword);
}

std::string EncodeOption(const TOption& option) {
    CArchiveWriter writer;
    writer.ClassPreamble(kOptionClass, false);
    writer.I32(option.nMaxSpeed);
    writer.I32(option.nBufferSize);
    writer.I32(option.nRetryTimes);
    writer.I32(option.nRetryInterval);
    writer.I32(option.nProxyType);
    writer.WideString(option.strProxyServer);
    writer.U16(option.nProxyPort);
    writer.WideString(option.strProxyUser);
    writer.WideString(option.strProxyPassword);
    writer.WideString(option.strUserAgent);
    writer.WideString(option.strFtpUser);
    writer.WideString(option.strFtpPassword);
    return writer.Stream();
}

bool DecodeOption(std::string_view stream, TOption& option) {
    CArchiveReader reader(stream);
    // Each read stops at the first fault and leaves its field alone, so the fields before a
    // fault are kept and the rest untouched.
    return reader.Header() && reader.ClassPreamble(kOptionClass, false) &&
           reader.I32(option.nMaxSpeed) && reader.I32(option.nBufferSize) &&
           reader.I32(option.nRetryTimes) && reader.I32(option.nRetryInterval) &&
           reader.I32(option.nProxyType) && reader.WideString(option.strProxyServer) &&
           reader.U16(option.nProxyPort) && reader.WideString(option.strProxyUser) &&
           reader.WideString(option.strProxyPassword) &&
           reader.WideString(option.strUserAgent) && reader.WideString(option.strFtpUser) &&
           reader.WideString(option.strFtpPassword);
}

bool LoadOptions(const std::filesystem::path& file, TOption& option, IDownloadEngine& engine) {
    std::string stream;
    if (!ReadArchiveFile(file, stream) || !DecodeOption(stream, option))
        return false;
    ApplyOptions(option, engine);
    return true;
}

bool SaveOptions(const std::filesystem::path& file, const TOption& option) {
    return WriteArchiveFile(file, EncodeOption(option));
}

}  // namespace orv
