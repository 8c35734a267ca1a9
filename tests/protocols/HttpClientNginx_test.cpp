// CHttpClient against a real nginx: whole files, ranges, ranges switched off, on-the-fly gzip
// (chunked), a rate-limited location, a redirect and a missing file.
#include <gtest/gtest.h>

#include "protocols/HttpRedirect.h"
#include "protocols/HttpResultCodes.h"
#include "support/HttpClientRun.h"
#include "support/Nginx.h"
#include "support/TestData.h"

namespace orv {
namespace {

using test::CNginx;
using test::THttpRunResult;

// One nginx serves the whole suite. It is started once in SetUpTestSuite and kept in a static
// pointer. When nginx is not installed, the pointer stays null, and SetUp skips every test before
// anything dereferences it.
class HttpClientNginx : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!CNginx::Available()) return;
        test::TNginxOptions options;
        options.limitRate = 512 * 1024;
        nginx = new CNginx(options);
        // AddFile returns the SHA-256 that tests compare against. Seed 5 is reused by
        // RangeFromAnOffset to regenerate the expected tail with GenerateBytes.
        bigSha = nginx->AddFile("big.bin", kBigSize, 5);
        textSha = nginx->AddFile("dir/text.txt", Text());
    }
    // Deleting the null pointer left by an absent nginx does nothing.
    static void TearDownTestSuite() {
        delete nginx;
        nginx = nullptr;
    }
    void SetUp() override {
        if (!CNginx::Available()) GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(nginx->IsRunning()) << nginx->StartError();
        ASSERT_TRUE(loop.Start());
    }
    void TearDown() override { loop.Stop(); }

    // Compressible text for the gzip and rate-limited locations. The line lengths run from 19 to
    // 23 bytes, so the 20000 lines add up to 448890 bytes.
    static std::string Text() {
        std::string text;
        for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of the text\n";
        return text;
    }

    // The offset goes into the request (its Range) and also to the runner as the position the body
    // must start at. With keepBody false, results carry sha256 and bodySize rather than the bytes.
    THttpRunResult Fetch(const std::string& path, int64_t offset = 0,
                         const std::map<std::string, std::string>& extra = {}) {
        test::THttpRunOptions options;
        options.keepBody = false;
        return test::RunHttpClient(loop, test::MakeRequest(nginx->Url(path), offset, extra),
                                   offset, test::LoopbackFactory(nginx->Port()), options);
    }

    // 6291579 bytes.
    static constexpr int64_t kBigSize = 6 * 1024 * 1024 + 123;
    static inline CNginx* nginx = nullptr;
    static inline std::string bigSha;
    static inline std::string textSha;
    CEventLoop loop;
};

TEST_F(HttpClientNginx, WholeFileArrivesIntact) {
    const THttpRunResult r = Fetch("/big.bin");
    EXPECT_TRUE(r.cleanEnd) << r.error;
    EXPECT_EQ(r.totalLength, kBigSize);
    EXPECT_EQ(r.sha256, bigSha);
}

TEST_F(HttpClientNginx, RangeFromAnOffset) {
    // The offset is 4194311, so bodySize must be 6291579 - 4194311 = 2097268. The hash is checked
    // against the same seed regenerated from that offset.
    const int64_t offset = 4 * 1024 * 1024 + 7;
    const THttpRunResult r = Fetch("/big.bin", offset);
    EXPECT_TRUE(r.cleanEnd);
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.totalLength, kBigSize);
    EXPECT_EQ(r.bodySize, kBigSize - offset);
    EXPECT_EQ(r.sha256, test::Sha256Hex(test::GenerateBytes(5, offset, kBigSize - offset)));
}

// The /norange location answers a ranged request with 200. The client then does not accept the
// body and reports kHttpRangeIgnored.
TEST_F(HttpClientNginx, RangesSwitchedOffFailWithRangeIgnored) {
    const THttpRunResult r = Fetch("/norange/big.bin", 1000);
    EXPECT_FALSE(r.accepted);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.error, kHttpRangeIgnored);
}

TEST_F(HttpClientNginx, GzipOnTheFlyIsDecoded) {
    const THttpRunResult r = Fetch("/gzip/dir/text.txt", 0, {{"Accept-Encoding", "gzip"}});
    EXPECT_TRUE(r.cleanEnd) << r.error;
    EXPECT_EQ(r.sha256, textSha);
    EXPECT_TRUE(r.chunkedBody);
    EXPECT_TRUE(r.decodedBody);
    // The gzip body is sent chunked with no length, so the total stays unknown (-1).
    EXPECT_EQ(r.totalLength, -1);
}

TEST_F(HttpClientNginx, RateLimitedLocationStillDeliversEverything) {
    const THttpRunResult r = Fetch("/slow/dir/text.txt");
    EXPECT_TRUE(r.cleanEnd);
    EXPECT_EQ(r.sha256, textSha);
}

// nginx answers a directory path without its slash with 301. The Location from the run is put into
// a parsed response and resolved by BuildRedirectRequest, as the engine would.
TEST_F(HttpClientNginx, DirectoryWithoutSlashRedirects) {
    const THttpRunResult r = Fetch("/dir");
    EXPECT_EQ(r.error, kHttpRedirect);
    EXPECT_EQ(r.status, 301);
    CDownloadRequest current;
    current.strUrl = nginx->Url("/dir");
    CHttpResponse response;
    ASSERT_TRUE(response.Parse("HTTP/1.1 301 x\r\nLocation: " + r.location + "\r\n\r\n"));
    CDownloadRequest next;
    ASSERT_EQ(BuildRedirectRequest(current, response, next), 0);
    EXPECT_EQ(next.strUrl, nginx->Url("/dir/"));
}

TEST_F(HttpClientNginx, MissingFileIsAClientError) {
    EXPECT_EQ(Fetch("/missing.bin").error, kHttpClientError);
}

}  // namespace
}  // namespace orv
