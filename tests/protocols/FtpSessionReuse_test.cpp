// Whole FTP downloads through the flat interface that move their connections between ranges:
// each connection logs in once and keeps its session, a server that spoils a move costs a new
// session and nothing else, and a server on ::1 is reached through EPSV.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "orvanth.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/FtpTestServer.h"
#include "support/TestData.h"
#include "support/Vsftpd.h"

namespace orv {
namespace {

using namespace test;

class FtpSessionReuse : public CEngineFixture {
protected:
    // Lines of vsftpd's protocol log holding text.
    static int CountInLog(const std::string& log, const std::string& text) {
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }
    static int CountVerb(const std::vector<std::string>& commands, const std::string& verb) {
        int count = 0;
        for (const std::string& line : commands) count += line.rfind(verb, 0) == 0;
        return count;
    }
};

TEST_F(FtpSessionReuse, ConnectionsThatMoveLogInOnce) {
    if (!CVsftpd::Available()) GTEST_SKIP() << "vsftpd is not installed";
    TVsftpdOptions options;
    options.logProtocol = true;
    CVsftpd vsftpd(options);
    ASSERT_TRUE(vsftpd.IsRunning()) << vsftpd.StartError();
    const int64_t size = 24 * 1024 * 1024 + 5;
    const std::string sha = vsftpd.AddFile("pub/moves.bin", size, 31);
    const int connections = 8;
    // Unlimited, loopback ends the download before most connections are open; shared out
    // under a limit, connections end their ranges at different times and move.
    DlSetSpeedLimit(16 * 1024 * 1024);
    TDownloadResult r = RunDownload({vsftpd.Url("/pub/moves.bin"), folder.Path(), "", connections});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(folder.Path() + "moves.bin"), sha);
    const std::string log = vsftpd.Log();
    const int sessions = CountInLog(log, "\"USER anonymous\"");
    const int transfers = CountInLog(log, "\"RETR moves.bin\"");
    EXPECT_GE(sessions, 1) << log;
    EXPECT_LE(sessions, connections) << log;
    EXPECT_GT(transfers, sessions) << "no connection moved; the test proves nothing\n" << log;
    // A move under way when the download ends has sent ABOR but no RETR.
    EXPECT_GE(CountInLog(log, "\"ABOR\""), transfers - sessions) << log;
}

// Servers that spoil a move: the connection falls back to a new session and the download
// completes byte for byte.
TEST_F(FtpSessionReuse, ServersThatSpoilAMoveStillGiveTheWholeFile) {
    struct Case {
        const char* name;
        void (*setup)(TFtpScript&);
    } cases[] = {
        {"REST refused after a transfer",
         [](TFtpScript& s) { s.restAfterTransfer = "502 No restarts now\r\n"; }},
        {"control connection closed on ABOR", [](TFtpScript& s) { s.closeOnVerb = "ABOR"; }},
    };
    for (const Case& c : cases) {
        TFtpScript script;
        script.file = GenerateBytes(32, 0, 8 * 1024 * 1024 + 7);
        c.setup(script);
        CFtpTestServer server(script);
        const std::string url =
            "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/spoiled.bin";
        DlSetSpeedLimit(8 * 1024 * 1024);  // so that connections move (see above)
        TDownloadResult r = RunDownload({url, folder.Path(), "", 6});
        ASSERT_EQ(r.state, DL_STATE_COMPLETED) << c.name << " " << r.error;
        EXPECT_EQ(FileSha256(folder.Path() + "spoiled.bin"), Sha256Hex(script.file)) << c.name;
        const std::vector<std::string> commands = server.Commands();
        // Every move was spoiled and cost a session of its own (FtpReposition checks that
        // one by one; here the end of the download may cut the last ones short).
        const int moves = CountVerb(commands, "ABOR");
        EXPECT_GE(moves, 1) << c.name << ": no connection moved; the case proves nothing";
        EXPECT_GT(CountVerb(commands, "USER"), 1) << c.name;
        ::unlink((folder.Path() + "spoiled.bin").c_str());
    }
}

// A server that ends an aborted transfer as pure-ftpd does (a multi-line 150 for RETR, 426,
// then a multi-line 226 with a line of statistics that starts with digits): every move keeps
// its session, so the download logs in once per connection at most.
TEST_F(FtpSessionReuse, PureFtpdStyleAbortRepliesKeepEverySession) {
    TFtpScript script;
    script.file = GenerateBytes(34, 0, 8 * 1024 * 1024 + 7);
    script.replies["RETR"] = "150-Accepted data connection\r\n150 8192.0 kbytes to download\r\n";
    script.transferCut = "426 Transfer aborted\r\n";
    script.replies["ABOR"] =
        "226-Transfer aborted\r\n150 0.150 seconds (measured here), 53.2 Mbytes per second\r\n"
        "226 Since you see this ABOR must've succeeded\r\n";
    CFtpTestServer server(script);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/pure.bin";
    const int connections = 6;
    DlSetSpeedLimit(8 * 1024 * 1024);  // so that connections move (see above)
    TDownloadResult r = RunDownload({url, folder.Path(), "", connections});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(folder.Path() + "pure.bin"), Sha256Hex(script.file));
    const std::vector<std::string> commands = server.Commands();
    // Moves that each cost a login would show as more logins than connections.
    EXPECT_GE(CountVerb(commands, "ABOR"), connections) << "too few moves to tell";
    EXPECT_LE(CountVerb(commands, "USER"), connections);
}

TEST_F(FtpSessionReuse, ServerOnIpv6LoopbackThroughEpsv) {
    if (!CVsftpd::Available()) GTEST_SKIP() << "vsftpd is not installed";
    TVsftpdOptions options;
    options.ipv6 = true;
    options.logProtocol = true;
    CVsftpd vsftpd(options);
    if (!vsftpd.IsRunning()) GTEST_SKIP() << "no vsftpd on ::1: " << vsftpd.StartError();
    const int64_t size = 6 * 1024 * 1024 + 1;
    const std::string sha = vsftpd.AddFile("pub/six.bin", size, 33);
    ASSERT_EQ(vsftpd.Url("/pub/six.bin").find("ftp://[::1]:"), 0u);
    TDownloadResult r = RunDownload({vsftpd.Url("/pub/six.bin"), folder.Path(), "", 4});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error << "\n" << vsftpd.Log();
    EXPECT_EQ(r.size, size);
    EXPECT_EQ(FileSha256(folder.Path() + "six.bin"), sha);
    const std::string log = vsftpd.Log();
    EXPECT_GE(CountInLog(log, "\"EPSV\""), 1) << log;
    EXPECT_EQ(CountInLog(log, "\"PASV\""), 0) << log;
}

}  // namespace
}  // namespace orv
