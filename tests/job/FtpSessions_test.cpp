// FTP sessions shared between the downloads of one engine: a list of files from one server
// logs in at most once per download running at once, a session the server closed while it
// was kept costs a new login and never the file, a server's per-client session limit is
// waited for, and a file larger than the server's SIZE never passes as complete.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/EngineInstances.h"
#include "core/GlobalSettings.h"
#include "orvanth.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/FtpTestServer.h"
#include "support/TestData.h"
#include "support/Vsftpd.h"

namespace orv {
namespace {

using namespace test;

class FtpSessions : public CEngineFixture {
protected:
    // Downloads every order, at most atOnce at a time, each started as soon as another ends
    // (as a download list runs).
    static std::vector<TDownloadResult> RunMany(const std::vector<TDownloadOrder>& orders,
                                                size_t atOnce) {
        std::vector<TDownloadResult> results(orders.size());
        std::vector<std::pair<size_t, DlTask>> running;
        size_t next = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while ((next < orders.size() || !running.empty()) &&
               std::chrono::steady_clock::now() < deadline) {
            while (running.size() < atOnce && next < orders.size()) {
                running.emplace_back(next, StartDownload(orders[next]));
                ++next;
            }
            for (auto it = running.begin(); it != running.end();) {
                if (DlGetTaskState(it->second) == 2) {
                    ++it;
                    continue;
                }
                results[it->first] = WaitForDownload(it->second, 0);
                DlDeleteTask(it->second);
                it = running.erase(it);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (auto& [index, task] : running) {
            results[index] = WaitForDownload(task, 0);
            DlDeleteTask(task);
        }
        return results;
    }
    static int Count(const std::string& text, const std::string& what) {
        int count = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++count;
        return count;
    }
    static int CountVerb(const std::vector<std::string>& commands, const std::string& verb) {
        int count = 0;
        for (const std::string& line : commands) count += line.rfind(verb, 0) == 0;
        return count;
    }
    static std::string Url(CFtpTestServer& server, const std::string& path) {
        return "ftp://127.0.0.1:" + std::to_string(server.Port()) + path;
    }
};

// A real server: twelve small files in two folders, three at a time, log in three times at
// most, and each file is the server's own.
TEST_F(FtpSessions, ManySmallFilesUseAtMostOneSessionPerDownloadAtOnce) {
    if (!CVsftpd::Available()) GTEST_SKIP() << "vsftpd is not installed";
    TVsftpdOptions options;
    options.logProtocol = true;
    CVsftpd vsftpd(options);
    ASSERT_TRUE(vsftpd.IsRunning()) << vsftpd.StartError();
    const size_t files = 12;
    const size_t atOnce = 3;
    std::vector<TDownloadOrder> orders;
    std::vector<std::string> shas;
    for (size_t i = 0; i < files; ++i) {
        // Two folders, so a kept session also changes folder between files.
        const std::string name = (i % 2 == 0 ? "pub/" : "pub/more/") + std::to_string(i) + ".bin";
        shas.push_back(vsftpd.AddFile(name, 20000 + static_cast<int64_t>(i), 40 + i));
        orders.emplace_back(vsftpd.Url("/" + name), folder.Path(), "", 1);
    }
    const std::vector<TDownloadResult> results = RunMany(orders, atOnce);
    for (size_t i = 0; i < files; ++i) {
        ASSERT_EQ(results[i].state, DL_STATE_COMPLETED) << i << " error " << results[i].error;
        EXPECT_EQ(FileSha256(folder.Path() + std::to_string(i) + ".bin"), shas[i]) << i;
    }
    const std::string log = vsftpd.Log();
    const int logins = Count(log, "\"USER anonymous\"");
    EXPECT_GE(logins, 1) << log;
    EXPECT_LE(logins, static_cast<int>(atOnce)) << log;
    EXPECT_EQ(Count(log, "\"RETR "), static_cast<int>(files)) << log;
}

// One download at a time: every file after the first goes over the same session, and the
// login folder from PWD makes its folder absolute.
TEST_F(FtpSessions, FilesOneAfterAnotherShareOneLogin) {
    TFtpScript script;
    script.file = GenerateBytes(50, 0, 30000);
    CFtpTestServer server(script);
    std::vector<TDownloadOrder> orders;
    for (int i = 0; i < 5; ++i)
        orders.emplace_back(Url(server, (i < 3 ? "/pub/" : "/other/") + std::to_string(i)),
                            folder.Path(), "", 1);
    const std::vector<TDownloadResult> results = RunMany(orders, 1);
    for (size_t i = 0; i < results.size(); ++i) {
        ASSERT_EQ(results[i].state, DL_STATE_COMPLETED) << i << " error " << results[i].error;
        EXPECT_EQ(FileSha256(folder.Path() + std::to_string(i)), Sha256Hex(script.file)) << i;
    }
    const std::vector<std::string> commands = server.Commands();
    EXPECT_EQ(CountVerb(commands, "USER"), 1);
    EXPECT_EQ(CountVerb(commands, "PWD"), 1);
    EXPECT_EQ(CountVerb(commands, "RETR"), 5);
    // The first folder relative to the login, as always; the change to another absolute.
    EXPECT_EQ(CountVerb(commands, "CWD pub/"), 1);
    EXPECT_EQ(CountVerb(commands, "CWD /other/"), 1);
}

// A kept session the server closed meanwhile (answering its next command with 421, or not at
// all): the file goes over a new session, with no retry left to spend.
TEST_F(FtpSessions, ASessionClosedWhileKeptCostsALoginNotTheFile) {
    DlSetRetryTimes(0);
    for (const char* timeout : {"421 Timeout.\r\n", ""}) {
        TFtpScript script;
        script.file = GenerateBytes(51, 0, 20000);
        script.timeoutAfterTransfer = timeout;
        CFtpTestServer server(script);
        std::vector<TDownloadOrder> orders;
        for (int i = 0; i < 3; ++i)
            orders.emplace_back(Url(server, "/pub/t" + std::to_string(i)), folder.Path(), "", 1);
        const std::vector<TDownloadResult> results = RunMany(orders, 1);
        for (size_t i = 0; i < results.size(); ++i) {
            ASSERT_EQ(results[i].state, DL_STATE_COMPLETED)
                << timeout << i << " error " << results[i].error;
            EXPECT_EQ(FileSha256(folder.Path() + "t" + std::to_string(i)),
                      Sha256Hex(script.file));
        }
        EXPECT_EQ(CountVerb(server.Commands(), "USER"), 3) << timeout;
        for (int i = 0; i < 3; ++i) ::unlink((folder.Path() + "t" + std::to_string(i)).c_str());
    }
}

// A server that serves two sessions per client and greets a third with 421: eight files at
// once wait for the two sessions instead of failing, even with no retry to spend, and log in
// only twice.
TEST_F(FtpSessions, AServersSessionLimitIsWaitedFor) {
    DlSetRetryTimes(0);
    TFtpScript script;
    script.file = GenerateBytes(52, 0, 200000);
    script.maxSessions = 2;
    CFtpTestServer server(script);
    std::vector<TDownloadOrder> orders;
    for (int i = 0; i < 8; ++i)
        orders.emplace_back(Url(server, "/pub/l" + std::to_string(i)), folder.Path(), "", 1);
    const std::vector<TDownloadResult> results = RunMany(orders, 8);
    for (size_t i = 0; i < results.size(); ++i) {
        ASSERT_EQ(results[i].state, DL_STATE_COMPLETED) << i << " error " << results[i].error;
        EXPECT_EQ(FileSha256(folder.Path() + "l" + std::to_string(i)), Sha256Hex(script.file));
    }
    EXPECT_GE(server.Refused(), 1) << "no session was refused; the test proves nothing";
    EXPECT_LE(server.PeakSessions(), 2);
    EXPECT_EQ(CountVerb(server.Commands(), "USER"), 2);
}

// A server with no session for anyone: with none of the engine's own to wait for, every file
// fails with the limit's code (no retry here), and none waits for ever.
TEST_F(FtpSessions, ALimitWithNoSessionOfOursFailsInsteadOfWaiting) {
    DlSetRetryTimes(0);
    TFtpScript script;
    script.file = "data";
    script.greeting = "421 Too many users, try later\r\n";
    CFtpTestServer server(script);
    std::vector<TDownloadOrder> orders;
    for (int i = 0; i < 4; ++i)
        orders.emplace_back(Url(server, "/pub/n" + std::to_string(i)), folder.Path(), "", 1);
    const std::vector<TDownloadResult> results = RunMany(orders, 4);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].state, DL_STATE_FAILED) << i;
        EXPECT_EQ(results[i].error, DL_ERR_FTP_TOO_MANY_SESSIONS) << i;
    }
}

// Waiting for a session is not the server's silence: a stall timeout far shorter than the
// wait fails nobody.
TEST_F(FtpSessions, WaitingForASessionIsNoStall) {
    DlSetRetryTimes(0);
    GlobalSettings().SetStallTimeout(300);
    DlSetSpeedLimit(600 * 1024);  // each file takes about half a second
    TFtpScript script;
    script.file = GenerateBytes(54, 0, 300000);
    script.maxSessions = 1;
    CFtpTestServer server(script);
    std::vector<TDownloadOrder> orders;
    for (int i = 0; i < 3; ++i)
        orders.emplace_back(Url(server, "/pub/s" + std::to_string(i)), folder.Path(), "", 1);
    const std::vector<TDownloadResult> results = RunMany(orders, 3);
    for (size_t i = 0; i < results.size(); ++i) {
        ASSERT_EQ(results[i].state, DL_STATE_COMPLETED) << i << " error " << results[i].error;
        EXPECT_EQ(FileSha256(folder.Path() + "s" + std::to_string(i)), Sha256Hex(script.file));
    }
    EXPECT_GE(server.Refused(), 1) << "none waited; the test proves nothing";
}

// The server counts a session we closed for a moment longer: a client handed that slot is
// refused again with no session of ours left to wait for. It tries again shortly instead of
// failing its file.
TEST_F(FtpSessions, ASlotTheServerStillCountsIsTriedAgain) {
    DlSetRetryTimes(0);
    TFtpScript script;
    script.file = GenerateBytes(56, 0, 100000);
    script.maxSessions = 1;
    script.closeLagMs = 200;
    CFtpTestServer server(script);
    std::vector<TDownloadOrder> orders;
    for (const char* user : {"ann", "bob"}) {
        orders.emplace_back(Url(server, std::string("/pub/") + user), folder.Path(), "", 1);
        orders.back().user = user;
        orders.back().password = "pw";
    }
    const std::vector<TDownloadResult> results = RunMany(orders, 2);
    for (size_t i = 0; i < results.size(); ++i)
        ASSERT_EQ(results[i].state, DL_STATE_COMPLETED) << i << " error " << results[i].error;
    EXPECT_GE(server.Refused(), 2) << "the lag was never met; the test proves nothing";
}

// A session is only ever taken by the same login: another user, or the same user with
// another password, logs in on its own.
TEST_F(FtpSessions, ASessionServesOnlyItsOwnLogin) {
    TFtpScript script;
    script.file = GenerateBytes(55, 0, 10000);
    CFtpTestServer server(script);
    const std::vector<std::pair<std::string, std::string>> logins = {
        {"ann", "one"}, {"ann", "one"}, {"bob", "one"}, {"ann", "two"}, {"bob", "one"}};
    std::vector<TDownloadOrder> orders;
    for (size_t i = 0; i < logins.size(); ++i) {
        orders.emplace_back(Url(server, "/pub/u" + std::to_string(i)), folder.Path(), "", 1);
        orders.back().user = logins[i].first;
        orders.back().password = logins[i].second;
    }
    const std::vector<TDownloadResult> results = RunMany(orders, 1);
    for (size_t i = 0; i < results.size(); ++i)
        ASSERT_EQ(results[i].state, DL_STATE_COMPLETED) << i << " error " << results[i].error;
    const std::vector<std::string> commands = server.Commands();
    EXPECT_EQ(CountVerb(commands, "USER ann"), 2);
    EXPECT_EQ(CountVerb(commands, "USER bob"), 1);
    EXPECT_EQ(CountVerb(commands, "PASS one"), 2);
    EXPECT_EQ(CountVerb(commands, "PASS two"), 1);
}

// The same against vsftpd's max_per_ip.
TEST_F(FtpSessions, VsftpdsPerClientLimitIsWaitedFor) {
    if (!CVsftpd::Available()) GTEST_SKIP() << "vsftpd is not installed";
    DlSetRetryTimes(0);
    TVsftpdOptions options;
    options.maxPerIp = 2;
    options.logProtocol = true;
    CVsftpd vsftpd(options);
    ASSERT_TRUE(vsftpd.IsRunning()) << vsftpd.StartError();
    std::vector<TDownloadOrder> orders;
    std::vector<std::string> shas;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "pub/v" + std::to_string(i) + ".bin";
        shas.push_back(vsftpd.AddFile(name, 300000 + i, 60 + static_cast<uint32_t>(i)));
        orders.emplace_back(vsftpd.Url("/" + name), folder.Path(), "", 1);
    }
    const std::vector<TDownloadResult> results = RunMany(orders, 8);
    for (size_t i = 0; i < results.size(); ++i) {
        ASSERT_EQ(results[i].state, DL_STATE_COMPLETED) << i << " error " << results[i].error;
        EXPECT_EQ(FileSha256(folder.Path() + "v" + std::to_string(i) + ".bin"), shas[i]) << i;
    }
    const std::string log = vsftpd.Log();
    EXPECT_GE(Count(log, "too many sessions"), 1) << "none refused; the test proves nothing";
    EXPECT_LE(Count(log, "\"USER anonymous\""), 2) << log;
}

// SIZE says half of what the server then sends: the download fails instead of keeping the
// first half as the whole file, with one connection and with several.
TEST_F(FtpSessions, AFileLargerThanItsSizeFails) {
    for (const int connections : {1, 3}) {
        TFtpScript script;
        script.file = GenerateBytes(53, 0, 300000);
        script.replies["SIZE"] = "213 150000\r\n";
        CFtpTestServer server(script);
        const TDownloadResult r =
            RunDownload({Url(server, "/pub/half.bin"), folder.Path(), "", connections}, 60000);
        EXPECT_EQ(r.state, DL_STATE_FAILED) << connections;
        EXPECT_EQ(r.error, DL_ERR_SIZE_CHANGED) << connections;
        EXPECT_FALSE(FileExists(folder.Path() + "half.bin")) << connections;
    }
}

}  // namespace
}  // namespace orv
