// CFtpClient against the scripted FTP server: the command sequence, logins, multi-line
// replies, every refused step, resuming through REST, and the data connection's target.
#include <gtest/gtest.h>

#include <cerrno>

#include "api/EngineInstances.h"
#include "core/ErrorText.h"
#include "core/GlobalSettings.h"
#include "protocols/FtpResultCodes.h"
#include "support/FtpClientRun.h"
#include "support/FtpTestServer.h"
#include "support/TestData.h"
#include "orvanth.h"

namespace orv {
namespace {

using test::CFtpTestServer;
using test::TFtpRunResult;
using test::TFtpScript;
using TCommands = std::vector<std::string>;

// Each test builds its own scripted server from a TFtpScript, runs one download on a fresh loop,
// and checks the result and the commands the server received.
class FtpClient : public testing::Test {
protected:
    void SetUp() override {
        GlobalSettings().ResetForTesting();
        ASSERT_TRUE(loop.Start());
    }
    void TearDown() override { loop.Stop(); }

    // The file is 100,000 bytes generated from seed 7. Tests copy this script and override single
    // replies by verb.
    static TFtpScript Script() {
        TFtpScript script;
        script.file = test::GenerateBytes(7, 0, 100000);
        return script;
    }

    TFtpRunResult Fetch(CFtpTestServer& server, const std::string& path, int64_t offset = 0,
                        const std::string& user = "") {
        CDownloadRequest request;
        request.strUrl = Url(server, path, user);
        return test::RunFtpClient(loop, request, offset);
    }

    // `user` already carries its trailing "@" (for example "u@"), so an empty user gives a URL
    // with no user part.
    static std::string Url(CFtpTestServer& server, const std::string& path,
                           const std::string& user = "") {
        return "ftp://" + user + "127.0.0.1:" + std::to_string(server.Port()) + path;
    }

