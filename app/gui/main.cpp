// The program: one instance per data folder, the main window over the download engine and
// the automation service on the session bus; runs until the window is closed. Command-line
// URLs open the "Create Task" dialog (Qt's own options aside).
#include "AppMain.h"

int main(int argc, char* argv[]) { return orv::RunApplication(argc, argv); }
