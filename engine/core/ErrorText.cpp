#include "core/ErrorText.h"

#include <cstring>
#include <mutex>
#include <unordered_map>

namespace orv {

namespace {

const std::unordered_map<int32_t, const char*>& EngineTexts() {
    static const std::unordered_map<int32_t, const char*> texts = {
        {0, "no error"},
        {10001001, "unknown task"},
        {10001004, "the state file cannot be read"},
        {10001005, "the state file is damaged"},
        {10001006, "the temporary data file of the download is missing"},
        {10001009, "the server sent a line or head that is too long"},
        {10001010, "the address cannot be parsed"},
        {10001012, "unsupported protocol"},
        {10001013, "the server reported a different file size"},
        {10001014, "the state file is a link or not a regular file"},
        {10001015, "the temporary data file is a link or not a regular file"},
        {10001016, "the state file names a temporary data file other than its own"},
        {10001020, "the file on the server kept changing during the download"},
        {10002001, "the engine cannot be initialised"},
        {10002003, "sending over the secure connection failed"},
        {10002004, "receiving over the secure connection failed"},
        {10002009, "the server closed the connection too early"},
        {10003001, "the server sent a malformed response"},
        {10003002, "the server sent an unusable response"},
        {10003003, "the server answered with an unexpected status"},
        {10003004, "redirect without a usable target"},
        {10003005, "the server refused the request (4xx status)"},
        {10003006, "server error (5xx status)"},
        {10003007, "server ignored the byte range"},
        {10003008, "too many redirects"},
        {10003009, "the server used a transfer coding other than chunked"},
        {10003010, "the server switched to another protocol"},
        {10003011, "the server's partial answer does not say which bytes it holds"},
        {10003012, "the server's partial answer starts at another byte than asked for"},
        {10003013, "the secure connection ended without its closing record (file incomplete)"},
        {10003014, "the server sent too many chunk extensions or trailers"},
        {10004001, "the FTP control connection failed"},
        {10004002, "the FTP server sent a reply that cannot be read"},
        {10004003, "the FTP server did not greet"},
        {10004004, "FTP command failed"},
        {10004005, "the FTP server refused to change to the folder"},
        {10004006, "the FTP server refused the user name"},
        {10004007, "FTP login failed"},
        {10004008, "the FTP server cannot tell the file size"},
        {10004009, "the FTP server refused passive mode"},
        {10004010, "FTP data connection failed"},
        {10004011, "the FTP server cannot resume (REST refused)"},
        {10004012, "the FTP server refused binary mode"},
        {10004013, "FTP command failed"},
        {10004014, "the FTP server refused to send the file"},
        {10004015, "FTP command failed"},
        {10004016, "the FTP server reported the transfer as failed"},
        {10005003, "the HTTP proxy sent a malformed response"},
        {10005004, "sending to the HTTP proxy failed"},
        {10005005, "reading from the HTTP proxy failed"},
        {10005006, "the HTTP proxy refused the connection"},
        {10005007, "sending to the SOCKS4 proxy failed"},
        {10005008, "reading from the SOCKS4 proxy failed"},
        {10005009, "the SOCKS4 proxy rejected the request"},
        {10005010, "the SOCKS4 proxy cannot reach the identification service"},
        {10005011, "the SOCKS4 proxy reports an identification mismatch"},
        {10005012, "the SOCKS4 proxy sent an unknown reply"},
        {10005013, "sending to the SOCKS5 proxy failed"},
        {10005014, "reading from the SOCKS5 proxy failed"},
        {10005015, "sending the login to the SOCKS5 proxy failed"},
        {10005016, "reading the SOCKS5 login reply failed"},
        {10005017, "sending the connect request to the SOCKS5 proxy failed"},
        {10005018, "reading the SOCKS5 connect reply failed"},
        {10005019, "the SOCKS5 proxy offers no usable login method"},
        {10005020, "the SOCKS5 proxy rejected the login"},
        {10005021, "the SOCKS5 proxy sent an unknown address type"},
        {10005022, "the SOCKS5 proxy could not connect to the server"},
        {10005023, "the HTTP proxy sent a body with its answer to CONNECT"},
        {10005025, "the HTTP proxy refused access (403)"},
        {10005026, "the HTTP proxy requires a login or refused it (407)"},
        {10006001, "decompression cannot start"},
        {10006002, "the compressed data is damaged or cut off"},
        {10007007, "TLS cannot be initialised"},
        {10007008, "TLS handshake failed"},
        {10007009, "TLS session setup failed"},
        {10007010, "the server requires a client certificate"},
        {10007011, "TLS encryption failed"},
        {10007012, "the server certificate cannot be verified"},
        {11001, "host not found"},
        {11002, "host lookup failed temporarily"},
        {11003, "host lookup failed"},
        {11004, "the host has no address"},
    };
    return texts;
}

std::string LowerFirst(std::string text) {
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

}  // namespace

namespace {
std::mutex g_detailMutex;
std::unordered_map<int32_t, std::string> g_details;  // guarded by g_detailMutex
}  // namespace

void SetErrorDetail(int32_t code, const std::string& detail) {
    std::lock_guard<std::mutex> hold(g_detailMutex);
    g_details[code] = detail;
}

std::string ErrorText(int32_t code) {
    const auto& texts = EngineTexts();
    auto it = texts.find(code);
    if (it != texts.end()) {
        std::string text = it->second;
        std::lock_guard<std::mutex> hold(g_detailMutex);
        auto detail = g_details.find(code);
        if (detail != g_details.end() && !detail->second.empty()) text += ": " + detail->second;
        return text;
    }
    if (code > 0 && code < 4096) {
        char buffer[256];
        const char* text = strerror_r(code, buffer, sizeof buffer);
        if (text != nullptr && std::strncmp(text, "Unknown error", 13) != 0)
            return LowerFirst(text);
    }
    return "unknown error";
}

}  // namespace orv
