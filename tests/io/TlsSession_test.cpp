// TLS session resumption and ALPN against a real OpenSSL server (openssl s_server -www on
// 127.0.0.1, which answers every request with a page that says whether the session was "New"
// or "Reused"): the second connection to an origin resumes, under TLS 1.3 and TLS 1.2; a
// session is offered neither to another host name of the same server nor under another
// verification setting; "http/1.1" is offered.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "api/EngineInstances.h"
#include "core/ErrorText.h"
#include "core/GlobalSettings.h"
#include "io/EventLoop.h"
#include "io/TcpStream.h"
#include "io/TlsStream.h"
#include "support/LoopHelpers.h"
#include "support/LoopbackPorts.h"
#include "support/TlsTestCertificates.h"

namespace orv {
namespace {

using test::RunOnLoop;
using test::WaitFor;
namespace fs = std::filesystem;

// openssl s_server -www on 127.0.0.1 with the given certificate; what it prints (the ALPN
// protocols each client offered among it) goes to a file, unbuffered.
class CSServer {
public:
    CSServer(const test::TTestCertificate& cert, const std::string& versionFlag) {
        char pattern[] = "/tmp/orvanth-sserver-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return;
        m_dir = pattern;
        std::ofstream(m_dir + "/cert.pem") << cert.certPem;
        std::ofstream(m_dir + "/key.pem") << cert.keyPem;
        for (int attempt = 0; attempt < 3 && m_pid <= 0; ++attempt) Start(versionFlag);
    }
    ~CSServer() {
        Stop();
        std::error_code ignored;
        if (!m_dir.empty()) fs::remove_all(m_dir, ignored);
    }
    bool IsRunning() const { return m_pid > 0; }
    uint16_t Port() const { return m_port; }
    std::string Output() const {
        std::ifstream in(m_dir + "/out.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void Start(const std::string& versionFlag) {
        m_port = test::FreePort();
        std::vector<std::string> args = {"/usr/bin/stdbuf", "-o0", "/usr/bin/openssl", "s_server",
                                         "-accept", "127.0.0.1:" + std::to_string(m_port),
                                         "-cert", m_dir + "/cert.pem", "-key", m_dir + "/key.pem",
                                         "-www", "-alpn", "http/1.1"};
        if (!versionFlag.empty()) args.push_back(versionFlag);
        const std::string out = m_dir + "/out.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0) ::_exit(126);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (pid < 0) return;
        const bool up = WaitFor([&] {
            return ::waitpid(pid, nullptr, WNOHANG) == pid || test::CanConnect(m_port);
        });
        if (up && test::CanConnect(m_port)) {
            m_pid = pid;
            return;
        }
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
    void Stop() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    std::string m_dir;
    uint16_t m_port = 0;
    pid_t m_pid = -1;
};

// One request over a TLS chain on the loop thread; collects the answer until the server ends
// the connection.
class CPageClient {
public:
    void Start(CEventLoop& loop, const std::string& host, uint16_t port) {
        RunOnLoop(loop, [&] {
            const TSockAddress target(host, port);
            m_stream = MakeTlsStream(MakeSocketChain(loop, target, EngineResolver()), target,
                                     TTlsOptions{GlobalSettings().GetTlsVerify(),
                                                 GlobalSettings().GetTlsCaFile()},
                                     loop);
            m_stream->Connected.Subscribe(this, &CPageClient::OnConnected);
            m_stream->Readable.Subscribe(this, &CPageClient::OnReadable);
            m_stream->Failed.Subscribe(this, &CPageClient::OnFailed);
            if (m_stream->Open() == IoFailed) failedCode = m_stream->GetError();
        });
    }
    void Destroy(CEventLoop& loop) {
        RunOnLoop(loop, [&] { m_stream.reset(); });
    }
    bool Done() const { return ended || failedCode != 0; }
    std::string Page() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_page;
    }

    std::atomic<bool> ended{false};
    std::atomic<int> failedCode{0};

private:
    void OnConnected(CStream*) {
        static const std::string request = "GET / HTTP/1.0\r\n\r\n";
        size_t written = 0;
        if (m_stream->Write(request.data(), request.size(), written) != IoDone)
            failedCode = m_stream->GetError();
        ReadAll();
    }
    void OnReadable(CStream*) { ReadAll(); }
    // The page has arrived once the server closes; whether it sent a closing record first
    // does not matter here.
    void OnFailed(int code, CStream*) {
        if (m_gotData)
            ended = true;
        else
            failedCode = code != 0 ? code : -1;
    }
    void ReadAll() {
        char buffer[8192];
        for (;;) {
            size_t count = 0;
            const TIoResult result = m_stream->Read(buffer, sizeof buffer, count);
            if (result == IoFailed) {
                OnFailed(m_stream->GetError(), nullptr);
                return;
            }
            if (result == IoDone && count == 0) ended = true;
            if (result != IoDone || count == 0) return;
            m_gotData = true;
            std::lock_guard<std::mutex> hold(m_mutex);
            m_page.append(buffer, count);
        }
    }

    std::unique_ptr<CStream> m_stream;
    bool m_gotData = false;
    std::mutex m_mutex;
    std::string m_page;
};

class TlsSessionTest : public testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() { s_certs = new test::CTlsTestCertificates(); }
    static void TearDownTestSuite() {
        delete s_certs;
        s_certs = nullptr;
    }
    void SetUp() override {
        if (::access("/usr/bin/openssl", X_OK) != 0 || ::access("/usr/bin/stdbuf", X_OK) != 0)
            GTEST_SKIP() << "openssl or stdbuf missing";
        ResetTlsContextCache();
        ASSERT_TRUE(m_loop.Start());
        Trust(true);
    }
    void TearDown() override {
        m_loop.Stop();
        GlobalSettings().ResetForTesting();
        ResetTlsContextCache();
    }
    void Trust(bool verify) { GlobalSettings().SetTlsOptions(verify, s_certs->CaFile()); }

