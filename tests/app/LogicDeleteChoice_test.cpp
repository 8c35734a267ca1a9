// Which files go with deleted tasks: planted files in a scratch folder, the user's two
// choices, and the paths that must never be removed (outside the task's folder, links,
// folders).
#include "logic/DeleteChoice.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "FakeEngine.h"
#include "LogicStubTask.h"
#include "TestFiles.h"
#include "model/UrlTask.h"
#include "orvanth.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

std::u16string Wide(const fs::path& path) { return path.u16string(); }

class DeleteChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(Folder());
        fs::create_directory(Outside());
        Plant(Folder() / "done.iso");
        Plant(Folder() / "part.iso.tmp");
        Plant(Folder() / "part.iso.cfg");
        Plant(Outside() / "precious");
    }
    fs::path Folder() { return scratch / "downloads"; }
    fs::path Outside() { return scratch / "elsewhere"; }
    static void Plant(const fs::path& file) { test::WriteRaw(file, "data"); }

    TTaskFiles Completed() {
        return {true, Wide(Folder()), Wide(Folder() / "done.iso"), {}, {}};
    }
    TTaskFiles Unfinished() {
        return {false, Wide(Folder()), Wide(Folder() / "part.iso"),
                Wide(Folder() / "part.iso.tmp"), Wide(Folder() / "part.iso.cfg")};
    }

    test::CTempFolder scratch;
};

TEST_F(DeleteChoiceTest, EachChoiceRemovesExactlyItsFiles) {
    struct TCase {
        const char* what;
        bool completed;
        TDeleteChoice choice;
        std::vector<const char*> gone;
    };
    const TCase cases[] = {
        {"completed, files kept", true, {false, false}, {}},
        {"completed, files deleted", true, {true, false}, {"done.iso"}},
        {"unfinished, partial files go by default", false, {}, {"part.iso.tmp", "part.iso.cfg"}},
        {"unfinished, partial files kept", false, {false, true}, {}},
        {"unfinished, the downloaded box does not touch it", false, {true, true}, {}},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.what);
        SetUp();  // plant again
        const TTaskFiles files = test.completed ? Completed() : Unfinished();
        const TDeleteOutcome outcome = DeleteTaskFiles(files, test.choice);
        EXPECT_EQ(outcome.removed.size(), test.gone.size());
        EXPECT_TRUE(outcome.refused.empty());
        EXPECT_TRUE(outcome.failed.empty());
        for (const char* name : {"done.iso", "part.iso.tmp", "part.iso.cfg"}) {
            const bool gone = std::find_if(test.gone.begin(), test.gone.end(), [&](const char* g) {
                                  return std::string(g) == name;
                              }) != test.gone.end();
            EXPECT_EQ(fs::exists(Folder() / name), !gone) << name;
        }
    }
}

TEST_F(DeleteChoiceTest, AnUnfinishedTasksOutputNameIsNeverRemoved) {
    Plant(Folder() / "part.iso");  // a file of the same name that is not ours
    DeleteTaskFiles(Unfinished(), TDeleteChoice{true, false});
    EXPECT_TRUE(fs::exists(Folder() / "part.iso"));
}

TEST_F(DeleteChoiceTest, PathsOutsideTheFolderAreRefused) {
    const fs::path sneaky[] = {
        Outside() / "precious",
        Folder() / ".." / "elsewhere" / "precious",
        Folder() / "sub" / ".." / ".." / "elsewhere" / "precious",
        "relative/precious",
    };
    for (const fs::path& path : sneaky) {
        SCOPED_TRACE(path.string());
        TTaskFiles files = Unfinished();
        files.temporary = Wide(path);
        files.state.clear();
        const TDeleteOutcome outcome = DeleteTaskFiles(files, TDeleteChoice{});
        EXPECT_EQ(outcome.refused.size(), 1u);
        EXPECT_TRUE(outcome.removed.empty());
        EXPECT_TRUE(fs::exists(Outside() / "precious"));
    }
}

TEST_F(DeleteChoiceTest, ALinkIsNeitherFollowedNorRemoved) {
    fs::remove(Folder() / "done.iso");
    fs::create_symlink(Outside() / "precious", Folder() / "done.iso");
    const TDeleteOutcome outcome = DeleteTaskFiles(Completed(), TDeleteChoice{true, false});
    EXPECT_EQ(outcome.refused.size(), 1u);
    EXPECT_TRUE(fs::exists(Outside() / "precious"));
    EXPECT_TRUE(fs::is_symlink(Folder() / "done.iso"));
}

