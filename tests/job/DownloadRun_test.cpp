// A whole download run (task, run object, connections, data and state files) against scripted
// clients instead of servers: completion with one or several connections, a body of unknown
// size, an empty body, a refusal and a redirect; and resumes whose ".tmp" the file system
// (a fake one) reports missing or shared.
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
#include "job/DownloadInfo.h"
#include "job/DownloadTask.h"
#include "job/FileWorker.h"
#include "job/StateFile.h"
#include "io/SpeedLimiter.h"
#include "protocols/CookieJar.h"
#include "support/LoopHelpers.h"
#include "support/fakes/FakeClients.h"
#include "support/fakes/FakeFileSystem.h"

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

class RunFixture : public ::testing::Test {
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
    void StartAndWait() {
        task->Start();
        ASSERT_TRUE(test::WaitFor([&] { return task->IsIdle(); }));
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
        StartAndWait();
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

class DownloadRunTest : public RunFixture, public ::testing::WithParamInterface<TRunCase> {};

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
        TRunCase{"OneConnection", TScript::Serve, 300 * 1024 + 17, 1, kStateCompleted, 0,
                 "file.bin"},
        TRunCase{"FourConnections", TScript::Serve, 3 * 1024 * 1024 + 5, 4, kStateCompleted, 0,
                 "file.bin"},
        TRunCase{"UnknownSize", TScript::ServeUnknownSize, 200 * 1024 + 3, 3, kStateCompleted, 0,
                 "file.bin"},
        TRunCase{"EmptyBody", TScript::Serve, 0, 2, kStateCompleted, 0, "file.bin"},
        TRunCase{"Refused", TScript::Refuse, 1000, 2, kStateFailed, ECONNREFUSED, ""},
        TRunCase{"Redirected", TScript::RedirectThenServe, 64 * 1024, 2, kStateCompleted, 0,
                 "real.bin"}),
    [](const ::testing::TestParamInfo<TRunCase>& info) { return std::string(info.param.label); });

struct TResumeCase {
    const char* label;
    bool tempExists;
    bool tempRegular;
    uint64_t tempLinks;
    int32_t error;
};

class ResumeRunTest : public RunFixture, public ::testing::WithParamInterface<TResumeCase> {
protected:
    test::CFakeFileSystem fakeFiles;
};

// The ".tmp" is looked at through the context's file system before anything is opened, so a
// fake one decides what the resume finds there.
TEST_P(ResumeRunTest, AnUnusableTempFileFailsTheResume) {
    const TResumeCase& c = GetParam();
    const std::string statePath = (folder / "x.bin.cfg").string();
    const std::string tempPath = (folder / "x.bin.tmp").string();
    TDownloadInfo info;
    info.request.strUrl = "http://example.test/x.bin";
    info.strTempPath = tempPath;
    ASSERT_TRUE(info.SetFileSize(100 * 1024));
    bool saved = false;
    test::RunOnLoop(loop, [&] {
        CFileWorker worker(loop);
        CStateFile state(statePath, worker, info, loop);
        saved = state.Open();  // saves at once
        state.Close();
    });
    ASSERT_TRUE(saved);
    if (c.tempExists) fakeFiles.paths[tempPath] = TPathFacts{true, c.tempRegular, c.tempLinks};
    context.files = &fakeFiles;
    task = std::make_unique<CDownloadTask>(loop, true, context);
    task->SetResumeFile(WideFromNarrow(statePath));
    StartAndWait();
    EXPECT_EQ(task->GetState(), kStateFailed);
    EXPECT_EQ(task->GetError(), c.error);
    EXPECT_TRUE(clients.made.empty());  // no server was asked
    EXPECT_EQ(task->GetRequest().strUrl, "http://example.test/x.bin");  // the stored request
}

INSTANTIATE_TEST_SUITE_P(
    Temps, ResumeRunTest,
    ::testing::Values(TResumeCase{"Missing", false, false, 0, kErrTempFileMissing},
                      TResumeCase{"SecondName", true, true, 2, kErrTempFileNotRegular},
                      TResumeCase{"NotAFile", true, false, 1, kErrTempFileNotRegular}),
    [](const ::testing::TestParamInfo<TResumeCase>& info) {
        return std::string(info.param.label);
    });

}  // namespace
}  // namespace orv
