// Whole FTP downloads through the flat interface: a real vsftpd with several connections and
// resume, and a scripted server that cannot resume.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "orvanth.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/FtpTestServer.h"
#include "support/TestData.h"
#include "support/Vsftpd.h"

namespace orv {
namespace {

using namespace test;

class FtpDownloadTest : public CEngineFixture {};

TEST_F(FtpDownloadTest, SeveralConnectionsWithRestAreByteExact) {
    if (!CVsftpd::Available()) GTEST_SKIP() << "vsftpd is not installed";
    CVsftpd vsftpd;
    ASSERT_TRUE(vsftpd.IsRunning()) << vsftpd.StartError();
    struct Case {
        int64_t size;
        int connections;
    } cases[] = {{1, 1}, {70000, 3}, {5 * 1024 * 1024 + 9, 6}};
    for (const Case& c : cases) {
        const std::string name = "ftp" + std::to_string(c.size) + ".bin";
        const std::string sha = vsftpd.AddFile(name, c.size, static_cast<uint32_t>(c.size));
        TDownloadResult r = RunDownload({vsftpd.Url("/" + name), folder.Path(), "", c.connections});
        ASSERT_EQ(r.state, DL_STATE_COMPLETED) << name << " error " << r.error;
        EXPECT_EQ(r.size, c.size);
        EXPECT_EQ(FileSha256(folder.Path() + name), sha) << name;
    }
}

TEST_F(FtpDownloadTest, StopAndResume) {
    if (!CVsftpd::Available()) GTEST_SKIP() << "vsftpd is not installed";
    CVsftpd vsftpd;
    ASSERT_TRUE(vsftpd.IsRunning()) << vsftpd.StartError();
    const std::string sha = vsftpd.AddFile("resume.iso", 8 * 1024 * 1024, 3);
    DlSetSpeedLimit(3 * 1024 * 1024);
    TDownloadOrder spec{vsftpd.Url("/resume.iso"), folder.Path(), "", 3};
    DlTask task = StartDownload(spec);
    for (int i = 0; i < 5000 && DlGetTaskDownloadedSize(task) < 1024 * 1024; ++i) usleep(1000);
    DlStopTask(task);
    TDownloadResult stopped = WaitForDownload(task);
    DlDeleteTask(task);
    ASSERT_EQ(stopped.state, DL_STATE_STOPPED) << stopped.error;
    DlSetSpeedLimit(0);
    spec.resumeFrom = stopped.statePath;
    TDownloadResult r = RunDownload(spec);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(folder.Path() + "resume.iso"), sha);
}

TEST_F(FtpDownloadTest, ServerWithoutRestFallsBackToOneConnection) {
    TFtpScript script;
    script.file = GenerateBytes(8, 0, 3 * 1024 * 1024 + 1);
    script.replies["REST"] = "502 REST not implemented\r\n";
    CFtpTestServer server(script);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/norest.bin";
    TDownloadResult r = RunDownload({url, folder.Path(), "", 5});
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(folder.Path() + "norest.bin"), Sha256Hex(script.file));
}

TEST_F(FtpDownloadTest, LoginFailureIsReported) {
    TFtpScript script;
    script.replies["PASS"] = "530 Login incorrect\r\n";
    CFtpTestServer server(script);
    const std::string url = "ftp://someone:wrong@127.0.0.1:" + std::to_string(server.Port()) + "/f";
    TDownloadResult r = RunDownload({url, folder.Path(), "", 2});
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_EQ(r.error, DL_ERR_FTP_LOGIN_FAILED);
}

// Refusals that a retry would only repeat end the download at once: the retry interval is an
// hour, so a download that waited for a retry would outlast the deadline.
TEST_F(FtpDownloadTest, PermanentRefusalsFailWithoutWaitingForARetry) {
    DlSetRetryTimes(10);
    DlSetRetryInterval(3600);
    struct Case {
        const char* verb;
        const char* reply;
        int32_t code;
    } cases[] = {
        {"USER", "530 Not logged in\r\n", DL_ERR_FTP_USER_REFUSED},
        {"PASS", "530 Login incorrect\r\n", DL_ERR_FTP_LOGIN_FAILED},
        {"CWD", "550 No such directory\r\n", DL_ERR_FTP_CWD_REFUSED},
        {"RETR", "550 No such file\r\n", DL_ERR_FTP_RETR_REFUSED},
    };
    for (const Case& c : cases) {
        TFtpScript script;
        script.file = "data";
        script.replies[c.verb] = c.reply;
        CFtpTestServer server(script);
        const std::string url =
            "ftp://someone:pw@127.0.0.1:" + std::to_string(server.Port()) + "/pub/f.bin";
        TDownloadResult r = RunDownload({url, folder.Path(), "", 3}, 30000);
        EXPECT_EQ(r.state, DL_STATE_FAILED) << c.verb;
        EXPECT_EQ(r.error, c.code) << c.verb;
        int sent = 0;
        for (const std::string& line : server.Commands()) sent += line.rfind(c.verb, 0) == 0;
        EXPECT_EQ(sent, 1) << c.verb;
    }
}

