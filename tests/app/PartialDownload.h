#pragma once
// A real download that stops with part of its file on disk, for the widget tests of what
// happens to partial files: the test server's route, and the wait for the data file and the
// stop. Generous bounds: each wait ends as soon as its condition holds.
#include <gtest/gtest.h>

#include <QThread>
#include <filesystem>

#include "gui/MainFrame.h"
#include "gui/TasksView.h"
#include "support/HttpTestServer.h"

namespace orv::test {

// 1 MiB, cut after 700000 bytes (beyond the write buffer, so the data file exists), then
// silent.
inline THttpRoute PartialRoute() {
    THttpRoute route;
    route.size = 1 << 20;
    route.cutAt = 700000;
    route.end = THttpRoute::EndStall;
    return route;
}

// Waits until the first row's download has written `tmp`, stops it and waits until it shows
// "STOPPED" with its state file beside the data file; the row stays selected.
inline ::testing::AssertionResult StopOnceWritten(CMainFrame& frame,
                                                  const std::filesystem::path& tmp) {
    for (int i = 0; i < 600 && !std::filesystem::exists(tmp); ++i)
        QThread::msleep(20);
    if (!std::filesystem::exists(tmp))
        return ::testing::AssertionFailure() << tmp << " was never written";
    CTasksView& view = *frame.TasksView();
    view.topLevelItem(0)->setSelected(true);
    frame.StopSelectedTasks();
    for (int i = 0; i < 600 && view.topLevelItem(0)->text(1) != "STOPPED"; ++i) {
        QThread::msleep(20);
        frame.RefreshRows();
    }
    if (view.topLevelItem(0)->text(1) != "STOPPED")
        return ::testing::AssertionFailure() << "the download did not stop";
    std::filesystem::path state = tmp;
    state.replace_extension(".cfg");
    if (!std::filesystem::exists(state))
        return ::testing::AssertionFailure() << "no state file " << state;
    return ::testing::AssertionSuccess();
}

}  // namespace orv::test
