#include "logic/ResumeRecord.h"

#include <gtest/gtest.h>

#include <memory>

#include "FakeEngine.h"
#include "model/UrlTask.h"
#include "orvanth.h"

namespace orv {
namespace {

class ResumeRecordTest : public ::testing::Test {
protected:
    // A task as loaded from the tasks file: URL "http://h/<url>", folder and given name.
    CTask* Add(std::u16string url, int32_t state = DL_STATE_STOPPED,
               std::u16string folder = u"/d", std::u16string name = u"") {
        TSavedUrlTask saved;
        saved.nState = state;
        saved.createParameter.strUrl = u"http://h/" + url;
        saved.createParameter.strSavePath = std::move(folder);
        saved.createParameter.strFileName = std::move(name);
        owned.push_back(std::make_unique<CUrlTask>(engine, saved));
        return owned.back().get();
    }
    // The last letters of the URLs of the tasks, in order.
    static std::string Letters(const std::vector<CTask*>& tasks) {
        std::string letters;
        for (CTask* task : tasks)
            letters += static_cast<char>(
                static_cast<CUrlTask*>(task)->CreateParameter().strUrl.back());
        return letters;
    }

    test::CFakeEngine engine;
    std::vector<std::unique_ptr<CUrlTask>> owned;
};

TEST_F(ResumeRecordTest, NothingActiveIsAnEmptyRecordAndAnEmptyRecordResumesNothing) {
    CTask* a = Add(u"a");
    EXPECT_EQ(ActiveTasksRecord({a}, {}), "");
    EXPECT_TRUE(TasksInRecord({a}, "").empty());
}

// The record names tasks by what does not change, so the list may change between the save
// of the record and the start that reads it (a crash between the two saves, another
// program's edit of the tasks file) and the same tasks are found.
TEST_F(ResumeRecordTest, TheSameTasksAreFoundAfterTheListChanged) {
    CTask* a = Add(u"a");
    CTask* b = Add(u"b");
    CTask* c = Add(u"c");
    CTask* d = Add(u"d");
    const std::string record = ActiveTasksRecord({a, b, c, d}, {b, d});
    CTask* n = Add(u"n");
    struct TCase {
        const char* what;
        std::list<CTask*> list;
        std::string resumed;
    };
    const TCase cases[] = {
        {"unchanged", {a, b, c, d}, "bd"},
        {"a new task at the front", {n, a, b, c, d}, "bd"},
        {"a task before them deleted", {b, c, d}, "bd"},
        {"a resumed task deleted", {a, c, d}, "d"},
        {"moved", {d, c, b, a}, "bd"},  // the order they start in is the record's
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(item.what);
        EXPECT_EQ(Letters(TasksInRecord(item.list, record)), item.resumed);
    }
    // The queue's line, not the list, decides: the record keeps the order it was given.
    EXPECT_EQ(Letters(TasksInRecord({a, b, c, d}, ActiveTasksRecord({a, b, c, d}, {d, a, c}))),
              "dac");
}

TEST_F(ResumeRecordTest, CopiesOfOneDownloadAreToldApartByTheirOrder) {
    CTask* first = Add(u"x");
    CTask* second = Add(u"x");
    CTask* otherFolder = Add(u"x", DL_STATE_STOPPED, u"/e");
    CTask* otherName = Add(u"x", DL_STATE_STOPPED, u"/d", u"named.bin");
    const std::list<CTask*> list = {first, second, otherFolder, otherName};
    for (CTask* active : list) {
        const std::vector<CTask*> resumed =
            TasksInRecord(list, ActiveTasksRecord(list, {active}));
        EXPECT_EQ(resumed, std::vector<CTask*>{active});
    }
}

TEST_F(ResumeRecordTest, CompletedAndFailedTasksNeverResume) {
    CTask* done = Add(u"a", DL_STATE_COMPLETED);
    CTask* failed = Add(u"b", DL_STATE_FAILED);
    CTask* stopped = Add(u"c", DL_STATE_STOPPED);
    const std::list<CTask*> list = {done, failed, stopped};
    EXPECT_EQ(TasksInRecord(list, ActiveTasksRecord(list, {done, failed, stopped})),
              std::vector<CTask*>{stopped});
}

TEST_F(ResumeRecordTest, MalformedEntriesAreIgnored) {
    CTask* a = Add(u"a");
    CTask* b = Add(u"b");
    const std::string good = ActiveTasksRecord({a, b}, {b});
    ASSERT_EQ(good.size(), 18u);
    const std::string records[] = {
        "garbage", good.substr(0, 16), good + "x", "zz" + good.substr(2), ",,,",
        good.substr(0, 17) + "-1", good.substr(0, 16) + ":" + good.substr(17),
    };
    for (const std::string& record : records) {
        SCOPED_TRACE(record);
        EXPECT_TRUE(TasksInRecord({a, b}, record).empty());
    }
    EXPECT_EQ(TasksInRecord({a, b}, "bad," + good + ",worse"), std::vector<CTask*>{b});
}

}  // namespace
}  // namespace orv
