#pragma once
// What one download asks of the server. The application fills one through the interface; a
// task keeps its own copy, so later changes to the caller's request never reach it.
#include <cstdint>
#include <map>
#include <string>

namespace orv {

struct CDownloadRequest {
    std::string strUrl;
    std::string strUserName;  // server login: HTTP Basic, or the FTP user
    std::string strPassword;
    int32_t nMethod = 0;  // 1 POST, anything else GET
    std::string strRequestData;
    std::string strReferer;
    std::string strCookie;  // when empty the cookie store is consulted
    std::map<std::string, std::string> extraHeaders;

    bool operator==(const CDownloadRequest&) const = default;
};

}  // namespace orv
