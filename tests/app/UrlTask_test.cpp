/*
 * Tests how a CUrlTask drives the download engine and what its getters report. The fake engine
 * records each call as text, naming requests and tasks R1, T1, T2 in the order they are made, and
 * the tests compare those lists, so the order of calls in Start is part of what is checked. Full
 * sets every creation parameter. Loaded builds a stopped saved record whose resume depends on the
 * state file path given to it.
 */
#include "model/UrlTask.h"

#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "TestFiles.h"
#include "model/ArchiveFile.h"
#include "orvanth.h"

namespace orv {
namespace {

using Calls = std::vector<std::string>;

class UrlTaskTest : public ::testing::Test {
protected:
    // Ten values in field order: URL, file name, save folder, referer, user, password,
    // connections, cookie, data and method.
    static TUrlTaskCreateParameter Full() {
        return {u"http://h/f", u"name.bin", u"/save/", u"http://ref/", u"user", u"pw", 8,
                u"c=1", u"a=b", 1};
    }
    static TSavedUrlTask Loaded(std::u16string stateFile) {
        TSavedUrlTask saved;
        saved.nState = DL_STATE_STOPPED;
        saved.createParameter.strUrl = u"http://h/f";
        saved.createParameter.nConnections = 3;
        saved.downloadInfo = {0, u"f", u"/s/f.tmp", std::move(stateFile), 1000, 400};
        return saved;
    }

