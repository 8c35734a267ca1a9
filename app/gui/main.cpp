// The program: one instance per data folder, the main window over the download engine and
// the automation service on the session bus; runs until the window is closed. Command-line
// URLs open the "Create Task" dialog (Qt's own options aside).
#include <cstdio>
#include <cstring>

#include "AppMain.h"

namespace {

// The manual page is made from this text (help2man), so it says what the program does.
constexpr char kUsage[] =
    "Usage: orvanth [URL...]\n"
    "Starts the download manager's window, or hands the URLs to the one already running on\n"
    "the same data folder and brings it to the front. Each http, https or ftp URL opens the\n"
    "\"Create Task\" dialog; nothing downloads before \"Download Now\" is pressed there.\n"
    "\n"
    "  -h, --help     show this text and exit\n"
    "  -V, --version  show the version and exit\n"
    "\n"
    "Qt's own options (-platform, -style, ...) are taken too.\n";

// Answered before the toolkit starts, so that they need no display.
bool AnswerInformationOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "-V") == 0 || std::strcmp(argv[i], "--version") == 0) {
            std::puts("orvanth " ORVANTH_VERSION);
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (AnswerInformationOption(argc, argv))
        return 0;
    return orv::RunApplication(argc, argv);
}
