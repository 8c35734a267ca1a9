// A whole download run (task, run object, connections, data and state files) against scripted
// clients instead of servers: completion with one or several connections, a body of unknown
// size, an empty body, a refusal and a redirect.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Env.h"
#include "core/ErrorText.h"
#include "core/GlobalSettings.h"
#include "core/ProxySettings.h"
#include "core/Strings.h"
#include "job/ConnectionRules.h"
#include "job/DownloadTask.h"
#include "job/SpeedLimiter.h"
#include "protocols/CookieJar.h"
#include "support/LoopHelpers.h"
#include "support/fakes/FakeClients.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

std::string Body(int64_t size) {
    std::string body(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 31 + i / 4099) % 251);
    return body;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

enum class TScript { Serve, ServeUnknownSize, Refuse, RedirectThenServe };

struct TRunCase {
    const char* label;
    TScript script;
    int64_t size;
    int32_t connections;
    int32_t state;        // the final state
    int32_t error;        // the task's error code when it failed
    const char* file;     // the file it leaves, or "" for none
};

class DownloadRunTest : public ::testing::TestWithParam<TRunCase> {
protected:
    void SetUp() override {
        settings.SetRetryTimes(0);
        context = {&settings, &proxy,    &limiter, &jar, &SystemClock(), &SystemFileSystem(),
                   &clients};
        char pattern[] = "/tmp/orvanth-run-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        ASSERT_TRUE(loop.Start());
    }
    void TearDown() override {
        task.reset();
        loop.Stop();
        fs::remove_all(folder);
    }
    void Run(const TRunCase& c) {
        body = Body(c.size);
        clients.prepare = [this, c](test::CFakeClient& client) {
            const bool first = clients.made.empty();
            switch (c.script) {
                case TScript::Refuse:
                    client.openError = ECONNREFUSED;
                    return;
                case TScript::RedirectThenServe:
                    if (first) {
                        client.facts.status = 302;
                        client.facts.location = "/dir/real.bin";
                        client.openError = kErrHttpRedirect;
                        return;
                    }
                    break;
                default:
                    break;
            }
            const int64_t total = c.script == TScript::ServeUnknownSize ? -1 : c.size;
            client.Serve(total, body.substr(static_cast<size_t>(client.offset)));
        };
        task = std::make_unique<CDownloadTask>(loop, true, context);
        CDownloadRequest request;
        request.strUrl = "http://example.test/file.bin";
        task->AttachRequest(request);
        task->SetSaveFolder(WideFromNarrow(folder.string() + "/"));
        task->SetConnections(c.connections);
        task->Start();
        ASSERT_TRUE(test::WaitFor([&] { return task->IsIdle(); }));
    }

    CGlobalSettings settings;
    CProxySettings proxy;
    CSpeedLimiter limiter;
    CCookieJar jar;
    test::CFakeClientFactory clients;
    TEngineContext context;
    CEventLoop loop;
    std::unique_ptr<CDownloadTask> task;
    fs::path folder;
    std::string body;
};

TEST_P(DownloadRunTest, EndsAsScripted) {
    const TRunCase& c = GetParam();
    Run(c);
    EXPECT_EQ(task->GetState(), c.state);
    if (c.state == kStateFailed) {
        EXPECT_EQ(task->GetError(), c.error);
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    if (*c.file == '\0') {
        EXPECT_TRUE(left.empty());
        return;
    }
    // The final file only: no ".tmp", no ".cfg".
    ASSERT_EQ(left, std::vector<std::string>{c.file});
    EXPECT_EQ(ReadFile(folder / c.file), body);
    EXPECT_EQ(task->GetDownloadedSize(), c.size);
    EXPECT_EQ(task->GetFileSize(), c.size);
    EXPECT_EQ(NarrowFromWide(task->GetFileName()), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, DownloadRunTest,
    ::testing::Values(
        TRunCase{"OneConnection", TScript::Serve, 300 * 1024 + 17, 1, kStateCompleted, 0, "file.bin"},
        TRunCase{"FourConnections", TScript::Serve, 3 * 1024 * 1024 + 5, 4, kStateCompleted, 0,
                 "file.bin"},
        TRunCase{"UnknownSize", TScript::ServeUnknownSize, 200 * 1024 + 3, 3, kStateCompleted, 0,
                 "file.bin"},
        TRunCase{"EmptyBody", TScript::Serve, 0, 2, kStateCompleted, 0, "file.bin"},
        TRunCase{"Refused", TScript::Refuse, 1000, 2, kStateFailed, ECONNREFUSED, ""},
        TRunCase{"Redirected", TScript::RedirectThenServe, 64 * 1024, 2, kStateCompleted, 0,
                 "real.bin"}),
    [](const ::testing::TestParamInfo<TRunCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace orv
