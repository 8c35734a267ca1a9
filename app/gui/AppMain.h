#pragma once
// The start-up and run of the application, shared by the program and its test harness:
// one instance per data folder (a second start hands its URLs to the first), the automation
// service on the session bus, the files that let the desktop, the bus and the browsers find
// the program, the main window, and the command line's URLs shown as "Create Task" dialogs.
#include <functional>

namespace orv {

struct TAppHooks {
    // Called once the application object exists, before anything else is done.
    std::function<void()> onApplication;
};

// Returns the process's exit code: 0 after a normal run or a successful hand-over to the
// running instance.
int RunApplication(int argc, char** argv, const TAppHooks& hooks = {});

}  // namespace orv