    test::CFakeEngine m_engine;
};

TEST_F(UrlTaskTest, StartBuildsAnEngineTaskFromEveryParameter) {
    CUrlTask task(m_engine, Full());
    task.Start();
    const Calls expected = {
        "CreateRequest(http://h/f)",      "SetRequestReferer(R1,http://ref/)",
        "SetRequestUserName(R1,user)",    "SetRequestPassword(R1,pw)",
        "SetRequestCookie(R1,c=1)",       "SetRequestData(R1,a=b)",
        "SetRequestMethod(R1,1)",         "CreateTask(1)",
        "SetTaskFileName(T1,name.bin)",   "SetTaskSaveFolder(T1,/save/)",
        "AttachRequest(T1,R1)",           "SetTaskConnections(T1,8)",
        "DeleteRequest(R1)",              "StartTask(T1)"};
    // The request is filled first, then the task is created and configured, and the request is
    // deleted once attached, before the task starts.
    EXPECT_EQ(m_engine.calls, expected);
}

TEST_F(UrlTaskTest, EmptyParametersAreNotSet) {
    TUrlTaskCreateParameter parameter;
    parameter.strUrl = u"http://h/f";
    CUrlTask task(m_engine, parameter);
    task.Start();
    const Calls expected = {"CreateRequest(http://h/f)", "SetRequestMethod(R1,0)",
                            "CreateTask(1)",             "AttachRequest(T1,R1)",
                            "SetTaskConnections(T1,5)",  "DeleteRequest(R1)",
                            "StartTask(T1)"};
    // Empty strings are skipped, but the method and the connection count are still set; a default
    // parameter gives 5 connections.
    EXPECT_EQ(m_engine.calls, expected);
}

TEST_F(UrlTaskTest, StartResumesFromAnExistingStateFile) {
    test::CTempFolder folder;
    const auto stateFile = folder / "f.cfg";
    ASSERT_TRUE(WriteFileAtomically(stateFile, "state"));
    CUrlTask task(m_engine, Loaded(stateFile.u16string()));
    // The state file exists, so Start resumes from it: no request is built and only the saved
    // connection count, 3, is applied.
    task.Start();
    const Calls expected = {"CreateTaskFromStateFile(" + stateFile.string() + ")",
                            "SetTaskConnections(T1,3)", "StartTask(T1)"};
    EXPECT_EQ(m_engine.calls, expected);
}

TEST_F(UrlTaskTest, StartWithoutTheStateFileBuildsANewTask) {
    // An empty path and a path to a missing file both fall back to building a fresh request.
    for (std::u16string stateFile : {std::u16string(), std::u16string(u"/nonexistent/f.cfg")}) {
        m_engine.calls.clear();
        CUrlTask task(m_engine, Loaded(stateFile));
        task.Start();
        ASSERT_FALSE(m_engine.calls.empty());
        EXPECT_EQ(m_engine.calls.front(), "CreateRequest(http://h/f)");
        EXPECT_EQ(m_engine.calls.back().substr(0, 10), "StartTask(");
    }
}

TEST_F(UrlTaskTest, RestartDeletesTheOldEngineTaskFirst) {
    CUrlTask task(m_engine, Full());
    task.Start();
    m_engine.calls.clear();
    task.Start();
    ASSERT_GE(m_engine.calls.size(), 2u);
    // The old engine task is deleted before the new request is built, and the new task becomes T2.
    EXPECT_EQ(m_engine.calls[0], "DeleteTask(T1)");
    EXPECT_EQ(m_engine.calls[1], "CreateRequest(http://h/f)");
    EXPECT_EQ(m_engine.calls.back(), "StartTask(T2)");
}

TEST_F(UrlTaskTest, DestructorStopsAndDeletesTheEngineTask) {
    {
        CUrlTask idle(m_engine, Full());
    }
    // A task never started owns no engine task, so its destructor makes no call.
    EXPECT_TRUE(m_engine.calls.empty());
    {
        CUrlTask task(m_engine, Full());
        task.Start();
        m_engine.calls.clear();
    }
    EXPECT_EQ(m_engine.calls, (Calls{"StopTask(T1)", "DeleteTask(T1)"}));
}

TEST_F(UrlTaskTest, LoadedTaskReportsItsSavedValues) {
    // A task loaded but not started answers from its saved record; a non-zero engine speed would
    // show if the engine were asked instead of giving 0.
    m_engine.speed = 999;  // must not be asked
    CUrlTask task(m_engine, Loaded(u"/s/f.cfg"));
    EXPECT_EQ(task.GetState(), DL_STATE_STOPPED);
    EXPECT_EQ(task.GetFileName(), u"f");
    EXPECT_EQ(task.GetFileSize(), 1000);
    EXPECT_EQ(task.GetDownloadedSize(), 400);
    EXPECT_EQ(task.GetSpeed(), 0);
    EXPECT_FALSE(task.IsRunning());
    // Loaded sets no save folder, so the path is empty.
    EXPECT_EQ(task.GetSavePath(), u"");
}

TEST_F(UrlTaskTest, GettersRefreshFromTheEngineTask) {
    CUrlTask task(m_engine, Full());
    EXPECT_EQ(task.GetFileSize(), -1);  // the initial value before a start
    task.Start();
    m_engine.state = DL_STATE_RUNNING;
    m_engine.fileSize = 5000;
    m_engine.downloadedSize = 1200;
    m_engine.speed = 300;
    m_engine.fileName = u"name.bin";
    m_engine.tempFilePath = u"/save/name.bin.tmp";
    m_engine.stateFilePath = u"/save/name.bin.cfg";
    EXPECT_TRUE(task.IsRunning());
    EXPECT_EQ(task.GetState(), DL_STATE_RUNNING);
    EXPECT_EQ(task.GetFileSize(), 5000);
    EXPECT_EQ(task.GetDownloadedSize(), 1200);
    EXPECT_EQ(task.GetSpeed(), 300);
    EXPECT_EQ(task.GetFileName(), u"name.bin");
    EXPECT_EQ(task.DownloadInfo().strTempFilePath, u"/save/name.bin.tmp");
    EXPECT_EQ(task.DownloadInfo().strStateFilePath, u"/save/name.bin.cfg");
    // Each string is read once with a 1024-unit buffer: the name, the temp path and the state
    // path.
    EXPECT_EQ(m_engine.capacities, (std::vector<int32_t>{1024, 1024, 1024}));
    EXPECT_EQ(task.GetSavePath(), u"/save/");
}

TEST_F(UrlTaskTest, ErrorCodeIsCachedWhenTheStateIsFailed) {
    CUrlTask task(m_engine, Full());
    task.Start();
    m_engine.error = DL_ERR_HTTP_REDIRECT;
    m_engine.state = DL_STATE_STOPPED;
    EXPECT_EQ(task.GetState(), DL_STATE_STOPPED);
    // The error code is read from the engine only when the state is failed, while GetErrorCode
    // reads the current value, 111.
    EXPECT_EQ(task.DownloadInfo().nErrorCode, 0);  // not failed: not read
    m_engine.state = DL_STATE_FAILED;
    EXPECT_EQ(task.GetState(), DL_STATE_FAILED);
    EXPECT_EQ(task.DownloadInfo().nErrorCode, DL_ERR_HTTP_REDIRECT);
    m_engine.error = 111;
    EXPECT_EQ(task.GetErrorCode(), 111);
}

// Names and paths are read whole, however long: the buffer grows while the engine fills it.
TEST_F(UrlTaskTest, LongNamesAndPathsAreReadWhole) {
    struct TCase {
        size_t nameUnits;
        size_t pathUnits;
        std::vector<int32_t> capacities;  // name, temp path, state path
    };
    // The buffer starts at 1024 units and doubles until the value fits with room left over: 300
    // units fit at once and 1023 fit in 1024, but 1024 units need 2048, 2048 need 4096 and 5000
    // need 8192.
    const TCase cases[] = {
        {300, 300, {1024, 1024, 1024}},
        {1023, 1024, {1024, 1024, 2048, 1024, 2048}},
        {2048, 5000, {1024, 2048, 4096, 1024, 2048, 4096, 8192, 1024, 2048, 4096, 8192}},
    };
    for (const TCase& c : cases) {
        CUrlTask task(m_engine, Full());
        task.Start();
        m_engine.capacities.clear();
        m_engine.fileName = std::u16string(c.nameUnits, u'x');
        // One slash, pathUnits - 5 letters and a four-character extension make exactly pathUnits
        // units.
        m_engine.tempFilePath = u"/" + std::u16string(c.pathUnits - 5, u'd') + u".tmp";
        m_engine.stateFilePath = u"/" + std::u16string(c.pathUnits - 5, u'd') + u".cfg";
        EXPECT_EQ(task.GetFileName(), m_engine.fileName);
        EXPECT_EQ(task.DownloadInfo().strTempFilePath, m_engine.tempFilePath);
        EXPECT_EQ(task.DownloadInfo().strStateFilePath, m_engine.stateFilePath);
        EXPECT_EQ(m_engine.capacities, c.capacities) << c.nameUnits << " " << c.pathUnits;
    }
}

}  // namespace
}  // namespace orv
