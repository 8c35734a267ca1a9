// HTTPS downloads through the flat interface against a real nginx: the certificate is checked
// by default, trusted through an extra CA file, and refused with its reason otherwise.
#include <gtest/gtest.h>

#include "core/Strings.h"
#include "orvanth.h"
#include "support/Downloads.h"
#include "support/EngineFixture.h"
#include "support/HttpsNginx.h"
#include "support/TlsTestCertificates.h"

namespace orv {
namespace {

using namespace test;

std::string ErrorTextOf(int32_t code) {
    char16_t buffer[512] = {};
    return NarrowFromWide(std::u16string(buffer, DlGetErrorText(code, buffer, 511)));
}

class HttpsDownloadTest : public CEngineFixture {
protected:
    HttpsDownloadTest() : CEngineFixture(1) {}
    void TrustTestCa(bool verify = true) {
        const std::u16string ca = WideFromNarrow(certificates.CaFile());
        DlSetTlsOptions(verify ? 1 : 0, ca.data(), static_cast<int32_t>(ca.size()));
    }
    CTlsTestCertificates certificates;
};

TEST_F(HttpsDownloadTest, EightConnectionsWithTheTrustedCa) {
    CHttpsNginx nginx(certificates.Valid.certPem, certificates.Valid.keyPem);
    if (!nginx.IsRunning()) GTEST_SKIP() << "nginx is not available";
    const std::string sha = nginx.AddFile("tls.bin", 9 * 1024 * 1024 + 5, 42);
    TrustTestCa();
    for (const char* host : {"127.0.0.1", "localhost"}) {
        TDownloadResult r = RunDownload({nginx.Url("/tls.bin", host), folder.Path(), host, 8});
        ASSERT_EQ(r.state, DL_STATE_COMPLETED)
            << host << " error " << r.error << " " << ErrorTextOf(r.error);
        EXPECT_EQ(FileSha256(folder.Path() + host), sha);
    }
}

TEST_F(HttpsDownloadTest, CertificatesThatCannotBeTrustedAreRefused) {
    struct Case {
        const char* name;
        const TTestCertificate* certificate;
        bool trustCa;
        const char* reason;
    } cases[] = {
        {"unknown CA", &certificates.Valid, false, "issuer"},
        {"expired", &certificates.Expired, true, "expired"},
        {"wrong host", &certificates.WrongHost, true, "host"},
        {"self-signed", &certificates.SelfSigned, true, "self-signed"},
    };
    // A refused certificate fails at once: a download that waited for a retry (an hour here)
    // would outlast the deadline below.
    DlSetRetryTimes(10);
    DlSetRetryInterval(3600);
    for (const Case& c : cases) {
        CHttpsNginx nginx(c.certificate->certPem, c.certificate->keyPem);
        if (!nginx.IsRunning()) GTEST_SKIP() << "nginx is not available";
        nginx.AddFile("x.bin", 1000, 1);
        if (c.trustCa)
            TrustTestCa();
        else
            DlSetTlsOptions(1, nullptr, 0);
        TDownloadResult r = RunDownload({nginx.Url("/x.bin"), folder.Path(), "", 2}, 30000);
        EXPECT_EQ(r.state, DL_STATE_FAILED) << c.name;
        EXPECT_EQ(r.error, DL_ERR_TLS_CERTIFICATE) << c.name;
        EXPECT_NE(ErrorTextOf(r.error).find(c.reason), std::string::npos)
            << c.name << ": " << ErrorTextOf(r.error);
        // With checking turned off the same server is accepted.
        TrustTestCa(false);
        TDownloadResult accepted = RunDownload({nginx.Url("/x.bin"), folder.Path(), "", 2});
        EXPECT_EQ(accepted.state, DL_STATE_COMPLETED) << c.name << " " << accepted.error;
        unlink((folder.Path() + "x.bin").c_str());
    }
}

}  // namespace
}  // namespace orv
