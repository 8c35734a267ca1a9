#pragma once
// Engine-wide settings written by the application through the Dl setters and read by the
// network thread whenever it needs a value, so a change applies to connections opened later.
#include <cstdint>
#include <string>

#include "core/Lock.h"

namespace orv {

class CGlobalSettings {
public:
    static constexpr const char* kDefaultUserAgent =
        "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322; .NET CLR "
        "2.0.50727)";

    void SetUserAgent(std::string value);
    void SetFtpUserName(std::string value);
    void SetFtpPassword(std::string value);
    void SetRetryTimes(int32_t value);
    void SetRetryInterval(int32_t seconds);
    // Negative: ignored. 0: no limit (stored as -1). DlSetSpeedLimit also re-sizes the
    // engine-wide limiter (io/SpeedLimiter.h).
    void SetSpeedLimit(int32_t bytesPerSecond);
    void SetBufferSize(int32_t bytes);
    void SetCookieFile(std::string path);
    void SetTlsOptions(bool verify, std::string caFile);
    // A connection that receives nothing for this long while it waits for the server fails
    // (and is retried), instead of hanging for ever. Milliseconds; 60 s by default.
    void SetStallTimeout(int32_t milliseconds);
    // A connection whose body moves fewer than `bytes` in `seconds` fails with ETIMEDOUT (and
    // is retried): a trickle holds a connection as surely as silence. The first window starts
    // with the connection, so a head that does not come within it fails too. 0 for either
    // turns the check off; a negative value leaves the setting as it is. 1024 bytes in 60 s
    // by default.
    void SetLowestSpeedLimit(int32_t bytes, int32_t seconds);
    // Whether a completed download's file is synced to disk before it counts as complete (and
    // its folder after the rename). Off by default: the system writes it back in its own time.
    void SetSyncOnComplete(bool on);

    std::string GetUserAgent();
    std::string GetFtpUserName();
    std::string GetFtpPassword();
    int32_t GetRetryTimes();
    int32_t GetRetryInterval();
    int32_t GetSpeedLimit();
    int32_t GetBufferSize();
    std::string GetCookieFile();
    bool GetTlsVerify();
    std::string GetTlsCaFile();
    int32_t GetStallTimeout();
    struct TLowestSpeed {
        int32_t bytes;
        int32_t seconds;
    };
    TLowestSpeed GetLowestSpeedLimit();
    bool GetSyncOnComplete();

    // Back to the values of a fresh process (tests only).
    void ResetForTesting();

private:
    CLock m_lock;
    std::string m_userAgent = kDefaultUserAgent;
    std::string m_ftpUserName = "anonymous";
    std::string m_ftpPassword = "user@example.com";
    int32_t m_retryTimes = 10;
    int32_t m_retryInterval = 5;
    int32_t m_speedLimit = 0;
    int32_t m_bufferSize = 262144;
    std::string m_cookieFile;
    bool m_tlsVerify = true;
    std::string m_tlsCaFile;
    int32_t m_stallTimeout = 60000;
    TLowestSpeed m_lowestSpeed{1024, 60};
    bool m_syncOnComplete = false;
};

}  // namespace orv