TEST_F(DeleteChoiceTest, AFolderIsNotRemovedAndMissingFilesAreNoFault) {
    fs::remove(Folder() / "part.iso.tmp");
    fs::remove(Folder() / "part.iso.cfg");
    fs::create_directory(Folder() / "part.iso.cfg");
    const TDeleteOutcome outcome = DeleteTaskFiles(Unfinished(), TDeleteChoice{});
    EXPECT_TRUE(outcome.removed.empty());
    EXPECT_EQ(outcome.refused.size(), 1u);  // the folder
    EXPECT_TRUE(outcome.failed.empty());  // the missing .tmp is simply not there
    EXPECT_TRUE(fs::is_directory(Folder() / "part.iso.cfg"));
}

TEST_F(DeleteChoiceTest, WithoutASaveFolderNothingIsRemoved) {
    TTaskFiles files = Unfinished();
    files.folder.clear();
    const TDeleteOutcome outcome = DeleteTaskFiles(files, TDeleteChoice{});
    EXPECT_TRUE(outcome.removed.empty());
    EXPECT_TRUE(fs::exists(Folder() / "part.iso.tmp"));
}

TEST(DeleteOutcomeTextTest, NamesTheFilesThatStayed) {
    TDeleteOutcome outcome;
    outcome.removed = {"/d/gone"};
    EXPECT_EQ(DeleteOutcomeText(outcome), u"");  // every file went: nothing to say
    outcome.refused = {"/d/link"};
    EXPECT_EQ(DeleteOutcomeText(outcome),
              u"This file was not deleted:\n/d/link (a link, a folder or outside the save "
              u"folder)");
    outcome.failed = {"/d/busy"};
    EXPECT_EQ(DeleteOutcomeText(outcome),
              u"These files were not deleted:\n/d/link (a link, a folder or outside the save "
              u"folder)\n/d/busy (it could not be removed)");
    EXPECT_EQ(DeleteOutcomeText(outcome, 1),
              u"These files were not deleted:\n/d/link (a link, a folder or outside the save "
              u"folder)\nand 1 more");
}

TEST(IsDirectlyInsideTest, Table) {
    struct TCase {
        const char* folder;
        const char* file;
        bool inside;
    };
    const TCase cases[] = {
        {"/d", "/d/f", true},       {"/d/", "/d/f", true},       {"/d", "/d/./f", true},
        {"/d", "/d/s/f", false},    {"/d", "/d/../f", false},    {"/d", "/e/f", false},
        {"/d", "/d", false},        {"/d", "/d/..", false},      {"/d", "/d/", false},
        {"", "/f", false},          {"d", "d/f", false},         {"/d", "/dd/f", false},
    };
    for (const TCase& test : cases)
        EXPECT_EQ(IsDirectlyInside(test.folder, test.file), test.inside)
            << test.folder << " " << test.file;
}

TEST(DeleteQuestionTest, NamesTheFirstTasksAndCountsTheRest) {
    EXPECT_EQ(DeleteQuestionText({u"a.iso"}), u"Delete this task?\na.iso");
    EXPECT_EQ(DeleteQuestionText({u"a", u"b", u"c"}), u"Delete 3 tasks?\na\nb\nc");
    EXPECT_EQ(DeleteQuestionText({u"a", u"b", u"c", u"d", u"e"}),
              u"Delete 5 tasks?\na\nb\nc\nand 2 more");
    EXPECT_EQ(DeleteQuestionText({u""}), u"Delete this task?\n(no name)");
}

TEST(TaskFilesOfTest, UrlTaskReportsItsPathsAndStubTaskNothing) {
    test::CFakeEngine engine;
    TSavedUrlTask saved;
    saved.nState = DL_STATE_STOPPED;
    saved.createParameter.strSavePath = u"/dl";
    saved.downloadInfo.strFileName = u"f.bin";
    saved.downloadInfo.strTempFilePath = u"/dl/f.bin.tmp";
    saved.downloadInfo.strStateFilePath = u"/dl/f.bin.cfg";
    CUrlTask task(engine, saved);
    const TTaskFiles files = TaskFilesOf(task);
    EXPECT_FALSE(files.completed);
    EXPECT_EQ(files.folder, u"/dl");
    EXPECT_EQ(files.output, u"/dl/f.bin");
    EXPECT_EQ(files.temporary, u"/dl/f.bin.tmp");
    EXPECT_EQ(files.state, u"/dl/f.bin.cfg");
    EXPECT_EQ(TaskDisplayName(task), u"f.bin");

    test::CStubTask stub;
    EXPECT_TRUE(TaskFilesOf(stub).temporary.empty());
    EXPECT_TRUE(FilesToDelete(TaskFilesOf(stub), TDeleteChoice{}).empty());
}

}  // namespace
}  // namespace orv
