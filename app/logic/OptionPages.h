#pragma once
// The members of the three option pages: filled from a copy of the options, read back from
// the fields when a page is left (with the check that may keep the page open), and written
// back into the copy when the sheet closes.
#include <array>
#include <cstdint>
#include <string>

#include "model/Option.h"

namespace orv {

// The proxy list, in the order of the engine's proxy type codes.
extern const std::array<const char16_t*, 4> kProxyTypeNames;

// "Download": speed in KB/S, buffer in KB, retry count, retry interval in seconds.
struct TDownloadPageMembers {
    enum TField { MaxSpeed, BufferSize, RetryTimes, RetryInterval, FieldCount };
    std::array<uint32_t, FieldCount> values{};

    static TDownloadPageMembers From(const TOption& option);
    void WriteBack(TOption& option) const;  // the buffer size goes back as KB x 1024
    std::array<std::u16string, FieldCount> Texts() const;
    // Reads the fields in order; returns the first field that is not an unsigned number
    // (the fields before it are taken), or FieldCount when all were taken.
    int Read(const std::array<std::u16string, FieldCount>& texts);
};

// "Network": proxy type (list position), server, port, user name, password.
struct TNetworkPageMembers {
    // The field that keeps the page open, in the order of the page.
    enum TProblem { None, Server, Port };

    int32_t nProxyType = 0;
    std::u16string strProxyServer;
    uint16_t nProxyPort = 0;
    std::u16string strProxyUser;
    std::u16string strProxyPassword;

    static TNetworkPageMembers From(const TOption& option);
    void WriteBack(TOption& option) const;
    std::u16string PortText() const;
    // Takes the fields. A proxy (any type but NOPROXY) needs a server and a port from 1 to
    // 65535; the port is 0 to 65535 in any case, never cut to fit. A problem keeps the page
    // open and takes nothing but the list position; the server is taken without the blanks
    // around it.
    TProblem Read(int32_t proxyType, const std::u16string& server, const std::u16string& port,
                  const std::u16string& user, const std::u16string& password);
    // The sentence shown for a problem, naming its field; empty for None.
    static std::u16string ProblemText(TProblem problem);
};

// "HTTP/FTP": user agent and FTP login, taken as they are.
struct THttpFtpPageMembers {
    std::u16string strUserAgent;
    std::u16string strFtpUser;
    std::u16string strFtpPassword;

    static THttpFtpPageMembers From(const TOption& option);
    void WriteBack(TOption& option) const;
};

// Shown beside a number field of the pages that holds something else.
std::u16string UnsignedFieldProblemText();

}  // namespace orv