    CEventLoop loop;
};

// At offset 0 no REST is sent. The folder goes to CWD with a trailing slash, and the file name
// goes bare to SIZE and RETR. The anonymous password is the global default.
TEST_F(FtpClient, AnonymousDownloadSendsTheWholeSequence) {
    const TFtpScript script = Script();
    CFtpTestServer server(script);
    const TFtpRunResult r = Fetch(server, "/pub/a.zip");
    ASSERT_TRUE(r.cleanEnd) << r.error;
    EXPECT_EQ(r.body, script.file);
    EXPECT_EQ(r.totalLength, 100000);
    EXPECT_EQ(server.Commands(),
              (TCommands{"USER anonymous", "PASS user@example.com", "CWD pub/", "TYPE I",
                         "SIZE a.zip", "EPSV", "RETR a.zip"}));
}

// Index 2 is the command after USER and PASS. A file at the top still changes folder, to "/".
TEST_F(FtpClient, FileAtTheTopChangesToSlash) {
    CFtpTestServer server(Script());
    ASSERT_TRUE(Fetch(server, "/a.zip").cleanEnd);
    EXPECT_EQ(server.Commands().at(2), "CWD /");
}

// A user name without a password in the URL still gets the global default password.
TEST_F(FtpClient, UserFromUrlGetsTheGlobalPassword) {
    CFtpTestServer server(Script());
    ASSERT_TRUE(Fetch(server, "/a.zip", 0, "u@").cleanEnd);
    const TCommands commands = server.Commands();
    EXPECT_EQ(commands.at(0), "USER u");
    EXPECT_EQ(commands.at(1), "PASS user@example.com");
}

// A 230 to USER ends the login, so no PASS is sent and CWD moves up to index 1.
TEST_F(FtpClient, UserAcceptedAtOnceSkipsPass) {
    TFtpScript script = Script();
    script.replies["USER"] = "230 No password needed\r\n";
    CFtpTestServer server(script);
    ASSERT_TRUE(Fetch(server, "/d/a.zip").cleanEnd);
    EXPECT_EQ(server.Commands().at(1), "CWD d/");
}

// The greeting ends only at "220 Ready": an indented line, a bare "220-", a line with digits
// inside, one ended by a bare line feed and a two-character "22" do not end it. " 250 not the end"
// starts with a space, so it does not end the CWD reply.
TEST_F(FtpClient, MultiLineRepliesCountAsOne) {
    TFtpScript script = Script();
    script.greeting =
        "220-Welcome\r\n"
        "  an indented line\r\n"
        "220-\r\n"
        "free text with 123 in it\n"  // bare line feed
        "22\r\n"
        "220 Ready\r\n";
    script.replies["CWD"] = "250-Folder notes:\r\n250-one\r\n 250 not the end\r\n250 Okay\r\n";
    script.replies["SIZE"] = "213-Size follows\r\n213 100000\r\n";
    CFtpTestServer server(script);
    const TFtpRunResult r = Fetch(server, "/a.zip");
    ASSERT_TRUE(r.cleanEnd) << r.error;
    EXPECT_EQ(r.totalLength, 100000);
    EXPECT_EQ(r.body, script.file);
    // Seven commands, the same count as a plain run, means each reply was consumed whole and never
    // answered the following command.
    EXPECT_EQ(server.Commands().size(), 7u);  // no reply line was taken for the next command
}

// A refused SIZE and a 213 whose text is not a number are treated alike. The download goes on, and
// the length stays -1 (unknown).
TEST_F(FtpClient, SizeMissingLeavesTheLengthUnknown) {
    for (const char* reply : {"550 No such command here\r\n", "213 about 12 bytes\r\n"}) {
        TFtpScript script = Script();
        script.replies["SIZE"] = reply;
        CFtpTestServer server(script);
        const TFtpRunResult r = Fetch(server, "/a.zip");
        EXPECT_TRUE(r.cleanEnd) << reply << r.error;
        EXPECT_EQ(r.totalLength, -1) << reply;
        EXPECT_EQ(r.body, script.file) << reply;
        // EPSV still at index 5 shows the failed SIZE neither stopped the sequence nor added a
        // command.
        EXPECT_EQ(server.Commands().at(5), "EPSV") << reply;
    }
}

// Without a size, a closed data connection alone cannot tell a whole file from a cut one:
// the server's final reply decides. Every case sends the whole file; only the reply differs.
TEST_F(FtpClient, TheFinalReplyDecidesHowATransferOfUnknownSizeEnds) {
    // `error` is 0 for a clean end; the two refusals, 426 and 451, both give
    // DL_ERR_FTP_TRANSFER_FAILED.
    struct Case {
        const char* name;
        std::string reply;
        bool clean;
        int32_t error;
    } cases[] = {
        {"complete", "226 Transfer complete\r\n", true, 0},
        {"multi-line", "226-Statistics\r\n226 Done\r\n", true, 0},
        {"aborted", "426 Connection closed; transfer aborted\r\n", false,
         DL_ERR_FTP_TRANSFER_FAILED},
        {"local-error", "451 Local error in processing\r\n", false, DL_ERR_FTP_TRANSFER_FAILED},
    };
    // SIZE is refused in every case, so the length is unknown and only `transferEnd` sets the
    // outcome. The body is checked as well, to show the data arrived in full even when the
    // transfer fails.
    for (const Case& c : cases) {
        TFtpScript script = Script();
        script.replies["SIZE"] = "550 No such command here\r\n";
        script.transferEnd = c.reply;
        CFtpTestServer server(script);
        const TFtpRunResult r = Fetch(server, "/a.zip");
        EXPECT_EQ(r.cleanEnd, c.clean) << c.name;
        EXPECT_EQ(r.failed, !c.clean) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.body, script.file) << c.name;
    }
}

// The size SIZE gave is where the file ends: a server that sends more fails the transfer
// instead of handing out the first bytes as the whole file; one that sends exactly that much
// ends cleanly, from 0 and from an offset.
TEST_F(FtpClient, BytesPastTheSizeFailTheTransfer) {
    // The server always sends the full 100,000 bytes from the offset, whatever SIZE says.
    struct Case {
        const char* name;
        const char* size;
        int64_t offset;
        bool clean;
    } cases[] = {
        {"twice as much as said", "213 50000\r\n", 0, false},
        {"one byte more", "213 99999\r\n", 0, false},
        {"one byte more, from an offset", "213 99999\r\n", 1000, false},
        {"exactly as said", "213 100000\r\n", 0, true},
        {"exactly as said, from an offset", "213 100000\r\n", 99999, true},
    };
    // Tracing "one byte more, from an offset": SIZE 99,999 with offset 1000 allows 98,999 bytes,
    // the server sends 99,000, and the transfer fails. With SIZE 100,000 and offset 99,999,
    // exactly one byte is expected and sent.
    for (const Case& c : cases) {
        TFtpScript script = Script();
        script.replies["SIZE"] = c.size;
        CFtpTestServer server(script);
        const TFtpRunResult r = Fetch(server, "/a.zip", c.offset);
        ASSERT_TRUE(r.finished) << c.name;
        EXPECT_EQ(r.cleanEnd, c.clean) << c.name;
        if (c.clean) {
            EXPECT_EQ(r.body, script.file.substr(static_cast<size_t>(c.offset))) << c.name;
        } else {
            EXPECT_EQ(r.error, DL_ERR_SIZE_CHANGED) << c.name;
            // The bytes delivered plus the offset stay below the announced size, so a failed
            // transfer never looks complete.
            EXPECT_LT(r.bodySize + c.offset, r.totalLength) << c.name;  // never the last byte
        }
    }
}

// REST goes after EPSV and immediately before RETR, adding one command to the seven of a download
// from 0.
TEST_F(FtpClient, ResumesThroughRest) {
    const TFtpScript script = Script();
    CFtpTestServer server(script);
    const TFtpRunResult r = Fetch(server, "/pub/a.zip", 1000);
    ASSERT_TRUE(r.cleanEnd) << r.error;
    EXPECT_EQ(r.totalLength, 100000);
    EXPECT_EQ(r.body, script.file.substr(1000));
    const TCommands commands = server.Commands();
    ASSERT_EQ(commands.size(), 8u);
    EXPECT_EQ(commands[5], "EPSV");
    EXPECT_EQ(commands[6], "REST 1000");
    EXPECT_EQ(commands[7], "RETR a.zip");
}

// Both preliminary codes, 125 and 150, count as RETR accepted, and the data that follows is read
// to the end.
TEST_F(FtpClient, RetrWithPreliminaryRepliesMakesReady) {
    for (const char* reply : {"125 Data connection already open\r\n", "150 Here it comes\r\n"}) {
        TFtpScript script = Script();
        script.replies["RETR"] = reply;
        CFtpTestServer server(script);
        const TFtpRunResult r = Fetch(server, "/a.zip");
        EXPECT_TRUE(r.accepted) << reply;
        EXPECT_TRUE(r.cleanEnd) << reply;
        EXPECT_EQ(r.body, script.file) << reply;
    }
}

// One refused step: `verb` selects the reply to replace, and `code` is the error the download must
// end with. `offset` is nonzero only where REST has to be sent.
struct TRefusal {
    const char* verb;  // "" for the greeting
    const char* reply;
    int64_t offset;
    int32_t code;
};

TEST_F(FtpClient, EveryRefusedStepHasItsCode) {
    // This string must outlive `cases`, which keeps only its c_str(). Its 5000-character reply to
    // TYPE ends in kFtpControlFailed, not kFtpTypeRefused, though it begins with 200.
    const std::string longLine = "200 " + std::string(5000, 'x') + "\r\n";
    const TRefusal cases[] = {
        // The server's session limit is told apart from a server that does not greet.
        {"", "421 Too many users\r\n", 0, kFtpSessionLimit},
        {"USER", "421 Too many connections from your address\r\n", 0, kFtpSessionLimit},
        {"PASS", "530 Sorry, the maximum number of clients (2) are connected\r\n", 0,
         kFtpSessionLimit},
        {"", "120 Ready in 5 minutes\r\n", 0, kFtpNoGreeting},
        {"USER", "530 Not here\r\n", 0, kFtpUserRefused},
        {"PASS", "530 Login incorrect\r\n", 0, kFtpLoginFailed},
        {"PASS", "332 Need account\r\n", 0, kFtpLoginFailed},
        {"CWD", "550 No such folder\r\n", 0, kFtpCwdRefused},
        {"TYPE", "504 Not that type\r\n", 0, kFtpTypeRefused},
        {"TYPE", longLine.c_str(), 0, kFtpControlFailed},
        {"PASV", "500 No passive mode\r\n", 0, kFtpPasvRefused},
        {"PASV", "227 Entering Passive Mode, somewhere\r\n", 0, kFtpUnreadableReply},
        {"EPSV", "229 Entering Extended Passive Mode (|||0|)\r\n", 0, kFtpPasvRefused},
        {"REST", "502 REST not implemented\r\n", 1000, kFtpRestRefused},
        {"REST", "200 Fine\r\n", 1000, kFtpRestRefused},
        {"RETR", "550 No such file\r\n", 0, kFtpRetrRefused},
    };
    // An empty verb means the reply replaces the greeting.
    for (const TRefusal& c : cases) {
        TFtpScript script = Script();
        if (*c.verb == '\0')
            script.greeting = c.reply;
        else
            script.replies[c.verb] = c.reply;
        // PASV is only sent after a refused EPSV (then refused in the EPSV case as well).
        if (std::string(c.verb) == "PASV") script.replies["EPSV"] = "502 Not here\r\n";
        // The EPSV case reaches PASV only because its port 0 cannot be used, so PASV is refused
        // too. The error then has to name the passive step.
        if (std::string(c.verb) == "EPSV") script.replies["PASV"] = "500 No passive mode\r\n";
        CFtpTestServer server(script);
        const TFtpRunResult r = Fetch(server, "/a.zip", c.offset);
        // Every refusal must end the download before it is accepted.
        ASSERT_TRUE(r.finished) << c.verb << " " << c.reply;
        EXPECT_TRUE(r.failed) << c.verb << " " << c.reply;
        EXPECT_FALSE(r.accepted) << c.verb << " " << c.reply;
        EXPECT_EQ(r.error, c.code) << c.verb << " " << c.reply;
    }
}

// The server drops the control connection when TYPE arrives, in the middle of the sequence.
TEST_F(FtpClient, ControlConnectionClosedMidwayFails) {
    TFtpScript script = Script();
    script.closeOnVerb = "TYPE";
    CFtpTestServer server(script);
    const TFtpRunResult r = Fetch(server, "/a.zip");
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, kFtpControlFailed);
}

