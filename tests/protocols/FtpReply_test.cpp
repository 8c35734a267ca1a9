// FTP reply lines, the passive-mode address, the SIZE answer, and the login a connection uses.
#include <gtest/gtest.h>

#include "api/EngineInstances.h"
#include "core/GlobalSettings.h"
#include "protocols/FtpClient.h"
#include "protocols/FtpReply.h"

namespace orv {
namespace {

// One reply line and its expected reading; `code` and `text` are checked only when `hasCode`
// holds.
struct TLineCase {
    const char* line;
    bool hasCode;
    int32_t code;
    bool isFinal;
    const char* text;
};

// A code needs three digits and a fourth character: "220" alone and "22" have none, while "123 "
// has one. A space makes the line final, with the text after the space. Any other fourth character
// leaves the line not final, and that character stays in the text ("-Welcome").
TEST(FtpReplyLine, ReadsCodeFinalityAndText) {
    const TLineCase cases[] = {
        {"220 Service ready\r\n", true, 220, true, "Service ready"},
        {"220-Welcome\r\n", true, 220, false, "-Welcome"},
        {"213 1234\n", true, 213, true, "1234"},
        {"123 ", true, 123, true, ""},
        {"200\r\n", true, 200, false, ""},  // no space after the code: not the last line
        {"  indented free text\r\n", false, 0, false, ""},
        {"free text 230 inside\r\n", false, 0, false, ""},
        {"22\r\n", false, 0, false, ""},
        {"220", false, 0, false, ""},
        {"", false, 0, false, ""},
        {"2x0 odd\r\n", false, 0, false, ""},
    };
    for (const TLineCase& c : cases) {
        const TFtpReplyLine reply = ParseFtpReplyLine(c.line);
        EXPECT_EQ(reply.hasCode, c.hasCode) << c.line;
        EXPECT_EQ(reply.isFinal, c.isFinal) << c.line;
        if (c.hasCode) {
            EXPECT_EQ(reply.code, c.code) << c.line;
            EXPECT_EQ(reply.text, c.text) << c.line;
        }
    }
}

// A PASV reply line and the host and port expected from it; both are checked only when `ok` holds.
struct TPasvCase {
    const char* line;
    bool ok;
    const char* host;
    uint16_t port;
};

// The six numbers are found anywhere after the code, with or without parentheses, and the port is
// p5 * 256 + p6: 19 * 256 + 137 = 5001, 4 * 256 + 1 = 1025. Fewer than six numbers, a byte above
// 255, port 0, a number that overflows and a separator other than a comma are refused. A missing
// ")" is accepted (5 * 256 + 6 = 1286).
TEST(FtpPassiveReply, ReadsSixNumbers) {
    const TPasvCase cases[] = {
        {"227 Entering Passive Mode (10,0,0,5,19,137)\r\n", true, "10.0.0.5", 5001},
        {"227 =127,0,0,1,4,1 and more", true, "127.0.0.1", 1025},
        {"227 Entering Passive Mode 1,2,3,4,0,21.", true, "1.2.3.4", 21},
        {"227 (1,2,3,4,,7)", true, "1.2.3.4", 7},  // an empty number reads 0
        {"227 (1,2,3,4,5)", false, "", 0},
        {"227 (1,2,3,4,5,6", true, "1.2.3.4", 1286},
        {"227 ()", false, "", 0},
        {"227", false, "", 0},
        {"227 (1,2,3,4,256,1)", false, "", 0},
        {"227 (1,2,3,4,0,0)", false, "", 0},
        {"227 (99999999999999999999,0,0,1,1,1)", false, "", 0},
        {"227 (1;2;3;4;5;6)", false, "", 0},
    };
    for (const TPasvCase& c : cases) {
        TFtpPassiveAddress address;
        EXPECT_EQ(ParseFtpPassiveReply(c.line, address), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(address.host, c.host) << c.line;
        EXPECT_EQ(address.port, c.port) << c.line;
    }
}

// The name is the text between the first quote and its closing quote, and a doubled quote inside
// reads as one quote. An unclosed quote, an empty name and a line without quotes are refused.
TEST(FtpDirectoryReply, ReadsTheQuotedName) {
    const struct {
        const char* line;
        bool ok;
        const char* directory;
    } cases[] = {
        {"257 \"/\" is the current directory", true, "/"},
        {"257 \"/home/ann\"", true, "/home/ann"},
        {"257 \"/a \"\"quoted\"\" b\" is current", true, "/a \"quoted\" b"},
        {"257 \"/with space/\"\r\n", true, "/with space/"},
        {"257 /no/quotes", false, ""},
        {"257 \"/never closed", false, ""},
        {"257 \"\" empty", false, ""},
        {"257", false, ""},
    };
    for (const auto& c : cases) {
        std::string directory;
        EXPECT_EQ(ParseFtpDirectoryReply(c.line, directory), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(directory, c.directory) << c.line;
        }
    }
}

// Digits with an optional sign are read: "+" is accepted, and "-" only when the value is zero.
// Values up to INT64_MAX are read; one past it overflows and is refused.
TEST(FtpSize, AcceptsDigitsOnly) {
    const struct {
        const char* text;
        bool ok;
        int64_t size;
    } cases[] = {
        {"1234", true, 1234}, {"+5", true, 5}, {"0", true, 0}, {"-0", true, 0},
        {"-5", false, 0}, {"", false, 0}, {"+", false, 0}, {"12a", false, 0},
        {"1 2", false, 0}, {"9223372036854775807", true, INT64_MAX},
        {"9223372036854775808", false, 0},
    };
    for (const auto& c : cases) {
        int64_t size = -1;
        EXPECT_EQ(ParseFtpSize(c.text, size), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.text;
        }
    }
}

// Inside the parentheses the same non-digit delimiter must appear three times, then the port, then
// the delimiter again. A port must be 1 to 65535, and a field with an address is refused.
TEST(FtpExtendedPassiveReply, ReadsOnlyTheWellFormedPort) {
    const struct {
        const char* line;
        bool ok;
        uint16_t port;
    } cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)\r\n", true, 6446},
        {"229 (!!!1!)", true, 1},
        {"229 Extended (###65535#) and more text", true, 65535},
        {"229-(|||21|)", true, 21},
        {"229 (|||65536|)", false, 0},
        {"229 (|||99999999999999999999|)", false, 0},
        {"229 (|||0|)", false, 0},
        {"229 (||||)", false, 0},
        {"229 (|||6446)", false, 0},
        {"229 (|||6446|", false, 0},
        {"229 (|!|6446|)", false, 0},
        {"229 (11164461)", false, 0},  // a digit cannot delimit
        {"229 (   6446 )", false, 0},
        {"229 (|1|::1|6446|)", false, 0},  // an address is never taken
        {"229 |||6446|", false, 0},
        {"229 (", false, 0},
        {"229", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        // The value 7 marks that a refused line leaves `port` untouched.
        uint16_t port = 7;
        EXPECT_EQ(ParseFtpExtendedPassiveReply(c.line, port), c.ok) << c.line;
        EXPECT_EQ(port, c.ok ? c.port : 7) << c.line;
    }
}

// Settings are reset before and after each test, because tests here change the global FTP user
// name and password.
class FtpLogin : public testing::Test {
protected:
    void SetUp() override { GlobalSettings().ResetForTesting(); }
    void TearDown() override { GlobalSettings().ResetForTesting(); }