    // "New" or "Reused" as the server saw the session of one connection, or what went wrong.
    std::string Fetch(const CSServer& server, const std::string& host = "127.0.0.1") {
        CPageClient client;
        client.Start(m_loop, host, server.Port());
        const bool done = WaitFor([&] { return client.Done(); });
        client.Destroy(m_loop);
        if (!done) return "no answer";
        if (client.failedCode != 0) return "failed " + std::to_string(client.failedCode.load());
        const std::string page = client.Page();
        if (page.find("\nReused, ") != std::string::npos) return "Reused";
        if (page.find("\nNew, ") != std::string::npos) return "New";
        return "unexpected page: " + page.substr(0, 200);
    }

    static test::CTlsTestCertificates* s_certs;
    CEventLoop m_loop;
};

test::CTlsTestCertificates* TlsSessionTest::s_certs = nullptr;

TEST_P(TlsSessionTest, TheNextConnectionToTheOriginResumes) {
    CSServer server(s_certs->Valid, GetParam());
    if (!server.IsRunning()) GTEST_SKIP() << "openssl s_server did not start";
    EXPECT_EQ(Fetch(server), "New");
    EXPECT_EQ(Fetch(server), "Reused");
    EXPECT_EQ(Fetch(server), "Reused");
    // Every connection offered ALPN http/1.1.
    const std::string out = server.Output();
    size_t offers = 0;
    for (size_t at = 0; (at = out.find("advertised by the client: http/1.1", at)) != std::string::npos;
         ++at)
        ++offers;
    EXPECT_EQ(offers, 3u) << out;
}

TEST_P(TlsSessionTest, NoSessionCrossesHostNamesOrVerificationSettings) {
    CSServer server(s_certs->Valid, GetParam());
    if (!server.IsRunning()) GTEST_SKIP() << "openssl s_server did not start";
    EXPECT_EQ(Fetch(server, "127.0.0.1"), "New");
    // The same server under another name is another origin.
    EXPECT_EQ(Fetch(server, "localhost"), "New");
    // Without verification: a context of its own, none of the verified sessions.
    Trust(false);
    EXPECT_EQ(Fetch(server, "127.0.0.1"), "New");
    EXPECT_EQ(Fetch(server, "127.0.0.1"), "Reused");
    // Verified again: its own sessions are still there, for each name.
    Trust(true);
    EXPECT_EQ(Fetch(server, "127.0.0.1"), "Reused");
    EXPECT_EQ(Fetch(server, "localhost"), "Reused");
}

TEST_P(TlsSessionTest, ARefusedCertificateLeavesNoSession) {
    CSServer server(s_certs->WrongHost, GetParam());
    if (!server.IsRunning()) GTEST_SKIP() << "openssl s_server did not start";
    EXPECT_EQ(Fetch(server), "failed " + std::to_string(kErrTlsCertificate));
    // Accepted without verification: a full handshake, nothing from the refused one.
    Trust(false);
    EXPECT_EQ(Fetch(server), "New");
    Trust(true);
    EXPECT_EQ(Fetch(server), "failed " + std::to_string(kErrTlsCertificate));
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsSessionTest, testing::Values("-tls1_3", "-tls1_2"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param + 1) == "tls1_3" ? "Tls13" : "Tls12";
                         });

}  // namespace
}  // namespace orv
