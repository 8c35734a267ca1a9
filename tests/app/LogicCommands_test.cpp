#include "logic/Commands.h"

#include <gtest/gtest.h>

#include "LogicStubTask.h"
#include "orvanth.h"

namespace orv {
namespace {

using test::CStubTask;

TEST(CommandStatesTest, EnablingFollowsTheSelection) {
    CStubTask running, stopped, other;
    running.running = true;
    const struct {
        std::vector<CTask*> selected;
        TCommandStates expected;
    } cases[] = {
        {{}, {false, false, false}},
        {{&running}, {false, true, true}},
        {{&stopped}, {true, false, true}},
        {{&stopped, &other}, {true, false, true}},
        {{&running, &stopped}, {true, true, true}},  // mixed: all three
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComputeCommandStates(c.selected), c.expected) << c.selected.size();
}

TEST(CommandStatesTest, StatusTexts) {
    EXPECT_EQ(CommandStatusText(ID_TASK_CREATE), u"Create new task");
    EXPECT_EQ(CommandStatusText(ID_TASK_START), u"Start task");
    EXPECT_EQ(CommandStatusText(ID_TASK_STOP), u"");
    EXPECT_EQ(CommandStatusText(ID_TASK_DELETE), u"Delete task");
    EXPECT_EQ(CommandStatusText(ID_OPTIONS), u"");
    EXPECT_EQ(CommandStatusText(ID_APP_EXIT), u"Quit the application; prompts to save documents");
    EXPECT_EQ(CommandStatusText(ID_VIEW_TOOLBAR), u"Show or hide the toolbar");
    EXPECT_EQ(CommandStatusText(ID_VIEW_STATUS_BAR), u"Show or hide the status bar");
    EXPECT_EQ(CommandStatusText(ID_APP_ABOUT),
              u"Display program information, version number and copyright");
    EXPECT_EQ(ID_TASK_CREATE, 32777);
    EXPECT_EQ(ID_VIEW_STATUS_BAR, 59393);
}

TEST(OpenTargetTest, CompletedTaskOpensItsFileOthersTheirFolder) {
    CStubTask task;
    task.savePath = u"/home/u/Downloads";
    task.fileName = u"a.iso";
    const struct {
        int32_t state;
        TOpenTarget expected;
    } cases[] = {
        {3, {true, u"/home/u/Downloads/a.iso"}},
        {4, {false, u"/home/u/Downloads/"}},
        {5, {false, u"/home/u/Downloads/"}},
        {2, {false, u"/home/u/Downloads/"}},
    };
    for (const auto& c : cases) {
        task.state = c.state;
        EXPECT_EQ(OpenTargetFor(task), c.expected) << c.state;
    }
    task.savePath = u"/data/";  // already ends in a separator
    task.state = DL_STATE_COMPLETED;
    EXPECT_EQ(OpenTargetFor(task).path, u"/data/a.iso");
    task.savePath = u"";  // no folder: no separator is added
    task.state = DL_STATE_STOPPED;
    EXPECT_EQ(OpenTargetFor(task).path, u"");
}

}  // namespace
}  // namespace orv
