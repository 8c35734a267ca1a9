// CFtpClient against a real vsftpd: whole files and resumed files byte for byte, anonymous
// and with a local user, and the server's own refusals.
#include <gtest/gtest.h>

#include "api/EngineInstances.h"
#include "core/GlobalSettings.h"
#include "protocols/FtpResultCodes.h"
#include "support/FtpClientRun.h"
#include "support/TestData.h"
#include "support/Vsftpd.h"

namespace orv {
namespace {

using test::CVsftpd;
using test::TFtpRunResult;

// One vsftpd serves the whole suite: it is created once with its files and shared by every test.
// Each test still checks that it is running and starts its own event loop.
class FtpClientVsftpd : public testing::Test {
protected:
    // When vsftpd is not installed, no server is made and `server` stays null; SetUp then skips
    // every test before it dereferences it. The seed given to AddFile (11 or 12) is the one later
    // passed to GenerateBytes, so any slice of a file can be regenerated for comparison.
    static void SetUpTestSuite() {
        if (!CVsftpd::Available()) return;
        server = new CVsftpd();
        bigSha = server->AddFile("pub/big.bin", kBigSize, 11);
        server->AddFile("top.bin", 1000, 12);
    }
    // `delete` on the null pointer left by an unavailable vsftpd does nothing, so teardown needs
    // no check.
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    // The skip must come before the assertion, which dereferences `server`. Settings are reset so
    // that a login default changed elsewhere does not reach these downloads.
    void SetUp() override {
        if (!CVsftpd::Available()) GTEST_SKIP() << "vsftpd is not installed";
        ASSERT_TRUE(server->IsRunning()) << server->StartError();
        GlobalSettings().ResetForTesting();
        ASSERT_TRUE(loop.Start());
    }
    void TearDown() override { loop.Stop(); }

    // The body is not kept, so only its size and SHA-256 are compared, which keeps the 5 MiB file
    // out of memory. `login` is either empty (anonymous) or "user:password", and Url places it
    // into the URL.
    TFtpRunResult Fetch(const std::string& path, int64_t offset = 0,
                        const std::string& login = "") {
        CDownloadRequest request;
        request.strUrl = server->Url(path, login);
        test::TFtpRunOptions options;
        options.keepBody = false;
        return test::RunFtpClient(loop, request, offset, options);
    }

    // 5 * 1048576 + 77 = 5,242,957 bytes.
    static constexpr int64_t kBigSize = 5 * 1024 * 1024 + 77;
    static inline CVsftpd* server = nullptr;
    static inline std::string bigSha;
    CEventLoop loop;
};

TEST_F(FtpClientVsftpd, AnonymousWholeFileIsExact) {
    const TFtpRunResult r = Fetch("/pub/big.bin");
    ASSERT_TRUE(r.cleanEnd) << r.error;
    EXPECT_EQ(r.totalLength, kBigSize);
    EXPECT_EQ(r.bodySize, kBigSize);
    EXPECT_EQ(r.sha256, bigSha);
}

// Offset 3,145,733 leaves 5,242,957 - 3,145,733 = 2,097,224 bytes to fetch. The total length must
// still be the whole file, and the hash is taken over the bytes from the offset onward.
TEST_F(FtpClientVsftpd, ResumeFromAnOffsetIsExact) {
    const int64_t offset = 3 * 1024 * 1024 + 5;
    const TFtpRunResult r = Fetch("/pub/big.bin", offset);
    ASSERT_TRUE(r.cleanEnd) << r.error;
    EXPECT_EQ(r.totalLength, kBigSize);
    EXPECT_EQ(r.bodySize, kBigSize - offset);
    EXPECT_EQ(r.sha256, test::Sha256Hex(test::GenerateBytes(11, offset, kBigSize - offset)));
}

// A path directly under "/" is only the anonymous folder's top when vsftpd chroots; otherwise the
// test is skipped.
TEST_F(FtpClientVsftpd, FileAtTheTopOfTheLoginFolder) {
    if (!server->RootIsSlash())
        GTEST_SKIP() << "vsftpd runs unprivileged and does not chroot, so \"CWD /\" leaves "
                        "the anonymous folder";
    const TFtpRunResult r = Fetch("/top.bin");
    ASSERT_TRUE(r.cleanEnd) << r.error;
    EXPECT_EQ(r.sha256, test::Sha256Hex(test::GenerateBytes(12, 0, 1000)));
}

// Each refusal comes from vsftpd itself, and each maps to the code of the step that failed.
TEST_F(FtpClientVsftpd, RefusalsOfARealServer) {
    EXPECT_EQ(Fetch("/nowhere/big.bin").error, kFtpCwdRefused);
    EXPECT_EQ(Fetch("/pub/missing.bin").error, kFtpRetrRefused);  // SIZE fails first: not fatal
}

// Log in as the local user, resuming from byte 1000 so REST is exercised with a password login
// too. Then the same user with a wrong password must fail with the login code, not a later step's.
TEST_F(FtpClientVsftpd, LocalUserLogsInWithPassword) {
    if (!server->LocalUserMissing().empty())
        GTEST_SKIP() << "no local user: " << server->LocalUserMissing();
    std::string login = CVsftpd::kLocalUser;
    login.append(":").append(CVsftpd::kLocalPassword);
    const TFtpRunResult r = Fetch("/pub/big.bin", 1000, login);
    ASSERT_TRUE(r.cleanEnd) << r.error;
    EXPECT_EQ(r.sha256, test::Sha256Hex(test::GenerateBytes(11, 1000, kBigSize - 1000)));
    const std::string wrong = std::string(CVsftpd::kLocalUser) + ":wrong";
    EXPECT_EQ(Fetch("/pub/big.bin", 0, wrong).error, kFtpLoginFailed);
}

}  // namespace
}  // namespace orv