TEST_F(FtpDownloadTest, AMissingFileOnVsftpdFailsAtOnce) {
    if (!CVsftpd::Available()) GTEST_SKIP() << "vsftpd is not installed";
    CVsftpd vsftpd;
    ASSERT_TRUE(vsftpd.IsRunning()) << vsftpd.StartError();
    vsftpd.AddFile("pub/here.bin", 10, 1);
    DlSetRetryTimes(10);
    DlSetRetryInterval(3600);
    struct Case {
        const char* path;
        int32_t code;
    } cases[] = {{"/pub/missing.bin", DL_ERR_FTP_RETR_REFUSED},
                 {"/nowhere/missing.bin", DL_ERR_FTP_CWD_REFUSED}};
    for (const Case& c : cases) {
        TDownloadResult r = RunDownload({vsftpd.Url(c.path), folder.Path(), "", 3}, 30000);
        EXPECT_EQ(r.state, DL_STATE_FAILED) << c.path;
        EXPECT_EQ(r.error, c.code) << c.path;
    }
}

// A temporary refusal keeps the retry rules: one retry here, so RETR is sent twice.
TEST_F(FtpDownloadTest, TemporaryRefusalsAreRetried) {
    DlSetRetryTimes(1);
    DlSetRetryInterval(1);
    TFtpScript script;
    script.file = "data";
    script.replies["RETR"] = "450 File busy\r\n";
    CFtpTestServer server(script);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/f.bin";
    TDownloadResult r = RunDownload({url, folder.Path(), "", 3}, 30000);
    EXPECT_EQ(r.state, DL_STATE_FAILED);
    EXPECT_EQ(r.error, DL_ERR_FTP_RETR_REFUSED);
    int sent = 0;
    for (const std::string& line : server.Commands()) sent += line.rfind("RETR", 0) == 0;
    EXPECT_EQ(sent, 2);
}

// vsftpd with max_per_ip=2 greets every further session with 421. Each extra connection then
// waits, without a counted failure, for one of the download's two sessions to come free
// instead of asking again. So at most the six extra connections are refused. Counted retries,
// one second apart here, would be refused again every second, and so would new connections
// opened without a pause.
TEST_F(FtpDownloadTest, APerClientLimitEndsOnlyTheExtraConnections) {
    if (!CVsftpd::Available()) GTEST_SKIP() << "vsftpd is not installed";
    TVsftpdOptions options;
    options.maxPerIp = 2;
    options.logProtocol = true;
    options.anonMaxRate = 1024 * 1024;  // two sessions take about 3 s
    CVsftpd vsftpd(options);
    ASSERT_TRUE(vsftpd.IsRunning()) << vsftpd.StartError();
    const std::string sha = vsftpd.AddFile("pub/limited.bin", 6 * 1024 * 1024 + 3, 17);
    DlSetRetryTimes(10);
    DlSetRetryInterval(1);
    TDownloadResult r = RunDownload({vsftpd.Url("/pub/limited.bin"), folder.Path(), "", 8}, 60000);
    ASSERT_EQ(r.state, DL_STATE_COMPLETED) << r.error;
    EXPECT_EQ(FileSha256(folder.Path() + "limited.bin"), sha);
    const std::string log = vsftpd.Log();
    int refused = 0;
    for (size_t at = log.find("too many sessions"); at != std::string::npos;
         at = log.find("too many sessions", at + 1))
        ++refused;
    EXPECT_GE(refused, 1) << log;
    EXPECT_LE(refused, 6) << log;
}

}  // namespace
}  // namespace orv
