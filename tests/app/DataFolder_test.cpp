/*
 * Checks how the data folder is chosen from three environment values, and that the tasks file and
 * the config file are placed under that folder.
 */
#include "model/DataFolder.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

// The cases set the precedence. A non-empty ORVANTH_HOME is used as it is. Otherwise an absolute
// XDG_DATA_HOME gets "orvanth" appended. An empty, null or relative XDG_DATA_HOME falls back to
// home plus ".local/share/orvanth".
TEST(DataFolderTest, ChoosesByEnvironment) {
    struct TCase {
        const char* orvanthHome;
        const char* xdgDataHome;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/opt/orv", "/xdg", "/home/u", "/opt/orv"},
        {"", "/xdg", "/home/u", "/xdg/orvanth"},
        {nullptr, "/xdg", "/home/u", "/xdg/orvanth"},
        {nullptr, "relative", "/home/u", "/home/u/.local/share/orvanth"},
        {nullptr, "", "/home/u", "/home/u/.local/share/orvanth"},
        {nullptr, nullptr, "/home/u", "/home/u/.local/share/orvanth"},
    };
    // DataFolderFrom takes the three values as arguments, so the cases need no change to the
    // process environment.
    for (const TCase& c : cases)
        EXPECT_EQ(DataFolderFrom(c.orvanthHome, c.xdgDataHome, c.home).string(), c.expected);
}

TEST(DataFolderTest, FilesLieInTheDataFolder) {
    ::setenv("ORVANTH_HOME", "/tmp/orvanth-test-home", 1);
    EXPECT_EQ(TasksFilePath().string(), "/tmp/orvanth-test-home/OrvanthTasks.dat");
    EXPECT_EQ(ConfigFilePath().string(), "/tmp/orvanth-test-home/Config/OrvanthConfig.cfg");
    ::unsetenv("ORVANTH_HOME");
}

}  // namespace
}  // namespace orv