TEST_F(FtpClient, PassiveAddressOfTheReplyIsNotFollowed) {
    TFtpScript script = Script();
    script.replies["EPSV"] = "500 Unknown command\r\n";
    script.pasvAddress = "127,0,0,2";  // the server listens on 127.0.0.1 only
    CFtpTestServer server(script);
    const TFtpRunResult r = Fetch(server, "/a.zip");
    ASSERT_TRUE(r.cleanEnd) << r.error;
    EXPECT_EQ(r.body, script.file);
    // endpoints[0] is the control connection and endpoints[1] the data connection.
    ASSERT_EQ(r.endpoints.size(), 2u);
    EXPECT_EQ(r.endpoints[1].host, "127.0.0.1");
    ASSERT_EQ(server.DataConnections().size(), 1u);
    EXPECT_EQ(server.DataConnections()[0],
              "127.0.0.1:" + std::to_string(r.endpoints[1].port));
}

// EPSV first; a server that does not know it, or answers it in a shape that cannot be read,
// gets PASV. The data connection goes to the control connection's host in every case.
TEST_F(FtpClient, ExtendedPassiveModeFallsBackToPassive) {
    // An empty `epsvReply` keeps the script's own 229 reply.
    const struct {
        const char* name;
        const char* epsvReply;  // "" for the built-in 229
        bool pasvSent;
    } cases[] = {
        {"understood", "", false},
        {"unknown", "500 Unknown command\r\n", true},
        {"not implemented", "502 Not implemented\r\n", true},
        {"protocol not supported", "522 Network protocol not supported, use (1)\r\n", true},
        {"unreadable", "229 Entering Extended Passive Mode somewhere\r\n", true},
    };
    // Offset 10 makes REST appear in the filtered commands, after whichever passive command
    // succeeded.
    for (const auto& c : cases) {
        TFtpScript script = Script();
        if (*c.epsvReply != '\0') script.replies["EPSV"] = c.epsvReply;
        CFtpTestServer server(script);
        const TFtpRunResult r = Fetch(server, "/a.zip", 10);
        ASSERT_TRUE(r.cleanEnd) << c.name << " " << r.error;
        EXPECT_EQ(r.body, script.file.substr(10)) << c.name;
        TCommands sent;
        for (const std::string& command : server.Commands())
            if (command == "EPSV" || command == "PASV" || command.starts_with("REST"))
                sent.push_back(command);
        const TCommands expected = c.pasvSent ? TCommands{"EPSV", "PASV", "REST 10"}
                                              : TCommands{"EPSV", "REST 10"};
        EXPECT_EQ(sent, expected) << c.name;
        ASSERT_EQ(r.endpoints.size(), 2u) << c.name;
        EXPECT_EQ(r.endpoints[1].host, "127.0.0.1") << c.name;
    }
}

