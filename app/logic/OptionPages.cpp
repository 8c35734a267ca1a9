/*
 * Moves option values between the options record and the fields of three pages. Each page type is
 * filled by From, shown through Texts or PortText, checked by Read when the page is left, and
 * copied back by WriteBack. Read changes only the page members, so the options record changes only
 * through WriteBack.
 */
#include "OptionPages.h"

#include "NumberField.h"

namespace orv {

// The position in this list is the proxy type code, and Read treats code 0 as no proxy, so NOPROXY
// must stay first.
const std::array<const char16_t*, 4> kProxyTypeNames = {u"NOPROXY", u"SOCKS4", u"SOCKS5",
                                                         u"HTTP"};

TDownloadPageMembers TDownloadPageMembers::From(const TOption& option) {
    TDownloadPageMembers members;
    members.values[MaxSpeed] = static_cast<uint32_t>(option.nMaxSpeed);
    members.values[BufferSize] = KilobytesFromBytes(option.nBufferSize);
    members.values[RetryTimes] = static_cast<uint32_t>(option.nRetryTimes);
    members.values[RetryInterval] = static_cast<uint32_t>(option.nRetryInterval);
    return members;
}

void TDownloadPageMembers::WriteBack(TOption& option) const {
    option.nMaxSpeed = ClampToInt32(values[MaxSpeed]);
    // Because From rounds down to whole KB, a buffer of 1535 bytes comes back as 1024 bytes after
    // one round through the page.
    option.nBufferSize = BytesFromKilobytes(values[BufferSize]);
    option.nRetryTimes = ClampToInt32(values[RetryTimes]);
    option.nRetryInterval = ClampToInt32(values[RetryInterval]);
}

std::array<std::u16string, TDownloadPageMembers::FieldCount> TDownloadPageMembers::Texts()
    const {
    std::array<std::u16string, FieldCount> texts;
    for (int field = 0; field < FieldCount; ++field)
        texts[field] = UnsignedFieldText(values[field]);
    return texts;
}

int TDownloadPageMembers::Read(const std::array<std::u16string, FieldCount>& texts) {
    for (int field = 0; field < FieldCount; ++field) {
        std::optional<uint32_t> value = ParseUnsignedField(texts[field]);
        // Fields before the failing one keep their new values: with RetryTimes holding "abc",
        // MaxSpeed and BufferSize are taken and 2 is returned.
        if (!value)
            return field;
        values[field] = *value;
    }
    return FieldCount;
}

TNetworkPageMembers TNetworkPageMembers::From(const TOption& option) {
    TNetworkPageMembers members;
    members.nProxyType = option.nProxyType;
    members.strProxyServer = option.strProxyServer;
    members.nProxyPort = option.nProxyPort;
    members.strProxyUser = option.strProxyUser;
    members.strProxyPassword = option.strProxyPassword;
    return members;
}

void TNetworkPageMembers::WriteBack(TOption& option) const {
    option.nProxyType = nProxyType;
    option.strProxyServer = strProxyServer;
    option.nProxyPort = nProxyPort;
    option.strProxyUser = strProxyUser;
    option.strProxyPassword = strProxyPassword;
}

std::u16string TNetworkPageMembers::PortText() const { return UnsignedFieldText(nProxyPort); }

TNetworkPageMembers::TProblem TNetworkPageMembers::Read(int32_t proxyType,
                                                      const std::u16string& server,
                                                      const std::u16string& port,
                                                      const std::u16string& user,
                                                      const std::u16string& password) {
    // The list position is taken before the checks, so it sticks even when the page stays open.
    nProxyType = proxyType;
    // A proxy without a server, or on a port that cannot exist, would make every download
    // fail later with an error that does not point here.
    const bool proxy = proxyType != 0;
    const std::u16string host = TrimBlanks(server);
    // The server is checked before the port, so with both wrong Server is reported, the first in
    // page order.
    if (proxy && host.empty())
        return Server;
    // Without a proxy the port may be 0; with one it must be 1 to 65535.
    const std::optional<uint16_t> number = ParsePortField(port, proxy);
    if (!number)
        return Port;
    strProxyServer = host;
    nProxyPort = *number;
    strProxyUser = user;
    strProxyPassword = password;
    return None;
}

std::u16string TNetworkPageMembers::ProblemText(TProblem problem) {
    switch (problem) {
    case None:
        return {};
    case Server:
        return u"Proxy Server: enter the proxy's name or address, or choose NOPROXY.";
    case Port:
        return u"Proxy Port: enter a whole number from 1 to 65535, digits only.";
    }
    // Reached only for a value outside the enumeration.
    return {};
}

THttpFtpPageMembers THttpFtpPageMembers::From(const TOption& option) {
    // Aggregate order: user agent, FTP user, FTP password.
    return {option.strUserAgent, option.strFtpUser, option.strFtpPassword};
}

void THttpFtpPageMembers::WriteBack(TOption& option) const {
    option.strUserAgent = strUserAgent;
    option.strFtpUser = strFtpUser;
    option.strFtpPassword = strFtpPassword;
}

std::u16string UnsignedFieldProblemText() {
    return u"Enter a whole number from 0 to 4294967295, digits only.";
}

}  // namespace orv
