// The state trace: the transitions of a real HTTP exchange and of an FTP transfer against the
// test servers, as a test hook collects them, in order and with every state named.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "api/EngineInstances.h"
#include "core/GlobalSettings.h"
#include "core/Trace.h"
#include "support/FtpClientRun.h"
#include "support/FtpTestServer.h"
#include "support/HttpClientRun.h"
#include "support/HttpTestServer.h"
#include "support/TestData.h"

namespace orv {
namespace {

class StateTrace : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(loop.Start());
        ASSERT_TRUE(server.IsListening());
        SetTraceHook([this](const std::string& line) {
            std::lock_guard<std::mutex> hold(m_lock);
            m_lines.push_back(line);
        });
    }
    void TearDown() override {
        SetTraceHook({});
        loop.Stop();
    }

    // The collected transitions of one machine, without the object's address:
    // "Idle -> Connecting".
    std::vector<std::string> Transitions(const std::string& machine) {
        std::lock_guard<std::mutex> hold(m_lock);
        std::vector<std::string> out;
        for (const std::string& line : m_lines) {
            if (line.compare(0, machine.size() + 1, machine + " ") != 0) continue;
            const size_t afterObject = line.find(' ', machine.size() + 1);
            if (afterObject != std::string::npos) out.push_back(line.substr(afterObject + 1));
        }
        return out;
    }

    CEventLoop loop;
    test::CHttpTestServer server;

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

TEST_F(StateTrace, CollectsTheTransitionsOfAnHttpExchange) {
    test::THttpRoute route;
    route.size = 1000;
    route.seed = 3;
    server.SetRoute("/t", route);
    const test::THttpRunResult result =
        test::RunHttpClient(loop, test::MakeRequest(server.Url("/t")), 0,
                            test::LoopbackFactory(server.Port()));
    ASSERT_TRUE(result.finished);
    ASSERT_TRUE(result.cleanEnd);
    EXPECT_EQ(result.bodySize, 1000);

    EXPECT_EQ(Transitions("HttpExchange"),
              (std::vector<std::string>{"Idle -> Connecting", "Connecting -> Connected",
                                        "Connected -> Sending", "Sending -> ReadingHead",
                                        "ReadingHead -> HeadRead"}));
    // The runner closes the client once the body ended, which returns it to idle.
    EXPECT_EQ(Transitions("HttpClient.Start"),
              (std::vector<std::string>{"Idle -> Started", "Started -> Idle"}));
    EXPECT_EQ(Transitions("HttpClient.Head"),
              (std::vector<std::string>{"None -> Accepted", "Accepted -> None"}));
}

TEST_F(StateTrace, ARefusedHeadIsTracedAsRefused) {
    test::THttpRoute route;
    route.status = 404;
    server.SetRoute("/missing", route);
    const test::THttpRunResult result =
        test::RunHttpClient(loop, test::MakeRequest(server.Url("/missing")), 0,
                            test::LoopbackFactory(server.Port()));
    ASSERT_TRUE(result.finished);
    EXPECT_TRUE(result.failed);
    EXPECT_EQ(Transitions("HttpClient.Head"),
              (std::vector<std::string>{"None -> Refused", "Refused -> None"}));
}

TEST_F(StateTrace, CollectsTheSequenceOfAnFtpTransfer) {
    GlobalSettings().ResetForTesting();
    test::TFtpScript script;
    script.file = test::GenerateBytes(5, 0, 3000);
    test::CFtpTestServer ftp(script);
    CDownloadRequest request;
    request.strUrl = "ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/pub/a.zip";
    const test::TFtpRunResult result = test::RunFtpClient(loop, request, 100);
    ASSERT_TRUE(result.cleanEnd) << result.error;
    EXPECT_EQ(result.bodySize, 2900);
    // From idle through the login to the transfer from offset 100, and back once closed.
    EXPECT_EQ(Transitions("FtpClient"),
              (std::vector<std::string>{"Idle -> Greeting", "Greeting -> User", "User -> Pass",
                                        "Pass -> Cwd", "Cwd -> Type", "Type -> Size",
                                        "Size -> Epsv", "Epsv -> Rest", "Rest -> Retrieving",
                                        "Retrieving -> Idle"}));
}

TEST_F(StateTrace, NothingIsCollectedOnceTheHookIsRemoved) {
    SetTraceHook({});
    test::THttpRoute route;
    route.size = 10;
    server.SetRoute("/quiet", route);
    const test::THttpRunResult result =
        test::RunHttpClient(loop, test::MakeRequest(server.Url("/quiet")), 0,
                            test::LoopbackFactory(server.Port()));
    ASSERT_TRUE(result.cleanEnd);
    EXPECT_TRUE(Transitions("HttpExchange").empty());
}

// ORVANTH_TRACE=1 writes the same lines to stderr: this program runs one traced exchange again
// in a child process with the variable set and the hook-only test filtered in.
TEST(StateTraceEnvironment, WritesTheTransitionsToStandardError) {
    const std::string command =
        "ORVANTH_TRACE=1 /proc/" + std::to_string(getpid()) +
        "/exe --gtest_filter=StateTrace.CollectsTheTransitionsOfAnHttpExchange 2>&1 >/dev/null";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
    EXPECT_EQ(pclose(child), 0);
    EXPECT_NE(output.find("orvanth: HttpExchange "), std::string::npos) << output;
    EXPECT_NE(output.find(" ReadingHead -> HeadRead"), std::string::npos) << output;
}

}  // namespace
}  // namespace orv