// A name is looked up once: the data connection goes to the address the control connection
// reached, whichever passive command named the port.
TEST_F(FtpClient, DataConnectionGoesToTheAddressTheControlConnectionReached) {
    // Run once with EPSV and once with it refused, so PASV names the port.
    for (const bool epsv : {true, false}) {
        TFtpScript script = Script();
        if (!epsv) script.replies["EPSV"] = "502 Not implemented\r\n";
        CFtpTestServer server(script);
        CDownloadRequest request;
        // The host is "localhost", a name, unlike the other tests.
        request.strUrl = "ftp://localhost:" + std::to_string(server.Port()) + "/a.zip";
        const TFtpRunResult r = test::RunFtpClient(loop, request);
        ASSERT_TRUE(r.cleanEnd) << epsv << " " << r.error;
        EXPECT_EQ(r.body, script.file) << epsv;
        ASSERT_EQ(r.endpoints.size(), 2u) << epsv;
        // The control endpoint keeps the name from the URL. The data endpoint is the numeric
        // address that name reached, so no second lookup happens.
        EXPECT_EQ(r.endpoints[0].host, "localhost") << epsv;
        EXPECT_EQ(r.endpoints[1].host, "127.0.0.1") << epsv;
    }
}

// The passive reply names a port where nothing listens. The failure carries the transport's errno,
// ECONNREFUSED, and the download is never accepted.
TEST_F(FtpClient, DataConnectionThatCannotConnectFails) {
    TFtpScript script = Script();
    script.pasvNothingListens = true;
    CFtpTestServer server(script);
    const TFtpRunResult r = Fetch(server, "/a.zip");
    ASSERT_TRUE(r.finished);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.error, ECONNREFUSED);
}

