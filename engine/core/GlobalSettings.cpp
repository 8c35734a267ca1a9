/*
 * Holds the engine-wide settings behind one CLock. Each setter or getter takes the lock for one
 * field, or for one paired setting such as the TLS options or the lowest-speed pair, and moves
 * values in or copies them out. Two small templates do the locking for the single-field cases. A
 * few setters check their input first and return unchanged on negative values. ResetForTesting
 * restores every field under one holding of the lock.
 */
#include "core/GlobalSettings.h"

#include <utility>


namespace orv {

namespace {
template <typename T>
T Read(CLock& lock, const T& field) {
    // The returned copy is made before the holder's destructor runs, so the field is read under
    // the lock.
    CLockHolder hold(lock);
    return field;
}
template <typename T>
void Write(CLock& lock, T& field, T value) {
    CLockHolder hold(lock);
    field = std::move(value);
}
}  // namespace

void CGlobalSettings::SetUserAgent(std::string v) { Write(m_lock, m_userAgent, std::move(v)); }
void CGlobalSettings::SetFtpUserName(std::string v) { Write(m_lock, m_ftpUserName, std::move(v)); }
void CGlobalSettings::SetFtpPassword(std::string v) { Write(m_lock, m_ftpPassword, std::move(v)); }
void CGlobalSettings::SetRetryTimes(int32_t v) { Write(m_lock, m_retryTimes, v); }
void CGlobalSettings::SetRetryInterval(int32_t v) { Write(m_lock, m_retryInterval, v); }
void CGlobalSettings::SetBufferSize(int32_t v) { Write(m_lock, m_bufferSize, v); }
void CGlobalSettings::SetCookieFile(std::string v) { Write(m_lock, m_cookieFile, std::move(v)); }

// Both fields change within one holding of the lock, but the getters still read them in two
// separate steps.
void CGlobalSettings::SetTlsOptions(bool verify, std::string caFile) {
    CLockHolder hold(m_lock);
    m_tlsVerify = verify;
    m_tlsCaFile = std::move(caFile);
}

void CGlobalSettings::SetSpeedLimit(int32_t bytesPerSecond) {
    // A negative rate returns with the old limit kept: SetSpeedLimit(-5) changes nothing.
    if (bytesPerSecond < 0) return;
    // Zero is stored as -1, so after SetSpeedLimit(0) GetSpeedLimit returns -1, while 4096 is
    // stored as 4096.
    const int32_t stored = bytesPerSecond == 0 ? -1 : bytesPerSecond;
    Write(m_lock, m_speedLimit, stored);
}

std::string CGlobalSettings::GetUserAgent() { return Read(m_lock, m_userAgent); }
std::string CGlobalSettings::GetFtpUserName() { return Read(m_lock, m_ftpUserName); }
std::string CGlobalSettings::GetFtpPassword() { return Read(m_lock, m_ftpPassword); }
int32_t CGlobalSettings::GetRetryTimes() { return Read(m_lock, m_retryTimes); }
int32_t CGlobalSettings::GetRetryInterval() { return Read(m_lock, m_retryInterval); }
int32_t CGlobalSettings::GetSpeedLimit() { return Read(m_lock, m_speedLimit); }
int32_t CGlobalSettings::GetBufferSize() { return Read(m_lock, m_bufferSize); }
std::string CGlobalSettings::GetCookieFile() { return Read(m_lock, m_cookieFile); }
bool CGlobalSettings::GetTlsVerify() { return Read(m_lock, m_tlsVerify); }
std::string CGlobalSettings::GetTlsCaFile() { return Read(m_lock, m_tlsCaFile); }
int32_t CGlobalSettings::GetStallTimeout() { return Read(m_lock, m_stallTimeout); }
void CGlobalSettings::SetStallTimeout(int32_t ms) { Write(m_lock, m_stallTimeout, ms); }

void CGlobalSettings::SetLowestSpeedLimit(int32_t bytes, int32_t seconds) {
    // A negative value in either argument leaves the whole pair unchanged; zeros are stored as
    // given.
    if (bytes < 0 || seconds < 0) return;
    // The pair is one field written in one step, so GetLowestSpeedLimit never pairs the bytes of
    // one call with the seconds of another.
    Write(m_lock, m_lowestSpeed, TLowestSpeed{bytes, seconds});
}

CGlobalSettings::TLowestSpeed CGlobalSettings::GetLowestSpeedLimit() {
    return Read(m_lock, m_lowestSpeed);
}

void CGlobalSettings::SetSyncOnComplete(bool on) { Write(m_lock, m_syncOnComplete, on); }
bool CGlobalSettings::GetSyncOnComplete() { return Read(m_lock, m_syncOnComplete); }

// The lock is held through every assignment, so no getter sees a mix of old and reset values.
void CGlobalSettings::ResetForTesting() {
    CLockHolder hold(m_lock);
    m_userAgent = kDefaultUserAgent;
    m_ftpUserName = "anonymous";
    m_ftpPassword = "user@example.com";
    m_retryTimes = 10;
    m_retryInterval = 5;
    m_speedLimit = 0;
    m_bufferSize = 262144;
    m_cookieFile.clear();
    m_tlsVerify = true;
    m_tlsCaFile.clear();
    m_stallTimeout = 60000;
    m_lowestSpeed = TLowestSpeed{1024, 60};
    m_syncOnComplete = false;
}

}  // namespace orv
