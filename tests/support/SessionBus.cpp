/*
 * Starts a dbus-daemon with a generated config in a fresh folder under /tmp, and reads the bus
 * address it prints through a pipe. The destructor stops the daemon and removes the folder. Any
 * failing step leaves the address empty, which is how IsRunning reports failure.
 */
#include "support/SessionBus.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace orv::test {

CSessionBus::CSessionBus(const std::filesystem::path& serviceDir) {
    char folderTemplate[] = "/tmp/orvanth-bus-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return;
    m_folder = folderTemplate;
    const std::filesystem::path config = m_folder / "bus.conf";
    {
        std::ofstream out(config);
        out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n  <type>session</type>\n"
            << "  <listen>unix:path=" << (m_folder / "bus").string() << "</listen>\n";
        // Without this element the config names no folder of service files.
        if (!serviceDir.empty()) out << "  <servicedir>" << serviceDir.string() << "</servicedir>\n";
        out << "  <policy context=\"default\">\n"
               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
               "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
               "</busconfig>\n";
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    const std::string configArg = "--config-file=" + config.string();
    // With --nofork the daemon stays in the forked process itself, so m_pid is the process the
    // destructor signals and reaps.
    m_pid = fork();
    if (m_pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--print-address",
               static_cast<char*>(nullptr));
        // If exec fails, the child exits, the pipe closes and the parent reads an empty address.
        _exit(127);
    }
    // The parent must drop its write end, or the read below would never see end of file if the
    // child died.
    close(pipeFds[1]);
    // The daemon prints its address once it listens; a closed pipe means it did not start.
    std::string line;
    char c = 0;
    while (true) {
        const ssize_t n = read(pipeFds[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        line.push_back(c);
    }
    close(pipeFds[0]);
    m_address = line;
}

CSessionBus::~CSessionBus() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
}

}  // namespace orv::test