    // The global user name and password are passed in as defaults. The result is the user name and
    // password FtpLoginUrl writes into the parsed URL.
    static std::pair<std::string, std::string> Login(const std::string& url,
                                                     const std::string& user = "",
                                                     const std::string& password = "") {
        CDownloadRequest request;
        request.strUrl = url;
        request.strUserName = user;
        request.strPassword = password;
        CUrl parsed;
        EXPECT_TRUE(FtpLoginUrl(request, GlobalSettings().GetFtpUserName(),
                                GlobalSettings().GetFtpPassword(), parsed))
            << url;
        return {parsed.UserName, parsed.Password};
    }
};

// The request's own user name and password come first, then those in the URL, then the global
// defaults. Each source is taken field by field and percent-decoded, so "r%40x" becomes "r@x" and
// "q%20r" becomes "q r".
TEST_F(FtpLogin, RequestThenUrlThenGlobalDefaults) {
    using P = std::pair<std::string, std::string>;
    EXPECT_EQ(Login("ftp://h/pub/a.zip"), P("anonymous", "user@example.com"));
    EXPECT_EQ(Login("ftp://u@h/a.zip"), P("u", "user@example.com"));
    EXPECT_EQ(Login("ftp://u:p%40w@h/a.zip"), P("u", "p@w"));
    EXPECT_EQ(Login("ftp://u:p@h/a.zip", "r%40x"), P("r@x", "p"));
    EXPECT_EQ(Login("ftp://u:p@h/a.zip", "", "q%20r"), P("u", "q r"));
    EXPECT_EQ(Login("ftp://h/a.zip", "", "secret"), P("anonymous", "secret"));
}

// The changed global login reaches a URL built after the change, and it replaces "anonymous".
TEST_F(FtpLogin, GlobalLoginAppliesToLaterConnections) {
    GlobalSettings().SetFtpUserName("mirror");
    GlobalSettings().SetFtpPassword("pw");
    EXPECT_EQ(Login("ftp://h/a.zip"), std::make_pair(std::string("mirror"), std::string("pw")));
}

// A URL that cannot be parsed makes FtpLoginUrl return false, whatever defaults are given.
TEST_F(FtpLogin, UnparsableUrlGivesNoClient) {
    CDownloadRequest request;
    request.strUrl = "not a url";
    CUrl url;
    EXPECT_FALSE(FtpLoginUrl(request, "anonymous", "", url));
}

}  // namespace
}  // namespace orv
