// The adapter over the real flat interface: each call reaches its own Dl function. No
// download is started here.
#include "api/EngineInstances.h"
#include "model/DlEngine.h"

#include <gtest/gtest.h>

#include "core/GlobalSettings.h"
#include "io/SpeedLimiter.h"
#include "model/Option.h"
#include "orvanth.h"

namespace orv {
namespace {

// ApplyOptions writes into shared settings and the engine-wide limiter. Resetting both before and
// after each test keeps one test's values from reaching another.
class DlEngineTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSettings(); }
    void TearDown() override { ResetSettings(); }
    // The options set the speed limit, which also sizes the engine-wide limiter.
    static void ResetSettings() {
        GlobalSettings().ResetForTesting();
        SpeedLimiter().Reset();
    }

    CDlEngine m_engine;
};

TEST_F(DlEngineTest, ConfirmedDefaultsSetTheFtpPasswordAndKeepTheUserAgent) {
    // A default-constructed TOption yields these values. The buffer size 262144 is 256 × 1024.
    ApplyOptions(TOption{}, m_engine);
    CGlobalSettings& settings = GlobalSettings();
    EXPECT_EQ(settings.GetFtpUserName(), "anonymous");
    EXPECT_EQ(settings.GetFtpPassword(), "anonpw1@");
    EXPECT_EQ(settings.GetUserAgent(), CGlobalSettings::kDefaultUserAgent);
    EXPECT_EQ(settings.GetBufferSize(), 262144);
    EXPECT_EQ(settings.GetRetryTimes(), 10);
    EXPECT_EQ(settings.GetRetryInterval(), 5);
}

TEST_F(DlEngineTest, OptionValuesReachTheSettings) {
    TOption option;
    option.nMaxSpeed = 100;
    option.nRetryTimes = 3;
    option.nRetryInterval = 9;
    option.nBufferSize = 65536;
    option.strUserAgent = u"Agent/2";
    option.strFtpUser = u"ftpuser";
    ApplyOptions(option, m_engine);
    CGlobalSettings& settings = GlobalSettings();
    // nMaxSpeed counts units of 1024 bytes per second, so 100 arrives in the settings as 100 ×
    // 1024 = 102400.
    EXPECT_EQ(settings.GetSpeedLimit(), 102400);
    EXPECT_EQ(settings.GetRetryTimes(), 3);
    EXPECT_EQ(settings.GetRetryInterval(), 9);
    EXPECT_EQ(settings.GetBufferSize(), 65536);
    EXPECT_EQ(settings.GetUserAgent(), "Agent/2");
    EXPECT_EQ(settings.GetFtpUserName(), "ftpuser");
}

TEST_F(DlEngineTest, TaskGettersReachTheEngine) {
    // Initialize must succeed before any task call.
    ASSERT_EQ(m_engine.Initialize(), 0);
    char16_t buffer[8] = {};
    // Null handles get the sentinel answers: an unknown-handle state, an unknown-task error, -1
    // for both sizes, zero speed and zero characters copied.
    EXPECT_EQ(m_engine.GetTaskState(nullptr), DL_STATE_UNKNOWN_HANDLE);
    EXPECT_EQ(m_engine.GetTaskError(nullptr), DL_ERR_UNKNOWN_TASK);
    EXPECT_EQ(m_engine.GetTaskFileSize(nullptr), -1);
    EXPECT_EQ(m_engine.GetTaskDownloadedSize(nullptr), -1);
    EXPECT_EQ(m_engine.GetTaskSpeed(nullptr), 0);
    EXPECT_EQ(m_engine.GetTaskFileName(nullptr, buffer, 7), 0);

    TEngineTask task = m_engine.CreateTask(true);
    TEngineRequest request = m_engine.CreateRequest(u"http://127.0.0.1:1/file.bin");
    m_engine.SetTaskFileName(task, u"name.bin");
    m_engine.AttachRequest(task, request);
    // Deleting the request right after attaching it leaves the task readable. Nothing has started,
    // so the state is still DL_STATE_NEW, the error is 0 and the size is unknown (-1).
    m_engine.DeleteRequest(request);
    EXPECT_EQ(m_engine.GetTaskState(task), DL_STATE_NEW);
    EXPECT_EQ(m_engine.GetTaskError(task), 0);
    EXPECT_EQ(m_engine.GetTaskFileSize(task), -1);
    m_engine.DeleteTask(task);
    // After DeleteTask the same handle value reads as unknown, not as the old task.
    EXPECT_EQ(m_engine.GetTaskState(task), DL_STATE_UNKNOWN_HANDLE);
    m_engine.Cleanup();
}

}  // namespace
}  // namespace orv
