// What orvanth-get prints: failures name the code and its meaning, and never a secret.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/Downloads.h"
#include "support/HttpTestServer.h"
#include "support/Processes.h"

namespace orv {
namespace {

const std::string kGet = std::string(ORVANTH_BINARY_DIR) + "/cli/orvanth-get";
using test::RunCommand;

TEST(OrvanthGetOutputTest, FailuresAreExplainedWithoutSecrets) {
    if (access(kGet.c_str(), X_OK) != 0) GTEST_SKIP() << "orvanth-get is not built";
    test::CHttpTestServer server;
    test::THttpRoute route;
    route.status = 404;
    route.reason = "Not Found";
    route.body = "none";
    server.SetRoute("/missing.bin", route);
    const std::string dir = "/tmp";
    struct Case {
        std::string args;
        std::string expected;
    } cases[] = {
        {"--user alice --password S3cretPw-1 --retries 0 " + server.Url("/missing.bin"),
         "error 10003005"},
        {"--proxy http://bob:Pr0xyPw-2@127.0.0.1:1/ --retries 0 " + server.Url("/missing.bin"),
         "error 10005029 (the proxy refused the connection"},
        {"--ftp-user carol --ftp-password FtpPw-3 --retries 0 ftp://127.0.0.1:1/x", "error 111"},
    };
    for (const Case& c : cases) {
        std::string output;
        const int status = RunCommand(kGet + " -d " + dir + " " + c.args, output);
        EXPECT_EQ(status, 1) << output;
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
        for (const char* secret : {"S3cretPw-1", "Pr0xyPw-2", "FtpPw-3"})
            EXPECT_EQ(output.find(secret), std::string::npos) << output;
    }
    // The server saw the login as HTTP Basic, as asked.
    bool sawAuthorization = false;
    for (const auto& request : server.Requests())
        sawAuthorization = sawAuthorization || request.raw.find("Authorization: Basic") != std::string::npos;
    EXPECT_TRUE(sawAuthorization);
}

// A name from Content-Disposition or a URL, in a summary, a failure or a usage error, reaches
// the terminal escaped: no ESC, BEL, CR or C1 byte from outside is ever printed.
TEST(OrvanthGetOutputTest, ServerAndUrlTextsArePrintedEscaped) {
    if (access(kGet.c_str(), X_OK) != 0) GTEST_SKIP() << "orvanth-get is not built";
    test::CHttpTestServer server;
    test::THttpRoute named;
    named.body = "data";
    named.fields = {{"Content-Disposition", "attachment; filename=\"a\x1b]0;t\x07\x1b[2Jb.txt\""}};
    server.SetRoute("/named", named);
    test::THttpRoute missing;
    missing.status = 404;
    missing.body = "none";
    server.SetRoute("/%1b%5b31m%07%c2%9bred", missing);
    char dir[] = "/tmp/orvanth-escape-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string cases[] = {
        "-d " + std::string(dir) + " " + server.Url("/named"),
        "-d " + std::string(dir) + " --retries 0 " + server.Url("/%1b%5b31m%07%c2%9bred"),
        "-d " + std::string(dir) + " --retries 0 'http://127.0.0.1:1/%1b%5b31m%0d%07'",
        "-d " + std::string(dir) + " '--bogus-\x1b[2J' http://h/",
        // A file in the way of the folder -d would make: named in the error.
        "-d '" + std::string(dir) + "/\x1b[2J/sub' http://h/",
    };
    FILE* inTheWay = std::fopen((std::string(dir) + "/\x1b[2J").c_str(), "w");
    ASSERT_NE(inTheWay, nullptr);
    std::fclose(inTheWay);
    for (const std::string& args : cases) {
        std::string output;
        RunCommand(kGet + " " + args, output);
        EXPECT_FALSE(output.empty()) << args;
        for (const char control : {'\x1b', '\x07', '\r', '\x9b'})
            EXPECT_EQ(output.find(control), std::string::npos) << args << ": " << output;
    }
    std::string cleanup;
    RunCommand("rm -rf " + std::string(dir), cleanup);
}

// The retry options as a user meets them: a missing file fails at once even with an hour
// between retries; a trickle is dropped at the lowest speed given, and not with the check off.
TEST(OrvanthGetOutputTest, RetryAndLowestSpeedOptions) {
    if (access(kGet.c_str(), X_OK) != 0) GTEST_SKIP() << "orvanth-get is not built";
    test::CHttpTestServer server;
    test::THttpRoute missing;
    missing.status = 404;
    missing.reason = "Not Found";
    missing.body = "none";
    server.SetRoute("/missing.bin", missing);
    test::THttpRoute trickle;
    trickle.size = 1500;
    trickle.dripBytes = 100;
    trickle.dripDelayMs = 100;  // 1000 bytes a second
    server.SetRoute("/trickle.bin", trickle);
    test::CScratchFolder folder;
    struct Case {
        std::string args;
        int status;
        std::string expected;
    } cases[] = {
        {"--retries 10 --retry-wait 3600 " + server.Url("/missing.bin"), 1, "error 10003005"},
        {"--retries 0 --lowest-speed-limit 4K/1 " + server.Url("/trickle.bin"), 1,
         "error 110 (connection timed out)"},
        {"--retries 0 --lowest-speed-limit 0 " + server.Url("/trickle.bin"), 0, ""},
    };
    for (const Case& c : cases) {
        std::string output;
        // timeout(1) ends a download that waits for a retry it should not make (status 124).
        const int status =
            RunCommand("timeout 60 " + kGet + " -q -d " + folder.Path() + " " + c.args, output);
        EXPECT_EQ(status, c.status) << c.args << ": " << output;
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    }
    EXPECT_EQ(test::FileSize(folder.Path() + "trickle.bin"), 1500);
}

TEST(OrvanthGetOutputTest, UsageErrorsExitWithTwo) {
    if (access(kGet.c_str(), X_OK) != 0) GTEST_SKIP() << "orvanth-get is not built";
    struct Case {
        const char* args;
        const char* expected;
    } cases[] = {{"", "no URL"}, {"-n 99 http://h/", "1 to 64"}};
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(RunCommand(kGet + " " + c.args, output), 2) << c.args;
        EXPECT_NE(output.find(c.expected), std::string::npos) << output;
    }
    std::string version;
    EXPECT_EQ(RunCommand(kGet + " --version", version), 0);
    EXPECT_NE(version.find("orvanth-get"), std::string::npos);
}

}  // namespace
}  // namespace orv
