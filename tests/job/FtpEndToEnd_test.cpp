// Whole FTP downloads through the flat interface: a real vsftpd with several connections and
// resume, and a scripted server that cannot resume.
#include <gtest/gtest.h>

#include <unistd.h>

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
        ASSERT_EQ(r.state, 3) << name << " error " << r.error;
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
    TDownloadSpec spec{vsftpd.Url("/resume.iso"), folder.Path(), "", 3};
    DlTask task = StartDownload(spec);
    for (int i = 0; i < 5000 && DlGetTaskDownloadedSize(task) < 1024 * 1024; ++i) usleep(1000);
    DlStopTask(task);
    TDownloadResult stopped = WaitForDownload(task);
    DlDeleteTask(task);
    ASSERT_EQ(stopped.state, 5) << stopped.error;
    DlSetSpeedLimit(0);
    spec.resumeFrom = stopped.statePath;
    TDownloadResult r = RunDownload(spec);
    ASSERT_EQ(r.state, 3) << r.error;
    EXPECT_EQ(FileSha256(folder.Path() + "resume.iso"), sha);
}

TEST_F(FtpDownloadTest, ServerWithoutRestFallsBackToOneConnection) {
    TFtpScript script;
    script.file = GenerateBytes(8, 0, 3 * 1024 * 1024 + 1);
    script.replies["REST"] = "502 REST not implemented\r\n";
    CFtpTestServer server(script);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/norest.bin";
    TDownloadResult r = RunDownload({url, folder.Path(), "", 5});
    ASSERT_EQ(r.state, 3) << r.error;
    EXPECT_EQ(FileSha256(folder.Path() + "norest.bin"), Sha256Hex(script.file));
}

TEST_F(FtpDownloadTest, LoginFailureIsReported) {
    TFtpScript script;
    script.replies["PASS"] = "530 Login incorrect\r\n";
    CFtpTestServer server(script);
    const std::string url = "ftp://someone:wrong@127.0.0.1:" + std::to_string(server.Port()) + "/f";
    TDownloadResult r = RunDownload({url, folder.Path(), "", 2});
    EXPECT_EQ(r.state, 4);
    EXPECT_EQ(r.error, 10004007);
}

}  // namespace
}  // namespace orv