// The scoped server is destroyed at the end of the block, freeing its port, so the connection
// attempt is refused.
TEST_F(FtpClient, NoServerFailsWithTheTransportCode) {
    uint16_t port = 0;
    {
        CFtpTestServer gone;  // a port that was just free
        port = gone.Port();
    }
    CDownloadRequest request;
    request.strUrl = "ftp://127.0.0.1:" + std::to_string(port) + "/a.zip";
    const TFtpRunResult r = test::RunFtpClient(loop, request);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.error, ECONNREFUSED);
}

// Each case hides a second command, DELE, behind a CR, LF or NUL, raw or percent-encoded, in the
// path, the folder or the user name. Each must fail as a bad URL, and no command the server
// received may contain DELE.
TEST_F(FtpClient, LineBreaksInArgumentsAreNeverSent) {
    const struct {
        const char* path;
        const char* user;
    } cases[] = {
        {"/a.zip\r\nDELE b.zip", ""},
        {"/a.zip", "x%0d%0aDELE%20b.zip@"},  // the URL's user name is percent-decoded
        {"/a.zip%0d%0aDELE%20b.zip", ""},      // and so are folder and file name
        {"/d%0aDELE%20b.zip/a.zip", ""},
        {"/a%00.zip%0d%0aDELE%20b.zip", ""},
    };
    for (const auto& c : cases) {
        CFtpTestServer server(Script());
        const TFtpRunResult r = Fetch(server, c.path, 0, c.user);
        EXPECT_TRUE(r.failed) << c.path;
        EXPECT_EQ(r.error, kErrBadUrl) << c.path;
        for (const std::string& command : server.Commands())
            EXPECT_EQ(command.find("DELE"), std::string::npos) << command;
    }
}

// The server knows names, not URL escapes: folder and file name are sent decoded.
TEST_F(FtpClient, PathsAreSentPercentDecoded) {
    // %2F decodes to "/", so the folder becomes "/srv/". %25 becomes "%" and %41 becomes "A".
    // UTF-8 escapes are sent as their raw bytes. A "%" not followed by two hex digits ("100%",
    // "%zz") is sent unchanged.
    const struct {
        const char* path;
        TCommands sent;  // CWD, SIZE, RETR
    } cases[] = {
        {"/my%20files/a%20b.zip", {"CWD my files/", "SIZE a b.zip", "RETR a b.zip"}},
        {"/%2Fsrv/x%25y%41.bin", {"CWD /srv/", "SIZE x%yA.bin", "RETR x%yA.bin"}},
        {"/%E4%B8%AD/%C3%A4.txt",
         {"CWD \xe4\xb8\xad/", "SIZE \xc3\xa4.txt", "RETR \xc3\xa4.txt"}},
        {"/plain/a.zip", {"CWD plain/", "SIZE a.zip", "RETR a.zip"}},
        {"/100%/a%zz", {"CWD 100%/", "SIZE a%zz", "RETR a%zz"}},  // no escape: as written
    };
    for (const auto& c : cases) {
        const TFtpScript script = Script();
        CFtpTestServer server(script);
        const TFtpRunResult r = Fetch(server, c.path);
        ASSERT_TRUE(r.cleanEnd) << c.path << " " << r.error;
        EXPECT_EQ(r.body, script.file) << c.path;
        TCommands sent;
        for (const std::string& command : server.Commands())
            if (command.starts_with("CWD") || command.starts_with("SIZE") ||
                command.starts_with("RETR"))
                sent.push_back(command);
        EXPECT_EQ(sent, c.sent) << c.path;
    }
}

}  // namespace
}  // namespace orv
